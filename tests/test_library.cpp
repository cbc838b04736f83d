// SPDX-License-Identifier: GPL-3.0-or-later
// The library API: jobs made from options and an input, run to their end with their
// results as values; two jobs at once on two threads of one process give the files they
// give one after the other.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bandstat/bandstat.h"
#include "support.h"

namespace {

using bandstat::Config;
using bandstat::Error;
using bandstat::ErrorCode;
using bandstat::EstimationMethod;
using bandstat::Job;
using bandstat::JobResults;
using bandstat::ParameterEstimate;
using bandstat::ProgressObserver;

std::string example_input() { return source_dir() + "/examples/example.txt"; }

// A short job of the example: 4 populations, small pilot and production runs, with the
// statistics, the accepted draws and a cross-validation, its outputs under `folder`.
Config short_config(const std::string& folder, const std::string& seed) {
  return bandstat::configure({"-seed", seed, "-n", "100", "-ar", "0.1", "-nfis", "3", "-nfst", "3",
                              "-nprocs", "2", "-s", "stats.txt", "-keep", "-cv", "5", "-od",
                              folder + "/"});
}

// Every file the job left, by name without its folder, with its bytes; the run record
// without its times, which differ from run to run.
std::map<std::string, std::string> files_of(const JobResults& r, const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const std::string& path : r.files) {
    std::string text = read_file(path);
    if (path.size() > 8 && path.compare(path.size() - 8, 8, "_run.txt") == 0) {
      std::string kept;
      size_t at = 0;
      while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.rfind("start:", 0) != 0 && line.rfind("end:", 0) != 0 &&
            line.rfind("wall seconds:", 0) != 0 && line.rfind("CPU seconds:", 0) != 0 &&
            line.rfind("checkpoints written:", 0) != 0)
          kept += line + "\n";
        at = end + 1;
      }
      text = kept;
    }
    out[path.substr(folder.size() + 1)] = text;
  }
  return out;
}

// Percentages as the gauges report them, by stage.
class RecordingObserver : public ProgressObserver {
 public:
  void on_progress(const char* stage, int percent) override {
    std::lock_guard<std::mutex> hold(lock_);
    seen_[stage].push_back(percent);
  }
  void console(const std::string& text) override {
    std::lock_guard<std::mutex> hold(lock_);
    console_ += text;
  }
  void warning(const std::string& text) override {
    std::lock_guard<std::mutex> hold(lock_);
    warnings_ += text;
  }
  // Cancels the job once a stage has reached `percent` (0: never).
  void cancel_at(int percent) { cancel_at_ = percent; }
  bool cancelled() override {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& stage : seen_)
      if (cancel_at_ > 0 && !stage.second.empty() && stage.second.back() >= cancel_at_) return true;
    return false;
  }
  std::map<std::string, std::vector<int>> seen() {
    std::lock_guard<std::mutex> hold(lock_);
    return seen_;
  }
  std::string console_text() {
    std::lock_guard<std::mutex> hold(lock_);
    return console_;
  }

 private:
  std::mutex lock_;
  std::map<std::string, std::vector<int>> seen_;
  std::string console_, warnings_;
  std::atomic<int> cancel_at_{0};
};

}  // namespace

