// SPDX-License-Identifier: GPL-3.0-or-later
// Pairwise differentiation: the pairs' jobs and tables, the estimation of one pair, the
// cross-validation of theta and the pairwise files.
#include "posterior/pairwise.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

#include "core/errors.h"
#include "core/job_context.h"
#include "core/output_file.h"
#include "core/output_names.h"
#include "core/parallel.h"
#include "posterior/diagnostics.h"
#include "posterior/figures.h"
#include "posterior/posterior_stats.h"
#include "posterior/regression.h"
#include "posterior/table_sizing.h"
#include "posterior/written_values.h"
#include "random/block_seed.h"
#include "simulation/summary_stats.h"

namespace {

using SizePair = std::pair<int, int>;

// The pair's job: populations `p0` and `p1` of `job` (population 0 and 1 of the pair's job)
// at `loci`, with the observed statistics of the two alone.
Job make_pair_job(const Job& job, int p0, int p1, const std::vector<int>& loci) {
  Job pair(static_cast<const Config&>(job));
  // The pair's job simulates and estimates, nothing more: the analyses and files of the
  // whole job are not its to repeat.
  pair.pairwise = false;
  pair.cv_count = 0;
  pair.gof_count = 0;
  pair.keep_draws = false;
  pair.plot_figures = false;
  // A pair is estimated from its band counts, under the model of the band counts, whatever
  // model of reproduction the job itself follows.
  pair.reproduction_model = ReproductionModel::none;
  pair.job_index = job.job_index;
  pair.file_name = job.file_name;
  pair.file_prefix = job.file_prefix;
  pair.I = static_cast<int>(loci.size());
  pair.J = 2;
  pair.pop_target.resize(static_cast<size_t>(2) * pair.I);
  for (int l = 0; l < pair.I; ++l) {
    pair.pop_target[pair.record_index(0, l)] = job.pop_target[job.record_index(p0, loci[l])];
    pair.pop_target[pair.record_index(1, l)] = job.pop_target[job.record_index(p1, loci[l])];
  }
  pair.population_names = {population_label(job, p0), population_label(job, p1)};
  std::vector<int> used(pair.I), T0(pair.I), T1(pair.I);
  for (int l = 0; l < pair.I; ++l) {
    used[l] = l;
    const LocusRecord& a = pair.pop_target[pair.record_index(0, l)];
    const LocusRecord& b = pair.pop_target[pair.record_index(1, l)];
    T0[l] = a.n + b.n;
    T1[l] = a.k + b.k;
  }
  std::vector<double> scratch(pair.I);
  pair.target_fis.assign(static_cast<size_t>(2) * pair.nb_class_fis, 0.0);
  pair.target_fst.assign(static_cast<size_t>(2) * pair.nb_class_fst, 0.0);
  compute_fis_statistics(pair.pop_target.data(), pair.I, 2, used.data(), pair.I, pair.nb_class_fis,
                         pair.target_fis.data(), scratch.data());
  compute_fst_statistics(pair.pop_target.data(), pair.I, 2, used.data(), pair.I, T0.data(),
                         T1.data(), pair.nb_class_fst, pair.target_fst.data(), scratch.data());
  return pair;
}

// The adjusted sample of one design, or an empty one when the fit fails.
std::vector<float> adjusted_sample(const RegressionDesign& design) {
  FitWorkspace ws(design.n, design.p);
  std::vector<double> slopes;
  std::vector<float> adjusted;
  if (design.n < design.p + 1 || fit_and_adjust_rows(design, ws, slopes, adjusted) != 0) return {};
  return adjusted;
}

// The adjusted sample of `design` with the features along which the observed point lies
// outside the accepted rows (every row of positive weight on one side of it) left out of
// the fit. Not the program's rule: the accuracy bench compares it.
std::vector<float> adjusted_sample_within_range(RegressionDesign design) {
  std::vector<float> lo, hi;
  if (weighted_statistic_ranges(design, nullptr, design.n, lo, hi))
    for (int j = 0; j < design.p; ++j) {
      if (lo[j] <= 0 && hi[j] >= 0) continue;
      for (int i = 0; i < design.n; ++i) design.x[static_cast<size_t>(i) * design.p + j] = 0.0f;
    }
  return adjusted_sample(design);
}

// Other adjustments of each side's Fst, which the accuracy bench compares with the
// program's: the fit that keeps every direction not singular to machine precision (the
// pairs' fit up to 1.5.0), the same along the features that do not extrapolate only, and
// truncated fits that leave out more.
enum Alternative { UNTRUNCATED, WITHIN_RANGE, TRUNCATED_4, TRUNCATED_2, ALTERNATIVES };

// The four samples of one pair from one acceptance: Fis and Fst of the accepted row's own
// population (population 0's role) and of the other population of the same row.
struct PairSamples {
  // [parameter][side]: parameter 0 Fis, 1 Fst; side 0 the population estimated, 1 the other.
  std::vector<float> adjusted[2][2];
  std::vector<float> unadjusted[2][2];
  std::vector<float> fst_alternative[ALTERNATIVES][2];  // with `alternatives` only
  bool fitted = true;                                   // every regression succeeded
  int extrapolated = 0;  // features along which the regressions extrapolate
};

PairSamples sample_pair(const ReferenceTable& t, const JointFeatures& f, const float* observed,
                        long long left_out, long long count, bool alternatives = false) {
  JointSample s;
  accept_nearest_rows(t, f, 0, observed, left_out, count, s);
  const JointPool& pool = f.pool(0);
  PairSamples out;
  out.extrapolated = count_extrapolated(s.design[0]);  // the four share their features
  for (int parameter = 0; parameter < 2; ++parameter) {
    RegressionDesign& own = s.design[parameter];
    // The other side: the same rows, features and weights; the response is the parameter
    // of the row's other population.
    RegressionDesign other = own;
    std::vector<float>& other_unadjusted = out.unadjusted[parameter][1];
    other_unadjusted.resize(other.n);
    for (int k = 0; k < other.n; ++k) {
      const long long i = s.order[k];
      const int population = pool.populations[static_cast<size_t>(i / t.size)];
      const double theta = off_bounds(t.parameter(parameter, 1 - population, i % t.size));
      other.y[k] = logit(theta);
      other_unadjusted[k] = static_cast<float>(theta);
    }
    out.unadjusted[parameter][0] = s.unadjusted[parameter];
    if (alternatives && parameter == 1) {
      out.fst_alternative[UNTRUNCATED][0] = adjusted_sample(own);
      out.fst_alternative[UNTRUNCATED][1] = adjusted_sample(other);
      out.fst_alternative[WITHIN_RANGE][0] = adjusted_sample_within_range(own);
      out.fst_alternative[WITHIN_RANGE][1] = adjusted_sample_within_range(other);
      const std::pair<Alternative, double> truncations[] = {{TRUNCATED_4, 1e-4},
                                                            {TRUNCATED_2, 1e-2}};
      for (const auto& [alternative, tolerance] : truncations) {
        RegressionDesign a = own, b = other;
        a.singular_tolerance = b.singular_tolerance = tolerance;
        out.fst_alternative[alternative][0] = adjusted_sample(a);
        out.fst_alternative[alternative][1] = adjusted_sample(b);
      }
    }
    own.singular_tolerance = other.singular_tolerance = PAIR_SINGULAR_TOLERANCE;
    out.adjusted[parameter][0] = adjusted_sample(own);
    out.adjusted[parameter][1] = adjusted_sample(other);
    out.fitted =
        out.fitted && !out.adjusted[parameter][0].empty() && !out.adjusted[parameter][1].empty();
  }
  return out;
}

// Whether any draw of either side's adjusted Fst sits at 0 or 1: the logit fit has pushed
// it off the scale, and the sample piles at a bound.
bool at_bounds(const std::vector<float> (&fst)[2]) {
  for (const std::vector<float>& side : fst)
    for (float v : side)
      if (v == 0.0f || v == 1.0f) return true;
  return false;
}

// Theta's draws: draw k of each side's Fst comes from the same accepted row.
std::vector<float> theta_sample(const std::vector<float>& fst0, const std::vector<float>& fst1) {
  std::vector<float> theta(fst0.size());
  for (size_t k = 0; k < theta.size(); ++k)
    theta[k] = static_cast<float>((static_cast<double>(fst0[k]) + fst1[k]) / 2.0);
  return theta;
}

double sample_mean(const std::vector<float>& v) {
  return v.empty() ? NAN : sample_moments(v.data(), nullptr, v.size()).mean;
}

void write_pairwise_table(const Job& job, const std::vector<PairwiseEstimate>& pairs) {
  const std::string name = pairwise_file_name(job);
  OutputFile out(name);
  if (!out.is_open()) fail("Cannot create output file %s", name.c_str());
  std::ostream& s = out.stream();
  s << "pop1 pop2 name1 name2 loci table theta_mean theta_mode theta_variance theta_hpdi_low "
       "theta_hpdi_high theta_mean_unadjusted theta_hpdi_low_unadjusted "
       "theta_hpdi_high_unadjusted trusted fis1 fis2 fst1 fst2\n";
  for (const PairwiseEstimate& e : pairs)
    s << e.first + 1 << " " << e.second + 1 << " " << population_label(job, e.first) << " "
      << population_label(job, e.second) << " " << e.loci << " " << e.table + 1 << " "
      << written(e.mean) << " " << written(e.mode) << " " << written(e.variance) << " "
      << written(e.hpdi_low) << " " << written(e.hpdi_high) << " " << written(e.mean_unadjusted)
      << " " << written(e.hpdi_low_unadjusted) << " " << written(e.hpdi_high_unadjusted) << " "
      << (e.trusted ? "TRUE" : "FALSE") << " " << written(e.fis_first) << " "
      << written(e.fis_second) << " " << written(e.fst_first) << " " << written(e.fst_second)
      << "\n";
  if (!out.commit()) fail("Cannot write output file %s", name.c_str());
}

void write_pairwise_matrix(const Job& job, const std::vector<PairwiseEstimate>& pairs) {
  const std::string name = pairwise_matrix_file_name(job);
  OutputFile out(name);
  if (!out.is_open()) fail("Cannot create output file %s", name.c_str());
  std::ostream& s = out.stream();
  const std::vector<double> m = pairwise_matrix(job.J, pairs);
  // One name fewer in the header than in each row: R's read.table takes the first column
  // as the row names by itself.
  for (int p = 0; p < job.J; ++p) s << (p ? " " : "") << population_label(job, p);
  s << "\n";
  for (int i = 0; i < job.J; ++i) {
    s << population_label(job, i);
    for (int j = 0; j < job.J; ++j) s << " " << written(m[static_cast<size_t>(i) * job.J + j]);
    s << "\n";
  }
  if (!out.commit()) fail("Cannot write output file %s", name.c_str());
}

void write_pairwise_cv(const Job& job, const std::vector<CvEstimate>& cv) {
  const std::string name = pairwise_cv_file_name(job);
  OutputFile out(name);
  if (!out.is_open()) fail("Cannot create output file %s", name.c_str());
  std::ostream& s = out.stream();
  s << "pod parameter true mean_adjusted mean_unadjusted hpdi_low hpdi_high\n";
  for (const CvEstimate& e : cv)
    s << e.pod << " theta " << written(e.truth) << " " << written(e.mean_adjusted) << " "
      << written(e.mean_unadjusted) << " " << written(e.hpdi_low) << " " << written(e.hpdi_high)
      << "\n";
  if (!out.commit()) fail("Cannot write output file %s", name.c_str());
}

// One warning for the pairs whose adjusted theta the diagnostics would not trust, naming
// them (the first PAIRS_NAMED of them, for 60 populations have 1 770 pairs).
void warn_untrusted_pairs(const Job& job, const std::vector<PairwiseEstimate>& pairs) {
  constexpr int PAIRS_NAMED = 20;
  std::string named;
  int count = 0;
  for (const PairwiseEstimate& e : pairs) {
    if (e.trusted) continue;
    if (++count <= PAIRS_NAMED)
      named += (named.empty() ? "" : ", ") + std::to_string(e.first + 1) + "-" +
               std::to_string(e.second + 1);
  }
  if (count == 0) return;
  if (count > PAIRS_NAMED) named += " and " + std::to_string(count - PAIRS_NAMED) + " more";
  // Over pairs simulated from the prior, the adjusted theta of the flagged pairs is still
  // nearer the truth than their unadjusted theta (docs/pairwise.md), so the warning does not
  // send the reader to the latter: where the two are far apart the model fits the pair
  // poorly, and neither is to be read alone.
  warning_print(
      "Warning: the adjusted theta of %d of the %zu pairs is not to be trusted blindly (the "
      "regression extrapolates, or puts values at 0 or 1): pairs %s. Their rows in "
      "\"%s\" say trusted FALSE; compare their theta with the unadjusted one "
      "(theta_mean_unadjusted and its HPDI, wider): far apart, they say the model fits the "
      "pair poorly (-gof).\n",
      count, pairs.size(), named.c_str(), pairwise_file_name(job).c_str());
}

}  // namespace

