#!/usr/bin/env bash
# Checks that ELF programs and shared objects carry the hardening Debian's
# dpkg-buildflags gives (hardening=+all), reading them with readelf, as
# lintian's and hardening-check's tests do:
#
#   bash scripts/check-hardening.sh [--baseline] FILE...
#
#   pie        a program is position independent (type DYN, flag PIE), so
#              that address randomisation moves its code; a shared object
#              is DYN by nature
#   relro      a GNU_RELRO segment: the relocated data is made read-only
#   bindnow    BIND_NOW: every symbol is bound at load, so that the whole
#              GOT can be read-only
#   stack      __stack_chk_fail is imported: functions with buffers on the
#              stack check their canary
#   fortify    a __*_chk function of glibc is imported, or none of the
#              calls _FORTIFY_SOURCE checks is made at all (a plain memcpy
#              beside checked ones is normal: the compiler keeps the plain
#              call where it proves the size)
#
# --baseline checks only what the toolchain gives every build of the tree
# (pie and relro), for a tree not built with dpkg-buildflags. Prints one line
# per file, "ok" or what it lacks. Exits 0 when every file passes, 1 when any
# lacks a check, 2 on misuse (no file, a file missing or not ELF).
set -uo pipefail

checks=(pie relro bindnow stack fortify)
if [[ ${1:-} == --baseline ]]; then
  checks=(pie relro)
  shift
fi
if (($# == 0)); then
  echo "usage: check-hardening.sh [--baseline] FILE..." >&2
  exit 2
fi

# The libc calls _FORTIFY_SOURCE replaces with a checked __<name>_chk.
fortifiable='memcpy|mempcpy|memmove|memset|stpcpy|stpncpy|strcpy|strncpy|strcat|strncat|sprintf|snprintf|vsprintf|vsnprintf|printf|fprintf|vprintf|vfprintf|dprintf|vdprintf|asprintf|vasprintf|syslog|vsyslog|read|pread|pread64|readlink|readlinkat|getcwd|realpath|fgets|fread|recv|recvfrom|poll|ppoll|wcscpy|wcsncpy|wmemcpy|wmemmove|wmemset|confstr|getgroups|gethostname|getlogin_r|ttyname_r|ptsname_r|longjmp|explicit_bzero|FD_SET|__fdelt'

status=0
for file in "$@"; do
  if [[ ! -f $file ]] || ! header=$(LC_ALL=C readelf -hW "$file" 2>/dev/null); then
    echo "$file: not an ELF file" >&2
    exit 2
  fi
  dynamic=$(LC_ALL=C readelf -dW "$file" 2>/dev/null)
  segments=$(LC_ALL=C readelf -lW "$file" 2>/dev/null)
  # The imported names, without their version ("memcpy@GLIBC_2.14 (3)").
  imports=$(LC_ALL=C readelf --dyn-syms -W "$file" 2>/dev/null |
    awk '$7 == "UND" && $8 != "" { sub(/@.*/, "", $8); print $8 }')
  type=$(awk '/^ *Type:/ { print $2 }' <<<"$header")
  lacks=()
  for check in "${checks[@]}"; do
    case $check in
      pie)
        # A program (it names its loader) must say PIE; a shared object
        # (the PAM module) has no such flag to show.
        if [[ $type != DYN ]]; then
          lacks+=("pie (type $type)")
        elif grep -q 'INTERP' <<<"$segments" && ! grep -qE '\(FLAGS_1\).*PIE' <<<"$dynamic"; then
          lacks+=("pie (no PIE flag)")
        fi
        ;;
      relro) grep -q 'GNU_RELRO' <<<"$segments" || lacks+=(relro) ;;
      bindnow)
        grep -qE '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*[[:space:]]NOW' <<<"$dynamic" ||
          lacks+=(bindnow)
        ;;
      stack) grep -qx '__stack_chk_fail' <<<"$imports" || lacks+=(stack) ;;
      fortify)
        if ! grep -qE '^__[a-z0-9_]+_chk$' <<<"$(grep -vx '__stack_chk_fail' <<<"$imports")"; then
          plain=$(grep -xE "($fortifiable)" <<<"$imports" | sort -u | tr '\n' ' ')
          [[ -z $plain ]] || lacks+=("fortify (only unchecked: ${plain% })")
        fi
        ;;
    esac
  done
  if ((${#lacks[@]})); then
    (IFS=, && echo "$file: lacks ${lacks[*]}")
    status=1
  else
    echo "$file: ok (${checks[*]})"
  fi
done
exit $status
