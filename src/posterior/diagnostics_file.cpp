// SPDX-License-Identifier: GPL-3.0-or-later
// The diagnostics file of a job and the warnings on standard error.
#include "posterior/diagnostics_file.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/api.h"
#include "core/errors.h"
#include "core/job_context.h"
#include "core/output_file.h"
#include "core/output_names.h"
#include "core/parallel.h"
#include "posterior/adjustment.h"
#include "posterior/diagnostics.h"
#include "posterior/diagnostics_warning.h"
#include "posterior/posterior_samples.h"
#include "posterior/written_values.h"
#include "simulation/worker.h"

namespace {

// With -model, `models` names the model of each row's estimate, in a last column.
void write_rows(const std::string& name, const std::vector<DiagnosticsRow>& rows,
                const std::vector<std::string>& models) {
  OutputFile file(name);
  if (!file.is_open()) fail("Cannot create diagnostics file %s", name.c_str());
  std::ofstream& out = file.stream();
  out << "parameter mean_adjusted mean_unadjusted sd_adjusted mc_error_adjusted "
         "mc_error_unadjusted ess extrapolated share_at_bounds trusted"
      << (models.empty() ? "" : " model") << "\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    const DiagnosticsRow& r = rows[i];
    out << r.label << " " << written(r.mean_adjusted) << " " << written(r.mean_unadjusted) << " "
        << written(r.sd_adjusted) << " " << written(r.mc_error_adjusted) << " "
        << written(r.mc_error_unadjusted) << " " << written(r.ess) << " " << r.extrapolated << " "
        << written(r.share_at_bounds) << " " << (row_trusted(r) ? "TRUE" : "FALSE")
        << (models.empty() ? "" : " " + models[i]) << "\n";
  }
  if (!file.commit()) fail("Cannot write diagnostics file %s", name.c_str());
}

void print_warnings(const std::vector<std::string>& warnings) {
  // The console line of the regression ("Fst: population 1, 2, ") has no line end yet; on a
  // terminal the first warning would run on from it.
  if (!warnings.empty()) warning_print("\n");
  for (const std::string& w : warnings) warning_print("%s\n", w.c_str());
}

}  // namespace

std::vector<DiagnosticsRow> write_diagnostics(const Job& job, const PosteriorSamples& posterior) {
  std::vector<std::string> warnings;
  std::vector<std::string> models;
  const std::string no_regression = no_regression_file_name(job);
  for (int t = 0; t < 2; ++t) {
    const std::vector<RegressionDesign>& designs =
        t == 0 ? posterior.design_fis : posterior.design_fst;
    const std::vector<std::vector<float>>& reg = t == 0 ? posterior.reg_fis : posterior.reg_fst;
    if (designs.size() != static_cast<size_t>(job.J) || reg.size() != static_cast<size_t>(job.J))
      fail("Bug detected: diagnostics before the regression adjustment");
  }
  // Row i is parameter i / J of population i % J, its bootstrap seeded by i alone: the rows
  // are the same on any number of threads. Each bootstrap refits its design a hundred
  // times, which at the features of -method joint is most of what a rerun on a kept table
  // costs.
  const int count = 2 * job.J;
  std::vector<DiagnosticsRow> rows(count);
  std::atomic<int> next{0};
  run_on_threads(job.nb_procs, count, [&] {
    for (int i = next++; i < count && !job_cancelled(); i = next++) {
      const int t = i / job.J, k = i % job.J;
      const char* parameter = t == 0 ? "Fis" : "Fst";
      const unsigned long seed = DIAGNOSTICS_SEED + static_cast<unsigned long>(i);
      rows[i] = diagnose(parameter + std::to_string(k + 1),
                         (t == 0 ? posterior.design_fis : posterior.design_fst)[k],
                         (t == 0 ? posterior.reg_fis : posterior.reg_fst)[k],
                         (t == 0 ? posterior.noreg_fis : posterior.noreg_fst)[k], seed);
    }
  });
  for (int i = 0; i < count; ++i) {
    const int t = i / job.J, k = i % job.J;
    std::string warning = diagnostics_warning(t == 0 ? "Fis" : "Fst", k + 1, rows[i], no_regression,
                                              job.estimation_method);
    if (!warning.empty()) warnings.push_back(warning);
    if (!posterior.model.empty()) models.push_back(model_name(posterior.model[k]));
  }
  write_rows(diagnostics_file_name(job), rows, models);
  print_warnings(warnings);
  return rows;
}
