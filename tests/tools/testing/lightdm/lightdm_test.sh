#!/usr/bin/env bash
# The login screen under a real display manager: Debian's LightDM in test
# mode, a scripted greeter (ravelo-scripted-greeter), pam_ravelo.so in a PAM
# stack this test writes, the daemon's test build and the test server.
#
# Nothing of this computer's configuration or records is read or written:
# the test runs in a mount namespace of its own (unshare -m, and every mount
# made private). /etc is an overlay there whose changes (/etc/nologin) go to
# a temporary folder, and temporary files are bind-mounted over /etc/pam.d,
# /etc/lightdm, /etc/passwd, /etc/shadow, /etc/group, /etc/nsswitch.conf,
# /var/log/wtmp, /var/log/btmp, /var/log/lastlog and LightDM's own folders,
# and a tmpfs over /run holds utmp and a private system bus (dbus-daemon,
# named by DBUS_SYSTEM_BUS_ADDRESS). LightDM's X server is Xvfb, through a
# wrapper that drops the "vt7" and "-novtswitch" arguments Xvfb refuses. The stacks hold no
# pam_systemd.
#
# The lightdm stack has Debian's shape and the README's placement: the
# module's auth line first, pam_nologin after it in auth and just before the
# module's account line, the @include common-* files as Debian ships them
# (without pam_systemd) in the temporary /etc/pam.d.
#
# Cases: the idle greeter's first message is the welcome; a walk-up patron
# logs on as the network account and the session's end frees the computer;
# a wrong PIN reaches the greeter as a message, stays in the greeter's next
# conversation for the same name, is not shown to a conversation for another
# logon id, and holds nothing; the greeter cancels mid-conversation and the
# computer is free again within seconds; the greeter cancels while the
# server checks the PIN (answered late): the daemon answers throughout and
# the late acceptance starts nothing; with /etc/nologin a patron is refused
# (after one server check, the hold released) and root still logs on; staff
# log on through pam_unix with the daemon down.
#
# Skips (exit 77) only where it cannot run: not root, no namespaces, or a
# program missing. Under CI (CI=true) those fail instead: CI installs them.
# Usage: lightdm_test.sh SOURCE_DIR BUILD_DIR [--screenshots DIR]
# With --screenshots (scripts/lightdm-screenshots.sh), the same set-up runs
# lightdm-gtk-greeter instead of the cases: xdotool types as a patron would,
# and PNGs of the screen go to DIR (welcome, card-number prompt, PIN prompt,
# a refusal, and the refusal still there after the greeter's restart).
set -euo pipefail
source_dir=$1 build=$2
shots=
if [[ ${3:-} == --screenshots ]]; then
  shots=$(mkdir -p "$4" && cd "$4" && pwd)
fi

skip() {
  if [[ ${CI:-} == true ]]; then
    echo "FAIL (CI must run this test): $*"
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}

greeter=$build/tools/testing/lightdm_greeter/ravelo-scripted-greeter
server_program=$build/tools/testing/test_server/ravelo-test-server
daemon_program=$build/tools/testing/test_build/ravelo-daemon-test-build
control=$build/tools/testing/test_build/ravelo-daemon-control
plugin=$build/tools/testing/plugin_standin/ravelo-plugin
enabler=$build/client/Enabler/RaveloEnabler
module=$build/client/LoginModule/pam_ravelo.so
login_startup=$build/client/LoginModule/ravelo-login-startup

if [[ -z ${RAVELO_LIGHTDM_INSIDE:-} ]]; then
  [[ $(id -u) == 0 ]] || skip "not root"
  needed=(lightdm Xvfb dbus-daemon unshare mount openssl)
  [[ -z $shots ]] || needed+=(lightdm-gtk-greeter xdotool xwd xwdtopnm pnmtopng)
  for program in "${needed[@]}"; do
    command -v "$program" >/dev/null || skip "no $program"
  done
  for program in "$greeter" "$server_program" "$daemon_program" "$control" "$plugin" \
      "$enabler" "$module" "$login_startup"; do
    [[ -e $program ]] || skip "not built: $program"
  done
  unshare -m true 2>/dev/null || skip "no mount namespaces here"
  RAVELO_LIGHTDM_INSIDE=1 exec unshare -m --propagation private bash "$0" "$@"
fi

