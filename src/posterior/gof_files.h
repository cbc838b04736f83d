// SPDX-License-Identifier: GPL-3.0-or-later
// The files of the goodness-of-fit test: STEM_gof.txt (a row per statistic set: D of the
// observed data, the null median and 95% quantile, the p-value), STEM_gof_null.txt (D of
// every null data set) and STEM_ppc.txt (the posterior predictive check). Kept apart from
// the test so that their layout, which users and scripts read, is in one place.
#pragma once

#include <vector>

#include "core/api.h"
#include "posterior/gof_results.h"
#include "posterior/goodness_of_fit.h"

// STEM_gof.txt of `results`.
void write_gof_file(const Job& job, const std::vector<GofResult>& results);

// STEM_gof_null.txt: the D of every null data set of `results`, with its table row. The
// sets share their rows ("pod row Fis1 ... FstJ"), except under -model choose, where the
// rows of each population are those of its chosen model, shared by its Fis and Fst sets
// ("pod row1 ... rowJ Fis1 ... FstJ").
void write_null_file(const Job& job, const std::vector<GofResult>& results);

// STEM_ppc.txt of the posterior predictive check's `rows`.
void write_ppc_file(const Job& job, const std::vector<PpcRow>& rows);
