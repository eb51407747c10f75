#!/usr/bin/env bash
# Shows that the daemon's test build cannot act on the computer: it holds no
# reboot, clock_settime or settimeofday symbol (defined or imported), and the
# Linux system actions and desktop notices (the objects that act on the
# computer) are not linked into it.
# Usage: check-test-build.sh BINARY
# Exits 0 when the binary is clean, 1 naming what it found, 2 on misuse.
set -euo pipefail
if (($# != 1)) || [[ ! -f $1 ]]; then
  echo "usage: $0 BINARY" >&2
  exit 2
fi
binary=$1
# Every symbol, defined and undefined, static and dynamic, demangled.
symbols=$( (nm -C "$binary" 2>/dev/null || true; nm -C -D "$binary" 2>/dev/null || true) | sort -u)
[[ -n $symbols ]] || { echo "$binary: no symbols to read" >&2; exit 2; }
found=$(grep -E ' (reboot|clock_settime|settimeofday)(@.*)?$|platform::LinuxSystemActions|platform::LinuxUserNotices|InstallLinuxSystemActions|ravelo_program_acts_on_host' <<<"$symbols" || true)
if [[ -n $found ]]; then
  echo "$binary can act on the computer:"
  echo "$found"
  exit 1
fi
echo "$binary: no reboot, clock_settime or settimeofday; no Linux system actions or notices"
