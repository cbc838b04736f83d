// SPDX-License-Identifier: GPL-3.0-or-later
// The start of the program: the command line read into a run configuration, the jobs made
// from its input files and run one after the other, and a failure printed. The option table
// is in options_table.h, the rules of a configuration in config_checks.h, -resume in
// resume.h.
#pragma once

#include <string>
#include <vector>

#include "core/api.h"
#include "core/run_state.h"

class AnyOption;

// Everything main does but printing a failure: returns the exit status of a normal end, and
// throws a bandstat::Error for a failed one. `remote`: the other
// processes that simulate blocks for every job's runs (the MPI build's other ranks; none in
// the plain program).
int run_program(int argc, char** argv, const RemoteRanks& remote = RemoteRanks());

// Refuses -convert without -s (a bandstat::Error): the conversion needs the statistics' estimates.
void refuse_conversion_without_statistics(AnyOption& parser);

// The run configuration that a parsed command line asks for. Values that would make a run
// impossible or unbounded are refused with a message naming the option (a bandstat::Error).
Config read_configuration(AnyOption& parser);

// Prints `error` as the program prints a failure: its notice and message on the streams
// it names.
void print_failure(const Error& error);

// The configuration that the options `options` ask for (the words after the program's name,
// without an input file), refused as the command line refuses them (a bandstat::Error).
Config configuration_of_options(const std::vector<std::string>& options);

// Job number `job_index` of a run (its input file's place on the command line, from 0):
// `config` with the input file `input_name` read into it, and its check file written. Input
// that cannot be used is refused with a message naming the file (a bandstat::Error).
Job make_job(const Config& config, int job_index, const std::string& input_name);

// The output-name stem of an input file name, when -o is not given.
std::string output_stem(const std::string& input_name);
