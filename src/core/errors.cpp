// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/errors.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

std::string format_text(const char* format, va_list args) {
  va_list again;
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

void fail(ErrorCode code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = format_text(format, args);
  va_end(args);
  throw Error(code, message);
}

void fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = format_text(format, args);
  va_end(args);
  throw Error(ErrorCode::failed, message);
}

void fail_with_notice(ErrorCode code, const char* notice, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = format_text(format, args);
  va_end(args);
  throw Error(code, message, bandstat::ErrorStream::standard_error, notice);
}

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
  return "an unknown error";
}

}  // namespace bandstat
