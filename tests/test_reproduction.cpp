// SPDX-License-Identifier: GPL-3.0-or-later
// The models of reproduction (-model): the individual statistics against values worked out
// by hand, the simulation of individuals under each model, and whole runs (the same
// outputs on any number of threads, the summaries of the model file recomputed from the
// sample file, the refusal of band counts).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/api.h"
#include "posterior/posterior_stats.h"
#include "random/block_seed.h"
#include "simulation/individual_stats.h"
#include "simulation/worker.h"
#include "support.h"

namespace {

// One population of individuals (1 band, 0 none, -1 missing) as the reader stores it.
ObservedData one_population(const std::vector<std::vector<int>>& rows) {
  ObservedData d;
  d.J = 1;
  d.I = static_cast<int>(rows[0].size());
  d.individuals = {static_cast<int32_t>(rows.size())};
  d.pop_target.assign(d.I, LocusRecord{0, 0, 0.0});
  for (const std::vector<int>& row : rows)
    for (int l = 0; l < d.I; ++l) {
      d.scores.push_back(static_cast<int8_t>(row[l]));
      if (row[l] < 0) continue;
      ++d.pop_target[l].n;
      d.pop_target[l].k += row[l];
    }
  return d;
}

std::vector<double> statistics_of(const std::vector<std::vector<int>>& rows) {
  ObservedData d = one_population(rows);
  compute_observed_individual_statistics(d);
  return d.target_ind;
}

}  // namespace

// Five individuals, four loci, one missing score. By hand: absence frequencies 0.4, 0.6,
// 0.4 and 0.25 (the missing cell left out), S = 0.24 + 0.24 + 0.24 + 0.1875 = 0.9075,
// sum sqrt v = 1.89596; D = 0.35, 0.35, -0.65, -0.4 (the fourth locus's 0.25 not expected
// of the individual that was not scored there), 0.35: V = 0.1754, log(V / S) = -1.56367,
// rd = (V - S) / (1.89596^2 - S) = -0.264488; the pairwise distances 0, 3/4, 1/3, 1, 3/4,
// 1/3, 1, 2/3, 1/4, 2/3 (the pair with the missing score over 3 loci), mean 0.575, CV
// 0.547857; individuals 1 and 2 are identical.
TEST(IndividualStatistics, MatchHandComputedValuesOnASmallMatrix) {
  const std::vector<double> got =
      statistics_of({{0, 0, 1, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}, {1, 0, 1, -1}, {1, 1, 0, 0}});
  const double expected[NB_INDIVIDUAL_STATS] = {-1.5636694939785196,
                                                -0.26448763689941335,
                                                -0.5071295169770312,
                                                -1.6198060941828252,
                                                -0.5773502691896257,
                                                0.36740471675703457,
                                                0.36740471675703457,
                                                0.5478567585923423,
                                                0.4,
                                                0.4};
  ASSERT_EQ(got.size(), static_cast<size_t>(NB_INDIVIDUAL_STATS));
  for (int c = 0; c < NB_INDIVIDUAL_STATS; ++c)
    EXPECT_NEAR(got[c], expected[c], 1e-12) << INDIVIDUAL_STAT_NAMES[c];
}

// The edges: fewer than two individuals, no variable locus, every individual alike, and
// loci beyond one 64-bit word (the packing).
TEST(IndividualStatistics, EdgeCases) {
  EXPECT_EQ(statistics_of({{1, 0, 1}}), std::vector<double>(NB_INDIVIDUAL_STATS, 0.0));
  // No variable locus: S = 0, no spread, every pair identical.
  std::vector<double> same = statistics_of({{1, 1}, {1, 1}, {1, 1}});
  for (int c = 0; c < 8; ++c) EXPECT_EQ(same[c], 0.0) << INDIVIDUAL_STAT_NAMES[c];
  EXPECT_EQ(same[8], 1.0);
  EXPECT_EQ(same[9], 1.0);
  // 70 loci: two clones that differ at locus 66 only (distance 1/70, near-identical but not
  // identical), and a third individual that differs from both everywhere.
  std::vector<int> a(70, 1), b(70, 1), c(70, 0);
  b[66] = 0;
  a[3] = b[3] = 0;
  c[3] = 1;
  std::vector<double> wide = statistics_of({a, b, c});
  EXPECT_EQ(wide[8], 0.0);
  EXPECT_NEAR(wide[9], 2.0 / 3.0, 1e-12);
  // The mean distance (1/70 + 1 + 69/70) / 3 and the CV of the three distances.
  const double d[3] = {1.0 / 70, 1.0, 69.0 / 70};
  const double m = (d[0] + d[1] + d[2]) / 3;
  const double sd =
      std::sqrt(((d[0] - m) * (d[0] - m) + (d[1] - m) * (d[1] - m) + (d[2] - m) * (d[2] - m)) / 3);
  EXPECT_NEAR(wide[7], sd / m, 1e-12);
}

