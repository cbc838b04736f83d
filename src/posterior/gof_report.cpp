// SPDX-License-Identifier: GPL-3.0-or-later
// A job's goodness-of-fit test from the choice of its null data sets to the verdicts printed.
#include "posterior/gof_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "core/errors.h"
#include "core/job_context.h"
#include "core/output_names.h"
#include "posterior/cross_validation.h"
#include "posterior/figures.h"
#include "posterior/gof_files.h"
#include "posterior/gof_projection.h"
#include "posterior/written_values.h"
#include "random/block_seed.h"
#include "simulation/predictive_check.h"
#include "simulation/worker.h"

namespace {

// One phrase per predictive statistic, indexed by PpcRow::statistic. It is used only in the
// console lines of failed checks.
const char* const PPC_DESCRIPTIONS[PPC_STATISTICS] = {
    "the share of loci where every individual shows the band",
    "the share of loci where no individual shows the band",
    "the mean band frequency",
    "the variance of the band frequencies over loci",
    "the mean correlation of its band frequencies with the other populations",
};

std::string set_name(const GofResult& r) { return r.fst ? "Fst statistics" : "Fis statistics"; }

// The set's name with the model it was tested under, if one was chosen for it.
std::string set_name_and_model(const GofResult& r) {
  return r.model < 0 ? set_name(r) : set_name(r) + ", under " + model_name(r.model);
}

// A p-value in words: three significant digits, so that one just below the level never
// shows as the level itself (0.0495, not 0.05).
std::string shown_p(double p) {
  char buf[32];
  // %.3g switches to exponent form for very small p-values: 0.0000123 prints as "1.23e-05".
  std::snprintf(buf, sizeof buf, "%.3g", p);
  return buf;
}

}  // namespace

std::string gof_verdict(const GofResult& r) {
  // Counts the null D values strictly below the observed D, so ties with the observed value are
  // not counted as nearer.
  long long nearer = 0;
  for (double d : r.null) nearer += d < r.observed;
  const long long n = static_cast<long long>(r.null.size());
  std::ostringstream s;
  s << "Population " << r.population + 1 << " (" << set_name_and_model(r) << "): ";
  // The decision uses the unrounded p-value, not the three-digit text shown.
  if (r.p_value >= GOF_LEVEL) {
    s << "the data lie among the data sets simulated by the model (p = " << shown_p(r.p_value)
      << "): the model fits.";
    return s.str();
  }
  s << "the data lie farther from the simulations than ";
  // When every null D is below the observed one, the count is written out. Otherwise the share is
  // rounded down, so 999 of 1000 reads "99%", never "100%" while one data set lies farther.
  if (nearer == n)
    s << "all " << n;
  else
    s << static_cast<int>(std::floor(100.0 * nearer / n)) << "% of the";
  s << " data sets simulated by the model (p = " << shown_p(r.p_value)
    << "). The model does not describe this population; its estimates are not to be relied on.";
  return s.str();
}

std::string gof_warning(int population, const std::vector<const GofResult*>& failed,
                        const std::string& gof_file) {
  std::ostringstream s;
  // The sets of one population share its chosen model.
  const int model = failed.empty() ? -1 : failed[0]->model;
  // With no chosen model, the model is left unnamed.
  s << "Warning: the " << (model < 0 ? "" : std::string(model_name(model)) + " ")
    << "model does not fit population " << population + 1 << ": its ";
  for (size_t i = 0; i < failed.size(); ++i) {
    // Failed sets are joined in the order given, e.g. "its Fis statistics (p = ...) and its Fst
    // statistics (p = ...)".
    if (i > 0) s << " and its ";
    s << set_name(*failed[i]) << " (p = " << shown_p(failed[i]->p_value) << ")";
  }
  s << " lie farther from the simulations than the model's own data sets do (goodness-of-fit "
       "test at the "
    << GOF_LEVEL << " level). Its estimates are not to be relied on; see \"" << gof_file << "\".";
  return s.str();
}

