// SPDX-License-Identifier: GPL-3.0-or-later
// The features of -method joint on small hand-made tables: pooling by sample sizes, the
// others' mean, the scales (MAD, standard deviation where the MAD is 0, constant features
// dropped), and the leave-one-out of its cross-validation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/api.h"
#include "core/reference_table.h"
#include "posterior/joint.h"
#include "posterior/order_statistic.h"
#include "posterior/posterior_samples.h"
#include "simulation/worker.h"
#include "support.h"

namespace {

ReferenceTable empty_table(int npop, long long size, int nc_fis, int nc_fst) {
  ReferenceTable t;
  t.size = size;
  t.npop = npop;
  t.nc_fis = nc_fis;
  t.nc_fst = nc_fst;
  t.parameters.assign(static_cast<size_t>(2) * npop * size, 0.5f);
  t.stats_fis.assign(static_cast<size_t>(npop) * size * nc_fis, 0.0f);
  t.stats_fst.assign(static_cast<size_t>(npop) * size * nc_fst, 0.0f);
  return t;
}

// The observed data's shape: I loci, every population's per-locus sample sizes.
void set_observed(Job& job, const std::vector<std::vector<int>>& sizes) {
  job.J = static_cast<int>(sizes.size());
  job.I = static_cast<int>(sizes[0].size());
  job.pop_target.assign(static_cast<size_t>(job.J) * job.I, LocusRecord{0, 0, 0.0});
  for (int p = 0; p < job.J; ++p)
    for (int l = 0; l < job.I; ++l) job.pop_target[job.record_index(p, l)].n = sizes[p][l];
  job.target_fis.assign(static_cast<size_t>(job.J) * job.nb_class_fis, 0.0);
  job.target_fst.assign(static_cast<size_t>(job.J) * job.nb_class_fst, 0.0);
}

class JointFeaturesTest : public ::testing::Test {
 protected:
  Job job;
};

}  // namespace

TEST_F(JointFeaturesTest, PoolsScalesAndTheOthersMean) {
  job.nb_class_fis = 1;
  job.nb_class_fst = 1;
  // Populations 1 and 3 share their sample sizes; population 2 differs at the second locus.
  set_observed(job, {{10, 10}, {10, 12}, {10, 10}});
  ReferenceTable t = empty_table(3, 8, 1, 1);
  for (long long r = 0; r < 8; ++r) {
    t.stats_fis[0 * 8 + r] = r < 5 ? 0.0f : static_cast<float>(r);  // 0 0 0 0 0 5 6 7
    t.stats_fis[1 * 8 + r] = static_cast<float>(r + 1);             // 1 .. 8
    t.stats_fis[2 * 8 + r] = 0.0f;
  }
  // The Fst statistic is 0 everywhere: own and others' mean are constant, hence dropped.
  job.target_fis = {1.0, 4.0, 3.0};
  const JointFeatures f = prepare_joint_features(job, t);

  ASSERT_EQ(f.nfeatures, 4);
  EXPECT_EQ(f.names, (std::vector<std::string>{"fis1", "fst1", "others_fis1", "others_fst1"}));
  EXPECT_EQ(f.pool_of, (std::vector<int>{0, 1, 0}));
  ASSERT_EQ(f.pools.size(), 2u);
  EXPECT_EQ(f.pools[0].populations, (std::vector<int>{0, 2}));
  EXPECT_EQ(f.pools[0].count, 16);
  EXPECT_EQ(f.pools[1].count, 8);
  for (const JointPool& pool : f.pools) EXPECT_EQ(pool.kept, (std::vector<int>{0, 2}));

  // Population 2's Fis statistic 1 .. 8: median 5, absolute deviations 0 1 1 2 2 3 3 4,
  // MAD 2. Its others' mean (population 1's value / 2) is 0 in 5 rows of 8: MAD 0, so the
  // standard deviation of {0 x 5, 2.5, 3, 3.5}.
  const JointPool& alone = f.pools[1];
  EXPECT_NEAR(alone.scale[0], 2 * 1.4826, 1e-12);
  EXPECT_NEAR(alone.scale[2], std::sqrt(27.5 / 8 - 1.125 * 1.125), 1e-12);
  EXPECT_EQ(alone.scale[1], 0.0);
  EXPECT_EQ(alone.scale[3], 0.0);
  for (long long r = 0; r < 8; ++r) {
    SCOPED_TRACE(r);
    EXPECT_NEAR(alone.row(r)[0], (r + 1) / alone.scale[0], 1e-6);
    EXPECT_NEAR(alone.row(r)[1], t.stats_fis[r] / 2 / alone.scale[2], 1e-6);
  }
  // Populations 1 and 3 pooled: Fis is 0 in 13 values of 16, so its scale is the standard
  // deviation of {0 x 13, 5, 6, 7}; population 3 in table row 6 is training row 8 + 6.
  const JointPool& pooled = f.pools[0];
  EXPECT_NEAR(pooled.scale[0], std::sqrt(110.0 / 16 - 1.125 * 1.125), 1e-12);
  EXPECT_NEAR(pooled.row(8 + 6)[1], (6.0 + 7.0) / 2 / pooled.scale[2], 1e-6);
  EXPECT_NEAR(pooled.row(6)[1], (7.0 + 0.0) / 2 / pooled.scale[2], 1e-6);

  // The observed features are scaled by the pool's scales.
  ASSERT_EQ(f.observed[1].size(), 2u);
  EXPECT_NEAR(f.observed[1][0], 4.0 / alone.scale[0], 1e-6);
  EXPECT_NEAR(f.observed[1][1], (1.0 + 3.0) / 2 / alone.scale[2], 1e-6);
  EXPECT_NEAR(f.observed[2][1], (1.0 + 4.0) / 2 / pooled.scale[2], 1e-6);

  // The draws: the -ar fraction of the smallest pool.
  EXPECT_EQ(joint_sample_size(f, 0.5), 4);
}

