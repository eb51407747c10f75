#!/usr/bin/env bash
# Installs the daemon's component and the stand-in plug-in bundle into a
# temporary prefix: the daemon, the notice helper, the systemd unit naming
# the daemon where it was installed (started at boot, restarted on failure
# after a short delay), and the bundle's tools and strings. Then stages a
# /usr install with DESTDIR: the unit names /usr's daemon. Nothing outside
# the temporary folders is written, and no service is touched.
# Usage: install_test.sh CMAKE BUILD_DIR SBINDIR LIBEXECDIR
set -euo pipefail
cmake=$1 build=$2 sbindir=$3 libexec=$4
root=$(mktemp -d /tmp/rv-install.XXXXXX)
trap 'rm -rf "$root"' EXIT
fail() { echo "$*"; exit 1; }

"$cmake" --install "$build" --component daemon --prefix "$root/prefix" >/dev/null
"$cmake" --install "$build" --component plugin_bundle --prefix "$root/prefix" >/dev/null
prefix=$root/prefix
daemon=$prefix/$sbindir/RaveloDaemon
[[ -x $daemon ]] || fail "no daemon at $daemon"
[[ ! -u $daemon && ! -g $daemon ]] || fail "$daemon is set-user-id or set-group-id"
[[ -x $prefix/$libexec/ravelo/ravelo-notify ]] || fail "no notice helper"
resources=$prefix/Library/Security/SecurityAgentPlugins/Ravelo.bundle/Contents/Resources
for file in RaveloInactivity RaveloLogout; do
  [[ -x $resources/$file ]] || fail "no $file in the bundle"
done
[[ -f $resources/English.lproj/Localizable.strings ]] || fail "no strings table in the bundle"

unit=$prefix/lib/systemd/system/RaveloDaemon.service
[[ -f $unit ]] || fail "no unit at $unit"
[[ $(stat -c %a "$unit") == 644 ]] || fail "unit mode $(stat -c %a "$unit")"
for line in "ExecStart=$daemon" "Restart=on-failure" "RestartSec=5" "WantedBy=multi-user.target" \
    "Type=simple"; do
  grep -qx "$line" "$unit" || fail "the unit lacks \"$line\": $(cat "$unit")"
done
! grep -q "@" "$unit" || fail "the unit holds an unreplaced placeholder: $(cat "$unit")"

# A package's staged install: the paths inside are the real ones.
DESTDIR=$root/stage "$cmake" --install "$build" --component daemon --prefix /usr >/dev/null
staged=$root/stage/usr/lib/systemd/system/RaveloDaemon.service
grep -qx "ExecStart=/usr/$sbindir/RaveloDaemon" "$staged" || fail "staged unit: $(cat "$staged")"
[[ -x $root/stage/usr/$sbindir/RaveloDaemon ]] || fail "no staged daemon"
echo "ok"
