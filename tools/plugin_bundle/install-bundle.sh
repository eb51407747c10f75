#!/bin/sh
# Lays the stand-in plug-in bundle under a root:
#   ROOT/usr/lib/ravelo/Ravelo.bundle/Contents/Resources/
#       RaveloInactivity, RaveloLogout, English.lproj/Localizable.strings
#
# Usage: install-bundle.sh ROOT BUILD_DIR
#   ROOT       the folder the system runs under (its RAVELO_ROOT); "/" for the
#              real machine, which needs root.
#   BUILD_DIR  a CMake build folder in which the tools have been built.
set -eu

if [ "$#" -ne 2 ]; then
  echo "usage: $0 ROOT BUILD_DIR" >&2
  exit 2
fi
root=$1
build=$2
here=$(cd "$(dirname "$0")" && pwd)
tools=$build/tools/plugin_bundle

for tool in RaveloInactivity RaveloLogout; do
  if [ ! -x "$tools/$tool" ]; then
    echo "$0: $tools/$tool is missing; build it first (cmake --build $build --target $tool)" >&2
    exit 1
  fi
done

# The Linux place of the system's
# /Library/Security/SecurityAgentPlugins/Ravelo.bundle (platform/base/path_root.cpp).
resources=${root%/}/usr/lib/ravelo/Ravelo.bundle/Contents/Resources
install -d -m 0755 "$resources/English.lproj"
install -m 0755 "$tools/RaveloInactivity" "$tools/RaveloLogout" "$resources/"
install -m 0644 "$here/Localizable.strings" "$resources/English.lproj/Localizable.strings"
echo "Installed the plug-in bundle in ${resources%/Contents/Resources}"
