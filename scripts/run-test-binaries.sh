#!/usr/bin/env bash
# Runs every test binary of a build whole (all of its cases in one process),
# in a shuffled order, several binaries at a time; ctest's own run starts one
# process per case, so only this run shows what one case leaves behind for
# the next. Prints each failing binary's output and exits non-zero when any
# failed.
#
#   scripts/run-test-binaries.sh <build dir> [parallel jobs]
#
# The binaries are the ones ctest lists. Run it inside a network namespace of
# its own, as scripts/test.sh does, when the tests use loopback ports.
set -euo pipefail
build=$(cd "$1" && pwd)
jobs=${2:-4}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# The programs of the listed tests that are test binaries under tests/ (not
# the shell scripts some tests run).
mapfile -t binaries < <(cd "$build" && ctest -N -V |
  sed -n 's/^[0-9]*: Test command: \([^ ]*\).*/\1/p' | tr -d '"' | sort -u |
  grep "^$build/tests/" || true)
if [ "${#binaries[@]}" -eq 0 ]; then
  echo "no test binaries listed by ctest in $build" >&2
  exit 1
fi

export logs
run_one() {
  local binary=$1 log
  log="$logs/$(basename "$binary").log"
  # A generous bound: the largest binary takes about a minute whole.
  if timeout -k 10 600 "$binary" --gtest_shuffle >"$log" 2>&1; then
    rm -f "$log"
  else
    echo "FAILED whole: $binary (exit $?)" >>"$log"
  fi
}
export -f run_one

printf '%s\n' "${binaries[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}

failed=0
for log in "$logs"/*.log; do
  [ -e "$log" ] || continue
  failed=$((failed + 1))
  echo "==== $(basename "$log" .log)"
  tail -n 200 "$log"
done
total=${#binaries[@]}
echo "whole-binaries: $((total - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
