// SPDX-License-Identifier: GPL-3.0-or-later
// The outputs of the models of reproduction (-model): the model file, one line per
// population with the models' posterior probabilities, the model of its estimates and the
// mating-system parameter's mean and HPDI; and the parameter's adjusted posterior sample
// (one column per population, NA under constant inbreeding), from which those summaries
// are computed.
#pragma once

#include <vector>

#include "core/api.h"
#include "posterior/posterior_samples.h"

// The lines of the model file, from the posterior (its samples are left as they are).
std::vector<ModelEstimate> summarise_models(const Job& job, const PosteriorSamples& posterior);

// Writes STEM_model.txt and STEM_mating.txt.
void write_model_outputs(const Job& job, const PosteriorSamples& posterior,
                         const std::vector<ModelEstimate>& models);
