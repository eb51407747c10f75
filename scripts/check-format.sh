#!/usr/bin/env bash
# Fails when a C++ file of ours does not follow .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -co --exclude-standard -- '*.h' '*.cpp' 2>/dev/null || true)
((${#files[@]})) || exit 0
clang-format --dry-run -Werror "${files[@]}"
