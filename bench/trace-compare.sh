#!/usr/bin/env bash
# Our traceroute and MTU probe beside traceroute(8) and tracepath(8), on one routed path
# built from network namespaces of its own:
#
#   client: vlan21 10.221.1.2 (macvlan on c0) ── r1 10.221.1.1
#   r1: 10.221.2.1 ── 1400-byte link ── r2: 10.221.2.2
#   r2: 10.221.3.1 ── destination 10.221.3.2
#
# The helper runs in the client's namespace (`--apply none`) and is driven by a signed
# copy of qenctl, as scripts/run.sh does. Every command runs inside the client namespace
# and is timed there by bash ($EPOCHREALTIME, wall clock), ours and the system's tool
# alternately, RUNS times (SLOW_RUNS for the runs that take seconds); medians are printed.
# The hops have names in the client namespace's own /etc/hosts (/etc/netns/NAME/hosts),
# so "with names" costs a file look-up, no DNS.
#
#   sudo bench/trace-compare.sh [BUILD_DIR]      (default: build)
#
# Needs QENHelper, qenctl and qen-codesign built in BUILD_DIR; installs traceroute and
# iputils-tracepath when they are missing. Touches nothing outside the namespaces it makes.
set -euo pipefail
cd "$(dirname "$0")/.."

