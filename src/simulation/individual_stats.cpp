// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulation/individual_stats.h"

#include <algorithm>
#include <bitset>
#include <cmath>

// The order is that of out[0..9] in individual_statistics.
const char* const INDIVIDUAL_STAT_NAMES[NB_INDIVIDUAL_STATS] = {
    "ind_logvr", "ind_rd",  "ind_skew", "ind_kurt", "ind_q10",
    "ind_q50",   "ind_q90", "ind_dcv",  "ind_same", "ind_near"};

namespace {

// Keeps statistic 0 finite when the variance of the D_i is zero or tiny next to S.
constexpr double LOG_RATIO_FLOOR = -6.907755278982137;  // log(0.001)

int popcount(uint64_t x) { return static_cast<int>(std::bitset<64>(x).count()); }

// The quantile u of the n sorted values, interpolated between order statistics.
double sorted_quantile(const double* v, int n, double u) {
  // h = (n - 1) u; for n = 5 and u = 0.1, h = 0.4, lo = 0, hi = 1 and the result is v[0] + 0.4
  // (v[1] - v[0]). At u = 1, lo = n - 1 and hi is clamped to it; n must be at least 1.
  const double h = (n - 1) * u;
  const int lo = static_cast<int>(std::floor(h));
  const int hi = std::min(lo + 1, n - 1);
  return v[lo] + (h - lo) * (v[hi] - v[lo]);
}

}  // namespace

void individual_statistics(const uint64_t* absent, const uint64_t* scored, int n, int loci,
                           const LocusRecord* records, double* out, std::vector<double>& scratch) {
  // Zeroing first means that the early return, and every statistic skipped for lack of spread or
  // pairs, leaves 0.
  for (int c = 0; c < NB_INDIVIDUAL_STATS; ++c) out[c] = 0.0;
  if (n < 2 || loci < 1) return;
  const int words = words_per_individual(loci);
  // Per locus: the absence frequency among the scored individuals.
  scratch.assign(static_cast<size_t>(loci) + 3 * static_cast<size_t>(n), 0.0);
  double* p = scratch.data();
  double* d = p + loci;     // D_i
  double* nearest = d + n;  // each individual's smallest distance to another
  double* sorted = nearest + n;
  double S = 0.0, root_sum = 0.0, p_total = 0.0;
  for (int l = 0; l < loci; ++l) {
    const LocusRecord& r = records[l];
    // A locus scored in no individual gets p = 0, so v = 0 and it adds nothing to S.
    p[l] = r.n > 0 ? static_cast<double>(r.n - r.k) / r.n : 0.0;
    const double v = p[l] * (1.0 - p[l]);
    S += v;
    root_sum += std::sqrt(v);
    p_total += p[l];
  }
  // D_i: absences counted at the scored loci, less their expected count there (the missing
  // loci, few as a rule, are taken off the total rather than the scored ones summed).
  for (int i = 0; i < n; ++i) {
    const uint64_t* a = absent + static_cast<size_t>(i) * words;
    const uint64_t* s = scored + static_cast<size_t>(i) * words;
    int count = 0;
    // Starts from the expected absences over all loci; the loop below takes off p_l at each locus
    // the individual was not scored at.
    double expected = p_total;
    for (int w = 0; w < words; ++w) {
      count += popcount(a[w] & s[w]);
      // The last word may be partly used: with 70 loci, word 1 has width 6 and mask 0x3F, so
      // padding bits past the last locus are not taken for unscored loci.
      const int width = std::min(64, loci - 64 * w);
      const uint64_t all = width == 64 ? ~0ULL : (1ULL << width) - 1;
      // Visits each set bit of the unscored mask: m &= m - 1 clears the lowest one, and the inner
      // loop finds its position.
      for (uint64_t m = ~s[w] & all; m != 0; m &= m - 1) {
        int bit = 0;
        while (!((m >> bit) & 1ULL)) ++bit;
        expected -= p[64 * w + bit];
      }
    }
    d[i] = count - expected;
  }
  double mean = 0.0;
  for (int i = 0; i < n; ++i) mean += d[i];
  mean /= n;
  double m2 = 0.0, m3 = 0.0, m4 = 0.0;
  for (int i = 0; i < n; ++i) {
    const double x = d[i] - mean, x2 = x * x;
    m2 += x2;
    m3 += x2 * x;
    m4 += x2 * x2;
  }
  // Population moments, divisor n, as the header defines V.
  m2 /= n;
  m3 /= n;
  m4 /= n;
  // V / S is 1 when loci are independent, so the log is 0 then.
  if (S > 0) out[0] = std::max(LOG_RATIO_FLOOR, std::log(m2 / S));
  const double pairs_scale = root_sum * root_sum - S;
  // pairs_scale is the sum over ordered pairs of distinct loci of sqrt(v_l v_m); two loci with v =
  // 0.25 give 1.0 - 0.5 = 0.5, and a single locus gives 0, so rd stays 0.
  if (pairs_scale > 0) out[1] = (m2 - S) / pairs_scale;
  if (m2 > 0) {
    out[2] = m3 / std::pow(m2, 1.5);
    out[3] = m4 / (m2 * m2) - 3.0;
  }
  if (S > 0) {
    const double sd = std::sqrt(S);
    // Standardised by sqrt(S), the spread expected under independent loci, not by the sample's own
    // standard deviation.
    for (int i = 0; i < n; ++i) sorted[i] = (d[i] - mean) / sd;
    std::sort(sorted, sorted + n);
    out[4] = sorted_quantile(sorted, n, 0.1);
    out[5] = sorted_quantile(sorted, n, 0.5);
    out[6] = sorted_quantile(sorted, n, 0.9);
  }
  // Pairwise mismatch distances over the loci both individuals were scored at.
  for (int i = 0; i < n; ++i) nearest[i] = 2.0;  // above any distance: no pair yet
  double sum = 0.0, sum2 = 0.0;
  long long pairs = 0;
  for (int i = 0; i < n; ++i) {
    const uint64_t* ai = absent + static_cast<size_t>(i) * words;
    const uint64_t* si = scored + static_cast<size_t>(i) * words;
    for (int j = i + 1; j < n; ++j) {
      const uint64_t* aj = absent + static_cast<size_t>(j) * words;
      const uint64_t* sj = scored + static_cast<size_t>(j) * words;
      int both = 0, differ = 0;
      for (int w = 0; w < words; ++w) {
        const uint64_t common = si[w] & sj[w];
        both += popcount(common);
        differ += popcount((ai[w] ^ aj[w]) & common);
      }
      // A pair with no locus scored in both gives no distance and leaves both nearest values as
      // they were.
      if (both == 0) continue;
      const double dist = static_cast<double>(differ) / both;
      sum += dist;
      sum2 += dist * dist;
      ++pairs;
      nearest[i] = std::min(nearest[i], dist);
      nearest[j] = std::min(nearest[j], dist);
    }
  }
  if (pairs > 0) {
    const double dm = sum / pairs;
    // Rounding can make the mean square minus the squared mean slightly negative, which would give
    // sqrt a NaN.
    const double dv = std::max(0.0, sum2 / pairs - dm * dm);
    // dm = 0 means every distance is 0, and the coefficient of variation stays 0.
    if (dm > 0) out[7] = std::sqrt(dv) / dm;
    int same = 0, near = 0;
    for (int i = 0; i < n; ++i) {
      // An individual with no comparable pair keeps nearest = 2.0 and counts as neither.
      if (nearest[i] == 0.0) ++same;
      if (nearest[i] <= NEAR_DISTANCE) ++near;
    }
    // Divided by all n individuals, including those with no comparable pair.
    out[8] = static_cast<double>(same) / n;
    out[9] = static_cast<double>(near) / n;
  }
}

