#!/usr/bin/env bash
# Installs the daemon's component and the stand-in plug-in bundle into a
# temporary prefix: the daemon, the notice helper, the systemd unit naming
# the daemon where it was installed (started at boot, restarted on failure
# after a short delay but not without end, its folders asked of systemd, and
# hardened), and the bundle's tools and strings (in lib/ravelo, the Linux
# place of the plug-in bundle). The unit passes systemd-analyze verify. Then
# stages a /usr install with DESTDIR: the unit names /usr's daemon, and its
# exposure (systemd-analyze security, offline) is 5.0 or less. Nothing
# outside the temporary folders is written, and no service is touched.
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
resources=$prefix/lib/ravelo/Ravelo.bundle/Contents/Resources
for file in RaveloInactivity RaveloLogout; do
  [[ -x $resources/$file ]] || fail "no $file in the bundle"
done
[[ -f $resources/English.lproj/Localizable.strings ]] || fail "no strings table in the bundle"

unit=$prefix/lib/systemd/system/RaveloDaemon.service
[[ -f $unit ]] || fail "no unit at $unit"
[[ $(stat -c %a "$unit") == 644 ]] || fail "unit mode $(stat -c %a "$unit")"
for line in "ExecStart=$daemon" "Restart=on-failure" "RestartSec=5" "WantedBy=multi-user.target" \
    "Type=simple" "StartLimitBurst=5" "StartLimitIntervalSec=120" "TimeoutStopSec=20" \
    "ConfigurationDirectory=ravelo" "ReadWritePaths=/etc/ravelo" \
    "CacheDirectory=ravelo" "CacheDirectoryMode=0700" "StateDirectory=ravelo" \
    "StateDirectoryMode=0700" "LogsDirectory=ravelo" \
    "RuntimeDirectory=ravelo" "RuntimeDirectoryMode=0755" "ProtectSystem=strict" \
    "ProtectHome=read-only" "NoNewPrivileges=yes" \
    "RestrictAddressFamilies=AF_UNIX AF_INET AF_NETLINK" \
    "SystemCallFilter=@system-service @clock @reboot"; do
  grep -qx "$line" "$unit" || fail "the unit lacks \"$line\": $(cat "$unit")"
done
! grep -q "@RAVELO" "$unit" || fail "the unit holds an unreplaced placeholder: $(cat "$unit")"
# The daemon sets the clock, and no mask may hide the settings it writes.
! grep -Eq "^(ProtectClock|UMask)=" "$unit" || fail "the unit keeps the daemon from its work"
# Every setting known to systemd and the daemon where ExecStart says.
verify=$(systemd-analyze verify --man=no "$unit" 2>&1) || fail "systemd-analyze verify: $verify"
[[ -z $verify ]] || fail "systemd-analyze verify: $verify"

# A package's staged install: the paths inside are the real ones.
DESTDIR=$root/stage "$cmake" --install "$build" --component daemon --prefix /usr >/dev/null
staged=$root/stage/usr/lib/systemd/system/RaveloDaemon.service
grep -qx "ExecStart=/usr/$sbindir/RaveloDaemon" "$staged" || fail "staged unit: $(cat "$staged")"
[[ -x $root/stage/usr/$sbindir/RaveloDaemon ]] || fail "no staged daemon"
report=$(systemd-analyze security --offline=yes --root="$root/stage" "$staged" 2>&1) ||
  fail "systemd-analyze security: $report"
exposure=$(sed -n 's/.*Overall exposure level for RaveloDaemon.service: \([0-9.]*\).*/\1/p' \
  <<<"$report")
[[ -n $exposure ]] || fail "no exposure in: $report"
awk -v e="$exposure" 'BEGIN { exit !(e <= 5.0) }' || fail "exposure $exposure above 5.0: $report"
echo "exposure $exposure"
echo "ok"
