// SPDX-License-Identifier: GPL-3.0-or-later
// The joint-statistics estimation: features of the reference table, the nearest training
// rows of a population, and the hand-over to the regression adjustment and the
// cross-validation.
#include "posterior/joint.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <new>
#include <string>

#include "core/api.h"
#include "core/errors.h"
#include "core/job_context.h"
#include "core/output_file.h"
#include "core/output_names.h"
#include "core/parallel.h"
#include "posterior/adjustment.h"
#include "posterior/cross_validation.h"
#include "posterior/nearest.h"
#include "posterior/order_statistic.h"
#include "posterior/regression.h"
#include "simulation/individual_stats.h"
#include "simulation/worker.h"

namespace {

// The MAD times this estimates the standard deviation of a normal law, so that the
// features scaled by a MAD and those scaled by a standard deviation weigh alike.
constexpr double MAD_TO_SD = 1.4826;

// The raw features of one population: own statistics (Fis, Fst, then with -model the
// individual ones), then the others' mean. `own_fis`, `own_fst` and `own_ind` are the
// population's statistics, `sums` the sums of every statistic over all populations (in
// the same order).
template <typename T>
void raw_features(const Job& job, const T* own_fis, const T* own_fst, const T* own_ind, int nind,
                  const double* sums, int npop, double* out) {
  const int nfis = job.nb_class_fis, nfst = job.nb_class_fst, nstats = nfis + nfst + nind;
  for (int c = 0; c < nfis; ++c) out[c] = own_fis[c];
  for (int c = 0; c < nfst; ++c) out[nfis + c] = own_fst[c];
  for (int c = 0; c < nind; ++c) out[nfis + nfst + c] = own_ind[c];
  if (npop < 2) return;
  for (int c = 0; c < nstats; ++c) out[nstats + c] = (sums[c] - out[c]) / (npop - 1);
}

// The sums over the populations of table row r (nfis Fis sums, nfst Fst sums, then nc_ind
// individual ones).
void table_row_sums(const ReferenceTable& t, long long r, std::vector<double>& sums) {
  sums.assign(static_cast<size_t>(t.nc_fis) + t.nc_fst + t.nc_ind, 0.0);
  for (int p = 0; p < t.npop; ++p) {
    const float* f = t.stats(0, p, r);
    const float* g = t.stats(1, p, r);
    for (int c = 0; c < t.nc_fis; ++c) sums[c] += f[c];
    for (int c = 0; c < t.nc_fst; ++c) sums[t.nc_fis + c] += g[c];
    if (t.nc_ind == 0) continue;
    const float* h = t.individual_stats(p, r);
    for (int c = 0; c < t.nc_ind; ++c) sums[t.nc_fis + t.nc_fst + c] += h[c];
  }
}

// The spread of one feature over the training rows: the MAD (as a standard deviation), or
// the standard deviation where more than half the values are equal; 0 when constant.
// `values` is reordered.
double feature_scale_by_sorting(std::vector<double>& values) {
  const size_t n = values.size();
  const size_t mid = n / 2;
  std::nth_element(values.begin(), values.begin() + mid, values.end());
  const double median = values[mid];
  double sum = 0, sum2 = 0;
  for (double& v : values) {
    sum += v;
    sum2 += v * v;
    v = std::fabs(v - median);
  }
  std::nth_element(values.begin(), values.begin() + mid, values.end());
  const double mad = values[mid];
  if (mad > 0) return MAD_TO_SD * mad;
  const double mean = sum / n;
  const double variance = std::max(0.0, sum2 / n - mean * mean);
  // Rounding leaves a constant column a variance of a few ulps of its square: no spread.
  return variance > 1e-12 * mean * mean ? std::sqrt(variance) : 0.0;
}

// The same scale of a column of n values, found by selection without sorting a copy
// where it can be: the median and the MAD are order statistics, the same values whichever
// way they are found. The standard deviation's sums, and columns with a NaN (which has no
// place in an order), take the sorting route, whose order of summation they keep.
double feature_scale(const float* column, size_t n, std::vector<double>& scratch) {
  const size_t mid = n / 2;
  bool nan = false;
  for (size_t i = 0; i < n && !nan; ++i) nan = std::isnan(column[i]);
  if (!nan) {
    const double median = kth_smallest(column, n, mid);
    const double mad = kth_smallest_deviation(column, n, median, mid);
    if (mad > 0) return MAD_TO_SD * mad;
  }
  scratch.assign(column, column + n);
  return feature_scale_by_sorting(scratch);
}

// Pseudo-observed sets of one population whose nearest rows one pass over its pool finds:
// enough that each row, read once, serves several; few enough that their accepted samples
// (two designs of the accepted draws each) stay small beside the table.
constexpr int CV_POINTS_PER_PASS = 8;

// Features whose scales one pass over the training rows gathers: each column is read
// from the row-major rows in a strided walk, so a few at a time share the walk.
constexpr int SCALE_COLUMNS_PER_PASS = 4;

// Table rows whose features one thread computes at a time: enough to make the hand-over
// rare, few enough to share a pool's rows evenly.
constexpr long long FEATURE_ROWS_PER_TASK = 4096;

// Fills one pool's training rows: raw features first (all of them), then the scales, then
// the rows compacted to the kept features, scaled. The scales are found on `threads`
// threads, a few columns each at a time.
void build_pool(const Job& job, const ReferenceTable& t, JointPool& pool, int nfeatures,
                int threads) {
  const long long size = t.size;
  const size_t members = pool.populations.size();
  pool.count = static_cast<long long>(members) * size;
  std::vector<float>& rows = pool.rows;
  rows.assign(static_cast<size_t>(pool.count) * nfeatures, 0.0f);
  // Each table row's features depend on that row alone: blocks of rows go to the threads.
  const long long blocks = (size + FEATURE_ROWS_PER_TASK - 1) / FEATURE_ROWS_PER_TASK;
  std::atomic<long long> next_block{0};
  run_on_threads(threads, static_cast<int>(std::min<long long>(blocks, threads)), [&] {
    std::vector<double> sums, raw(nfeatures);
    for (long long b = next_block++; b < blocks && !job_cancelled(); b = next_block++) {
      const long long end = std::min(size, (b + 1) * FEATURE_ROWS_PER_TASK);
      for (long long r = b * FEATURE_ROWS_PER_TASK; r < end; ++r) {
        table_row_sums(t, r, sums);
        for (size_t m = 0; m < members; ++m) {
          const int p = pool.populations[m];
          raw_features(job, t.stats(0, p, r), t.stats(1, p, r),
                       t.nc_ind > 0 ? t.individual_stats(p, r) : nullptr, t.nc_ind, sums.data(),
                       t.npop, raw.data());
          float* out = rows.data() + (m * size + r) * nfeatures;
          for (int c = 0; c < nfeatures; ++c) out[c] = static_cast<float>(raw[c]);
        }
      }
    }
  });
  pool.scale.assign(nfeatures, 0.0);
  const int groups = (nfeatures + SCALE_COLUMNS_PER_PASS - 1) / SCALE_COLUMNS_PER_PASS;
  const size_t count = static_cast<size_t>(pool.count);
  std::atomic<int> next{0};
  run_on_threads(threads, groups, [&] {
    std::vector<float> columns(count * SCALE_COLUMNS_PER_PASS);
    std::vector<double> scratch;
    for (int g = next++; g < groups; g = next++) {
      const int first = g * SCALE_COLUMNS_PER_PASS;
      const int width = std::min(SCALE_COLUMNS_PER_PASS, nfeatures - first);
      for (size_t i = 0; i < count; ++i) {
        const float* row = rows.data() + i * nfeatures + first;
        for (int c = 0; c < width; ++c) columns[c * count + i] = row[c];
      }
      for (int c = 0; c < width; ++c)
        pool.scale[first + c] = feature_scale(columns.data() + c * count, count, scratch);
    }
  });
  pool.kept.clear();
  for (int c = 0; c < nfeatures; ++c)
    if (pool.scale[c] > 0) pool.kept.push_back(c);
  // In place: row i's kept features land before row i's raw features are overwritten.
  // When every feature is kept, each row is scaled where it lies and blocks of rows go to
  // the threads; otherwise a row's output may cover an earlier row's input, and one thread
  // walks them in order.
  const size_t q = pool.kept.size();
  auto scale_rows = [&](long long first, long long end) {
    for (long long i = first; i < end; ++i) {
      const float* in = rows.data() + i * nfeatures;
      float* out = rows.data() + i * q;
      for (size_t j = 0; j < q; ++j) {
        const int c = pool.kept[j];
        out[j] = static_cast<float>(in[c] / pool.scale[c]);
      }
    }
  };
  if (q == static_cast<size_t>(nfeatures)) {
    const long long row_blocks = (pool.count + FEATURE_ROWS_PER_TASK - 1) / FEATURE_ROWS_PER_TASK;
    std::atomic<long long> next_rows{0};
    run_on_threads(threads, static_cast<int>(std::min<long long>(row_blocks, threads)), [&] {
      for (long long b = next_rows++; b < row_blocks && !job_cancelled(); b = next_rows++)
        scale_rows(b * FEATURE_ROWS_PER_TASK,
                   std::min(pool.count, (b + 1) * FEATURE_ROWS_PER_TASK));
    });
  } else {
    scale_rows(0, pool.count);
  }
  rows.resize(static_cast<size_t>(pool.count) * q);
  rows.shrink_to_fit();
}

// The scaled kept features of the observed data for population p of `pool`.
std::vector<float> observed_features(const Job& job, const JointPool& pool, int p, int nfeatures,
                                     int nind) {
  const int nfis = job.nb_class_fis, nfst = job.nb_class_fst;
  std::vector<double> sums(static_cast<size_t>(nfis) + nfst + nind, 0.0), raw(nfeatures);
  for (int i = 0; i < job.J; ++i) {
    for (int c = 0; c < nfis; ++c) sums[c] += job.target_fis[static_cast<size_t>(i) * nfis + c];
    for (int c = 0; c < nfst; ++c)
      sums[nfis + c] += job.target_fst[static_cast<size_t>(i) * nfst + c];
    for (int c = 0; c < nind; ++c)
      sums[nfis + nfst + c] += job.target_ind[static_cast<size_t>(i) * nind + c];
  }
  raw_features(job, job.target_fis.data() + static_cast<size_t>(p) * nfis,
               job.target_fst.data() + static_cast<size_t>(p) * nfst,
               nind > 0 ? job.target_ind.data() + static_cast<size_t>(p) * nind : nullptr, nind,
               sums.data(), job.J, raw.data());
  std::vector<float> out;
  for (int c : pool.kept) out.push_back(static_cast<float>(raw[c] / pool.scale[c]));
  return out;
}

// Training rows the model-choice regression is fitted on, at most: enough that its 280
// coefficients (140 columns, two log-odds, at the defaults) are well determined, few enough
// that the fit takes seconds. They are spread evenly over the pool by row index, so that
// the fit does not depend on the threads that simulated or read the table.
constexpr long long CHOICE_TRAINING_ROWS = 20000;
// The ridge on the regression's coefficients (features scaled to unit spread): negligible
// beside the log-likelihood of thousands of rows, but finite where a feature separates a
// model from the others (identical genotypes come from clonal rows alone).
constexpr double CHOICE_RIDGE = 1.0;

// The columns of the model-choice regression from a row's kept features.
void choice_design(const JointPool& pool, const float* row, double* out) {
  int k = 0;
  for (int c : pool.choice_columns) out[k++] = row[c];
  for (int c : pool.choice_squares) out[k++] = static_cast<double>(row[c]) * row[c];
}

// The fitted log-odds of a row's kept features, in single precision as the training rows'
// (so that a training row taken as the observed data lies at its own point).
void choice_projection(const JointPool& pool, const float* row, std::vector<double>& scratch,
                       float* out) {
  const MultinomialFit& fit = pool.choice_fit;
  scratch.resize(static_cast<size_t>(fit.width));
  choice_design(pool, row, scratch.data());
  double odds[NB_MODELS - 1];
  fit.log_odds(scratch.data(), odds);
  for (int a = 0; a < NB_MODELS - 1; ++a) out[a] = static_cast<float>(odds[a]);
}

// Fits the model-choice regression of one pool on its training rows' models, and projects
// every training row.
void fit_model_choice(const ReferenceTable& t, JointPool& pool, int nstats, int first_individual,
                      int threads) {
  const int q = static_cast<int>(pool.kept.size());
  pool.choice_columns.clear();
  pool.choice_squares.clear();
  // The population's own features and their squares, and the others' band-frequency
  // statistics. The squares let the log-odds bend: the trace of selfing is an excess of
  // ind_logvr whose size grows with the inbreeding, and clones show at the far end of
  // ind_same and ind_near, neither of which a plane through the features follows. The
  // others' band statistics tell the drift and ancestral frequencies the population's own
  // statistics read against. The others' individual statistics are left out: each
  // population's model is drawn apart from the others', so they cannot tell it, and their
  // coefficients, fitted to noise, would move the log-odds of a population whose
  // neighbours lie outside the table (on rootrot.csv, every field's).
  for (int k = 0; k < q; ++k) {
    const bool own = pool.kept[k] < nstats;
    const bool band = pool.kept[k] % nstats < first_individual;
    if (own || band) pool.choice_columns.push_back(k);
    if (own) pool.choice_squares.push_back(k);
  }
  const int width = static_cast<int>(pool.choice_columns.size() + pool.choice_squares.size());
  const long long n = std::min(pool.count, CHOICE_TRAINING_ROWS);
  std::vector<double> x(static_cast<size_t>(n) * width);
  std::vector<int> y(static_cast<size_t>(n));
  for (long long k = 0; k < n; ++k) {
    // Evenly spaced: row k * count / n, every population of the pool alike.
    const long long i = static_cast<long long>((static_cast<double>(k) * pool.count) / n);
    choice_design(pool, pool.row(i), x.data() + static_cast<size_t>(k) * width);
    y[static_cast<size_t>(k)] =
        t.model_of(pool.populations[static_cast<size_t>(i / t.size)], i % t.size);
  }
  // A model no training row follows would have log-odds of minus infinity: a table too small.
  for (int m = 0; m < NB_MODELS; ++m)
    if (std::find(y.begin(), y.end(), m) == y.end())
      fail(
          "Population %d: the reference table holds no rows of the %s model for the model "
          "choice (raise -sims)",
          pool.populations.front() + 1, model_name(m));
  pool.choice_fit = fit_multinomial_logistic(x, y, width, NB_MODELS, CHOICE_RIDGE, threads);
  pool.choice_rows.assign(static_cast<size_t>(pool.count) * (NB_MODELS - 1), 0.0f);
  constexpr long long BLOCK = 4096;
  const long long blocks = (pool.count + BLOCK - 1) / BLOCK;
  std::atomic<long long> next{0};
  run_on_threads(threads, static_cast<int>(blocks), [&] {
    std::vector<double> scratch;
    for (long long b = next++; b < blocks; b = next++)
      for (long long i = b * BLOCK; i < std::min(pool.count, (b + 1) * BLOCK); ++i)
        choice_projection(pool, pool.row(i), scratch,
                          pool.choice_rows.data() + static_cast<size_t>(i) * (NB_MODELS - 1));
  });
}

}  // namespace

