#!/usr/bin/env bash
# Installs what the helper needs on Debian 12, then configures and builds.
#   scripts/setup.sh [BUILD_DIR] [extra cmake arguments…]
# QEN_TARGETS="T1 T2 …" builds only those targets (and what they need); unset, everything.
# Idempotent: packages already present are not fetched again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
          nlohmann-json3-dev libicu-dev libnl-3-dev libnl-route-3-dev libplist-dev libssl-dev
          libgtest-dev libgmock-dev libbenchmark-dev
          nmap net-tools lsof procps iproute2 openssl systemd
          network-manager libnm-dev dbus dnsmasq-base iptables)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
    # Packages with daemons (network-manager, dbus) must not start them here: a system
    # NetworkManager would take over the machine's interfaces. Without systemd as pid 1
    # their maintainer scripts go through invoke-rc.d, which a policy-rc.d that answers
    # 101 ("action forbidden") stops; one is put in place for the install when the
    # machine has none.
    policy=/usr/sbin/policy-rc.d
    own_policy=
    if [ ! -e "$policy" ] && [ "$(ps -p 1 -o comm=)" != systemd ]; then
        printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
        $sudo chmod 755 "$policy"
        own_policy=1
        trap '$sudo rm -f "$policy"' EXIT
    fi
    nm_before=$(pgrep -x NetworkManager || true)
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
    if [ -n "$own_policy" ]; then $sudo rm -f "$policy"; trap - EXIT; fi
    # Belt and braces: a NetworkManager that the install started (and that did not run
    # before) is stopped again, by its pid.
    for pid in $(pgrep -x NetworkManager || true); do
        case " $nm_before " in *" $pid "*) ;; *)
            echo "setup.sh: stopping the NetworkManager (pid $pid) that the install started" >&2
            $sudo kill -TERM "$pid" ;;
        esac
    done
fi

# ccache keys paths relative to the checkout, so every clone and worktree shares one cache.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
build=${1:-build}
shift || true
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${QEN_BUILD_TYPE:-Release} "$@" >/dev/null
read -ra targets <<<"${QEN_TARGETS:-}"
cmake --build "$build" ${targets[@]+--target "${targets[@]}"}
