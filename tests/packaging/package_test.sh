#!/usr/bin/env bash
# Packages the build's own tree with cpack (no second build) into a temporary
# folder and checks the Debian packages as dpkg sees them: what each holds and
# where, that nothing lands in /etc but the status item's autostart entry (a
# conffile) and nothing at all in /etc/pam.d, the dependencies dpkg-shlibdeps
# found beside those named by hand, the build's version (above the fixed one
# the packages had before, the same in both packages, the desktop's
# dependency and the changelogs), the hardening of every program and of the
# PAM module (scripts/check-hardening.sh: all of it with --hardened, for a
# tree scripts/package.sh built; else what every build of the tree has), the
# maintainer scripts, and lintian's verdict (no errors) when lintian is
# installed. Nothing is installed on the computer: the prerm's removal
# warning runs under a root of the test's own (DPKG_ROOT), and dpkg installs,
# upgrades, removes and purges the client package only under a throwaway
# root in a mount namespace of its own (dpkg_road.sh).
# Usage: package_test.sh BUILD_DIR WITH_QT [--hardened]
set -euo pipefail
build=$1 with_qt=$2 hardened=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
check_hardening=$here/../../scripts/check-hardening.sh
out=$(mktemp -d /tmp/rv-package.XXXXXX)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; fail "cpack"; }
client=$(ls "$out"/ravelo-client_*.deb 2>/dev/null) || fail "no ravelo-client package: $(ls "$out")"