namespace {

// The `count` nearest of the count + 1 rows `nearest` kept go to s.order, in row order,
// with their squared distances in s.distance; returns the distance of the next one, the
// threshold of the kernel.
double accept_in_row_order(NearestRows& nearest, long long count, JointSample& s) {
  double threshold;
  const std::vector<Neighbour>& kept = nearest.in_row_order(count, &threshold);
  s.order.resize(kept.size());
  s.distance.resize(kept.size());
  for (size_t k = 0; k < kept.size(); ++k) {
    s.order[k] = kept[k].row;
    s.distance[k] = kept[k].distance;
  }
  return threshold;
}

}  // namespace

// Accepts the `count` training rows of population p's pool nearest to `observed`, leaving
// out every population of table row `left_out` (-1: none) and, with `model` >= 0, every
// row of another model. With `mating`, the third design holds the mating-system parameter.
void accept_nearest_rows_of_points(const ReferenceTable& t, const JointFeatures& f, int p,
                                   const std::vector<const float*>& points,
                                   const std::vector<long long>& left_out,
                                   const std::vector<int>& models, long long count,
                                   JointSample* samples, bool mating) {
  const JointPool& pool = f.pool(p);
  const int q = static_cast<int>(pool.kept.size());
  const size_t npoints = points.size();
  std::vector<NearestRows> nearest(npoints, NearestRows(count + 1));
  std::vector<long long> candidates(npoints, 0);
  bool any_model = false;
  for (int m : models) any_model = any_model || m >= 0;
  // Row by row, every point: a row is read from memory once for all of them.
  if (npoints > static_cast<size_t>(MAX_POINTS_PER_PASS))
    fail("Bug detected: %zu points in one pass", npoints);
  std::vector<int> which(npoints);
  std::vector<double> bounds(npoints), sums(npoints);
  for (long long i = 0; i < pool.count; ++i) {
    const long long r = i % t.size;
    const int model =
        any_model ? t.model_of(pool.populations[static_cast<size_t>(i / t.size)], r) : -1;
    if (npoints == 1) {
      // One point: its sum alone, without the bookkeeping of side-by-side sums.
      if (r == left_out[0] || (models[0] >= 0 && model != models[0])) continue;
      ++candidates[0];
      const double bound = nearest[0].bound();
      const double d = squared_distance_below(pool.row(i), points[0], q, bound);
      if (d > bound) continue;
      nearest[0].offer(d, i);
      continue;
    }
    int m = 0;
    for (size_t j = 0; j < npoints; ++j) {
      if (r == left_out[j]) continue;
      if (models[j] >= 0 && model != models[j]) continue;
      ++candidates[j];
      bounds[j] = nearest[j].bound();
      which[m++] = static_cast<int>(j);
    }
    squared_distances_below(
        pool.row(i), points.data(), which.data(), m, q, [](int k) { return k; }, bounds.data(),
        sums.data());
    for (int k = 0; k < m; ++k) {
      const int j = which[k];
      if (sums[k] > bounds[j]) continue;
      nearest[j].offer(sums[k], i);
    }
  }
  for (size_t j = 0; j < npoints; ++j) {
    if (candidates[j] <= count) {
      if (models[j] >= 0)
        fail(
            "Population %d: the reference table holds %lld rows of the %s model, too few for "
            "%lld accepted draws (raise -sims)",
            p + 1, candidates[j], model_name(models[j]), count);
      fail("Bug detected: %lld accepted rows out of %lld training rows", count, candidates[j]);
    }
    JointSample& s = samples[j];
    const float* observed = points[j];
    const double threshold = accept_in_row_order(nearest[j], count, s);
    const int n = static_cast<int>(count);
    const int designs = mating ? 3 : 2;
    s.distances.resize(n);
    for (int parameter = 0; parameter < designs; ++parameter) {
      RegressionDesign& d = s.design[parameter];
      d.n = n;
      d.p = q;
      d.leave_one_out_residuals = true;
      d.x.resize(static_cast<size_t>(n) * q);
      d.y.resize(n);
      d.w.resize(n);
      s.unadjusted[parameter].resize(n);
    }
    for (int k = 0; k < n; ++k) {
      const long long i = s.order[k];
      const long long r = i % t.size;
      const int population = pool.populations[static_cast<size_t>(i / t.size)];
      const float* x = pool.row(i);
      s.distances[k] = static_cast<float>(std::sqrt(s.distance[k]));
      const double w = kernel_weight(std::sqrt(s.distance[k]), threshold);
      for (int parameter = 0; parameter < designs; ++parameter) {
        RegressionDesign& d = s.design[parameter];
        float* row = &d.x[static_cast<size_t>(k) * q];
        for (int c = 0; c < q; ++c)
          row[c] = static_cast<float>(static_cast<double>(x[c]) - observed[c]);
        const double theta = off_bounds(parameter < 2 ? t.parameter(parameter, population, r)
                                                      : t.mating_parameter(population, r));
        d.y[k] = logit(theta);
        d.w[k] = w;
        s.unadjusted[parameter][k] = static_cast<float>(theta);
      }
    }
  }
}

