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
#include "simulation/worker.h"

namespace {

// The M + 1 in the p-value counts the observed value among the replicates.
double tail_share(long long at_least_as_extreme, long long m) {
  // Adds one to both counts so the observed value counts as a replicate; e.g. 3 of 99 replicates
  // at least as extreme give (1 + 3) / 100 = 0.04, and m = 0 gives 1.
  return static_cast<double>(1 + at_least_as_extreme) / static_cast<double>(m + 1);
}

}  // namespace

// Parameter 0 names the set "Fis" and any other value "Fst", but fst is set only for exactly 1; p
// = 2 gives "Fis3". The other fields keep their defaults, so model is -1 and every row is its own
// data set.
GofSet gof_set_of(int parameter, int p) {
  GofSet s;
  s.label = (parameter == 0 ? "Fis" : "Fst") + std::to_string(p + 1);
  s.population = p;
  s.fst = parameter == 1;
  return s;
}

// Fis sets of every population come first, then Fst sets. Each observed slice is p * nc to (p + 1)
// * nc of the flat vector; e.g. nc = 10, p = 2 takes values 20 to 29. So each vector must hold
// npop * nc values.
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

void mean_nearest_distances(const GofSet& set, const std::vector<const double*>& points,
                            const std::vector<long long>& left_out, long long nearest,
                            std::vector<NearestRows>& scratch, double* d) {
  // With pooled rows, every row of the left-out data set goes.
  const long long period = set.data_sets > 0 ? set.data_sets : set.rows;
  const size_t npoints = points.size();
  // Points past MAX_POINTS_PER_PASS stop the run before any scratch is sized.
  if (npoints > static_cast<size_t>(MAX_POINTS_PER_PASS))
    fail("Bug detected: %zu points in one pass", npoints);
  // With a model, rows of other models are neither candidates nor counted.
  const bool filtered = set.model >= 0;
  std::vector<long long> left_data_set(npoints);
  scratch.resize(std::max(scratch.size(), npoints));
  for (size_t j = 0; j < npoints; ++j) {
    // The left-out row's data set is its index modulo the period; e.g. period 1000 and row 2345
    // exclude every row r with r % 1000 == 345, one per pool member. Without pooling the period is
    // rows, so only that row goes.
    left_data_set[j] = left_out[j] < 0 ? -1 : left_out[j] % period;
    // Without a model every row is a candidate, so that the count is known before the
    // scan; with one it is counted during the scan.
    const long long candidates = set.rows - (left_data_set[j] < 0 ? 0 : set.rows / period);
    // This check runs only without a model, because only then is the candidate count known before
    // the scan. With a model it waits until after the scan.
    if (nearest < 1 || (!filtered && nearest > candidates))
      fail("Bug detected: D over %lld nearest rows of %lld", nearest, candidates);
    // Each point's heap is emptied to hold `nearest` rows, so scratch from an earlier call carries
    // nothing over.
    scratch[j].reset(nearest);
  }
  // Row by row, every point: a row is read from memory once for all of them.
  std::vector<int> which(npoints);
  std::vector<double> bounds(npoints), sums(npoints);
  // This counts, per point, the rows it was actually compared with, for the check after the scan.
  std::vector<long long> candidates(npoints, 0);
  // The width is the number of listed columns, or every feature when none are listed.
  const int width = set.columns.empty() ? set.features : static_cast<int>(set.columns.size());
  const int* columns = set.columns.data();
  for (long long r = 0; r < set.rows; ++r) {
    // A row of another model is skipped before any point counts it.
    if (filtered && !set.reference_row(r)) continue;
    const long long data_set = r % period;
    int m = 0;
    for (size_t j = 0; j < npoints; ++j) {
      // Each point's bound is read once per row, before any offer for that row. So the bound
      // passed to the distance routine and the test below agree.
      bounds[j] = scratch[j].bound();
      if (data_set != left_data_set[j]) {
        which[m++] = static_cast<int>(j);
        ++candidates[j];
      }
    }
    // Two instantiations differ only in the column map: identity when every feature counts, or a
    // lookup through `columns` otherwise.
    if (set.columns.empty())
      squared_distances_below(
          set.row(r), points.data(), which.data(), m, width, [](int k) { return k; }, bounds.data(),
          sums.data());
    else
      squared_distances_below(
          set.row(r), points.data(), which.data(), m, width,
          [columns](int k) { return columns[k]; }, bounds.data(), sums.data());
    for (int k = 0; k < m; ++k) {
      const int j = which[k];
      const double sum = sums[k];
      // A sum above the point's current bound cannot enter its nearest rows.
      if (sum > bounds[j]) continue;
      // A NaN sum is offered as infinity, so it ranks as the farthest and never displaces a
      // number.
      scratch[j].offer(std::isnan(sum) ? std::numeric_limits<double>::infinity() : sum, r);
    }
  }
  // With a model, the candidate count is known only now. A point with fewer rows than `nearest`
  // stops the run with a user message rather than a bug report.
  if (filtered)
    for (size_t j = 0; j < npoints; ++j)
      if (candidates[j] < nearest)
        fail(
            "Population %d: the reference table holds %lld rows of the %s model (its data set "
            "left out), too few for the goodness-of-fit test over %lld nearest rows (raise "
            "-sims)",
            set.population + 1, candidates[j], model_name(set.model), nearest);
  // The nearest rows in ascending order, so that the sum does not depend on the scan.
  for (size_t j = 0; j < npoints; ++j) {
    double total = 0.0;
    // D sums square roots of the squared distances in ascending order; e.g. squared 1, 4, 9 with
    // nearest 3 give (1 + 2 + 3) / 3 = 2.
    for (const Neighbour& n : scratch[j].sorted()) total += std::sqrt(n.distance);
    d[j] = total / static_cast<double>(nearest);
  }
}

