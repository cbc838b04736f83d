// SPDX-License-Identifier: GPL-3.0-or-later
#include "posterior/model_choice.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_linalg.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "core/errors.h"
#include "core/parallel.h"
#include "posterior/regression.h"

namespace {

// Rows per block of the sums: the blocks, not the threads, fix the order of the additions.
constexpr long long BLOCK_ROWS = 1024;
// Cap on Newton iterations; when every one runs without converging, fit.iterations ends one past
// it and is clamped back after the loop.
constexpr int MAX_ITERATIONS = 100;
// The step is tried at lengths 1, 1/2, ... down to 2^-39 of the Newton step before the line search
// gives up.
constexpr int MAX_HALVINGS = 40;
// Newton's decrement (half the squared step in the Hessian's metric) below which the
// penalised log-likelihood is within rounding of its maximum.
constexpr double CONVERGED_DECREMENT = 1e-9;

// The class probabilities of one row from its linear predictors (classes - 1 of them, the
// reference's being 0), without overflow.
void probabilities(const double* eta, int classes, double* pi) {
  // top starts at 0, the reference's predictor, so every exponent below is at most 0 and none
  // overflows: for eta = {1000, 999}, top is 1000, pi[0] underflows to 0 and pi[1] and pi[2] come
  // out near 0.73 and 0.27.
  double top = 0;
  for (int a = 0; a + 1 < classes; ++a) top = std::max(top, eta[a]);
  double total = std::exp(-top);
  pi[0] = total;
  // The assignment inside the sum stores each unnormalised probability and adds it to the total in
  // one pass.
  for (int a = 1; a < classes; ++a) total += pi[a] = std::exp(eta[a - 1] - top);
  for (int a = 0; a < classes; ++a) pi[a] /= total;
}

// The partial totals of one block of rows, or of all rows once total() has added the blocks.
struct Sums {
  double log_likelihood = 0;
  std::vector<double> gradient;  // of the log-likelihood
  std::vector<double> hessian;   // of minus the log-likelihood, upper triangle, row-major
};

class Fitter {
 public:
  // Only references are kept, so x, y and centre must outlive the Fitter and stay unchanged while
  // it is used.
  Fitter(const std::vector<double>& x, const std::vector<int>& y, int width, int classes,
         const std::vector<double>& centre)
      : x_(x), y_(y), width_(width), classes_(classes), centre_(centre) {
    n_ = static_cast<long long>(y.size());
    // Coefficients are class-major, intercept first: class a's column c sits at a * (width + 1) +
    // c; 3 classes on 2 columns give 6.
    params_ = (classes - 1) * (width + 1);
  }
  int params() const { return params_; }

  // The sums of one block of rows at coefficients `beta`, with the Hessian when asked: as
  // its blocks (a, b), a <= b, each the upper triangle of the sum of pi_a (delta_ab - pi_b)
  // x x', which total() lays out.
  void block(long long first, long long last, const std::vector<double>& beta, bool hessian,
             Sums& s) const {
    // pairs counts the Hessian blocks (a, b) with a <= b among the k non-reference classes: k = 2
    // gives 3.
    const int w1 = width_ + 1, k = classes_ - 1, pairs = k * (k + 1) / 2;
    s.log_likelihood = 0;
    s.gradient.assign(params_, 0.0);
    if (hessian) s.hessian.assign(static_cast<size_t>(pairs) * w1 * w1, 0.0);
    std::vector<double> row(w1), eta(k), pi(classes_), weight(pairs);
    for (long long i = first; i < last; ++i) {
      // Column 0 is the intercept; the others are centred as in log_odds, so both give the same
      // predictors.
      row[0] = 1.0;
      const double* xi = x_.data() + static_cast<size_t>(i) * width_;
      for (int c = 0; c < width_; ++c) row[c + 1] = xi[c] - centre_[c];
      for (int a = 0; a < k; ++a) {
        const double* b = beta.data() + static_cast<size_t>(a) * w1;
        double e = 0;
        for (int c = 0; c < w1; ++c) e += b[c] * row[c];
        eta[a] = e;
      }
      probabilities(eta.data(), classes_, pi.data());
      const int label = y_[i];
      // The floor keeps the log finite when a probability underflows to 0.
      s.log_likelihood += std::log(std::max(pi[label], 1e-300));
      for (int a = 0; a < k; ++a) {
        // pi is indexed one past a because class 0, the reference, has no coefficients.
        const double residual = (label == a + 1 ? 1.0 : 0.0) - pi[a + 1];
        double* g = s.gradient.data() + static_cast<size_t>(a) * w1;
        for (int c = 0; c < w1; ++c) g[c] += residual * row[c];
      }
      if (!hessian) continue;
      int pair = 0;
      for (int a = 0; a < k; ++a)
        for (int b = a; b < k; ++b) weight[pair++] = pi[a + 1] * ((a == b ? 1.0 : 0.0) - pi[b + 1]);
      for (int q = 0; q < pairs; ++q) {
        double* h = s.hessian.data() + static_cast<size_t>(q) * w1 * w1;
        for (int r = 0; r < w1; ++r) {
          const double wr = weight[q] * row[r];
          double* hr = h + static_cast<size_t>(r) * w1;
          // Only c >= r is summed: each block is symmetric in r and c, and total() reads the other
          // half through min and max.
          for (int c = r; c < w1; ++c) hr[c] += wr * row[c];
        }
      }
    }
  }