void accept_nearest_rows(const ReferenceTable& t, const JointFeatures& f, int p,
                         const float* observed, long long left_out, long long count, JointSample& s,
                         int model, bool mating) {
  accept_nearest_rows_of_points(t, f, p, {observed}, {left_out}, {model}, count, &s, mating);
}

namespace {

// With -model choose: the posterior probability of each model for population p at
// `observed`, from the `count` training rows nearest in the space of the fitted log-odds
// of the pool's model-choice regression: the shares of the models among them, each row
// weighted by the kernel. The most likely model (the first of equals) goes to `best`. `s`
// is scratch.
std::array<double, 3> choose_model(const ReferenceTable& t, const JointFeatures& f, int p,
                                   const float* observed, long long left_out, long long count,
                                   JointSample& s, int& best) {
  const JointPool& pool = f.pool(p);
  float point[NB_MODELS - 1];
  std::vector<double> scratch;
  choice_projection(pool, observed, scratch, point);
  std::array<double, 3> probability{};
  NearestRows nearest(count + 1);
  long long candidates = 0;
  for (long long i = 0; i < pool.count; ++i) {
    if (i % t.size == left_out) continue;
    ++candidates;
    const double bound = nearest.bound();
    const double d =
        squared_distance_below(pool.choice_rows.data() + static_cast<size_t>(i) * (NB_MODELS - 1),
                               point, NB_MODELS - 1, bound);
    if (d > bound) continue;
    nearest.offer(d, i);
  }
  if (candidates <= count)
    fail("Bug detected: %lld accepted rows out of %lld training rows", count, candidates);
  const double threshold = accept_in_row_order(nearest, count, s);
  double weight[NB_MODELS] = {};
  for (long long k = 0; k < count; ++k) {
    const long long i = s.order[k];
    const int population = pool.populations[static_cast<size_t>(i / t.size)];
    weight[t.model_of(population, i % t.size)] +=
        kernel_weight(std::sqrt(s.distance[k]), threshold);
  }
  double total = 0.0;
  for (double w : weight) total += w;
  best = 0;
  for (int m = 0; m < NB_MODELS; ++m) {
    probability[m] = total > 0 ? weight[m] / total : 1.0 / NB_MODELS;
    if (probability[m] > probability[best]) best = m;
  }
  return probability;
}

// With -keep: the accepted rows of population k + 1 in the layout of the default method's
// accepted-draw files, the statistics being the scaled feature differences.
void write_accepted_rows(const Job& job, const char* parameter, int k, const JointSample& s,
                         int which) {
  const std::string name = accepted_draw_file_name(job, parameter, k + 1);
  OutputFile file(name);
  if (!file.is_open()) fail("Could not open file %s for writing", name.c_str());
  const RegressionDesign& d = s.design[which];
  std::string line;
  char number[32];
  auto put = [&](double v) {
    line.append(number, std::snprintf(number, sizeof number, " %.5g", v));
  };
  for (int i = 0; i < d.n; ++i) {
    line.clear();
    put(s.distances[i]);
    put(s.unadjusted[which][i]);
    for (int j = 0; j < d.p; ++j) put(d.x[static_cast<size_t>(i) * d.p + j]);
    line += '\n';
    file.stream() << line;
  }
  if (!file.commit()) fail("Could not write the accepted draws to %s", name.c_str());
}

std::string feature_name(const Job& job, int c, int nstats) {
  const bool others = c >= nstats;
  const int s = c % nstats;
  const int nfis = job.nb_class_fis, nfst = job.nb_class_fst;
  const std::string own = s < nfis          ? "fis" + std::to_string(s + 1)
                          : s < nfis + nfst ? "fst" + std::to_string(s - nfis + 1)
                                            : std::string(INDIVIDUAL_STAT_NAMES[s - nfis - nfst]);
  return others ? "others_" + own : own;
}

}  // namespace