std::vector<std::vector<long long>> gof_null_rows_of_models(const ReferenceTable& table,
                                                            const std::vector<int>& models,
                                                            int count, uint32_t job_seed) {
  const int npop = static_cast<int>(models.size());
  std::vector<std::vector<long long>> rows(npop);
  // Each longer prefix of the shuffle extends the shorter one: doubling it until every
  // population has its rows draws no row that a shorter prefix would have drawn otherwise.
  long long prefix = std::min<long long>(count, table.size);
  for (;;) {
    const std::vector<long long> order =
        choose_table_rows(table.size, static_cast<int>(prefix), job_seed, STREAM_GOODNESS_OF_FIT);
    bool enough = true;
    for (int p = 0; p < npop; ++p) {
      rows[p].clear();
      for (long long r : order) {
        // A population without a chosen model (-1) takes every row. Otherwise it takes only the
        // rows where it followed models[p], in shuffle order, up to `count`.
        if (static_cast<long long>(rows[p].size()) == count) break;
        if (models[p] < 0 || table.model_of(p, r) == models[p]) rows[p].push_back(r);
      }
      enough = enough && static_cast<long long>(rows[p].size()) == count;
    }
    if (enough) return rows;
    // Once the whole table has been shuffled, no longer prefix can add rows.
    if (prefix == table.size) break;
    // The prefix doubles but is capped at the table size: with count 100 and 5000 rows it runs
    // 100, 200, 400, ..., 3200, 5000.
    prefix = std::min(table.size, 2 * prefix);
  }
  // Leaving the loop means some population came up short, so the first short population ends the
  // run here.
  for (int p = 0; p < npop; ++p)
    if (static_cast<int>(rows[p].size()) < count)
      fail(
          "Population %d: the reference table holds %zu rows where it follows the %s model, its "
          "chosen model, too few for -gof %d; raise -sims or lower -gof",
          p + 1, rows[p].size(), model_name(models[p]), count);
  // Reached only if no population is short after the loop said one was.
  fail("Bug detected: null rows of every model found and not found");
}