std::string population_label(const Job& job, int p) {
  std::string name = static_cast<size_t>(p) < job.population_names.size() ? job.population_names[p]
                                                                          : std::to_string(p + 1);
  for (char& c : name)
    if (std::isspace(static_cast<unsigned char>(c))) c = '_';
  return name.empty() ? std::to_string(p + 1) : name;
}

std::vector<PairData> prepare_pairs(const Job& job, int* table_count) {
  if (job.J < 2)
    fail("Input file \"%s\" has one population: -pairwise needs at least two",
         job.file_name.c_str());
  std::vector<PairData> pairs;
  std::map<std::vector<SizePair>, int> tables;
  for (int a = 0; a < job.J; ++a)
    for (int b = a + 1; b < job.J; ++b) {
      // The locus filter of the simulation, applied to the pair as to a whole data set: a
      // locus the pair's simulations could never show would bias the pair's statistics.
      std::vector<int> loci;
      for (int l = 0; l < job.I; ++l) {
        const LocusRecord& x = job.pop_target[job.record_index(a, l)];
        const LocusRecord& y = job.pop_target[job.record_index(b, l)];
        const int n = x.n + y.n, k = x.k + y.k;
        if (k >= job.bias_hidden && n - k >= job.bias_fixed) loci.push_back(l);
      }
      if (loci.empty())
        fail(
            "Populations %d (%s) and %d (%s): no locus passes the locus filter within the pair "
            "(at least %d individuals with the band (-bh) and %d without it (-bf) over the two "
            "populations); -pairwise cannot estimate their differentiation",
            a + 1, population_label(job, a).c_str(), b + 1, population_label(job, b).c_str(),
            job.bias_hidden, job.bias_fixed);
      // The design either way round, as a multiset of per-locus sample sizes; the pair
      // takes the smaller of the two, so that pairs of one design meet whichever comes first.
      std::vector<SizePair> ab, ba;
      for (int l : loci) {
        const int na = job.pop_target[job.record_index(a, l)].n;
        const int nb = job.pop_target[job.record_index(b, l)].n;
        ab.emplace_back(na, nb);
        ba.emplace_back(nb, na);
      }
      std::sort(ab.begin(), ab.end());
      std::sort(ba.begin(), ba.end());
      PairData d;
      d.first = a;
      d.second = b;
      d.swapped = ba < ab;
      const int p0 = d.swapped ? b : a, p1 = d.swapped ? a : b;
      // The loci in the order of their sample sizes, so that pairs of one design have the
      // same job; the order of loci changes no statistic.
      std::stable_sort(loci.begin(), loci.end(), [&](int l, int m) {
        const SizePair x{job.pop_target[job.record_index(p0, l)].n,
                         job.pop_target[job.record_index(p1, l)].n};
        const SizePair y{job.pop_target[job.record_index(p0, m)].n,
                         job.pop_target[job.record_index(p1, m)].n};
        return x < y;
      });
      d.job = make_pair_job(job, p0, p1, loci);
      const auto found = tables.emplace(d.swapped ? ba : ab, static_cast<int>(tables.size()));
      d.table = found.first->second;
      pairs.push_back(std::move(d));
    }
  *table_count = static_cast<int>(tables.size());
  return pairs;
}

