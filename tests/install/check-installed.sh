#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The library as a user gets it: cmake --install into a scratch prefix, then the consumer
# program (tests/install/consumer.cpp) built against the installed files only, once with
# pkg-config and once with find_package(bandstat), and run. The consumer's failures must
# carry the messages the program prints for the same cases, which the program built here
# prints first; its short job's console, warnings and files must be those of the program on
# the same job; nothing of a job may reach the consumer's own standard output or error.
#
# Usage: check-installed.sh BUILD_DIR CXX_COMPILER [SANITIZERS]
#   SANITIZERS: the build's -fsanitize= list, if any; the consumer is built with it too, as
#   the installed archive needs the sanitizers' runtime.
# Exit status 77 (a skip) when pkg-config is not installed and everything else held.
set -uo pipefail
build=$(realpath "$1")
cxx=$2
sanitize=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
example=$source_dir/examples/example.txt
program=$build/bandstat

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/usr
status=0
fail() { echo "FAILED: $*"; status=1; }

flags=()
if [ -n "$sanitize" ]; then
  flags=(-fsanitize="$sanitize" -fno-omit-frame-pointer)
  [[ $sanitize == *undefined* ]] && flags+=(-fno-sanitize-recover=undefined)
fi

echo "=== cmake --install into $prefix ==="
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; exit 1; }
# The public headers, every one and nothing else: a private header there would let a
# program compile against what the library does not promise.
installed_headers=$(cd "$prefix/include/bandstat" 2>/dev/null && ls)
source_headers=$(cd "$source_dir/include/bandstat" && ls)
[ "$installed_headers" = "$source_headers" ] ||
  fail "the installed headers ($(echo $installed_headers)) are not include/bandstat's ($(echo $source_headers))"
archive=$(find "$prefix" -name libbandstat.a)
pc=$(find "$prefix" -name bandstat.pc)
config=$(find "$prefix" -name bandstatConfig.cmake)
for f in archive pc config; do
  [ -n "${!f}" ] || fail "no $f was installed"
done
[ "$status" = 0 ] || exit 1
echo "installed: ${archive#$prefix/}, ${pc#$prefix/}, ${config#$prefix/}"

echo "=== The program on the same cases ==="
work=$scratch/work
expected=$scratch/expected
mkdir -p "$work" "$expected"
# A band-count file that cannot be used: 25 individuals with the band out of 20.
printf '[loci]=2\n\n[populations]=1\n\n[pop]=1\n1 20 25\n2 20 3\n' >"$work/malformed.txt"
refusal() {
  local name=$1
  shift
  (cd "$work" && "$program" "$@" >"$expected/$name.out" 2>"$expected/$name.err")
  local code=$?
  [ "$code" = 1 ] || fail "bandstat $* ended with status $code, not 1"
  echo "$name: $(cat "$expected/$name.out" "$expected/$name.err")"
}
refusal bad_option -n abc "$example"
refusal missing_input missing.txt
refusal malformed_input malformed.txt
refusal refused_config -n 1 "$example"
# The consumer's short job (short_job in consumer.cpp), as the program runs it.
short=(-seed 11 -n 100 -ar 0.1 -nfis 3 -nfst 3 -s stats.txt)
mkdir "$work/program"
(cd "$work" && "$program" "${short[@]}" -od program/ "$example" >program.console 2>program.warnings) ||
  { fail "the program failed on the short job"; cat "$work/program.console" "$work/program.warnings"; }