TEST_F(JointFeaturesTest, OnePopulationHasNoOthersMean) {
  job.nb_class_fis = 2;
  job.nb_class_fst = 1;
  set_observed(job, {{20, 20, 20}});
  ReferenceTable t = empty_table(1, 50, 2, 1);
  FixtureUniform u{7};
  for (float& v : t.stats_fis) v = static_cast<float>(u());
  for (float& v : t.stats_fst) v = static_cast<float>(u());
  const JointFeatures f = prepare_joint_features(job, t);
  EXPECT_EQ(f.nfeatures, 3);
  EXPECT_EQ(f.pools[0].kept, (std::vector<int>{0, 1, 2}));
}

TEST_F(JointFeaturesTest, CrossValidationLeavesOutThePseudoObservedDataSet) {
  job.nb_class_fis = 2;
  job.nb_class_fst = 2;
  set_observed(job, {{20, 20}, {20, 20}});
  ReferenceTable t = empty_table(2, 300, 2, 2);
  FixtureUniform u{99};
  for (float& v : t.parameters) v = static_cast<float>(u());
  for (float& v : t.stats_fis) v = static_cast<float>(u());
  for (float& v : t.stats_fst) v = static_cast<float>(u());
  const JointFeatures f = prepare_joint_features(job, t);
  const std::vector<long long> pods = {0, 17, 299};
  // One draw per estimate: its unadjusted mean is the nearest training row's parameter.
  // Were the data set's own rows candidates, its own row would be that row (distance 0).
  const std::vector<CvEstimate> e = joint_cross_validate(t, f, pods, 1, 0.95, 1);
  ASSERT_EQ(e.size(), pods.size() * 4);
  for (const CvEstimate& row : e) {
    SCOPED_TRACE(row.pod * 10 + row.parameter);
    EXPECT_NE(row.mean_unadjusted, row.truth);
    EXPECT_TRUE(std::isnan(row.mean_adjusted));  // one draw cannot carry a regression
  }
}