double pair_table_bytes(const Config& config, long long size) {
  return reference_table_bytes(size, 2, config.nb_class_fis, config.nb_class_fst) +
         joint_feature_bytes(size, 2, config.nb_class_fis, config.nb_class_fst, config.nb_procs);
}

uint32_t pair_table_stream(int table) { return STREAM_PAIR_TABLES + static_cast<uint32_t>(table); }

PairwiseEstimate estimate_pair(const Job& job, const PairData& pair, const ReferenceTable& table,
                               const JointFeatures& f, long long sample_size) {
  const std::vector<float> observed = joint_observed_features(pair.job, f, 0);
  PairSamples s = sample_pair(table, f, observed.data(), -1, sample_size);
  PairwiseEstimate e;
  e.first = pair.first;
  e.second = pair.second;
  e.loci = pair.job.I;
  e.table = pair.table;
  if (!s.fitted) {
    warning_print(
        "Warning: populations %d (%s) and %d (%s): a regression of the pair failed; "
        "its pairwise estimates are NA\n",
        pair.first + 1, population_label(job, pair.first).c_str(), pair.second + 1,
        population_label(job, pair.second).c_str());
    e.mean = e.mode = e.variance = e.hpdi_low = e.hpdi_high = NAN;
    e.mean_unadjusted = e.hpdi_low_unadjusted = e.hpdi_high_unadjusted = NAN;
    e.fis_first = e.fis_second = e.fst_first = e.fst_second = NAN;
    e.trusted = false;
    return e;
  }
  std::vector<float> theta = theta_sample(s.adjusted[1][0], s.adjusted[1][1]);
  calculate_stats(theta.data(), job.hpdi_pc, static_cast<int>(theta.size()), &e.mean, &e.variance,
                  &e.hpdi_low, &e.hpdi_high, &e.mode);
  std::vector<float> raw = theta_sample(s.unadjusted[1][0], s.unadjusted[1][1]);
  e.mean_unadjusted = sample_mean(raw);
  std::sort(raw.begin(), raw.end());
  narrowest_interval(raw.data(), static_cast<int>(raw.size()), job.hpdi_pc, &e.hpdi_low_unadjusted,
                     &e.hpdi_high_unadjusted);
  e.trusted = !at_bounds(s.adjusted[1]) && s.extrapolated == 0;
  // Side 0 is population 0 of the pair's job: the second population when swapped.
  const int first = pair.swapped ? 1 : 0;
  e.fis_first = sample_mean(s.adjusted[0][first]);
  e.fis_second = sample_mean(s.adjusted[0][1 - first]);
  e.fst_first = sample_mean(s.adjusted[1][first]);
  e.fst_second = sample_mean(s.adjusted[1][1 - first]);
  return e;
}

