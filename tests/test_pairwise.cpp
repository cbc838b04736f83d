// SPDX-License-Identifier: GPL-3.0-or-later
// Pairwise differentiation (-pairwise): the pairs' loci and shared tables, theta's draws
// paired by table row, the heat map at 2 to 60 populations, and whole runs: the same files
// whatever the threads, the job's own outputs unchanged by it, the matrix equal to the
// table, the cross-validation's theta row recomputed from its file, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/api.h"
#include "core/reference_table.h"
#include "posterior/figures.h"
#include "posterior/pairwise.h"
#include "support.h"

namespace {

// A job of the given per-locus sample sizes and band counts, population by population.
Job counts_job(const std::vector<std::vector<int>>& n, const std::vector<std::vector<int>>& k) {
  Job job;
  job.nb_class_fis = 2;
  job.nb_class_fst = 2;
  job.J = static_cast<int>(n.size());
  job.I = static_cast<int>(n[0].size());
  job.pop_target.resize(static_cast<size_t>(job.J) * job.I);
  for (int p = 0; p < job.J; ++p)
    for (int l = 0; l < job.I; ++l) job.pop_target[job.record_index(p, l)] = {n[p][l], k[p][l], 0};
  job.target_fis.assign(static_cast<size_t>(job.J) * job.nb_class_fis, 0.5);
  job.target_fst.assign(static_cast<size_t>(job.J) * job.nb_class_fst, 0.5);
  return job;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream s(line);
  for (std::string w; s >> w;) words.push_back(w);
  return words;
}

}  // namespace

TEST(PairwisePairs, LociFilteredWithinThePairAndTablesSharedByDesign) {
  // Pair (2,3) has the sample sizes of pair (1,2) the other way round: one design either
  // way round; (1,3) another.
  Job job =
      counts_job({{10, 12, 10}, {12, 12, 10}, {10, 12, 10}}, {{0, 3, 5}, {0, 4, 5}, {2, 3, 5}});
  job.bias_hidden = 1;
  job.bias_fixed = 0;
  int tables = 0;
  const std::vector<PairData> pairs = prepare_pairs(job, &tables);
  ASSERT_EQ(pairs.size(), 3u);
  // Locus 1 has no band in populations 1 and 2 together: it leaves that pair only.
  EXPECT_EQ(pairs[0].job.I, 2);
  EXPECT_EQ(pairs[1].job.I, 3);
  EXPECT_EQ(pairs[2].job.I, 3);
  EXPECT_EQ(tables, 3);  // (1,2) has lost a locus, so its design is its own
  for (const PairData& d : pairs) {
    SCOPED_TRACE(d.first * 10 + d.second);
    EXPECT_EQ(d.job.J, 2);
    EXPECT_EQ(d.job.target_fis.size(), 4u);
    EXPECT_EQ(d.job.target_fst.size(), 4u);
    EXPECT_FALSE(d.job.pairwise);
  }

  // With every locus kept, (1,2) and (2,3) meet in one table, (2,3) the other way round.
  job.pop_target[job.record_index(0, 0)].k = 1;
  const std::vector<PairData> all = prepare_pairs(job, &tables);
  EXPECT_EQ(tables, 2);
  EXPECT_EQ(all[0].table, all[2].table);
  EXPECT_NE(all[0].swapped, all[2].swapped);
  // The shared table's job is the same design: the same sample sizes locus by locus.
  for (int l = 0; l < 3; ++l)
    for (int p = 0; p < 2; ++p)
      EXPECT_EQ(all[0].job.pop_target[all[0].job.record_index(p, l)].n,
                all[2].job.pop_target[all[2].job.record_index(p, l)].n);
}

TEST(PairwisePairs, APairWithoutUsableLocusIsRefused) {
  Job job = counts_job({{10, 10}, {10, 10}, {10, 10}}, {{0, 0}, {0, 0}, {3, 4}});
  int tables = 0;
  EXPECT_ERROR(prepare_pairs(job, &tables),
               "Populations 1 \\(1\\) and 2 \\(2\\): no locus passes the locus filter within the "
               "pair");
}

