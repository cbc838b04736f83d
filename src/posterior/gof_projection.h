// SPDX-License-Identifier: GPL-3.0-or-later
// The goodness-of-fit figure's view of the reference table: its statistics projected on
// their first two principal components, the observed data among them. A computation of its
// own, apart from the test, since only the figure (-plot) needs it.
#pragma once

#include <string>
#include <vector>

#include "posterior/gof_results.h"
#include "posterior/goodness_of_fit.h"

// The reference rows of `sets` (one table: the same rows; pooled sets side by side, each
// its own population's row of the same data set; under -model choose, each set's rows of
// its model, the i-th of one beside the i-th of the others), their features side by side,
// standardised, projected on their first two principal components (power iteration on up to
// 1000 evenly spaced rows); `points` of those rows are kept for the figure.
GofProjection principal_projection(const std::vector<const GofSet*>& sets, const std::string& title,
                                   int points);

// The projections of the figure: per population and set for a few populations, per set
// over every population for many (`npop` populations).
std::vector<GofProjection> figure_projections(const std::vector<GofSet>& sets, int npop);
