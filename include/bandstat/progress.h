// SPDX-License-Identifier: GPL-3.0-or-later
// What a caller of the library learns of a job while it runs, and how it stops one.
#pragma once

#include <string>

namespace bandstat {

// The defaults are the program's: the console on the process's standard output, the
// warnings on its standard error, no progress reported, never cancelled. A caller
// overrides what it wants to capture. Every call may come from a worker thread, one at a
// time per job; they must return quickly and must not call back into the job.
class ProgressObserver {
 public:
  virtual ~ProgressObserver() = default;

  // Stage `stage` ("pilot", "production", "reference table") has reached `percent` (1 to
  // 100, each value once, rising).
  virtual void on_progress(const char* stage, int percent);

  // A text the job prints on the console (standard output), the progress gauge's
  // characters included, exactly as the program prints it: line breaks are in `text`.
  virtual void console(const std::string& text);

  // A text the job prints on standard error (a warning or a notice), line break included.
  virtual void warning(const std::string& text);

  // Asked between blocks of simulations and between the analyses of a job. Once it
  // returns true the job stops as an interrupt stops the program (a checkpoint is written
  // where the job keeps one, the files still incomplete are removed) and run() throws a
  // bandstat::Error with ErrorCode::interrupted.
  virtual bool cancelled();
};

}  // namespace bandstat
