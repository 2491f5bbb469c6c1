#!/usr/bin/env bash
# Boots this machine's own systemd as pid 1 of an isolated container (systemd-nspawn on a
# throw-away overlay of /), for the package tests on a machine whose pid 1 is not systemd.
#
#   systemd-lab.sh start          boot it (returns once it reached multi-user or degraded)
#   systemd-lab.sh run CMD...     run CMD inside (all of the container's namespaces)
#   systemd-lab.sh push SRC DIR   copy the host's file or directory SRC into DIR inside
#                                    (the container's /tmp is a tmpfs of nspawn's: the host's
#                                    /tmp is not visible in it)
#   systemd-lab.sh pid            print the host pid of the container's systemd
#   systemd-lab.sh stop           power it off, wait, remove the cgroups and the scratch dir
#
# QEN_LAB_NAME names the container, its scratch directory and its cgroups (default: one
# per checkout, so that labs of several checkouts can run at the same time).
#
# How: systemd-nspawn (package systemd-container) boots a directory tree that is an overlay
# of the host's / (read-only lower layer) with a tmpfs upper layer, so nothing the container
# writes reaches the host. Isolation: new mount, pid, uts, ipc, cgroup namespaces (nspawn's
# default) and --private-network (a network namespace with lo only); --register=no and
# --keep-unit because the host has no systemd/machined to talk to. The overlay is mounted
# in a mount namespace of its own (unshare --mount), so it vanishes with nspawn. nspawn runs
# in cgroups of its own (name=systemd and cgroup2 hierarchies) so that its payload/supervisor
# sub-cgroups are not created at the root of the host's hierarchies; stop removes them.
# Units that the host has enabled but that make no sense here are masked in the upper layer.
# dbus and NetworkManager come from the host's packages (scripts/setup.sh installs them) and
# start at boot, so --store networkmanager has a NetworkManager that sees only the container's
# links. Limits: on a host with hybrid cgroups nspawn mounts the v1 controllers read-only, so
# TasksMax= is accepted but not enforced; the lower layer is the live host /, so files the
# host changes meanwhile show through. systemd-container is installed with
# --no-install-recommends: its recommendation libnss-mymachines edits /etc/nsswitch.conf.
# Start takes about 5 s, stop about 2 s.
set -euo pipefail

NAME=${QEN_LAB_NAME:-qen-sd-$(realpath "$(dirname "$0")/.." | md5sum | cut -c1-8)}
S=/tmp/$NAME                               # scratch: pid file, console log, overlay
CG=$NAME                                   # cgroup name under each host hierarchy
MASK=(postgresql.service hostapd.service ModemManager.service wpa_supplicant.service
      getty@tty1.service console-getty.service systemd-timesyncd.service
      apt-daily.timer apt-daily-upgrade.timer dpkg-db-backup.timer e2scrub_all.timer
      e2scrub_reap.service fstrim.timer man-db.timer systemd-pstore.service
      NetworkManager-wait-online.service)

