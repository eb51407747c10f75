#!/usr/bin/env bash
# scripts/package.sh's hardened flags, given to a small CMake project shaped
# as ours (a program and a loadable module over a static library, options of
# its own, a release build): both come out with every hardening the check
# asks, and the project's own options and the build type's stay.
# Usage: package_sh_test.sh PACKAGE_SH CHECK_HARDENING CMAKE
set -euo pipefail
package_sh=$1 check=$2 cmake=$3
work=$(mktemp -d /tmp/rv-packagesh.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# shellcheck source=/dev/null
. "$package_sh"
mapfile -t args < <(ravelo_hardened_cmake_args)
((${#args[@]} == 5)) || fail "the arguments: ${args[*]}"
for arg in "${args[@]}"; do
  [[ $arg =~ ^-DCMAKE_[A-Z_]+= ]] || fail "not a cache argument: $arg"
  # dpkg's own optimisation and debugging stay out: the build type chooses.
  [[ ! $arg =~ [[:space:]=]-(g|O2)([[:space:]]|$) ]] || fail "dpkg-buildflags' -g or -O2 kept: $arg"
done

mkdir "$work/src"
cat >"$work/src/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(shape LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
add_compile_options(-Wall -DSHAPE_OWN_OPTION)
add_library(core STATIC core.cpp)
add_executable(program main.cpp)
target_link_libraries(program core)
add_library(module MODULE module.cpp)
target_link_libraries(module core)
EOF
cat >"$work/src/core.cpp" <<'EOF'
#include <cstdio>
#include <cstring>
int shape_core(int argc, char **argv) {
  char buf[64];
  std::strcpy(buf, argv[0]);
  std::snprintf(buf, sizeof buf, "%s%d", argv[argc - 1], argc);
  return std::puts(buf);
}
EOF
echo 'int shape_core(int, char **); int main(int c, char **v) { return shape_core(c, v); }' >"$work/src/main.cpp"
echo 'int shape_core(int, char **); extern "C" int entry(int c, char **v) { return shape_core(c, v); }' \
  >"$work/src/module.cpp"

"$cmake" -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${args[@]}" >"$work/log" 2>&1 &&
  "$cmake" --build "$work/build" -j 2 >>"$work/log" 2>&1 || fail "the build: $(cat "$work/log")"
bash "$check" "$work/build/program" "$work/build/libmodule.so" || fail "not hardened"

# Each compilation keeps the project's options and the build type's.
commands=$(grep '"command"' "$work/build/compile_commands.json")
[[ $(wc -l <<<"$commands") == 3 ]] || fail "the compilations: $commands"
while read -r command; do
  for flag in -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wall -DSHAPE_OWN_OPTION -O3 -DNDEBUG; do
    grep -q -- " $flag " <<<"$command" || fail "$flag lost: $command"
  done
done <<<"$commands"
echo ok