std::vector<ThetaSummary> compare_theta_readings(const PairData& pair, const ReferenceTable& table,
                                                 const JointFeatures& f, long long sample_size,
                                                 double coverage) {
  const std::vector<float> observed = joint_observed_features(pair.job, f, 0);
  PairSamples s = sample_pair(table, f, observed.data(), -1, sample_size, true);
  std::vector<ThetaSummary> out(THETA_READINGS);
  auto summary = [&](const std::vector<float>(&fst)[2]) {
    ThetaSummary t;
    if (fst[0].empty() || fst[1].empty()) return t;
    std::vector<float> theta = theta_sample(fst[0], fst[1]);
    t.mean = sample_mean(theta);
    std::sort(theta.begin(), theta.end());
    narrowest_interval(theta.data(), static_cast<int>(theta.size()), coverage, &t.hpdi_low,
                       &t.hpdi_high);
    return t;
  };
  auto set = [&out](ThetaReading r, const ThetaSummary& t) { out[static_cast<int>(r)] = t; };
  const ThetaSummary raw = summary(s.unadjusted[1]);
  set(ThetaReading::unadjusted, raw);
  if (s.fitted) {
    const ThetaSummary adjusted = summary(s.adjusted[1]);
    set(ThetaReading::adjusted, adjusted);
    set(ThetaReading::adjusted_else_unadjusted_if_untrusted,
        !at_bounds(s.adjusted[1]) && s.extrapolated == 0 ? adjusted : raw);
  }
  const std::vector<float>(&untruncated)[2] = s.fst_alternative[UNTRUNCATED];
  if (!untruncated[0].empty() && !untruncated[1].empty()) {
    const ThetaSummary before = summary(untruncated);
    const bool bounds = at_bounds(untruncated);
    set(ThetaReading::untruncated, before);
    set(ThetaReading::untruncated_else_unadjusted_if_untrusted,
        !bounds && s.extrapolated == 0 ? before : raw);
    set(ThetaReading::untruncated_else_unadjusted_at_bounds, bounds ? raw : before);
  }
  set(ThetaReading::within_range, summary(s.fst_alternative[WITHIN_RANGE]));
  set(ThetaReading::truncated_4, summary(s.fst_alternative[TRUNCATED_4]));
  set(ThetaReading::truncated_2, summary(s.fst_alternative[TRUNCATED_2]));
  return out;
}

