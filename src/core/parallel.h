// SPDX-License-Identifier: GPL-3.0-or-later
// A pool of threads for the analyses after the simulation runs (cross-validation,
// goodness of fit), whose results are written by task index and so do not depend on the
// number of threads.
#pragma once

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "core/job_context.h"

// Runs `work` on `threads` threads, this one among them (at most `tasks` in all), and waits
// for them. `work` takes its tasks from a shared counter; a thread the system refuses leaves
// its share to the others. The threads work for the calling thread's job; the first failure
// of any of them is thrown here once all have ended, and so is the job's cancellation (the
// tasks stop taking work once it is cancelled).
template <class Work>
void run_on_threads(int threads, int tasks, Work work) {
  std::mutex lock;
  std::exception_ptr failure;
  auto guarded = [&] {
    try {
      work();
    } catch (...) {
      std::lock_guard<std::mutex> hold(lock);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < std::min(threads, tasks); ++t) {
    try {
      pool.push_back(start_job_thread(guarded));
    } catch (const std::exception&) {
      break;  // the threads that started, and this one, do the work
    }
  }
  guarded();
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
  if (job_cancelled()) throw bandstat::Error(bandstat::ErrorCode::interrupted, "Cancelled");
}
