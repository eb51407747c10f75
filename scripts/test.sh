#!/usr/bin/env bash
# Installs what is missing, builds the project and runs every test: in the
# normal build (each case as a process of its own, then each test binary
# whole, shuffled), under AddressSanitizer with UndefinedBehaviorSanitizer,
# and (the tests labelled "threaded": they start threads or processes) under
# ThreadSanitizer; then runs each fuzz target for a bounded time. Exits
# non-zero on the first failure. At the end, failed or not, it prints how
# long each step took, so that a slow step shows in every log.
# Run from anywhere, as root on a fresh Debian 12 machine.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each step's name and wall-clock seconds, in order; the step running when
# the script exits (a failure) is listed too, marked as such.
step_names=()
step_seconds=()
step_name=
step_start=0
end_step() {
  if [[ -n $step_name ]]; then
    step_names+=("$step_name${1:-}")
    step_seconds+=($((SECONDS - step_start)))
    step_name=
  fi
}
step() {  # step <name>: ends the running step and starts the next
  end_step
  echo "== $1"
  step_name=$1
  step_start=$SECONDS
}
print_times() {
  local status=$?
  if ((status)); then
    end_step " (failed)"
  else
    end_step
  fi
  local i
  echo
  printf '%-48s %8s\n' step seconds
  for i in "${!step_names[@]}"; do
    printf '%-48s %8d\n' "${step_names[$i]}" "${step_seconds[$i]}"
  done
  printf '%-48s %8d\n' total "$SECONDS"
  return "$status"
}
trap print_times EXIT

step "install missing packages"
bash scripts/install-deps.sh

# A run from scratch leaves about 4 GB of builds under build/. Say so at the
# start when the disk is short, so that a compiler that cannot write its
# output later is no puzzle.
free_kb=$(df -Pk . | awk 'NR == 2 {print $4}')
if ((free_kb < 5 * 1024 * 1024)); then
  echo "warning: $((free_kb / 1024)) MB free here; a run from scratch needs about 4 GB" >&2
fi

jobs=$(nproc)
ctest_jobs=$((jobs * 2))

# Runs a command (a ctest) in a network namespace of its own, with only the
# loopback interface up, where the system allows it: its loopback ports are
# then its own, whatever else on the machine has used up. Plainly otherwise.
in_private_network() {
  if unshare -n true 2>/dev/null && command -v ip >/dev/null; then
    unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    echo "(no private network namespace here: the tests share the machine's network)"
    "$@"
  fi
}

build() {  # build <dir> <optimisation> <extra cmake args...>
  local dir=$1 opt=$2
  shift 2
  # Line tables only (-g1): enough for sanitizer stacks, and far cheaper to
  # compile and link than full debug information.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$opt -g1" \
    "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

step "format"
bash scripts/check-format.sh

step "library layers"
bash scripts/check-layers.sh

# The normal build carries the hardened flags the packages are built with
# (scripts/package.sh's), so that the package test checks all of their
# hardening on every program, and every test runs against such code.
source scripts/package.sh
mapfile -t hardened < <(ravelo_hardened_cmake_args)
((${#hardened[@]} == 5)) || { echo "dpkg-buildflags gave no flags" >&2; exit 1; }

step "normal build"
build build/default -O2 -DRAVELO_HARDENED=ON "${hardened[@]}"
step "normal ctest"
(cd build/default && in_private_network ctest -j "$ctest_jobs" --output-on-failure)

step "each test binary whole, shuffled"
in_private_network bash scripts/run-test-binaries.sh build/default "$jobs"

step "the daemon's test build cannot act on the computer"
bash scripts/check-test-build.sh build/default/tools/testing/test_build/ravelo-daemon-test-build

# The sanitizer builds leave out what they do not run: the benchmarks, and
# the Qt companions, whose tests run in the normal build only.
step "AddressSanitizer + UndefinedBehaviorSanitizer build"
build build/asan -O1 -DRAVELO_SANITIZE=address,undefined -DRAVELO_BUILD_BENCH=OFF -DRAVELO_WITH_QT=OFF
step "AddressSanitizer + UndefinedBehaviorSanitizer ctest"
(cd build/asan && in_private_network env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
   UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   ctest -j "$ctest_jobs" --output-on-failure)

step "ThreadSanitizer build"
build build/tsan -O1 -DRAVELO_SANITIZE=thread -DRAVELO_BUILD_BENCH=OFF -DRAVELO_WITH_QT=OFF
step "ThreadSanitizer ctest"
(cd build/tsan && in_private_network env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
   ctest -j "$ctest_jobs" --output-on-failure)

step "fuzz build"
bash scripts/fuzz.sh build
step "fuzz run"
FUZZ_SECONDS=${FUZZ_SECONDS:-5} bash scripts/fuzz.sh
