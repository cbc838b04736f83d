// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulation/predictive_check.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include "core/api.h"
#include "core/errors.h"
#include "core/parallel.h"
#include "random/block_seed.h"
#include "simulation/worker.h"

// Names of the five statistics, in the order predictive_statistics writes them to out[0] through
// out[4].
const char* const PPC_STATISTIC_NAMES[PPC_STATISTICS] = {"all_band", "no_band", "mean_frequency",
                                                         "variance_frequency", "correlation"};

namespace {

double band_frequency(const LocusRecord& r) { return static_cast<double>(r.k) / r.n; }

// Pearson correlation of the band frequencies of populations p and q over the loci; NaN
// when either does not vary.
double frequency_correlation(const LocusRecord* data, int nloci, int p, int q) {
  // Populations are stored one after another in blocks of nloci records, so population p starts at
  // p * nloci. The product is taken in size_t.
  const LocusRecord* a = data + static_cast<size_t>(p) * nloci;
  const LocusRecord* b = data + static_cast<size_t>(q) * nloci;
  double mean_a = 0, mean_b = 0;
  for (int l = 0; l < nloci; ++l) {
    mean_a += band_frequency(a[l]);
    mean_b += band_frequency(b[l]);
  }
  mean_a /= nloci;
  mean_b /= nloci;
  double saa = 0, sbb = 0, sab = 0;
  for (int l = 0; l < nloci; ++l) {
    const double da = band_frequency(a[l]) - mean_a, db = band_frequency(b[l]) - mean_b;
    saa += da * da;
    sbb += db * db;
    sab += da * db;
  }
  // When a population's frequencies are equal at every locus, for example k == n everywhere, its
  // sum of squares is 0 and the correlation is undefined. The negated test also returns NaN when a
  // sum is NaN.
  if (!(saa > 0) || !(sbb > 0)) return NAN;
  return sab / std::sqrt(saa * sbb);
}

}  // namespace

void predictive_statistics(const LocusRecord* data, int npop, int nloci, int p, double* out) {
  const LocusRecord* block = data + static_cast<size_t>(p) * nloci;
  double all = 0, none = 0, sum = 0;
  for (int l = 0; l < nloci; ++l) {
    // Each comparison adds 1 when true: "all" counts loci where k == n, and "none" counts loci
    // where k == 0.
    all += block[l].k == block[l].n;
    none += block[l].k == 0;
    sum += band_frequency(block[l]);
  }
  const double mean = sum / nloci;
  double squares = 0;
  // Second pass over the same loci. It needs the mean from the first pass to sum the squared
  // deviations.
  for (int l = 0; l < nloci; ++l) {
    const double d = band_frequency(block[l]) - mean;
    squares += d * d;
  }
  out[0] = all / nloci;
  out[1] = none / nloci;
  out[2] = mean;
  // Sample variance divided by nloci - 1. Example: frequencies 0.2, 0.4 and 0.6 have mean 0.4 and
  // squares 0.08, giving 0.08 / 2 = 0.04.
  out[3] = nloci > 1 ? squares / (nloci - 1) : NAN;
  double correlations = 0;
  int pairs = 0;
  for (int q = 0; q < npop; ++q) {
    if (q == p) continue;
    const double r = frequency_correlation(data, nloci, p, q);
    // A NaN pair adds nothing and is not counted, so out[4] averages only the defined
    // correlations.
    if (std::isnan(r)) continue;
    correlations += r;
    ++pairs;
  }
  out[4] = pairs > 0 ? correlations / pairs : NAN;
}

std::vector<std::vector<double>> simulate_predictive_statistics(const Job& job,
                                                                const PredictiveDraws& draws,
                                                                uint32_t seed, int threads) {
  const int npop = static_cast<int>(draws.vectors.size());
  std::vector<std::vector<double>> out(npop);
  for (int p = 0; p < npop; ++p)
    out[p].resize(static_cast<size_t>(draws.count(p)) * PPC_STATISTICS);
  // Threads claim populations one at a time through this counter. Each population is simulated
  // entirely by the thread that claims it.
  std::atomic<int> next{0};
  auto work = [&]() {
    try {
      WorkerState w(job);
      for (int p = next++; p < npop && !job_cancelled(); p = next++) {
        // The generator is reseeded from (seed, p) for each population, so the results do not
        // depend on which thread runs it.
        seed_block_generator(w.mt, seed, STREAM_PREDICTIVE, static_cast<uint32_t>(p));
        const std::vector<double>& v = draws.vectors[p];
        for (int i = 0; i < draws.count(p); ++i) {
          // Each kept vector holds width doubles: npop Fis values, then npop Fst values, then the
          // ancestral parameter a.
          const double* x = v.data() + static_cast<size_t>(i) * draws.width;
          std::copy(x, x + npop, w.fis.begin());
          std::copy(x + npop, x + 2 * npop, w.fst.begin());
          w.a = x[2 * npop];
          // The other populations take their parameters from their own i-th acceptance: in a
          // vector accepted for p they are hardly constrained by the data (close to prior
          // draws), and would predict the correlation of populations unlike the observed.
          for (int q = 0; q < npop; ++q) {
            // A population with fewer than i + 1 kept vectors keeps the values it took from p's
            // vector.
            if (q == p || draws.count(q) <= i) continue;
            const double* y = draws.vectors[q].data() + static_cast<size_t>(i) * draws.width;
            w.fis[q] = y[q];
            w.fst[q] = y[npop + q];
          }
          simulate_loci(w);
          // Only population p's statistics are computed. They go to row i of out[p].
          predictive_statistics(w.data.data(), npop, job.I, p,
                                out[p].data() + static_cast<size_t>(i) * PPC_STATISTICS);
        }
      }
    } catch (const std::bad_alloc&) {
      fail("Out of memory in the posterior predictive check");
    }
  };
  run_on_threads(threads, npop, work);
  return out;
}
