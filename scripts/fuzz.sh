#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each on its seed corpus in
# fuzz/corpus/<target>/ for a bounded time. Exits non-zero when a target
# finds a crash, a sanitizer report, a leak or a time-out; the input that did
# it is left in build/fuzz/artifacts/.
#
# FUZZ_SECONDS bounds each target's run (default 5: CI runs every target for a
# few seconds; give more, 300 say, for a longer search on demand), FUZZ_RUNS
# its number of inputs (default 5,000,000). FUZZ_TARGETS names the targets to
# run (default: all of fuzz/*_fuzzer.cpp), FUZZ_JOBS how many run at a time
# (default: one per core). New inputs go to a temporary folder, so the corpus
# in the repository is only read.
#
#   scripts/fuzz.sh [build]
#
# With "build", it only configures and builds the targets (scripts/test.sh
# times the build and the runs as steps of their own).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-5}
runs=${FUZZ_RUNS:-5000000}
dir=build/fuzz

CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRAVELO_BUILD_FUZZ=ON -DRAVELO_BUILD_TESTS=OFF -DRAVELO_BUILD_BENCH=OFF \
  -DRAVELO_SANITIZE=address,undefined >/dev/null

targets=()
if [[ -n "${FUZZ_TARGETS:-}" ]]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  for src in fuzz/*_fuzzer.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
fi
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"
if [[ "${1:-}" == build ]]; then
  exit 0
fi

mkdir -p "$dir/artifacts"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# fuzz_one <target>: runs one target, its output to $logs/<target>.log, and
# leaves $logs/<target>.failed when it found a problem.
fuzz_one() {
  local target=$1 work corpus=fuzz/corpus/$1
  work=$(mktemp -d)
  mkdir -p "$corpus"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
       UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       "$dir/fuzz/$target" -max_total_time="$seconds" -runs="$runs" -timeout=10 \
         -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
         -artifact_prefix="$dir/artifacts/$target-" "$work" "$corpus" \
         >"$logs/$target.log" 2>&1; then
    touch "$logs/$target.failed"
  fi
  rm -rf "$work"
}

# Each target fuzzes on one core, so they run side by side, as many at a
# time as there are cores (FUZZ_JOBS), each for its own bounded time.
jobs=${FUZZ_JOBS:-$(nproc)}
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
wait

failed=0
for target in "${targets[@]}"; do
  echo "== fuzz $target (${seconds}s)"
  cat "$logs/$target.log"
  if [ -e "$logs/$target.failed" ]; then
    echo "fuzz: $target found a problem (see $dir/artifacts/)" >&2
    failed=1
  fi
done
exit "$failed"