namespace {

// A job of `pops` populations of `people` individuals at `loci` loci, one score in ten
// missing in the first population, for the simulator.
Job simulation_job(int pops, int people, int loci, ReproductionModel model) {
  Job job;
  job.reproduction_model = model;
  job.J = pops;
  job.I = loci;
  job.bias_hidden = 1;
  job.bias_fixed = 0;
  job.pop_target.assign(static_cast<size_t>(pops) * loci, LocusRecord{0, 0, 0.0});
  for (int p = 0; p < pops; ++p) {
    job.individuals.push_back(people);
    for (int i = 0; i < people; ++i)
      for (int l = 0; l < loci; ++l) {
        const bool missing = p == 0 && (i * loci + l) % 10 == 3;
        job.scores.push_back(missing ? -1 : 1);
        if (!missing) ++job.pop_target[job.record_index(p, l)].n;
      }
  }
  job.target_fis.assign(static_cast<size_t>(pops) * job.nb_class_fis, 0.0);
  job.target_fst.assign(static_cast<size_t>(pops) * job.nb_class_fst, 0.0);
  job.target_ind.assign(static_cast<size_t>(pops) * NB_INDIVIDUAL_STATS, 0.0);
  return job;
}

}  // namespace

// Every simulated data set has the observed sample sizes at every locus (the missing cells
// stay missing), and its band counts are the bands of the scored individuals.
TEST(SimulateIndividuals, KeepTheObservedSampleSizesAndCountTheScoredBands) {
  for (ReproductionModel model : {ReproductionModel::constant, ReproductionModel::selfing,
                                  ReproductionModel::clonal, ReproductionModel::choose}) {
    const Job job = simulation_job(2, 12, 70, model);
    WorkerState w(job);
    seed_block_generator(w.mt, 7, STREAM_JOINT_TABLE, 0);
    for (int rep = 0; rep < 20; ++rep) {
      simulate_replicate(w);
      for (int p = 0; p < job.J; ++p)
        for (int l = 0; l < job.I; ++l) {
          const LocusRecord& r = w.data[job.record_index(p, l)];
          ASSERT_EQ(r.n, job.pop_target[job.record_index(p, l)].n);
          int bands = 0;
          for (int i = w.first_of[p]; i < w.first_of[p + 1]; ++i) {
            const size_t word = static_cast<size_t>(i) * w.words + l / 64;
            const uint64_t bit = 1ULL << (l % 64);
            if ((w.scored[word] & bit) && !(w.absent[word] & bit)) ++bands;
          }
          ASSERT_EQ(r.k, bands);
        }
    }
  }
}

// The laws of the models, on many populations: under selfing the individuals' inbreeding
// averages Fis = s / (2 - s); under clonal reproduction the share of copies among the
// individuals after the first is c; -model choose draws each model a third of the time.
TEST(SimulateIndividuals, FollowTheirModelsLaws) {
  {
    const Job job = simulation_job(200, 20, 5, ReproductionModel::selfing);
    WorkerState w(job);
    seed_block_generator(w.mt, 11, STREAM_JOINT_TABLE, 0);
    double gap = 0.0;
    const int reps = 20;
    for (int rep = 0; rep < reps; ++rep) {
      for (int p = 0; p < w.npop; ++p) w.fis[p] = (p + 0.5) / w.npop;
      draw_reproduction(w);
      for (int p = 0; p < w.npop; ++p) {
        EXPECT_NEAR(w.mating[p], 2 * w.fis[p] / (1 + w.fis[p]), 1e-12);
        double f = 0.0;
        for (int i = w.first_of[p]; i < w.first_of[p + 1]; ++i) f += w.inbreeding[i];
        gap += f / 20 - w.fis[p];
      }
    }
    // The mean of 80 000 inbreeding coefficients, sd at most 0.5 each.
    EXPECT_NEAR(gap / (reps * w.npop), 0.0, 0.006);
  }
  {
    const Job job = simulation_job(300, 20, 5, ReproductionModel::clonal);
    WorkerState w(job);
    seed_block_generator(w.mt, 12, STREAM_JOINT_TABLE, 0);
    double copies = 0.0, expected = 0.0;
    for (int p = 0; p < w.npop; ++p) w.fis[p] = 0.5;
    draw_reproduction(w);
    for (int p = 0; p < w.npop; ++p) {
      EXPECT_EQ(w.source[w.first_of[p]], -1);
      EXPECT_LE(w.error[p], MAX_SCORING_ERROR);
      for (int i = w.first_of[p] + 1; i < w.first_of[p + 1]; ++i) {
        copies += w.source[i] >= 0;
        if (w.source[i] >= 0) {
          EXPECT_LT(w.source[i], i);
        }
        expected += w.mating[p];
      }
    }
    EXPECT_NEAR(copies / expected, 1.0, 0.05);
  }
  {
    const Job job = simulation_job(3000, 2, 5, ReproductionModel::choose);
    WorkerState w(job);
    seed_block_generator(w.mt, 13, STREAM_JOINT_TABLE, 0);
    draw_reproduction(w);
    int count[NB_MODELS] = {};
    for (int p = 0; p < w.npop; ++p) ++count[w.model[p]];
    for (int m = 0; m < NB_MODELS; ++m) EXPECT_NEAR(count[m], 1000, 90) << model_name(m);
  }
}

