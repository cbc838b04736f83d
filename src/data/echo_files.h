// SPDX-License-Identifier: GPL-3.0-or-later
// What the input reader writes back out, so that a user can see how the input was read:
// the check file's sections (the settings, the counts of every population and locus, and for
// a matrix what each population held) and, for a matrix, the derived band counts as a file
// the program reads again. Apart from the reading itself, which only decides what goes in.
#pragma once

#include <fstream>
#include <string>

#include "core/api.h"
#include "data/matrix_counts.h"

// The head of the check file: the settings the input is read under.
void write_check_header(Job& job, std::ofstream& check);

// The counts of every population and locus of pop_target, in the check file.
void write_allele_counts(Job& job, std::ofstream& check);

// After the counts of a matrix input: what each population held, and the loci left out.
void write_population_summary(Job& job, std::ofstream& check, const MatrixCounts& m);

// The derived counts in the band-count format, named after the populations and loci of the
// matrix, so that they can be checked and given back to the program as input: written to
// counts_file_name(job) (core/output_names.h). `description` names the matrix's layout.
// Refused by an InputError when the file cannot be written.
void write_counts_file(Job& job, const MatrixCounts& m, const std::string& description);
