#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a fixed time over its seed corpus.
#   scripts/fuzz.sh [BUILD_DIR] [SECONDS]      (defaults: build-fuzz, QEN_FUZZ_SECONDS or 20)
# The seeds in fuzz/corpus/<target>/ are read, never written: what a run finds goes to a
# scratch corpus under BUILD_DIR/fuzz-work/. A crash, a leak, undefined behaviour or an
# input slower than 10 s stops that target; its input is kept as
# BUILD_DIR/fuzz-work/<target>/crash-… and printed in base64, and the script exits non-zero
# after running the other targets. Once the fault is fixed, commit that input to
# fuzz/corpus/<target>/ (named after what it shows), so every later run replays it first.
# Targets run side by side, one per core; their reports are printed in the list's order.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-${QEN_FUZZ_SECONDS:-20}}
list="$build/fuzz-targets.txt"
[ -r "$list" ] || { echo "fuzz.sh: no $list; build with -DQEN_FUZZ=ON first" >&2; exit 2; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# run_target TARGET: one target's run; its report goes to its work directory's `report`,
# and `failed` is left there when it found a fault.
run_target() {
    local target=$1 seeds=fuzz/corpus/$1 work=$build/fuzz-work/$1
    rm -rf "$work"
    mkdir -p "$work/corpus" "$seeds"
    {
        echo "--- $target: ${seconds}s over $(find "$seeds" -type f | wc -l) seeds"
        if "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="$work/" "$work/corpus" "$seeds" >"$work/log" 2>&1; then
            grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done)' "$work/log" | tr '\n' ' '
            echo
        else
            touch "$work/failed"
            tail -n 60 "$work/log"
            for artifact in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
                [ -e "$artifact" ] || continue
                echo "$target: the failing input is $artifact ($(stat -c %s "$artifact") bytes); base64:"
                head -c 8192 "$artifact" | base64
            done
        fi
    } >"$work/report.tmp" 2>&1
    mv "$work/report.tmp" "$work/report"
}

# Each target is one single-threaded process: as many run at once as there are cores.
targets=()
while read -r target; do
    [ -n "$target" ] && targets+=("$target")
done <"$list"
for target in "${targets[@]}"; do
    while (($(jobs -rp | wc -l) >= $(nproc))); do wait -n; done
    run_target "$target" &
done
wait

failed=()
for target in "${targets[@]}"; do
    cat "$build/fuzz-work/$target/report"
    [ -e "$build/fuzz-work/$target/failed" ] && failed+=("$target")
done

if ((${#failed[@]})); then
    echo "fuzz.sh: failed: ${failed[*]}" >&2
    exit 1
fi
echo "fuzz.sh: every target ran ${seconds}s without a fault"
