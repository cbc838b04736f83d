// SPDX-License-Identifier: GPL-3.0-or-later
// The reference table's memory: what a table of so many simulations takes, how much of the
// machine it may have, and its allocation, refused with the figures and the option to change
// when it would not fit. Every analysis that keeps a table goes through here (the pilot run's
// table for -cv and -gof, the simulations of -method joint, the pair tables of -pairwise), so
// none of them owns it.
#pragma once

#include "core/api.h"
#include "core/reference_table.h"

// Bytes of the reference table of a pilot run of `size` replicates.
double reference_table_bytes(long long size, int npop, int nc_fis, int nc_fst);

// The memory the reference table may take: the machine's physical memory less a quarter
// (the pilot distances, the accepted draws and the system need the rest).
double reference_table_memory_limit();

// Allocates `table` for `size` replicates of the current job (a pilot run with -cv or -gof,
// the simulations of -method joint), or ends the run with a message giving the figure when
// the table and `extra_bytes` (what is computed from the table) would exceed `memory_limit`
// bytes, or the table cannot be allocated.
void prepare_reference_table(const Job& job, ReferenceTable& table, long long size,
                             double memory_limit, double extra_bytes = 0.0);
