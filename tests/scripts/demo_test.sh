#!/usr/bin/env bash
# Runs the README's main job (scripts/demo.sh) on the programs of this build
# and checks what it shows: the login screen's start and texts from the
# sample library, the patron's log-on through PAM, the status item's time
# left, the journal's warnings with their texts, inactivity notice and forced
# log-out, times that only go forward, the computer free again at the end,
# and that nothing it started is left running.
# Usage: demo_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1 build=$2
out=$(RAVELO_DEMO_BUILD=$build bash "$source_dir/scripts/demo.sh" 2>&1)
status=$?
echo "$out"
[[ $status == 0 ]] || { echo "FAILED: the demo ended with status $status"; exit 1; }
expected=(
  "PluginStartup sent"
  "Login screen:   Welcome to the Main Library. Log on with your library card."
  "Status item:    (no session)"
  "  info Welcome to the Main Library. Log on with your library card."
  "  ask Library card number"
  "  ask-hidden PIN"
  "  authenticate Success"
  "  account Success"
  "  user patron1"
  "  session open"
  "Status item:    01:00:00 (100% of the session left)"
  "system DisableNetworkTime()"
  "notice DisplayPersistent(Halvex Ravelo, Time is running low: 5 min. left. Please save your work., OK, untimed)"
  # At one minute left the daemon asks to extend (its 1-second check) and
  # the notices thread looks for a warning to show (every 5 seconds): the
  # demo's 5-second steps make both due at once. When the extension lands
  # first, the patron is told the session goes on and no one-minute warning
  # is owed, so only the extension's notice is certain.
  "notice DisplayPersistent(Halvex Ravelo, Nobody is waiting, so your session goes on."
  "notice DisplayPersistent(Halvex Ravelo, Are you still there?, Resume, untimed)"
  "/Ravelo.bundle/Contents/Resources/RaveloLogout, "
  "The session ran out and the patron was logged out."
  "The journal's times only go forward."
  "+10 min: status item (no session)"
  "  session closed"
  "== Stopping what this demo started"
)
for line in "${expected[@]}"; do
  grep -qF -- "$line" <<<"$out" || { echo "FAILED: the demo did not show: $line"; exit 1; }
done
# After the log-out the computer is free again.
tail_out=$(sed -n '/^  session closed$/,$p' <<<"$out")
grep -qx "Availability:   Available" <<<"$tail_out" ||
  { echo "FAILED: the computer is not free again after the log-out"; exit 1; }
grep -q "reserved" <<<"$tail_out" && { echo "FAILED: the computer stays reserved"; exit 1; }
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
