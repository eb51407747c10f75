#!/usr/bin/env bash
# Stages the polkit component with DESTDIR: the policy lands at
# /usr/share/polkit-1/actions/com.halvex.ravelo.enabler.policy (that path,
# whatever the prefix), world-readable, naming the tool's installed path and
# asking for an administrator once in a while (auth_admin_keep).
# Usage: policy_install_test.sh CMAKE BUILD_DIR TOOL_PATH
set -euo pipefail
cmake=$1 build=$2 tool=$3
stage=$(mktemp -d /tmp/rv-policy.XXXXXX)
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage" "$cmake" --install "$build" --component polkit >/dev/null
policy="$stage/usr/share/polkit-1/actions/com.halvex.ravelo.enabler.policy"
[[ -f $policy ]] || { echo "no policy at $policy"; exit 1; }
[[ $(stat -c %a "$policy") == 644 ]] || { echo "policy mode $(stat -c %a "$policy")"; exit 1; }
# Nothing else was staged.
[[ $(find "$stage" -type f | wc -l) == 1 ]] || { find "$stage" -type f; exit 1; }
grep -q '<action id="com.halvex.ravelo.enabler">' "$policy" || { echo "no action"; exit 1; }
grep -qF "<annotate key=\"org.freedesktop.policykit.exec.path\">$tool</annotate>" "$policy" ||
  { echo "the policy does not name $tool"; cat "$policy"; exit 1; }
for who in allow_any allow_inactive allow_active; do
  grep -q "<$who>auth_admin_keep</$who>" "$policy" || { echo "$who is not auth_admin_keep"; exit 1; }
done
if command -v xmllint >/dev/null; then
  xmllint --noout "$policy"
fi
echo "ok"
