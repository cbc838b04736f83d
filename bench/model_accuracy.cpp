// SPDX-License-Identifier: GPL-3.0-or-later
// Accuracy of -method joint under the models of reproduction (-model), on data simulated by
// a model with truths from the prior.
// TRUTH may list several models ("constant,selfing,clonal"): one table, one line each.
//
// One reference table of SIMS simulations is made for the design as a job of -method joint
// with -model ESTIMATE makes it (ESTIMATE "none": no -model, the band-count table of
// today's joint method). PODS test data sets are simulated apart, each of its populations
// under the model TRUTH (constant, selfing or clonal) with Fis, Fst and the model's own
// parameter from their priors, with the design's individuals and missing cells; each is
// estimated from the table with the defaults of -method joint, as the observed data are.
// A fraction MISSING of the cells (0 by default) is missing in the design, at random.
//
// Printed on standard error, populations pooled: the prediction error (mean squared error
// of the posterior mean over the prior variance of the truths, 1/12) and the coverage of
// the 95% HPDI of Fis and Fst, and with ESTIMATE choose the share of populations whose
// likeliest model is TRUTH; each with a bootstrap standard error over the test data sets.
//
// Usage: model_accuracy LOCI SIZES SIMS PODS ESTIMATE TRUTH [THREADS] [SEED] [MISSING]
//   SIZES: the sample size of every population, comma-separated ("20,20,20,20,20").
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/api.h"
#include "core/reference_table.h"
#include "core/run_state.h"
#include "driver/run_driver.h"
#include "posterior/joint.h"
#include "posterior/table_sizing.h"
#include "random/block_seed.h"
#include "simulation/individual_stats.h"
#include "simulation/worker.h"

