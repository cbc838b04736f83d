// SPDX-License-Identifier: GPL-3.0-or-later
// How the library fails: every error that stops a job is thrown as a bandstat::Error
// (bandstat/error.h) carrying the message the program prints for it. Nothing here ends the
// process: the programs' main functions catch the error, print it and end with status 1;
// a caller of the library catches it and goes on.
#pragma once

#include "core/api.h"

// printf-style: throws an Error of `code` whose message is the formatted text (printed by
// the program on standard error, with a line break added).
[[noreturn]] void fail(ErrorCode code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// As above, with the code that the message's first words name ("Bug detected": internal,
// "Cannot create": output_failed, ...; none: ErrorCode::failed).
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// As fail, with `notice`: the short line that has always announced this error on standard
// output, the detail going to standard error.
[[noreturn]] void fail_with_notice(ErrorCode code, const char* notice, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The refusals of the command line and the option parser, whose texts the program prints on
// standard output exactly as given (no line break added): ErrorCode::invalid_option.
[[noreturn]] void fail_on_stdout(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The printf-style text, formatted.
std::string format_text(const char* format, va_list args);
