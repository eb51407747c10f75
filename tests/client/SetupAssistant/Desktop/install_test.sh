#!/usr/bin/env bash
# Installs the setup assistant's component into a temporary prefix: the
# program lands in <bin>, and its desktop entry, readable by all, in
# <datadir>/applications, where the menus find it, naming the program and a
# menu category. desktop-file-validate checks the entry where it is present.
# Usage: install_test.sh CMAKE BUILD_DIR BINDIR DATADIR
set -euo pipefail
cmake=$1 build=$2 bindir=$3 datadir=$4
root=$(mktemp -d /tmp/rv-install.XXXXXX)
trap 'rm -rf "$root"' EXIT

"$cmake" --install "$build" --component setupassistant --prefix "$root" >/dev/null
program="$root/$bindir/RaveloSetupAssistant"
entry="$root/$datadir/applications/RaveloSetupAssistant.desktop"
[[ -x $program ]] || { echo "no program at $program"; exit 1; }
[[ -f $entry ]] || { echo "no desktop entry at $entry"; exit 1; }
[[ $(stat -c %a "$entry") == 644 ]] || { echo "entry mode $(stat -c %a "$entry")"; exit 1; }
grep -qx 'Exec=RaveloSetupAssistant' "$entry" || { echo "the entry does not run the program"; exit 1; }
grep -qx 'Name=Ravelo Setup Assistant' "$entry" || { echo "the entry has another name"; exit 1; }
grep -q '^Categories=.*Settings;' "$entry" || { echo "the entry is in no settings menu"; exit 1; }
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry"
fi
echo "ok"