  // The sums over every row: per block on `threads` threads, then added in block order; the
  // Hessian laid out as the upper triangle of a params x params matrix.
  Sums total(const std::vector<double>& beta, bool hessian, int threads) const {
    // Rounded up: 2500 rows give 3 blocks, the last holding rows 2048 to 2499.
    const long long blocks = (n_ + BLOCK_ROWS - 1) / BLOCK_ROWS;
    std::vector<Sums> parts(static_cast<size_t>(blocks));
    std::atomic<long long> next{0};
    // Each thread claims block indices from the shared counter and writes only its own slot of
    // parts, so which thread sums a block never changes the bits added below.
    run_on_threads(threads, static_cast<int>(blocks), [&] {
      for (long long b = next++; b < blocks; b = next++)
        block(b * BLOCK_ROWS, std::min(n_, (b + 1) * BLOCK_ROWS), beta, hessian,
              parts[static_cast<size_t>(b)]);
    });
    Sums s;
    s.gradient.assign(params_, 0.0);
    std::vector<double> blocked;
    // parts[0] exists because the fit requires at least one row; every part's Hessian has the same
    // size.
    if (hessian) blocked.assign(parts[0].hessian.size(), 0.0);
    for (const Sums& part : parts) {
      s.log_likelihood += part.log_likelihood;
      for (int j = 0; j < params_; ++j) s.gradient[j] += part.gradient[j];
      if (hessian)
        for (size_t j = 0; j < blocked.size(); ++j) blocked[j] += part.hessian[j];
    }
    if (!hessian) return s;
    const int w1 = width_ + 1, k = classes_ - 1;
    // Only the upper triangle of the params x params matrix is written; the entries below stay 0.
    s.hessian.assign(static_cast<size_t>(params_) * params_, 0.0);
    int pair = 0;
    for (int a = 0; a < k; ++a)
      for (int b = a; b < k; ++b, ++pair) {
        const double* g = blocked.data() + static_cast<size_t>(pair) * w1 * w1;
        for (int r = 0; r < w1; ++r)
          for (int c = a == b ? r : 0; c < w1; ++c)
            s.hessian[static_cast<size_t>(a * w1 + r) * params_ + b * w1 + c] =
                g[static_cast<size_t>(std::min(r, c)) * w1 + std::max(r, c)];
      }
    return s;
  }

 private:
  const std::vector<double>& x_;
  const std::vector<int>& y_;
  int width_, classes_;
  const std::vector<double>& centre_;
  long long n_ = 0;
  int params_ = 0;
};

// Intercepts sit at multiples of width + 1: with width 2, at 0 and 3.
bool is_intercept(int j, int width) { return j % (width + 1) == 0; }

double penalty(const std::vector<double>& beta, int width, double ridge) {
  double sum = 0;
  for (size_t j = 0; j < beta.size(); ++j)
    if (!is_intercept(static_cast<int>(j), width)) sum += beta[j] * beta[j];
  return 0.5 * ridge * sum;
}

// Deleters that let unique_ptr free the GSL objects on every exit, including the throws of fail.
struct GslMatrix {
  void operator()(gsl_matrix* m) const { gsl_matrix_free(m); }
};
struct GslVector {
  void operator()(gsl_vector* v) const { gsl_vector_free(v); }
};

}  // namespace

// The same linear predictor that block() computes, so it reproduces the fit's predictors at the
// fitted rows.
void MultinomialFit::log_odds(const double* x, double* out) const {
  const int w1 = width + 1;
  for (int a = 0; a + 1 < classes; ++a) {
    const double* b = beta.data() + static_cast<size_t>(a) * w1;
    double e = b[0];
    for (int c = 0; c < width; ++c) e += b[c + 1] * (x[c] - centre[c]);
    out[a] = e;
  }
}