void pack_observed_scores(const ObservedData& data, std::vector<uint64_t>& absent,
                          std::vector<uint64_t>& scored) {
  const int words = words_per_individual(data.I);
  const size_t people = data.I > 0 ? data.scores.size() / data.I : 0;
  absent.assign(people * words, 0);
  scored.assign(people * words, 0);
  for (size_t i = 0; i < people; ++i)
    for (int l = 0; l < data.I; ++l) {
      const int8_t v = data.scores[i * data.I + l];
      const uint64_t bit = 1ULL << (l % 64);
      const size_t w = i * words + l / 64;
      // A negative score is missing and sets neither bit, so absent is set only at scored loci.
      if (v >= 0) scored[w] |= bit;
      if (v == 0) absent[w] |= bit;
    }
}

void compute_observed_individual_statistics(ObservedData& data) {
  std::vector<uint64_t> absent, scored;
  pack_observed_scores(data, absent, scored);
  const int words = words_per_individual(data.I);
  data.target_ind.assign(static_cast<size_t>(data.J) * NB_INDIVIDUAL_STATS, 0.0);
  std::vector<double> scratch;
  size_t first = 0;
  for (int p = 0; p < data.J; ++p) {
    const int n = data.individuals[p];
    // first is the index of population p's first individual in the packed arrays, and its records
    // start at record_index(p, 0).
    individual_statistics(absent.data() + first * words, scored.data() + first * words, n, data.I,
                          data.pop_target.data() + data.record_index(p, 0),
                          data.target_ind.data() + static_cast<size_t>(p) * NB_INDIVIDUAL_STATS,
                          scratch);
    first += n;
  }
}
