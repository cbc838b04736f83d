// SPDX-License-Identifier: GPL-3.0-or-later
// What a job gives back to its caller besides its files: the posterior summaries, the
// diagnostics and the cross-validation's summary, the values the files hold.
#pragma once

#include <string>
#include <vector>

namespace bandstat {

// The posterior summary of one population's parameter, as in the statistics file.
struct ParameterEstimate {
  std::string label;  // "Fis1" .. "FisJ", "Fst1" .. "FstJ"
  double mean = 0;
  double mode = 0;
  double variance = 0;
  double hpdi_low = 0;  // the HPDI of the job's coverage (hpdi_pc)
  double hpdi_high = 0;
  std::string model;  // with -model: the model of reproduction the estimate comes from
};

// With -model, one population's line of the model file (STEM_model.txt).
struct ModelEstimate {
  int population = 0;                 // from 1
  std::string model;                  // the model of the population's estimates
  double probability[3] = {0, 0, 0};  // constant, selfing, clonal; NaN under a given model
  std::string parameter;              // "s", "c", or "" under constant inbreeding
  double mean = 0, hpdi_low = 0, hpdi_high = 0;  // the parameter's (NaN without one)
};

// The diagnostics of one population and parameter.
struct DiagnosticsRow {
  std::string label;               // "Fis1", ..., "Fst1", ...
  double mean_adjusted = 0;        // posterior mean of the adjusted sample
  double mean_unadjusted = 0;      // posterior mean of the accepted values
  double sd_adjusted = 0;          // posterior standard deviation of the adjusted sample
  double mc_error_adjusted = 0;    // sd of the adjusted mean over the resamples (NaN: no refit)
  double mc_error_unadjusted = 0;  // sd of the unadjusted mean over the resamples
  double ess = 0;                  // (sum w)^2 / sum w^2 (NaN when every weight is 0)
  int extrapolated = 0;            // statistics whose observed value is outside the draws' range
  double share_at_bounds = 0;      // share of adjusted values exactly 0 or 1
};

// One row of the summary: prediction errors and coverages of one parameter or pooled.
struct CvSummaryRow {
  std::string label;  // "Fis1" .. "FstJ", "Fis", "Fst"
  double prediction_error_adjusted = 0;
  double prediction_error_unadjusted = 0;
  double coverage_adjusted = 0;
  double coverage_unadjusted = 0;
};

// The differentiation of one pair of populations (-pairwise), estimated on the pair alone:
// theta = (Fst_first + Fst_second) / 2 within the pair, and each side's parameters there.
struct PairwiseEstimate {
  int first = 0, second = 0;  // populations, from 0, first < second
  int loci = 0;               // the loci that pass the locus filter within the pair
  int table = 0;              // the pair table it was estimated on, from 0
  double mean = 0;            // theta's posterior summaries, as in the statistics file
  double mode = 0;
  double variance = 0;
  double hpdi_low = 0;
  double hpdi_high = 0;
  // Theta from the accepted draws as they are, and whether the adjusted theta can be
  // trusted as the diagnostics judge an estimate: no adjusted value of either side's Fst
  // at 0 or 1, and no feature along which the regression extrapolates.
  double mean_unadjusted = 0;
  double hpdi_low_unadjusted = 0;
  double hpdi_high_unadjusted = 0;
  bool trusted = true;
  double fis_first = 0, fis_second = 0;  // posterior means within the pair
  double fst_first = 0, fst_second = 0;
};

struct JobResults {
  std::vector<ParameterEstimate> estimates;    // Fis1 .. FisJ, then Fst1 .. FstJ
  std::vector<DiagnosticsRow> diagnostics;     // the rows of the diagnostics file
  std::vector<CvSummaryRow> cross_validation;  // the cv summary's rows (empty without -cv)
  std::vector<PairwiseEstimate> pairwise;      // with -pairwise: (1,2), (1,3), ..., (J-1,J)
  std::vector<std::string> files;              // every file the job left, by name
  std::vector<ModelEstimate> models;           // with -model, per population
};

}  // namespace bandstat
