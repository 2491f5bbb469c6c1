#!/usr/bin/env bash
# Where a build's time went, from its .ninja_log: the job time of every compile and link
# (the last run of each output), summed, and the slowest units. Job time is wall time per
# job, so on a loaded machine it grows too; compare builds taken at a similar load.
#   bench/ninja-times.sh BUILD_DIR [HOW_MANY_SLOWEST]
set -euo pipefail
log=${1:?usage: bench/ninja-times.sh BUILD_DIR [N]}/.ninja_log
top=${2:-10}
units=$(mktemp)
trap 'rm -f "$units"' EXIT
awk -v units="$units" '
    /^#/ { next }
    { start[$4] = $1; end[$4] = $2 }
    END {
        for (t in start) {
            ms = end[t] - start[t]
            if (t ~ /\.o$/) { kind = "compile"; if (t ~ /tests\// || t ~ /_tests\.dir/ || t ~ /qen_test_pch/) kind = "compile (tests)" }
            else if (t ~ /\.gch$/) kind = "compile (tests)"
            else if (t ~ /\.a$/) kind = "archive"
            else if (t ~ /bin\// || t ~ /test-programs\//) kind = "link"
            else kind = "other"
            n[kind]++; sum[kind] += ms; all += ms
            if (kind ~ /^compile/) print ms / 1000, t > units
        }
        for (k in n) printf "%-16s %4d jobs %8.0f s\n", k, n[k], sum[k] / 1000
        printf "%-16s %4s      %8.0f s\n", "all jobs", "", all / 1000
    }' "$log"
echo "slowest units:"
sort -rn "$units" | head -n "$top" | awk '{ printf "  %6.1f s  %s\n", $1, $2 }'
