#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What -table saves on a real data set: the wall seconds of a -method joint job of INPUT that
# simulates its table into a file, of the same job without -table, then of reruns that read
# the file (with -cv 100 -gof 100, and with another -ar), each checked against the same job
# without -table, byte for byte. Figures in the README's "Reusing a table".
#
# Usage: bench/table_reuse.sh BANDSTAT INPUT [NPROCS] (runs in a scratch folder)
set -euo pipefail
program=$(realpath "$1")
input=$(realpath "$2")
nprocs=${3:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
common=(-method joint -seed 1 -nprocs "$nprocs")

# run NAME OPTIONS...: the job in $work/NAME, its wall seconds printed.
run() {
  local name=$1
  shift
  mkdir -p "$work/$name"
  local start end
  start=$(date +%s.%N)
  (cd "$work/$name" && "$program" "${common[@]}" "$@" "$input" >console.txt 2>errors.txt)
  end=$(date +%s.%N)
  printf '%-44s %8.1f s wall %8.1f s CPU   %s\n' "$name" "$(echo "$end - $start" | bc)" \
    "$(sed -n 's/^CPU seconds: //p' "$work/$name"/*_run.txt)" \
    "$(grep -h '^table file:' "$work/$name"/*_run.txt || echo 'no -table')"
}

# same A B: every output of A is in B with the same bytes (the run record and console aside).
same() {
  local f name
  for f in "$work/$1"/*; do
    name=$(basename "$f")
    case "$name" in console.txt | errors.txt | *_run.txt) continue ;; esac
    cmp -s "$f" "$work/$2/$name" || { echo "  $name differs between $1 and $2"; return 1; }
  done
  echo "  $2: the outputs of $1, byte for byte"
}

echo "$(basename "$input"), -nprocs $nprocs, $(nproc) cores"
run "first run: simulates into t.bin" -table ../t.bin
run "the same job without -table"
same "the same job without -table" "first run: simulates into t.bin"
run "rerun with -cv 100 -gof 100 (reads t.bin)" -cv 100 -gof 100 -table ../t.bin
run "the same without -table" -cv 100 -gof 100
same "the same without -table" "rerun with -cv 100 -gof 100 (reads t.bin)"
run "rerun with -ar 0.01 (reads t.bin)" -ar 0.01 -table ../t.bin
run "-ar 0.01 without -table" -ar 0.01
same "-ar 0.01 without -table" "rerun with -ar 0.01 (reads t.bin)"
echo "table file: $(du -h "$work/t.bin" | cut -f1)"