// Scratch is local, so each call allocates its own heap; batches of points go through
// mean_nearest_distances instead.
double mean_nearest_distance(const GofSet& set, const double* point, long long left_out,
                             long long nearest) {
  std::vector<NearestRows> scratch;
  double d;
  mean_nearest_distances(set, {point}, {left_out}, nearest, scratch, &d);
  return d;
}

double gof_p_value(double observed, const std::vector<double>& null) {
  long long farther = 0;
  // Ties count as at least as far, so a null D equal to the observed one raises p.
  for (double d : null) farther += d >= observed;
  return tail_share(farther, static_cast<long long>(null.size()));
}

// `values` is taken by value, so sorting leaves the caller's vector as it was.
double sample_quantile(std::vector<double> values, double prob) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  // With five sorted values and prob 0.95, `at` is 3.8. The result is then values[3] + 0.8 *
  // (values[4] - values[3]).
  const double at = prob * static_cast<double>(values.size() - 1);
  const size_t below = static_cast<size_t>(std::floor(at));
  // At the top position, such as prob 1, there is no next value to interpolate towards, so the
  // largest is returned.
  if (below + 1 >= values.size()) return values.back();
  const double frac = at - static_cast<double>(below);
  return values[below] + frac * (values[below + 1] - values[below]);
}

std::vector<GofResult> goodness_of_fit(const std::vector<GofSet>& sets,
                                       const std::vector<long long>& null_rows, long long nearest,
                                       int threads) {
  // Every set receives its own copy of the same null rows.
  return goodness_of_fit(sets, std::vector<std::vector<long long>>(sets.size(), null_rows), nearest,
                         threads);
}