std::vector<CvEstimate> cross_validate_pairs(const ReferenceTable& table, const JointFeatures& f,
                                             const std::vector<long long>& pods,
                                             long long sample_size, double coverage, int first_pod,
                                             int threads) {
  std::vector<CvEstimate> estimates(pods.size());
  std::atomic<size_t> next{0};
  const JointPool& pool = f.pool(0);
  auto work = [&]() {
    for (size_t i = next++; i < pods.size() && !job_cancelled(); i = next++) {
      const long long r = pods[i];
      // Population 0 is the first member of its pool: its row r is training row r.
      const float* row = pool.row(r);
      const std::vector<float> observed(row, row + pool.kept.size());
      PairSamples s = sample_pair(table, f, observed.data(), r, sample_size);
      CvEstimate& e = estimates[i];
      e.pod = first_pod + static_cast<int>(i);
      e.parameter = 0;
      e.truth = as_written(
          (static_cast<double>(table.parameter(1, 0, r)) + table.parameter(1, 1, r)) / 2.0);
      double low, high;
      std::vector<float> raw = theta_sample(s.unadjusted[1][0], s.unadjusted[1][1]);
      e.mean_unadjusted = as_written(sample_mean(raw));
      std::sort(raw.begin(), raw.end());
      narrowest_interval(raw.data(), static_cast<int>(raw.size()), coverage, &low, &high);
      e.hpdi_low_unadjusted = as_written(low);
      e.hpdi_high_unadjusted = as_written(high);
      e.mean_adjusted = e.hpdi_low = e.hpdi_high = NAN;
      if (!s.fitted) continue;
      std::vector<float> theta = theta_sample(s.adjusted[1][0], s.adjusted[1][1]);
      e.mean_adjusted = as_written(sample_mean(theta));
      std::sort(theta.begin(), theta.end());
      narrowest_interval(theta.data(), static_cast<int>(theta.size()), coverage, &low, &high);
      e.hpdi_low = as_written(low);
      e.hpdi_high = as_written(high);
    }
  };
  run_on_threads(threads, static_cast<int>(pods.size()), work);
  return estimates;
}

