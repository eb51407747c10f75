#!/usr/bin/env bash
# Lists the link edges between the project's libraries and fails on any that
# runs upward in scripts/library-layers.txt (or to a project target outside
# it, such as a test library), and on any #include in a library's sources of
# a higher library's header (an upward call that needs no link edge yet).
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
      if (split(line, f, " ") >= 1) rank[f[1]] = ++n
    }
  }
  ($1 in rank) {
    to = $2
    if (to in rank) {
      print "  " $1 " -> " to
      if (rank[to] >= rank[$1]) { print "upward link: " $1 " -> " to > "/dev/stderr"; bad = 1 }
    } else if (to ~ /^ravelo_/) {
      print "link to a target outside the layers: " $1 " -> " to > "/dev/stderr"; bad = 1
    }
  }
  END { exit bad }
' "$tmp/edges" >"$tmp/listing" && links_ok=1 || links_ok=0
echo "library link edges:"
cat "$tmp/listing"

# Includes: each source file belongs to the library with the longest
# matching path; an included header of the project the same way.
(cd "$sources" && find platform library client -type f \( -name '*.h' -o -name '*.cpp' \) \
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
    {
      split($0, part, ":")
      file = part[1]; line = part[2]
      header = $0; sub(/^[^"]*"/, "", header); sub(/".*/, "", header)
      from = layer(file); to = layer(header)
      if (from > 0 && to > from) {
        print "upward include: " file ":" line " (" name[from] ") includes " header " (" name[to] ")" > "/dev/stderr"
        bad = 1
      }
    }
    END { exit bad }
  ' "$tmp/includes" || includes_ok=0
fi

if ((links_ok && includes_ok)); then
  echo "every link and include runs downward"
  exit 0
fi
exit 1
