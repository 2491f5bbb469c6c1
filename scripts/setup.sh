#!/usr/bin/env bash
# Installs what the helper needs on Debian 12, then configures and builds.
#   scripts/setup.sh [BUILD_DIR] [extra cmake arguments…]
# QEN_TARGETS="T1 T2 …" builds only those targets (and what they need); unset, everything.
# Idempotent: packages already present are not fetched again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
          nlohmann-json3-dev libicu-dev libnl-3-dev libnl-route-3-dev libplist-dev libssl-dev
          libgtest-dev libgmock-dev libbenchmark-dev
          nmap net-tools lsof procps iproute2 openssl systemd)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

build=${1:-build}
shift || true
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${QEN_BUILD_TYPE:-Release} "$@" >/dev/null
read -ra targets <<<"${QEN_TARGETS:-}"
cmake --build "$build" ${targets[@]+--target "${targets[@]}"}
