#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and tests with, when any
# is missing. Run as root.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config clang libclang-rt-14-dev tzdata
          libssl-dev libgtest-dev libgmock-dev libbenchmark-dev libicu-dev
          libplist-dev libsystemd-dev clang-format
          dbus-daemon
          # The desktop companions (Qt 6 Widgets) and their tests under a
          # virtual X server (xcb for the tests that play a tray); a font so
          # that their texts render.
          qt6-base-dev qt6-qpa-plugins xvfb xauth libxcb1-dev fonts-dejavu-core)
# The login screen's PAM module, and the system's pam_permit and pam_deny,
# which stand in for the computer's own modules in its tests.
packages+=(libpam0g-dev libpam-modules)
# The login screen under a real display manager: LightDM (in test mode, on
# Xvfb) with a scripted greeter built on its GObject library, and the
# gtk greeter for the screenshots script; openssl makes the test's staff
# password hash.
packages+=(lightdm liblightdm-gobject-dev lightdm-gtk-greeter openssl)
# Brings the loopback interface up in the tests' private network namespace.
packages+=(iproute2)
# systemd-analyze, with which the install test checks the daemon's unit
# (verify, and its exposure score); nothing starts or changes a service.
packages+=(systemd)
# The package test: cpack's DEB generator (dpkg-shlibdeps, file) and lintian.
packages+=(dpkg-dev file lintian)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