std::vector<int> pair_pods_per_table(const std::vector<PairData>& pairs, int tables, int cv_count) {
  std::vector<int> count(tables, 0);
  for (int i = 0; i < cv_count; ++i) ++count[pairs[static_cast<size_t>(i) % pairs.size()].table];
  return count;
}

std::vector<double> pairwise_matrix(int npop, const std::vector<PairwiseEstimate>& pairs) {
  std::vector<double> m(static_cast<size_t>(npop) * npop, 0.0);
  for (const PairwiseEstimate& e : pairs) {
    m[static_cast<size_t>(e.first) * npop + e.second] = e.mean;
    m[static_cast<size_t>(e.second) * npop + e.first] = e.mean;
  }
  return m;
}

void write_pairwise_files(const Job& job, const std::vector<PairwiseEstimate>& pairs,
                          const std::vector<CvEstimate>& cv) {
  write_pairwise_table(job, pairs);
  write_pairwise_matrix(job, pairs);
  warn_untrusted_pairs(job, pairs);
  if (job.cv_count > 0) write_pairwise_cv(job, cv);
  if (job.plot_figures) {
    std::vector<std::string> names;
    for (int p = 0; p < job.J; ++p) names.push_back(population_label(job, p));
    write_pairwise_figure(job, names, pairs);
  }
}

std::vector<std::string> pairwise_record_lines(const Job& job, const std::vector<PairData>& pairs,
                                               int tables, long long sample_size_least,
                                               long long sample_size_most) {
  std::vector<std::string> lines;
  lines.push_back("pairwise: " + std::to_string(pairs.size()) + " pairs on " +
                  std::to_string(tables) + " pair tables of " + std::to_string(job.pair_sims) +
                  " simulations");
  lines.push_back("pairwise draws per pair: " + (sample_size_least == sample_size_most
                                                     ? std::to_string(sample_size_least)
                                                     : std::to_string(sample_size_least) + " to " +
                                                           std::to_string(sample_size_most)));
  for (const PairData& d : pairs)
    lines.push_back("pair " + std::to_string(d.first + 1) + "-" + std::to_string(d.second + 1) +
                    ": " + std::to_string(d.job.I) + " loci, pair table " +
                    std::to_string(d.table + 1));
  return lines;
}
