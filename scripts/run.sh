#!/usr/bin/env bash
# Builds the helper and runs it in the foreground under a demo root (./demo-root),
# with a development signing anchor and a signed qenctl to talk to it.
# As root, the helper runs in a network namespace of its own ("qen-demo") with a
# veth pair named en0 and en1, with a NetworkManager of the demo's own as its network
# store (--store networkmanager --apply kernel), so nothing on the host's network
# changes.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh build >/dev/null

app_id=$(build/bin/QENHelper --print-settings | sed -n 's/.*"appID":"\([^"]*\)".*/\1/p')
demo=$PWD/demo-root
keys=$demo/keys
mkdir -p "$demo/etc/$app_id" "$demo/bin"
./scripts/dev-signing.sh "$keys" >/dev/null
cp "$keys/anchor.pem" "$demo/etc/$app_id/anchor.pem"
cp build/bin/qenctl "$demo/bin/qenctl"
build/bin/qen-codesign sign --key "$keys/team.key" --cert "$keys/team.pem" --identifier "$app_id" "$demo/bin/qenctl"

cat <<EOT
QEN helper: demo root $demo
Talk to it from another terminal:
  $demo/bin/qenctl --root $demo hello
  $demo/bin/qenctl --root $demo journal --follow
  $demo/bin/qenctl --help
Stop it with Ctrl-C.
EOT

helper=(build/bin/QENHelper --root "$demo" --log-stderr)
if [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null && command -v NetworkManager >/dev/null; then
    . scripts/private-networkmanager.sh
    netns=qen-demo
    ip netns del "$netns" 2>/dev/null || true
    ip netns add "$netns"
    trap 'stop_private_networkmanager; ip netns del "$netns" 2>/dev/null || true' EXIT
    ip -n "$netns" link add en0 type veth peer name en1
    ip -n "$netns" link set lo up
    start_private_networkmanager "$netns" "$demo/nm"
    cat <<EOT
(network namespace $netns with veth adapters en0 and en1, managed by the demo's own NetworkManager)
  $demo/bin/qenctl --root $demo untagged en1 Office --ip 10.0.20.5/24
  ip -n $netns addr show en1
  DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SYSTEM_BUS_ADDRESS nmcli connection show
EOT
    ip netns exec "$netns" "${helper[@]}" --store networkmanager --apply kernel
else
    echo "(not root: no network namespace; network changes are kept in the store only)"
    "${helper[@]}" --apply none
fi
