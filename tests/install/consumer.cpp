// SPDX-License-Identifier: GPL-3.0-or-later
// A program of a library user's, built against the installed headers and archive only
// (tests/install/check-installed.sh builds it with pkg-config and with find_package). In one
// process it meets every failure as a bandstat::Error and carries on: a refused option, a
// missing and a malformed input, a Config changed in code; it runs a job whose console and
// warnings reach only its observer, a job cancelled by its observer, and a good job beside
// a failing one on two threads.
//
// Usage, from a scratch folder: consumer EXAMPLE EXPECTED
//   EXAMPLE   examples/example.txt
//   EXPECTED  a folder with the program's standard output and error for the same failures
//             (NAME.out, NAME.err); malformed.txt, the malformed input, is in the current
//             folder, and missing.txt is not.
// Every line it prints on standard output starts with "consumer: ", so that the script can
// tell a job's console that leaked there. It writes the short job's captured console and
// warnings to library.console and library.warnings, its files under library/. Status 0
// when every check holds.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bandstat/bandstat.h"

namespace {

namespace fs = std::filesystem;
using bandstat::ErrorCode;

int failures = 0;

void passed(const std::string& what) {
  std::printf("consumer: ok: %s\n", what.c_str());
  std::fflush(stdout);
}

void failed(const std::string& what) {
  std::fprintf(stderr, "consumer: FAILED: %s\n", what.c_str());
  ++failures;
}

void expect(bool holds, const std::string& what) { holds ? passed(what) : failed(what); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The short job of the example the script also runs with the program, into `folder`.
bandstat::Config short_job(const std::string& folder) {
  return bandstat::configure({"-seed", "11", "-n", "100", "-ar", "0.1", "-nfis", "3", "-nfst", "3",
                              "-s", "stats.txt", "-od", folder + "/"});
}

// The observer of a user who shows the job in a window of its own: it keeps the console,
// the warnings and the progress, and cancels the job once `cancel_after` reports of
// progress have come (0: never).
class Capture : public bandstat::ProgressObserver {
 public:
  explicit Capture(int cancel_after = 0) : cancel_after_(cancel_after) {}

  void on_progress(const char*, int) override {
    std::lock_guard<std::mutex> hold(lock_);
    ++reports_;
  }
  void console(const std::string& text) override {
    std::lock_guard<std::mutex> hold(lock_);
    console_ += text;
  }
  void warning(const std::string& text) override {
    std::lock_guard<std::mutex> hold(lock_);
    warnings_ += text;
  }
  bool cancelled() override {
    std::lock_guard<std::mutex> hold(lock_);
    if (cancel_after_ == 0 || reports_ < cancel_after_) return false;
    said_cancel_ = true;
    return true;
  }

  std::string console_text() {
    std::lock_guard<std::mutex> hold(lock_);
    return console_;
  }
  std::string warning_text() {
    std::lock_guard<std::mutex> hold(lock_);
    return warnings_;
  }
  int reports() {
    std::lock_guard<std::mutex> hold(lock_);
    return reports_;
  }
  bool said_cancel() {
    std::lock_guard<std::mutex> hold(lock_);
    return said_cancel_;
  }

 private:
  std::mutex lock_;
  int cancel_after_;
  int reports_ = 0;
  bool said_cancel_ = false;
  std::string console_, warnings_;
};

// Every file a job left, by name, with its bytes; the run record without the lines of its
// times, which differ from run to run.
std::map<std::string, std::string> files_of(const bandstat::JobResults& r) {
  std::map<std::string, std::string> out;
  for (const std::string& path : r.files) {
    std::string text = read_file(path);
    if (path.size() > 8 && path.compare(path.size() - 8, 8, "_run.txt") == 0) {
      std::istringstream lines(text);
      std::string line, kept;
      while (std::getline(lines, line))
        if (line.rfind("start:", 0) != 0 && line.rfind("end:", 0) != 0 &&
            line.rfind("wall seconds:", 0) != 0 && line.rfind("CPU seconds:", 0) != 0 &&
            line.rfind("checkpoints written:", 0) != 0)
          kept += line + "\n";
      text = kept;
    }
    out[fs::path(path).filename().string()] = text;
  }
  return out;
}

// `call` must throw a bandstat::Error of one of `codes`, which the program, on the same
// case, printed as EXPECTED/name.out and name.err: the message on the error's stream (a
// notice first on standard output where it has one), and nothing else.
void expect_error(const std::string& name, const fs::path& expected, std::vector<ErrorCode> codes,
                  const std::function<void()>& call) {
  try {
    call();
    failed(name + ": nothing was thrown");
    return;
  } catch (const bandstat::Error& e) {
    std::printf("consumer: %s: bandstat::Error %d: %s\n", name.c_str(), static_cast<int>(e.code()),
                e.what());
    std::string out, err;
    if (e.stream() == bandstat::ErrorStream::standard_output) {
      out = e.what();
    } else {
      if (!e.notice().empty()) out = e.notice() + "\n";
      err = std::string(e.what()) + "\n";
    }
    bool code_expected = false;
    for (ErrorCode c : codes) code_expected = code_expected || e.code() == c;
    expect(code_expected, name + ": the error's code");
    expect(out == read_file(expected / (name + ".out")) &&
               err == read_file(expected / (name + ".err")),
           name + ": the message the program prints");
  } catch (const std::exception& e) {
    failed(name + ": threw another exception: " + e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: consumer EXAMPLE EXPECTED\n");
    return 2;
  }
  const std::string example = argv[1];
  const fs::path expected = argv[2];
  for (const char* folder : {"library", "cancel", "refused", "vanishing"})
    fs::create_directories(folder);

  // A short job with an observer: its console and warnings come to the observer alone.
  std::map<std::string, std::string> alone;
  std::vector<bandstat::ParameterEstimate> alone_estimates;
  try {
    Capture observer;
    const bandstat::JobResults r =
        bandstat::run(bandstat::load_job(short_job("library"), example), &observer);
    alone = files_of(r);
    alone_estimates = r.estimates;
    write_file("library.console", observer.console_text());
    write_file("library.warnings", observer.warning_text());
    expect(r.estimates.size() == 8, "the short job's 8 estimates");
    expect(alone.count("stats.txt") == 1, "the short job's statistics file");
    expect(!observer.console_text().empty(), "the short job's console reached the observer");
    expect(observer.reports() > 0, "the short job reported its progress");
  } catch (const std::exception& e) {
    failed(std::string("the short job threw: ") + e.what());
  }

  // A job cancelled by its observer once its pilot run has made some progress.
  {
    Capture observer(10);
    try {
      bandstat::run(
          bandstat::load_job(bandstat::configure({"-seed", "5", "-n", "1000", "-ar", "0.02", "-s",
                                                  "stats.txt", "-od", "cancel/"}),
                             example),
          &observer);
      failed("the cancelled job ran to its end");
    } catch (const bandstat::Error& e) {
      std::printf("consumer: cancelled job: %s\n", e.what());
      expect(e.code() == ErrorCode::interrupted, "the cancelled job threw ErrorCode::interrupted");
      expect(observer.said_cancel(), "the job was cancelled by its observer");
      expect(!fs::exists("cancel/stats.txt"), "the cancelled job wrote no statistics file");
    } catch (const std::exception& e) {
      failed(std::string("the cancelled job threw another exception: ") + e.what());
    }
  }

  // The failures, each met as a bandstat::Error with the program's message.
  expect_error("bad_option", expected, {ErrorCode::invalid_option}, [] {
    bandstat::configure({"-n", "abc"});
  });
  expect_error("missing_input", expected, {ErrorCode::input_unreadable},
               [] { bandstat::load_job(bandstat::configure({}), "missing.txt"); });
  expect_error("malformed_input", expected, {ErrorCode::input_malformed},
               [] { bandstat::load_job(bandstat::configure({}), "malformed.txt"); });
  // A Config changed in code after configure() checked it: run() refuses it as the
  // command line refuses -n 1.
  expect_error("refused_config", expected,
               {ErrorCode::invalid_configuration, ErrorCode::invalid_option}, [&] {
                 bandstat::Job job = bandstat::load_job(short_job("refused"), example);
                 job.nb_final = 1;
                 Capture quiet;
                 bandstat::run(job, &quiet);
               });

  // The short job again beside one whose output folder is gone once its input is read: the
  // failing job throws, and the good one leaves the files it left alone.
  for (const auto& file : alone) fs::remove(fs::path("library") / file.first);
  try {
    const bandstat::Job good = bandstat::load_job(short_job("library"), example);
    const bandstat::Job doomed = bandstat::load_job(short_job("vanishing"), example);
    fs::remove_all("vanishing");
    bandstat::JobResults good_results;
    std::string good_failure, doomed_failure;
    ErrorCode doomed_code = ErrorCode::failed;
    bool doomed_threw = false;
    Capture good_observer, doomed_observer;
    std::thread good_thread([&] {
      try {
        good_results = bandstat::run(good, &good_observer);
      } catch (const std::exception& e) {
        good_failure = e.what();
      }
    });
    std::thread doomed_thread([&] {
      try {
        bandstat::run(doomed, &doomed_observer);
        doomed_failure = "nothing was thrown";
      } catch (const bandstat::Error& e) {
        doomed_threw = true;
        doomed_code = e.code();
        doomed_failure = e.what();
      } catch (const std::exception& e) {
        doomed_failure = std::string("not a bandstat::Error: ") + e.what();
      }
    });
    good_thread.join();
    doomed_thread.join();
    std::printf("consumer: the job without its folder: bandstat::Error %d: %s\n",
                static_cast<int>(doomed_code), doomed_failure.c_str());
    expect(doomed_threw && doomed_code == ErrorCode::output_failed,
           "the job without its folder threw ErrorCode::output_failed");
    expect(good_failure.empty(), "the job beside it succeeded" +
                                     (good_failure.empty() ? "" : ": it threw " + good_failure));
    expect(files_of(good_results) == alone,
           "the job beside it left the files it leaves alone, byte for byte");
    bool same_estimates = good_results.estimates.size() == alone_estimates.size();
    for (size_t i = 0; same_estimates && i < alone_estimates.size(); ++i)
      same_estimates = good_results.estimates[i].mean == alone_estimates[i].mean &&
                       good_results.estimates[i].hpdi_low == alone_estimates[i].hpdi_low;
    expect(same_estimates, "the job beside it gave the estimates it gives alone");
  } catch (const std::exception& e) {
    failed(std::string("the two jobs at once: ") + e.what());
  }

  std::printf("consumer: %s\n", failures == 0 ? "every check holds" : "some checks failed");
  return failures == 0 ? 0 : 1;
}
