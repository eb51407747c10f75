#!/usr/bin/env bash
# Lists the link edges between the project's libraries and fails on any that
# runs upward in scripts/library-layers.txt (or to a project target outside
# it, such as a test library), and on any #include in a library's sources of
# a higher library's header (an upward call that needs no link edge yet).
# It fails too when an installed program links a test-only library, however
# indirectly, when a program with an install rule is not named "installed"
# in the list, and when a file outside the test-only folders includes a
# header of one.
#
#   check-layers.sh [--dot FILE] [--layers FILE] [--sources DIR]
#
# --dot: a graph written by `cmake --graphviz`; without it the project is
#   configured into a temporary folder to make one.
# --layers: the layer list (default scripts/library-layers.txt).
# --sources: the tree whose sources are checked (default the project).
# Exit status 0 when every edge runs downward, 1 when one does not, 2 for a
# usage error.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

dot=""
layers="$here/library-layers.txt"
sources="$root"
while (($#)); do
  case $1 in
    --dot) dot=$2; shift 2 ;;
    --layers) layers=$2; shift 2 ;;
    --sources) sources=$2; shift 2 ;;
    *) echo "usage: $0 [--dot FILE] [--layers FILE] [--sources DIR]" >&2; exit 2 ;;
  esac
done
[[ -r $layers ]] || { echo "cannot read the layer list $layers" >&2; exit 2; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [[ -z $dot ]]; then
  # The whole project, tests included: a library linking a test library
  # would be an edge out of the layers too.
  cmake -S "$root" -B "$tmp/build" -G Ninja --graphviz="$tmp/graph/deps.dot" >/dev/null
  dot="$tmp/graph/deps.dot"
fi
[[ -r $dot ]] || { echo "cannot read the graph $dot" >&2; exit 2; }

# The edges as "from to", from the comment CMake writes after each one:
#   "node1" -> "node2"  // ravelo_hx -> ravelo_mfc
sed -n 's|.*// \([^ ]*\) -> \([^ ]*\)$|\1 \2|p' "$dot" | sort -u >"$tmp/edges"

awk -v layers="$layers" '
  BEGIN {
    while ((getline line < layers) > 0) {
      sub(/#.*/, "", line)
      k = split(line, f, " ")
      if (k < 1) continue
      if (f[1] == "test-only") { testonly[f[2]] = 1; continue }
      if (f[1] == "installed") { for (i = 2; i <= k; ++i) installed[f[i]] = 1; continue }
      if (f[1] == "test-only-folder") continue
      rank[f[1]] = ++n
    }
  }
  { next_of[$1] = next_of[$1] " " $2 }
  ($1 in rank) {
    to = $2
    if (to in rank) {
      print "  " $1 " -> " to
      if (rank[to] >= rank[$1]) { print "upward link: " $1 " -> " to > "/dev/stderr"; bad = 1 }
    } else if (to in testonly) {
      print "link to a test-only library: " $1 " -> " to > "/dev/stderr"; bad = 1
    } else if (to ~ /^ravelo_/) {
      print "link to a target outside the layers: " $1 " -> " to > "/dev/stderr"; bad = 1
    }
  }
  # The first test-only library reachable from |node|, with the way there.
  function reach(node, way,    k, i, to, found) {
    if (node in seen) return ""
    seen[node] = 1
    k = split(next_of[node], to, " ")
    for (i = 1; i <= k; ++i) {
      if (to[i] in testonly) return way " -> " to[i]
      found = reach(to[i], way " -> " to[i])
      if (found != "") return found
    }
    return ""
  }
  END {
    for (program in installed) {
      delete seen
      found = reach(program, program)
      if (found != "") { print "installed program links a test-only library: " found > "/dev/stderr"; bad = 1 }
    }
    exit bad
  }
' "$tmp/edges" >"$tmp/listing" && links_ok=1 || links_ok=0

# Every program with an install rule is named "installed" in the list, so
# that a new one cannot link a test-only library unseen.
installed_ok=1
if cmake_files=$(cd "$sources" && find . -name CMakeLists.txt -not -path './build*' 2>/dev/null) &&
   [[ -n $cmake_files ]]; then
  while read -r program; do
    [[ -z $program ]] && continue
    if ! awk -v p="$program" '{ sub(/#.*/, "") } $1 == "installed" { for (i = 2; i <= NF; ++i) if ($i == p) found = 1 }
                              END { exit !found }' "$layers"; then
      echo "installed program not named in the layer list: $program" >&2
      installed_ok=0
    fi
  done < <(cd "$sources" && xargs -a <(echo "$cmake_files") -d '\n' cat |
             perl -0ne 'while (/install\(\s*TARGETS\s+(.*?)\s+(?:RUNTIME|LIBRARY|ARCHIVE|DESTINATION|COMPONENT|\))/sg) { print "$_\n" for split(/\s+/, $1) }' |
             sort -u)
fi
echo "library link edges:"
cat "$tmp/listing"

# Includes: each source file belongs to the library with the longest
# matching path; an included header of the project the same way.
(cd "$sources" && find platform library client tools -type f \( -name '*.h' -o -name '*.cpp' \) \
   2>/dev/null | sort) >"$tmp/files" || true
includes_ok=1
if [[ -s $tmp/files ]]; then
  (cd "$sources" && xargs -a "$tmp/files" -d '\n' grep -Hn '^#include "' || true) >"$tmp/includes"
  awk -v layers="$layers" '
    BEGIN {
      while ((getline line < layers) > 0) {
        sub(/#.*/, "", line)
        k = split(line, f, " ")
        if (k < 1) continue
        if (f[1] == "test-only") { for (i = 3; i <= k; ++i) testfolder[++tests] = f[i]; continue }
        if (f[1] == "test-only-folder") { for (i = 2; i <= k; ++i) testfolder[++tests] = f[i]; continue }
        if (f[1] == "installed") continue
        ++n
        for (i = 2; i <= k; ++i) { path[++paths] = f[i]; owner[paths] = n; name[n] = f[1] }
      }
    }
    # The rank of the library a path belongs to, 0 for none.
    function layer(p,    i, best, len) {
      best = 0; len = 0
      for (i = 1; i <= paths; ++i) {
        if ((index(p, path[i] "/") == 1 || index(p, path[i] ".") == 1) && length(path[i]) > len) {
          best = owner[i]; len = length(path[i])
        }
      }
      return best
    }
    function test_only(p,    i) {
      for (i = 1; i <= tests; ++i)
        if (index(p, testfolder[i] "/") == 1) return 1
      return 0
    }
    {
      split($0, part, ":")
      file = part[1]; line = part[2]
      header = $0; sub(/^[^"]*"/, "", header); sub(/".*/, "", header)
      from = layer(file); to = layer(header)
      if (from > 0 && to > from) {
        print "upward include: " file ":" line " (" name[from] ") includes " header " (" name[to] ")" > "/dev/stderr"
        bad = 1
      }
      if (!test_only(file) && test_only(header)) {
        print "test-only include: " file ":" line " includes " header > "/dev/stderr"
        bad = 1
      }
    }
    END { exit bad }
  ' "$tmp/includes" || includes_ok=0
fi

if ((links_ok && includes_ok && installed_ok)); then
  echo "every link and include runs downward"
  exit 0
fi
exit 1
