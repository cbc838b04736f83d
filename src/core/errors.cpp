// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/errors.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

// Formats a printf-style message in two passes: vsnprintf with a null buffer only measures, then
// the text is written into a buffer of that length plus one for the terminating zero. A length of
// zero or a negative one (an encoding failure) gives an empty string. For example, "rank %d" with
// 3 measures 6 and fills 7 bytes, of which 6 are kept.
std::string format_text(const char* format, va_list args) {
  va_list again;
  // The measuring call consumes `args`, so the second call needs its own copy of the list.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  std::string text;
  if (length > 0) {
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, again);
    text.assign(buffer.data(), static_cast<size_t>(length));
  }
  va_end(again);
  return text;
}

// Throws an Error with the code the caller gives; it never returns.
void fail(ErrorCode code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = format_text(format, args);
  va_end(args);
  throw Error(code, message);
}

namespace {

// The kind of a failure raised without a code, from the first words of its message: the
// messages of each kind open alike ("Cannot create ...", "Bug detected: ..."), so a new
// message of a known kind gets its code without one at every call.
ErrorCode code_of_message(const std::string& message) {
  // The first opening that matches wins, checked in the order listed here.
  static const struct {
    const char* opening;
    ErrorCode code;
  } kinds[] = {
      {"Bug detected", ErrorCode::internal},
      {"Cannot create", ErrorCode::output_failed},
      {"Cannot write", ErrorCode::output_failed},
      {"Could not create", ErrorCode::output_failed},
      {"Could not write", ErrorCode::output_failed},
      {"Could not open file", ErrorCode::output_failed},  // for writing: inputs are opened apart
      {"Could not read", ErrorCode::input_unreadable},
      {"Cannot resume", ErrorCode::resume_failed},
      {"Cannot use the reference table file", ErrorCode::resume_failed},
      {"Out of memory", ErrorCode::insufficient_memory},
      {"Not enough memory", ErrorCode::insufficient_memory},
      {"Invalid value", ErrorCode::invalid_option},
      {"Input file", ErrorCode::input_malformed},
      {"Regression failed", ErrorCode::estimation_failed},
      {"The processes", ErrorCode::cluster_failed},
      {"The run stops after an error on MPI rank", ErrorCode::cluster_failed},
      {"The MPI ranks", ErrorCode::cluster_failed},
  };
  // rfind with position 0 only looks for `opening` at the very start, so this is a prefix test.
  // "Cannot write the table" gets output_failed, while "We cannot write" matches nothing.
  for (const auto& kind : kinds)
    if (message.rfind(kind.opening, 0) == 0) return kind.code;
  // A message with no known opening gets the generic code.
  return ErrorCode::failed;
}

}  // namespace

// Without a code, the code comes from the message's first words through code_of_message, so the
// message text decides how the failure is classified.
void fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = format_text(format, args);
  va_end(args);
  throw Error(code_of_message(message), message);
}

// The notice goes with the Error, and the message is sent to standard error.
void fail_with_notice(ErrorCode code, const char* notice, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = format_text(format, args);
  va_end(args);
  throw Error(code, message, bandstat::ErrorStream::standard_error, notice);
}

// Always invalid_option, whatever the text, and printed on standard output rather than standard
// error.
void fail_on_stdout(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = format_text(format, args);
  va_end(args);
  throw Error(ErrorCode::invalid_option, message, bandstat::ErrorStream::standard_output);
}

namespace bandstat {

const char* error_code_text(ErrorCode code) {
  switch (code) {
    case ErrorCode::failed:
      return "the job failed";
    case ErrorCode::invalid_option:
      return "an option that does not exist, or a value it does not take";
    case ErrorCode::invalid_configuration:
      return "options that break a rule together";
    case ErrorCode::input_unreadable:
      return "an input file that cannot be opened or read";
    case ErrorCode::input_malformed:
      return "an input file whose content cannot be used";
    case ErrorCode::output_failed:
      return "an output file that cannot be created, written or renamed";
    case ErrorCode::insufficient_memory:
      return "the job needs more memory than the machine can give it";
    case ErrorCode::resume_failed:
      return "a checkpoint or table file that cannot be used";
    case ErrorCode::estimation_failed:
      return "the data give too little to estimate from";
    case ErrorCode::cluster_failed:
      return "the processes of a cluster run could not work together";
    case ErrorCode::interrupted:
      return "the job was interrupted";
    case ErrorCode::internal:
      return "a fault of the library itself";
  }
  // Reached only for a value outside the enumerators, such as an integer cast to ErrorCode.
  return "an unknown error";
}

}  // namespace bandstat
