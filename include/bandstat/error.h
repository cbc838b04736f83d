// SPDX-License-Identifier: GPL-3.0-or-later
// How the library reports a failure: every refusal, unusable input, failed write or
// interrupted job is thrown as a bandstat::Error, whose message is the one the program
// prints for it, word for word. Nothing in the library ends the process.
#pragma once

#include <stdexcept>
#include <string>

namespace bandstat {

// What kind of failure an Error is. The values are stable: a caller may store them.
enum class ErrorCode {
  failed = 1,             // a failure of none of the kinds below
  invalid_option,         // an option that does not exist, or a value it does not take
  invalid_configuration,  // options (or a Config set in code) that break a rule together
  input_unreadable,       // an input file that cannot be opened or read
  input_malformed,        // an input file whose content cannot be used
  output_failed,          // an output file that cannot be created, written or renamed
  insufficient_memory,    // the job needs more memory than the machine can give it
  resume_failed,          // a checkpoint or table file that cannot be used
  estimation_failed,      // the data give too little to estimate from
  cluster_failed,         // the processes of a cluster run could not work together
  interrupted,            // cancelled by its observer (or a signal)
  internal,               // a fault of the library itself ("Bug detected")
};

// One line that says what `code` means, as strerror does for errno values.
const char* error_code_text(ErrorCode code);

// Where the program prints an error's message. Most go to standard error; the refusals of
// the command line have always gone to standard output, where scripts read them.
enum class ErrorStream { standard_error, standard_output };

class Error : public std::runtime_error {
 public:
  // `message`: the text the program prints (with standard_output, exactly as printed,
  // line breaks included; with standard_error, without the final line break). `notice`:
  // the short line a few errors print on standard output before the message (empty: none).
  Error(ErrorCode code, const std::string& message,
        ErrorStream stream = ErrorStream::standard_error, const std::string& notice = {})
      : std::runtime_error(message), code_(code), stream_(stream), notice_(notice) {}

  ErrorCode code() const noexcept { return code_; }
  ErrorStream stream() const noexcept { return stream_; }
  const std::string& notice() const noexcept { return notice_; }

 private:
  ErrorCode code_;
  ErrorStream stream_;
  std::string notice_;
};

}  // namespace bandstat