# --- inside the client namespace: the measurements ------------------------------------
if [ "${1:-}" = --measure ]; then
    phase=$2
    mkfifo "$work/tick-$phase"
    exec {tick}<>"$work/tick-$phase" # never readable: `read -t` on it is a sleep without a process

    median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
    ms() { awk -v us="$1" 'BEGIN {printf "%.1f ms", us / 1000}'; }

    # Hop addresses of a trace in traceroute's layout ("N  host (addr)  …", "N  addr  …",
    # "N  * * *") or tracepath's ("N:  addr  …", "N:  no reply"), one "N addr" per hop.
    hops() {
        awk '
            /^ *[0-9]+:? / || /^ *[0-9]+: / {
                n = $1; sub(":", "", n)
                if (n in seen) next
                if ($0 ~ /no reply/ || $2 == "*") { seen[n] = "*"; order[++count] = n; next }
                addr = $2
                if (match($0, /\([0-9.]+\)/)) addr = substr($0, RSTART + 1, RLENGTH - 2)
                seen[n] = addr; order[++count] = n
            }
            END { for (i = 1; i <= count; ++i) printf "%s%s %s", (i > 1 ? ", " : ""), order[i], seen[order[i]]; print "" }
        ' "$1"
    }
    names() { grep -o '[a-z0-9-]*\.qen-bench\.test' "$1" | sort -u | paste -sd' ' || true; }

    request() { # resolve(true|false) id
        printf '{"startTraceroute":{"id":"%s","target":"%s","maxHops":30,"resolve":%s}}' "$2" "$destination" "$1"
    }

    # One run of each side; sets $elapsed (µs) and leaves the output in $out.
    run_ours() { # resolve
        local id
        read -r id </proc/sys/kernel/random/uuid
        local start=${EPOCHREALTIME/./}
        "$qenctl" --root "$root" send "$(request "$1" "$id")" >/dev/null
        answered=$((${EPOCHREALTIME/./} - start))
        local give_up=$((start + 60000000))
        until [[ -e $jobs/$id.done ]]; do
            read -t 0.0002 -u "$tick" || :
            ((${EPOCHREALTIME/./} < give_up)) || { echo "trace-compare: no $id.done after 60 s" >&2; exit 1; }
        done
        elapsed=$((${EPOCHREALTIME/./} - start))
        out=$jobs/$id.txt
    }
    run_tool() { # command…
        local start=${EPOCHREALTIME/./}
        "$@" >"$work/tool.out" 2>&1 || :
        elapsed=$((${EPOCHREALTIME/./} - start))
        out=$work/tool.out
    }

    # Runs ours and each listed tool alternately; prints the medians and the hops found.
    compare() { # label runs ours-resolve tool-command…  (tools separated by ";;")
        local label=$1 runs=$2 resolve=$3
        shift 3
        local -a tools=() current=()
        for word in "$@"; do
            if [ "$word" = ";;" ]; then tools+=("${current[*]}"); current=(); else current+=("$word"); fi
        done
        ((${#current[@]})) && tools+=("${current[*]}")
        local -a ours_times=() ours_follow_times=() answered_times=()
        local -A tool_times=() tool_out=()
        local ours_out follow_out
        for ((i = 0; i < runs; ++i)); do
            run_ours "$resolve"
            ours_times+=("$elapsed")
            answered_times+=("$answered")
            ours_out=$out
            local follow=(--no-resolve)
            [ "$resolve" = true ] && follow=()
            run_tool "$qenctl" --root "$root" trace "${follow[@]}" "$destination"
            ours_follow_times+=("$elapsed")
            follow_out=$(cat "$out")
            for t in "${!tools[@]}"; do
                # shellcheck disable=SC2086 # the tool's words were joined by spaces above
                run_tool ${tools[$t]}
                tool_times[$t]+="$elapsed "
                tool_out[$t]=$(cat "$out")
            done
        done
        local ours_median
        ours_median=$(median "${ours_times[@]}")
        echo "== $label ($runs runs, medians)"
        printf '  %-34s %10s   hops: %s\n' "ours: qenctl send + .done" "$(ms "$ours_median")" "$(hops "$ours_out")"
        [ "$resolve" = true ] && echo "      names: $(names "$ours_out")"
        printf '  %-34s %10s\n' "  of which qenctl send (answered)" "$(ms "$(median "${answered_times[@]}")")"
        printf '  %-34s %10s   hops: %s\n' "ours: qenctl trace (followed)" \
            "$(ms "$(median "${ours_follow_times[@]}")")" "$(hops <(echo "$follow_out"))"
        for t in "${!tools[@]}"; do
            # shellcheck disable=SC2086
            local tool_median
            tool_median=$(median ${tool_times[$t]})
            printf '  %-34s %10s   hops: %s   ours/tool %s\n' "${tools[$t]}" "$(ms "$tool_median")" \
                "$(hops <(echo "${tool_out[$t]}"))" "$(awk -v a="$ours_median" -v b="$tool_median" 'BEGIN {printf "%.2fx", a / b}')"
            [ "$resolve" = true ] && echo "      names: $(names <(echo "${tool_out[$t]}"))"
            grep -o 'pmtu [0-9]*' <(echo "${tool_out[$t]}") | tail -1 | sed 's/^/      /' || :
        done
    }

    case $phase in
    startup)
        echo "== start-up of the clients ($RUNS runs, medians)"
        hello=() help=() tool=()
        for ((i = 0; i < RUNS; ++i)); do
            run_tool "$qenctl" --root "$root" hello
            hello+=("$elapsed")
            run_tool "$qenctl" --help
            help+=("$elapsed")
            run_tool traceroute --help
            tool+=("$elapsed")
        done
        printf '  %-34s %10s\n' "qenctl hello (connect, peer check)" "$(ms "$(median "${hello[@]}")")" \
            "qenctl --help" "$(ms "$(median "${help[@]}")")" "traceroute --help" "$(ms "$(median "${tool[@]}")")"
        ;;
    answering)
        compare "every hop answers, no names" "$RUNS" false traceroute -I -n "$destination" ";;" tracepath -n "$destination"
        compare "every hop answers, with names" "$RUNS" true traceroute -I "$destination" ";;" tracepath -b "$destination"
        ;;
    silent)
        compare "r2 silent (drops its time-exceeded), no names" "$SLOW_RUNS" false \
            traceroute -I -n "$destination" ";;" tracepath -n "$destination"
        ;;
    mtu)
        echo "== MTU to $destination over the 1400-byte link ($SLOW_RUNS runs, medians)"
        mtu_ours=() mtu_tool=()
        for ((i = 0; i < SLOW_RUNS; ++i)); do
            run_tool "$qenctl" --root "$root" mtu-probe vlan21 "$destination"
            mtu_ours+=("$elapsed")
            ours_found=$(grep -o 'MTU [0-9]*' "$out" || cat "$out")
            # tracepath learns the path MTU from the kernel's route cache: start it cold.
            ip route flush cache
            run_tool tracepath -n "$destination"
            mtu_tool+=("$elapsed")
            tool_found=$(grep -o 'pmtu [0-9]*' "$out" | tail -1)
        done
        printf '  %-34s %10s   %s\n' "ours: qenctl mtu-probe" "$(ms "$(median "${mtu_ours[@]}")")" "$ours_found"
        printf '  %-34s %10s   %s\n' "tracepath -n" "$(ms "$(median "${mtu_tool[@]}")")" "$tool_found"
        ;;
    esac
    exit 0
fi

# --- outside: the path, the helper, then the three phases ----------------------------
[ "$(id -u)" -eq 0 ] || { echo "trace-compare: needs root (network namespaces, raw ICMP)" >&2; exit 1; }
build=$(realpath "${1:-build}")
for tool in QENHelper qenctl qen-codesign; do
    [ -x "$build/bin/$tool" ] || { echo "trace-compare: build $tool first (cmake --build $build --target $tool)" >&2; exit 1; }
