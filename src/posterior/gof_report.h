// SPDX-License-Identifier: GPL-3.0-or-later
// The goodness-of-fit test (-gof) of a job as the user meets it: the null data sets drawn,
// the test and the posterior predictive check run, their files and figure written, the
// verdicts printed and the warnings given. The sentences are here, apart from the test's
// computations, so that the wording can change without touching the statistics.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/api.h"
#include "core/predictive_draws.h"
#include "core/reference_table.h"
#include "posterior/gof_results.h"
#include "posterior/goodness_of_fit.h"

// The sentence printed for one set, e.g. "Population 7 (Fst statistics): the data lie
// farther from the simulations than 99% of the data sets simulated by the model
// (p = 0.0099). The model does not describe this population; ...".
std::string gof_verdict(const GofResult& r);

// The warning for a population whose sets in `failed` fail the test; names `gof_file`.
std::string gof_warning(int population, const std::vector<const GofResult*>& failed,
                        const std::string& gof_file);

// The null data sets of the test under -model choose: per population p, the first `count`
// rows, in the order that the test draws its rows in without choose, whose population p
// followed models[p] (its chosen model). That order is a prefix of one shuffle of the table
// seeded by `job_seed`, drawn further as needed, so a larger count extends a smaller one.
// Fails, naming the population and model, when the table holds fewer such rows.
std::vector<std::vector<long long>> gof_null_rows_of_models(const ReferenceTable& table,
                                                            const std::vector<int>& models,
                                                            int count, uint32_t job_seed);

// The test of the current job after its posterior analysis (and the cross-validation): the
// null sets chosen by the stream of the job's seed `job_seed`, estimation samples of `nearest`
// rows; writes STEM_gof.txt, STEM_gof_null.txt, STEM_ppc.txt (and STEM_gof.svg with -plot), prints
// the summary and warns on standard error for every population that fails.
void run_goodness_of_fit(const Job& job, const ReferenceTable& reference_table,
                         const PredictiveDraws& predictive_draws, long long nearest,
                         uint32_t job_seed);

// The same test on the sets of another estimation method (-method joint), which keeps no
// parameter vectors of accepted replicates: without the posterior predictive check (no
// STEM_ppc.txt), and said so in the summary.
void run_goodness_of_fit(const Job& job, const ReferenceTable& reference_table,
                         const std::vector<GofSet>& sets, long long nearest, uint32_t job_seed);
