// SPDX-License-Identifier: GPL-3.0-or-later
// The nearest rows of a reference table to a point, found in one pass without a distance
// per row kept in memory: a bounded max-heap holds the nearest rows seen so far, and a row
// whose partial sum of squared differences already exceeds the farthest of them stops
// being summed. Both are exact: a sum of non-negative terms never falls as terms are added
// (rounding included), so a row cut short could not have entered the heap, and the rows the
// heap keeps are summed in full, term by term in feature order, to the same bits as a plain
// loop. The selection is the one a sort by (distance, row) would make, NaN after every
// number.
//
// What it saves: most rows of a large table are far from the point, and after their first
// few features they are known to be too far, so they are read one cache line deep instead
// of whole; and no array of a distance per row is written, scanned and selected from.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

// A candidate row and its squared distance.
struct Neighbour {
  double distance;
  long long row;
};

// Ascending distance with NaN (a statistic of 0/0) after every number, ties by row: a
// strict total order, so that the nearest rows are the same whatever the order of the scan.
inline bool nearer(const Neighbour& a, const Neighbour& b) {
  const bool a_nan = std::isnan(a.distance), b_nan = std::isnan(b.distance);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.distance != b.distance) return a.distance < b.distance;
  return a.row < b.row;
}

// The `keep` nearest rows offered so far.
class NearestRows {
 public:
  explicit NearestRows(long long keep = 0) { reset(keep); }

  void reset(long long keep) {
    keep_ = keep;
    heap_.clear();
    heap_.reserve(static_cast<size_t>(keep));
    bound_ = std::numeric_limits<double>::infinity();
  }

  // A row whose (partial) squared distance exceeds this cannot enter: infinity until the
  // heap is full, or while its farthest row is at NaN.
  double bound() const { return bound_; }

  void offer(double distance, long long row) {
    const Neighbour n{distance, row};
    if (static_cast<long long>(heap_.size()) < keep_) {
      heap_.push_back(n);
      std::push_heap(heap_.begin(), heap_.end(), nearer);
    } else if (keep_ > 0 && nearer(n, heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), nearer);
      heap_.back() = n;
      std::push_heap(heap_.begin(), heap_.end(), nearer);
    } else {
      return;
    }
    if (static_cast<long long>(heap_.size()) == keep_ && !std::isnan(heap_.front().distance))
      bound_ = heap_.front().distance;
  }

  long long size() const { return static_cast<long long>(heap_.size()); }

  // The rows kept, nearest first; the heap is spent.
  std::vector<Neighbour>& sorted() {
    std::sort_heap(heap_.begin(), heap_.end(), nearer);
    return heap_;
  }

  // With count + 1 rows kept: the nearest `count` in row order, the rows of an accepted
  // sample; returns the distance of the next nearest, the kernel's threshold. The heap is
  // spent.
  std::vector<Neighbour>& in_row_order(long long count, double* threshold) {
    std::vector<Neighbour>& kept = sorted();
    *threshold = kept[static_cast<size_t>(count)].distance;
    kept.resize(static_cast<size_t>(count));
    std::sort(kept.begin(), kept.end(),
              [](const Neighbour& a, const Neighbour& b) { return a.row < b.row; });
    return kept;
  }

 private:
  long long keep_ = 0;
  std::vector<Neighbour> heap_;
  double bound_ = std::numeric_limits<double>::infinity();
};

// The squared distance between x and y over the features column(0) .. column(n - 1), summed
// in that order; as soon as the partial sum exceeds `bound` it is returned as it stands (a
// value above `bound`, which is all the caller needs to know of such a row). The check
// comes every 8 features, which keeps the loop's arithmetic as plain as the unchecked one's.
template <typename Point, typename Column>
inline double squared_distance_below(const float* x, const Point* y, int n, Column column,
                                     double bound) {
  double sum = 0.0;
  int c = 0;
  for (; c + 8 <= n; c += 8) {
    for (int k = c; k < c + 8; ++k) {
      const int f = column(k);
      const double d = static_cast<double>(x[f]) - static_cast<double>(y[f]);
      sum += d * d;
    }
    if (sum > bound) return sum;
  }
  for (; c < n; ++c) {
    const int f = column(c);
    const double d = static_cast<double>(x[f]) - static_cast<double>(y[f]);
    sum += d * d;
  }
  return sum;
}

// Over the first n features.
template <typename Point>
inline double squared_distance_below(const float* x, const Point* y, int n, double bound) {
  return squared_distance_below(
      x, y, n, [](int k) { return k; }, bound);
}

// Over the features listed in `columns`, in their order.
template <typename Point>
inline double squared_distance_below(const float* x, const Point* y,
                                     const std::vector<int>& columns, double bound) {
  const int* list = columns.data();
  return squared_distance_below(
      x, y, static_cast<int>(columns.size()), [list](int k) { return list[k]; }, bound);
}

// Points whose nearest rows one pass over a table finds, at most.
constexpr int MAX_POINTS_PER_PASS = 64;

// The squared distances from row x to several points at once: for each j < m, point
// points[which[j]] with bound bounds[which[j]], over the features column(0) .. column(n - 1).
// Each point's sum is the one squared_distance_below makes, term by term in the same order
// and checked against its bound at the same places; out[j] is that sum, a value above the
// bound for a point cut short. The points' sums advance 8 features at a time, side by side:
// each sum is a chain of dependent additions, and interleaving independent chains keeps the
// processor busy where one chain would leave it waiting on each addition in turn.
template <typename Point, typename Column>
inline void squared_distances_below(const float* x, const Point* const* points, const int* which,
                                    int m, int n, Column column, const double* bounds,
                                    double* out) {
  constexpr int CHUNK = 8;
  bool cut[MAX_POINTS_PER_PASS];  // m <= MAX_POINTS_PER_PASS
  for (int j = 0; j < m; ++j) {
    out[j] = 0.0;
    cut[j] = false;
  }
  int c = 0;
  for (; c + CHUNK <= n; c += CHUNK) {
    bool any = false;
    for (int j = 0; j < m; ++j) {
      if (cut[j]) continue;
      const Point* y = points[which[j]];
      double sum = out[j];
      for (int k = c; k < c + CHUNK; ++k) {
        const int f = column(k);
        const double d = static_cast<double>(x[f]) - static_cast<double>(y[f]);
        sum += d * d;
      }
      out[j] = sum;
      if (sum > bounds[which[j]])
        cut[j] = true;
      else
        any = true;
    }
    if (!any) return;
  }
  for (int j = 0; j < m; ++j) {
    if (cut[j]) continue;
    const Point* y = points[which[j]];
    double sum = out[j];
    for (int k = c; k < n; ++k) {
      const int f = column(k);
      const double d = static_cast<double>(x[f]) - static_cast<double>(y[f]);
      sum += d * d;
    }
    out[j] = sum;
  }
}
