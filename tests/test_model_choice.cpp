// SPDX-License-Identifier: GPL-3.0-or-later
// The regression behind -model choose: a multinomial logistic fit by Newton's method, on
// synthetic rows whose classes follow known log-odds.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/errors.h"
#include "posterior/model_choice.h"

namespace {

// Rows of `width` standard normal columns (shifted by `shift` for class c, in column c - 1)
// labelled by the multinomial logit with coefficients `beta` ((classes - 1) x (width + 1),
// intercept first, on the uncentred columns), or with `separated` by the largest log-odds.
struct Synthetic {
  std::vector<double> x;
  std::vector<int> y;
};

Synthetic simulate(long long n, int width, const std::vector<double>& beta, int classes,
                   unsigned seed, bool separated = false) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Synthetic s;
  for (long long i = 0; i < n; ++i) {
    std::vector<double> row(width);
    for (double& v : row) {
      // Box-Muller: the same draws with every standard library.
      const double a = 1.0 - u(g), b = u(g);
      v = std::sqrt(-2 * std::log(a)) * std::cos(2 * M_PI * b);
    }
    std::vector<double> eta(classes, 0.0);
    for (int k = 1; k < classes; ++k) {
      const double* c = beta.data() + static_cast<size_t>(k - 1) * (width + 1);
      eta[k] = c[0];
      for (int j = 0; j < width; ++j) eta[k] += c[j + 1] * row[j];
    }
    int label = 0;
    if (separated) {
      for (int k = 1; k < classes; ++k)
        if (eta[k] > eta[label]) label = k;
    } else {
      double total = 0;
      for (double e : eta) total += std::exp(e);
      double draw = u(g) * total;
      while (label + 1 < classes && (draw -= std::exp(eta[label])) > 0) ++label;
    }
    s.x.insert(s.x.end(), row.begin(), row.end());
    s.y.push_back(label);
  }
  return s;
}

// The fitted coefficients on the uncentred columns, as `beta` holds the true ones.
std::vector<double> uncentred(const MultinomialFit& fit) {
  std::vector<double> b = fit.beta;
  const int w1 = fit.width + 1;
  for (int k = 0; k + 1 < fit.classes; ++k)
    for (int j = 0; j < fit.width; ++j) b[k * w1] -= b[k * w1 + j + 1] * fit.centre[j];
  return b;
}

}  // namespace

// With many rows and a negligible ridge the fit finds the log-odds that made the labels:
// two and three classes, and columns that carry nothing.
TEST(MultinomialFit, RecoversTheLogOddsThatMadeTheLabels) {
  struct Case {
    int classes, width;
    std::vector<double> beta;
  };
  const Case cases[] = {
      {2, 2, {0.5, 1.5, -1.0}},
      {3, 3, {-0.3, 1.0, 0.0, -2.0, 0.8, -1.0, 0.5, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.classes);
    const Synthetic s = simulate(40000, c.width, c.beta, c.classes, 11);
    const MultinomialFit fit = fit_multinomial_logistic(s.x, s.y, c.width, c.classes, 1e-6, 2);
    EXPECT_TRUE(fit.converged);
    const std::vector<double> b = uncentred(fit);
    ASSERT_EQ(b.size(), c.beta.size());
    for (size_t j = 0; j < b.size(); ++j) EXPECT_NEAR(b[j], c.beta[j], 0.06) << j;
    // log_odds applies them: at the column means, the intercepts.
    std::vector<double> odds(c.classes - 1);
    fit.log_odds(fit.centre.data(), odds.data());
    for (int k = 0; k + 1 < c.classes; ++k) EXPECT_EQ(odds[k], fit.beta[k * (c.width + 1)]);
  }
}

// Classes that a column separates perfectly: the ridge keeps the coefficients finite, the
// fit converges, and its log-odds still name every row's class.
TEST(MultinomialFit, SeparatedClassesStayFiniteAndAreTold) {
  const std::vector<double> beta{0.0, 3.0, 0.0, -1.0, -3.0, 0.0};
  const Synthetic s = simulate(3000, 2, beta, 3, 5, true);
  const MultinomialFit fit = fit_multinomial_logistic(s.x, s.y, 2, 3, 1.0, 1);
  EXPECT_TRUE(fit.converged);
  for (double b : fit.beta) EXPECT_TRUE(std::isfinite(b) && std::fabs(b) < 1e3) << b;
  long long right = 0;
  for (size_t i = 0; i < s.y.size(); ++i) {
    double odds[2];
    fit.log_odds(s.x.data() + i * 2, odds);
    const int label = odds[0] > 0 && odds[0] > odds[1] ? 1 : odds[1] > 0 ? 2 : 0;
    right += label == s.y[i];
  }
  EXPECT_GE(right, 2980);
}

// The sums run over fixed blocks of rows: the same bits on 1, 2 and 5 threads, with a number
// of rows that leaves the last block short.
TEST(MultinomialFit, SameBitsOnAnyNumberOfThreads) {
  const std::vector<double> beta{0.2, 1.0, -0.5, 0.3, -0.7, 0.4, 0.9, -0.2};
  const Synthetic s = simulate(5000 + 37, 3, beta, 3, 3);
  const MultinomialFit one = fit_multinomial_logistic(s.x, s.y, 3, 3, 1.0, 1);
  for (int threads : {2, 5}) {
    const MultinomialFit other = fit_multinomial_logistic(s.x, s.y, 3, 3, 1.0, threads);
    EXPECT_EQ(other.beta, one.beta) << threads;
    EXPECT_EQ(other.iterations, one.iterations);
  }
}

TEST(MultinomialFit, RefusesRowsThatDoNotMatchTheirLabels) {
  const std::vector<double> x(10, 0.0);
  EXPECT_THROW(fit_multinomial_logistic(x, {0, 1, 0}, 2, 3, 1.0, 1), bandstat::Error);
  EXPECT_THROW(fit_multinomial_logistic(x, {0, 1, 0, 1, 0}, 2, 1, 1.0, 1), bandstat::Error);
  EXPECT_THROW(fit_multinomial_logistic(x, {0, 1, 3, 1, 0}, 2, 3, 1.0, 1), bandstat::Error);
}
