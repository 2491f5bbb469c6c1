#!/usr/bin/env bash
# Builds the helper and runs it in the foreground under a demo root, laid out as an
# installation: the helper in its bundle (opt/QEN.app/Contents/MacOS/QENHelper), nmap
# signed into Contents/Resources/nmap, a development signing anchor, a signed qenctl
# and qen-netprefs in bin/, and a hosts file.
#
#   scripts/run.sh [--root DIR] [--prebuilt BUILD_DIR]
#     --root DIR             the demo root (default: demo-root in this checkout)
#     --prebuilt BUILD_DIR   use the binaries of a build directory as they are (no build)
#
# As root, the helper runs in a network namespace of its own, qen-demo-<pid> (or the
# name in QEN_DEMO_NETNS; a name in use is refused, never taken over), with a veth pair
# enp0s1/enp0s2 and the demo's own NetworkManager as its store (--store networkmanager
# --apply kernel), so nothing on the host's network changes. Once the helper answers, a
# third adapter, enp0s3, is plugged in: NetworkManager gives it an automatic DHCP
# profile, and the DHCP guard turns it off (the log and the journal show it).
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$PWD

demo=$checkout/demo-root
build=$checkout/build
prebuilt=false
while (($#)); do
    case "$1" in
        --root) (($# >= 2)) || { echo "run.sh: --root needs a directory" >&2; exit 2; }
            demo=$(realpath -m "$2"); shift 2 ;;
        --prebuilt) (($# >= 2)) || { echo "run.sh: --prebuilt needs a build directory" >&2; exit 2; }
            build=$(realpath "$2"); prebuilt=true; shift 2 ;;
        -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "run.sh: unknown argument $1 (see scripts/run.sh --help)" >&2; exit 2 ;;
    esac
done

if ! $prebuilt; then
    echo "Building the helper and its tools (no tests) in $build …"
    # Only what the demo runs: the tests and benchmarks are scripts/test.sh's business.
    QEN_TARGETS="QENHelper qenctl qen-codesign qen-netprefs" ./scripts/setup.sh "$build"
fi
for program in QENHelper qenctl qen-codesign qen-netprefs; do
    [ -x "$build/bin/$program" ] || { echo "run.sh: $build/bin/$program is missing" >&2; exit 1; }
done

as_root=false
if [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null; then as_root=true; fi
netns=
if $as_root; then
    netns=${QEN_DEMO_NETNS:-qen-demo-$$}
    if [ -e "/run/netns/$netns" ]; then
        echo "run.sh: the network namespace $netns is in use (another demo?); it is left alone." >&2
        echo "        Name another one: QEN_DEMO_NETNS=NAME scripts/run.sh" >&2
        exit 1
    fi
fi

app_id=$("$build/bin/QENHelper" --print-settings | sed -n 's/.*"appID":"\([^"]*\)".*/\1/p')
keys=$demo/keys
app=$demo/opt/QEN.app/Contents
mkdir -p "$demo/etc/$app_id" "$demo/bin" "$app/MacOS" "$app/Resources/nmap/bin" "$app/Resources/nmap/share"
./scripts/dev-signing.sh "$keys" >/dev/null
cp "$keys/anchor.pem" "$demo/etc/$app_id/anchor.pem"
sign() {
    "$build/bin/qen-codesign" sign --key "$keys/team.key" --cert "$keys/team.pem" --identifier "$1" "$2" >/dev/null
}
cp "$build/bin/QENHelper" "$app/MacOS/QENHelper"
cp "$build/bin/qenctl" "$demo/bin/qenctl"
cp "$build/bin/qen-netprefs" "$demo/bin/qen-netprefs"
sign "$app_id" "$demo/bin/qenctl"
# nmap as an installation bundles it: the program signed by the team, its data beside it.
if [ -x /usr/bin/nmap ]; then
    cp /usr/bin/nmap "$app/Resources/nmap/bin/nmap"
    sign "$app_id.nmap" "$app/Resources/nmap/bin/nmap"
    ln -sfn /usr/share/nmap "$app/Resources/nmap/share/nmap"
fi
# The hosts file the helper edits (the demo's own /etc/hosts).
[ -e "$demo/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$demo/etc/hosts"
in_demo=
if $as_root; then in_demo="ip netns exec $netns "; fi
q="${in_demo}$demo/bin/qenctl --root $demo"
# The socket's group: the demo's user's own (an installation has the qen group).
helper=("$app/MacOS/QENHelper" --root "$demo" --log-stderr --socket-group "$(id -gn)")
with_nm=false
if $as_root && command -v NetworkManager >/dev/null; then
    with_nm=true
    . scripts/private-networkmanager.sh
fi

pids=()
cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -TERM "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    if $with_nm; then stop_private_networkmanager; fi
    if [ -n "$netns" ] && [ -n "${created_netns:-}" ]; then ip netns del "$netns" 2>/dev/null || true; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if $as_root; then
    ip netns add "$netns"
    created_netns=1
    ip -n "$netns" link set lo up
    ip -n "$netns" link add enp0s1 type veth peer name enp0s2
fi
if $with_nm; then
    # NetworkManager's default, an automatic DHCP profile for an adapter that has none,
    # for every adapter but the demo's veth pairs' far ends and its first pair (which
    # would wait for a DHCP server that is not there before NetworkManager is up).
    NM_NO_AUTO_DEFAULT="interface-name:enp0s1,interface-name:enp0s2,interface-name:enp0s4" \
        start_private_networkmanager "$netns" "$demo/nm"
    ip netns exec "$netns" "${helper[@]}" --store networkmanager --apply kernel &
elif $as_root; then
    ip netns exec "$netns" "${helper[@]}" --apply kernel &
else
    echo "(not root: no network namespace; network changes are kept in the store only)"
    "${helper[@]}" --apply none &
fi
pids+=("$!")

# The lines below are printed once the helper answers.
for _ in $(seq 300); do
    if $q hello >/dev/null 2>&1; then break; fi
    kill -0 "${pids[0]}" 2>/dev/null || { echo "run.sh: the helper ended" >&2; exit 1; }
    sleep 0.1
done
$q hello >/dev/null

bus=
if $with_nm; then bus="DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SYSTEM_BUS_ADDRESS "; fi
cat <<EOT

QEN helper: demo root $demo${netns:+, network namespace $netns}
Talk to it from another terminal:
  $q hello
  $q journal --follow
  $q config show
  $q hosts show
  $q scan quick 127.0.0.1
  $q --help
EOT
if $as_root; then
    cat <<EOT
  $q mac enp0s1
  $q untagged enp0s2 Office --ip 10.0.20.5/24 --router 10.0.20.1 --dns 10.0.20.53
  ip -n $netns addr show enp0s2
EOT
fi
if $with_nm; then
    echo "  ${bus}nmcli connection show"
fi
echo "Stop it with Ctrl-C."

if $with_nm; then
    # An adapter plugged in: NetworkManager makes "Wired connection 1" with DHCP for it,
    # and the DHCP guard turns DHCP off on that new service.
    ip -n "$netns" link add enp0s3 type veth peer name enp0s4
    ip -n "$netns" link set enp0s4 up
    echo "(plugged in enp0s3: the DHCP guard's event follows in the log; ${bus}nmcli connection show lists its profile)"
fi
wait "${pids[0]}"
