// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a diagnostics row can be trusted, and the warning when not
// (diagnostics_warning.cpp).
#pragma once

#include <string>

#include "core/api.h"
#include "posterior/diagnostics.h"

// True when the row passes every check: Monte Carlo error at most a quarter of the
// posterior sd, no adjusted value at 0 or 1, no extrapolation.
bool row_trusted(const DiagnosticsRow& row);

// The warning for a row whose adjusted estimate is not to be trusted, without line end;
// empty when the row passes. `no_regression_file` is named as the fallback; the advice names
// the options of the estimation method `method` (the joint method has no -n: its draws come
// from -sims and -ar).
std::string diagnostics_warning(const char* parameter, int population, const DiagnosticsRow& row,
                                const std::string& no_regression_file,
                                EstimationMethod method = EstimationMethod::regression);
