// SPDX-License-Identifier: GPL-3.0-or-later
// Exact order statistics of a column of single-precision values, for the scales of the
// features of -method joint: the median of a column and the median of its absolute
// deviations from a centre, over columns of up to millions of values, many times per job.
//
// A selection in two passes over the values instead of a partial sort of a copy: the first
// counts the values by the leading 16 bits of an order-preserving integer key (sign,
// exponent and leading mantissa bits), which finds the bucket holding the k-th value; the
// second gathers that bucket, a small share of the column, and selects within it. The
// result is the k-th smallest value itself, the one std::nth_element would leave at k.
#pragma once

#include <cstddef>

// The k-th smallest (from 0) of values[0..n), k < n; the values hold no NaN.
double kth_smallest(const float* values, size_t n, size_t k);

// The k-th smallest (from 0) of |values[i] - centre| computed in double precision, k < n;
// the values hold no NaN.
double kth_smallest_deviation(const float* values, size_t n, double centre, size_t k);