double joint_feature_bytes(long long size, int npop, int nc_fis, int nc_fst, int threads) {
  const double rows = static_cast<double>(size) * npop;
  const double features = (npop > 1 ? 2.0 : 1.0) * (nc_fis + nc_fst);
  // The training rows of every pool (raw, before the dropped features go), and per thread
  // the columns whose scales it is finding, with a copy of one for the sorting route.
  return rows * features * sizeof(float) +
         std::max(threads, 1) * rows * (SCALE_COLUMNS_PER_PASS * sizeof(float) + sizeof(double));
}

std::vector<int> pools_by_sample_sizes(const Job& job) {
  std::vector<int> pool_of(job.J, -1);
  int pools = 0;
  for (int p = 0; p < job.J; ++p) {
    if (pool_of[p] >= 0) continue;
    pool_of[p] = pools;
    for (int o = p + 1; o < job.J; ++o) {
      if (pool_of[o] >= 0) continue;
      bool same = true;
      for (int l = 0; l < job.I && same; ++l)
        same = job.pop_target[job.record_index(p, l)].n == job.pop_target[job.record_index(o, l)].n;
      if (same) pool_of[o] = pools;
    }
    ++pools;
  }
  return pool_of;
}

JointFeatures prepare_joint_features(const Job& job, const ReferenceTable& table) {
  JointFeatures f;
  f.table_size = table.size;
  f.npop = job.J;
  f.nind = table.nc_ind;
  f.choose = job.reproduction_model == ReproductionModel::choose;
  f.nstats = job.nb_class_fis + job.nb_class_fst + f.nind;
  f.nfeatures = job.J > 1 ? 2 * f.nstats : f.nstats;
  for (int c = 0; c < f.nfeatures; ++c) f.names.push_back(feature_name(job, c, f.nstats));
  f.pool_of = pools_by_sample_sizes(job);
  const int npools = *std::max_element(f.pool_of.begin(), f.pool_of.end()) + 1;
  f.pools.resize(npools);
  for (int p = 0; p < job.J; ++p) f.pools[f.pool_of[p]].populations.push_back(p);
  try {
    for (JointPool& pool : f.pools) {
      build_pool(job, table, pool, f.nfeatures, job.nb_procs);
      if (f.choose) fit_model_choice(table, pool, f.nstats, f.nstats - f.nind, job.nb_procs);
    }
  } catch (const std::bad_alloc&) {
    fail("Not enough memory for the features of -method joint (lower -sims)");
  }
  for (int p = 0; p < job.J; ++p)
    f.observed.push_back(observed_features(job, f.pool(p), p, f.nfeatures, f.nind));
  return f;
}

