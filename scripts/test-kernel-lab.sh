#!/usr/bin/env bash
# VLANs and Wi-Fi on a kernel that has them: scripts/test-kernel-lab.sh BUILD_DIR
#
# Boots Debian's kernel under qemu (scripts/kernel-lab.sh; `scripts/kernel-lab.sh install`
# once per machine fetches it and the packages) and runs there, through the socket with a
# signed qenctl, the helper from BUILD_DIR/bin on the lab's NetworkManager: VLANs created
# with their MTUs and addresses, an MTU changed on a live VLAN, the path-MTU probe over a
# VLAN, a VLAN deleted, a Wi-Fi network remembered and joined by NetworkManager by itself,
# and forgotten. Only what this machine's kernel cannot show runs here: everything in the lab
# is about 15 times slower. Prints PASS/FAIL lines and "N passed, N failed" last; exits 1
# when any check failed. As root; about 5 minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
(($# == 1)) || { sed -n '2,11p' "$0" >&2; exit 2; }
build=$(realpath "$1")
repo=$PWD
for f in QENHelper qenctl qen-codesign qen-netprefs; do
    [ -x "$build/bin/$f" ] || { echo "test-kernel-lab: $build/bin/$f missing: build it first" >&2; exit 2; }
done
lab=scripts/kernel-lab.sh
trap '"$lab" stop >/dev/null 2>&1 || true' EXIT
"$lab" stop >/dev/null 2>&1 || true # one left by an interrupted run
"$lab" start -r "$build" -r "$repo"

"$lab" run -t 1200 -i -- bash -s -- "$build" "$repo" <<'INNER'
set -u
B=$1/bin; REPO=$2; R=/tmp/qen-root; K=/tmp/qen-keys; T=/tmp/qen-bin
q="$T/qenctl --root $R"
pass=0; fail=0
check() {
    local name=$1; shift
    if "$@" >/tmp/check.out 2>&1; then pass=$((pass + 1)); echo "PASS $name"
    else fail=$((fail + 1)); echo "FAIL $name"; sed 's/^/     /' /tmp/check.out | head -15; fi
}
# Up to 90 s (the lab is slow) for COMMAND to succeed.
eventually() { local i; for i in $(seq 1 90); do "$@" >/dev/null 2>&1 && return 0; sleep 1; done; "$@"; }
# The name of the 802.1Q link with tag $1.
vlan_link() { ip -o -d link show type vlan | awk -v id="802.1Q id $1 " 'index($0, id) { n = $2; sub(/@.*/, "", n); sub(/:$/, "", n); print n }'; }
mtu_of() { cat "/sys/class/net/$1/mtu"; }
connected() { nmcli -t -f GENERAL.STATE device show "$1" | grep -q '^GENERAL.STATE:100 '; }

# (its output in a file: the closing line must stay the last one)
lab-nm-start >/tmp/nm-start.log 2>&1 ||
    { echo "NetworkManager did not start"; cat /tmp/nm-start.log; echo "0 passed, 1 failed"; exit 1; }
"$REPO/scripts/dev-signing.sh" $K >/dev/null
mkdir -p $R/etc/cz.qen.QEN $T
cp $K/anchor.pem $R/etc/cz.qen.QEN/anchor.pem
cp $B/qenctl $B/qen-netprefs $T/
$B/qen-codesign sign --key $K/team.key --cert $K/team.pem --identifier cz.qen.QEN $T/qenctl >/dev/null

# The adapter v0 is the helper's; its other end v1 is a peer in a namespace of its own with
# VLAN 10 at 10.0.10.1. v1's MTU of 1300 limits the path: a veth drops a frame longer than
# its receiving end's MTU plus an Ethernet and a VLAN header, so on the tagged path the
# largest packet that passes is 1304 bytes, which the probe must find.
ip netns add peer
ip link add v0 type veth peer name v1 netns peer
ip link set v0 up; ip -n peer link set lo up; ip -n peer link set v1 mtu 1300 up
ip -n peer link add link v1 name v1.10 type vlan id 10
ip -n peer addr add 10.0.10.1/24 dev v1.10
ip -n peer link set v1.10 mtu 1300 up
nmcli device set v0 managed yes

$B/QENHelper --root $R --store networkmanager --apply kernel --log-stderr >/tmp/helper.log 2>&1 &
for i in $(seq 1 120); do [ -S $R/run/cz.qen.QEN.Helper.sock ] && break; sleep 0.5; done

check "createVLANs: two VLANs with their MTUs" \
    $q vlan create v0 10 --mtu 1400 --ip 10.0.10.5/24 + v0 20 --mtu 1320 --ip 10.0.20.5/24
v10=$(vlan_link 10); v20=$(vlan_link 20)
check "links with tags 10 and 20 on v0" sh -c "[ -n '$v10' ] && [ -n '$v20' ] && ip -d link show '$v10' | grep -q '@v0'"
check "the links' MTUs are 1400 and 1320" sh -c "[ \$(cat /sys/class/net/$v10/mtu) = 1400 ] && [ \$(cat /sys/class/net/$v20/mtu) = 1320 ]"
check "manual addresses on both" eventually sh -c "ip -4 addr show '$v10' | grep -q 10.0.10.5/24 && ip -4 addr show '$v20' | grep -q 10.0.20.5/24"
check "both profiles active" eventually sh -c "nmcli -t -f GENERAL.STATE device show '$v10' | grep -q ':100 ' && nmcli -t -f GENERAL.STATE device show '$v20' | grep -q ':100 '"
check "the VLAN reaches its peer" busybox ping -c 1 -W 5 10.0.10.1

check "setVLANMTU on the live VLAN" $q vlan mtu "$v10" 1380
check "the link's MTU follows, the profile stays active" eventually sh -c "[ \$(cat /sys/class/net/$v10/mtu) = 1380 ] && nmcli -t -f GENERAL.STATE device show '$v10' | grep -q ':100 '"

check "probeMTU over the VLAN finds the path's 1304" sh -c "$q mtu-probe '$v10' 10.0.10.1 | tee /dev/stderr | grep -qw 1304"

profiles() { nmcli -t -f TYPE connection show | grep -c '^vlan$'; }
check "deleteVLANs" $q vlan delete "$v20"
check "the link and its profile are gone, the other VLAN stays" eventually sh -c "! ip link show '$v20' && [ \$(nmcli -t -f TYPE connection show | grep -c '^vlan\$') = 1 ] && ip link show '$v10'"

# Wi-Fi: a simulated access point (WPA2-PSK, DHCP) in namespace "ap"; the client radio is wlan1.
if lab-wifi-ap qenlab labpass123 >/tmp/ap.log 2>&1; then
    eventually sh -c "nmcli -t -f DEVICE device status | grep -qx wlan1" >/dev/null
    # In range: NetworkManager joins a network it has seen in a scan, and backs its own
    # scans off to minutes while it is not connected; the test makes it look now.
    eventually sh -c "nmcli -t -f SSID device wifi list ifname wlan1 --rescan yes | grep -qx qenlab" >/dev/null
    check "rememberWiFi" sh -c "printf 'labpass123\n' | $q wifi remember wlan1 qenlab wpa2"
    check "NetworkManager joins the remembered network by itself, with an address" eventually sh -c \
        "nmcli -t -f GENERAL.STATE device show wlan1 | grep -q ':100 ' && ip -4 addr show wlan1 | grep -q 'inet 192.0.2.'"
    check "the journal names NetworkManager" sh -c \
        "$q journal --lang en | grep -q 'network added to the top of the list (NetworkManager)'"
    check "forgetWiFi" $q wifi forget wlan1 qenlab
    check "the profile is gone and the radio disconnected" eventually sh -c \
        "! nmcli -t -f NAME connection show | grep -qx qenlab && ! nmcli -t -f GENERAL.STATE device show wlan1 | grep -q ':100 '"
else
    fail=$((fail + 1)); echo "FAIL the simulated access point did not start"; sed 's/^/     /' /tmp/ap.log | head
fi

if [ "$fail" -gt 0 ]; then
    echo "--- helper log"; tail -40 /tmp/helper.log
    echo "--- NetworkManager's profiles and devices"
    nmcli -f NAME,UUID,TYPE,DEVICE,AUTOCONNECT connection show 2>&1; nmcli device status 2>&1
    ls -l /etc/NetworkManager/system-connections 2>&1
fi
kill %1 2>/dev/null
echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
INNER
