#!/usr/bin/env bash
# The package build's version (packaging/deb-version.cmake), made in
# temporary trees: valid for dpkg, later builds sorting above earlier ones
# whatever the checkout (more commits, a shallow clone's one, no git at all,
# an archive unpacked inside another repository), and every build above the
# bare "<project version>-1" the packages had before.
# Usage: deb_version_test.sh CMAKE DEB_VERSION_CMAKE
set -euo pipefail
cmake=$1 script=$2
work=$(mktemp -d /tmp/rv-debversion.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# version DIR [EPOCH]: the upstream version of a build of DIR, at EPOCH.
version() {
  if [[ -n ${2:-} ]]; then
    SOURCE_DATE_EPOCH=$2 "$cmake" -DSOURCE_DIR="$1" -DPROJECT_VERSION=8.3.1 -P "$script"
  else
    env -u SOURCE_DATE_EPOCH "$cmake" -DSOURCE_DIR="$1" -DPROJECT_VERSION=8.3.1 -P "$script"
  fi
}
# above NEWER OLDER WHY: as full versions with the package's revision.
above() {
  dpkg --validate-version "$1-1" || fail "$1-1 is no Debian version"
  dpkg --compare-versions "$1-1" gt "$2" || fail "$1-1 does not sort above $2: $3"
}
git_in() { git -C "$1" -c user.name=t -c user.email=t@ravelo.invalid "${@:2}" >/dev/null; }
commit() { echo "$2" >"$1/file" && git_in "$1" add file && git_in "$1" commit -q -m "$2"; }

t1=1797546180 # Thu 17 Dec 2026 22:23:00 UTC
t2=$((t1 + 1))
t3=$((t1 + 86400))

# No checkout: the date and time alone (ordered with the checkouts' below).
plain=$work/plain
mkdir "$plain"
v4=$(version "$plain" "$t1")
[[ $v4 == "8.3.1+20261217T222300" ]] || fail "a tree without git: $v4"
above "$v4" 8.3.1-1 "a tree without git"
above "$(version "$plain" "$t2")" "$v4-1" "a tree without git, rebuilt"

# Without SOURCE_DATE_EPOCH, the time of the build.
before=$(date -u +%Y%m%dT%H%M%S)
now=$(version "$plain")
after=$(date -u +%Y%m%dT%H%M%S)
stamp=${now#8.3.1+}
[[ $stamp =~ ^[0-9]{8}T[0-9]{6}$ && ! $stamp < $before && ! $stamp > $after ]] ||
  fail "the build's own time: $now (between $before and $after)"

# Misuse is an error, not a version.
! "$cmake" -DPROJECT_VERSION=8.3.1 -P "$script" >/dev/null 2>&1 || fail "no source folder gave a version"

# Checkouts (git is not among the build's own dependencies: a tree without
# it is tried above, and these wait for a machine that has it).
if ! command -v git >/dev/null; then
  echo "git is not installed: the checkouts' versions not tried"
  echo ok
  exit 0
fi

# A checkout: the UTC time of the build, the commits, the commit.
repo=$work/repo
mkdir "$repo" && git_in "$repo" init -q && commit "$repo" one
v1=$(version "$repo" "$t1")
head=$(git -C "$repo" rev-parse --short=7 HEAD)
[[ $v1 == "8.3.1+20261217T222300.git1.$head" ]] || fail "a checkout's version: $v1"
above "$v1" 8.3.1-1 "the first build after the fixed version"

# A commit, rebuilt a second later: above.
commit "$repo" two
v2=$(version "$repo" "$t2")
[[ $v2 == "8.3.1+20261217T222301.git2."* ]] || fail "the second build: $v2"
above "$v2" "$v1-1" "a rebuilt checkout with one more commit"
# The same commit, rebuilt: still above.
v2b=$(version "$repo" "$t3")
above "$v2b" "$v2-1" "the same commit built a day later"

# A shallow clone counts one commit: the time still puts it above.
shallow=$work/shallow
git clone -q --depth 1 "file://$repo" "$shallow"
v3=$(version "$shallow" "$t3")
[[ $v3 == "8.3.1+20261218T222300.git1."* ]] || fail "a shallow clone's version: $v3"
above "$v3" "$v2-1" "a shallow clone built later"

# Builds with and without git, ordered by their time alone.
above "$(version "$plain" "$t3")" "$v2-1" "a tree without git after a checkout's build"
above "$v2" "$v4-1" "a checkout's build after a tree without git"

# An archive unpacked inside another checkout is no checkout of its own.
mkdir "$repo/unpacked"
[[ $(version "$repo/unpacked" "$t1") == "8.3.1+20261217T222300" ]] ||
  fail "the enclosing repository's commits were taken: $(version "$repo/unpacked" "$t1")"

echo ok
