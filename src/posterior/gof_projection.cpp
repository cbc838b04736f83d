// SPDX-License-Identifier: GPL-3.0-or-later
// The principal components of the goodness-of-fit figure.
#include "posterior/gof_projection.h"

#include <algorithm>
#include <cmath>

namespace {

// Above this many populations the figure shows one projection per statistic set, over the
// statistics of all populations, instead of one per population and set.
constexpr int PROJECTIONS_PER_POPULATION_UP_TO = 8;
// Rows of the table that the projections are fitted to, and that each panel shows: enough
// for a stable pair of components and a readable cloud, few enough that sixty populations
// stay a file of a few megabytes.
constexpr int PROJECTION_FIT_ROWS = 1000;
constexpr int PROJECTION_POINTS = 300;
// Power iterations per component: the figure needs the plane, not digits of the vectors.
constexpr int POWER_ITERATIONS = 200;

// Removes from v its components along the unit vectors `axes` and scales it to length 1;
// false when nothing is left.
bool orthonormalise(std::vector<double>& v, const std::vector<std::vector<double>>& axes) {
  for (const std::vector<double>& a : axes) {
    double dot = 0;
    for (size_t j = 0; j < v.size(); ++j) dot += a[j] * v[j];
    for (size_t j = 0; j < v.size(); ++j) v[j] -= dot * a[j];
  }
  double norm = 0;
  for (double x : v) norm += x * x;
  norm = std::sqrt(norm);
  if (!(norm > 0)) return false;
  for (double& x : v) x /= norm;
  return true;
}

}  // namespace

