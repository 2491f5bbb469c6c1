#!/usr/bin/env bash
# Two demos at once, from two checkouts, on the binaries of one build directory:
# each gets a namespace of its own and answers; a third that names a namespace in use
# is refused and the first goes on answering; each plugged adapter meets the DHCP
# guard; both leave nothing behind. As root (namespaces), with NetworkManager installed.
#   scripts/tests/demo-twice.sh BUILD_DIR
set -euo pipefail
build=$(realpath "${1:?usage: demo-twice.sh BUILD_DIR}")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "demo-twice.sh: needs root (network namespaces); skipped"; exit 77; }
command -v NetworkManager >/dev/null || { echo "demo-twice.sh: needs NetworkManager; skipped"; exit 77; }

work=$(mktemp -d /tmp/qen-demo-twice.XXXXXX)
pids=()
finish() {
    local pid
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap finish EXIT
fail() {
    echo "FAIL: $*" >&2
    for log in "$work"/*.log; do echo "--- $log" >&2; cat "$log" >&2; done
    exit 1
}

# A checkout is what the demo needs of one: its scripts.
for n in 1 2; do
    mkdir -p "$work/clone$n"
    cp -r "$source_dir/scripts" "$work/clone$n/scripts"
    "$work/clone$n/scripts/run.sh" --prebuilt "$build" >"$work/demo$n.log" 2>&1 &
    pids+=("$!")
done

# The pasteable command line that the demo printed for `hello`.
hello_line() { sed -n 's/^  \(.*qenctl --root .* hello\)$/\1/p' "$1" | head -1; }
for n in 1 2; do
    for _ in $(seq 600); do
        grep -q '^Stop it with Ctrl-C.' "$work/demo$n.log" && break
        kill -0 "${pids[n - 1]}" 2>/dev/null || fail "demo $n ended"
        sleep 0.2
    done
    grep -q '^Stop it with Ctrl-C.' "$work/demo$n.log" || fail "demo $n did not come up"
done
line1=$(hello_line "$work/demo1.log")
line2=$(hello_line "$work/demo2.log")
[ -n "$line1" ] && [ -n "$line2" ] || fail "no hello line printed"
netns1=$(sed -n 's/^ip netns exec \([^ ]*\) .*/\1/p' <<<"$line1")
netns2=$(sed -n 's/^ip netns exec \([^ ]*\) .*/\1/p' <<<"$line2")
[ -n "$netns1" ] && [ "$netns1" != "$netns2" ] || fail "namespaces '$netns1' and '$netns2'"
for line in "$line1" "$line2"; do
    answer=$(eval "$line") || fail "$line"
    [[ $answer == helper* ]] || fail "$line answered: $answer"
done

# A demo that names the first one's namespace is refused, and the first goes on.
if QEN_DEMO_NETNS=$netns1 "$work/clone1/scripts/run.sh" --prebuilt "$build" --root "$work/third" \
    >"$work/third.log" 2>&1; then
    fail "a demo took the namespace in use"
fi
grep -q "the network namespace $netns1 is in use" "$work/third.log" || fail "no refusal text"
eval "$line1" >/dev/null || fail "the first demo stopped answering after the refused one"

# The plugged adapter's automatic DHCP profile is turned off by the guard.
for n in 1 2; do
    line=$([ "$n" = 1 ] && echo "$line1" || echo "$line2")
    journal=${line% hello}" journal --json --lang en"
    for _ in $(seq 150); do
        eval "$journal" | grep -q 'enp0s3' && break
        sleep 0.2
    done
    eval "$journal" | grep -q 'enp0s3' || fail "demo $n: no guard event for enp0s3"
done

# Stopped (SIGTERM: a background job here ignores SIGINT), each demo takes its namespace away.
for pid in "${pids[@]}"; do kill -TERM "$pid"; done
for pid in "${pids[@]}"; do wait "$pid" || true; done
pids=()
for ns in "$netns1" "$netns2"; do [ ! -e "/run/netns/$ns" ] || fail "namespace $ns left behind"; done
echo "both demos answered"
