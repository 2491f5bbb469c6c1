#!/usr/bin/env bash
# CI's stages, in order: the Release build and its tests, the ASan+UBSan build and its
# tests, the fuzz build and its runs (scripts/fuzz.sh), then the two labs (the package
# under systemd, the kernel with 802.1Q and Wi-Fi). Every stage runs even when an earlier
# one failed; the script ends with a table of each stage's result, wall and CPU time,
# ctest's summary lines, and exits non-zero when any stage failed.
#   QEN_FUZZ_SECONDS   how long each fuzz target runs (default 20)
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

stage_names=()
stage_results=()
stage_seconds=()
stage_cpu=()

# children_cpu VAR: CPU seconds (user + system) of every finished child so far, into VAR.
# Unlike wall time, it hardly depends on what else the machine runs. `times` runs in this
# shell (in a command substitution it would count only the subshell's children).
children_cpu() {
    times >"$logs/times"
    printf -v "$1" '%s' "$(tail -n 1 "$logs/times" | awk '{
        total = 0
        for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); total += p[1] * 60 + p[2] }
        printf "%d", total }')"
}

# stage NAME COMMAND [ARGUMENTS…]: one stage; its failure is recorded, not fatal.
stage() {
    local name=$1
    shift
    echo "=== $name ($(date -u +%H:%M:%S), load $(cut -d' ' -f1-3 /proc/loadavg))"
    local start=$SECONDS cpu_start
    children_cpu cpu_start
    (
        set -e
        "$@"
    )
    local status=$?
    stage_names+=("$name")
    stage_seconds+=($((SECONDS - start)))
    local cpu_end
    children_cpu cpu_end
    stage_cpu+=($((cpu_end - cpu_start)))
    if ((status == 0)); then stage_results+=(passed); else stage_results+=("FAILED ($status)"); fi
}

# ctest over a build; its summary lines are kept for the end.
run_tests() {
    local build=$1 name=$2
    (cd "$build" && ctest --output-on-failure -j "$jobs") 2>&1 | tee "$logs/$name"
}

release_build() { ./scripts/setup.sh build; }
release_tests() { run_tests build release; }
sanitizer_build() { QEN_BUILD_TYPE=Debug ./scripts/setup.sh build-asan -DQEN_SANITIZE=ON -DQEN_BENCH=OFF; }
sanitizer_tests() {
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan sanitizers
}
fuzz_build() { CXX=clang++ ./scripts/setup.sh build-fuzz -DQEN_FUZZ=ON -DQEN_BENCH=OFF; }
fuzz_runs() { ./scripts/fuzz.sh build-fuzz; }

total_start=$SECONDS
stage "Release build" release_build
stage "Release tests" release_tests
stage "sanitizer build" sanitizer_build
stage "sanitizer tests" sanitizer_tests
stage "fuzz build" fuzz_build
stage "fuzz runs" fuzz_runs
# The labs: the Debian package installed under systemd as pid 1 (systemd-nspawn), and the
# VLAN and Wi-Fi features on Debian's kernel under qemu. Both use the Release build.
systemd_lab() { ./scripts/build-deb.sh build && ./scripts/test-systemd-lab.sh build; }
kernel_lab() { ./scripts/kernel-lab.sh install && ./scripts/test-kernel-lab.sh build; }
stage "systemd lab" systemd_lab
stage "kernel lab" kernel_lab

echo
echo "=== where the time went (load at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
failed=0
printf '%-18s %-12s %8s %9s\n' stage result "wall" "CPU"
for i in "${!stage_names[@]}"; do
    printf '%-18s %-12s %4dm%02ds %8ds\n' "${stage_names[$i]}" "${stage_results[$i]}" \
        $((stage_seconds[i] / 60)) $((stage_seconds[i] % 60)) "${stage_cpu[$i]}"
    [ "${stage_results[$i]}" = passed ] || failed=1
done
total=$((SECONDS - total_start))
children_cpu total_cpu
printf '%-18s %-12s %4dm%02ds %8ds\n' total "" $((total / 60)) $((total % 60)) "$total_cpu"
for name in release sanitizers; do
    [ -r "$logs/$name" ] || continue
    echo "$name:"
    grep -E 'tests passed|tests failed' "$logs/$name" || echo "(no ctest summary)"
done
exit $failed
