// SPDX-License-Identifier: GPL-3.0-or-later
// The options of the command line: one table of every option with its usage line, how the
// parser is set up from it, the refusal of words that name no option (with the nearest name
// as a suggestion), and the reading of an option's value as a number. Kept apart from the
// reading of a configuration so that the table is the one place an option is declared, and
// so that -resume, which reads a saved command line again, can share it.
#pragma once

#include <string>
#include <vector>

class AnyOption;

// One option: its name, whether it takes a value (the next word) or is a flag (given or
// not), and its usage line (the trailing blanks are part of the text).
struct OptionRow {
  const char* name;
  bool takes_value;
  const char* usage;
};

// Every option, one row each in the order of the usage text.
const std::vector<OptionRow>& option_rows();

// Sets `parser` up as the program reads its command line: the usage lines, the flags and
// the options that take a value.
void register_options(AnyOption& parser);

// The names that register_options registers, without the leading "-", in the order of the
// usage text.
std::vector<std::string> option_names();

// Refuses a parsed command line with an unknown option or an option whose value is missing
// (a bandstat::Error).
void refuse_unusable_words(AnyOption& parser);

// The value of option `name` as a whole number (digits, an optional sign, nothing else, and
// within an int), or `fallback` when the option is not given.
int whole_value(AnyOption& opt, const char* name, int fallback);

// The value of option `name` as a finite number ("0.05", "5e-2"; nothing after it), or
// `fallback` when the option is not given.
double number_value(AnyOption& opt, const char* name, double fallback);

// The value text of an option for a refusal message ("(default)" when it was not given).
std::string shown_value(AnyOption& opt, const char* name);
