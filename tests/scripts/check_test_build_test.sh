#!/usr/bin/env bash
# The test-build check passes the daemon's test build and fails the
# production daemon, naming what it found; misuse is its own status.
# Usage: check_test_build_test.sh CHECK TEST_BUILD DAEMON
set -uo pipefail
check=$1 test_build=$2 daemon=$3

bash "$check" "$test_build" >/dev/null || { echo "the test build was refused"; exit 1; }
out=$(bash "$check" "$daemon")
status=$?
[[ $status == 1 ]] || { echo "the production daemon passed (status $status)"; exit 1; }
for what in reboot clock_settime platform::LinuxSystemActions; do
  grep -q "$what" <<<"$out" || { echo "the report does not name $what"; exit 1; }
done
bash "$check" /nonexistent/binary 2>/dev/null
[[ $? == 2 ]] || { echo "a missing binary is not a usage error"; exit 1; }
echo "ok"
