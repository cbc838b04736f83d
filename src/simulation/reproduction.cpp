// SPDX-License-Identifier: GPL-3.0-or-later
// The models of reproduction (-model): individuals instead of band counts.
//
// constant  every individual is inbred at its population's Fis, each locus independently:
//           it shows the band with probability band_probability(q, Fis).
// selfing   partial selfing at rate s = 2 Fis / (1 + Fis), so that Fis ~ U(0, 1) as under
//           the other models: individual i descends from t generations of selfing,
//           P(t = k) = (1 - s) s^k, so F_i = 1 - 2^-t (E F_i = s / (2 - s) = Fis), and its
//           loci are independent given F_i.
// clonal    clonal rate c ~ U(0, 1) over constant inbreeding: individual i > 0 of a
//           population is, with probability c, a copy of an earlier individual chosen
//           uniformly (each band flipped with the population's scoring-error rate
//           e ~ U(0, MAX_SCORING_ERROR)), otherwise a new genotype inbred at Fis. Fis is
//           the inbreeding of the genets, the genotypes before they are copied.
#include <algorithm>
#include <cmath>

#include "core/api.h"
#include "core/errors.h"
#include "simulation/individual_stats.h"
#include "simulation/worker.h"

namespace {

// Generations of selfing beyond which 1 - 2^-t is 1 in double precision.
constexpr int MAX_SELFING_GENERATIONS = 60;

}  // namespace

const char* model_name(int model) {
  switch (model) {
    case MODEL_CONSTANT:
      return "constant";
    case MODEL_SELFING:
      return "selfing";
    case MODEL_CLONAL:
      return "clonal";
    default:
      return "?";
  }
}

void prepare_individuals(WorkerState& w) {
  const Job& job = w.job;
  if (job.individuals.size() != static_cast<size_t>(w.npop))
    fail("Bug detected: -model without the individuals of the input");
  w.individuals_on = true;
  w.words = words_per_individual(w.nloci);
  w.first_of.assign(static_cast<size_t>(w.npop) + 1, 0);
  for (int p = 0; p < w.npop; ++p) w.first_of[p + 1] = w.first_of[p] + job.individuals[p];
  const int total = w.first_of[w.npop];
  std::vector<uint64_t> observed_absent;
  pack_observed_scores(job, observed_absent, w.scored);
  w.absent.assign(static_cast<size_t>(total) * w.words, 0);
  w.inbreeding.assign(total, 0.0);
  w.source.assign(total, -1);
  w.model.assign(w.npop, MODEL_CONSTANT);
  w.mating.assign(w.npop, 0.0);
  w.error.assign(w.npop, 0.0);
  w.stat_ind.assign(static_cast<size_t>(w.npop) * NB_INDIVIDUAL_STATS, 0.0);
}

void draw_reproduction(WorkerState& w) {
  MTRand& mt = w.mt;
  const ReproductionModel asked = w.job.reproduction_model;
  for (int p = 0; p < w.npop; ++p) {
    int model = asked == ReproductionModel::selfing  ? MODEL_SELFING
                : asked == ReproductionModel::clonal ? MODEL_CLONAL
                                                     : MODEL_CONSTANT;
    if (asked == ReproductionModel::choose)
      model = std::min(NB_MODELS - 1, static_cast<int>(mt.randExc() * NB_MODELS));
    w.model[p] = model;
    w.mating[p] = 0.0;
    w.error[p] = 0.0;
    const int first = w.first_of[p], end = w.first_of[p + 1];
    const double fis = w.fis[p];
    for (int i = first; i < end; ++i) {
      w.inbreeding[i] = fis;
      w.source[i] = -1;
    }
    if (model == MODEL_SELFING) {
      const double s = 2.0 * fis / (1.0 + fis);
      w.mating[p] = s;
      for (int i = first; i < end; ++i) {
        int t = 0;
        while (t < MAX_SELFING_GENERATIONS && mt.randExc() < s) ++t;
        w.inbreeding[i] = 1.0 - std::ldexp(1.0, -t);
      }
    } else if (model == MODEL_CLONAL) {
      const double c = mt.randDblExc();
      w.mating[p] = c;
      w.error[p] = MAX_SCORING_ERROR * mt.randExc();
      for (int i = first + 1; i < end; ++i)
        if (mt.randExc() < c)
          w.source[i] =
              first + std::min(i - first - 1, static_cast<int>(mt.randExc() * (i - first)));
    }
  }
}

void simulate_individual_loci(WorkerState& w) {
  const Job& job = w.job;
  MTRand& mt = w.mt;
  const int npop = w.npop;
  for (int p = 0; p < npop; ++p) w.theta[p] = 1.0 / w.fst[p] - 1.0;

  w.drawn_loci = 0;
  const size_t stride = static_cast<size_t>(w.nloci);
  const int words = w.words;
  int m = 0;
  while (m < w.nloci) {
    const double P = draw_ancestral_frequency(mt, w.a);
    const int word = m / 64;
    const uint64_t bit = 1ULL << (m % 64);
    int t0 = 0;
    int t1 = 0;
    for (int p = 0; p < npop; ++p) {
      LocusRecord& rec = w.data[p * stride + m];
      const double theta = w.theta[p];
      rec.q = mt.randBeta(theta * P, (1.0 - P) * theta);
      rec.n = job.pop_target[p * stride + m].n;
      int k = 0;
      const double error = w.error[p];
      for (int i = w.first_of[p]; i < w.first_of[p + 1]; ++i) {
        uint64_t& cell = w.absent[static_cast<size_t>(i) * words + word];
        bool band;
        if (w.source[i] >= 0) {
          band = (w.absent[static_cast<size_t>(w.source[i]) * words + word] & bit) == 0;
          if (mt.randExc() < error) band = !band;
        } else {
          band = mt.randExc() < band_probability(rec.q, w.inbreeding[i]);
        }
        if (band)
          cell &= ~bit;
        else
          cell |= bit;
        if (band && (w.scored[static_cast<size_t>(i) * words + word] & bit)) ++k;
      }
      rec.k = k;
      t0 += rec.n;
      t1 += rec.k;
    }
    ++w.drawn_loci;
    if (!(t1 > t0 - job.bias_fixed) && !(t1 < job.bias_hidden)) {
      w.T0[m] = t0;
      w.T1[m] = t1;
      ++m;
    }
  }
}
