#!/usr/bin/env bash
# Builds the helper and runs it in the foreground under a demo root (./demo-root),
# with a development signing anchor and a signed qenctl to talk to it.
# As root, the helper runs in a network namespace of its own ("qen-demo") with a
# veth pair named enp0s1 and enp0s2 (as Linux names adapters), with a NetworkManager of
# the demo's own as its network store (--store networkmanager --apply kernel), so
# nothing on the host's network changes.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what the demo runs: the tests and benchmarks are scripts/test.sh's business.
QEN_TARGETS="QENHelper qenctl qen-codesign qen-netprefs" ./scripts/setup.sh build >/dev/null

app_id=$(build/bin/QENHelper --print-settings | sed -n 's/.*"appID":"\([^"]*\)".*/\1/p')
demo=$PWD/demo-root
keys=$demo/keys
mkdir -p "$demo/etc/$app_id" "$demo/bin"
./scripts/dev-signing.sh "$keys" >/dev/null
cp "$keys/anchor.pem" "$demo/etc/$app_id/anchor.pem"
cp build/bin/qenctl "$demo/bin/qenctl"
cp build/bin/qen-netprefs "$demo/bin/qen-netprefs"
build/bin/qen-codesign sign --key "$keys/team.key" --cert "$keys/team.pem" --identifier "$app_id" "$demo/bin/qenctl"

# As root the helper sees only the demo namespace's adapters; so must the tools beside it.
in_demo=
if [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null; then in_demo="ip netns exec qen-demo "; fi
# With NetworkManager the store is the demo's own NetworkManager: its commands follow below.
with_nm=false
if [ -n "$in_demo" ] && command -v NetworkManager >/dev/null; then with_nm=true; fi
file_store_commands=
if ! $with_nm; then
    file_store_commands="  ${in_demo}$demo/bin/qenctl --root $demo config show
  ${in_demo}$demo/bin/qen-netprefs --root $demo show
"
fi
cat <<EOT
QEN helper: demo root $demo
Talk to it from another terminal:
  ${in_demo}$demo/bin/qenctl --root $demo hello
  ${in_demo}$demo/bin/qenctl --root $demo journal --follow
${file_store_commands}  $demo/bin/qenctl --help
Stop it with Ctrl-C.
EOT

helper=(build/bin/QENHelper --root "$demo" --log-stderr)
if $with_nm; then
    . scripts/private-networkmanager.sh
    netns=qen-demo
    ip netns del "$netns" 2>/dev/null || true
    ip netns add "$netns"
    trap 'stop_private_networkmanager; ip netns del "$netns" 2>/dev/null || true' EXIT
    ip -n "$netns" link add enp0s1 type veth peer name enp0s2
    ip -n "$netns" link set lo up
    start_private_networkmanager "$netns" "$demo/nm"
    cat <<EOT
(network namespace $netns with veth adapters enp0s1 and enp0s2, managed by the demo's own NetworkManager)
  ${in_demo}$demo/bin/qenctl --root $demo untagged enp0s2 Office --ip 10.0.20.5/24
  DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SYSTEM_BUS_ADDRESS ${in_demo}$demo/bin/qenctl --root $demo config show --store networkmanager
  ip -n $netns addr show enp0s2
  DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SYSTEM_BUS_ADDRESS nmcli connection show
EOT
    ip netns exec "$netns" "${helper[@]}" --store networkmanager --apply kernel
else
    echo "(not root: no network namespace; network changes are kept in the store only)"
    "${helper[@]}" --apply none
fi
