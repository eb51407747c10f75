#!/usr/bin/env bash
# A whole install of every component, staged with DESTDIR, holds the
# installed programs and none of the programs built under tools/testing.
# Nothing outside the temporary folder is written.
# Usage: not_installed_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1 build=$2
root=$(mktemp -d /tmp/rv-install.XXXXXX)
trap 'rm -rf "$root"' EXIT
fail() { echo "$*"; exit 1; }

DESTDIR=$root/stage "$cmake" --install "$build" --prefix /usr >/dev/null
installed=$(find "$root/stage" -type f -printf '%f\n' | sort -u)
for program in RaveloDaemon ravelo-notify RaveloInactivity RaveloLogout RaveloEnabler \
    ravelo-login-startup pam_ravelo.so; do
  grep -qx "$program" <<<"$installed" || fail "the install lacks $program: $installed"
done

# The test-only programs, as the build made them.
test_only=$(find "$build/tools/testing" -path '*/CMakeFiles' -prune -o \
  -type f -perm -u+x -printf '%f\n' | sort -u)
for program in ravelo-test-server ravelo-daemon-test-build ravelo-plugin ravelo-login \
    ravelo-status-port ravelo-fake-notifications; do
  grep -qx "$program" <<<"$test_only" || fail "the build has no $program: $test_only"
done
while read -r program; do
  ! grep -qx "$program" <<<"$installed" || fail "the install holds the test-only $program"
done <<<"$test_only"
echo "ok"
