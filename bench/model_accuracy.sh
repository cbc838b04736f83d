#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Accuracy of -method joint under the models of reproduction (-model): prediction error (PE:
# mean squared error of the posterior mean over the prior variance; 1 is no better than the
# prior), 95% HPDI coverage of Fis and Fst, and with -model choose the share of populations
# whose likeliest model is the true one, each with its bootstrap standard error in
# brackets, on test data sets simulated by each model with truths from the prior and
# estimated with the defaults of -method joint (see bench/model_accuracy.cpp).
#
# Cells: 5 populations x 200 loci x 20 individuals, estimated with -model choose (true
# models constant, selfing, clonal), -model selfing (true selfing) and without -model
# (true constant and selfing: today's joint method); 5 populations of 10, 15, 20, 25 and
# 30 individuals at 200 loci with 10% missing scores, with -model choose and without; and
# 10 x 1000 x 20, true selfing, with -model choose (the slowest: about an hour of a 2-core
# machine at the default table).
#
# Usage: bench/model_accuracy.sh [path/to/model_accuracy] [cell ...]
#   cells: choose selfing none missing big (default: all but big); env SIMS (200000), PODS
#   (200), THREADS (2), SEED (1).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
exe=${1:-}
if [[ -z $exe || ! -x $exe ]]; then
  build="$here/build-bench"
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBANDSTAT_BENCH=ON >/dev/null
  cmake --build "$build" --target model_accuracy -j2 >/dev/null
  exe="$build/model_accuracy"
else
  shift
fi
cells=("$@")
[[ ${#cells[@]} -gt 0 ]] || cells=(choose selfing none missing)
sims=${SIMS:-200000}
pods=${PODS:-200}
threads=${THREADS:-2}
seed=${SEED:-1}

run() { "$exe" "$@" "$threads" "$seed" 2>&1 >/dev/null | grep -E "truth|invalid|Usage" || true; }

for cell in "${cells[@]}"; do
  case $cell in
    choose) run 200 20,20,20,20,20 "$sims" "$pods" choose constant,selfing,clonal ;;
    selfing) run 200 20,20,20,20,20 "$sims" "$pods" selfing selfing ;;
    none) run 200 20,20,20,20,20 "$sims" "$pods" none constant,selfing ;;
    missing)
      "$exe" 200 10,15,20,25,30 "$sims" "$pods" choose constant,selfing "$threads" "$seed" 0.1 \
        2>&1 >/dev/null | grep truth || true
      "$exe" 200 10,15,20,25,30 "$sims" "$pods" none constant,selfing "$threads" "$seed" 0.1 \
        2>&1 >/dev/null | grep truth || true
      ;;
    big) run 1000 20,20,20,20,20,20,20,20,20,20 "$sims" "$pods" choose selfing ;;
    *) echo "unknown cell $cell" >&2; exit 1 ;;
  esac
done