// The selection by buckets finds the values a partial sort finds: the median and the
// median deviation, on columns with ties, signs, zeros of both signs, infinities, values
// crowded in one bucket, and every rank of a small column.
TEST(OrderStatistic, SelectionEqualsAPartialSort) {
  FixtureUniform u{0x2545f4914f6cdd1dULL};
  std::vector<std::vector<float>> columns;
  std::vector<float> spread(20001), crowded(5000), ties(777), mixed;
  for (float& v : spread) v = static_cast<float>(std::exp(20 * u() - 10) * (u() < 0.3 ? -1 : 1));
  for (float& v : crowded) v = static_cast<float>(1.0 + 1e-6 * u());  // one leading-bits bucket
  for (float& v : ties) v = static_cast<float>(std::floor(5 * u()) / 4);
  const float inf = std::numeric_limits<float>::infinity();
  mixed = {0.0f, -0.0f, 3.0f, -inf, inf, 1e-30f, -1e-30f, 2.5f, 0.0f, -7.0f, 3.0f};
  columns = {spread, crowded, ties, mixed, {42.0f}};
  for (size_t c = 0; c < columns.size(); ++c) {
    SCOPED_TRACE(c);
    const std::vector<float>& v = columns[c];
    const size_t n = v.size();
    std::vector<size_t> ranks = {n / 2, 0, n - 1};
    if (n < 20)
      for (size_t k = 0; k < n; ++k) ranks.push_back(k);
    for (size_t k : ranks) {
      std::vector<double> copy(v.begin(), v.end());
      std::nth_element(copy.begin(), copy.begin() + static_cast<long>(k), copy.end());
      EXPECT_EQ(kth_smallest(v.data(), n, k), copy[k]) << "rank " << k;
    }
    const double centre = kth_smallest(v.data(), n, n / 2);
    if (std::isinf(centre)) continue;
    std::vector<double> deviations;
    for (float x : v) deviations.push_back(std::fabs(static_cast<double>(x) - centre));
    std::nth_element(deviations.begin(), deviations.begin() + static_cast<long>(n / 2),
                     deviations.end());
    EXPECT_EQ(kth_smallest_deviation(v.data(), n, centre, n / 2), deviations[n / 2]);
  }
}

// -model choose on a table whose first individual statistic tells selfing and the second
// clonality, the band statistics nothing: the fitted log-odds name the true model of nearly
// every pseudo-observed population, and the fit and its projection of every training row
// are the same bits on 1 and 3 threads.
TEST_F(JointFeaturesTest, ModelChoiceFindsTheModelThatTheStatisticsShow) {
  job.nb_class_fis = 1;
  job.nb_class_fst = 1;
  set_observed(job, {{20, 20}, {20, 20}});
  job.reproduction_model = ReproductionModel::choose;
  job.target_ind.assign(2 * 2, 0.0);
  const long long size = 3000;
  ReferenceTable t = empty_table(2, size, 1, 1);
  t.nc_ind = 2;
  t.stats_ind.assign(2 * size * 2, 0.0f);
  t.mating.assign(2 * size, 0.5f);
  t.model.assign(2 * size, 0.0f);
  FixtureUniform u{3};
  for (float& v : t.parameters) v = static_cast<float>(u());
  for (float& v : t.stats_fis) v = static_cast<float>(u());
  for (float& v : t.stats_fst) v = static_cast<float>(u());
  for (size_t i = 0; i < t.model.size(); ++i) {
    const int model = static_cast<int>(3 * u());
    t.model[i] = static_cast<float>(model);
    t.stats_ind[2 * i] = static_cast<float>(u() + (model == 1 ? 2.0 : 0.0));
    t.stats_ind[2 * i + 1] = static_cast<float>(u() + (model == 2 ? 2.0 : 0.0));
  }
  job.nb_procs = 1;
  const JointFeatures f = prepare_joint_features(job, t);
  job.nb_procs = 3;
  const JointFeatures g = prepare_joint_features(job, t);
  EXPECT_EQ(f.pools[0].choice_fit.beta, g.pools[0].choice_fit.beta);
  EXPECT_EQ(f.pools[0].choice_rows, g.pools[0].choice_rows);
  ASSERT_EQ(f.pools[0].choice_rows.size(), static_cast<size_t>(2 * size * 2));

  std::vector<long long> pods;
  for (long long r = 0; r < size; r += 15) pods.push_back(r);
  std::vector<int> chosen;
  joint_cross_validate(t, f, pods, 30, 0.95, 2, &chosen);
  long long right = 0;
  for (size_t i = 0; i < pods.size(); ++i)
    for (int p = 0; p < 2; ++p) right += chosen[i * 2 + p] == t.model_of(p, pods[i]);
  EXPECT_GE(right, static_cast<long long>(0.97 * 2 * pods.size()));
}