std::vector<GofResult> goodness_of_fit(const std::vector<GofSet>& sets,
                                       const std::vector<std::vector<long long>>& null_rows,
                                       long long nearest, int threads) {
  const int nsets = static_cast<int>(sets.size());
  if (null_rows.size() != sets.size())
    fail("Bug detected: null rows of %zu sets", null_rows.size());
  // The first set's count of null rows fixes n, and every other set must match it.
  const int n = nsets == 0 ? 0 : static_cast<int>(null_rows[0].size());
  std::vector<GofResult> results(nsets);
  for (int k = 0; k < nsets; ++k) {
    if (static_cast<int>(null_rows[k].size()) != n)
      fail("Bug detected: %zu null rows for a set, %d for another", null_rows[k].size(), n);
    results[k].label = sets[k].label;
    results[k].population = sets[k].population;
    results[k].fst = sets[k].fst;
    results[k].model = sets[k].model;
    results[k].null.resize(n);
    results[k].null_rows = null_rows[k];
  }
  // Task t: points [b * GOF_POINTS_PER_PASS, ...) of set t / batches, point 0 the observed
  // data and point i + 1 null row i, all found in one pass over the set's rows.
  const int points = n + 1;
  // Points are the observed one plus n null rows, cut into passes of GOF_POINTS_PER_PASS; e.g. n =
  // 100 gives 101 points and 7 batches per set.
  const int batches = (points + GOF_POINTS_PER_PASS - 1) / GOF_POINTS_PER_PASS;
  const int tasks = nsets * batches;
  // Threads take tasks from this counter. Each task writes only its own points' slots of one
  // result, so no two threads write the same value.
  std::atomic<int> next{0};
  auto work = [&]() {
    try {
      std::vector<NearestRows> scratch;
      std::vector<std::vector<double>> nulls;
      std::vector<const double*> at;
      std::vector<long long> left_out;
      std::vector<double> d;
      for (int t = next++; t < tasks && !job_cancelled(); t = next++) {
        const GofSet& set = sets[t / batches];
        GofResult& result = results[t / batches];
        const int first = (t % batches) * GOF_POINTS_PER_PASS;
        const int last = std::min(points, first + GOF_POINTS_PER_PASS);
        at.clear();
        left_out.clear();
        nulls.resize(static_cast<size_t>(last - first));
        for (int k = first; k < last; ++k) {
          // The observed point leaves nothing out.
          if (k == 0) {
            at.push_back(set.observed.data());
            left_out.push_back(-1);
            continue;
          }
          // null_offset moves the row into the set's population, as a pool member's block of rows.
          const long long null_row = set.null_offset + null_rows[t / batches][k - 1];
          const float* row = set.row(null_row);
          std::vector<double>& point = nulls[static_cast<size_t>(k - first)];
          point.assign(row, row + set.features);
          at.push_back(point.data());
          // The null row is left out together with its whole data set, so it is not measured
          // against itself.
          left_out.push_back(null_row);
        }
        d.resize(at.size());
        mean_nearest_distances(set, at, left_out, nearest, scratch, d.data());
        for (int k = first; k < last; ++k) {
          // Each D passes through as_written before it is stored, and the summaries below are
          // computed from the stored values.
          const double value = as_written(d[static_cast<size_t>(k - first)]);
          if (k == 0)
            result.observed = value;
          else
            result.null[k - 1] = value;
        }
      }
    } catch (const std::bad_alloc&) {
      fail("Out of memory in the goodness-of-fit test");
    }
  };
  // Summaries wait until every task is done, since they read the whole null vector.
  run_on_threads(threads, tasks, work);
  for (GofResult& r : results) {
    r.null_median = as_written(sample_quantile(r.null, 0.5));
    r.null_q95 = as_written(sample_quantile(r.null, 0.95));
    r.p_value = as_written(gof_p_value(r.observed, r.null));
  }
  return results;
}

double predictive_p_value(double observed, const std::vector<double>& replicated) {
  // A NaN observation gets NaN. NaN replicates are dropped from M rather than counted in either
  // tail.
  if (std::isnan(observed)) return NAN;
  long long m = 0, above = 0, below = 0;
  for (double v : replicated) {
    if (std::isnan(v)) continue;
    ++m;
    above += v >= observed;
    below += v <= observed;
  }
  if (m == 0) return NAN;
  // The smaller tail is doubled and capped at 1; e.g. M = 99 with 2 above and 97 below gives 2 *
  // 0.03 = 0.06. The cap matters when ties put much of the mass in both tails.
  return std::min(1.0, 2.0 * std::min(tail_share(above, m), tail_share(below, m)));
}

std::vector<PpcRow> compare_predictive(const std::vector<std::vector<double>>& replicated,
                                       const std::vector<double>& observed) {
  std::vector<PpcRow> rows;
  const int npop = static_cast<int>(replicated.size());
  for (int p = 0; p < npop; ++p) {
    // The replicate count is the integer quotient, so any trailing values short of a full set of
    // PPC_STATISTICS are ignored.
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
      // Replicates are rounded by as_written before the mean, quantiles and p-value, so all of
      // these come from the written values.
      for (double& v : values) v = as_written(v);
      double sum = 0;
      for (double v : values) sum += v;
      // With no replicates that are numbers, the mean is NaN, and sample_quantile and
      // predictive_p_value return NaN as well.
      r.predictive_mean = values.empty() ? NAN : as_written(sum / values.size());
      r.predictive_low = as_written(sample_quantile(values, 0.025));
      r.predictive_high = as_written(sample_quantile(values, 0.975));
      r.p_value = as_written(predictive_p_value(r.observed, values));
      rows.push_back(r);
    }
  }
  return rows;
}
