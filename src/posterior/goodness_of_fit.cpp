// SPDX-License-Identifier: GPL-3.0-or-later
// The goodness-of-fit test and the posterior predictive check as computations: distances,
// null distributions, p-values and quantiles. The figure's projections are in
// gof_projection, the files in gof_files, the run of a job's test and its report in
// gof_report.
#include "posterior/goodness_of_fit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>

#include "core/errors.h"
#include "core/parallel.h"
#include "posterior/written_values.h"
#include "simulation/predictive_check.h"

namespace {

// The M + 1 in the p-value counts the observed value among the replicates.
double tail_share(long long at_least_as_extreme, long long m) {
  return static_cast<double>(1 + at_least_as_extreme) / static_cast<double>(m + 1);
}

}  // namespace

GofSet gof_set_of(int parameter, int p) {
  GofSet s;
  s.label = (parameter == 0 ? "Fis" : "Fst") + std::to_string(p + 1);
  s.population = p;
  s.fst = parameter == 1;
  return s;
}

std::vector<GofSet> rejection_gof_sets(const ReferenceTable& table,
                                       const std::vector<double>& observed_fis,
                                       const std::vector<double>& observed_fst) {
  std::vector<GofSet> sets;
  for (int parameter = 0; parameter < 2; ++parameter) {
    const std::vector<double>& observed = parameter == 0 ? observed_fis : observed_fst;
    const int nc = table.classes(parameter);
    for (int p = 0; p < table.npop; ++p) {
      GofSet s = gof_set_of(parameter, p);
      s.rows = table.size;
      s.features = nc;
      s.reference = table.stats(parameter, p, 0);
      s.observed.assign(observed.begin() + static_cast<long>(p) * nc,
                        observed.begin() + static_cast<long>(p + 1) * nc);
      sets.push_back(std::move(s));
    }
  }
  return sets;
}

double mean_nearest_distance(const GofSet& set, const double* point, long long left_out,
                             long long nearest, NearestRows& scratch) {
  // With pooled rows, every row of the left-out data set goes.
  const long long period = set.data_sets > 0 ? set.data_sets : set.rows;
  const long long left_data_set = left_out < 0 ? -1 : left_out % period;
  const long long candidates = set.rows - (left_data_set < 0 ? 0 : set.rows / period);
  if (nearest < 1 || nearest > candidates)
    fail("Bug detected: D over %lld nearest rows of %lld", nearest, candidates);
  scratch.reset(nearest);
  for (long long r = 0; r < set.rows; ++r) {
    if (r % period == left_data_set) continue;
    const double bound = scratch.bound();
    const double sum = set.columns.empty()
                           ? squared_distance_below(set.row(r), point, set.features, bound)
                           : squared_distance_below(set.row(r), point, set.columns, bound);
    if (sum > bound) continue;
    scratch.offer(std::isnan(sum) ? std::numeric_limits<double>::infinity() : sum, r);
  }
  // The nearest rows in ascending order, so that the sum does not depend on the scan.
  double total = 0.0;
  for (const Neighbour& n : scratch.sorted()) total += std::sqrt(n.distance);
  return total / static_cast<double>(nearest);
}

double gof_p_value(double observed, const std::vector<double>& null) {
  long long farther = 0;
  for (double d : null) farther += d >= observed;
  return tail_share(farther, static_cast<long long>(null.size()));
}

double sample_quantile(std::vector<double> values, double prob) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const double at = prob * static_cast<double>(values.size() - 1);
  const size_t below = static_cast<size_t>(std::floor(at));
  if (below + 1 >= values.size()) return values.back();
  const double frac = at - static_cast<double>(below);
  return values[below] + frac * (values[below + 1] - values[below]);
}

std::vector<GofResult> goodness_of_fit(const std::vector<GofSet>& sets,
                                       const std::vector<long long>& null_rows, long long nearest,
                                       int threads) {
  const int nsets = static_cast<int>(sets.size());
  const int n = static_cast<int>(null_rows.size());
  std::vector<GofResult> results(nsets);
  for (int k = 0; k < nsets; ++k) {
    results[k].label = sets[k].label;
    results[k].population = sets[k].population;
    results[k].fst = sets[k].fst;
    results[k].null.resize(n);
  }
  // Task t: set t / (n + 1), the observed data (t % (n + 1) == 0) or null row t % (n + 1) - 1.
  const int tasks = nsets * (n + 1);
  std::atomic<int> next{0};
  auto work = [&]() {
    try {
      NearestRows scratch;
      std::vector<double> point;
      for (int t = next++; t < tasks && !job_cancelled(); t = next++) {
        const GofSet& set = sets[t / (n + 1)];
        GofResult& result = results[t / (n + 1)];
        const int i = t % (n + 1) - 1;
        if (i < 0) {
          result.observed =
              as_written(mean_nearest_distance(set, set.observed.data(), -1, nearest, scratch));
          continue;
        }
        const long long null_row = set.null_offset + null_rows[i];
        const float* row = set.row(null_row);
        point.assign(row, row + set.features);
        result.null[i] =
            as_written(mean_nearest_distance(set, point.data(), null_row, nearest, scratch));
      }
    } catch (const std::bad_alloc&) {
      fail("Out of memory in the goodness-of-fit test");
    }
  };
  run_on_threads(threads, tasks, work);
  for (GofResult& r : results) {
    r.null_median = as_written(sample_quantile(r.null, 0.5));
    r.null_q95 = as_written(sample_quantile(r.null, 0.95));
    r.p_value = as_written(gof_p_value(r.observed, r.null));
  }
  return results;
}

double predictive_p_value(double observed, const std::vector<double>& replicated) {
  if (std::isnan(observed)) return NAN;
  long long m = 0, above = 0, below = 0;
  for (double v : replicated) {
    if (std::isnan(v)) continue;
    ++m;
    above += v >= observed;
    below += v <= observed;
  }
  if (m == 0) return NAN;
  return std::min(1.0, 2.0 * std::min(tail_share(above, m), tail_share(below, m)));
}

std::vector<PpcRow> compare_predictive(const std::vector<std::vector<double>>& replicated,
                                       const std::vector<double>& observed) {
  std::vector<PpcRow> rows;
  const int npop = static_cast<int>(replicated.size());
  for (int p = 0; p < npop; ++p) {
    const size_t m = replicated[p].size() / PPC_STATISTICS;
    for (int s = 0; s < PPC_STATISTICS; ++s) {
      std::vector<double> values;
      for (size_t i = 0; i < m; ++i) {
        const double v = replicated[p][i * PPC_STATISTICS + s];
        if (!std::isnan(v)) values.push_back(v);
      }
      PpcRow r;
      r.population = p;
      r.statistic = s;
      r.observed = as_written(observed[static_cast<size_t>(p) * PPC_STATISTICS + s]);
      for (double& v : values) v = as_written(v);
      double sum = 0;
      for (double v : values) sum += v;
      r.predictive_mean = values.empty() ? NAN : as_written(sum / values.size());
      r.predictive_low = as_written(sample_quantile(values, 0.025));
      r.predictive_high = as_written(sample_quantile(values, 0.975));
      r.p_value = as_written(predictive_p_value(r.observed, values));
      rows.push_back(r);
    }
  }
  return rows;
}