TEST(PairwiseEstimation, ThetaDrawsArePairedByTableRow) {
  // In every simulated data set Fst_1 + Fst_2 = 0.6: theta is 0.3 whatever the rows
  // accepted, but only if each draw takes both sides from the same row.
  Job job = counts_job({{20, 20}, {20, 20}}, {{5, 9}, {7, 3}});
  ReferenceTable t;
  t.size = 2000;
  t.npop = 2;
  t.nc_fis = 2;
  t.nc_fst = 2;
  t.parameters.resize(static_cast<size_t>(4) * t.size);
  t.stats_fis.resize(static_cast<size_t>(2) * t.size * 2);
  t.stats_fst.resize(static_cast<size_t>(2) * t.size * 2);
  FixtureUniform u{2024};
  for (long long r = 0; r < t.size; ++r) {
    const float x = static_cast<float>(0.6 * u());
    t.parameters[static_cast<size_t>(0) * t.size + r] = static_cast<float>(u());  // Fis1
    t.parameters[static_cast<size_t>(1) * t.size + r] = static_cast<float>(u());  // Fis2
    t.parameters[static_cast<size_t>(2) * t.size + r] = x;                        // Fst1
    t.parameters[static_cast<size_t>(3) * t.size + r] = 0.6f - x;                 // Fst2
  }
  for (float& v : t.stats_fis) v = static_cast<float>(u());
  for (float& v : t.stats_fst) v = static_cast<float>(u());
  const JointFeatures f = prepare_joint_features(job, t);
  ASSERT_EQ(f.pools.size(), 1u);  // equal sizes: both populations train on every row
  const std::vector<CvEstimate> cv = cross_validate_pairs(t, f, {0, 5, 999}, 40, 0.95, 1, 2);
  ASSERT_EQ(cv.size(), 3u);
  for (const CvEstimate& e : cv) {
    SCOPED_TRACE(e.pod);
    EXPECT_NEAR(e.truth, 0.3, 1e-6);
    EXPECT_NEAR(e.mean_unadjusted, 0.3, 1e-6);
    EXPECT_NEAR(e.hpdi_low_unadjusted, 0.3, 1e-6);
    EXPECT_NEAR(e.hpdi_high_unadjusted, 0.3, 1e-6);
  }
  EXPECT_EQ(cv[0].pod, 1);
  EXPECT_EQ(cv[2].pod, 3);

  // Observed statistics far outside every simulated one: the regression extrapolates, and
  // the pair says its adjusted theta is not to be trusted; its unadjusted theta is still
  // the rows' 0.3.
  PairData pair;
  pair.first = 0;
  pair.second = 1;
  pair.table = 0;
  pair.job = job;
  pair.job.target_fis.assign(4, 50.0);
  const PairwiseEstimate e = estimate_pair(job, pair, t, f, 40);
  EXPECT_FALSE(e.trusted);
  EXPECT_NEAR(e.mean_unadjusted, 0.3, 1e-6);
  pair.job = job;
  EXPECT_TRUE(std::isfinite(estimate_pair(job, pair, t, f, 40).mean));
}

TEST(PairwiseEstimation, MatrixIsSymmetricWithZeroDiagonal) {
  PairwiseEstimate a, b;
  a.first = 0;
  a.second = 2;
  a.mean = 0.25;
  b.first = 1;
  b.second = 2;
  b.mean = 0.5;
  const std::vector<double> m = pairwise_matrix(3, {a, b});
  EXPECT_EQ(m, (std::vector<double>{0, 0, 0.25, 0, 0, 0.5, 0.25, 0.5, 0}));
}

