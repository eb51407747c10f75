#!/usr/bin/env bash
# Installs the login screen's component (the PAM module, ravelo-login-startup
# and the unit RaveloLoginScreen.service) beside the daemon's into a
# temporary prefix: the unit names the tool where it was installed, passes
# systemd-analyze verify with the daemon's unit beside it, and, staged as a
# /usr install with DESTDIR, its exposure (systemd-analyze security,
# offline) is 5.0 or less. Nothing outside the temporary folders is written,
# and no service is touched.
# Usage: install_test.sh CMAKE BUILD_DIR LIBEXECDIR
set -euo pipefail
cmake=$1 build=$2 libexec=$3
root=$(mktemp -d /tmp/rv-login-install.XXXXXX)
trap 'rm -rf "$root"' EXIT
fail() { echo "$*"; exit 1; }

prefix=$root/prefix
for component in daemon pam; do
  "$cmake" --install "$build" --component $component --prefix "$prefix" >/dev/null
done
tool=$prefix/$libexec/ravelo/ravelo-login-startup
[[ -x $tool ]] || fail "no ravelo-login-startup at $tool"
[[ -n $(find "$prefix/lib" -path '*/security/pam_ravelo.so') ]] ||
  fail "no pam_ravelo.so under $prefix/lib"
unit=$prefix/lib/systemd/system/RaveloLoginScreen.service
[[ -f $unit ]] || fail "no unit at $unit"
[[ $(stat -c %a "$unit") == 644 ]] || fail "unit mode $(stat -c %a "$unit")"
for line in "ExecStart=$tool --wait 60" "BindsTo=RaveloDaemon.service" \
    "Before=display-manager.service" "CapabilityBoundingSet=" "ProtectSystem=strict" \
    "RestrictAddressFamilies=AF_UNIX" "PrivateNetwork=yes" "NoNewPrivileges=yes"; do
  grep -qx -- "$line" "$unit" || fail "the unit lacks \"$line\": $(cat "$unit")"
done
! grep -q "@RAVELO" "$unit" || fail "the unit holds an unreplaced placeholder: $(cat "$unit")"
verify=$(cd "$prefix/lib/systemd/system" &&
  systemd-analyze verify --man=no RaveloLoginScreen.service 2>&1) ||
  fail "systemd-analyze verify: $verify"
[[ -z $verify ]] || fail "systemd-analyze verify: $verify"

DESTDIR=$root/stage "$cmake" --install "$build" --component pam --prefix /usr >/dev/null
staged=$root/stage/usr/lib/systemd/system/RaveloLoginScreen.service
grep -qx "ExecStart=/usr/$libexec/ravelo/ravelo-login-startup --wait 60" "$staged" ||
  fail "staged unit: $(cat "$staged")"
report=$(systemd-analyze security --offline=yes --root="$root/stage" "$staged" 2>&1) ||
  fail "systemd-analyze security: $report"
exposure=$(sed -n 's/.*Overall exposure level for RaveloLoginScreen.service: \([0-9.]*\).*/\1/p' \
  <<<"$report")
[[ -n $exposure ]] || fail "no exposure in: $report"
awk -v e="$exposure" 'BEGIN { exit !(e <= 5.0) }' || fail "exposure $exposure above 5.0: $report"
echo "exposure $exposure"
echo "ok"
