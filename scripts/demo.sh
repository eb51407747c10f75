#!/usr/bin/env bash
# The main job, on this computer and touching nothing of it: a patron logs on
# at a public computer, sees the time left, and is logged out when the
# session ends.
#
# On loopback and under a temporary root (removed at the end), it starts the
# test server with the sample library, lays the stand-in plug-in bundle, and
# starts the daemon's test build, which journals every action on the computer
# instead of taking it. It enables Ravelo at the console log-in
# (RaveloEnabler), tells the daemon the login screen has started as the login
# screen's unit does (ravelo-login-startup), and logs the patron on through
# PAM: ravelo-login plays the display manager with a private PAM
# configuration (pam_ravelo.so, pam_permit, pam_deny; the computer's own
# PAM configuration is neither read nor written), printing what the login
# screen would show. It asks for the time left as the status item does,
# moves the daemon's clock on through its control socket until the session
# has run out, ends the desktop session (the login screen comes back) and
# prints the journal: the warnings the patron saw and the forced log-out.
# Everything it started is stopped.
#
# Installs what is missing and builds what it runs, in build/default. Run
# from anywhere, as root on Debian 12 (the plug-in's port serves root only).
# RAVELO_DEMO_BUILD=DIR runs the programs of an existing build instead,
# without installing or building anything.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

programs=(ravelo-test-server ravelo-daemon-test-build ravelo-plugin ravelo-daemon-control
          RaveloInactivity RaveloLogout RaveloEnabler pam_ravelo ravelo-login-startup ravelo-login)
if [[ -n ${RAVELO_DEMO_BUILD:-} ]]; then
  build=$(cd "$RAVELO_DEMO_BUILD" && pwd)
else
  bash scripts/install-deps.sh
  build=$source/build/default
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1" \
    >/dev/null
  cmake --build "$build" -j "$(nproc)" --target "${programs[@]}"
fi
server_program=$build/tools/testing/test_server/ravelo-test-server
daemon_program=$build/tools/testing/test_build/ravelo-daemon-test-build
plugin=$build/tools/testing/plugin_standin/ravelo-plugin
control=$build/tools/testing/test_build/ravelo-daemon-control
enabler=$build/client/Enabler/RaveloEnabler
module=$build/client/LoginModule/pam_ravelo.so
login_startup=$build/client/LoginModule/ravelo-login-startup
login=$build/tools/testing/pam_driver/ravelo-login

root=$(mktemp -d /tmp/rv-demo.XXXXXX)
export RAVELO_ROOT=$root
started=()
stop_everything() {
  # Only what this script started, by process id.
  for pid in "${started[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${started[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$root"
}
trap stop_everything EXIT

step() { printf '\n== %s\n' "$*"; }
# The text of a reply's field N, as the stand-in prints it (quoted, escaped).
field() { sed -n "s/^field $1 \"\\(.*\\)\"\$/\\1/p"; }
# One plug-in call; its reply's field 1.
ask() { "$plugin" "$@" | field 1; }
# The time left, as the status item shows it.
time_left() {
  local status
  status=$("$plugin" --status)
  if [[ $status == "status none" ]]; then
    echo "(no session)"
  else
    sed 's/^status "\([^"]*\)" remaining \([0-9]*\).*/\1 (\2% of the session left)/' <<<"$status"
  fi
}
# The welcome text once the daemon has settled: the server's host is found
# reachable just after start-up; the window asks again when the daemon says
# so.
settled_welcome() {
  local welcome
  for ((i = 0; i < 50; i++)); do
    welcome=$(ask GetWelcomePrompt)
    [[ $welcome == "This computer is out of order."* ]] || break
    sleep 0.1
  done
  echo "$welcome"
}
wait_for() {  # wait_for SECONDS COMMAND...: until COMMAND succeeds
  local limit=$(($1 * 10))
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "gave up waiting for: $*" >&2
  return 1
}
# A loopback port nothing listens on, for the daemon's push listener.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    ss -Hltn "sport = :$port" 2>/dev/null | grep -q . || break
  done
  echo "$port"
}

step "The library's server (the test server, sample library) on 127.0.0.1"
"$server_program" --scenario "$source/tools/testing/test_server/scenarios/small-library.scenario" \
  --port 0 >"$root/server.out" 2>"$root/server.err" &
started+=($!)
wait_for 10 test -s "$root/server.out"
server_port=$(head -n 1 "$root/server.out")
echo "listening on port $server_port, pid ${started[0]}"

