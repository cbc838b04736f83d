#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A -method joint job of bandstat-mpi over 2 ranks, stopped by SIGTERM to rank 0 (what a
# batch system's cancel sends) while every rank simulates its reference table, then resumed
# with bandstat-mpi -resume over 2 ranks: the files of bandstat's job never stopped, byte for
# byte, without -table (the table's rows in the checkpoint's rows file) and with it (the
# checkpoint names the table file, and no rows file is written). Small enough for the quick
# suite: a table of 40 000 rows of the bundled example.
#
# Usage: joint_resume.sh BANDSTAT BANDSTAT_MPI EXAMPLE_INPUT
set -uo pipefail
plain=$(realpath "$1")
mpi=$(realpath "$2")
example=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
mpirun_cmd=(mpirun --allow-run-as-root --oversubscribe -np 2)
job=(-method joint -sims 40000 -ar 0.01 -nfis 5 -nfst 5 -seed 7 -keep -s stats)

mkdir "$work/whole"
cp "$example" "$work/whole/ex.txt"
(cd "$work/whole" && "$plain" "${job[@]}" ex.txt >console.txt 2>errors.txt) ||
  { echo "the unstopped job failed"; cat "$work/whole/errors.txt"; exit 1; }

# stop_and_resume NAME [OPTION...]: the job with the options, stopped and resumed in work/NAME.
stop_and_resume() {
  local name=$1 dir="$work/$1"
  shift
  mkdir "$dir"
  cp "$example" "$dir/ex.txt"
  (cd "$dir" && exec "${mpirun_cmd[@]}" sh -c 'echo $$ >pid.$OMPI_COMM_WORLD_RANK; exec "$@"' sh \
    "$mpi" "${job[@]}" "$@" ex.txt >console.txt 2>errors.txt) &
  local launcher=$! i
  # Into the table, and past the blocks of the first requests of rank 1.
  for ((i = 0; i < 600; ++i)); do
    grep -q ' 30%' "$dir/console.txt" 2>/dev/null && [ -s "$dir/pid.0" ] && break
    sleep 0.1
  done
  kill -TERM "$(cat "$dir/pid.0")"
  wait "$launcher"
  local rc=$?
  [ "$rc" -eq 143 ] || { echo "$name: status $rc, not 143"; status=1; }
  grep -q "^Terminated (SIGTERM); checkpoint written to ex_checkpoint; resume with: .* -resume ex_checkpoint$" \
    "$dir/errors.txt" || { echo "$name: rank 0's line is missing"; cat "$dir/errors.txt"; status=1; }
  grep -q "Performing regression" "$dir/console.txt" &&
    { echo "$name: stopped after its table, not in it"; status=1; }
  (cd "$dir" && "${mpirun_cmd[@]}" "$mpi" -resume ex_checkpoint >resumed.txt 2>>errors.txt) ||
    { echo "$name: the resume failed"; cat "$dir/errors.txt"; status=1; }
  grep -q "^Simulating the reference table of 40000 data sets ([0-9]* read from " "$dir/resumed.txt" ||
    { echo "$name: the resume did not read the table's rows back"; head -3 "$dir/resumed.txt"; status=1; }
  [ -e "$dir/ex_checkpoint" ] && { echo "$name: the checkpoint is left after the job"; status=1; }
  local f file compared=0
  for f in "$work/whole"/*; do
    file=$(basename "$f")
    case "$file" in console.txt | errors.txt | *_run.txt) continue ;; esac
    cmp -s "$f" "$dir/$file" || { echo "$name: $file differs after the resume"; status=1; }
    compared=$((compared + 1))
  done
  [ "$compared" -ge 8 ] || { echo "$name: only $compared files to compare"; status=1; }
  grep -q "^resumed: 1 time, from the reference table" "$dir/ex_run.txt" ||
    { echo "$name: the run record does not say it was resumed"; status=1; }
}

stop_and_resume rows
stop_and_resume table -table t.bin
[ -s "$work/table/t.bin" ] || { echo "table: no table file"; status=1; }

[ "$status" -eq 0 ] && echo "bandstat-mpi -method joint: stopped on 2 ranks and resumed to the same files"
exit "$status"