# Inside the namespace from here on.
mount --make-rprivate /
t=$(mktemp -d /tmp/rv-lightdm.XXXXXX)
chmod 755 "$t"
root=$t/root
export RAVELO_ROOT=$root
started=()
stop_everything() {
  local pid
  for pid in "${started[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${started[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  # The namespace's mounts go with it; the folder holds only this run's.
  [[ -n ${RAVELO_LIGHTDM_KEEP:-} ]] || rm -rf "$t" 2>/dev/null || true
}
trap stop_everything EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
wait_for() {  # wait_for SECONDS COMMAND...: until COMMAND succeeds
  local limit=$(($1 * 10)) i
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    ss -Hltn "sport = :$port" 2>/dev/null | grep -q . || break
  done
  echo "$port"
}
field() { sed -n "s/^field $1 \"\\(.*\\)\"\$/\\1/p"; }
ask() { "$plugin" --timeout 5000 "$@" 2>/dev/null | field 1; }
free() { [[ $(ask IsReserved) == 0 && $("$plugin" --status 2>/dev/null) == "status none" ]]; }
in_use() { [[ $("$plugin" --status 2>/dev/null) == "status \""* ]]; }
count() { grep -c "^request [0-9]* \"$1\"" "$t/record" || true; }

# --- The computer, as the namespace shows it --------------------------------
patron_uid=64251 staff_uid=64252 greeter_uid=64250
mkdir -p "$t/etc" "$t/pam.d" "$t/lightdm" "$t/home/lightdm" "$t/home/ravelo-patron" \
  "$t/home/rvstaff" "$t/shared" "$t/xsessions" "$t/xgreeters" "$t/log" "$t/run" "$t/cache" \
  "$t/var-lib-lightdm" "$t/var-lib-lightdm-data" "$t/var-cache-lightdm" "$t/var-log-lightdm"
chown "$greeter_uid:$greeter_uid" "$t/home/lightdm"
chown "$patron_uid:$patron_uid" "$t/home/ravelo-patron"
chown "$staff_uid:$staff_uid" "$t/home/rvstaff"
chmod 1777 "$t/shared"
# The greeter runs as the greeter's user, who may not enter the build tree (a
# checkout in a folder only its owner may enter): it runs from a copy here.
mkdir -p "$t/bin"
install -m 755 "$greeter" "$t/bin/ravelo-scripted-greeter"
greeter=$t/bin/ravelo-scripted-greeter
staff_password=Staff-pw-7
staff_hash=$(openssl passwd -6 "$staff_password")
root_password=Root-pw-3
root_hash=$(openssl passwd -6 "$root_password")
mkdir -p "$t/home/root"
# root's home is the test's too: a session writes there.
cat >"$t/etc/passwd" <<EOF_PASSWD
root:x:0:0:root:$t/home/root:/bin/bash
lightdm:x:$greeter_uid:$greeter_uid:Light Display Manager:$t/home/lightdm:/bin/false
ravelo-patron:x:$patron_uid:$patron_uid:Library patron:$t/home/ravelo-patron:/bin/sh
rvstaff:x:$staff_uid:$staff_uid:Library staff:$t/home/rvstaff:/bin/sh
EOF_PASSWD
cat >"$t/etc/group" <<EOF_GROUP
root:x:0:
sudo:x:27:root,rvstaff
lightdm:x:$greeter_uid:
ravelo-patron:x:$patron_uid:
rvstaff:x:$staff_uid:
EOF_GROUP
cat >"$t/etc/shadow" <<EOF_SHADOW
root:$root_hash:19000:0:99999:7:::
lightdm:*:19000:0:99999:7:::
ravelo-patron:*:19000:0:99999:7:::
rvstaff:$staff_hash:19000:0:99999:7:::
EOF_SHADOW
chmod 640 "$t/etc/shadow"
printf 'passwd: files\ngroup: files\nshadow: files\n' >"$t/etc/nsswitch.conf"
# The display manager's stack in Debian's shape with the README's lines: the
# module's auth line first (an idle screen greets and asks the card number
# before anything else speaks), pam_nologin just before the module's account
# line (a patron, whose auth ends at the module, is still refused while
# logins are off). Debian's lines that need SELinux, the audit system, a
# desktop keyring or the computer's own environment and limits files are
# left out, and common-session has no pam_systemd.
cat >"$t/pam.d/lightdm" <<EOF_PAM
#%PAM-1.0
auth     [success=done ignore=ignore default=die]  $module root=$root
auth     requisite pam_nologin.so
@include common-auth
@include common-account
account  requisite pam_nologin.so
account  required  $module root=$root
@include common-session
session  optional  $module root=$root
@include common-password
EOF_PAM
# Debian's common files as pam-auth-update writes them.
cat >"$t/pam.d/common-auth" <<'EOF_PAM'
auth	[success=1 default=ignore]	pam_unix.so nullok
auth	requisite			pam_deny.so
auth	required			pam_permit.so
EOF_PAM
cat >"$t/pam.d/common-account" <<'EOF_PAM'
account	[success=1 new_authtok_reqd=done default=ignore]	pam_unix.so
account	requisite			pam_deny.so
account	required			pam_permit.so
EOF_PAM
cat >"$t/pam.d/common-session" <<'EOF_PAM'
session	[default=1]			pam_permit.so
session	requisite			pam_deny.so
session	required			pam_permit.so
session	required	pam_unix.so
EOF_PAM
cat >"$t/pam.d/common-password" <<'EOF_PAM'
password	[success=1 default=ignore]	pam_unix.so obscure yescrypt
password	requisite			pam_deny.so
password	required			pam_permit.so
EOF_PAM
printf 'auth required pam_permit.so\naccount required pam_permit.so\nsession required pam_permit.so\n' \
  >"$t/pam.d/lightdm-greeter"