GofProjection principal_projection(const std::vector<const GofSet*>& sets, const std::string& title,
                                   int points) {
  GofProjection out;
  out.title = title;
  long long rows = sets.empty() ? 0 : sets[0]->rows;
  // Several sets side by side must read one simulated data set in each row of the fit. A
  // pool's rows hold every member's rows of a data set, and pools differ in size, so there
  // a set reads its own population's rows (null_offset + data set), as many for every set.
  const bool by_data_set =
      sets.size() > 1 &&
      std::any_of(sets.begin(), sets.end(), [](const GofSet* s) { return s->data_sets > 0; });
  if (by_data_set)
    for (const GofSet* s : sets) rows = std::min(rows, s->period());
  // Under -model choose a set's reference rows are those of its population's model: each
  // set takes its fit rows among its own, as many for every set.
  bool filtered = false;
  std::vector<long long> reference_rows(sets.size(), 0);
  for (size_t k = 0; k < sets.size(); ++k) {
    if (sets[k]->model < 0) {
      reference_rows[k] = sets[k]->rows;
      continue;
    }
    filtered = true;
    for (long long r = 0; r < sets[k]->rows; ++r) reference_rows[k] += sets[k]->reference_row(r);
  }
  if (filtered) rows = *std::min_element(reference_rows.begin(), reference_rows.end());
  int d = 0;
  for (const GofSet* s : sets) d += s->features;
  const long long m = std::min<long long>(rows, PROJECTION_FIT_ROWS);
  if (m < 2 || d == 0) return out;
  // The fit rows, evenly spaced: the table's rows are independent draws from the prior, so
  // any evenly spaced subset is a sample of it; fit[k][i] is row i of set k.
  std::vector<std::vector<long long>> fit(sets.size());
  for (size_t k = 0; k < sets.size(); ++k) {
    if (!filtered) {
      const long long offset = by_data_set && sets[k]->data_sets > 0 ? sets[k]->null_offset : 0;
      for (long long i = 0; i < m; ++i) fit[k].push_back(offset + i * rows / m);
      continue;
    }
    // The (i * n / m)-th of the set's n reference rows, found in one pass.
    const long long n = reference_rows[k];
    long long seen = 0, i = 0;
    for (long long r = 0; r < sets[k]->rows && i < m; ++r) {
      if (!sets[k]->reference_row(r)) continue;
      if (seen++ == i * n / m) {
        fit[k].push_back(r);
        ++i;
      }
    }
  }
  // Row i, feature j at z[i * d + j].
  std::vector<double> z(static_cast<size_t>(m) * d), observed(d);
  for (long long i = 0; i < m; ++i) {
    int j = 0;
    for (size_t k = 0; k < sets.size(); ++k) {
      const GofSet* s = sets[k];
      const float* row = s->row(fit[k][static_cast<size_t>(i)]);
      for (int f = 0; f < s->features; ++f) z[static_cast<size_t>(i) * d + j++] = row[f];
    }
  }
  {
    int j = 0;
    for (const GofSet* s : sets)
      for (int f = 0; f < s->features; ++f) observed[j++] = s->observed[f];
  }
  // Standardised features: statistics of different spread weigh alike. A feature without
  // spread is left out (scale 0).
  int varying = 0;
  for (int j = 0; j < d; ++j) {
    double mean = 0, sq = 0;
    for (long long i = 0; i < m; ++i) mean += z[static_cast<size_t>(i) * d + j];
    mean /= m;
    for (long long i = 0; i < m; ++i) {
      const double v = z[static_cast<size_t>(i) * d + j] - mean;
      sq += v * v;
    }
    const double sd = std::sqrt(sq / (m - 1));
    const double scale = sd > 0 && std::isfinite(sd) ? 1.0 / sd : 0.0;
    varying += scale > 0;
    for (long long i = 0; i < m; ++i) {
      double& v = z[static_cast<size_t>(i) * d + j];
      v = (v - mean) * scale;
    }
    observed[j] = (observed[j] - mean) * scale;
  }
  if (varying == 0) return out;
  // Power iteration on Z'Z, the second component kept orthogonal to the first. The start
  // is fixed, so the figure is the same from run to run.
  std::vector<std::vector<double>> axes;
  std::vector<double> shares;
  std::vector<double> zv(m);
  for (int component = 0; component < 2; ++component) {
    std::vector<double> v(d);
    for (int j = 0; j < d; ++j) v[j] = 1.0 + 0.37 * ((j * 7919 + component * 104729) % 13);
    double lambda = 0;
    for (int it = 0; it < POWER_ITERATIONS; ++it) {
      if (!orthonormalise(v, axes)) break;
      for (long long i = 0; i < m; ++i) {
        double s = 0;
        for (int j = 0; j < d; ++j) s += z[static_cast<size_t>(i) * d + j] * v[j];
        zv[i] = s;
      }
      std::vector<double> w(d, 0.0);
      lambda = 0;
      for (long long i = 0; i < m; ++i) {
        lambda += zv[i] * zv[i];
        for (int j = 0; j < d; ++j) w[j] += z[static_cast<size_t>(i) * d + j] * zv[i];
      }
      v.swap(w);
    }
    // A plane with no variance left (a single varying feature) keeps a zero axis.
    if (!orthonormalise(v, axes)) std::fill(v.begin(), v.end(), 0.0);
    axes.push_back(v);
    shares.push_back(lambda / (m - 1) / varying);
  }
  auto project = [&](const double* x, const std::vector<double>& a) {
    double s = 0;
    for (int j = 0; j < d; ++j) s += x[j] * a[j];
    return s;
  };
  const long long shown = std::min<long long>(m, points);
  for (long long i = 0; i < shown; ++i) {
    // Evenly over the fit rows, as those are over the table.
    const double* x = z.data() + static_cast<size_t>(i * m / shown) * d;
    out.x.push_back(project(x, axes[0]));
    out.y.push_back(project(x, axes[1]));
  }
  out.observed_x = project(observed.data(), axes[0]);
  out.observed_y = project(observed.data(), axes[1]);
  out.share_1 = shares[0];
  out.share_2 = shares[1];
  return out;
}

std::vector<GofProjection> figure_projections(const std::vector<GofSet>& sets, int npop) {
  std::vector<GofProjection> out;
  if (npop <= PROJECTIONS_PER_POPULATION_UP_TO) {
    for (int p = 0; p < npop; ++p)
      for (const GofSet& s : sets)
        if (s.population == p)
          out.push_back(principal_projection(
              {&s}, "Population " + std::to_string(p + 1) + ": " + (s.fst ? "Fst" : "Fis"),
              PROJECTION_POINTS));
    return out;
  }
  for (bool fst : {false, true}) {
    std::vector<const GofSet*> group;
    for (const GofSet& s : sets)
      if (s.fst == fst) group.push_back(&s);
    out.push_back(principal_projection(
        group, std::string("All populations: ") + (fst ? "Fst" : "Fis"), PROJECTION_POINTS));
  }
  return out;
}