step "This computer: settings and the plug-in bundle under $root"
# The folders the service's unit has systemd make (the Linux places of the
# system's preferences and log).
mkdir -p "$root/etc/ravelo" "$root/var/log/ravelo"
cat >"$root/etc/ravelo/com.halvex.ravelo.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>Client Enabled</key><string>1</string>
  <key>Client Logging Enabled</key><string>1</string>
  <key>Server Address</key><string>127.0.0.1</string>
  <key>Server Port</key><string>$server_port</string>
  <key>Client Port</key><string>$(free_port)</string>
</dict></plist>
PLIST
sh tools/plugin_bundle/install-bundle.sh "$root" "$build" >/dev/null
echo "enabled, server 127.0.0.1:$server_port"

step "Ravelo at the console log-in: the rights database, switched by RaveloEnabler"
mkdir -p "$root/etc/ravelo"
cp client/Enabler/authorization.plist "$root/etc/ravelo/authorization.plist"
"$enabler" enable 2>/dev/null
grep -o 'Ravelo:rv_[a-z]*' "$root/etc/ravelo/authorization.plist" | tr '\n' ' '
echo
# The display manager's PAM service, in a folder of the demo's own: the
# module first, the system's modules after it (pam_deny and pam_permit stand
# in for them here).
mkdir -p "$root/pam.d"
cat >"$root/pam.d/gdm-password" <<PAM
auth     [success=done ignore=ignore default=die]  $module root=$root
auth     required  pam_deny.so
account  required  pam_permit.so
account  required  $module root=$root
session  required  pam_permit.so
session  optional  $module root=$root
PAM
sed 's/^/  /' "$root/pam.d/gdm-password"

step "The daemon (its test build: every action on the computer goes to a journal)"
"$daemon_program" 2>"$root/daemon.err" &
started+=($!)
wait_for 20 "$control" status
wait_for 20 test -S "$root/run/ravelo/com.halvex.ravelo.daemon"
echo "running, pid ${started[1]}"

step "The login screen starts (its unit, after every start of the daemon)"
"$login_startup" --wait 20
echo "Login screen:   $(settled_welcome)"
echo "Availability:   $(ask GetAvailableText)"
echo "Status item:    $(time_left)"

step "patron1 logs on at the login screen, through PAM"
# The display manager's conversation: each question is answered with the
# next line (logon id, then PIN); the session stays open until the desktop
# session ends.
printf 'patron1\n1234\n' | "$login" --confdir "$root/pam.d" --service gdm-password \
  >"$root/login.out" 2>"$root/login.err" &
login_pid=$!
started+=("$login_pid")
wait_for 30 grep -qx "session open" "$root/login.out" || { cat "$root/login.out" "$root/login.err"; exit 1; }
sed 's/^/  /' "$root/login.out"
"$control" console-user "$(sed -n 's/^user //p' "$root/login.out")" 1001 >/dev/null
echo "Status item:    $(time_left)"
echo "Seconds left:   $(ask GetRemainingSeconds)"

step "Time passes (the daemon's clock, moved on through its control socket)"
for minutes in 30 25 4 2; do
  "$control" advance $((minutes * 60)) 5 >/dev/null
  echo "+$minutes min: status item $(time_left)"
done

step "patron1 walks away from the extended session"
# The bundle's idle-time tool now says 11 minutes, past the library's 10;
# the daemon warns, waits 30 seconds, then logs the patron out. Second by
# second, so that the daemon's checks every 10 seconds see each moment.
"$control" idle-seconds 660 >/dev/null
"$control" advance 600 1 >/dev/null
echo "+10 min: status item $(time_left)"
# The log-out ends the desktop session: the display manager closes its PAM
# session (the module tells the daemon the login screen is back).
kill -TERM "$login_pid"
wait "$login_pid" || true
sed -n 's/^session closed$/  session closed/p' "$root/login.out"
echo "Login screen:   $(ask GetWelcomePrompt)"
echo "Availability:   $(ask GetAvailableText)"

step "The journal: what the computer went through"
journal=$root/var/log/com.halvex.ravelo.daemon.journal
# Left out: the idle-time checks every 10 seconds and the clock settings
# from the server's time every 5 minutes (journaled; they move no clock),
# counted instead.
grep -v -e "/RaveloInactivity, " -e " system SetClock(" "$journal" | sed 's/^/  /'
echo "  (and $(grep -c "/RaveloInactivity, " "$journal") idle-time checks," \
  "$(grep -c " system SetClock(" "$journal") clock settings from the server's time)"
if grep -q "/RaveloLogout, " "$journal"; then
  echo "The session ran out and the patron was logged out."
else
  echo "No forced log-out in the journal."
fi
# Each line starts with its time: they only go forward.
if awk '{ at = $1 " " $2; if (NR > 1 && at < last) bad = 1; last = at } END { exit bad }' "$journal"; then
  echo "The journal's times only go forward."
else
  echo "The journal's times run backwards."
fi

step "Stopping what this demo started"