done
missing=()
command -v traceroute >/dev/null || missing+=(traceroute)
command -v tracepath >/dev/null || missing+=(iputils-tracepath)
if ((${#missing[@]})); then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

export RUNS=${RUNS:-10} SLOW_RUNS=${SLOW_RUNS:-3}
prefix=qtc$$
c=$prefix-c r1=$prefix-r1 r2=$prefix-r2 d=$prefix-d
export work
work=$(mktemp -d)
helper_pid=
cleanup() {
    set +e
    if [ -n "$helper_pid" ]; then
        kill "$helper_pid" 2>/dev/null
        wait "$helper_pid" 2>/dev/null
    fi
    for ns in "$c" "$r1" "$r2" "$d"; do ip netns del "$ns" 2>/dev/null || :; done
    rm -rf "/etc/netns/$c" "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for ns in "$c" "$r1" "$r2" "$d"; do
    ip netns add "$ns"
    ip -n "$ns" link set lo up
done
ip -n "$c" link add c0 type veth peer name r1a netns "$r1"
ip -n "$r1" link add r1b type veth peer name r2a netns "$r2"
ip -n "$r2" link add r2b type veth peer name d0 netns "$d"
ip -n "$c" link add link c0 name vlan21 type macvlan mode bridge
ip -n "$c" link set c0 up
ip -n "$c" link set vlan21 up
ip -n "$c" address add 10.221.1.2/24 dev vlan21
ip -n "$c" route add default via 10.221.1.1
ip -n "$r1" address add 10.221.1.1/24 dev r1a
ip -n "$r1" address add 10.221.2.1/24 dev r1b
ip -n "$r1" link set r1b mtu 1400
ip -n "$r1" link set r1a up
ip -n "$r1" link set r1b up
ip -n "$r1" route add 10.221.3.0/24 via 10.221.2.2
ip -n "$r2" address add 10.221.2.2/24 dev r2a
ip -n "$r2" address add 10.221.3.1/24 dev r2b
ip -n "$r2" link set r2a mtu 1400
ip -n "$r2" link set r2a up
ip -n "$r2" link set r2b up
ip -n "$r2" route add 10.221.1.0/24 via 10.221.2.1
ip -n "$d" address add 10.221.3.2/24 dev d0
ip -n "$d" link set d0 up
ip -n "$d" route add default via 10.221.3.1
for router in "$r1" "$r2"; do
    ip netns exec "$router" sysctl -qw net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0
done
ip netns exec "$d" sysctl -qw net.ipv4.icmp_ratelimit=0
# Names for the hops, and a resolver that answers nothing (port 53 on the namespace's
# own loopback is closed), so no look-up ever leaves the namespaces.
mkdir -p "/etc/netns/$c"
printf '127.0.0.1 localhost\n10.221.1.1 r1.qen-bench.test\n10.221.2.2 r2.qen-bench.test\n10.221.3.2 destination.qen-bench.test\n' \
    >"/etc/netns/$c/hosts"
echo "nameserver 127.0.0.1" >"/etc/netns/$c/resolv.conf"
export destination=10.221.3.2

# The helper on a fresh root, and a qenctl signed for it (as scripts/run.sh does).
export root=$work/root qenctl=$work/bin/qenctl
app_id=$("$build/bin/QENHelper" --print-settings | sed -n 's/.*"appID":"\([^"]*\)".*/\1/p')
export jobs="$root/var/lib/$app_id/jobs"
mkdir -p "$root/etc/$app_id" "$work/bin"
./scripts/dev-signing.sh "$work/keys" >/dev/null
cp "$work/keys/anchor.pem" "$root/etc/$app_id/anchor.pem"
cp "$build/bin/qenctl" "$qenctl"
"$build/bin/qen-codesign" sign --key "$work/keys/team.key" --cert "$work/keys/team.pem" --identifier "$app_id" "$qenctl" >/dev/null
ip netns exec "$c" "$build/bin/QENHelper" --root "$root" --apply none 2>"$work/helper.log" &
helper_pid=$!
for _ in $(seq 100); do
    ip netns exec "$c" "$qenctl" --root "$root" hello >/dev/null 2>&1 && break
    sleep 0.05
done
ip netns exec "$c" "$qenctl" --root "$root" hello >/dev/null
ip netns exec "$c" "$qenctl" --root "$root" trace --no-resolve "$destination" >/dev/null # warm-up

echo "traceroute $(traceroute -V 2>&1 | head -1); $(tracepath -V 2>&1 | head -1); kernel $(uname -r); $(nproc) CPUs"
ip netns exec "$c" bash "$0" --measure startup
ip netns exec "$c" bash "$0" --measure answering
ip netns exec "$r2" iptables -A OUTPUT -p icmp --icmp-type time-exceeded -j DROP
ip netns exec "$c" bash "$0" --measure silent
ip netns exec "$r2" iptables -D OUTPUT -p icmp --icmp-type time-exceeded -j DROP
ip netns exec "$c" bash "$0" --measure mtu
