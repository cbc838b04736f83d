// SPDX-License-Identifier: GPL-3.0-or-later
// What one estimate of -method joint costs once its table is in memory: the search for the
// nearest training rows of one population, its regression fit, and the bootstrap of its
// diagnostics. A cross-validation or goodness-of-fit test repeats the search and the fit
// for every pseudo-observed population (-cv 100 -gof 100 on rootrot.csv: 3600 of each);
// a rerun on a kept table does each once per population and parameter.
//
// Two sizes, 80 features each (-nfis 15 -nfst 25, own and others' mean):
// - rootrot.csv, its largest pool: 4 populations of the same sample sizes share 4 x 200 000
//   training rows, and -ar 0.005 of the smallest pool (200 000) accepts 1000;
// - 10 populations x 2000 loci of equal sample sizes: one pool of 10 x 200 000 rows, and
//   -ar 0.005 accepts 10 000.
// BM_SearchEightAtOnce is the cross-validation's search, eight sets per pass over the
// rows. BM_SearchBySorting is the search as it was, a distance per row kept and a partial sort
// of the row numbers: the reference for BM_Search.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/api.h"
#include "core/reference_table.h"
#include "posterior/bootstrap.h"
#include "posterior/joint.h"
#include "posterior/regression.h"

namespace {

constexpr int FEATURES = 80;
constexpr long long TABLE_ROWS = 200000;

struct Uniform {
  uint64_t s;
  double operator()() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<double>(s >> 11) * 0x1.0p-53;
  }
};

// A table of `members` populations sharing one pool. The features follow the two
// parameters as the quantile statistics do, strongly correlated among themselves, with
// noise: a pseudo-observed row has neighbours much nearer than the bulk of the table.
struct Fixture {
  ReferenceTable table;
  JointFeatures features;
  long long accepted;

  Fixture(int members, long long accepted_rows) : accepted(accepted_rows) {
    Uniform u{0x9E3779B97F4A7C15ULL + static_cast<uint64_t>(members)};
    table.size = TABLE_ROWS;
    table.npop = members;
    table.parameters.resize(static_cast<size_t>(2) * members * TABLE_ROWS);
    for (float& v : table.parameters) v = static_cast<float>(u());
    features.table_size = TABLE_ROWS;
    features.npop = members;
    features.nstats = FEATURES / 2;
    features.nfeatures = FEATURES;
    features.pool_of.assign(members, 0);
    features.pools.resize(1);
    JointPool& pool = features.pools[0];
    for (int m = 0; m < members; ++m) pool.populations.push_back(m);
    pool.count = members * TABLE_ROWS;
    pool.scale.assign(FEATURES, 1.0);
    for (int c = 0; c < FEATURES; ++c) pool.kept.push_back(c);
    pool.rows.resize(static_cast<size_t>(pool.count) * FEATURES);
    for (long long i = 0; i < pool.count; ++i) {
      const int m = static_cast<int>(i / TABLE_ROWS);
      const long long r = i % TABLE_ROWS;
      const double fis = table.parameter(0, m, r), fst = table.parameter(1, m, r);
      for (int c = 0; c < FEATURES; ++c) {
        const double weight = static_cast<double>(c % 40) / 40;
        pool.rows[static_cast<size_t>(i) * FEATURES + c] =
            static_cast<float>(3 * ((1 - weight) * fis + weight * fst) + 0.5 * (u() - 0.5));
      }
    }
  }

  // The features of a pseudo-observed population: row 12345 of member 0.
  const float* point() const { return features.pools[0].row(12345); }
};

const Fixture& fixture(int members) {
  static const Fixture rootrot(4, 1000), ten(10, 10000);
  return members == 4 ? rootrot : ten;
}

void BM_Search(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  JointSample s;
  for (auto _ : state) {
    accept_nearest_rows(f.table, f.features, 0, f.point(), 12345, f.accepted, s);
    benchmark::DoNotOptimize(s.design[0].w.data());
  }
  state.counters["training_rows"] = static_cast<double>(f.features.pools[0].count);
}
BENCHMARK(BM_Search)->Arg(4)->Arg(10)->Unit(benchmark::kMillisecond);

// The cross-validation's search: eight pseudo-observed sets of one population found in one
// pass; the time is per set, to compare with BM_Search.
void BM_SearchEightAtOnce(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  const JointPool& pool = f.features.pools[0];
  std::vector<const float*> points;
  std::vector<long long> left_out;
  for (long long r = 1000; r < 9000; r += 1000) {
    points.push_back(pool.row(r));
    left_out.push_back(r);
  }
  const std::vector<int> models(points.size(), -1);
  std::vector<JointSample> samples(points.size());
  for (auto _ : state) {
    accept_nearest_rows_of_points(f.table, f.features, 0, points, left_out, models, f.accepted,
                                  samples.data());
    benchmark::DoNotOptimize(samples[0].design[0].w.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 8);
}
BENCHMARK(BM_SearchEightAtOnce)->Arg(4)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_SearchBySorting(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  const JointPool& pool = f.features.pools[0];
  std::vector<double> distance;
  std::vector<long long> order;
  for (auto _ : state) {
    distance.assign(static_cast<size_t>(pool.count), 0.0);
    order.clear();
    for (long long i = 0; i < pool.count; ++i) {
      if (i % TABLE_ROWS == 12345) continue;
      double sum = 0.0;
      const float* x = pool.row(i);
      for (int c = 0; c < FEATURES; ++c) {
        const double d = static_cast<double>(x[c]) - f.point()[c];
        sum += d * d;
      }
      distance[i] = sum;
      order.push_back(i);
    }
    auto nearer = [&distance](long long a, long long b) {
      return distance[a] != distance[b] ? distance[a] < distance[b] : a < b;
    };
    std::nth_element(order.begin(), order.begin() + f.accepted, order.end(), nearer);
    std::sort(order.begin(), order.begin() + f.accepted);
    benchmark::DoNotOptimize(order.data());
  }
}
BENCHMARK(BM_SearchBySorting)->Arg(4)->Arg(10)->Unit(benchmark::kMillisecond);

// The accepted rows' design of the search above.
const JointSample& accepted_sample(int members) {
  static JointSample rootrot, ten;
  JointSample& s = members == 4 ? rootrot : ten;
  if (s.design[0].n == 0) {
    const Fixture& f = fixture(members);
    accept_nearest_rows(f.table, f.features, 0, f.point(), 12345, f.accepted, s);
  }
  return s;
}

void BM_Fit(benchmark::State& state) {
  const RegressionDesign& d = accepted_sample(static_cast<int>(state.range(0))).design[0];
  FitWorkspace ws(d.n, d.p);
  std::vector<double> slopes;
  std::vector<float> adjusted;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fit_and_adjust_rows(d, ws, slopes, adjusted));
  }
  state.counters["draws"] = d.n;
}
BENCHMARK(BM_Fit)->Arg(4)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_DiagnosticsBootstrap(benchmark::State& state) {
  const JointSample& s = accepted_sample(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(bootstrap_mc_errors(s.design[0], s.unadjusted[0], 1).adjusted);
  }
  state.counters["refits"] = DIAGNOSTICS_RESAMPLES;
}
BENCHMARK(BM_DiagnosticsBootstrap)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
