#!/usr/bin/env bash
# Screenshots of lightdm-gtk-greeter with the Ravelo log-on, for the
# README's display-manager notes: the same set-up as the LightDM test (a
# mount namespace of its own, LightDM in test mode on Xvfb, the daemon's
# test build and the test server; nothing of this computer's configuration
# is read or written), with the real gtk greeter, typed at by xdotool.
# Not part of CI. As root, from the top of a built checkout:
#   bash scripts/lightdm-screenshots.sh [DIR]   (default: /tmp/ravelo-lightdm-shots)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-/tmp/ravelo-lightdm-shots}
missing=()
for package in lightdm lightdm-gtk-greeter xdotool x11-apps netpbm; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
exec bash tests/tools/testing/lightdm/lightdm_test.sh "$PWD" "$PWD/build/default" --screenshots "$out"