printf 'auth required pam_deny.so\naccount required pam_deny.so\nsession required pam_deny.so\npassword required pam_deny.so\n' \
  >"$t/pam.d/other"
touch "$t/wtmp" "$t/btmp" "$t/lastlog"

# /etc as an overlay whose writes land in the test's folder, so that
# /etc/nologin can come and go here alone. Where overlays cannot be mounted,
# pam_nologin's other file, /run/nologin (the namespace's own /run), serves.
mkdir -p "$t/etc-upper" "$t/etc-work"
if mount -t overlay overlay -o "lowerdir=/etc,upperdir=$t/etc-upper,workdir=$t/etc-work" /etc \
    2>/dev/null; then
  nologin=/etc/nologin
else
  nologin=/run/nologin
fi

for pair in "$t/pam.d:/etc/pam.d" "$t/lightdm:/etc/lightdm" "$t/etc/passwd:/etc/passwd" \
    "$t/etc/shadow:/etc/shadow" "$t/etc/group:/etc/group" \
    "$t/etc/nsswitch.conf:/etc/nsswitch.conf" "$t/wtmp:/var/log/wtmp" \
    "$t/btmp:/var/log/btmp" "$t/lastlog:/var/log/lastlog" \
    "$t/var-lib-lightdm:/var/lib/lightdm" "$t/var-lib-lightdm-data:/var/lib/lightdm-data" \
    "$t/var-cache-lightdm:/var/cache/lightdm" "$t/var-log-lightdm:/var/log/lightdm"; do
  from=${pair%%:*} onto=${pair#*:}
  if [[ ! -e $onto ]]; then
    # LightDM would make its data folder on the computer itself.
    [[ $onto != /var/lib/lightdm* ]] || skip "no $onto (the lightdm package makes it)"
    continue  # a folder LightDM is given elsewhere (--log-dir, --cache-dir)
  fi
  mount --bind "$from" "$onto"
done
# utmp and the system bus live in /run: a tmpfs of the namespace's own.
mount -t tmpfs -o mode=755 tmpfs /run
touch /run/utmp
mkdir -p /run/dbus
cat >"$t/system-bus.conf" <<EOF_BUS
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF_BUS
dbus-daemon --config-file="$t/system-bus.conf" --nofork --nopidfile >"$t/bus.log" 2>&1 &
started+=($!)
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket
wait_for 10 test -S /run/dbus/system_bus_socket || { echo "no system bus"; exit 1; }

# LightDM: Xvfb through the wrapper, the scripted greeter, a session that
# records who it runs as and ends when the test says so.
cat >"$t/xserver" <<'EOF_X'
#!/usr/bin/env bash
# Xvfb refuses the VT arguments LightDM gives its X server.
args=()
for arg in "$@"; do
  [[ $arg =~ ^vt[0-9]+$ || $arg == -novtswitch ]] || args+=("$arg")
done
exec Xvfb "${args[@]}" -screen 0 1024x768x24
EOF_X
cat >"$t/session-wrapper" <<'EOF_W'
#!/bin/sh
exec "$@"
EOF_W
cat >"$t/session" <<EOF_S
#!/bin/sh
id -un >>"$t/shared/sessions"
while [ ! -e "$t/shared/end-session" ]; do sleep 0.1; done
EOF_S
chmod 755 "$t/xserver" "$t/session-wrapper" "$t/session"
printf '[Desktop Entry]\nName=Ravelo test\nExec=%s\nType=Application\n' "$t/session" \
  >"$t/xsessions/ravelo-test.desktop"
printf '[Desktop Entry]\nName=Scripted\nExec=%s %s %s\nType=Application\n' "$greeter" \
  "$t/shared/script" "$t/shared/greeter.log" >"$t/xgreeters/ravelo-scripted.desktop"
printf '[Desktop Entry]\nName=GTK\nExec=lightdm-gtk-greeter\nType=Application\n' \
  >"$t/xgreeters/ravelo-gtk.desktop"
cat >"$t/lightdm/lightdm.conf" <<EOF_CONF
[LightDM]
greeter-user=lightdm
sessions-directory=$t/xsessions
greeters-directory=$t/xgreeters
logind-check-graphical=false
[Seat:*]
xserver-command=$t/xserver
greeter-session=$([[ -n $shots ]] && echo ravelo-gtk || echo ravelo-scripted)
user-session=ravelo-test
session-wrapper=$t/session-wrapper
greeter-hide-users=true
greeter-show-manual-login=true
EOF_CONF

# --- The library's server and this computer's daemon -------------------------
# PIN 9999 is patron1's too, but the server accepts it only after late_ms: a
# slow check, within the daemon's "Server Timeout" below.
late_ms=4000
sed -e 's/int32 0                         # logon type/int32 1                         # logon type/' \
  -e 's/string ""                     # network logon id/string "ravelo-patron"/' \
  -e 's/string ""                     # network password/string "net-pw"/' \
  -e 's/^verb userpasswordverify$/&\n  when 1 patron1 2 9999 3 User; status 0 ""; delay '"$late_ms"'/' \
  "$source_dir/tools/testing/test_server/scenarios/small-library.scenario" >"$t/library.scenario"
"$server_program" --scenario "$t/library.scenario" --port 0 --record "$t/record" \
  >"$t/server.out" 2>"$t/server.err" &
started+=($!)
wait_for 10 test -s "$t/server.out" || { echo "no test server"; exit 1; }
server_port=$(head -n 1 "$t/server.out")
mkdir -p "$root/etc/ravelo" "$root/var/log/ravelo"
cat >"$root/etc/ravelo/com.halvex.ravelo.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>Client Enabled</key><string>1</string>
  <key>Client Logging Enabled</key><string>1</string>
  <key>Server Address</key><string>127.0.0.1</string>
  <key>Server Port</key><string>$server_port</string>
  <key>Server Timeout</key><string>6</string>
  <key>Client Port</key><string>$(free_port)</string>
</dict></plist>
PLIST
(cd "$source_dir" && sh tools/plugin_bundle/install-bundle.sh "$root" "$build" >/dev/null)
cp "$source_dir/client/Enabler/authorization.plist" "$root/etc/ravelo/authorization.plist"
"$enabler" enable 2>/dev/null

daemon_pid=
start_daemon() {
  "$daemon_program" 2>>"$t/daemon.err" &
  daemon_pid=$!
  started+=("$daemon_pid")
  wait_for 20 "$control" status || { echo "the daemon did not start"; exit 1; }
  "$login_startup" --wait 20 >/dev/null
  wait_for 10 eval '[[ $(ask GetWelcomePrompt) == Welcome* ]]' ||
    { echo "the daemon did not settle: $(ask GetWelcomePrompt)"; exit 1; }
}

lightdm_pid=
# start_lightdm STEP...: LightDM with a greeter that plays the steps.
start_lightdm() {
  printf '%s\n' "$@" >"$t/shared/script"
  : >"$t/shared/greeter.log"
  chmod 644 "$t/shared/script"
  chmod 666 "$t/shared/greeter.log"
  rm -f "$t/shared/end-session" "$t/shared/sessions"
  lightdm --test-mode --debug --log-dir "$t/log" --run-dir "$t/run" --cache-dir "$t/cache" \
    >>"$t/lightdm.out" 2>&1 &
  lightdm_pid=$!
  started+=("$lightdm_pid")
  wait_for 20 grep -q "^connected" "$t/shared/greeter.log" ||
    { echo "no greeter:"; tail -n 30 "$t/log/lightdm.log" "$t/lightdm.out"; exit 1; }
}
stop_lightdm() {
  kill -TERM "$lightdm_pid" 2>/dev/null || true
  wait "$lightdm_pid" 2>/dev/null || true
}
greeter_has() { grep -qx -- "$1" "$t/shared/greeter.log"; }
# The greeter's first message of its first conversation.
first_message() { grep -m 1 "^message " "$t/shared/greeter.log" || true; }
show_greeter() { sed 's/^/    greeter: /' "$t/shared/greeter.log"; }

start_daemon

if [[ -n $shots ]]; then
  # The real greeter, typed at as a patron would, photographed at each step.
  : >"$t/shared/greeter.log"
  lightdm --test-mode --debug --log-dir "$t/log" --run-dir "$t/run" --cache-dir "$t/cache" \
    >>"$t/lightdm.out" 2>&1 &
  started+=($!)
  wait_for 20 grep -q "Greeter start authentication" "$t/log/lightdm.log" || sleep 5
  display=$(sed -n 's/.*xserver \(:[0-9]*\) .*/\1/p' "$t/log/lightdm.log" | head -n 1)
  export DISPLAY=$display XAUTHORITY=$t/run/root/$display
  shoot() {
    sleep "$2"
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$shots/$1.png"
    echo "$shots/$1.png"
  }
  type_line() {
    xdotool type --delay 30 "$1"
    xdotool key Return
  }
  shoot 1-welcome-and-card-number 4
  type_line patron1
  shoot 2-pin 2
  echo "held at the PIN prompt: $(ask IsReserved)"
  type_line 0000
  shoot 3-refusal 1.5
  shoot 4-refusal-after-restart 5
  echo "held after the greeter began again: $(ask IsReserved)"
  exit 0
fi

# The sample library's refusal of a wrong PIN, as the daemon words it.
refusal="Halvex: Unknown logon id or wrong password."
welcome="message info $(ask GetWelcomePrompt)"

echo "== A walk-up patron logs on, and the session's end frees the computer"
start_lightdm "authenticate -" "answer patron1" "answer 1234" "start-session" "wait"
wait_for 10 grep -q "^prompt" "$t/shared/greeter.log" || fail "the idle greeter was asked nothing"
# The module speaks first: the idle screen greets, then asks the card
# number with the daemon's own prompt.
[[ $(sed -n '2,3p' "$t/shared/greeter.log") == "$welcome"$'\n'"prompt question Library card number" ]] ||
  fail "the idle greeter did not open with the welcome and the card number"
wait_for 20 grep -qx ravelo-patron "$t/shared/sessions" ||
  fail "no session for the network account: $(show_greeter; tail -n 20 "$t/log/lightdm.log")"
greeter_has "complete 1 ravelo-patron" || fail "LightDM did not report the network account"
[[ $(count sessionstart) == 1 ]] || fail "sessionstart sent $(count sessionstart) times"
in_use || fail "the computer is not in use during the session: $("$plugin" --status 2>&1)"
touch "$t/shared/end-session"
wait_for 15 free || fail "the session's end did not free the computer"
wait_for 10 eval '[[ $(count sessionend) == 1 ]]' || fail "no sessionend"
stop_lightdm
show_greeter

echo "== A wrong PIN: the refusal reaches the greeter and stays; nothing is held"
start_lightdm "authenticate -" "answer patron1" "answer 0000" "authenticate same" "wait"
wait_for 20 eval '[[ $(grep -c "^prompt secret" "$t/shared/greeter.log") == 2 ]]' ||
  fail "the greeter's second conversation did not reach its PIN prompt"
greeter_has "message error $refusal" || fail "the refusal did not reach the greeter"
greeter_has "complete 0 patron1" || fail "LightDM did not report the refusal"
# The greeter's next conversation opens with the refusal, not the welcome,
# and holds nothing while it waits for the PIN.
after_refusal=$(sed -n '/^complete 0/,$p' "$t/shared/greeter.log" | sed -n '2p')
[[ $after_refusal == "message error $refusal" ]] ||
  fail "the next conversation showed \"$after_refusal\" first"
sleep 0.5
free || fail "the restarted conversation holds the computer"
[[ $(count sessionstart) == 1 ]] || fail "a refused log-on started a session"
stop_lightdm
show_greeter

echo "== The refusal is not shown to a conversation for another logon id"
# Within the refusal's time, a greeter that begins for another card number
# is greeted; one for the refused number still reads the refusal.
for pair in "patron2:$welcome" "patron1:message error $refusal"; do
  start_lightdm "authenticate ${pair%%:*}" "wait"
  wait_for 10 grep -q "^prompt secret" "$t/shared/greeter.log" ||
    fail "the conversation for ${pair%%:*} did not reach its PIN prompt"
  [[ $(first_message) == "${pair#*:}" ]] ||
    fail "the conversation for ${pair%%:*} opened with \"$(first_message)\""
  stop_lightdm
  show_greeter
done

echo "== The greeter cancels mid-conversation: the computer is free within seconds"
start_lightdm "authenticate -" "answer patron1" "cancel" "wait"
wait_for 10 greeter_has "cancelled" || fail "the greeter did not cancel"
wait_for 3 free || fail "the cancelled log-on still holds the computer: $(ask GetWelcomePrompt)"
stop_lightdm
show_greeter

echo "== The greeter cancels while the server checks the PIN: the daemon answers throughout"
checks=$(count userpasswordverify) starts=$(count sessionstart)
start_lightdm "authenticate -" "answer patron1" "answer 9999" "wait"
wait_for 10 eval '(($(count userpasswordverify) > checks))' || fail "the PIN never reached the server"
asked_at=$(date +%s%N)
kill -USR1 "$(sed -n 's/^connected //p' "$t/shared/greeter.log")"
wait_for 5 greeter_has "cancelled" || fail "the greeter did not cancel"
# The server still holds the check: each read must be answered within its
# own 1-s limit (the plug-in's and the status item's).
for round in 1 2 3; do
  "$plugin" --timeout 1000 IsReserved 2>&1 | grep -q "^field 1 " ||
    fail "IsReserved went unanswered during the check (round $round)"
  "$plugin" --timeout 1000 --status 2>&1 | grep -q "^status " ||
    fail "the status request went unanswered during the check (round $round)"
  "$plugin" --timeout 1000 GetRemainingSeconds 2>&1 | grep -q "^field 1 " ||
    fail "GetRemainingSeconds went unanswered during the check (round $round)"
  sleep 0.3
done
read_ms=$((($(date +%s%N) - asked_at) / 1000000))
((read_ms < late_ms)) ||
  echo "note: the reads ended ${read_ms} ms after the check began, past its ${late_ms} ms"
# Once the check's late acceptance is in, the computer is free and nothing
# started at the server.
wait_for $((late_ms / 1000 + 10)) free || fail "the computer is not free after the check ended"
sleep $(((late_ms - read_ms) / 1000 + 2))
free || fail "the late acceptance held the computer again"
[[ $(count sessionstart) == "$starts" ]] || fail "the late acceptance started a session at the server"
stop_lightdm
show_greeter

echo "== With $nologin a patron is refused after one check, and root still logs on"
echo "The library's computers are closed for maintenance." >"$nologin"
checks=$(count userpasswordverify)
start_lightdm "authenticate -" "answer patron1" "answer 1234" "wait"
wait_for 20 grep -q "^complete" "$t/shared/greeter.log" || fail "the patron's log-on never ended"
grep -q "^complete 0 " "$t/shared/greeter.log" || fail "a patron logged on while logins are off"
[[ $(count userpasswordverify) == $((checks + 1)) ]] ||
  fail "the server checked the patron $(($(count userpasswordverify) - checks)) times"
wait_for 5 free || fail "the refused patron's hold was not released"
[[ $(count sessionstart) == "$starts" ]] || fail "the refused patron's session started at the server"
stop_lightdm
show_greeter
start_lightdm "authenticate -" "answer root" "answer $root_password" "start-session" "wait"
wait_for 20 grep -qx root "$t/shared/sessions" ||
  fail "root could not log on while logins are off: $(show_greeter; tail -n 20 "$t/log/lightdm.log")"
touch "$t/shared/end-session"
wait_for 15 free || fail "root's session's end did not free the computer"
stop_lightdm
show_greeter
rm -f "$nologin"

echo "== Staff log on through the system's modules with the daemon down"
kill -TERM "$daemon_pid"
wait "$daemon_pid" 2>/dev/null || true
start_lightdm "authenticate -" "answer rvstaff" "answer $staff_password" "start-session" "wait"
wait_for 20 grep -qx rvstaff "$t/shared/sessions" ||
  fail "no session for staff: $(show_greeter; tail -n 20 "$t/log/lightdm.log")"
greeter_has "complete 1 rvstaff" || fail "LightDM did not report the staff log-on"
touch "$t/shared/end-session"
stop_lightdm
show_greeter

if ((failures)); then
  echo "--- lightdm.log"; tail -n 60 "$t/log/lightdm.log" 2>/dev/null || true
  echo "--- daemon.err"; tail -n 20 "$t/daemon.err" 2>/dev/null || true
  echo "$failures failed"
  exit 1
fi
echo "ok"
