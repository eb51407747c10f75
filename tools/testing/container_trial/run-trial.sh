#!/usr/bin/env bash
# The administrator's trial on a booted Debian 12: the packages installed,
# set up without a desktop, a patron logged on through Debian's own PAM stack,
# an upgrade to a rebuilt package under the running session, an unsent
# session end that outlives "systemctl clean --what=cache", then remove and
# purge. A manual trial, never run by CI or ctest (README.md beside it).
#
#   bash tools/testing/container_trial/run-trial.sh WORK_DIR
#
# As root on a Debian 12 build machine, from the top of the checkout. The
# guest is a debootstrapped Debian 12 root in WORK_DIR/root, booted with
# systemd-nspawn (systemd as its PID 1) in namespaces of its own: its own
# process tree, mounts and network (loopback alone, --private-network), and
# fewer of root's powers than the host's (nspawn keeps no CAP_SYS_TIME; the
# trial checks that before it starts anything in the guest, since the daemon
# sets the clock from the server's). Everything the packages do, they do to
# the guest's /etc, /var and units; the host gets only the tools the trial
# needs (debootstrap, systemd-container) and the build in the checkout.
#
# Each step prints the commands it runs in the guest ("guest# ...") and what
# they printed, then "ok: ..." or "FAULT: ..." for what it checks. The exit
# status is the number of faults (0: every check passed). Everything also
# goes to WORK_DIR/trial.log.
#
# Environment: CMAKE_BUILD_PARALLEL_LEVEL (default 4) bounds the package
# builds; RAVELO_TRIAL_BUILD (default build/default) is the build folder for
# the test programs the guest borrows from the host (the test server, the
# PAM driver and the plug-in stand-in), configured there when it has no
# build.ninja; RAVELO_TRIAL_MIRROR the Debian mirror for debootstrap.

set -euo pipefail

