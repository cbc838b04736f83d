#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Prediction error (PE: mean squared error of the posterior mean over the variance of the
# true values; 1 is no better than the prior) and 95% HPDI coverage of the pairwise theta of
# -pairwise, on data simulated by the model with truths from the prior, each with its
# bootstrap standard error in brackets; and, on data whose populations come from two
# ancestral pools, how often the pairs within a pool come out closer than the pairs across.
# Every design also prints the other readings of theta compared on the same pairs (the fit of
# 1.5.0, the fallbacks to the unadjusted theta, other truncations): docs/pairwise.md.
# See bench/pairwise_accuracy.cpp for the details.
#
# Designs (populations x loci x individuals), 100 data sets each:
#   3x100x20, 6x100x20, 3x500x20, 6x500x20, unequal (3 populations of 10, 20 and 30 at 100
#   loci), twopools (6x100x20, populations 1-3 and 4-6 from two pools), and curve (3x100x20
#   at -pairsims 20 000, 50 000 and 100 000: the accuracy against the cost).
# The 500-locus designs take 25 to 40 minutes of one core each at the default -pairsims: a
# pair's number of loci after the filter is shared by few other pairs, so 100 data sets
# need 74 (3x500x20) and 129 (6x500x20) pair tables, against 23 and 36 at 100 loci.
#
# Usage: bench/pairwise_accuracy.sh [path/to/pairwise_accuracy] [design ...]
#   env PAIRSIMS (50000), SETS (100), THREADS (2), SEED (1).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
exe=${1:-}
if [[ -z $exe || ! -x $exe ]]; then
  build="$here/build-bench"
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBANDSTAT_BENCH=ON >/dev/null
  cmake --build "$build" --target pairwise_accuracy -j2 >/dev/null
  exe="$build/pairwise_accuracy"
else
  shift
fi
designs=("$@")
[[ ${#designs[@]} -gt 0 ]] || designs=(3x100x20 6x100x20 unequal twopools 3x500x20 6x500x20)
pairsims=${PAIRSIMS:-50000}
sets=${SETS:-100}
threads=${THREADS:-2}
seed=${SEED:-1}

# Sample sizes of n populations of m individuals, comma-separated.
same() { local out=$2 i; for ((i = 1; i < $1; i++)); do out+=",$2"; done; echo "$out"; }

for design in "${designs[@]}"; do
  case $design in
    3x100x20) runs=("100 $(same 3 20) $sets 1 $pairsims") ;;
    6x100x20) runs=("100 $(same 6 20) $sets 1 $pairsims") ;;
    3x500x20) runs=("500 $(same 3 20) $sets 1 $pairsims") ;;
    6x500x20) runs=("500 $(same 6 20) $sets 1 $pairsims") ;;
    unequal) runs=("100 10,20,30 $sets 1 $pairsims") ;;
    twopools) runs=("100 $(same 6 20) $sets 2 $pairsims") ;;
    curve) runs=("100 $(same 3 20) $sets 1 20000" "100 $(same 3 20) $sets 1 50000"
      "100 $(same 3 20) $sets 1 100000") ;;
    *) echo "unknown design $design" >&2; exit 1 ;;
  esac
  for run in "${runs[@]}"; do
    # shellcheck disable=SC2086 # the run's words
    # The figures come on standard error, after a count of the tables simulated.
    "$exe" $run "$threads" "$seed" 2>&1 >/dev/null | tr '\r' '\n' | grep -v ' tables$' || true
  done
done
