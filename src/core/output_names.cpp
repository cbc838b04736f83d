// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/output_names.h"

#include <sys/stat.h>

#include "core/api.h"

namespace {

// Joined as raw text with no separator added, so an odir of "out" without its slash gives
// "outstem_cv.txt" for the file_prefix "stem", not a name inside the folder.
std::string output_name(const Job& job, const std::string& suffix) {
  return job.odir + job.file_prefix + suffix;
}

}  // namespace

// The population number is written in plain decimal, unpadded: population 3 of "Fst" gives odir +
// file_prefix + "_Fst3.txt", and population 12 gives "_Fst12.txt".
std::string accepted_draw_file_name(const Job& job, const char* parameter, int population) {
  return output_name(job, std::string("_") + parameter + std::to_string(population) + ".txt");
}

std::string regression_file_name(const Job& job) { return output_name(job, "_regression.txt"); }

std::string no_regression_file_name(const Job& job) {
  return output_name(job, "_no_regression.txt");
}

std::string diagnostics_file_name(const Job& job) { return output_name(job, "_diagnostics.txt"); }

std::string cv_file_name(const Job& job) { return output_name(job, "_cv.txt"); }

std::string model_file_name(const Job& job) { return output_name(job, "_model.txt"); }
std::string mating_file_name(const Job& job) { return output_name(job, "_mating.txt"); }
std::string cv_models_file_name(const Job& job) { return output_name(job, "_cv_models.txt"); }
std::string model_figure_file_name(const Job& job) { return output_name(job, "_model.svg"); }

std::string cv_summary_file_name(const Job& job) { return output_name(job, "_cv_summary.txt"); }

std::string gof_file_name(const Job& job) { return output_name(job, "_gof.txt"); }

std::string gof_null_file_name(const Job& job) { return output_name(job, "_gof_null.txt"); }

std::string ppc_file_name(const Job& job) { return output_name(job, "_ppc.txt"); }

std::string posterior_figure_file_name(const Job& job) {
  return output_name(job, "_posterior.svg");
}

std::string cv_figure_file_name(const Job& job) { return output_name(job, "_cv.svg"); }

std::string gof_figure_file_name(const Job& job) { return output_name(job, "_gof.svg"); }

std::string pairwise_file_name(const Job& job) { return output_name(job, "_pairwise.txt"); }

std::string pairwise_matrix_file_name(const Job& job) {
  return output_name(job, "_pairwise_matrix.txt");
}

std::string pairwise_cv_file_name(const Job& job) { return output_name(job, "_pairwise_cv.txt"); }

std::string pairwise_figure_file_name(const Job& job) { return output_name(job, "_pairwise.svg"); }

std::string check_input_file_name(const Job& job) { return output_name(job, "_check-input.txt"); }

std::string counts_file_name(const Job& job) { return output_name(job, "_counts.txt"); }

std::string codominant_file_name(const Job& job) { return output_name(job, "_codominant.txt"); }

std::string run_record_file_name(const Job& job) { return output_name(job, "_run.txt"); }

// The checkpoint names carry no extension, unlike the other outputs.
std::string checkpoint_file_name(const Job& job) { return output_name(job, "_checkpoint"); }

std::string checkpoint_rows_file_name(const Job& job) {
  return output_name(job, "_checkpoint_rows");
}

std::vector<std::string> existing_output_files(const Job& job) {
  // The checkpoint and its rows file are not in this list, so they are never reported here even
  // when they exist.
  std::vector<std::string> names = {check_input_file_name(job),      counts_file_name(job),
                                    regression_file_name(job),       no_regression_file_name(job),
                                    diagnostics_file_name(job),      codominant_file_name(job),
                                    run_record_file_name(job),       cv_file_name(job),
                                    cv_summary_file_name(job),       gof_file_name(job),
                                    gof_null_file_name(job),         ppc_file_name(job),
                                    posterior_figure_file_name(job), cv_figure_file_name(job),
                                    gof_figure_file_name(job),       pairwise_file_name(job),
                                    pairwise_matrix_file_name(job),  pairwise_cv_file_name(job),
                                    pairwise_figure_file_name(job),  model_file_name(job),
                                    mating_file_name(job),           cv_models_file_name(job),
                                    model_figure_file_name(job)};
  // The statistics file is named from odir and stats_prefix alone, without file_prefix or any
  // suffix, and is looked for only when stats_wanted is set.
  if (job.stats_wanted) names.push_back(job.odir + job.stats_prefix);
  // One accepted-draw file per population from 1 to J for each parameter, every Fis file before
  // every Fst file: J = 2 adds _Fis1, _Fis2, _Fst1 and _Fst2. With J of 0 or less none is added.
  for (const char* parameter : {"Fis", "Fst"})
    for (int k = 1; k <= job.J; ++k) names.push_back(accepted_draw_file_name(job, parameter, k));
  std::vector<std::string> existing;
  for (const std::string& name : names) {
    struct stat info;
    // Only regular files count. A missing name, a directory, or any name that stat fails on for
    // whatever reason is left out, and the ".part" temporaries are never looked for.
    if (stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode)) existing.push_back(name);
  }
  // The survivors keep the order of the list, fixed names first, then the statistics file, then
  // the accepted-draw files.
  return existing;
}
