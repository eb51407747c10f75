#!/usr/bin/env bash
# Installs the enabler component into a temporary root twice: the tool lands
# at <libexec>/ravelo/RaveloEnabler, executable and not set-user-id, and the
# rights database is seeded the first time and kept the second; with the
# prefix /usr it is seeded in /etc/ravelo. The stock copy lands in
# <prefix>/share/ravelo; for one of our Debian packages (cpack sets
# RAVELO_INSTALL_FOR_PACKAGE) nothing is seeded, its postinst does that.
# Usage: install_test.sh CMAKE BUILD_DIR LIBEXECDIR
set -euo pipefail
cmake=$1 build=$2 libexec=$3
root=$(mktemp -d /tmp/rv-install.XXXXXX)
trap 'rm -rf "$root"' EXIT

"$cmake" --install "$build" --component enabler --prefix "$root" >/dev/null
tool="$root/$libexec/ravelo/RaveloEnabler"
rights="$root/etc/ravelo/authorization.plist"
[[ -x $tool ]] || { echo "no tool at $tool"; exit 1; }
[[ ! -u $tool && ! -g $tool ]] || { echo "$tool is set-user-id or set-group-id"; exit 1; }
grep -q '<string>loginwindow:login</string>' "$rights" || { echo "rights not seeded"; exit 1; }
[[ $(stat -c %a "$rights") == 644 ]] || { echo "rights mode $(stat -c %a "$rights")"; exit 1; }
cmp -s "$rights" "$root/share/ravelo/authorization.plist" || { echo "no stock copy"; exit 1; }

echo "<plist version=\"1.0\"><dict/></plist>" >"$rights"
"$cmake" --install "$build" --component enabler --prefix "$root" >/dev/null
[[ $(cat "$rights") == '<plist version="1.0"><dict/></plist>' ]] || {
  echo "an existing rights database was replaced"
  exit 1
}

# A package's staged install with the prefix /usr seeds /etc/ravelo, not
# /usr/etc/ravelo.
DESTDIR=$root/stage "$cmake" --install "$build" --component enabler --prefix /usr >/dev/null
[[ -f $root/stage/etc/ravelo/authorization.plist ]] || { echo "not seeded in /etc/ravelo"; exit 1; }
[[ ! -e $root/stage/usr/etc ]] || { echo "seeded in /usr/etc"; exit 1; }

RAVELO_INSTALL_FOR_PACKAGE=1 DESTDIR=$root/package "$cmake" --install "$build" --component enabler \
  --prefix /usr >/dev/null
[[ -f $root/package/usr/share/ravelo/authorization.plist ]] || { echo "no stock copy"; exit 1; }
[[ ! -e $root/package/etc ]] || { echo "a package's install seeded /etc"; exit 1; }
echo "ok"
