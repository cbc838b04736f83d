// SPDX-License-Identifier: GPL-3.0-or-later
// Accuracy of -pairwise on data simulated by the model, with truths from the prior.
//
// SETS data sets of the design are simulated as the workers simulate a replicate: Fis and
// Fst of every population and the hyperparameter of the ancestral frequencies from their
// priors, then the loci with the locus filter. Every pair of every data set is estimated as
// a run of -method joint -pairwise estimates it: the pair's loci and job, a pair table of
// PAIRSIMS simulations per pair design (shared by every pair of that design, across the data
// sets too: a table depends on the design only), the pair's nearest rows, regressions and
// theta. Under the model every population diverges from one ancestral pool, so the pair's
// true theta is (Fst_i + Fst_j) / 2 of the simulated data set.
//
// With POOLS = 2 the populations of the first half and of the second half come from two
// independent ancestral pools (their own loci draws, hyperparameters and locus filter); no
// theta is true across pools, and what is measured is whether the pairs within a pool come
// out closer than the pairs across: per data set, the mean within-pool theta below the mean
// between-pool theta, and every within-pool theta below every between-pool theta.
//
// Printed on standard error: the prediction error of theta (mean squared error of the
// posterior mean over the variance of the true values) and the coverage of the 95% HPDI,
// each with a bootstrap standard error over the data sets (a data set's pairs stay
// together), the tables simulated and the time; then the same for every reading of theta
// that compare_theta_readings gives (the program's, the fit of 1.5.0 and the fallbacks to
// the unadjusted theta, ...), all from the same accepted draws of the same pairs and scored
// on the same bootstrap resamples, so that their differences are not those of the data.
//
// Usage: pairwise_accuracy LOCI SIZES SETS [POOLS] [PAIRSIMS] [THREADS] [SEED]
//   SIZES: the sample size of every population, comma-separated ("20,20,20").
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/api.h"
#include "core/reference_table.h"
#include "core/run_state.h"
#include "driver/run_driver.h"
#include "posterior/joint.h"
#include "posterior/pairwise.h"
#include "posterior/table_sizing.h"
#include "random/block_seed.h"
#include "simulation/worker.h"