field() { dpkg-deb -f "$1" "$2"; }
# The build's version: the project's, the time of the build, the commit when
# the tree is a checkout; above the fixed "<project>-1" of the packages before.
project=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
version=$(field "$client" Version)
[[ $version =~ ^${project//./\\.}\+[0-9]{8}T[0-9]{6}(\.git[0-9]+\.[0-9a-f]+)?-1$ ]] ||
  fail "the version of $project's build: $version"
dpkg --compare-versions "$version" gt "$project-1" || fail "$version does not sort above $project-1"
[[ $(basename "$client") =~ ^ravelo-client_${version//+/\\+}_[a-z0-9]+\.deb$ ]] || fail "name $client"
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
  grep -q "^ravelo-client ($version) " || fail "the changelog is not ravelo-client's of $version"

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
  ! grep -q "pam-auth-update" "$scripts/$script" || fail "$script changes the PAM stacks"
  ! grep "pam\.d" "$scripts/$script" | grep -qE "sed -i|>|rm |mv |cp |ln " ||
    fail "$script writes in /etc/pam.d"
done
grep -q 'cp /usr/share/ravelo/authorization.plist' "$scripts/postinst" || fail "postinst seeds nothing"
grep -q 'deb-systemd-helper enable .RaveloDaemon.service' "$scripts/postinst" || fail "not enabled"
grep -q '"$1" = remove' "$scripts/prerm" || fail "prerm stops on more than a removal"
grep -q 'rm -rf /etc/ravelo' "$scripts/postrm" || fail "purge keeps /etc/ravelo"
! grep -B3 'rm -rf /etc/ravelo' "$scripts/postrm" | grep -q '"remove"' || fail "remove drops /etc/ravelo"

# The removal warns while a PAM file still names the module (which every
# log-on through that file then fails on), and says nothing otherwise; it
# changes no PAM file. Run as dpkg runs it, under a root of the test's own:
# with DPKG_ROOT set it stops no service of this computer's either (a stand-in
# deb-systemd-invoke on the PATH records any call).
mkdir -p "$out/bin"
printf '#!/bin/sh\necho "$*" >>"%s/invoked"\n' "$out" >"$out/bin/deb-systemd-invoke"
chmod +x "$out/bin/deb-systemd-invoke"
prerm() {  # prerm ROOT ARGS...: its output (both streams)
  local root=$1
  shift
  DPKG_ROOT=$root PATH="$out/bin:$PATH" sh "$scripts/prerm" "$@" 2>&1 || fail "prerm $* exited $?"
}
root=$out/root
mkdir -p "$root/etc/pam.d"
M=/usr/lib/x86_64-linux-gnu/security/pam_ravelo.so
printf '%s\n' "auth [success=done ignore=ignore default=die] $M" "@include common-auth" \
  "account requisite pam_nologin.so" "account required $M" >"$root/etc/pam.d/lightdm"
printf '%s\n' "auth  required pam_succeed_if.so user != root" \
  "	session optional pam_ravelo.so" >"$root/etc/pam.d/gdm-password"
printf '%s\n' "auth required pam_unix.so" "#auth sufficient pam_ravelo.so" \
  "   # account required pam_ravelo.so" >"$root/etc/pam.d/sddm"
echo "auth required pam_unix.so" >"$root/etc/pam.d/common-auth"
sums=$(cd "$root" && sha256sum etc/pam.d/*)
said=$(prerm "$root" remove)
for named in lightdm gdm-password; do
  grep -qx "    $root/etc/pam.d/$named" <<<"$said" || fail "the warning does not name $named: $said"
done
! grep -q "sddm\|common-auth" <<<"$said" || fail "the warning names a file that only mentions the module: $said"
grep -q "WARNING" <<<"$said" && grep -q "every log-on through them fails" <<<"$said" &&
  grep -q "staff" <<<"$said" || fail "the warning does not say what fails: $said"
said=$(prerm "$root" upgrade 8.3.1-1)
[[ -z $said ]] || fail "an upgrade warns: $said"
[[ $(cd "$root" && sha256sum etc/pam.d/*) == "$sums" ]] || fail "the prerm changed a PAM file"
rm "$root/etc/pam.d/lightdm" "$root/etc/pam.d/gdm-password"
said=$(prerm "$root" remove)
[[ -z $said ]] || fail "a warning with only comments naming the module: $said"
rm -r "$root/etc/pam.d"
said=$(prerm "$root" remove)
[[ -z $said ]] || fail "a warning without /etc/pam.d: $said"
[[ ! -e $out/invoked ]] || fail "the prerm under a root of its own stopped: $(cat "$out/invoked")"

# The client package through dpkg itself, under a throwaway root in a mount
# namespace of its own: install, upgrade from the versions of before,
# removal with the warning, purge. Skipped only where namespaces or overlays
# are missing; under CI (CI=true) that fails instead.
road=0
bash "$here/dpkg_road.sh" "$client" "$out/road" || road=$?
if ((road == 77)); then
  [[ ${CI:-} != true ]] || fail "CI must run dpkg's road"
elif ((road != 0)); then
  fail "dpkg's road"
fi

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
  for dep in 'libqt6widgets6' pkexec; do
    grep -qE "(^|, )$dep" <<<"$depends" || fail "ravelo-client-desktop does not depend on $dep: $depends"
  done
  # Exactly this build's client package: its daemon and enabler are the ones
  # the companions were built to speak to.
  grep -qF "ravelo-client (= $version)" <<<"$depends" ||
    fail "ravelo-client-desktop does not depend on ravelo-client (= $version): $depends"
  [[ $(field "$desktop" Version) == "$version" ]] || fail "the desktop package's version: $(field "$desktop" Version)"
  zcat -f <(dpkg-deb --fsys-tarfile "$desktop" | tar -xO ./usr/share/doc/ravelo-client-desktop/changelog.Debian.gz) |
    grep -q "^ravelo-client-desktop ($version) " || fail "the desktop changelog is not of $version"
  [[ $(dpkg-deb -I "$desktop" conffiles) == /etc/xdg/autostart/RaveloStatusItem.desktop ]] ||
    fail "the desktop package's conffiles: $(dpkg-deb -I "$desktop" conffiles)"
  debs+=("$desktop")
fi

# Every ELF file the packages hold, as installed (stripped): the programs,
# the plug-in bundle's helpers and the PAM module.
staged=$out/staged
for deb in "${debs[@]}"; do
  dpkg-deb -x "$deb" "$staged"
done
mapfile -t elves < <(find "$staged" -type f -exec sh -c 'head -c 4 "$1" | grep -q "^.ELF"' sh {} \; -print | sort)
for path in /usr/sbin/RaveloDaemon /usr/libexec/ravelo/RaveloEnabler; do
  grep -qx -- "$staged$path" < <(printf '%s\n' "${elves[@]}") || fail "$path is not among the ELF files: ${elves[*]}"
done
grep -q '/security/pam_ravelo\.so$' < <(printf '%s\n' "${elves[@]}") || fail "the PAM module is no ELF file"
if [[ $hardened == --hardened ]]; then
  report=$(bash "$check_hardening" "${elves[@]}") || fail "hardening: $report"
else
  report=$(bash "$check_hardening" --baseline "${elves[@]}") || fail "hardening: $report"
  echo "not a build of scripts/package.sh: only PIE and RELRO checked"
fi
echo "${report//$staged/}"

if command -v lintian >/dev/null; then
  report=$(lintian --fail-on error --no-tag-display-limit "${debs[@]}" 2>&1) ||
    fail "lintian: $report"
  echo "lintian, what remains: $report"
else
  echo "lintian is not installed: not run"
fi
echo ok
