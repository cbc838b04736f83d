// SPDX-License-Identifier: GPL-3.0-or-later
// The observed summary statistics of an input, computed once its counts are read and
// checked: the same statistics the simulations are measured by, so that the two compare.
// Apart from the reader because they are a computation on the counts, not a reading.
#pragma once

#include <vector>

#include "core/api.h"

// Fills target_fis and target_fst from pop_target, over every locus in file order,
// unfiltered. `T0` and `T1` are the totals of every locus over the populations: the
// individuals sampled and those with the band.
void compute_observed_statistics(Job& job, std::vector<int>& T0, std::vector<int>& T1);
