#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the R package's source tarball (scripts/build-r-package.sh), which carries the
# engine, and runs R CMD check --as-cran on it with no bandstat program on the PATH: the
# package must need none. Its tests compare it with the command-line program built from this
# tree (BANDSTAT_PROGRAM, unless already set; build/bandstat, built when missing). Installs
# the Debian packages it needs, and keeps the tarball and the check folder out of the tree.
# Usage: scripts/check-r-package.sh [scratch folder, default: a new temporary folder]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-packages.sh r-base-core r-base-dev r-cran-rcpp libgsl-dev \
  r-cran-testthat r-cran-withr r-cran-adegenet
[[ -n ${BANDSTAT_PROGRAM:-} || -x build/bandstat ]] || bash scripts/setup.sh
export BANDSTAT_PROGRAM=${BANDSTAT_PROGRAM:-$root/build/bandstat}

# The house warnings, as errors, on what the package's build compiles otherwise than the
# program's: the glue, and the engine's files that BANDSTAT_R_PACKAGE changes. R's and Rcpp's
# headers are system headers here, whose warnings are theirs.
r_includes=$(R CMD config --cppflags | sed 's/-I/-isystem /g')
rcpp_includes=$(Rscript -e 'cat(system.file("include", package = "Rcpp"))')
for file in r/bandstat/src/*.cpp $(grep -l BANDSTAT_R_PACKAGE src/*/*.cpp); do
  # shellcheck disable=SC2086
  g++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only -DBANDSTAT_R_PACKAGE \
    -DBANDSTAT_VERSION='"0"' -Iinclude -Isrc $r_includes -isystem "$rcpp_includes" "$file"
done

scratch=${1:-$(mktemp -d)}
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
rm -rf "$scratch"/bandstat_*.tar.gz "$scratch/bandstat.Rcheck"
bash scripts/build-r-package.sh "$scratch"

# No folder of the PATH may hold a bandstat program.
path=
IFS=: read -ra dirs <<<"$PATH"
for dir in "${dirs[@]}"; do
  [[ -n $dir && ! -e $dir/bandstat ]] && path=${path:+$path:}$dir
done

cd "$scratch"
# --as-cran, less what needs the network, which this machine does not reach: CRAN's own
# records (incoming feasibility), the time servers (future file timestamps, the system
# clock) and URLs.
# The check counts as failed on any ERROR or WARNING; NOTEs are printed but pass.
env PATH="$path" MAKEFLAGS="${MAKEFLAGS:--j2}" \
  _R_CHECK_FORCE_SUGGESTS_=true _R_CHECK_CRAN_INCOMING_=false \
  _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false \
  _R_CHECK_SYSTEM_CLOCK_=0 _R_CHECK_URLS_=false \
  R CMD check --as-cran --no-manual bandstat_*.tar.gz
if grep -qE '^Status:.*(ERROR|WARNING)' bandstat.Rcheck/00check.log; then
  echo "R CMD check reported an ERROR or a WARNING; see $scratch/bandstat.Rcheck"
  exit 1
fi
echo "R package check passed; the check folder is $scratch/bandstat.Rcheck"
