#!/usr/bin/env bash
# Builds the Debian packages of the Ravelo client on Debian 12, as root, from
# the top of the checkout:
#
#   bash scripts/package.sh [OUT_DIR]
#
# Installs the Debian packages the build needs when any is missing, builds
# the release programs for the prefix /usr (no tests, benchmarks or fuzz
# targets) in build/package, and writes ravelo-client_<version>-1_<arch>.deb
# and ravelo-client-desktop_<version>-1_<arch>.deb to OUT_DIR (default
# build/debs). Install them with
#
#   apt-get install ./build/debs/ravelo-client_*.deb ./build/debs/ravelo-client-desktop_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/debs}

packages=(cmake ninja-build g++ pkg-config libssl-dev libicu-dev libplist-dev libsystemd-dev
          libpam0g-dev qt6-base-dev
          # CPack's DEB generator: dpkg-shlibdeps names the libraries linked.
          dpkg-dev file)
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

cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DRAVELO_BUILD_TESTS=OFF -DRAVELO_BUILD_BENCH=OFF -DRAVELO_BUILD_FUZZ=OFF -DRAVELO_WITH_QT=ON \
  -DRAVELO_UNITY_BUILD=OFF
cmake --build build/package
mkdir -p "$out"
out=$(cd "$out" && pwd)
(cd build/package && cpack -G DEB -B "$out/.cpack")
mv "$out"/.cpack/*.deb "$out"/
rm -rf "$out/.cpack"
ls -l "$out"/*.deb
