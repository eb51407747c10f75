#!/usr/bin/env bash
# The hardening check, on small programs and shared objects built here: the
# fully hardened ones pass, and each one built without one of the hardening
# flags fails with that one named, and only that one; --baseline asks only
# what every build has; misuse is its own status.
# Usage: check_hardening_test.sh CHECK C_COMPILER
set -uo pipefail
check=$1 cc=$2
work=$(mktemp -d /tmp/rv-hardening.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A buffer on the stack and calls _FORTIFY_SOURCE checks.
cat >"$work/fortifiable.c" <<'EOF'
#include <stdio.h>
#include <string.h>
int run(int argc, char **argv) {
  char buf[64];
  strcpy(buf, argv[0]);
  snprintf(buf, sizeof buf, "%s%d", argv[argc - 1], argc);
  return puts(buf);
}
int main(int argc, char **argv) { return run(argc, argv); }
EOF
# No call _FORTIFY_SOURCE could check.
cat >"$work/nothing.c" <<'EOF'
#include <stdlib.h>
int main(void) { char buf[64]; buf[0] = (char)getenv("X")[0]; return atoi(buf); }
EOF

# shellcheck disable=SC2054 # the linker's options hold commas
full=(-O2 -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wl,-z,relro -Wl,-z,now)
# name | source | flags after the full ones | what it lacks ("" = passes)
cases=(
  "program|fortifiable.c||"
  "module|fortifiable.c|-shared -fPIC|"
  "no-now|fortifiable.c|-Wl,-z,lazy|bindnow"
  "no-relro|fortifiable.c|-Wl,-z,norelro|relro"
  "no-pie|fortifiable.c|-fno-pie -no-pie|pie (type EXEC)"
  "no-stack|fortifiable.c|-fno-stack-protector|stack"
  "no-fortify|fortifiable.c|-U_FORTIFY_SOURCE|fortify (only unchecked: snprintf strcpy)"
  "nothing-to-fortify|nothing.c|-U_FORTIFY_SOURCE -fstack-protector-all|"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name source extra lacks <<<"$case"
  # shellcheck disable=SC2086 # the extra flags are words
  "$cc" "${full[@]}" $extra "$work/$source" -o "$work/$name" 2>"$work/cc.log" ||
    fail "$name: the compiler failed: $(cat "$work/cc.log")"
  out=$(bash "$check" "$work/$name")
  status=$?
  if [[ -z $lacks ]]; then
    [[ $status == 0 && $out == "$work/$name: ok (pie relro bindnow stack fortify)" ]] ||
      fail "$name was refused ($status): $out"
  else
    [[ $status == 1 && $out == "$work/$name: lacks $lacks" ]] || fail "$name ($status): $out"
  fi
done

# Every file is reported, and one that fails fails the run.
out=$(bash "$check" "$work/program" "$work/no-now" "$work/module")
[[ $? == 1 && $(wc -l <<<"$out") == 3 ]] || fail "a run of three files: $out"

# A plain build of the toolchain's defaults passes the baseline only.
"$cc" -O2 "$work/fortifiable.c" -o "$work/plain" || fail "the plain build"
bash "$check" --baseline "$work/plain" >/dev/null || fail "a plain build fails the baseline"
! bash "$check" "$work/plain" >/dev/null || fail "a plain build passes the full check"
! bash "$check" --baseline "$work/no-pie" >/dev/null || fail "no PIE passes the baseline"

bash "$check" "$work/fortifiable.c" 2>/dev/null
[[ $? == 2 ]] || fail "a file that is not ELF is not a usage error"
bash "$check" 2>/dev/null
[[ $? == 2 ]] || fail "no file is not a usage error"
echo ok
