#!/usr/bin/env bash
# Builds the Debian packages of the Ravelo client on Debian 12, as root, from
# the top of the checkout:
#
#   bash scripts/package.sh [OUT_DIR]
#
# Installs the Debian packages the build needs when any is missing, builds
# the release programs for the prefix /usr (no tests, benchmarks or fuzz
# targets) in build/package with Debian's hardening (dpkg-buildflags,
# hardening=+all: _FORTIFY_SOURCE, the strong stack protector, RELRO with
# BIND_NOW, PIE), checks every program and the PAM module for it
# (scripts/check-hardening.sh), and writes ravelo-client_<version>_<arch>.deb
# and ravelo-client-desktop_<version>_<arch>.deb to OUT_DIR (default
# build/debs, in place of an earlier build's). Each run's version sorts above
# every earlier run's (packaging/deb-version.cmake:
# 8.3.1+<UTC date and time>.git<commits>.<commit>-1), so apt takes a rebuilt
# package for an upgrade. CMAKE_BUILD_PARALLEL_LEVEL
# bounds the build's jobs (all the cores by default). Install them with
#
#   apt-get install ./build/debs/ravelo-client_*.deb ./build/debs/ravelo-client-desktop_*.deb
#
# Sourced, it only defines ravelo_hardened_cmake_args (for the tests).

# ravelo_hardened_cmake_args: prints, one a line, the CMake arguments that
# give the build Debian's hardened flags. They go in the cache's
# CMAKE_<LANG>_FLAGS and linker flags, which the project's own options (its
# warnings, the build type's -O3 -DNDEBUG, each target's options) follow
# rather than replace. dpkg-buildflags' -g and -O2 are left out: the build
# type chooses the optimisation, and the packages ship stripped programs.
ravelo_hardened_cmake_args() {
  local -x DEB_BUILD_MAINT_OPTIONS=hardening=+all
  local -x DEB_CFLAGS_MAINT_STRIP="-g -O2" DEB_CXXFLAGS_MAINT_STRIP="-g -O2"
  local cppflags cflags cxxflags ldflags
  cppflags=$(dpkg-buildflags --get CPPFLAGS) && cflags=$(dpkg-buildflags --get CFLAGS) &&
    cxxflags=$(dpkg-buildflags --get CXXFLAGS) && ldflags=$(dpkg-buildflags --get LDFLAGS) || return 1
  # CMake has no CPPFLAGS of its own: the preprocessor's go with each
  # compiler's.
  printf '%s\n' "-DCMAKE_C_FLAGS=$cppflags $cflags" "-DCMAKE_CXX_FLAGS=$cppflags $cxxflags" \
    "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags" \
    "-DCMAKE_MODULE_LINKER_FLAGS=$ldflags"
}

if [[ ${BASH_SOURCE[0]} != "$0" ]]; then
  return 0
fi

set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/debs}

packages=(cmake ninja-build g++ pkg-config libssl-dev libicu-dev libplist-dev libsystemd-dev
          libpam0g-dev qt6-base-dev
          # dpkg-buildflags; CPack's DEB generator: dpkg-shlibdeps names the
          # libraries linked.
          dpkg-dev file
          # scripts/check-hardening.sh
          binutils)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

mapfile -t hardened < <(ravelo_hardened_cmake_args)
((${#hardened[@]} == 5)) || { echo "dpkg-buildflags gave no flags" >&2; exit 1; }
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DRAVELO_BUILD_TESTS=OFF -DRAVELO_BUILD_BENCH=OFF -DRAVELO_BUILD_FUZZ=OFF -DRAVELO_WITH_QT=ON \
  -DRAVELO_UNITY_BUILD=OFF -DRAVELO_HARDENED=ON "${hardened[@]}"
cmake --build build/package
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out/.cpack"
(cd build/package && cpack -G DEB -B "$out/.cpack")

# Every ELF file the packages hold, as it will be installed (stripped).
staged=$(mktemp -d)
trap 'rm -rf "$staged"' EXIT
for deb in "$out"/.cpack/*.deb; do
  dpkg-deb -x "$deb" "$staged"
done
mapfile -t elves < <(find "$staged" -type f -exec sh -c 'head -c 4 "$1" | grep -q "^.ELF"' sh {} \; -print)
((${#elves[@]})) || { echo "the packages hold no program" >&2; exit 1; }
bash scripts/check-hardening.sh "${elves[@]}" | sed "s|^$staged||" ||
  { echo "a program lacks its hardening: no packages written" >&2; exit 1; }

# OUT_DIR holds one build's packages: with an earlier build's beside them,
# "apt-get install ./ravelo-client_*.deb" would name two versions of one
# package. (A local repository keeps every version; see the README.)
rm -f "$out"/ravelo-client_*.deb "$out"/ravelo-client-desktop_*.deb
mv "$out"/.cpack/*.deb "$out"/
rm -rf "$out/.cpack"
ls -l "$out"/*.deb