std::vector<float> joint_observed_features(const Job& job, const JointFeatures& f, int p) {
  return observed_features(job, f.pool(p), p, f.nfeatures, f.nind);
}

long long joint_sample_size(const JointFeatures& f, double acceptance_ratio) {
  long long fewest = -1;
  for (const JointPool& pool : f.pools)
    if (fewest < 0 || pool.count < fewest) fewest = pool.count;
  return static_cast<long long>(acceptance_ratio * static_cast<double>(fewest));
}

namespace {

// The model index a -model other than choose fixes.
int fixed_model(ReproductionModel asked) {
  return asked == ReproductionModel::selfing  ? MODEL_SELFING
         : asked == ReproductionModel::clonal ? MODEL_CLONAL
                                              : MODEL_CONSTANT;
}

}  // namespace

PosteriorSamples estimate_joint(const Job& job, const ReferenceTable& table, const JointFeatures& f,
                                long long sample_size) {
  console_print("\n\nPerforming regression on the joint statistics... ");
  check_regression_outputs(job);
  PosteriorSamples posterior(job.J);
  const ReproductionModel asked = job.reproduction_model;
  const bool models = asked != ReproductionModel::none;
  const bool choose = asked == ReproductionModel::choose;
  if (models) {
    posterior.model.assign(job.J, fixed_model(asked));
    posterior.model_probability.assign(job.J, {NAN, NAN, NAN});
    posterior.design_mating.resize(job.J);
    posterior.reg_mating.resize(job.J);
    posterior.noreg_mating.resize(job.J);
  }
  console_print("\nFis and Fst: population ");
  // The populations' searches and fits run on the threads, each failure kept with its
  // population; the progress, the accepted-draw files and the first failure then follow
  // in population order, as when the populations were taken one after another.
  const int threads = job.nb_procs;
  std::vector<std::exception_ptr> search_failure(job.J), fit_failure(job.J);
  if (choose) {
    // The models' probabilities from the nearest rows of every model; the estimates
    // below from the nearest rows of the most likely one.
    std::atomic<int> next{0};
    run_on_threads(threads, job.J, [&] {
      JointSample scratch;
      for (int k = next++; k < job.J && !job_cancelled(); k = next++) {
        try {
          int best = 0;
          posterior.model_probability[k] =
              choose_model(table, f, k, f.observed[k].data(), -1, sample_size, scratch, best);
          posterior.model[k] = best;
        } catch (...) {
          search_failure[k] = std::current_exception();
        }
      }
    });
  }
  auto has_mating = [&](int k) { return models && posterior.model[k] != MODEL_CONSTANT; };

  // The populations of one pool, alike in model, are searched together, a few in one pass
  // over the pool's rows; each sample is the one a search of its own would give, and a
  // failure (too few rows of the model) is that of every population of the pass.
  std::vector<std::vector<int>> passes;
  for (int k = 0; k < job.J; ++k) {
    if (search_failure[k]) continue;
    auto alike = [&](const std::vector<int>& pass) {
      const int first = pass.front();
      return f.pool_of[first] == f.pool_of[k] && has_mating(first) == has_mating(k) &&
             (!choose || posterior.model[first] == posterior.model[k]) &&
             pass.size() < static_cast<size_t>(CV_POINTS_PER_PASS);
    };
    auto pass = std::find_if(passes.begin(), passes.end(), alike);
    if (pass != passes.end())
      pass->push_back(k);
    else
      passes.push_back({k});
  }
  std::vector<JointSample> samples(job.J);
  std::atomic<int> next_pass{0};
  const int npasses = static_cast<int>(passes.size());
  run_on_threads(threads, npasses, [&] {
    for (int i = next_pass++; i < npasses && !job_cancelled(); i = next_pass++) {
      const std::vector<int>& pass = passes[i];
      std::vector<const float*> points;
      std::vector<int> pass_models;
      for (int k : pass) {
        points.push_back(f.observed[k].data());
        pass_models.push_back(choose ? posterior.model[k] : -1);
      }
      std::vector<JointSample> found(pass.size());
      try {
        accept_nearest_rows_of_points(table, f, pass.front(), points,
                                      std::vector<long long>(pass.size(), -1), pass_models,
                                      sample_size, found.data(), has_mating(pass.front()));
      } catch (...) {
        for (int k : pass) search_failure[k] = std::current_exception();
        continue;
      }
      for (size_t j = 0; j < pass.size(); ++j) samples[pass[j]] = std::move(found[j]);
    }
  });

  std::atomic<int> next_fit{0};
  run_on_threads(threads, job.J, [&] {
    for (int k = next_fit++; k < job.J && !job_cancelled(); k = next_fit++) {
      if (search_failure[k]) continue;
      try {
        const JointSample& s = samples[k];
        fit_and_adjust("Fis", k, s.design[0], posterior.reg_fis[k]);
        fit_and_adjust("Fst", k, s.design[1], posterior.reg_fst[k]);
        if (has_mating(k))
          fit_and_adjust(posterior.model[k] == MODEL_SELFING ? "s" : "c", k, s.design[2],
                         posterior.reg_mating[k]);
      } catch (...) {
        fit_failure[k] = std::current_exception();
      }
    }
  });

  for (int k = 0; k < job.J; ++k) {
    console_print("%d, ", k + 1);
    if (search_failure[k]) std::rethrow_exception(search_failure[k]);
    JointSample& s = samples[k];
    if (job.keep_draws) {
      write_accepted_rows(job, "Fis", k, s, 0);
      write_accepted_rows(job, "Fst", k, s, 1);
    }
    if (fit_failure[k]) std::rethrow_exception(fit_failure[k]);
    posterior.design_fis[k] = std::move(s.design[0]);
    posterior.design_fst[k] = std::move(s.design[1]);
    posterior.noreg_fis[k] = std::move(s.unadjusted[0]);
    posterior.noreg_fst[k] = std::move(s.unadjusted[1]);
    if (has_mating(k)) {
      posterior.design_mating[k] = std::move(s.design[2]);
      posterior.noreg_mating[k] = std::move(s.unadjusted[2]);
    }
    s = JointSample();
  }
  return posterior;
}

