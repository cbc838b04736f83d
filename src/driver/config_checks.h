// SPDX-License-Identifier: GPL-3.0-or-later
// The rules a run configuration must keep, and the refusals that name the option at fault.
// One set of rules serves the command line and a Config set in code through the library, so
// both see the same messages; what differs is only how an option counts as given and how its
// value is shown, which a GivenOptions answers.
#pragma once

#include <string>

#include "core/api.h"

// What the refusals of a configuration say of an option: whether it was given, and its value
// as given. The command line's are the words typed; a Config set in code gives its fields,
// those that differ from a fresh Config's counting as given.
class GivenOptions {
 public:
  virtual ~GivenOptions() = default;
  virtual bool given(const char* name) const = 0;
  // The value for a refusal message: quoted, or "(default)" when it was not given.
  std::string shown(const char* name) const {
    return given(name) ? "\"" + value(name) + "\"" : std::string("(default)");
  }

 protected:
  virtual std::string value(const char* name) const = 0;
};

// Values that would make a run impossible or unbounded are refused before any job starts
// (a bandstat::Error naming the option).
void check_configuration(const GivenOptions& opt, const Config& config);

// Applies to a Config set in code every rule the command line applies to its options, with
// the command line's messages (the Config's values shown as if typed).
void check_config(const Config& config);
