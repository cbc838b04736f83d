// SPDX-License-Identifier: GPL-3.0-or-later
// bandstat as a library: the program's jobs, callable from C++ (a binding, a service, a test
// that runs two seeds side by side).
//
//   using namespace bandstat;
//   Config config = configure({"-seed", "42", "-n", "1000", "-s", "stats.txt"});
//   Job job = load_job(config, "alleles.txt");
//   JobResults r = run(job);  // r.estimates, r.diagnostics, r.files ...
//
// A job writes the files the program would write for it, where its options say, and tells
// its observer (bandstat/progress.h) what the program would print. Jobs share nothing:
// several may run at once on threads of one process, each with its own Job (their output
// names must differ). Every failure is thrown as a bandstat::Error (bandstat/error.h) with
// the program's message; a failed job leaves no incomplete file, and the process goes on.
#pragma once

#include <string>
#include <vector>

#include "bandstat/config.h"
#include "bandstat/error.h"
#include "bandstat/job.h"
#include "bandstat/job_results.h"
#include "bandstat/progress.h"

namespace bandstat {

// The configuration that the command-line options `options` ask for (the words after the
// program's name, with no input file: "-n", "1000", ...), checked as the command line
// checks them: the parser, then check().
Config configure(const std::vector<std::string>& options);

// Applies to `config` every rule the command line applies to its options, and throws the
// command line's refusal for the first one broken. For a Config built or changed in code;
// run() calls it too.
void check(const Config& config);

// A job of `config` on the input file `input` (any layout the program reads): the file is
// read and its check file written. The job's command line is the configuration's options
// followed by `input`, so that its run record names it and an interrupted job goes on with
// the program's -resume. `observer` (null: the program's standard error) receives the
// reader's warnings.
Job load_job(const Config& config, const std::string& input, ProgressObserver* observer = nullptr);

// Runs the job to its end and returns its summaries and the names of the files it left.
// `observer` (null: the program's console, never cancelled) learns of the job's progress
// and console, and may cancel it.
JobResults run(const Job& job, ProgressObserver* observer = nullptr);

}  // namespace bandstat