std::vector<CvEstimate> joint_cross_validate(const ReferenceTable& table, const JointFeatures& f,
                                             const std::vector<long long>& pods,
                                             long long sample_size, double coverage, int threads,
                                             std::vector<int>* chosen) {
  const int npop = table.npop;
  if (chosen) chosen->assign(pods.size() * npop, MODEL_CONSTANT);
  // A few pseudo-observed sets of one population at a time, whose nearest rows one pass
  // over the pool finds.
  return estimate_pods_by_population(
      static_cast<int>(pods.size()), npop, CV_POINTS_PER_PASS, threads,
      [&](int p, int first, int last, CvEstimate* estimates) {
        const JointPool& pool = f.pool(p);
        const long long m = std::find(pool.populations.begin(), pool.populations.end(), p) -
                            pool.populations.begin();
        std::vector<const float*> points;
        std::vector<long long> left_out;
        std::vector<int> models;
        JointSample scratch_sample;
        for (int i = first; i < last; ++i) {
          // The pseudo-observed row's features, scaled as every training row is.
          const float* row = pool.row(m * table.size + pods[i]);
          int model = -1;
          if (f.choose) {
            choose_model(table, f, p, row, pods[i], sample_size, scratch_sample, model);
            // Each pseudo-observed population has its own slot: no two threads share one.
            if (chosen) (*chosen)[static_cast<size_t>(i) * npop + p] = model;
          }
          points.push_back(row);
          left_out.push_back(pods[i]);
          models.push_back(model);
        }
        std::vector<JointSample> samples(points.size());
        accept_nearest_rows_of_points(table, f, p, points, left_out, models, sample_size,
                                      samples.data());
        EstimateScratch scratch;
        for (int i = first; i < last; ++i) {
          JointSample& s = samples[static_cast<size_t>(i - first)];
          for (int parameter = 0; parameter < 2; ++parameter) {
            score_estimate(table.parameter(parameter, p, pods[i]), s.design[parameter],
                           s.unadjusted[parameter], coverage, scratch,
                           estimates[(static_cast<size_t>(i) * 2 + parameter) * npop + p]);
          }
        }
      });
}