namespace {

constexpr int BOOTSTRAP_RESAMPLES = 400;
// The prior variance of Fis and Fst, both U(0, 1).
constexpr double PRIOR_VARIANCE = 1.0 / 12.0;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

bool parse_model(const std::string& name, ReproductionModel& model) {
  const char* names[] = {"none", "constant", "selfing", "clonal", "choose"};
  for (int m = 0; m < 5; ++m)
    if (name == names[m]) {
      model = static_cast<ReproductionModel>(m);
      return true;
    }
  return false;
}

// PE of Fis, coverage of Fis, PE of Fst, coverage of Fst, share of right model choices, over
// the test data sets `pick` (repeats allowed).
std::vector<double> figures(const std::vector<CvEstimate>& e, const std::vector<int>& chosen,
                            int truth, const std::vector<int>& pick, int npop) {
  std::vector<double> se(2, 0.0), covered(2, 0.0);
  double right = 0.0;
  for (int i : pick)
    for (int k = 0; k < 2 * npop; ++k) {
      const CvEstimate& x = e[static_cast<size_t>(i) * 2 * npop + k];
      const int parameter = k / npop;
      se[parameter] += (x.mean_adjusted - x.truth) * (x.mean_adjusted - x.truth);
      covered[parameter] += x.truth >= x.hpdi_low && x.truth <= x.hpdi_high;
      if (parameter == 0) right += chosen[static_cast<size_t>(i) * npop + k] == truth;
    }
  const double n = static_cast<double>(pick.size()) * npop;
  return {se[0] / n / PRIOR_VARIANCE, covered[0] / n, se[1] / n / PRIOR_VARIANCE, covered[1] / n,
          right / n};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr,
                 "Usage: %s LOCI SIZES SIMS PODS ESTIMATE TRUTH [THREADS] [SEED] [MISSING]\n",
                 argv[0]);
    return 1;
  }
  const int loci = std::atoi(argv[1]);
  std::vector<int> sizes;
  {
    std::stringstream list(argv[2]);
    std::string item;
    while (std::getline(list, item, ',')) sizes.push_back(std::atoi(item.c_str()));
  }
  const long long sims = std::atoll(argv[3]);
  const int nb_pods = std::atoi(argv[4]);
  ReproductionModel estimate = ReproductionModel::none;
  std::vector<ReproductionModel> truths;
  std::vector<std::string> truth_names;
  {
    std::stringstream list(argv[6]);
    std::string item;
    while (std::getline(list, item, ',')) {
      ReproductionModel m = ReproductionModel::none;
      if (!parse_model(item, m) || m == ReproductionModel::none || m == ReproductionModel::choose)
        truths.clear();
      truths.push_back(m);
      truth_names.push_back(item);
    }
  }
  Job job;
  job.nb_procs = argc > 7 ? std::atoi(argv[7]) : 2;
  const uint32_t seed = argc > 8 ? static_cast<uint32_t>(std::atoll(argv[8])) : 1u;
  const double missing = argc > 9 ? std::atof(argv[9]) : 0.0;
  bool truths_valid = !truths.empty();
  for (ReproductionModel m : truths)
    truths_valid = truths_valid && m != ReproductionModel::none && m != ReproductionModel::choose;
  if (loci < 1 || sizes.empty() || sims < 1000 || nb_pods < 2 || !parse_model(argv[5], estimate) ||
      !truths_valid || !(missing >= 0 && missing < 0.5)) {
    std::fprintf(stderr, "model_accuracy: invalid arguments\n");
    return 1;
  }
  // The design as the reader would leave it: individuals, their missing cells at random (the
  // first individual of each population scored everywhere, so that no locus is unscored).
  job.I = loci;
  job.J = static_cast<int>(sizes.size());
  const int I = job.I, J = job.J;
  job.pop_target.assign(static_cast<size_t>(J) * I, LocusRecord{0, 0, 0.0});
  MTRand cells;
  seed_block_generator(cells, seed, 99, 0);
  for (int p = 0; p < J; ++p) {
    job.individuals.push_back(sizes[p]);
    for (int i = 0; i < sizes[p]; ++i)
      for (int l = 0; l < I; ++l) {
        const bool absent = i > 0 && cells.randExc() < missing;
        job.scores.push_back(absent ? -1 : 1);
        if (!absent) ++job.pop_target[job.record_index(p, l)].n;
      }
  }
  job.target_fis.assign(static_cast<size_t>(J) * job.nb_class_fis, 0.0);
  job.target_fst.assign(static_cast<size_t>(J) * job.nb_class_fst, 0.0);
  job.target_ind.assign(static_cast<size_t>(J) * NB_INDIVIDUAL_STATS, 0.0);
  job.estimation_method = EstimationMethod::joint;
  const std::string design = std::to_string(J) + "x" + std::to_string(I) + "x" + argv[2] +
                             (missing > 0 ? " missing " + std::to_string(missing) : "");

  // The reference table under the estimating model.
  job.reproduction_model = estimate;
  const int nind = estimate != ReproductionModel::none ? NB_INDIVIDUAL_STATS : 0;
  Run run(job);
  run.job_seed = seed;
  run.block_size = choose_block_size(I, J, sims);
  prepare_reference_table(
      job, run.reference_table, sims, reference_table_memory_limit(),
      joint_feature_bytes(sims, J, job.nb_class_fis, job.nb_class_fst + nind, job.nb_procs));
  auto t0 = std::chrono::steady_clock::now();
  run.pilot_stream = STREAM_JOINT_TABLE;
  run_simulation(run, true, sims);
  const double table_seconds = seconds_since(t0);
  const JointFeatures features = prepare_joint_features(job, run.reference_table);
  for (size_t t = 0; t < truths.size(); ++t) {
    const ReproductionModel truth = truths[t];
    // The test data sets under the true model.
    Job test_job = job;
    test_job.reproduction_model = truth;
    Run tests(test_job);
    tests.job_seed = seed + 7919u;
    tests.block_size = choose_block_size(I, J, nb_pods);
    prepare_reference_table(test_job, tests.reference_table, nb_pods,
                            reference_table_memory_limit());
    tests.pilot_stream = STREAM_JOINT_TABLE;
    run_simulation(tests, true, nb_pods);

    t0 = std::chrono::steady_clock::now();
    std::vector<int> chosen;
    const std::vector<CvEstimate> e = joint_estimate_data_sets(
        job, run.reference_table, features, tests.reference_table,
        joint_sample_size(features, job.ratio), job.hpdi_pc, job.nb_procs, chosen);
    const double estimate_seconds = seconds_since(t0);
    if (estimate != ReproductionModel::choose)
      std::fill(chosen.begin(), chosen.end(), -1);        // no choice made: no accuracy
    const int truth_index = static_cast<int>(truth) - 1;  // constant 0, selfing 1, clonal 2

    std::vector<int> all(nb_pods);
    for (int i = 0; i < nb_pods; ++i) all[i] = i;
    const std::vector<double> point = figures(e, chosen, truth_index, all, J);
    MTRand g;
    seed_block_generator(g, 20260101u, 0, 0);
    std::vector<double> sum(5, 0.0), sum2(5, 0.0);
    std::vector<int> pick(nb_pods);
    for (int b = 0; b < BOOTSTRAP_RESAMPLES; ++b) {
      for (int& i : pick) i = static_cast<int>(g.randExc() * nb_pods);
      const std::vector<double> v = figures(e, chosen, truth_index, pick, J);
      for (int k = 0; k < 5; ++k) {
        sum[k] += v[k];
        sum2[k] += v[k] * v[k];
      }
    }
    double se[5];
    for (int k = 0; k < 5; ++k) {
      const double mean = sum[k] / BOOTSTRAP_RESAMPLES;
      se[k] = std::sqrt(std::max(0.0, sum2[k] / BOOTSTRAP_RESAMPLES - mean * mean));
    }
    std::fprintf(stderr,
                 "%s truth %s estimate %s sims %lld sets %d: Fis PE %.3f (%.3f) cov %.3f (%.3f)  "
                 "Fst PE %.4f (%.4f) cov %.3f (%.3f)",
                 design.c_str(), truth_names[t].c_str(), argv[5], sims, nb_pods, point[0], se[0],
                 point[1], se[1], point[2], se[2], point[3], se[3]);
    if (estimate == ReproductionModel::choose)
      std::fprintf(stderr, "  right model %.3f (%.3f)", point[4], se[4]);
    std::fprintf(stderr, "  table %.0f s, estimates %.0f s\n", table_seconds, estimate_seconds);
  }
  return 0;
}