TEST(Library, JobGivesItsEstimatesDiagnosticsCrossValidationAndFiles) {
  TempDir dir;
  const Job job = bandstat::load_job(short_config(dir.path(), "11"), example_input());
  EXPECT_EQ(job.J, 4);
  EXPECT_EQ(job.I, 40);
  RecordingObserver observer;
  testing::internal::CaptureStdout();
  const JobResults r = bandstat::run(job, &observer);
  // The console went to the observer, none of it to the process's standard output.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const std::string console = observer.console_text();
  // The gauge shows the percentage reached when a block ends: on a busy machine a block can
  // take it past 1 % at once, so the first figure is not fixed.
  EXPECT_EQ(console.rfind("Pilot run to determine threshold acceptance value...\n ", 0), 0u)
      << console;
  EXPECT_NE(console.find("% "), std::string::npos) << console;
  EXPECT_NE(console.find("Job made in"), std::string::npos);
  EXPECT_NE(console.find("Cross-validation ("), std::string::npos);

  ASSERT_EQ(r.estimates.size(), 8u);
  EXPECT_EQ(r.estimates[0].label, "Fis1");
  EXPECT_EQ(r.estimates[4].label, "Fst1");
  for (const ParameterEstimate& e : r.estimates) {
    EXPECT_GT(e.mean, 0.0) << e.label;
    EXPECT_LT(e.mean, 1.0) << e.label;
    EXPECT_LE(e.hpdi_low, e.hpdi_high) << e.label;
  }
  ASSERT_EQ(r.diagnostics.size(), 8u);
  EXPECT_EQ(r.diagnostics[7].label, "Fst4");
  // The summary rows of every parameter, then the pooled Fis and Fst.
  ASSERT_EQ(r.cross_validation.size(), 10u);
  EXPECT_EQ(r.cross_validation[8].label, "Fis");

  // The statistics file holds the estimates returned, as it prints them.
  const std::string stats = read_file(dir.file("stats.txt"));
  EXPECT_NE(stats.find("Fis1 "), std::string::npos);
  const std::map<std::string, std::string> files = files_of(r, dir.path());
  for (const char* name :
       {"stats.txt", "example_check-input.txt", "example_regression.txt", "example_diagnostics.txt",
        "example_run.txt", "example_cv_summary.txt", "example_Fis1.txt", "example_Fst4.txt"})
    EXPECT_EQ(files.count(name), 1u) << name;
  EXPECT_EQ(files.count("example_checkpoint"), 0u);
  // Its command line: the options, then the input, as the program's would read.
  EXPECT_NE(files.at("example_run.txt").find("command line: bandstat -seed 11 -n 100 "),
            std::string::npos);
  EXPECT_NE(files.at("example_run.txt").find(" " + example_input() + "\n"), std::string::npos);

  // Each stage's gauge rose to 100, each value once.
  const std::map<std::string, std::vector<int>> seen = observer.seen();
  for (const char* stage : {"pilot", "production"}) {
    SCOPED_TRACE(stage);
    ASSERT_EQ(seen.count(stage), 1u);
    const std::vector<int>& v = seen.at(stage);
    for (size_t i = 1; i < v.size(); ++i) EXPECT_LT(v[i - 1], v[i]);
    EXPECT_EQ(v.back(), 100);
  }
}

TEST(Library, TwoJobsAtOnceGiveTheFilesTheyGiveOneAfterTheOther) {
  TempDir dir;
  const std::vector<std::string> seeds = {"101", "202"};
  std::vector<std::string> folders;
  for (size_t i = 0; i < seeds.size(); ++i) {
    folders.push_back(dir.file("job" + std::to_string(i)));
    ASSERT_EQ(mkdir(folders[i].c_str(), 0755), 0);
  }
  // The same two jobs, in the same folders: one after the other, then at once.
  std::vector<std::map<std::string, std::string>> alone, together(seeds.size());
  std::vector<JobResults> alone_results, together_results(seeds.size());
  testing::internal::CaptureStdout();
  for (size_t i = 0; i < seeds.size(); ++i) {
    const Job job = bandstat::load_job(short_config(folders[i], seeds[i]), example_input());
    alone_results.push_back(bandstat::run(job));
    alone.push_back(files_of(alone_results.back(), folders[i]));
    for (const std::string& path : alone_results.back().files) std::remove(path.c_str());
  }
  std::vector<Job> jobs;
  for (size_t i = 0; i < seeds.size(); ++i)
    jobs.push_back(bandstat::load_job(short_config(folders[i], seeds[i]), example_input()));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < jobs.size(); ++i)
    threads.emplace_back([&, i] { together_results[i] = bandstat::run(jobs[i]); });
  for (std::thread& t : threads) t.join();
  testing::internal::GetCapturedStdout();

  for (size_t i = 0; i < seeds.size(); ++i) {
    SCOPED_TRACE("seed " + seeds[i]);
    together[i] = files_of(together_results[i], folders[i]);
    ASSERT_EQ(together[i].size(), alone[i].size());
    for (const auto& file : alone[i]) {
      ASSERT_EQ(together[i].count(file.first), 1u) << file.first;
      EXPECT_TRUE(together[i].at(file.first) == file.second) << file.first << " differs";
    }
    ASSERT_EQ(together_results[i].estimates.size(), alone_results[i].estimates.size());
    for (size_t k = 0; k < alone_results[i].estimates.size(); ++k)
      EXPECT_EQ(together_results[i].estimates[k].mean, alone_results[i].estimates[k].mean);
  }
  // The two seeds gave two different jobs.
  EXPECT_NE(alone[0].at("example_Fis1.txt"), alone[1].at("example_Fis1.txt"));
}