container_pid() {
    local np
    np=$(cat "$S/nspawn.pid" 2>/dev/null) || return 1
    [ -d "/proc/$np" ] || return 1
    # the container's init is the child of nspawn whose pid-namespace pid is 1
    local c
    for c in $(cat /proc/"$np"/task/*/children 2>/dev/null); do
        if grep -qE '^NSpid:.*[[:space:]]1$' "/proc/$c/status" 2>/dev/null; then echo "$c"; return 0; fi
    done
    return 1
}

run_in() {
    local p
    p=$(container_pid) || { echo "systemd-lab: container not running" >&2; exit 1; }
    # -a: every namespace of the container's pid 1 (mnt, uts, ipc, net, pid, cgroup);
    # a clean environment so that nothing of the caller's leaks in.
    exec nsenter -t "$p" -a -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
        SYSTEMD_PAGER= SYSTEMD_COLORS=0 LANG=C.UTF-8 "$@"
}

start() {
    command -v systemd-nspawn >/dev/null ||
        apt-get install -y --no-install-recommends systemd-container >/dev/null
    if container_pid >/dev/null; then echo "already running" >&2; exit 1; fi
    mkdir -p "$S/root"
    : >"$S/console.log"
    # cgroups of our own for nspawn (the host hierarchy is hybrid here: v1 + cgroup2 at unified)
    local h
    for h in /sys/fs/cgroup/systemd /sys/fs/cgroup/unified /sys/fs/cgroup; do
        if [ -f "$h/cgroup.procs" ] && [ "$(stat -f -c %T "$h")" != tmpfs ]; then mkdir -p "$h/$CG"; fi
    done
    # The launcher: private mount namespace with the overlay, then nspawn (exec, same pid).
    unshare --mount --propagation private -- bash -c '
        set -e
        S=$1; CG=$2; shift 2
        for h in /sys/fs/cgroup/systemd /sys/fs/cgroup/unified /sys/fs/cgroup; do
            [ -d "$h/$CG" ] && echo $$ >"$h/$CG/cgroup.procs"
        done
        mount -t tmpfs -o mode=0755 "$0-layers" "$S/root"
        mkdir "$S/root/upper" "$S/root/work" "$S/root/merged"
        mount -t overlay -o lowerdir=/,upperdir="$S/root/upper",workdir="$S/root/work" "$0" "$S/root/merged"
        R=$S/root/merged
        for u in "$@"; do ln -sf /dev/null "$R/etc/systemd/system/$u"; done
        rm -f "$R/etc/systemd/system/multi-user.target.wants/machines.target"
        echo $$ >"$S/nspawn.pid"
        exec systemd-nspawn --quiet --boot --directory="$R" --machine="$0" \
            --private-network --register=no --keep-unit --console=read-only \
            --resolv-conf=off --timezone=off --link-journal=no
    ' "$NAME" "$S" "$CG" "${MASK[@]}" >>"$S/console.log" 2>&1 </dev/null &
    # wait for it to boot
    local i state
    for i in $(seq 1 120); do
        sleep 1
        if ! kill -0 "$!" 2>/dev/null; then echo "nspawn ended; see $S/console.log" >&2; tail -20 "$S/console.log" >&2; exit 1; fi
        state=$( (run_in systemctl is-system-running) 2>/dev/null || true)
        case $state in running|degraded) echo "systemd up: $state (host pid $(container_pid))"; return 0 ;; esac
    done
    echo "systemd did not finish booting (state: $state)" >&2; exit 1
}

stop() {
    local np p
    np=$(cat "$S/nspawn.pid" 2>/dev/null || true)
    if p=$(container_pid); then
        kill -s SIGRTMIN+4 "$p" || true        # systemd's "poweroff" signal
    fi
    if [ -n "$np" ]; then
        for i in $(seq 1 60); do [ -d "/proc/$np" ] || break; sleep 1; done
        if [ -d "/proc/$np" ]; then echo "nspawn still running after 60 s: SIGKILL to $np" >&2; kill -KILL "$np" || true; sleep 1; fi
    fi
    local h
    for h in /sys/fs/cgroup/systemd /sys/fs/cgroup/unified /sys/fs/cgroup; do
        [ -d "$h/$CG" ] || continue
        # nspawn's own sub-cgroups, deepest first
        find "$h/$CG" -depth -type d -exec rmdir {} \; 2>/dev/null || true
    done
    rm -rf "$S"
    echo stopped
}

case ${1:-} in
    start) start ;;
    stop) stop ;;
    pid) container_pid ;;
    push) (($# == 3)) || { echo "push SRC DIR" >&2; exit 2; }
          tar -C "$(dirname "$2")" -cf - "$(basename "$2")" |
              run_in sh -c 'mkdir -p "$1" && tar -C "$1" -xf -' push "$3" ;;
    run) shift; run_in "$@" ;;
    *) sed -n '2,14p' "$0" >&2; exit 2 ;;
esac