if (($# != 1)); then
  echo "usage: $0 WORK_DIR" >&2
  exit 2
fi
cd "$(dirname "$0")/../../.."
mkdir -p "$1"
work=$(cd "$1" && pwd)
root=$work/root
build=${RAVELO_TRIAL_BUILD:-build/default}
mirror=${RAVELO_TRIAL_MIRROR:-http://deb.debian.org/debian}
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
exec > >(tee -a "$work/trial.log") 2>&1

faults=0
step() { printf '\n## %s\n' "$*"; }
ok() { printf 'ok: %s\n' "$*"; }
fault() {
  printf 'FAULT: %s\n' "$*"
  faults=$((faults + 1))
}
check() {  # check "what" command...: ok when the command succeeds
  local what=$1
  shift
  if "$@"; then ok "$what"; else fault "$what"; fi
}

[[ $(id -u) == 0 ]] || { echo "run as root" >&2; exit 2; }
grep -q '^VERSION_ID="12"' /etc/os-release || { echo "needs Debian 12" >&2; exit 2; }

# --- The guest -------------------------------------------------------------

nspawn_pid=
leader() { pgrep -P "$nspawn_pid" -x systemd; }

# g CMD...: runs CMD in the booted guest (its namespaces, its root), with no
# more of root's powers than the guest's own PID 1 has.
g() {
  local pid caps
  pid=$(leader)
  caps=$(capsh --decode="$(awk '/^CapBnd/{print $2}' "/proc/$pid/status")" | sed 's/.*=//' |
    tr ',' '\n' | sed 's/^cap_/+/' | paste -sd,)
  setpriv --bounding-set="-all,$caps" --inh-caps=-all -- \
    nsenter -t "$pid" -a -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=dumb \
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
# gsh 'SCRIPT': a shell line in the guest, echoed first.
gsh() {
  printf 'guest# %s\n' "$1"
  g sh -c "$1" || echo "(exit $?)"
}

stop_guest() {
  if [[ -n $nspawn_pid ]] && kill -0 "$nspawn_pid" 2>/dev/null; then
    # nspawn answers SIGTERM by asking the guest's systemd to power off.
    kill -TERM "$nspawn_pid"
    for _ in $(seq 60); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 1; done
  fi
}
trap stop_guest EXIT

step "Tools on the host"
need=()
for p in debootstrap systemd-container; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if ((${#need[@]})); then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
ok "debootstrap, systemd-nspawn"

step "The guest's root (debootstrap, Debian 12)"
# Debootstrapped once into root.pristine; every run starts from a fresh copy.
pristine=$work/root.pristine
if [[ ! -e $pristine/.trial-ready ]]; then
  rm -rf "$pristine"
  debootstrap --variant=minbase \
    --include=systemd,systemd-sysv,dbus,libpam-systemd,procps,iproute2,less,file \
    bookworm "$pristine" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log"; exit 1; }
  echo ravelo-pc1 >"$pristine/etc/hostname"
  printf '127.0.0.1 localhost\n127.0.1.1 ravelo-pc1\n::1 localhost\n' >"$pristine/etc/hosts"
  echo 'LANG=C.UTF-8' >"$pristine/etc/default/locale"
  touch "$pristine/.trial-ready"
fi
rm -rf "$root"
cp -a "$pristine" "$root"
ok "$root, a copy of $pristine"

step "Packages: build 1 (scripts/package.sh)"
nice bash scripts/package.sh "$work/debs1" >"$work/package1.log" 2>&1 ||
  { tail -30 "$work/package1.log"; exit 1; }
grep -E ': ok \(|\.deb$' "$work/package1.log" | sed "s|$work/||"

step "Test programs the guest borrows from the host"
if [[ ! -f $build/build.ninja ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/configure.log"
fi
nice ninja -C "$build" -j "$CMAKE_BUILD_PARALLEL_LEVEL" ravelo-test-server ravelo-login ravelo-plugin \
  >"$work/tools.log" 2>&1 || { tail -30 "$work/tools.log"; exit 1; }
mkdir -p "$root/opt/ravelo-trial/bin" "$root/root/debs1"
cp "$build/tools/testing/test_server/ravelo-test-server" "$build/tools/testing/pam_driver/ravelo-login" \
  "$build/tools/testing/plugin_standin/ravelo-plugin" "$root/opt/ravelo-trial/bin/"
cp tools/testing/test_server/scenarios/small-library.scenario "$root/opt/ravelo-trial/"
printf 'patron1\n1234\n' >"$root/opt/ravelo-trial/patron1.answers"
chmod 0600 "$root/opt/ravelo-trial/patron1.answers"
rm -f "$root"/root/debs1/*.deb
cp "$work"/debs1/*.deb "$root/root/debs1/"
ok "ravelo-test-server, ravelo-login (PAM driver), ravelo-plugin in /opt/ravelo-trial/bin"

step "The libraries the packages need, fetched into the guest's apt cache"
# The guest has no network but loopback: apt in the guest takes them from
# its cache. A chroot with the host's network, for the download alone.
chroot "$root" apt-get update -qq
chroot "$root" sh -c 'cd /root && apt-get install -y -qq --download-only ./debs1/*.deb adduser' \
  >"$work/download.log" 2>&1 || { tail -20 "$work/download.log"; exit 1; }
ok "$(find "$root/var/cache/apt/archives" -name '*.deb' | wc -l) archives"

step "Boot (systemd-nspawn -b)"
systemd-nspawn -b -D "$root" -M ravelo-pc1 --keep-unit --register=no --private-network \
  --drop-capability=CAP_SYS_TIME,CAP_SYS_MODULE,CAP_SYS_RAWIO --link-journal=no --console=pipe \
  >"$work/boot.log" 2>&1 </dev/null &
nspawn_pid=$!
booted=
for _ in $(seq 120); do
  if leader >/dev/null 2>&1; then
    state=$(g systemctl is-system-running 2>/dev/null || true)
    if [[ $state == running || $state == degraded ]]; then booted=$state; break; fi
  fi
  sleep 1
done
[[ -n $booted ]] || { fault "the guest did not boot"; cat "$work/boot.log"; exit 1; }
bnd=$(awk '/^CapBnd/{print $2}' "/proc/$(leader)/status")
if (((16#$bnd >> 25) & 1)); then  # CAP_SYS_TIME is 25
  fault "the guest's PID 1 holds CAP_SYS_TIME: stopping before the daemon could set the clock"
  exit 1
fi
ok "systemd is PID 1 of the guest ($booted), without CAP_SYS_TIME"
gsh 'cat /proc/1/comm; hostname; ip -br addr'

# --- The administrator's road ----------------------------------------------

record() { printf '/var/tmp/server-record-%s.txt' "$1"; }
count_verb() {  # count_verb VERB: requests with VERB in every record so far
  g sh -c "cat /var/tmp/server-record-*.txt 2>/dev/null" | grep -c "^request [0-9]* \"$1\"" || true
}
start_server() {  # start_server N: the test server, recording to record N
  gsh "systemd-run --unit=ravelo-test-server-$1 /opt/ravelo-trial/bin/ravelo-test-server \
--scenario /opt/ravelo-trial/small-library.scenario --port 2351 --record $(record "$1")"
}
daemon_pid() { g systemctl show -p MainPID --value RaveloDaemon; }
status() { g /opt/ravelo-trial/bin/ravelo-plugin --status || true; }

step "Install"
gsh 'cd /root && apt-get install -y ./debs1/ravelo-client_*.deb ./debs1/ravelo-client-desktop_*.deb 2>&1 |
grep -E "^[0-9]+ upgraded|^(Setting up|Unpacking) ravelo|^Created symlink"'
gsh 'dpkg-query -W ravelo-client ravelo-client-desktop'
gsh 'journalctl -u RaveloDaemon -p info -o cat --no-pager | grep -v "^Started\|^Stopped\|Deactivated"'
check "installed; the daemon exited, saying why (not enabled)" \
  g sh -c 'journalctl -u RaveloDaemon -p info -o cat | grep -q "is not enabled"'

step "Set up without a desktop (README), the test server on the guest's loopback"
start_server 1
gsh 'adduser --disabled-password --gecos "" patron1 >/dev/null && id patron1'
gsh 'E=/usr/libexec/ravelo/RaveloEnabler
$E "Server Address" 127.0.0.1 && $E "Server Port" 2351 && $E "Client Port" 28202 &&
$E "Client Logging Enabled" 1 && $E "Client Enabled" 1 && $E enable && systemctl restart RaveloDaemon'
sleep 5
gsh 'systemctl is-active RaveloDaemon RaveloLoginScreen; journalctl -u RaveloDaemon -p info -o cat --since -1min --no-pager | grep -v "^Started\|^Stopped\|Deactivated"'
check "no trace line at -p info" \
  g sh -c '! journalctl -u RaveloDaemon -p info -o cat | grep -q InitiateReAuthenticate'
check "the trace line is there below info" \
  g sh -c 'journalctl -u RaveloDaemon -o cat | grep -q InitiateReAuthenticate'

step "A patron logs on through Debian's PAM stack (the README's /etc/pam.d/lightdm)"
# The README's lightdm file, as an administrator copies it. The PAM driver
# plays LightDM's session worker as a service of the guest, on seat0, so
# logind has the patron at the console as it would with a desktop.
awk '/^`\/etc\/pam.d\/lightdm`/{f=1; next} f && /^`/{exit} f && /^    /{sub(/^    /, ""); print}' \
  README.md >"$root/etc/pam.d/lightdm"
gsh 'grep -n ravelo /etc/pam.d/lightdm'
gsh 'systemd-run --unit=patron-desktop -E XDG_SEAT=seat0 -E XDG_SESSION_TYPE=x11 -E XDG_SESSION_CLASS=user \
/opt/ravelo-trial/bin/ravelo-login --confdir /etc/pam.d --service lightdm --answers /opt/ravelo-trial/patron1.answers'
sleep 5
gsh 'journalctl -u patron-desktop -o cat --no-pager | grep -v "^Started"; loginctl list-sessions --no-legend'
gsh '/opt/ravelo-trial/bin/ravelo-plugin GetWelcomePrompt; /opt/ravelo-trial/bin/ravelo-plugin --status'
in_session() { [[ $(status) == 'status "'* ]]; }
check "the patron's session runs" in_session
check "one sessionstart reached the server" test "$(count_verb sessionstart)" = 1

step "Packages: build 2, the upgrade"
nice bash scripts/package.sh "$work/debs2" >"$work/package2.log" 2>&1 ||
  { tail -30 "$work/package2.log"; exit 1; }
v1=$(dpkg-deb -f "$work"/debs1/ravelo-client_*.deb Version)
v2=$(dpkg-deb -f "$work"/debs2/ravelo-client_*.deb Version)
echo "build 1: $v1"
echo "build 2: $v2"
check "build 2's version sorts above build 1's" dpkg --compare-versions "$v2" gt "$v1"
mkdir -p "$root/root/debs2"
rm -f "$root"/root/debs2/*.deb
cp "$work"/debs2/*.deb "$root/root/debs2/"
before_pid=$(daemon_pid)
echo "before: daemon $before_pid, $(status)"
gsh 'cd /root && apt-get install -y ./debs2/ravelo-client_*.deb ./debs2/ravelo-client-desktop_*.deb 2>&1 |
grep -E "^[0-9]+ upgraded|^(Setting up|Unpacking) ravelo|^Created symlink"'
sleep 5
after_pid=$(daemon_pid)
after_status=$(status)
echo "after: daemon $after_pid, $after_status"
check "the package is build 2's" test "$(g dpkg-query -W -f='${Version}' ravelo-client)" = "$v2"
check "the daemon was restarted" test "$before_pid" != "$after_pid"
check "the session goes on" in_session
check "no second sessionstart" test "$(count_verb sessionstart)" = 1
gsh 'grep -E "CSession::Recover - At the console|goes on at its desktop" /var/log/ravelo/com.halvex.ravelo.daemon.log | cut -c1-200'

step "An end the server does not get, then systemctl clean --what=cache"
gsh 'systemctl stop ravelo-test-server-1'
gsh 'systemctl stop patron-desktop'  # the patron logs out
sleep 3
status
gsh 'ls -l /var/lib/ravelo /var/cache/ravelo'
check "the end is stored in the state folder" g test -s /var/lib/ravelo/com.halvex.ravelo.RVClientTransactions.bin
check "no sessionend reached the server yet" test "$(count_verb sessionend)" = 0
gsh 'systemctl stop RaveloDaemon && systemctl clean --what=cache RaveloDaemon && systemctl start RaveloDaemon'
sleep 3
gsh 'ls -l /var/lib/ravelo /var/cache/ravelo'
check "the cache folder is empty" g sh -c '[ -z "$(ls -A /var/cache/ravelo)" ]'
start_server 2
# The daemon tries the server again at its next state report (every 300 s)
# and sends stored ends at the minute after.
waited=0
while (($(count_verb sessionend) == 0 && waited < 600)); do
  sleep 10
  waited=$((waited + 10))
done
echo "waited ${waited} s"
gsh "awk '/\"sessionend\"/,/^end/' /var/tmp/server-record-*.txt"
gsh 'journalctl -u RaveloDaemon -p info -o cat --since -12min --no-pager | grep -v "^Started\|^Stopped\|Deactivated"'
one_end_for_patron1() {
  [[ $(count_verb sessionend) == 1 ]] && g grep -A3 '"sessionend"' "$(record 2)" | grep -q '"patron1"'
}
check "exactly one sessionend reached the server, for patron1" one_end_for_patron1

step "Remove (the PAM lines left in), then purge"
gsh 'apt-get remove -y ravelo-client ravelo-client-desktop 2>&1 | sed -n "/^Removing/,\$p"' |
  tee "$work/remove.out"
check "the removal warns that /etc/pam.d/lightdm still names the module" \
  grep -q '/etc/pam.d/lightdm' "$work/remove.out"
gsh 'ls -A /etc/ravelo /var/lib/ravelo /var/cache/ravelo /var/log/ravelo; systemctl is-enabled RaveloDaemon || true'
check "remove keeps /etc/ravelo" g test -e /etc/ravelo/com.halvex.ravelo.plist
gsh 'printf "patron1\n1234\n" | /opt/ravelo-trial/bin/ravelo-login --confdir /etc/pam.d --service lightdm --close; echo "exit $?"'
gsh 'apt-get purge -y ravelo-client ravelo-client-desktop 2>&1 | sed -n "/^Purging/,\$p"'
gsh 'ls -d /etc/ravelo /var/lib/ravelo /var/cache/ravelo /var/log/ravelo 2>&1; dpkg -l "ravelo*" 2>&1 | tail -1'
check "purge removes the daemon's folders" \
  g sh -c '! ls -d /etc/ravelo /var/lib/ravelo /var/cache/ravelo /var/log/ravelo 2>/dev/null'

step "Done"
stop_guest
echo "$faults fault(s)"
exit "$faults"