// The message a call throws (none: "").
std::string error_of(const std::function<void()>& call, ErrorCode* code = nullptr) {
  try {
    call();
  } catch (const Error& e) {
    if (code) *code = e.code();
    return e.what();
  }
  return "";
}

TEST(Library, RefusesWhatTheCommandLineRefuses) {
  const struct {
    std::vector<std::string> options;
    ErrorCode code;
    const char* message;
  } cases[] = {
      {{"-n", "1"},
       ErrorCode::invalid_option,
       "Invalid value for -n: \"1\"; at least 2 accepted draws are needed"},
      {{"-nprocs", "0"},
       ErrorCode::invalid_option,
       "Invalid value for -nprocs: \"0\"; at least 1 worker thread is needed"},
      {{"-seeds", "3"}, ErrorCode::invalid_option, "Unknown option -seeds (did you mean -seed?)"},
      // Printed on standard output, as the program prints it.
      {{"-convert"},
       ErrorCode::invalid_option,
       "Statistics calculation required to convert to codominant data (use -s option)\n"},
      {{"alleles.txt"},
       ErrorCode::invalid_option,
       "An input file (alleles.txt) is not an option: give it to load_job"},
      {{"-resume", "x_checkpoint"},
       ErrorCode::invalid_option,
       "-resume is for the command line: a job resumes from it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options[0]);
    ErrorCode code = ErrorCode::failed;
    EXPECT_EQ(error_of([&] { bandstat::configure(c.options); }, &code), c.message);
    EXPECT_EQ(code, c.code);
  }
}

// A Config set in code is refused by check(), load_job() and run() with the message the
// command line gives for the same values typed.
TEST(Library, ChecksAConfigSetInCodeAsTheCommandLineDoes) {
  const struct {
    std::vector<std::string> options;
    void (*set)(Config&);
  } cases[] = {
      {{"-n", "1"}, [](Config& c) { c.nb_final = 1; }},
      {{"-nprocs", "0"}, [](Config& c) { c.nb_procs = 0; }},
      {{"-ar", "1.5"}, [](Config& c) { c.ratio = 1.5; }},
      {{"-hpdi", "2"}, [](Config& c) { c.hpdi_pc = 2; }},
      {{"-nfis", "0"}, [](Config& c) { c.nb_class_fis = 0; }},
      {{"-cv", "1"}, [](Config& c) { c.cv_count = 1; }},
      {{"-checkpoint", "-5"}, [](Config& c) { c.checkpoint_seconds = -5; }},
      {{"-sims", "1000"}, [](Config& c) { c.sims_count = 1000; }},
      {{"-method", "joint", "-pairsims", "10"},
       [](Config& c) {
         c.estimation_method = EstimationMethod::joint;
         c.pairwise = true;
         c.pair_sims = 10;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options[0]);
    std::vector<std::string> options = c.options;
    if (c.options[0] == "-method") options.insert(options.begin() + 2, "-pairwise");
    const std::string typed = error_of([&] { bandstat::configure(options); });
    ASSERT_NE(typed, "");
    Config config;
    c.set(config);
    EXPECT_EQ(error_of([&] { bandstat::check(config); }), typed);
    EXPECT_EQ(error_of([&] { bandstat::load_job(config, example_input()); }), typed);
    Job job(config);
    EXPECT_EQ(error_of([&] { bandstat::run(job); }), typed);
  }
  EXPECT_EQ(error_of([] { bandstat::check(Config()); }), "");
}

// Inputs that cannot be used are errors of their own kind, with the program's messages, and
// the process goes on.
TEST(Library, RefusesInputsWithTheProgramsMessages) {
  TempDir dir;
  write_file(dir.file("bad.txt"), "not a band count\n");
  const Config config = bandstat::configure({"-od", dir.path() + "/"});
  ErrorCode code = ErrorCode::failed;
  EXPECT_EQ(error_of([&] { bandstat::load_job(config, dir.file("missing.txt")); }, &code),
            "Could not open file " + dir.file("missing.txt") + "\n");
  EXPECT_EQ(code, ErrorCode::input_unreadable);
  EXPECT_NE(error_of([&] { bandstat::load_job(config, dir.file("bad.txt")); }, &code), "");
  EXPECT_EQ(code, ErrorCode::input_malformed);
}

// A job that fails beside a good one on another thread takes nothing of it down: the good
// one's files are those it gives alone.
TEST(Library, AFailingJobBesideAGoodOneLeavesTheGoodOneWhole) {
  TempDir dir;
  const std::string good_folder = dir.file("good"), bad_folder = dir.file("missing/folder");
  ASSERT_EQ(mkdir(good_folder.c_str(), 0755), 0);
  const Job good = bandstat::load_job(short_config(good_folder, "7"), example_input());
  RecordingObserver quiet;
  const JobResults alone_results = bandstat::run(good, &quiet);
  const std::map<std::string, std::string> alone = files_of(alone_results, good_folder);
  // The check file is load_job's, made once for both runs.
  for (const std::string& path : alone_results.files)
    if (path.find("_check-input") == std::string::npos) std::remove(path.c_str());

  Job bad = good;
  bad.odir = bad_folder + "/";
  JobResults together;
  std::string failure;
  RecordingObserver quiet_good, quiet_bad;
  std::thread good_thread([&] { together = bandstat::run(good, &quiet_good); });
  std::thread bad_thread([&] { failure = error_of([&] { bandstat::run(bad, &quiet_bad); }); });
  good_thread.join();
  bad_thread.join();
  EXPECT_NE(failure.find(bad_folder), std::string::npos) << failure;
  const std::map<std::string, std::string> beside = files_of(together, good_folder);
  ASSERT_EQ(beside.size(), alone.size());
  for (const auto& file : alone) {
    ASSERT_EQ(beside.count(file.first), 1u) << file.first;
    EXPECT_TRUE(beside.at(file.first) == file.second) << file.first << " differs";
  }
}

// A job cancelled by its observer stops within a block, saves its checkpoint, leaves no
// incomplete file and is reported as interrupted.
TEST(Library, AnObserverCancelsAJob) {
  TempDir dir;
  const Job job = bandstat::load_job(
      bandstat::configure({"-seed", "5", "-n", "2000", "-ar", "0.01", "-nfis", "3", "-nfst", "3",
                           "-nprocs", "2", "-od", dir.path() + "/"}),
      example_input());
  RecordingObserver observer;
  observer.cancel_at(20);
  ErrorCode code = ErrorCode::failed;
  const std::string message = error_of([&] { bandstat::run(job, &observer); }, &code);
  EXPECT_EQ(code, ErrorCode::interrupted);
  EXPECT_EQ(
      message.rfind("Cancelled; checkpoint written to " + dir.path() + "/example_checkpoint", 0),
      0u)
      << message;
  EXPECT_TRUE(file_exists(dir.file("example_checkpoint")));
  // The gauge stopped well before the end of the pilot run.
  EXPECT_LT(observer.seen().at("pilot").back(), 100);
  // What is left is what an interrupt leaves: the check file, the checkpoint, and the
  // accepted-draw files it goes on from (kept under their temporary names).
  DIR* folder = opendir(dir.path().c_str());
  ASSERT_NE(folder, nullptr);
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    EXPECT_TRUE(
        matches(name, "^example_(check-input[.]txt|checkpoint.*|F(is|st)[1-4][.]txt[.]part)$"))
        << name;
  }
  closedir(folder);
}
