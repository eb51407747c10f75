#!/usr/bin/env bash
# Runs the README's main job (scripts/demo.sh) on the programs of this build
# and checks what it shows: the login window's texts from the sample
# library, the status item's answer, the journal of the daemon's actions, and
# that nothing it started is left running.
# Usage: demo_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1 build=$2
out=$(RAVELO_DEMO_BUILD=$build bash "$source_dir/scripts/demo.sh" 2>&1)
status=$?
echo "$out"
[[ $status == 0 ]] || { echo "FAILED: the demo ended with status $status"; exit 1; }
expected=(
  "Login window:   Welcome to the Main Library. Log on with your library card."
  "Logon id:       Library card number"
  "Status item:    (no session)"
  "system DisableNetworkTime()"
  "== Stopping what this demo started"
)
for line in "${expected[@]}"; do
  grep -qF -- "$line" <<<"$out" || { echo "FAILED: the demo did not show: $line"; exit 1; }
done
# Its daemon and server are gone, and so is its root.
root=$(sed -n 's/^== This computer: settings and the plug-in bundle under //p' <<<"$out")
[[ -n $root && ! -e $root ]] || { echo "FAILED: the demo's root $root is left"; exit 1; }
pids=$(sed -n -e 's/^listening on port [0-9]*, pid \([0-9]*\)$/\1/p' \
  -e 's/^running, pid \([0-9]*\)$/\1/p' <<<"$out")
[[ $(wc -w <<<"$pids") == 2 ]] || { echo "FAILED: the demo did not name its server and daemon"; exit 1; }
for pid in $pids; do
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAILED: process $pid of the demo still runs"
    exit 1
  fi
done
echo "ok"