std::vector<CvEstimate> joint_estimate_data_sets(const Job& job, const ReferenceTable& table,
                                                 const JointFeatures& f,
                                                 const ReferenceTable& tests, long long sample_size,
                                                 double coverage, int threads,
                                                 std::vector<int>& chosen) {
  const int npop = table.npop;
  chosen.assign(static_cast<size_t>(tests.size) * npop, MODEL_CONSTANT);
  return estimate_pods(static_cast<int>(tests.size), npop, threads, [&](int i, CvEstimate* rows) {
    JointSample s;
    EstimateScratch scratch;
    std::vector<double> sums, raw(f.nfeatures);
    table_row_sums(tests, i, sums);
    if (f.nind == 0) sums.resize(static_cast<size_t>(f.nstats));
    for (int p = 0; p < npop; ++p) {
      // Test data sets with individuals estimated on a table without: their band
      // statistics only.
      raw_features(job, tests.stats(0, p, i), tests.stats(1, p, i),
                   f.nind > 0 ? tests.individual_stats(p, i) : nullptr, f.nind, sums.data(), npop,
                   raw.data());
      const JointPool& pool = f.pool(p);
      std::vector<float> observed;
      for (int c : pool.kept) observed.push_back(static_cast<float>(raw[c] / pool.scale[c]));
      int model = -1;
      if (f.choose) {
        choose_model(table, f, p, observed.data(), -1, sample_size, s, model);
        chosen[static_cast<size_t>(i) * npop + p] = model;
      }
      accept_nearest_rows(table, f, p, observed.data(), -1, sample_size, s, model);
      for (int parameter = 0; parameter < 2; ++parameter)
        score_estimate(tests.parameter(parameter, p, i), s.design[parameter],
                       s.unadjusted[parameter], coverage, scratch, rows[parameter * npop + p]);
    }
  });
}

namespace {

// With -model choose: the confusion matrix of the model choice over the pseudo-observed
// populations (their true model against the most likely one) and the prediction error and
// coverage of Fis and Fst per true model, printed and written to STEM_cv_models.txt.
void report_model_choice(const Job& job, const ReferenceTable& table,
                         const std::vector<long long>& pods, const std::vector<int>& chosen,
                         const std::vector<CvEstimate>& estimates) {
  const int npop = table.npop;
  long long count[NB_MODELS][NB_MODELS] = {};
  std::vector<CvEstimate> of_model[NB_MODELS];
  for (size_t i = 0; i < pods.size(); ++i)
    for (int p = 0; p < npop; ++p) {
      const int truth = table.model_of(p, pods[i]);
      ++count[truth][chosen[i * npop + p]];
      for (int parameter = 0; parameter < 2; ++parameter)
        of_model[truth].push_back(estimates[(i * 2 + parameter) * npop + p]);
    }
  const std::string name = cv_models_file_name(job);
  OutputFile file(name);
  if (!file.is_open()) fail("Cannot create output file %s", name.c_str());
  std::ofstream& out = file.stream();
  out << "true_model chosen_constant chosen_selfing chosen_clonal right Fis_PE Fis_coverage "
         "Fst_PE Fst_coverage\n";
  out.precision(3);
  console_print("\nModel choice (true model: populations chosen as constant, selfing, clonal):\n");
  long long right = 0, total = 0;
  for (int truth = 0; truth < NB_MODELS; ++truth) {
    long long n = 0;
    for (int m = 0; m < NB_MODELS; ++m) n += count[truth][m];
    right += count[truth][truth];
    total += n;
    out << model_name(truth);
    for (int m = 0; m < NB_MODELS; ++m) out << " " << count[truth][m];
    const double share = n > 0 ? static_cast<double>(count[truth][truth]) / n : NAN;
    out << " " << share;
    double pe[2] = {NAN, NAN}, cover[2] = {NAN, NAN};
    if (!of_model[truth].empty()) {
      const std::vector<CvSummaryRow> rows = summarise_cross_validation(of_model[truth], npop);
      for (int parameter = 0; parameter < 2; ++parameter) {
        const CvSummaryRow& row = rows[rows.size() - 2 + parameter];
        pe[parameter] = row.prediction_error_adjusted;
        cover[parameter] = row.coverage_adjusted;
      }
    }
    out << " " << pe[0] << " " << cover[0] << " " << pe[1] << " " << cover[1] << "\n";
    console_print("  %-8s %lld %lld %lld (%.0f%% right)\n", model_name(truth), count[truth][0],
                  count[truth][1], count[truth][2], 100 * share);
  }
  console_print("  overall: %.0f%% of %lld populations right\n",
                total > 0 ? 100.0 * right / total : NAN, total);
  if (!file.commit()) fail("Cannot write output file %s", name.c_str());
}

}  // namespace

