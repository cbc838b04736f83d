// SPDX-License-Identifier: GPL-3.0-or-later
// The projection behind -model choose: a multinomial logistic regression of the model of
// reproduction on a population's features, fitted once on rows of the reference table
// whose model is known. Its fitted log-odds (each model against constant inbreeding) are
// the summaries in which the nearest rows are then found: two numbers that carry what the
// features say about the model, instead of twenty distances in which the statistics that
// tell the models apart weigh no more than those that do not.
#pragma once

#include <vector>

// A fitted multinomial logistic regression of `classes` classes on `width` columns, class 0
// the reference: coefficients (classes - 1) x (width + 1), intercept first, applied to the
// columns less their centres (their means over the fitted rows, which keep the Newton
// steps well conditioned).
struct MultinomialFit {
  int classes = 0;
  int width = 0;
  std::vector<double> centre;
  std::vector<double> beta;
  int iterations = 0;
  bool converged = false;
  // The log-odds of classes 1 .. classes - 1 against class 0 at x (width values).
  void log_odds(const double* x, double* out) const;
};

// Fits by Newton's method (iteratively reweighted least squares, the steps solved by
// Cholesky) the penalised log-likelihood of the labels `y` (n values in [0, classes)) given
// the rows `x` (n x width, row-major), less ridge / 2 times the squared coefficients other
// than the intercepts: a small ridge keeps the optimum finite where some column separates
// the classes. The sums run over fixed blocks of rows, added in block order, on `threads`
// threads: the fit is the same bits on any number of threads. Throws bandstat::Error when
// a step cannot be solved.
MultinomialFit fit_multinomial_logistic(const std::vector<double>& x, const std::vector<int>& y,
                                        int width, int classes, double ridge, int threads);