namespace {

constexpr int BOOTSTRAP_RESAMPLES = 400;
// The stream of the simulated data sets: far from the program's own.
constexpr uint32_t STREAM_DATA_SETS = 9000;

struct PairResult {
  int set, first, second;
  bool within;                    // both populations from one pool
  double truth, mean, low, high;  // the reading the program writes
  bool trusted;
  std::vector<ThetaSummary> readings;  // every reading, by ThetaReading
};

// One simulated data set of the design: the pools' populations simulated alone, then laid
// side by side in one job.
Job simulate_data_set(const Job& design, int pools, uint32_t seed, int set,
                      std::vector<double>& fst) {
  Job data = design;
  fst.assign(design.J, 0.0);
  const int per_pool = (design.J + pools - 1) / pools;
  for (int pool = 0; pool < pools; ++pool) {
    const int from = pool * per_pool, to = std::min(design.J, from + per_pool);
    Job part = design;
    part.J = to - from;
    part.pop_target.assign(design.pop_target.begin() + static_cast<long>(from) * design.I,
                           design.pop_target.begin() + static_cast<long>(to) * design.I);
    WorkerState w(part);
    seed_block_generator(w.mt, seed, STREAM_DATA_SETS + pool, static_cast<uint32_t>(set));
    for (int p = 0; p < part.J; ++p) w.fis[p] = w.mt.randDblExc();
    for (int p = 0; p < part.J; ++p) w.fst[p] = w.mt.randDblExc();
    w.a = std::exp(w.mt.randNorm(0.0, 1.0)) + 0.1;
    simulate_loci(w);
    for (int p = 0; p < part.J; ++p) {
      fst[from + p] = w.fst[p];
      for (int l = 0; l < design.I; ++l) {
        LocusRecord& r = data.pop_target[data.record_index(from + p, l)];
        r.n = w.data[static_cast<size_t>(p) * design.I + l].n;
        r.k = w.data[static_cast<size_t>(p) * design.I + l].k;
      }
    }
  }
  return data;
}

struct Score {
  double pe, coverage;
};

// Reading -1 scores the theta the program writes; the others, a reading of ThetaReading.
Score score(const std::vector<PairResult>& results, const std::vector<int>& sets, int reading = -1,
            int first = -1, int second = -1) {
  std::vector<const PairResult*> chosen;
  std::map<int, std::vector<const PairResult*>> by_set;
  for (const PairResult& r : results)
    if (r.within && (first < 0 || (r.first == first && r.second == second)))
      by_set[r.set].push_back(&r);
  for (int s : sets)
    for (const PairResult* r : by_set[s]) chosen.push_back(r);
  double sum = 0;
  for (const PairResult* r : chosen) sum += r->truth;
  const double mean = sum / chosen.size();
  double spread = 0, error = 0, held = 0;
  for (const PairResult* r : chosen) {
    double m = r->mean, lo = r->low, hi = r->high;
    if (reading >= 0) {
      const ThetaSummary& t = r->readings[reading];
      m = t.mean;
      lo = t.hpdi_low;
      hi = t.hpdi_high;
    }
    spread += (r->truth - mean) * (r->truth - mean);
    error += (m - r->truth) * (m - r->truth);
    if (lo <= r->truth && r->truth <= hi) ++held;
  }
  return {error / spread, held / chosen.size()};
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "Usage: %s LOCI SIZES SETS [POOLS] [PAIRSIMS] [THREADS] [SEED]\n",
                 argv[0]);
    return 1;
  }
  const int loci = std::atoi(argv[1]);
  std::vector<int> sizes;
  {
    std::stringstream list(argv[2]);
    for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::atoi(item.c_str()));
  }
  const int sets = std::atoi(argv[3]);
  const int pools = argc > 4 ? std::atoi(argv[4]) : 1;
  Job design;
  design.estimation_method = EstimationMethod::joint;
  design.pairwise = true;
  design.pair_sims = argc > 5 ? std::atoi(argv[5]) : DEFAULT_PAIR_SIMS;
  design.nb_procs = argc > 6 ? std::atoi(argv[6]) : 2;
  const uint32_t seed = argc > 7 ? static_cast<uint32_t>(std::atoll(argv[7])) : 1u;
  if (loci < 1 || sizes.size() < 2 || sets < 2 || pools < 1 || pools > 2 ||
      design.pair_sims < 1000) {
    std::fprintf(stderr, "pairwise_accuracy: invalid arguments\n");
    return 1;
  }
  design.I = loci;
  design.J = static_cast<int>(sizes.size());
  design.pop_target.assign(static_cast<size_t>(design.J) * loci, LocusRecord{0, 0, 0.0});
  for (int p = 0; p < design.J; ++p)
    for (int l = 0; l < loci; ++l) design.pop_target[design.record_index(p, l)].n = sizes[p];
  design.target_fis.assign(static_cast<size_t>(design.J) * design.nb_class_fis, 0.0);
  design.target_fst.assign(static_cast<size_t>(design.J) * design.nb_class_fst, 0.0);
  const int per_pool = (design.J + pools - 1) / pools;

  // Every pair of every data set, grouped by the design of its pair table.
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::vector<double>> truths(sets);
  std::vector<std::vector<PairData>> pairs(sets);
  std::vector<Job> data(sets);
  std::map<std::vector<std::pair<int, int>>, std::vector<std::pair<int, int>>> by_design;
  for (int s = 0; s < sets; ++s) {
    data[s] = simulate_data_set(design, pools, seed, s, truths[s]);
    int tables = 0;
    pairs[s] = prepare_pairs(data[s], &tables);
    for (size_t i = 0; i < pairs[s].size(); ++i) {
      const Job& j = pairs[s][i].job;
      std::vector<std::pair<int, int>> key;
      for (int l = 0; l < j.I; ++l)
        key.emplace_back(j.pop_target[j.record_index(0, l)].n,
                         j.pop_target[j.record_index(1, l)].n);
      by_design[key].emplace_back(s, static_cast<int>(i));
    }
  }
  std::vector<PairResult> results;
  int table = 0;
  for (const auto& entry : by_design) {
    const auto& members = entry.second;
    const Job& first = pairs[members[0].first][members[0].second].job;
    Run run(first);
    run.job_seed = seed;
    run.block_size = choose_block_size(first.I, 2, design.pair_sims);
    prepare_reference_table(first, run.reference_table, design.pair_sims,
                            reference_table_memory_limit());
    run.pilot_stream = pair_table_stream(table++);
    run.run_gauge.silence();
    run_simulation(run, true, design.pair_sims);
    const JointFeatures features = prepare_joint_features(first, run.reference_table);
    const long long draws = joint_sample_size(features, design.ratio);
    for (const auto& [s, i] : members) {
      const PairData& d = pairs[s][i];
      const PairwiseEstimate e = estimate_pair(data[s], d, run.reference_table, features, draws);
      const bool within = d.first / per_pool == d.second / per_pool;
      results.push_back(
          {s, d.first, d.second, within, (truths[s][d.first] + truths[s][d.second]) / 2, e.mean,
           e.hpdi_low, e.hpdi_high, e.trusted,
           compare_theta_readings(d, run.reference_table, features, draws, design.hpdi_pc)});
    }
    std::fprintf(stderr, "\r%d tables", table);
  }
  std::fprintf(stderr, "\n");

  std::string shape = std::to_string(design.J) + "x" + std::to_string(loci) + "x" + argv[2];
  std::vector<int> all(sets);
  for (int s = 0; s < sets; ++s) all[s] = s;
  // A score and its bootstrap standard errors: the data sets drawn with replacement, the
  // same draws for every reading, so that the readings are compared on the same resamples.
  std::vector<std::vector<int>> resamples(BOOTSTRAP_RESAMPLES, std::vector<int>(sets));
  {
    MTRand g;
    seed_block_generator(g, 20260101u, 0, 0);
    for (std::vector<int>& pick : resamples)
      for (int& i : pick) i = static_cast<int>(g.randExc() * sets);
  }
  auto scored = [&](int reading, Score& se) {
    double sum[2] = {0, 0}, sum2[2] = {0, 0};
    for (const std::vector<int>& pick : resamples) {
      const Score s = score(results, pick, reading);
      sum[0] += s.pe;
      sum2[0] += s.pe * s.pe;
      sum[1] += s.coverage;
      sum2[1] += s.coverage * s.coverage;
    }
    double e[2];
    for (int k = 0; k < 2; ++k) {
      const double mean = sum[k] / BOOTSTRAP_RESAMPLES;
      e[k] = std::sqrt(std::max(0.0, sum2[k] / BOOTSTRAP_RESAMPLES - mean * mean));
    }
    se = {e[0], e[1]};
    return score(results, all, reading);
  };
  Score se;
  const Score point = scored(-1, se);
  std::fprintf(stderr,
               "%s pools %d pairsims %d: %d sets, %zu pairs, %d tables; theta PE %.3f (%.3f) "
               "cov %.3f (%.3f); %.0f s\n",
               shape.c_str(), pools, design.pair_sims, sets, results.size(), table, point.pe, se.pe,
               point.coverage, se.coverage, seconds_since(start));
  // Every pair's figures, for a closer look: env PAIRWISE_DUMP names the file.
  if (const char* dump = std::getenv("PAIRWISE_DUMP")) {
    if (FILE* f = std::fopen(dump, "w")) {
      std::fprintf(f, "set first second within truth mean low high trusted");
      for (int k = 0; k < THETA_READINGS; ++k) std::fprintf(f, " mean%d low%d high%d", k, k, k);
      std::fprintf(f, "\n");
      for (const PairResult& r : results) {
        std::fprintf(f, "%d %d %d %d %g %g %g %g %d", r.set, r.first + 1, r.second + 1, r.within,
                     r.truth, r.mean, r.low, r.high, r.trusted);
        for (const ThetaSummary& t : r.readings)
          std::fprintf(f, " %g %g %g", t.mean, t.hpdi_low, t.hpdi_high);
        std::fprintf(f, "\n");
      }
      std::fclose(f);
    }
  }
  static const char* const reading_names[THETA_READINGS] = {"adjusted (truncated fit 1e-6)",
                                                            "unadjusted",
                                                            "adjusted, unadjusted where untrusted",
                                                            "(a) fit at machine precision",
                                                            "(b) (a), unadjusted where untrusted",
                                                            "(c) (a), unadjusted where at a bound",
                                                            "(d) (a) along the features in range",
                                                            "truncated fit 1e-4",
                                                            "truncated fit 1e-2"};
  for (int k = 0; k < THETA_READINGS; ++k) {
    const Score one = scored(k, se);
    std::fprintf(stderr, "  %-38s PE %.3f (%.3f) cov %.3f (%.3f)\n", reading_names[k], one.pe,
                 se.pe, one.coverage, se.coverage);
  }
  if (pools == 1 && !std::all_of(sizes.begin(), sizes.end(), [&](int n) { return n == sizes[0]; }))
    for (int i = 0; i < design.J; ++i)
      for (int j = i + 1; j < design.J; ++j) {
        std::fprintf(stderr, "  pair of %d and %d individuals:", sizes[i], sizes[j]);
        for (int k = 0; k < THETA_READINGS; ++k) {
          const Score one = score(results, all, k, i, j);
          std::fprintf(stderr, " %s PE %.3f cov %.3f;", reading_names[k], one.pe, one.coverage);
        }
        std::fprintf(stderr, "\n");
      }
  size_t untrusted = 0;
  for (const PairResult& r : results) untrusted += r.trusted ? 0 : 1;
  std::fprintf(stderr, "  pairs whose adjusted theta is flagged not to be trusted: %zu of %zu\n",
               untrusted, results.size());
  if (pools == 2) {
    int mean_below = 0, all_below = 0;
    for (int s = 0; s < sets; ++s) {
      double in = 0, across = 0, max_in = -1, min_across = 2;
      int n_in = 0, n_across = 0;
      for (const PairResult& r : results) {
        if (r.set != s) continue;
        if (r.within) {
          in += r.mean;
          ++n_in;
          max_in = std::max(max_in, r.mean);
        } else {
          across += r.mean;
          ++n_across;
          min_across = std::min(min_across, r.mean);
        }
      }
      if (in / n_in < across / n_across) ++mean_below;
      if (max_in < min_across) ++all_below;
    }
    std::fprintf(stderr,
                 "  two pools: mean within-pool theta below mean between-pool theta in %.3f of "
                 "the data sets; every within-pool theta below every between-pool theta in %.3f\n",
                 static_cast<double>(mean_below) / sets, static_cast<double>(all_below) / sets);
  }
  return 0;
}