std::vector<CvSummaryRow> run_joint_cross_validation(
    const Job& job, const ReferenceTable& table, const JointFeatures& features,
    long long sample_size, uint32_t job_seed, const std::vector<CvEstimate>& pair_estimates) {
  const std::time_t start = std::time(nullptr);
  console_print("\nCross-validation on %d pseudo-observed data sets...", job.cv_count);
  const std::vector<long long> pods = choose_pseudo_observed(table.size, job.cv_count, job_seed);
  std::vector<int> chosen;
  std::vector<CvEstimate> estimates =
      joint_cross_validate(table, features, pods, sample_size, job.hpdi_pc, job.nb_procs,
                           features.choose ? &chosen : nullptr);
  if (features.choose) report_model_choice(job, table, pods, chosen, estimates);
  std::vector<CvSummaryRow> extra;
  if (!pair_estimates.empty()) extra.push_back(summarise_estimates("theta", pair_estimates));
  return report_cross_validation(job, estimates, start, extra);
}

std::vector<GofSet> joint_gof_sets(const Job& job, const JointFeatures& f,
                                   const ReferenceTable& table,
                                   const std::vector<int>& chosen_models) {
  std::vector<GofSet> sets;
  for (int parameter = 0; parameter < 2; ++parameter) {
    for (int p = 0; p < f.npop; ++p) {
      const JointPool& pool = f.pool(p);
      const int width = static_cast<int>(pool.kept.size());
      // The kept features of this parameter's type, by their place in a training row.
      std::vector<int> columns;
      for (int k = 0; k < width; ++k) {
        // The individual statistics test with the Fis type: they see the inbreeding and
        // the mating system, not the drift between populations.
        const int stat = pool.kept[k] % f.nstats;
        const bool fis_type =
            stat < job.nb_class_fis || stat >= job.nb_class_fis + job.nb_class_fst;
        if (fis_type == (parameter == 0)) columns.push_back(k);
      }
      const long long member =
          std::find(pool.populations.begin(), pool.populations.end(), p) - pool.populations.begin();
      GofSet s = gof_set_of(parameter, p);
      s.rows = pool.count;
      s.features = width;
      s.reference = pool.rows.data();
      s.data_sets = f.table_size;
      s.null_offset = member * f.table_size;
      s.observed.assign(f.observed[p].begin(), f.observed[p].end());
      s.columns = columns;
      if (!chosen_models.empty()) {
        // The rows of each member's population in the table's model block, in the order
        // of the pool's rows.
        s.model = chosen_models[static_cast<size_t>(p)];
        for (int o : pool.populations)
          s.member_models.push_back(table.model.data() + static_cast<size_t>(o) * table.size);
      }
      sets.push_back(std::move(s));
    }
  }
  return sets;
}

std::vector<std::string> joint_record_lines(const Job& job, const JointFeatures& f,
                                            long long sample_size) {
  std::vector<std::string> lines;
  lines.push_back("method: joint");
  lines.push_back("reference table: " + std::to_string(f.table_size) + " simulations");
  std::string names;
  for (const std::string& n : f.names) names += (names.empty() ? "" : " ") + n;
  lines.push_back("features: " + names);
  lines.push_back("draws per population: " + std::to_string(sample_size));
  if (job.reproduction_model != ReproductionModel::none) {
    static const char* const names[] = {"", "constant", "selfing", "clonal", "choose"};
    lines.push_back(std::string("model of reproduction: ") +
                    names[static_cast<int>(job.reproduction_model)] +
                    (job.reproduction_model == ReproductionModel::choose
                         ? " (each simulated population follows constant, selfing or clonal at "
                           "random; the probabilities are the kernel-weighted shares of the "
                           "rows nearest by the log-odds of a multinomial logistic regression "
                           "of the model on the features)"
                         : ""));
  }
  for (int p = 0; p < job.J; ++p) {
    const JointPool& pool = f.pool(p);
    std::string line = "population " + std::to_string(p + 1) + ": " + std::to_string(pool.count) +
                       " training rows, pool";
    for (int o : pool.populations) line += " " + std::to_string(o + 1);
    std::string dropped;
    for (int c = 0; c < f.nfeatures; ++c)
      if (!(pool.scale[c] > 0)) dropped += " " + f.names[c];
    if (!dropped.empty()) line += ", constant features dropped:" + dropped;
    lines.push_back(line);
  }
  return lines;
}
