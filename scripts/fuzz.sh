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
# run (default: all of fuzz/*_fuzzer.cpp). New inputs go to a temporary
# folder, so the corpus in the repository is only read.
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

mkdir -p "$dir/artifacts"
failed=0
for target in "${targets[@]}"; do
  echo "== fuzz $target (${seconds}s)"
  work=$(mktemp -d)
  corpus=fuzz/corpus/$target
  mkdir -p "$corpus"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
       UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       "$dir/fuzz/$target" -max_total_time="$seconds" -runs="$runs" -timeout=10 \
         -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
         -artifact_prefix="$dir/artifacts/$target-" "$work" "$corpus"; then
    echo "fuzz: $target found a problem (see $dir/artifacts/)" >&2
    failed=1
  fi
  rm -rf "$work"
done
exit "$failed"
