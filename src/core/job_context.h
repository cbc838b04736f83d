// SPDX-License-Identifier: GPL-3.0-or-later
// The job a thread works for. Jobs share nothing, but the code that prints a console line or
// creates an output file is far down the call tree of a job; rather than thread the job's
// observer and file list through every signature, each thread knows the job it works for.
// A job's run sets it on the calling thread (JobScope), and every thread a job starts
// inherits it (start_job_thread). A thread that works for no job uses the program's console.
#pragma once

#include <string>
#include <thread>
#include <utility>

#include "core/api.h"

class JobContext {
 public:
  // `observer`: the caller's (null: the program's console, never cancelled).
  explicit JobContext(ProgressObserver* observer);
  ProgressObserver& observer() const { return *observer_; }

  // The checkpoint a cancelled job wrote, for the message that ends it (empty: none). Set
  // and read on the job's own thread.
  const std::string& checkpoint_written() const { return checkpoint_written_; }
  void set_checkpoint_written(const std::string& path) { checkpoint_written_ = path; }

 private:
  ProgressObserver* observer_;
  std::string checkpoint_written_;
};

// The context of the calling thread: the job it works for, or the program's.
JobContext& current_job();

// While it lives, the calling thread works for `context`.
class JobScope {
 public:
  explicit JobScope(JobContext& context);
  ~JobScope();
  JobScope(const JobScope&) = delete;
  JobScope& operator=(const JobScope&) = delete;

 private:
  JobContext* previous_;
};

// A thread that works for the calling thread's job.
template <class Work, class... Args>
std::thread start_job_thread(Work&& work, Args&&... args) {
  JobContext* job = &current_job();
  return std::thread(
      [job](auto&& w, auto&&... a) {
        JobScope scope(*job);
        w(std::forward<decltype(a)>(a)...);
      },
      std::forward<Work>(work), std::forward<Args>(args)...);
}

// Whether the current job's observer has cancelled it: the analyses after the simulations
// ask it between their tasks.
inline bool job_cancelled() { return current_job().observer().cancelled(); }

// printf-style text to the current job's console (standard output for the program).
void console_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// printf-style text to the current job's warnings (standard error for the program).
void warning_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
