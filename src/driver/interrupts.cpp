// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver/interrupts.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/output_file.h"
#include "driver/checkpoint.h"
#include "driver/run_record.h"
#include "driver/table_file.h"

namespace {

// The program's own handling of SIGINT and SIGTERM, which ends the process: the R package's
// build (BANDSTAT_R_PACKAGE) leaves it out, as R forbids ending the process and has its own
// handler of Ctrl-C, which cancels the job through its observer.
#ifndef BANDSTAT_R_PACKAGE
[[noreturn]] void end_on_signal(int signal_number) {
  // The workers are stopped by the end of the process itself: they hold nothing that must
  // be released, and the files they were writing are the incomplete ones removed here.
  // Holding the file registry from here on also stops any other thread from creating or
  // completing a file behind this clean-up.
  // A job in progress keeps its state first: the checkpoint, and the accepted-draw files it
  // needs, which are then no longer among the incomplete files.
  std::string program = "bandstat";
  const std::string checkpoint = checkpoint_on_signal(&program);
  // A -table file keeps the blocks simulated so far. The checkpoint of its job counts on
  // them already and tells how to go on: the file is named on its own only when no
  // checkpoint could be written.
  const std::string blocks_kept = save_table_files_on_signal();
  const std::string table = checkpoint.empty() ? blocks_kept : "";
  const std::vector<std::string> removed = remove_incomplete_files_at_exit();
  std::fflush(stdout);
  // On a terminal the message starts on a line of its own, after the progress gauge.
  const std::string line = (isatty(STDERR_FILENO) ? "\n" : "") +
                           interrupt_message(signal_number, removed, checkpoint, program) +
                           (table.empty() ? "" : "; " + table) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  const int status = 128 + signal_number;
  if (end_other_processes != nullptr) end_other_processes(status);
  // _Exit, not exit: the workers are still running, on the process-wide mutexes and streams
  // that exit() would destroy under them.
  std::_Exit(status);
}
#endif  // BANDSTAT_R_PACKAGE

std::string stop_message(std::string line, const std::vector<std::string>& removed,
                         const std::string& checkpoint, const std::string& program) {
  if (!checkpoint.empty()) {
    line += "; checkpoint written to " + checkpoint + "; resume with: " + program + " -resume " +
            checkpoint;
    if (removed.empty()) return line;
  }
  if (removed.empty()) return line + "; no incomplete file to remove";
  line += "; removed the incomplete file" + std::string(removed.size() > 1 ? "s" : "");
  for (size_t i = 0; i < removed.size(); ++i) line += (i ? ", " : " ") + removed[i];
  return line;
}

}  // namespace

void (*end_other_processes)(int status) = nullptr;

std::string interrupt_message(int signal_number, const std::vector<std::string>& removed,
                              const std::string& checkpoint, const std::string& program) {
  return stop_message(signal_number == SIGINT ? "Interrupted (SIGINT)"
                      : signal_number == SIGTERM
                          ? "Terminated (SIGTERM)"
                          : "Stopped by signal " + std::to_string(signal_number),
                      removed, checkpoint, program);
}

std::string cancellation_message(const std::vector<std::string>& removed,
                                 const std::string& checkpoint, const std::string& program) {
  return stop_message("Cancelled", removed, checkpoint, program);
}

#ifndef BANDSTAT_R_PACKAGE
void install_interrupt_handling() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, sig);
  }
  if (sigisemptyset(&set) || pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  std::thread([set] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    end_on_signal(sig);
  }).detach();
}
#endif  // BANDSTAT_R_PACKAGE
