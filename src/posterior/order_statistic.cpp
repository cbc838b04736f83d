// SPDX-License-Identifier: GPL-3.0-or-later
#include "posterior/order_statistic.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int BUCKET_BITS = 16;

// Keys that order as the numbers do: the sign bit flipped for positive numbers, every bit
// for negative ones (whose magnitude grows as their bits do). -0 comes just before +0, a
// tie the selection may break either way: the two compare equal and give equal deviations.
inline uint32_t key_of(float v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  return (u & 0x80000000u) != 0 ? ~u : (u | 0x80000000u);
}
inline uint64_t key_of(double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return (u & 0x8000000000000000ull) != 0 ? ~u : (u | 0x8000000000000000ull);
}

// The k-th smallest of value(0) .. value(n - 1), each value computed twice at most.
template <typename T, typename Value>
T select_by_buckets(size_t n, size_t k, Value value) {
  constexpr int shift = static_cast<int>(8 * sizeof(T)) - BUCKET_BITS;
  std::vector<size_t> count(size_t{1} << BUCKET_BITS, 0);
  for (size_t i = 0; i < n; ++i) ++count[static_cast<size_t>(key_of(value(i)) >> shift)];
  size_t bucket = 0, below = 0;
  while (below + count[bucket] <= k) below += count[bucket++];
  std::vector<T> members;
  members.reserve(count[bucket]);
  for (size_t i = 0; i < n; ++i) {
    const T v = value(i);
    if (static_cast<size_t>(key_of(v) >> shift) == bucket) members.push_back(v);
  }
  auto before = [](T a, T b) { return key_of(a) < key_of(b); };
  std::nth_element(members.begin(), members.begin() + static_cast<long>(k - below), members.end(),
                   before);
  return members[k - below];
}

}  // namespace

double kth_smallest(const float* values, size_t n, size_t k) {
  return select_by_buckets<float>(n, k, [values](size_t i) { return values[i]; });
}

double kth_smallest_deviation(const float* values, size_t n, double centre, size_t k) {
  return select_by_buckets<double>(n, k, [values, centre](size_t i) {
    return std::fabs(static_cast<double>(values[i]) - centre);
  });
}
