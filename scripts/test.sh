#!/usr/bin/env bash
# Builds the helper twice (Release; AddressSanitizer+UndefinedBehaviorSanitizer),
# runs every test in both, and builds the fuzz targets. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

./scripts/setup.sh build
(cd build && ctest --output-on-failure -j "$jobs")

QEN_BUILD_TYPE=Debug ./scripts/setup.sh build-asan -DQEN_SANITIZE=ON -DQEN_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs")

CXX=clang++ ./scripts/setup.sh build-fuzz -DQEN_FUZZ=ON -DQEN_BENCH=OFF
