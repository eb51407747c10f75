#!/usr/bin/env bash
# Tests of scripts/check-layers.sh on tiny graphs and source trees: it passes
# a downward graph and fails each kind of upward dependency, naming it.
#   check_layers_test.sh PATH_TO_CHECK_LAYERS_SH
set -uo pipefail
checker=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/layers.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

cat >"$work/layers.txt" <<'LAYERS'
# lowest first
ravelo_low     client/Low
ravelo_record  client/High/Record
ravelo_high    client/High
LAYERS
mkdir -p "$work/src/client/Low" "$work/src/client/High"
echo '#include "client/Low/low.h"' >"$work/src/client/High/high.cpp"
echo '#include "client/Low/low.h"' >"$work/src/client/High/Record.cpp"
echo '// nothing' >"$work/src/client/Low/low.h"

edge() {  # edge FROM TO: one edge as CMake's graph writes it
  printf '    "n1" -> "n2"  // %s -> %s\n' "$1" "$2"
}

# expect STATUS MESSAGE DOT_LINES...: the checker's exit status and a line
# of its error output.
expect() {
  local status=$1 message=$2
  shift 2
  { echo 'digraph "g" {'; printf '%s\n' "$@"; echo '}'; } >"$work/deps.dot"
  local output actual
  output=$(bash "$checker" --dot "$work/deps.dot" --layers "$work/layers.txt" \
             --sources "$work/src" 2>&1)
  actual=$?
  if [[ $actual != "$status" ]]; then
    echo "FAIL: expected status $status, got $actual for: $*"; echo "$output"; failures=$((failures + 1))
  elif [[ -n $message && $output != *"$message"* ]]; then
    echo "FAIL: no '$message' in:"; echo "$output"; failures=$((failures + 1))
  fi
}

expect 0 "ravelo_high -> ravelo_record" \
  "$(edge ravelo_high ravelo_record)" "$(edge ravelo_record ravelo_low)" \
  "$(edge ravelo_high Threads::Threads)" "$(edge some_test ravelo_high)"
expect 1 "upward link: ravelo_low -> ravelo_high" "$(edge ravelo_low ravelo_high)"
expect 1 "upward link: ravelo_record -> ravelo_high" "$(edge ravelo_record ravelo_high)"
expect 1 "upward link: ravelo_low -> ravelo_low" "$(edge ravelo_low ravelo_low)"
expect 1 "link to a target outside the layers: ravelo_record -> ravelo_test_support" \
  "$(edge ravelo_record ravelo_test_support)"

# The record file belongs to its own, lower library: including the folder's
# other headers from it is upward.
echo '#include "client/High/high.h"' >>"$work/src/client/High/Record.cpp"
expect 1 "upward include: client/High/Record.cpp:2 (ravelo_record) includes client/High/high.h (ravelo_high)" \
  "$(edge ravelo_high ravelo_low)"
echo '#include "client/Low/low.h"' >"$work/src/client/High/Record.cpp"
echo '#include "client/High/Record.h"' >"$work/src/client/Low/low.h"
expect 1 "upward include: client/Low/low.h:1 (ravelo_low) includes client/High/Record.h (ravelo_record)" \
  "$(edge ravelo_high ravelo_low)"

# Test-only libraries: no library of the list links or includes one, and no
# installed program reaches one through any chain of links.
echo '// nothing' >"$work/src/client/Low/low.h"
cat >>"$work/layers.txt" <<'LAYERS'
test-only ravelo_doubles  platform/testing
test-only-folder tools/testing
installed Daemon
LAYERS
mkdir -p "$work/src/platform/testing" "$work/src/tools/testing/stand_in" "$work/src/tools/helper"
echo '#include "client/High/high.h"' >"$work/src/platform/testing/double.h"
echo '#include "platform/testing/double.h"' >"$work/src/tools/testing/stand_in/main.cpp"
expect 0 "" "$(edge Daemon ravelo_high)" "$(edge StandIn ravelo_doubles)" \
  "$(edge ravelo_doubles ravelo_high)"
expect 1 "link to a test-only library: ravelo_low -> ravelo_doubles" \
  "$(edge ravelo_low ravelo_doubles)"
expect 1 "installed program links a test-only library: Daemon -> ravelo_high -> ravelo_record -> ravelo_doubles" \
  "$(edge Daemon ravelo_high)" "$(edge ravelo_high ravelo_record)" \
  "$(edge ravelo_record ravelo_doubles)"
echo '#include "platform/testing/double.h"' >"$work/src/tools/helper/main.cpp"
expect 1 "test-only include: tools/helper/main.cpp:1 includes platform/testing/double.h" \
  "$(edge Daemon ravelo_high)"
echo '#include "platform/testing/double.h"' >"$work/src/client/Low/low.h"
expect 1 "test-only include: client/Low/low.h:1 includes platform/testing/double.h" \
  "$(edge Daemon ravelo_high)"
echo '// nothing' >"$work/src/client/Low/low.h"
rm "$work/src/tools/helper/main.cpp"

# Every program with an install rule is named in the list.
printf 'install(TARGETS Daemon RUNTIME DESTINATION sbin)\n' >"$work/src/CMakeLists.txt"
expect 0 "" "$(edge Daemon ravelo_high)"
printf 'install(TARGETS Daemon\n        Helper\n  RUNTIME DESTINATION sbin)\n' >"$work/src/CMakeLists.txt"
expect 1 "installed program not named in the layer list: Helper" "$(edge Daemon ravelo_high)"
rm "$work/src/CMakeLists.txt"

if ((failures)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
