#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the R package's source tarball, bandstat_X.Y.Z.tar.gz (X.Y.Z: the project VERSION of
# CMakeLists.txt), with the engine inside: the R code of r/bandstat, its glue (r/bandstat/src),
# and a copy of the library's sources and public headers under src/engine, which the
# package's Makevars compiles. Installing the tarball needs R, Rcpp and GSL only.
# Usage: scripts/build-r-package.sh [folder for the tarball, default: the current folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-.}" && cd "${1:-.}" && pwd)

version=$(sed -n 's/^project(bandstat VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
if [[ -z $version ]]; then
  echo "No project VERSION in $root/CMakeLists.txt"
  exit 1
fi

# The package ships copies of the bundled examples (a package cannot reach outside itself);
# they must not drift from the originals.
for f in example.txt table.csv; do
  if ! cmp -s "$root/examples/$f" "$root/r/bandstat/inst/extdata/$f"; then
    echo "r/bandstat/inst/extdata/$f differs from examples/$f: copy it again"
    exit 1
  fi
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkg=$stage/bandstat
cp -R "$root/r/bandstat" "$pkg"
sed -i "s/^Version: .*/Version: $version/" "$pkg/DESCRIPTION"

# The library as CMake builds it: every source under src/*/ but the program's main and the
# MPI layer, with the folder layout kept, so that its includes ("core/errors.h") resolve
# from src/engine as they do from src/.
engine=$pkg/src/engine
mkdir -p "$engine/include"
cp -R "$root/include/bandstat" "$engine/include/"
sources=()
for dir in "$root"/src/*/; do
  name=$(basename "$dir")
  [[ $name == cluster ]] && continue
  mkdir -p "$engine/$name"
  for file in "$dir"*.h "$dir"*.cpp; do
    [[ -e $file ]] || continue
    [[ $file == "$root/src/driver/main.cpp" ]] && continue
    cp "$file" "$engine/$name/"
    [[ $file == *.cpp ]] && sources+=("engine/$name/$(basename "$file" .cpp).o")
  done
done

# Make's portable subset only (no wildcard): every object named. BANDSTAT_R_PACKAGE tells the
# engine that it runs inside R: the console reaches R through the observer only, and the
# program's own start and printing are left out. Hidden symbols but R's entry point.
glue=()
for file in "$pkg"/src/*.cpp; do glue+=("$(basename "$file" .cpp).o"); done
{
  echo "# SPDX-License-Identifier: GPL-3.0-or-later"
  echo "# Written by scripts/build-r-package.sh: the glue and the engine's sources."
  echo "CXX_STD = CXX17"
  echo "PKG_CPPFLAGS = -Iengine/include -Iengine -DBANDSTAT_R_PACKAGE -DBANDSTAT_VERSION='\"$version\"'"
  echo "PKG_CXXFLAGS = \$(CXX_VISIBILITY) -pthread"
  echo "PKG_LIBS = -lgsl -lgslcblas -pthread"
  printf 'OBJECTS ='
  for o in "${glue[@]}" "${sources[@]}"; do printf ' \\\n  %s' "$o"; done
  echo
} >"$pkg/src/Makevars"

cd "$out"
rm -f "bandstat_$version.tar.gz"
R CMD build "$pkg"
echo "Built $out/bandstat_$version.tar.gz"
