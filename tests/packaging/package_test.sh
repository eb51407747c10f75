#!/usr/bin/env bash
# Packages the build's own tree with cpack (no second build) into a temporary
# folder and checks the Debian packages as dpkg sees them: what each holds and
# where, that nothing lands in /etc but the status item's autostart entry (a
# conffile) and nothing at all in /etc/pam.d, the dependencies dpkg-shlibdeps
# found beside those named by hand, the maintainer scripts, and lintian's
# verdict (no errors) when lintian is installed. Nothing is installed and no
# maintainer script runs.
# Usage: package_test.sh BUILD_DIR WITH_QT
set -euo pipefail
build=$1 with_qt=$2
out=$(mktemp -d /tmp/rv-package.XXXXXX)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; fail "cpack"; }
client=$(ls "$out"/ravelo-client_*.deb 2>/dev/null) || fail "no ravelo-client package: $(ls "$out")"
[[ $(basename "$client") =~ ^ravelo-client_[0-9.]+-1_[a-z0-9]+\.deb$ ]] || fail "name $client"

field() { dpkg-deb -f "$1" "$2"; }
contents() { dpkg-deb -c "$1" | awk '{ print $6 }' | sed 's|^\./|/|'; }
has() { grep -qx -- "$2" <<<"$1" || fail "$3 lacks $2"; }
has_re() { grep -qE -- "$2" <<<"$1" || fail "$3 lacks $2"; }

files=$(contents "$client")
for path in /usr/sbin/RaveloDaemon /usr/libexec/ravelo/ravelo-notify /usr/libexec/ravelo/RaveloEnabler \
    /usr/libexec/ravelo/ravelo-login-startup /usr/lib/systemd/system/RaveloDaemon.service \
    /usr/lib/systemd/system/RaveloLoginScreen.service \
    /usr/lib/ravelo/Ravelo.bundle/Contents/Resources/RaveloInactivity \
    /usr/lib/ravelo/Ravelo.bundle/Contents/Resources/RaveloLogout \
    /usr/lib/ravelo/Ravelo.bundle/Contents/Resources/English.lproj/Localizable.strings \
    /usr/share/polkit-1/actions/com.halvex.ravelo.enabler.policy /usr/share/ravelo/authorization.plist \
    /usr/share/doc/ravelo-client/copyright /usr/share/doc/ravelo-client/changelog.Debian.gz; do
  has "$files" "$path" ravelo-client
done
has_re "$files" '^/usr/lib/([a-z0-9_]+-linux-gnu[a-z0-9]*/)?security/pam_ravelo\.so$' ravelo-client
! grep -q '^/etc' <<<"$files" || fail "ravelo-client ships files in /etc: $(grep '^/etc' <<<"$files")"
# The daemon finds its helper beside it, whatever prefix the build was made for.
grep -q "ExecStart=/usr/sbin/RaveloDaemon" <(dpkg-deb --fsys-tarfile "$client" |
  tar -xO ./usr/lib/systemd/system/RaveloDaemon.service) || fail "the unit names another daemon"
zcat -f <(dpkg-deb --fsys-tarfile "$client" | tar -xO ./usr/share/doc/ravelo-client/changelog.Debian.gz) |
  grep -q "^ravelo-client (" || fail "the changelog is not ravelo-client's"

depends=$(field "$client" Depends)
for dep in libc6 libssl3 libplist3 libsystemd0 libpam0g 'libicu[0-9]+' systemd pkexec init-system-helpers; do
  grep -qE "(^|, )$dep( |,|$)" <<<"$depends" || fail "ravelo-client does not depend on $dep: $depends"
done
control=$(dpkg-deb -I "$client")
for script in postinst prerm postrm; do
  grep -qE "^ +[0-9]+ bytes, +[0-9]+ lines +\* +$script " <<<"$control" ||
    fail "ravelo-client has no executable $script: $control"
done
! grep -qE " conffiles" <<<"$control" || fail "ravelo-client has conffiles"
scripts=$(mktemp -d "$out/control.XXXXXX")
dpkg-deb -e "$client" "$scripts"
for script in postinst prerm postrm; do
  sh -n "$scripts/$script" || fail "$script is not valid sh"
  ! grep -q "pam.d\|pam-auth-update" "$scripts/$script" || fail "$script touches the PAM stacks"
done
grep -q 'cp /usr/share/ravelo/authorization.plist' "$scripts/postinst" || fail "postinst seeds nothing"
grep -q 'deb-systemd-helper enable .RaveloDaemon.service' "$scripts/postinst" || fail "not enabled"
grep -q '"$1" = remove' "$scripts/prerm" || fail "prerm stops on more than a removal"
grep -q 'rm -rf /etc/ravelo' "$scripts/postrm" || fail "purge keeps /etc/ravelo"
! grep -B3 'rm -rf /etc/ravelo' "$scripts/postrm" | grep -q '"remove"' || fail "remove drops /etc/ravelo"

debs=("$client")
if [[ $with_qt == ON ]]; then
  desktop=$(ls "$out"/ravelo-client-desktop_*.deb 2>/dev/null) || fail "no desktop package"
  files=$(contents "$desktop")
  for path in /usr/bin/RaveloStatusItem /usr/bin/RaveloSetupAssistant \
      /etc/xdg/autostart/RaveloStatusItem.desktop /usr/share/applications/RaveloSetupAssistant.desktop \
      /usr/share/doc/ravelo-client-desktop/copyright \
      /usr/share/doc/ravelo-client-desktop/changelog.Debian.gz; do
    has "$files" "$path" ravelo-client-desktop
  done
  ! grep -q '/sbin/\|/libexec/' <<<"$files" || fail "the desktop package holds the client's programs"
  depends=$(field "$desktop" Depends)
  for dep in 'libqt6widgets6' 'ravelo-client \(= [0-9.]+-1\)' pkexec; do
    grep -qE "(^|, )$dep" <<<"$depends" || fail "ravelo-client-desktop does not depend on $dep: $depends"
  done
  [[ $(dpkg-deb -I "$desktop" conffiles) == /etc/xdg/autostart/RaveloStatusItem.desktop ]] ||
    fail "the desktop package's conffiles: $(dpkg-deb -I "$desktop" conffiles)"
  debs+=("$desktop")
fi

if command -v lintian >/dev/null; then
  report=$(lintian --fail-on error --no-tag-display-limit "${debs[@]}" 2>&1) ||
    fail "lintian: $report"
  echo "lintian, what remains: $report"
else
  echo "lintian is not installed: not run"
fi
echo ok
