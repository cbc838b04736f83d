// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/job_context.h"

#include <cstdarg>

#include "core/errors.h"

namespace {

// The program's console: the observer's defaults. Never freed, as a detached thread may
// print after the static destructors have run.
ProgressObserver& program_console() {
  static ProgressObserver* console = new ProgressObserver();
  return *console;
}

JobContext& program_context() {
  static JobContext* context = new JobContext(nullptr);
  return *context;
}

thread_local JobContext* current = nullptr;

}  // namespace

JobContext::JobContext(ProgressObserver* observer)
    : observer_(observer ? observer : &program_console()) {}

JobContext& current_job() { return current ? *current : program_context(); }

JobScope::JobScope(JobContext& context) : previous_(current) { current = &context; }

JobScope::~JobScope() { current = previous_; }

void console_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = format_text(format, args);
  va_end(args);
  current_job().observer().console(text);
}

void warning_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = format_text(format, args);
  va_end(args);
  current_job().observer().warning(text);
}
