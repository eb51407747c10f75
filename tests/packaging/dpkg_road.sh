#!/usr/bin/env bash
# The client package through dpkg itself, with its maintainer scripts run as
# dpkg runs them, under a throwaway root: install over nothing, upgrade from
# the fixed "<project>-1" packages of before to this build, remove while a
# PAM file still names the module, purge.
#
# The computer is never touched: the script runs in a mount namespace of its
# own (unshare -m), dpkg writes only under --root, and it runs the
# maintainer scripts chrooted there. The root's /usr is the computer's seen
# through an overlay whose writes land in the test's folder, and the root
# has no /run/systemd/system, so the scripts start, stop and reload nothing.
# Exits 77 where it cannot run (not root, no mount namespaces or overlays).
# Usage: dpkg_road.sh CLIENT_DEB WORK_DIR
set -euo pipefail
client=$1 t=$2
fail() { echo "FAIL: $*"; exit 1; }
skip() { echo "dpkg's road not run: $*"; exit 77; }

if [[ -z ${RAVELO_DPKG_ROAD_INSIDE:-} ]]; then
  ((EUID == 0)) || skip "not root"
  unshare -m true 2>/dev/null || skip "no mount namespaces here"
  RAVELO_DPKG_ROAD_INSIDE=1 exec unshare -m --propagation private bash "$0" "$@"
fi

r=$t/root
mkdir -p "$r"/{usr,dev,tmp,run,etc/pam.d,var/lib/dpkg/updates,var/lib/dpkg/info} "$t/upper" "$t/overlay-work"
mount -t overlay overlay -o "lowerdir=/usr,upperdir=$t/upper,workdir=$t/overlay-work" "$r/usr" 2>/dev/null ||
  skip "no overlay mount here"
touch "$r/dev/null" && mount --bind /dev/null "$r/dev/null"
for d in bin sbin lib lib64; do
  [[ ! -e /$d ]] || ln -s "usr/$d" "$r/$d"
done
touch "$r/var/lib/dpkg/status" "$r/var/lib/dpkg/available"

# The packages before this build's versions: the same package as "<project>-1".
new=$(dpkg-deb -f "$client" Version)
old=${new%%+*}-1
dpkg-deb -R "$client" "$t/old"
sed -i "s/^Version: .*/Version: $old/" "$t/old/DEBIAN/control"
dpkg-deb -b -Zgzip "$t/old" "$t/old.deb" >/dev/null

# The libraries the package depends on are the computer's, seen through /usr,
# but not in this root's package database.
dpkg_() { dpkg --root="$r" --force-depends "$@" >"$t/dpkg.log" 2>&1 || fail "dpkg $*: $(cat "$t/dpkg.log")"; }
version() { dpkg-query --admindir="$r/var/lib/dpkg" -W -f='${Version} ${Status}' ravelo-client; }

dpkg_ -i "$t/old.deb"
[[ $(version) == "$old install ok installed" ]] || fail "the install: $(version)"
[[ -f $r/etc/ravelo/authorization.plist ]] || fail "the install seeded no rights"
[[ -L $r/etc/systemd/system/multi-user.target.wants/RaveloDaemon.service ]] || fail "the daemon is not enabled"
echo "the computer's own" >>"$r/etc/ravelo/authorization.plist"
rights=$(sha256sum <"$r/etc/ravelo/authorization.plist")

printf '%s\n' "auth [success=done ignore=ignore default=die] pam_ravelo.so" "@include common-auth" \
  "account required pam_ravelo.so" >"$r/etc/pam.d/lightdm"
pam=$(sha256sum <"$r/etc/pam.d/lightdm")

# This build over the old one: dpkg takes it for an upgrade, not a downgrade,
# and says nothing of the PAM files (the module stays).
dpkg_ -i "$client"
[[ $(version) == "$new install ok installed" ]] || fail "the upgrade: $(version)"
grep -q "over ($old)" "$t/dpkg.log" || fail "not an upgrade of $old: $(cat "$t/dpkg.log")"
! grep -q "downgrading\|WARNING" "$t/dpkg.log" || fail "the upgrade: $(cat "$t/dpkg.log")"
[[ $(sha256sum <"$r/etc/ravelo/authorization.plist") == "$rights" ]] || fail "the upgrade replaced the rights"

# Removal: the warning names the file, which stays as it was.
dpkg_ -r ravelo-client
grep -q "WARNING: these PAM files still name pam_ravelo.so" "$t/dpkg.log" &&
  grep -qx "    /etc/pam.d/lightdm" "$t/dpkg.log" || fail "the removal did not warn: $(cat "$t/dpkg.log")"
[[ $(version) == "$new deinstall ok config-files" ]] || fail "the removal: $(version)"
[[ ! -e $r/usr/sbin/RaveloDaemon ]] || fail "the removal left the daemon"
[[ -f $r/etc/ravelo/authorization.plist ]] || fail "the removal dropped /etc/ravelo"
[[ $(sha256sum <"$r/etc/pam.d/lightdm") == "$pam" ]] || fail "the removal changed the PAM file"

# Purging: the settings and the daemon's folders go (as systemd made them).
for folder in var/lib/ravelo var/cache/ravelo var/log/ravelo; do
  mkdir -p "$r/$folder" && touch "$r/$folder/file"
done
dpkg_ -P ravelo-client
for folder in etc/ravelo var/lib/ravelo var/cache/ravelo var/log/ravelo; do
  [[ ! -e $r/$folder ]] || fail "the purge kept /$folder"
done
! grep -q "WARNING" "$t/dpkg.log" || fail "the purge warned again: $(cat "$t/dpkg.log")"
echo "dpkg's road: installed $old, upgraded to $new, removed with the warning, purged"
