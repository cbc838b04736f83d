// SPDX-License-Identifier: GPL-3.0-or-later
// The job message that carries a Job to the other processes of a cluster run: what is
// written is read back whole, and a message of another version or cut short is refused.
#include <gtest/gtest.h>

#include <string>

#include "core/job_message.h"
#include "support.h"

namespace {

// Sets options, shape, records, statistics and names away from their defaults, so a round trip
// shows each one carried; nb_class_fst is left at its default.
Job sample_job() {
  Job job;
  job.nb_class_fis = 7;
  job.ratio = 0.0125;
  job.hpdi_pc = 0.9f;
  job.user_seed_given = true;
  // 4000000000 is above 2147483647, so it does not fit a signed 32-bit field.
  job.user_seed = 4000000000u;
  job.estimation_method = EstimationMethod::joint;
  job.input_format = InputFormat::dart;
  job.odir = "out/";
  job.pops_file = "p.csv";
  job.command_words = {"bandstat", "-seed", "4000000000", "a b.txt"};
  job.I = 2;
  job.J = 3;
  // Six records for I = 2 loci times J = 3 populations; record i holds n = 10 + i and k = i, so
  // record 5 is n 15, k 5.
  for (int i = 0; i < 6; ++i) job.pop_target.push_back(LocusRecord{10 + i, i, 0.0});
  job.target_fis = {0.1, 0.2, 0.3};
  job.target_fst = {-1.0, 0.5};
  job.population_names = {"North field", "South"};
  job.job_index = 2;
  job.file_name = "a b.txt";
  job.file_prefix = "a b";
  job.reproduction_model = ReproductionModel::clonal;
  job.individuals = {1, 2, 1};
  job.scores = {1, 0, -1, 1, 0, 0, 1, -1};
  job.target_ind = {0.5, -2.0};
  return job;
}

}  // namespace

TEST(JobMessage, ReadsBackWhatWasWritten) {
  const Job sent = sample_job();
  const std::string bytes = encode_job(sent);
  const Job got = decode_job(bytes);
  // Re-encoding the decoded job gives the same bytes, so every encoded field came back; the checks
  // below pin particular values.
  EXPECT_EQ(encode_job(got), bytes);
  EXPECT_EQ(got.nb_class_fis, 7);
  // Never set in sample_job, so the default itself must travel.
  EXPECT_EQ(got.nb_class_fst, DEFAULT_NB_CLASS_FST);
  EXPECT_EQ(got.ratio, 0.0125);
  EXPECT_EQ(got.hpdi_pc, 0.9f);
  EXPECT_EQ(got.user_seed, 4000000000u);
  EXPECT_EQ(got.estimation_method, EstimationMethod::joint);
  EXPECT_EQ(got.input_format, InputFormat::dart);
  EXPECT_EQ(got.command_words, sent.command_words);
  EXPECT_EQ(got.pops_file, "p.csv");
  ASSERT_EQ(got.pop_target.size(), 6u);
  EXPECT_EQ(got.pop_target[5].n, 15);
  EXPECT_EQ(got.pop_target[5].k, 5);
  EXPECT_EQ(got.target_fst, sent.target_fst);
  EXPECT_EQ(got.population_names, sent.population_names);
  EXPECT_EQ(got.job_index, 2);
  EXPECT_EQ(got.file_prefix, "a b");
  EXPECT_EQ(got.reproduction_model, ReproductionModel::clonal);
  EXPECT_EQ(got.individuals, sent.individuals);
  EXPECT_EQ(got.scores, sent.scores);
  EXPECT_EQ(got.target_ind, sent.target_ind);
}

TEST(JobMessageDeathTest, RefusesAnotherVersionOrAShortMessage) {
  // The threadsafe style re-runs the test binary for each death check.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string bytes = encode_job(sample_job());
  std::string other = bytes;
  // Byte 0 carries the version; the expected text is a regular expression, so its parentheses are
  // escaped.
  other[0] = static_cast<char>(JOB_MESSAGE_VERSION + 1);
  EXPECT_ERROR(decode_job(other),
               "The processes run different versions of bandstat \\(job message " +
                   std::to_string(JOB_MESSAGE_VERSION + 1) + ", expected " +
                   std::to_string(JOB_MESSAGE_VERSION) + "\\)");
  std::string other_build = bytes;
  // Flipping one bit of byte 4 must give the different-builds message, not the version message.
  other_build[4] = static_cast<char>(other_build[4] ^ 1);  // the field list's checksum
  EXPECT_ERROR(decode_job(other_build),
               "different builds of bandstat \\(their job options differ\\)");
  // Cuts at 2 bytes, 40 bytes and one byte short of the end are all refused as cut short.
  for (size_t cut : {size_t(2), size_t(40), bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    EXPECT_ERROR(decode_job(bytes.substr(0, cut)), "cut short");
  }
  // One byte past the fields is refused too.
  EXPECT_ERROR(decode_job(bytes + "x"), "longer than its fields");
}