namespace {

// The test on `sets` of the table, with the posterior predictive check of the production
// run's kept draws when `predictive_draws` is given: files, summary and warnings.
void test_and_report(const Job& job, const ReferenceTable& reference_table,
                     const std::vector<GofSet>& sets, long long nearest, uint32_t job_seed,
                     const PredictiveDraws* predictive_draws) {
  const bool predictive = predictive_draws != nullptr;
  if (!reference_table.kept()) fail("Bug detected: goodness of fit without a reference table");
  const std::time_t start = std::time(nullptr);
  // Under -model choose each population is tested under its chosen model: its null data
  // sets are rows where it followed that model, and the Fis and Fst sets share them.
  std::vector<int> models(job.J, -1);
  for (const GofSet& s : sets)
    if (s.model >= 0) models[s.population] = s.model;
  const bool chosen = std::any_of(models.begin(), models.end(), [](int m) { return m >= 0; });
  std::vector<GofResult> results;
  if (!chosen) {
    console_print("\nGoodness of fit on %d simulated data sets...", job.gof_count);
    // Uses the same seed and stream as gof_null_rows_of_models, so the rows without choose are the
    // unfiltered order that the filtered rows are taken from.
    const std::vector<long long> null_rows =
        choose_table_rows(reference_table.size, job.gof_count, job_seed, STREAM_GOODNESS_OF_FIT);
    results = goodness_of_fit(sets, null_rows, nearest, job.nb_procs);
  } else {
    console_print(
        "\nGoodness of fit on %d simulated data sets per population, of its chosen model...",
        job.gof_count);
    const std::vector<std::vector<long long>> of_population =
        gof_null_rows_of_models(reference_table, models, job.gof_count, job_seed);
    std::vector<std::vector<long long>> null_rows;
    // Each set gets its population's rows, so the Fis and Fst sets of one population share them,
    // as write_null_file requires.
    for (const GofSet& s : sets) null_rows.push_back(of_population[s.population]);
    results = goodness_of_fit(sets, null_rows, nearest, job.nb_procs);
  }

  // The posterior predictive check: the kept draws simulated again.
  std::vector<PpcRow> ppc;
  if (predictive) {
    const std::vector<std::vector<double>> replicated =
        simulate_predictive_statistics(job, *predictive_draws, job_seed, job.nb_procs);
    // Laid out population by population: population p's statistics start at p * PPC_STATISTICS.
    std::vector<double> observed(static_cast<size_t>(job.J) * PPC_STATISTICS);
    for (int p = 0; p < job.J; ++p)
      predictive_statistics(job.pop_target.data(), job.J, job.I, p,
                            observed.data() + p * PPC_STATISTICS);
    ppc = compare_predictive(replicated, observed);
  }

  write_gof_file(job, results);
  write_null_file(job, results);
  if (predictive) write_ppc_file(job, ppc);
  // The projections are computed only when figures are asked for.
  if (job.plot_figures) write_gof_figure(job, results, figure_projections(sets, job.J), job.J);

  if (predictive)
    console_print("\n\nGoodness of fit (%s, %s, %s):\n", gof_file_name(job).c_str(),
                  gof_null_file_name(job).c_str(), ppc_file_name(job).c_str());
  else
    console_print("\n\nGoodness of fit (%s, %s):\n", gof_file_name(job).c_str(),
                  gof_null_file_name(job).c_str());
  int failures = 0;
  for (const GofResult& r : results) {
    console_print("%s\n", gof_verdict(r).c_str());
    // A p-value exactly at the level passes, matching gof_verdict.
    failures += r.p_value < GOF_LEVEL;
  }
  const int tests = static_cast<int>(results.size());
  // The chance count is the level times the number of tests: with a level of 0.05 and 20 tests it
  // prints 1.0.
  console_print(
      "%d of %d tests fail at p < %g; if the model fitted every population, about %.1f would "
      "fail by chance alone.\n",
      failures, tests, GOF_LEVEL, GOF_LEVEL * tests);
  int ppc_failures = 0;
  for (const PpcRow& r : ppc) {
    // The negated test also skips a NaN p-value, so such a row is neither printed nor counted as a
    // failure.
    if (!(r.p_value < PPC_LEVEL)) continue;
    ++ppc_failures;
    console_print(
        "Posterior predictive check, population %d: %s is %s, where the posterior predicts "
        "%s to %s (p = %s).\n",
        r.population + 1, PPC_DESCRIPTIONS[r.statistic], written(r.observed).c_str(),
        written(r.predictive_low).c_str(), written(r.predictive_high).c_str(),
        shown_p(r.p_value).c_str());
  }
  // With the check made and some failures, nothing more is printed, since each failure already has
  // its own line.
  if (!predictive)
    console_print(
        "Posterior predictive check: not made with -method joint, which keeps no parameter "
        "vectors of accepted replicates.\n");
  else if (ppc_failures == 0)
    console_print(
        "Posterior predictive check: every statistic of every population lies within what the "
        "posterior predicts (p >= %g).\n",
        PPC_LEVEL);
  // Elapsed wall-clock time, in whole seconds, from the start of test_and_report.
  console_print("\nGoodness of fit made in %lld seconds\n",
                static_cast<long long>(std::time(nullptr) - start));

  // Warnings come after the summary, one per population, grouping all of its failed sets into one
  // message.
  for (int p = 0; p < job.J; ++p) {
    std::vector<const GofResult*> failed;
    for (const GofResult& r : results)
      if (r.population == p && r.p_value < GOF_LEVEL) failed.push_back(&r);
    if (!failed.empty()) warning_print("%s\n", gof_warning(p, failed, gof_file_name(job)).c_str());
  }
}

}  // namespace

void run_goodness_of_fit(const Job& job, const ReferenceTable& reference_table,
                         const PredictiveDraws& predictive_draws, long long nearest,
                         uint32_t job_seed) {
  // The rejection path builds its sets from the job's target statistics and passes the kept draws,
  // which turns on the posterior predictive check.
  test_and_report(job, reference_table,
                  rejection_gof_sets(reference_table, job.target_fis, job.target_fst), nearest,
                  job_seed, &predictive_draws);
}

void run_goodness_of_fit(const Job& job, const ReferenceTable& reference_table,
                         const std::vector<GofSet>& sets, long long nearest, uint32_t job_seed) {
  // A null pointer turns off the posterior predictive check and its file, and the summary says
  // that the check was not made.
  test_and_report(job, reference_table, sets, nearest, job_seed, nullptr);
}
