#!/usr/bin/env bash
# Installs what is missing, builds the project and runs every test: once in
# the normal build, once under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the threaded tests under ThreadSanitizer. Exits non-zero on the first
# failure. Run from anywhere, as root on a fresh Debian 12 machine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
ctest_jobs=$((jobs * 2))

build() {  # build <dir> <extra cmake args...>
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== format"
bash scripts/check-format.sh

echo "== normal build"
build build/default
(cd build/default && ctest -j "$ctest_jobs" --output-on-failure)

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
build build/asan -DRAVELO_SANITIZE=address,undefined -DRAVELO_BUILD_BENCH=OFF
(cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
   UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   ctest -j "$ctest_jobs" --output-on-failure)

echo "== ThreadSanitizer"
build build/tsan -DRAVELO_SANITIZE=thread -DRAVELO_BUILD_BENCH=OFF
(cd build/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
   ctest -j "$ctest_jobs" --output-on-failure)