namespace {

// A table of `size` rows of 3 populations, 2 Fis and 2 Fst statistics, uniform values.
ReferenceTable uniform_table(long long size, uint64_t seed) {
  ReferenceTable t = empty_table(3, size, 2, 2);
  FixtureUniform u{seed};
  for (float& v : t.parameters) v = static_cast<float>(0.05 + 0.9 * u());
  for (float& v : t.stats_fis) v = static_cast<float>(u());
  for (float& v : t.stats_fst) v = static_cast<float>(u());
  return t;
}

class JointEstimationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    job.nb_class_fis = 2;
    job.nb_class_fst = 2;
    job.odir = dir.path() + "/";
    job.file_prefix = "job";
    // Populations 1 and 3 share a pool, and so one pass of the search.
    set_observed(job, {{20, 20}, {20, 30}, {20, 20}});
    job.target_fis = {0.2, 0.4, 0.5, 0.6, 0.7, 0.3};
    job.target_fst = {0.3, 0.5, 0.4, 0.2, 0.6, 0.8};
  }
  TempDir dir;
  Job job;
};

}  // namespace

// The populations are searched a pool at a time and fitted on the threads; each one's
// sample and fit are those of a search of its own, on any number of threads.
TEST_F(JointEstimationTest, PooledSearchesAndThreadsChangeNothing) {
  const ReferenceTable t = uniform_table(600, 12345);
  std::vector<PosteriorSamples> runs;
  for (int threads : {1, 3}) {
    job.nb_procs = threads;
    const JointFeatures f = prepare_joint_features(job, t);
    runs.push_back(estimate_joint(job, t, f, 40));
    if (threads != 1) continue;
    for (int p = 0; p < 3; ++p) {
      SCOPED_TRACE(p);
      JointSample alone;
      accept_nearest_rows(t, f, p, f.observed[p].data(), -1, 40, alone);
      EXPECT_EQ(alone.design[0].x, runs[0].design_fis[p].x);
      EXPECT_EQ(alone.design[1].w, runs[0].design_fst[p].w);
      EXPECT_EQ(alone.unadjusted[1], runs[0].noreg_fst[p]);
    }
  }
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    ASSERT_EQ(runs[0].reg_fis[p].size(), 40u);
    EXPECT_EQ(runs[0].reg_fis[p], runs[1].reg_fis[p]);
    EXPECT_EQ(runs[0].reg_fst[p], runs[1].reg_fst[p]);
    EXPECT_EQ(runs[0].noreg_fis[p], runs[1].noreg_fis[p]);
  }
}

// With -model choose, the populations whose likeliest model has too few rows fail; the one
// reported is the first in population order, whichever thread met its failure first.
TEST_F(JointEstimationTest, TheFirstFailingPopulationIsReported) {
  ReferenceTable t = uniform_table(600, 777);
  t.nc_ind = 1;
  t.stats_ind.assign(3 * 600, 0.0f);
  t.model.assign(3 * 600, static_cast<float>(MODEL_CONSTANT));
  t.mating.assign(3 * 600, 0.5f);
  FixtureUniform u{4242};
  for (int p = 0; p < 3; ++p) {
    for (long long r = 0; r < 600; ++r) {
      // Populations 2 and 3 have ten rows of selfing, far from the rest in the individual
      // statistic, and ten of clonality among the constant ones (the model choice learns
      // from rows of every model).
      const bool selfing = p > 0 && r < 10;
      t.stats_ind[p * 600 + r] = selfing ? 100.0f : static_cast<float>(u());
      if (selfing) t.model[p * 600 + r] = static_cast<float>(MODEL_SELFING);
      if (p > 0 && r >= 10 && r < 20) t.model[p * 600 + r] = static_cast<float>(MODEL_CLONAL);
    }
  }
  job.reproduction_model = ReproductionModel::choose;
  // Populations 2 and 3 sit among their selfing rows, 10 each (population 3's pool holds
  // population 1's constant rows too), too few for 40 draws; population 1 among its own
  // constant rows.
  job.target_ind = {0.5, 100.0, 100.0};
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    job.nb_procs = threads;
    const JointFeatures f = prepare_joint_features(job, t);
    EXPECT_ERROR(estimate_joint(job, t, f, 40),
                 "^Population 2: the reference table holds 10 rows of the selfing model");
  }
}
