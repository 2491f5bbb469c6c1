#!/usr/bin/env bash
# The Debian package under a real systemd: scripts/test-systemd-lab.sh BUILD_DIR
#
# Boots systemd in a container (scripts/systemd-lab.sh), installs BUILD_DIR's package with
# apt-get (scripts/build-deb.sh BUILD_DIR builds it when there is none), checks the units as
# an administrator and the users would meet them, removes the package, and stops the
# container. Prints PASS/FAIL lines, the unit's systemd-analyze security rating, and
# "N passed, N failed" last; exits 1 when any check failed. As root; about a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
(($# == 1)) || { sed -n '2,9p' "$0" >&2; exit 2; }
build=$1
deb=$(ls -t "$build"/qen-helper_*.deb 2>/dev/null | head -1 || true)
[ -n "$deb" ] || deb=$(scripts/build-deb.sh "$build")

lab=scripts/systemd-lab.sh
trap '"$lab" stop >/dev/null 2>&1 || true' EXIT
"$lab" stop >/dev/null 2>&1 || true # one left by an interrupted run
"$lab" start >/dev/null
stage=$(mktemp -d)
cp "$deb" "$stage/qen-helper.deb"
"$lab" push "$stage" /root/qen-test >/dev/null
rm -rf "$stage"

"$lab" run bash -s <<'INNER'
set -u
D=/root/qen-test/$(ls /root/qen-test); M=/opt/QEN.app/Contents/MacOS; q=/usr/bin/qenctl
U=cz.qen.QEN.Helper; pass=0; fail=0
check() {
    local name=$1; shift
    if "$@" >/tmp/check.out 2>&1; then pass=$((pass + 1)); echo "PASS $name"
    else fail=$((fail + 1)); echo "FAIL $name"; sed 's/^/     /' /tmp/check.out | head -12; fi
}
# Waits up to 20 s for COMMAND to succeed.
eventually() { local i; for i in $(seq 1 100); do "$@" && return 0; sleep 0.2; done; "$@"; }
restarts() { systemctl show -p NRestarts --value $U.service; }
running_current() { # the service runs, from the file now installed
    local pid; pid=$(systemctl show -p MainPID --value $U.service)
    [ "$pid" -gt 0 ] && [ "$(stat -L -c %i /proc/$pid/exe)" = "$(stat -c %i $M/QENHelper)" ]
}
replace_helper() { cp $M/QENHelper $M/QENHelper.new && mv -f $M/QENHelper.new $M/QENHelper; }

# A container image's policy-rc.d (exit 101: "start nothing") would keep the maintainer
# scripts from starting the socket; the machine this stands for has none.
rm -f /usr/sbin/policy-rc.d
check "apt-get install ./qen-helper.deb" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "$D/qen-helper.deb"
check "group qen exists" getent group qen
check "socket enabled and listening" sh -c "systemctl is-enabled $U.socket && systemctl is-active $U.socket"
check "socket is root:qen 0660" test "$(stat -c '%U:%G %a' /run/$U.sock)" = "root:qen 660"
check "service idle before the first connection" test "$(systemctl is-active $U.service)" = inactive
check "first connection activates the service" sh -c "$q hello && systemctl is-active $U.service"

id alice >/dev/null 2>&1 || { useradd -m alice; usermod -aG qen alice; }
id bob >/dev/null 2>&1 || useradd -m bob
check "a member of qen is served" runuser -u alice -- $q hello
check "a non-member cannot connect" sh -c "! runuser -u bob -- $q hello"
install -m 0755 $M/qenctl /root/unsigned-qenctl
check "an unsigned client is refused" sh -c "! /root/unsigned-qenctl hello"
install -m 0755 $M/qenctl /tmp/qenctl && cp $M/qenctl.sig /tmp/qenctl.sig
check "a signed client in /tmp is admitted (PrivateTmp=yes)" /tmp/qenctl hello

restarted_since() { [ "$(restarts)" -gt "$1" ] && systemctl is-active -q $U.service && $q hello >/dev/null; }
before=$(restarts); replace_helper
check "a replaced executable restarts the service" eventually restarted_since "$before"
systemctl stop $U.service 2>/dev/null
$q hello >/dev/null; replace_helper # within milliseconds of the start
check "replaced right after a start: the new one runs" eventually running_current
check "five updates in ten seconds: socket and service stay" sh -c "
    for i in 1 2 3 4 5; do cp $M/QENHelper $M/QENHelper.new && mv -f $M/QENHelper.new $M/QENHelper; sleep 1.5; done
    sleep 2; systemctl is-active $U.socket && $q hello >/dev/null && systemctl is-active $U.service"
pid=$(systemctl show -p MainPID --value $U.service)
[ "$pid" -gt 0 ] && kill -KILL "$pid" # never 0: that would be this shell's own process group
another_main_pid() { local now; now=$(systemctl show -p MainPID --value $U.service); [ "$now" -gt 0 ] && [ "$now" != "$1" ] && $q hello >/dev/null; }
check "SIGKILL: restarted" eventually another_main_pid "$pid"

systemctl stop $U.service 2>/dev/null
rm -rf /var/lib/cz.qen.QEN; install -d /var/lib/cz.vexlo.Vexlo; echo old >/var/lib/cz.vexlo.Vexlo/marker
$q hello >/dev/null 2>&1
check "the legacy directory is adopted under the unit" eventually sh -c \
    "test -f /var/lib/cz.qen.QEN/marker && $q journal --lang en | grep -q 'Taken over from Vexlo'"

if systemctl is-active -q NetworkManager; then
    ip link show enp0s1 >/dev/null 2>&1 || { ip link add enp0s1 type veth peer name enp0s2; ip link set enp0s1 up; ip link set enp0s2 up; }
    check "--store networkmanager: an address applied by the container's NetworkManager" sh -c \
        "$q untagged enp0s2 Office --ip 10.0.20.5/24 && ip -br addr show enp0s2 | grep -q 10.0.20.5/24 && nmcli -g GENERAL.STATE device show enp0s2 | grep -q '^100 '"
else
    fail=$((fail + 1)); echo "FAIL NetworkManager is not running in the container"
fi

echo "systemd-analyze security $U.service: $(systemd-analyze security $U.service --no-pager 2>&1 | tail -1)"

check "apt-get remove" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q qen-helper
check "removal stopped the socket and the service" sh -c \
    "! systemctl is-active -q $U.socket && ! systemctl is-active -q $U.service && ! pgrep -x QENHelper && test ! -e /run/$U.sock"
check "removal removed the units (the socket stays masked until a purge)" sh -c \
    "test ! -e /lib/systemd/system/$U.service && test ! -e /lib/systemd/system/$U.socket && [ \"\$(systemctl is-enabled $U.socket)\" = masked ]"
check "apt-get purge unmasks it and leaves the group" sh -c \
    "DEBIAN_FRONTEND=noninteractive apt-get purge -y -q qen-helper && [ -z \"\$(systemctl list-unit-files --no-legend '$U.*')\" ] && getent group qen"
echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
INNER
