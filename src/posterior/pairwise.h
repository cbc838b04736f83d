// SPDX-License-Identifier: GPL-3.0-or-later
// Pairwise differentiation (-pairwise): every pair of populations estimated alone.
//
// A population's Fst measures its divergence from the pool of all populations, so two
// populations can each be far from the whole sample and close to each other. For a pair
// (a, b) the two-population problem of that pair alone is estimated as -method joint
// estimates any data: the pair's loci (those that pass the locus filter within the pair), the
// pair's per-locus sample sizes, the same priors, statistics, feature scaling, nearest rows,
// kernel and leave-one-out regression, on a reference table of two populations simulated for
// the pair's design. The pair's differentiation is
//     theta_ab = (Fst_a + Fst_b) / 2,
// the mean of the two populations' divergence from the pair's own ancestral frequencies.
// Under the model every population diverges from one ancestral pool, so theta_ab is also
// the mean of their Fst in the whole sample; where populations come from different pools,
// theta_ab is small within a pool and large between pools.
//
// Pairing of the two samples: with two populations the features of population b in table
// row r are those of population a with the two halves exchanged, and both are scaled by the
// same spreads, so the rows nearest to a's observed features are, row for row, those nearest
// to b's. One acceptance serves both: each accepted row r gives Fst_a and Fst_b of the same
// simulated data set, each adjusted by its regression on the same features, and theta's
// draw k is the mean of the two adjusted draws of row k. Pairing by row keeps what the data
// say of the two together: with two populations the pooled frequency lies between them, so
// the data fix Fst_a + Fst_b far better than either alone, and independent pairing would
// give intervals much wider than the evidence.
//
// Tables: a table depends on the pair's design only (the per-locus sample sizes, as a
// multiset: the statistics are quantiles over loci, and loci are simulated independently),
// so pairs whose designs agree, either way round, share one table.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/api.h"
#include "core/reference_table.h"
#include "posterior/cv_results.h"
#include "posterior/joint.h"

// One pair's two-population job: populations `first` and `second` of `job` (from 0), in the
// order `swapped` says, at the loci that pass the locus filter within the pair, sorted by
// their sample sizes so that pairs of one design have the same job.
struct PairData {
  int first = 0, second = 0;  // first < second
  bool swapped = false;       // population 0 of `job` is `second`
  Job job;                    // J = 2, with its observed statistics
  int table = -1;             // the pair table it is estimated on
};

// The pairs (1,2), (1,3), ..., (J-1,J) of `job`, each with its job and table (tables
// numbered in order of their first pair). Ends the run with a message when the job has one
// population, or a pair has no locus that passes the locus filter.
std::vector<PairData> prepare_pairs(const Job& job, int* table_count);

// Bytes of one pair table of `size` simulations with its features, for the memory check.
double pair_table_bytes(const Config& config, long long size);

// The stream of the blocks of pair table `table` (random/block_seed.h).
uint32_t pair_table_stream(int table);

// Estimates `pair` from the pair table `table` and its features `f` (built from the
// table's job): theta's mean, mode, variance and HPDI, and the four parameters' means.
PairwiseEstimate estimate_pair(const Job& job, const PairData& pair, const ReferenceTable& table,
                               const JointFeatures& f, long long sample_size);

// The singular values of a pair regression's (column-balanced, weighted) design at or below
// this fraction of the largest are left out of its fit. With two populations, one
// population's relative deviation from the pooled frequency is the other's times -n1/n0 at
// every locus, so their deviation quantiles are tied in every simulated row, up to the
// rounding of single precision (about 6e-8 of a value): the fit at machine precision keeps
// that direction, its slope rests on rounding noise, and where the observed pair lies off
// the tie by a little more it can move every draw to 0 or 1. A direction this thin carries no
// information the features as stored can hold. Measured in docs/pairwise.md (1e-4 gives the same
// results, 1e-2 leaves out real information).
constexpr double PAIR_SINGULAR_TOLERANCE = 1e-6;

// The readings of theta that bench/pairwise_accuracy compares on the same pairs, from one
// acceptance: the program's (the adjusted sample); the unadjusted one; the program's with
// the unadjusted one for the pairs it does not trust; the fit at machine precision (the
// pairs' fit up to 1.5.0), alone, with the unadjusted sample where not trusted, or only
// where a draw sits at 0 or 1; that fit along the features that do not extrapolate only;
// and the fits truncated at 1e-4 and 1e-2.
enum class ThetaReading {
  adjusted,
  unadjusted,
  adjusted_else_unadjusted_if_untrusted,
  untruncated,
  untruncated_else_unadjusted_if_untrusted,
  untruncated_else_unadjusted_at_bounds,
  within_range,
  truncated_4,
  truncated_2,
};
constexpr int THETA_READINGS = 9;

struct ThetaSummary {
  double mean = NAN, hpdi_low = NAN, hpdi_high = NAN;
};

// Theta of `pair` in every reading, indexed by ThetaReading (NaN where a fit fails).
std::vector<ThetaSummary> compare_theta_readings(const PairData& pair, const ReferenceTable& table,
                                                 const JointFeatures& f, long long sample_size,
                                                 double coverage);

// The cross-validation of theta on the rows `pods` of one pair table: each row, left out,
// estimated as an observed pair (population 0 of the table as the first), scored against
// its true theta. `first_pod` numbers the rows from there (1 ..).
std::vector<CvEstimate> cross_validate_pairs(const ReferenceTable& table, const JointFeatures& f,
                                             const std::vector<long long>& pods,
                                             long long sample_size, double coverage, int first_pod,
                                             int threads);

// How many of the `cv_count` pseudo-observed pairs fall to each table: pod i goes to the
// table of pair i mod (number of pairs).
std::vector<int> pair_pods_per_table(const std::vector<PairData>& pairs, int tables, int cv_count);

// The name of population p (from 0) in the pairwise files: its name in the input, else its
// number; white space becomes '_' so that every name is one column.
std::string population_label(const Job& job, int p);

// STEM_pairwise.txt, STEM_pairwise_matrix.txt and, with -plot, STEM_pairwise.svg; with -cv
// STEM_pairwise_cv.txt from `cv` (pod-major, one estimate of theta each).
void write_pairwise_files(const Job& job, const std::vector<PairwiseEstimate>& pairs,
                          const std::vector<CvEstimate>& cv);

// The J x J matrix of theta means (0 on the diagonal), row-major.
std::vector<double> pairwise_matrix(int npop, const std::vector<PairwiseEstimate>& pairs);

// The lines of the run record that describe the pairwise estimation.
std::vector<std::string> pairwise_record_lines(const Job& job, const std::vector<PairData>& pairs,
                                               int tables, long long sample_size_least,
                                               long long sample_size_most);