namespace {

// A small table of 3 populations x 10 individuals x 40 loci, partly clonal, partly missing.
std::string small_table() {
  FixtureUniform u{12345};
  std::ostringstream s;
  s << "id,pop";
  for (int l = 0; l < 40; ++l) s << ",L" << l + 1;
  s << "\n";
  std::vector<int> genotype(40);
  for (int p = 0; p < 3; ++p)
    for (int i = 0; i < 10; ++i) {
      if (i % 3 == 0 || p == 2)
        for (int& g : genotype) g = u() < 0.6;
      s << "i" << p << "_" << i << ",P" << p + 1;
      for (int l = 0; l < 40; ++l) {
        if (p == 1 && u() < 0.1)
          s << ",NA";
        else
          s << "," << genotype[l];
      }
      s << "\n";
    }
  return s.str();
}

const std::vector<std::string> SMALL_RUN = {"-method", "joint", "-sims", "1500",     "-ar",
                                            "0.05",    "-nfis", "3",     "-nfst",    "3",
                                            "-seed",   "5",     "-s",    "stats.txt"};

}  // namespace

// The same seed gives the same files on 1 and on 3 threads, under every model; the model
// file's means and intervals are those of the mating-system sample file, and the statistics
// file names each estimate's model.
TEST(ModelRuns, SameOutputsOnAnyThreadsAndSummariesFromTheSampleFile) {
  for (const char* model : {"choose", "selfing"}) {
    SCOPED_TRACE(model);
    std::string files[2];
    TempDir dir;
    write_file(dir.file("t.csv"), small_table());
    for (int run = 0; run < 2; ++run) {
      std::vector<std::string> args = SMALL_RUN;
      args.insert(args.end(), {"-model", model, "-cv", "20", "-plot", "-nprocs",
                               run == 0 ? "1" : "3", "t.csv"});
      const CommandResult r = run_bandstat(args, dir.path());
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      for (const char* name :
           {"t_model.txt", "t_mating.txt", "t_regression.txt", "stats.txt", "t_diagnostics.txt"})
        files[run] += read_file(dir.file(name));
    }
    EXPECT_EQ(files[0], files[1]);

    // Recompute the model file's summaries from the sample file, column by column.
    std::istringstream samples(read_file(dir.file("t_mating.txt")));
    std::vector<std::vector<float>> columns(3);
    std::vector<bool> none(3, false);
    std::string cell;
    for (int c = 0; samples >> cell; c = (c + 1) % 3) {
      if (cell == "NA")
        none[c] = true;
      else
        columns[c].push_back(std::stof(cell));
    }
    std::istringstream table(read_file(dir.file("t_model.txt")));
    std::string line;
    std::getline(table, line);
    EXPECT_EQ(line, "population model p_constant p_selfing p_clonal parameter mean 95%_HPDI");
    const std::string stats = read_file(dir.file("stats.txt"));
    for (int p = 0; p < 3; ++p) {
      ASSERT_TRUE(std::getline(table, line));
      std::istringstream fields(line);
      std::string population, chosen, pc, ps, pk, parameter, mean, interval;
      fields >> population >> chosen >> pc >> ps >> pk >> parameter >> mean >> interval;
      EXPECT_NE(stats.find("Fis" + std::to_string(p + 1) + " "), std::string::npos);
      EXPECT_NE(stats.find("] " + chosen + "\n"), std::string::npos) << stats;
      if (std::string(model) == "selfing") {
        EXPECT_EQ(chosen, "selfing");
        EXPECT_EQ(pc, "-");
      } else {
        const double total = std::stod(pc) + std::stod(ps) + std::stod(pk);
        EXPECT_NEAR(total, 1.0, 0.002) << line;
      }
      if (chosen == "constant") {
        EXPECT_TRUE(none[p]);
        EXPECT_EQ(parameter, "-");
        continue;
      }
      ASSERT_FALSE(columns[p].empty());
      double m = 0, v = 0, lo = 0, hi = 0, mode = 0;
      calculate_stats(columns[p].data(), 0.95, static_cast<int>(columns[p].size()), &m, &v, &lo,
                      &hi, &mode);
      std::ostringstream want;
      want.precision(3);
      want << m << " [" << lo << ";" << hi << "]";
      EXPECT_EQ(mean + " " + interval, want.str());
    }
  }
}

// A band-count file holds no individuals: -model refuses it, naming the file.
TEST(ModelRuns, BandCountsAreRefused) {
  TempDir dir;
  write_file(dir.file("c.txt"),
             "[loci]=2\n[populations]=2\n[pop]=1\n1 10 4\n2 10 6\n[pop]=2\n1 10 5\n2 10 3\n");
  std::vector<std::string> args = SMALL_RUN;
  args.insert(args.end(), {"-model", "constant", "c.txt"});
  const CommandResult r = run_bandstat(args, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Input file \"c.txt\" holds band counts per population, not individuals"),
            std::string::npos)
      << r.out << r.err;
}
