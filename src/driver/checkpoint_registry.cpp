// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver/checkpoint_registry.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// Process-wide because the signal handler must find every job in progress without being
// handed it.
std::mutex registry_lock;
std::vector<CheckpointedJob*> active_jobs;

}  // namespace

void register_checkpointed_job(CheckpointedJob* job) {
  std::lock_guard<std::mutex> hold(registry_lock);
  active_jobs.push_back(job);
}

void unregister_checkpointed_job(CheckpointedJob* job) {
  std::lock_guard<std::mutex> hold(registry_lock);
  active_jobs.erase(std::remove(active_jobs.begin(), active_jobs.end(), job), active_jobs.end());
}

std::string checkpoint_on_signal(std::string* program) {
  // Never released: the process ends after it. Every job in progress is saved; the first
  // one's name goes into the message (the program runs one job at a time).
  registry_lock.lock();
  std::string first;
  for (CheckpointedJob* job : active_jobs) {
    std::string word;
    const std::string name = job->save_on_signal(word);
    if (first.empty() && !name.empty()) {
      first = name;
      if (program && !word.empty()) *program = word;
    }
  }
  return first;
}