MultinomialFit fit_multinomial_logistic(const std::vector<double>& x, const std::vector<int>& y,
                                        int width, int classes, double ridge, int threads) {
  const long long n = static_cast<long long>(y.size());
  if (classes < 2 || width < 0 || n < 1 || x.size() != static_cast<size_t>(n) * width)
    fail("Bug detected: a multinomial fit of %lld rows and %d columns", n, width);
  for (int label : y)
    if (label < 0 || label >= classes)
      fail("Bug detected: class %d of %d in a fit", label, classes);
  MultinomialFit fit;
  fit.classes = classes;
  fit.width = width;
  fit.centre.assign(width, 0.0);
  // Column means; with width 0 the centre is empty and only intercepts are fitted.
  for (long long i = 0; i < n; ++i)
    for (int c = 0; c < width; ++c) fit.centre[c] += x[static_cast<size_t>(i) * width + c];
  for (double& c : fit.centre) c /= static_cast<double>(n);
  Fitter fitter(x, y, width, classes, fit.centre);
  const int params = fitter.params();
  fit.beta.assign(params, 0.0);

  // Set before the GSL calls below, whose returned statuses are checked against GSL_SUCCESS.
  return_gsl_errors_as_statuses();
  std::unique_ptr<gsl_matrix, GslMatrix> h(gsl_matrix_alloc(params, params));
  std::unique_ptr<gsl_vector, GslVector> step(gsl_vector_alloc(params));
  if (!h || !step) fail("Not enough memory for the fit of the model choice");

  // At beta = 0 every class has probability 1 / classes.
  Sums s = fitter.total(fit.beta, true, threads);
  double objective = s.log_likelihood - penalty(fit.beta, width, ridge);
  for (fit.iterations = 1; fit.iterations <= MAX_ITERATIONS; ++fit.iterations) {
    // The penalised system: (H + ridge) step = gradient - ridge beta, intercepts unpenalised.
    for (int r = 0; r < params; ++r) {
      const bool free = is_intercept(r, width);
      for (int c = r; c < params; ++c) {
        const double v =
            s.hessian[static_cast<size_t>(r) * params + c] + (c == r && !free ? ridge : 0.0);
        gsl_matrix_set(h.get(), r, c, v);
        gsl_matrix_set(h.get(), c, r, v);
      }
      gsl_vector_set(step.get(), r, s.gradient[r] - (free ? 0.0 : ridge * fit.beta[r]));
    }
    // Kept because the solve overwrites step with the Newton step.
    std::vector<double> gradient(params);
    for (int r = 0; r < params; ++r) gradient[r] = gsl_vector_get(step.get(), r);
    if (gsl_linalg_cholesky_decomp1(h.get()) != GSL_SUCCESS ||
        gsl_linalg_cholesky_svx(h.get(), step.get()) != GSL_SUCCESS)
      fail("The fit of the model choice failed: its Newton step has no solution");
    // gradient' step equals g' (H + ridge)^-1 g, non-negative when the factorisation succeeds; the
    // negated test below also rejects NaN.
    double decrement = 0;
    for (int r = 0; r < params; ++r) decrement += gradient[r] * gsl_vector_get(step.get(), r);
    if (!(decrement >= 0)) fail("The fit of the model choice failed: no ascent direction");
    if (0.5 * decrement < CONVERGED_DECREMENT) {
      fit.converged = true;
      break;
    }
    // The step, halved until the penalised log-likelihood rises.
    double length = 1.0;
    std::vector<double> trial(params);
    bool rose = false;
    // length is halved after each check, so trial holds the last point tried, the one accepted
    // when the search rose.
    for (int halving = 0; halving < MAX_HALVINGS && !rose; ++halving, length *= 0.5) {
      for (int r = 0; r < params; ++r)
        trial[r] = fit.beta[r] + length * gsl_vector_get(step.get(), r);
      const Sums t = fitter.total(trial, false, threads);
      const double value = t.log_likelihood - penalty(trial, width, ridge);
      // An equal value is accepted, so a step that changes nothing counts as a rise.
      if (value >= objective) {
        rose = true;
        objective = value;
      }
    }
    // beta and s stay at the last accepted point.
    if (!rose) {
      // No step rises: the maximum as far as rounding lets it be found.
      fit.converged = true;
      break;
    }
    fit.beta = trial;
    // The Hessian is recomputed at the new point; objective was already updated in the search.
    s = fitter.total(fit.beta, true, threads);
  }
  // Undoes the loop's final increment when the cap was reached without a break.
  if (fit.iterations > MAX_ITERATIONS) fit.iterations = MAX_ITERATIONS;
  return fit;
}