consumer_checks() {
  local variant=$1 binary=$2
  echo "=== The consumer built with $variant ==="
  local run=$scratch/run-$variant
  mkdir -p "$run"
  cp "$work/malformed.txt" "$run/"
  (cd "$run" && "$binary" "$example" "$expected" >stdout.txt 2>stderr.txt)
  local code=$?
  grep '^consumer: ' "$run/stdout.txt"
  [ "$code" = 0 ] || fail "$variant: the consumer ended with status $code"
  local leaked
  leaked=$(grep -v '^consumer: ' "$run/stdout.txt")
  [ -z "$leaked" ] || fail "$variant: a job printed on the consumer's standard output:
$(head -c 600 <<<"$leaked")"
  [ ! -s "$run/stderr.txt" ] || fail "$variant: standard error was not empty:
$(head -c 1500 "$run/stderr.txt")"
  # The observer saw what the program prints, but for the job's output folder and the
  # times, which differ.
  normalise() {
    sed -e 's#\(program\|library\)/#OUT/#g' -e 's/^Job made in [0-9]* seconds$/Job made in N seconds/' \
      -e 's/it should take about [0-9]* minutes/it should take about N minutes/' "$1"
  }
  local stream
  for stream in console warnings; do
    if [ ! -f "$run/library.$stream" ]; then
      fail "$variant: the consumer wrote no library.$stream"
    elif ! diff <(normalise "$work/program.$stream") <(normalise "$run/library.$stream") >"$run/diff"; then
      fail "$variant: the job's $stream differs from the program's (< program, > observer):
$(head -20 "$run/diff")"
    fi
  done
  # The job's files are the program's, but for the run record (times, command line).
  local f name
  for f in "$work"/program/*; do
    name=$(basename "$f")
    [[ $name == *_run.txt ]] && continue
    if [ ! -f "$run/library/$name" ]; then
      fail "$variant: the library's job left no $name"
    elif ! cmp -s <(normalise "$f") <(normalise "$run/library/$name"); then
      fail "$variant: $name differs from the program's"
    fi
  done
}

echo "=== Building the consumer with pkg-config ==="
pkg_config_found=yes
if ! command -v pkg-config >/dev/null; then
  pkg_config_found=no
  echo "pkg-config is not installed (scripts/setup.sh installs it): this half is skipped"
else
  pc_dir=$(dirname "$pc")
  pc_flags=$(PKG_CONFIG_PATH=$pc_dir${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH} pkg-config --cflags --libs bandstat) ||
    fail "pkg-config --cflags --libs bandstat failed"
  echo "pkg-config --cflags --libs bandstat: $pc_flags"
  [[ " $pc_flags " == *" -I$prefix/include "* ]] || fail "the flags do not name $prefix/include"
  # The flags come from pkg-config: -std=c++17 is the library's documented requirement.
  # shellcheck disable=SC2086
  if "$cxx" -std=c++17 -O2 -Wall -Wextra -Werror "${flags[@]}" "$here/consumer.cpp" \
    -o "$scratch/consumer-pkg-config" $pc_flags "${flags[@]}" 2>"$scratch/pkg-config.log"; then
    consumer_checks pkg-config "$scratch/consumer-pkg-config"
  else
    cat "$scratch/pkg-config.log"
    fail "the consumer did not build with pkg-config"
  fi
fi

echo "=== Building the consumer with find_package(bandstat) ==="
cmake_flags=()
if [ ${#flags[@]} -gt 0 ]; then
  cmake_flags=("-DCMAKE_CXX_FLAGS=${flags[*]}" "-DCMAKE_EXE_LINKER_FLAGS=${flags[*]}")
fi
if cmake -S "$here" -B "$scratch/consumer-cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" "${cmake_flags[@]}" \
  >"$scratch/cmake.log" 2>&1 &&
  cmake --build "$scratch/consumer-cmake" >>"$scratch/cmake.log" 2>&1; then
  found=$(sed -n 's/^bandstat_DIR:PATH=//p' "$scratch/consumer-cmake/CMakeCache.txt")
  [ "$found" = "$(dirname "$config")" ] || fail "find_package found $found, not the installed package"
  consumer_checks cmake "$scratch/consumer-cmake/consumer"
else
  cat "$scratch/cmake.log"
  fail "the consumer did not build with find_package(bandstat)"
fi

[ "$status" = 0 ] && [ "$pkg_config_found" = no ] && exit 77
exit $status
