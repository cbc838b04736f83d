// SPDX-License-Identifier: GPL-3.0-or-later
// Goodness of fit of the model (-gof): does the model produce data like the observed ones?
//
// Per population and statistic set, D is the mean distance from the observed statistics to
// their nearest simulations of the reference table (as many as the rejection step accepts).
// The null distribution of D comes from data sets simulated by the model itself: rows of the
// table, each left out of it in turn and measured the same way. The p-value is the share of
// them at least as far from the rest as the observed data, (1 + #{null D >= D}) / (N + 1)
// (the observed data counted as one of the N + 1, so that p is never 0 and is uniform under
// the model). A posterior predictive check of statistics that the estimation never uses
// comes with it.
//
// This file holds the test's computations; the run of a job's test and its report are in
// gof_report.h, its files in gof_files.h, the figure's projections in gof_projection.h.
#pragma once

#include <string>
#include <vector>

#include "core/api.h"
#include "core/reference_table.h"
#include "posterior/gof_results.h"
#include "posterior/nearest.h"

// One statistic set of the test, whatever the estimation method that made it: a reference
// table of simulations (rows x features), the observed point, and the method's distance.
struct GofSet {
  std::string label;  // the row's name in STEM_gof.txt
  int population = 0;
  bool fst = false;
  long long rows = 0;
  int features = 0;
  const float* reference = nullptr;  // row r at reference + r * features
  // Pooled rows (-method joint): row m * data_sets + r is member m of the pool in simulated
  // data set r, and the rows of one data set leave the table together, since the members
  // share their ancestral frequencies and each other's means. 0: every row is a data set.
  long long data_sets = 0;
  // Null data set r of this set's population is row null_offset + r.
  long long null_offset = 0;
  std::vector<double> observed;  // `features` values
  // The features the distance sums over, in this order; empty: all of them (the rejection
  // step's sum of squared differences).
  std::vector<int> columns;
  // With -model choose: the model (MODEL_*) the population was estimated under, and so is
  // tested under. Only rows of that model are reference rows: row r's model is
  // member_models[r / period][r % period], one array per pool member (period: data_sets,
  // or rows without pooling). -1: every row is a reference row.
  int model = -1;
  std::vector<const float*> member_models;

  const float* row(long long r) const { return reference + static_cast<size_t>(r) * features; }
  long long period() const { return data_sets > 0 ? data_sets : rows; }
  bool reference_row(long long r) const {
    return model < 0 ||
           static_cast<int>(member_models[static_cast<size_t>(r / period())][r % period()]) ==
               model;
  }
};

// The set of parameter 0 (Fis) or 1 (Fst) of population p (from 0), named as its row of
// STEM_gof.txt ("Fis1", ...), the rest to be filled by the method.
GofSet gof_set_of(int parameter, int p);

// The sets of the rejection method: the Fis statistics of every population, then the Fst
// statistics, from the pilot run's table and the observed statistics.
std::vector<GofSet> rejection_gof_sets(const ReferenceTable& table,
                                       const std::vector<double>& observed_fis,
                                       const std::vector<double>& observed_fst);

// D of `point`: the mean of the distances (square roots of the squared distances) to its
// `nearest` nearest rows, row `left_out` and the other rows of its data set excluded (-1:
// none). NaN distances count as the farthest.
double mean_nearest_distance(const GofSet& set, const double* point, long long left_out,
                             long long nearest);

// D of each of `points` (point j leaving out row left_out[j] and its data set) into d[j],
// in one pass over the set's rows: each row is read once for all the points, and the
// distances of a point are those mean_nearest_distance sums. `scratch` is reused.
void mean_nearest_distances(const GofSet& set, const std::vector<const double*>& points,
                            const std::vector<long long>& left_out, long long nearest,
                            std::vector<NearestRows>& scratch, double* d);

// Points whose D one pass finds: enough that a row's features, read once, serve many
// distances; few enough that their heaps stay in cache.
constexpr int GOF_POINTS_PER_PASS = 16;

// The test of every set: D of the observed data and of every row of `null_rows`, each left
// out of its set, on `threads` threads; the result does not depend on their number.
std::vector<GofResult> goodness_of_fit(const std::vector<GofSet>& sets,
                                       const std::vector<long long>& null_rows, long long nearest,
                                       int threads);

// The same with null data sets of each set's own, null_rows[k] those of set k (as many for
// every set): under -model choose, rows whose population followed its chosen model.
std::vector<GofResult> goodness_of_fit(const std::vector<GofSet>& sets,
                                       const std::vector<std::vector<long long>>& null_rows,
                                       long long nearest, int threads);

// (1 + #{null >= observed}) / (N + 1).
double gof_p_value(double observed, const std::vector<double>& null);

// The quantile at `prob` of `values`, interpolated linearly between the order statistics at
// positions prob * (n - 1); NaN for no values.
double sample_quantile(std::vector<double> values, double prob);

// Levels at which a test fails (documented in docs/goodness-of-fit.md).
constexpr double GOF_LEVEL = 0.05;
constexpr double PPC_LEVEL = 0.05;

// One row of the posterior predictive check: statistic s of population p, observed and
// replicated.
struct PpcRow {
  int population = 0;  // from 0
  int statistic = 0;   // index into PPC_STATISTIC_NAMES
  double observed = 0;
  double predictive_mean = 0;
  double predictive_low = 0;  // 2.5% and 97.5% quantiles of the replicated values
  double predictive_high = 0;
  double p_value = 0;  // two-sided
};

// Two-sided predictive p-value: min(1, 2 min(1 + #{rep >= obs}, 1 + #{rep <= obs}) / (M + 1))
// over the M replicated values that are numbers; NaN without them or for a NaN observation.
double predictive_p_value(double observed, const std::vector<double>& replicated);

// Rows of every population and statistic from the replicated statistics ([p][i * S + s]) and
// the observed ones ([p * S + s]), S = PPC_STATISTICS.
std::vector<PpcRow> compare_predictive(const std::vector<std::vector<double>>& replicated,
                                       const std::vector<double>& observed);
