#!/usr/bin/env bash
# Installs what is missing, builds ravelo-demo in the normal build and runs
# it: the daemon's configuration holder loading everything from the
# in-process test server on loopback, under a temporary root it removes.
# Nothing on the machine is touched. Run from anywhere, as root on a fresh
# Debian 12 machine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake -S . -B build/default -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1" \
  >/dev/null
cmake --build build/default -j "$(nproc)" --target ravelo-demo

build/default/tools/demo/ravelo-demo "$@"
