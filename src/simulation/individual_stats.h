// SPDX-License-Identifier: GPL-3.0-or-later
// The individual statistics of a population (-model): what band absences that go together
// across loci within an individual, and repeated genotypes, leave in a sample, which the
// band frequencies cannot see. One function computes them for the observed data and for
// every simulated data set, from the same packed layout, so that both are measured alike.
//
// An individual's scores are packed 64 loci to a 64-bit word (bit l % 64 of word l / 64):
// `absent` has the bit of every locus where the individual lacks the band, `scored` the bit
// of every locus it was scored at. A missing score counts nowhere: it adds nothing to the
// individual's absence count (its locus's expected absence is left out too) and the
// distances between two individuals run over the loci both were scored at. A simulated data
// set carries the observed data's missing cells, so whatever a missing cell hides, it hides
// in both.
//
// The statistics, with p_l the absence frequency at locus l among the scored individuals,
// v_l = p_l (1 - p_l), S = sum v_l, and D_i = sum over the loci i was scored at of
// (absent_il - p_l), the individual's centred absence count:
//   0 log(V / S), V the variance of D_i over the individuals (divisor n); 1 under
//     independent loci gives 0; floored at log(0.001); 0 when S = 0;
//   1 rd = (V - S) / ((sum sqrt v_l)^2 - S): the mean standardised covariance of absences
//     between loci (0 when the denominator is not positive);
//   2, 3 skewness and excess kurtosis of the D_i (0 without spread);
//   4, 5, 6 the 10 %, 50 % and 90 % quantiles of (D_i - mean D) / sqrt(S) (linear
//     interpolation between order statistics; 0 when S = 0);
//   7 the coefficient of variation of the pairwise mismatch distances (share of the loci
//     both individuals were scored at where they differ), over the pairs with such loci;
//   8 the share of individuals with an identical other (mismatch distance 0);
//   9 the share of individuals with a near-identical other (distance at most NEAR_DISTANCE).
// With fewer than two individuals every statistic is 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/api.h"

constexpr int NB_INDIVIDUAL_STATS = 10;
// Two genotypes this close count as near-identical: copies of one genotype that differ by
// scoring errors alone (up to MAX_SCORING_ERROR each way) stay well within it.
constexpr double NEAR_DISTANCE = 0.05;

// Short names of the statistics, for the run record and the features' names.
extern const char* const INDIVIDUAL_STAT_NAMES[NB_INDIVIDUAL_STATS];

// 64-bit words per individual for `loci` loci.
inline int words_per_individual(int loci) { return (loci + 63) / 64; }

// The statistics of one population of `n` individuals at `loci` loci, whose packed scores
// are at absent + i * words and scored + i * words, and whose per-locus records (n, k at
// every locus, as pop_target holds them) are records[0 .. loci-1]. Writes
// NB_INDIVIDUAL_STATS values to `out`; `scratch` is reused between calls.
void individual_statistics(const uint64_t* absent, const uint64_t* scored, int n, int loci,
                           const LocusRecord* records, double* out, std::vector<double>& scratch);

// The packed layout of the observed scores (ObservedData::scores): every population's
// individuals one after the other, words_per_individual(I) words each. `absent` holds the
// absences at scored loci only.
void pack_observed_scores(const ObservedData& data, std::vector<uint64_t>& absent,
                          std::vector<uint64_t>& scored);

// The observed individual statistics of every population into data.target_ind.
void compute_observed_individual_statistics(ObservedData& data);
