// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>

#include "bandstat/bandstat.h"
#include "core/job_context.h"
#include "core/output_file.h"
#include "driver/command_line.h"
#include "driver/config_checks.h"
#include "driver/run_driver.h"

namespace bandstat {

Config configure(const std::vector<std::string>& options) {
  return configuration_of_options(options);
}

void check(const Config& config) { check_config(config); }

Job load_job(const Config& config, const std::string& input, ProgressObserver* observer) {
  check_config(config);
  // The job's command line names its input, as the program's would: its run record shows
  // it, and the program's -resume goes on from its checkpoint.
  Config with_input = config;
  if (with_input.command_words.empty()) with_input.command_words.push_back("bandstat");
  with_input.command_words.push_back(input);
  // The check file is this call's own: a failure removes it if it is incomplete, and no
  // other job's file.
  JobContext context(observer);
  JobScope scope(context);
  try {
    return make_job(with_input, 0, input);
  } catch (...) {
    remove_incomplete_files_of_job();
    throw;
  }
}

JobResults run(const Job& job, ProgressObserver* observer) {
  check_config(job);
  return run_job(job, nullptr, RemoteRanks(), observer);
}

}  // namespace bandstat

namespace bandstat {

void ProgressObserver::on_progress(const char*, int) {}

#ifdef BANDSTAT_R_PACKAGE
// Inside R (the R package's build) the process's streams are not R's console, and R forbids
// writing to them: the package gives every job an observer of its own, and text told to no
// observer goes nowhere.
void ProgressObserver::console(const std::string&) {}

void ProgressObserver::warning(const std::string&) {}
#else
void ProgressObserver::console(const std::string& text) {
  // Flushed at once: whoever watches the program's progress sees it as it comes.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void ProgressObserver::warning(const std::string& text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}
#endif

bool ProgressObserver::cancelled() { return false; }

}  // namespace bandstat