TEST(PairwiseFigure, HeatMapRendersFrom2To60Populations) {
  if (run_shell("command -v rsvg-convert", ".").status != 0) GTEST_SKIP() << "no rsvg-convert";
  for (int n : {2, 18, 60}) {
    SCOPED_TRACE(n);
    std::vector<std::string> names;
    std::vector<PairwiseEstimate> pairs;
    for (int i = 0; i < n; ++i) names.push_back("Field_" + std::to_string(i + 1) + "<&>");
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) {
        PairwiseEstimate e;
        e.first = i;
        e.second = j;
        // Two groups: close within, far between.
        e.mean = (i % 2 == j % 2) ? 0.02 + 0.001 * i : 0.4 + 0.001 * j;
        e.hpdi_low = e.mean / 2;
        e.hpdi_high = e.mean * 1.5;
        pairs.push_back(e);
      }
    TempDir dir;
    write_file(dir.file("h.svg"), pairwise_figure_svg(names, pairs, 0.95));
    const CommandResult r = run_shell("rsvg-convert -o h.png h.svg", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(file_exists(dir.file("h.png")));
  }
}

namespace {

// A run of -method joint -pairwise on the small three-field extract of rootrot, small tables.
CommandResult run_pairwise(const TempDir& dir, const std::vector<std::string>& extra) {
  // -ar 0.01: tables of 10 000 give each estimate the 100 draws its regression needs.
  std::vector<std::string> args = {"-method",   "joint",     "-ar",   "0.01",  "-sims", "10000",
                                   "-pairwise", "-pairsims", "10000", "-seed", "7",     "-s",
                                   "stats.txt", "-od",       "./",    "-o",    "rr"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(test_data_dir() + "/rootrot_3fields.csv");
  return run_bandstat(args, dir.path());
}

}  // namespace

TEST(PairwiseRun, SameFilesWhateverTheThreadsAndTheJobsOwnOutputsUnchanged) {
  TempDir one, three, without;
  ASSERT_EQ(run_pairwise(one, {"-nprocs", "1", "-plot"}).status, 0);
  const CommandResult r = run_pairwise(three, {"-nprocs", "3", "-plot"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Pairwise differentiation: 3 pairs on "), std::string::npos);
  for (const char* name : {"rr_pairwise.txt", "rr_pairwise_matrix.txt", "rr_pairwise.svg",
                           "rr_regression.txt", "stats.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_file(one.file(name)), read_file(three.file(name)));
  }
  // The pairs' tables have streams of their own: the job's estimates are those of a run
  // without -pairwise.
  const CommandResult plain =
      run_bandstat({"-method", "joint", "-ar", "0.01", "-sims", "10000", "-seed", "7", "-s",
                    "stats.txt", "-od", "./", "-o", "rr", test_data_dir() + "/rootrot_3fields.csv"},
                   without.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  for (const char* name : {"rr_regression.txt", "rr_no_regression.txt", "stats.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_file(one.file(name)), read_file(without.file(name)));
  }
  EXPECT_FALSE(file_exists(without.file("rr_pairwise.txt")));

  // The table: a row per pair with the names of the input (white space made '_'), and the
  // matrix holding its theta means.
  const std::vector<std::string> table = lines_of(read_file(one.file("rr_pairwise.txt")));
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[0],
            "pop1 pop2 name1 name2 loci table theta_mean theta_mode theta_variance "
            "theta_hpdi_low theta_hpdi_high theta_mean_unadjusted theta_hpdi_low_unadjusted "
            "theta_hpdi_high_unadjusted trusted fis1 fis2 fst1 fst2");
  const std::vector<std::string> matrix = lines_of(read_file(one.file("rr_pairwise_matrix.txt")));
  ASSERT_EQ(matrix.size(), 4u);
  EXPECT_EQ(matrix[0], "Athena_1 Athena_2 Mt._Vernon_1");
  std::map<std::pair<int, int>, std::string> from_table;
  for (size_t i = 1; i < table.size(); ++i) {
    const std::vector<std::string> w = words_of(table[i]);
    ASSERT_EQ(w.size(), 19u);
    EXPECT_TRUE(w[14] == "TRUE" || w[14] == "FALSE");
    const double mean = std::stod(w[6]), low = std::stod(w[9]), high = std::stod(w[10]);
    EXPECT_LE(low, mean);
    EXPECT_LE(mean, high);
    from_table[{std::stoi(w[0]) - 1, std::stoi(w[1]) - 1}] = w[6];
  }
  for (int i = 0; i < 3; ++i) {
    const std::vector<std::string> w = words_of(matrix[i + 1]);
    ASSERT_EQ(w.size(), 4u);
    for (int j = 0; j < 3; ++j) {
      SCOPED_TRACE(i * 10 + j);
      if (i == j)
        EXPECT_EQ(w[j + 1], "0");
      else
        EXPECT_EQ(w[j + 1], (from_table[{std::min(i, j), std::max(i, j)}]));
    }
  }
  // The run record tells how the pairs were estimated.
  const std::string record = read_file(one.file("rr_run.txt"));
  EXPECT_NE(record.find("pairwise: 3 pairs on "), std::string::npos);
  EXPECT_NE(record.find("pair 1-2: "), std::string::npos);
}

TEST(PairwiseRun, CrossValidationOfThetaRecomputesFromItsFile) {
  TempDir dir;
  const CommandResult r = run_pairwise(dir, {"-cv", "20", "-nprocs", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("theta: prediction error "), std::string::npos);
  const std::vector<std::string> cv = lines_of(read_file(dir.file("rr_pairwise_cv.txt")));
  ASSERT_EQ(cv.size(), 21u);
  double sum_truth = 0;
  std::vector<std::vector<double>> rows;
  for (size_t i = 1; i < cv.size(); ++i) {
    const std::vector<std::string> w = words_of(cv[i]);
    ASSERT_EQ(w.size(), 7u);
    EXPECT_EQ(w[1], "theta");
    rows.push_back({std::stod(w[2]), std::stod(w[3]), std::stod(w[5]), std::stod(w[6])});
    sum_truth += rows.back()[0];
  }
  const double mean_truth = sum_truth / rows.size();
  double spread = 0, error = 0, held = 0;
  for (const std::vector<double>& q : rows) {
    spread += (q[0] - mean_truth) * (q[0] - mean_truth);
    error += (q[1] - q[0]) * (q[1] - q[0]);
    if (q[2] <= q[0] && q[0] <= q[3]) ++held;
  }
  const std::vector<std::string> summary = lines_of(read_file(dir.file("rr_cv_summary.txt")));
  const std::vector<std::string> theta = words_of(summary.back());
  ASSERT_EQ(theta.size(), 5u);
  EXPECT_EQ(theta[0], "theta");
  EXPECT_NEAR(std::stod(theta[1]), error / spread, 1e-5);
  EXPECT_NEAR(std::stod(theta[3]), held / rows.size(), 1e-9);
}

TEST(PairwiseRun, RefusedOptions) {
  const std::string input = source_dir() + "/examples/example.txt";
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-pairwise", input}, "Invalid option -pairwise: pairs are estimated on reference tables"},
      {{"-method", "joint", "-pairsims", "50000", input},
       "-pairsims sets the pair tables of -pairwise"},
      {{"-method", "joint", "-pairwise", "-pairsims", "0", input},
       "Invalid value for -pairsims: \"0\"; give a whole number"},
      {{"-method", "joint", "-pairwise", "-pairsims", "x", input}, "-pairsims"},
      {{"-method", "joint", "-pairwise", "-pairsims", "10000", input},
       "with -ar 0.005 each pairwise estimate uses 50 of the simulations, and its regression "
       "needs at least 82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    const CommandResult r = run_bandstat(c.args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
  }
  // One population has no pair: refused once read, before any simulation.
  TempDir dir;
  write_file(dir.file("one.txt"), "[loci]=2\n\n[populations]=1\n\n[pop]=1\n1 10 3\n2 10 5\n");
  const CommandResult r =
      run_bandstat({"-method", "joint", "-pairwise", "-sims", "20000", "one.txt"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("has one population: -pairwise needs at least two"), std::string::npos);
  EXPECT_EQ(r.out.find("Simulating"), std::string::npos);
}
