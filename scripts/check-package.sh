#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian packages (CPack), installs bandstat and libbandstat-dev with apt as a
# user would, runs the installed program (-version, the man page, the bundled example from
# another folder, and bandstat-mpi against it over 2 ranks when MPI is built), builds a
# small program against the installed library (pkg-config and find_package) and checks that
# it writes what the installed program writes, then purges the packages.
# Run as root or with sudo; CI runs it. Usage: scripts/check-package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# dpkg-dev and file: CPack's dependency list (dpkg-shlibdeps); man-db: man; pkg-config: the
# library's flags.
bash scripts/install-packages.sh cmake make g++ libgsl-dev dpkg-dev file man-db pkg-config

echo "=== Building the packages (build-package/) ==="
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DBANDSTAT_WERROR=ON \
  -DBANDSTAT_TESTS=OFF -DBANDSTAT_BENCH=OFF >/dev/null
cmake --build build-package -j"$(nproc)"
rm -f build-package/*.deb
(cd build-package && cpack -G DEB)
version=$(sed -n 's/^project(bandstat VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
debs=(build-package/bandstat_"$version"_*.deb)
mpi_debs=(build-package/bandstat-mpi_"$version"_*.deb)
dev_debs=(build-package/libbandstat-dev_"$version"_*.deb)
[ -f "${debs[0]}" ] || { echo "no bandstat_${version}_*.deb was built"; exit 1; }
[ -f "${dev_debs[0]}" ] || { echo "no libbandstat-dev_${version}_*.deb was built"; exit 1; }
for deb in "${debs[@]}" "${mpi_debs[@]}" "${dev_debs[@]}"; do
  [ -f "$deb" ] || continue
  echo "--- $deb"
  dpkg-deb -f "$deb" Package Version Depends
done

packages=(bandstat libbandstat-dev)
[ -f "${mpi_debs[0]}" ] && packages+=(bandstat-mpi)
purge() { $SUDO apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true; }
trap purge EXIT

echo "=== Installing with apt ==="
# Container images often tell dpkg to drop /usr/share/man/* and /usr/share/doc/* (a
# path-exclude in /etc/dpkg/dpkg.cfg.d/); the man page, the documentation and the examples
# are taken in again for this installation only.
installable=("./${debs[0]}" "./${dev_debs[0]}")
[ -f "${mpi_debs[0]}" ] && installable+=("./${mpi_debs[0]}")
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq \
  -o DPkg::Options::=--path-include=/usr/share/man/man1/bandstat.1* \
  -o DPkg::Options::=--path-include=/usr/share/doc/bandstat/* "${installable[@]}"

echo "=== The installed program ==="
[ "$(command -v bandstat)" = /usr/bin/bandstat ] || { echo "bandstat is not /usr/bin/bandstat"; exit 1; }
out=$(bandstat -version)
echo "$out"
[ "$out" = "bandstat $version" ] || { echo "expected \"bandstat $version\""; exit 1; }
page=$(MANPAGER=cat MANWIDTH=80 man bandstat 2>&1)
grep -q "^EXIT STATUS" <<<"$(sed 's/.\x08//g' <<<"$page")" ||
  { echo "man bandstat does not show the page:"; echo "$page" | head -20; exit 1; }
echo "man bandstat: $(wc -l <<<"$page") lines"

work=$(mktemp -d)
trap 'purge; rm -rf "$work"' EXIT
example=/usr/share/doc/bandstat/examples/example.txt
options=(-n 500 -ar 0.05 -seed 7 -s stats.txt -convert)
(cd "$work" && mkdir plain && cd plain && bandstat "${options[@]}" "$example" >/dev/null 2>&1)
echo "The bundled example, from $work/plain:"
cat "$work/plain/stats.txt"
[ "$(wc -l <"$work/plain/stats.txt")" = 9 ] || { echo "stats.txt is not 1 + 8 lines"; exit 1; }
if [[ " ${packages[*]} " == *" bandstat-mpi "* ]]; then
  (cd "$work" && mkdir mpi && cd mpi &&
    mpirun --allow-run-as-root --oversubscribe -np 2 bandstat-mpi "${options[@]}" "$example" >/dev/null 2>&1)
  cmp "$work/plain/stats.txt" "$work/mpi/stats.txt" ||
    { echo "the installed bandstat-mpi differs from bandstat"; exit 1; }
  echo "bandstat-mpi over 2 ranks: the same statistics"
fi

echo "=== The installed library ==="
for f in /usr/include/bandstat/bandstat.h /usr/lib/libbandstat.a /usr/lib/pkgconfig/bandstat.pc \
  /usr/lib/cmake/bandstat/bandstatConfig.cmake; do
  [ -f "$f" ] || { echo "libbandstat-dev did not install $f"; exit 1; }
done
# A program of a user's: the example's job, whose statistics must be those the installed
# program wrote above for the same options.
mkdir "$work/library"
cat >"$work/library/job.cpp" <<'EOF'
#include <cstdio>

#include "bandstat/bandstat.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    const bandstat::Config config = bandstat::configure(
        {"-n", "500", "-ar", "0.05", "-seed", "7", "-s", "stats.txt", "-convert"});
    const bandstat::JobResults r = bandstat::run(bandstat::load_job(config, argv[1]));
    std::fprintf(stderr, "%zu estimates, %s %.4f\n", r.estimates.size(),
                 r.estimates.at(0).label.c_str(), r.estimates.at(0).mean);
  } catch (const bandstat::Error& e) {
    std::fprintf(stderr, "bandstat::Error %d: %s\n", static_cast<int>(e.code()), e.what());
    return 1;
  }
  return 0;
}
EOF
cat >"$work/library/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(job LANGUAGES CXX)
find_package(bandstat REQUIRED)
add_executable(job job.cpp)
target_link_libraries(job PRIVATE bandstat::bandstat)
EOF
echo "pkg-config --cflags --libs bandstat: $(pkg-config --cflags --libs bandstat)"
# shellcheck disable=SC2046
g++ -std=c++17 -O2 -Wall -Wextra -Werror "$work/library/job.cpp" -o "$work/library/job-pc" \
  $(pkg-config --cflags --libs bandstat)
cmake -S "$work/library" -B "$work/library/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/library/build" >/dev/null
for program in job-pc build/job; do
  (cd "$work/library" && rm -f stats.txt && "./$program" "$example" >/dev/null 2>log.txt) ||
    { cat "$work/library/log.txt"; echo "$program failed"; exit 1; }
  echo "$program: $(tail -1 "$work/library/log.txt")"
  cmp "$work/plain/stats.txt" "$work/library/stats.txt" ||
    { echo "$program, built against libbandstat-dev, differs from bandstat"; exit 1; }
done
echo "A program built against the library (pkg-config, find_package): the same statistics"

echo "=== Purging ==="
$SUDO apt-get purge -y -qq "${packages[@]}" >/dev/null
for f in /usr/bin/bandstat /usr/bin/bandstat-mpi /usr/share/man/man1/bandstat.1 \
  /usr/share/doc/bandstat /usr/include/bandstat /usr/lib/libbandstat.a \
  /usr/lib/pkgconfig/bandstat.pc /usr/lib/cmake/bandstat; do
  [ ! -e "$f" ] || { echo "$f is still there after the purge"; exit 1; }
done
echo "Purged."
