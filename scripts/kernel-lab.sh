#!/bin/bash
# kernel-lab.sh - a throw-away Linux kernel with 802.1Q VLAN (8021q) and, with the
# qemu backend, simulated Wi-Fi (mac80211_hwsim), for tests that need a real kernel.
#
# The lab sees the host's root file system read-only, under a tmpfs overlay (every
# write inside the lab is thrown away at stop), plus read-write shares of host
# directories (none by default) at the same path. It has NO network link to the
# host or the outside: only loopback and the interfaces a test creates inside.
#
# Usage:
#   kernel-lab.sh install                 apt-get what is needed (run once per machine)
#   kernel-lab.sh start [-b qemu|uml] [-m MiB] [-s DIR]... [-r DIR]...
#                                         boot; returns when a shell is ready. -s: read-write share
#                                         (replaces LAB_SHARES), -r: read-only share; same path inside
#   kernel-lab.sh run [-t SECS] [-i] -- CMD [ARG]...  run CMD inside; its stdout, stderr, exit status
#   kernel-lab.sh stop                    clean shutdown (kills the VM if it does not halt in 20 s)
#   kernel-lab.sh status                  running or not, pid, backend, memory
#   kernel-lab.sh selftest                VLAN, NetworkManager VLAN, (qemu) Wi-Fi checks
# Inside the lab, helpers are on PATH:
#   lab-nm-start        start udevd, dbus, wpa_supplicant, NetworkManager (waits until nmcli answers)
#   lab-wifi-ap SSID PASS [RADIOS]   (qemu) load mac80211_hwsim (default 2 radios), move wlan0 into
#                       netns "ap" with hostapd WPA2-PSK + udhcpd (192.0.2.0/24); clients use wlan1..
# Environment: LAB_DIR (state, default /tmp/kernel-lab-<one per checkout>, so that labs of
#   several checkouts can run at the same time), LAB_CACHE (kernel, default
#   /var/cache/kernel-lab), LAB_BACKEND (default qemu), LAB_MEM (MiB, default 1024),
#   LAB_SHARES (colon-separated, default none), LAB_SMP (qemu vCPUs, default 1),
#   LAB_QEMU_EXTRA (more qemu arguments), LAB_TIMEOUT (run's default timeout, 600 s).
set -euo pipefail

LAB_DIR=${LAB_DIR:-/tmp/kernel-lab-$(realpath "$(dirname "$0")/.." | md5sum | cut -c1-8)}
LAB_CACHE=${LAB_CACHE:-/var/cache/kernel-lab}
LAB_BACKEND=${LAB_BACKEND:-qemu}
LAB_MEM=${LAB_MEM:-1024}
LAB_SHARES=${LAB_SHARES:-}
LAB_SMP=${LAB_SMP:-1}
SPOOL=$LAB_DIR/spool

die() { echo "kernel-lab: $*" >&2; exit 2; }
log() { echo "kernel-lab: $*" >&2; }

PKGS=(user-mode-linux qemu-system-x86 kmod busybox-static hostapd wpasupplicant
      network-manager dbus udev iproute2 iw xz-utils)

cmd_install() {
    export DEBIAN_FRONTEND=noninteractive
    local missing=() p
    for p in "${PKGS[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if ((${#missing[@]})); then
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
    # The qemu kernel: Debian's linux-image-amd64, unpacked into the cache (not installed
    # on the host, so no initramfs hooks and nothing in the host's /lib/modules).
    local img kv
    img=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/{print $2; exit}')
    [ -n "$img" ] || { apt-get update -qq; img=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-/{print $2; exit}'); }
    [ -n "$img" ] || die "cannot resolve linux-image-amd64"
    kv=${img#linux-image-}
    if [ ! -e "$LAB_CACHE/$kv/.ok" ]; then
        rm -rf "$LAB_CACHE/$kv" "$LAB_CACHE/dl"
        mkdir -p "$LAB_CACHE/$kv" "$LAB_CACHE/dl"
        id _apt >/dev/null 2>&1 && chown _apt "$LAB_CACHE/dl"
        (cd "$LAB_CACHE/dl" && apt-get download -qq "$img")
        dpkg-deb -x "$LAB_CACHE"/dl/"$img"_*.deb "$LAB_CACHE/$kv"
        depmod -b "$LAB_CACHE/$kv" "$kv"
        # the uncompressed ELF kernel boots through PVH: ~3 s less than decompressing under TCG
        local z off
        z=$LAB_CACHE/$kv/boot/vmlinuz-$kv
        off=$(LC_ALL=C grep -abo $'\xfd7zXZ' "$z" | head -1 | cut -d: -f1 || true)
        # (xz exits non-zero on the bytes after its stream: judge by the ELF header instead)
        [ -n "$off" ] && { tail -c +$((off+1)) "$z" | xz -dc > "$LAB_CACHE/$kv/vmlinux" 2>/dev/null || true; }
        [ "$(head -c 4 "$LAB_CACHE/$kv/vmlinux" 2>/dev/null | od -An -c | tr -d ' ')" = 177ELF ] \
            || rm -f "$LAB_CACHE/$kv/vmlinux"
        rm -rf "$LAB_CACHE/dl"
        touch "$LAB_CACHE/$kv/.ok"
    fi
    ln -sfn "$kv" "$LAB_CACHE/current"
    build_initrd "$kv"
    log "installed: kernel $kv in $LAB_CACHE/$kv"
}

# initramfs for qemu: busybox + the modules to mount 9p and overlay, then hand over to stage 2
build_initrd() {
    local kv=$1 root=$LAB_CACHE/$1 d m
    local out=$LAB_CACHE/initrd-$kv.cpio.gz
    [ -s "$out" ] && [ "$out" -nt "$0" ] && return 0
    d=$(mktemp -d)
    mkdir -p "$d"/{bin,mod,proc,sys,dev,lower,ovl,newroot,lab}
    cp /usr/bin/busybox "$d/bin/busybox"
    : > "$d/modules"
    for m in virtio_pci 9pnet_virtio 9p overlay; do
        modprobe -d "$root" -S "$kv" --show-depends "$m" | awk '$1=="insmod"{print $2}'
    done | awk '!seen[$0]++' | while read -r m; do
        cp "$m" "$d/mod/"; echo "${m##*/}" >> "$d/modules"
    done
    cat > "$d/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev
for m in $(cat /modules); do insmod /mod/$m || echo "LAB: insmod $m failed"; done
O=trans=virtio,version=9p2000.L,msize=512000
mount -t 9p -o $O,ro root /lower || { echo "LAB: 9p root mount failed"; exec sh; }
mount -t tmpfs -o mode=755 tmpfs /ovl
mkdir -p /ovl/upper /ovl/work
mount -t overlay overlay -o lowerdir=/lower,upperdir=/ovl/upper,workdir=/ovl/work /newroot || { echo "LAB: overlay failed"; exec sh; }
R=/newroot
mount -t tmpfs -o mode=755 tmpfs $R/run
mount -t tmpfs -o mode=1777 tmpfs $R/tmp
mkdir -p $R/run/lab
mount -t 9p -o $O,cache=none lab $R/run/lab || { echo "LAB: 9p lab mount failed"; exec sh; }
i=0
while read -r s mode; do
  mkdir -p $R$s && mount -t 9p -o $O,cache=none,$mode s$i $R$s || echo "LAB: share $s failed"
  i=$((i+1))
done < $R/run/lab/shares
umount /proc /sys; umount /dev 2>/dev/null
exec switch_root $R /run/lab/bin/lab-stage2
EOF
    chmod +x "$d/init"
    (cd "$d" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1 > "$out.tmp") && mv "$out.tmp" "$out"
    rm -rf "$d"
}

# files the guest runs, written into $LAB_DIR/bin at each start
write_guest_files() {
    mkdir -p "$LAB_DIR/bin" "$SPOOL"
    # stage 1 for UML: hostfs root read-only, tmpfs overlay, shares over hostfs
    cat > "$LAB_DIR/bin/lab-uml-init" <<'EOF'
#!/bin/sh
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
L=${labdir:?}
mount -t proc proc /proc; mount -t sysfs sys /sys
M=/usr/lib/uml/modules/$(uname -r)
mount -t tmpfs -o mode=755 tmpfs /mnt
mkdir -p /mnt/upper /mnt/work /mnt/root /mnt/lower
mount -t hostfs -o ro,/ none /mnt/lower 2>/dev/null || mount -t hostfs -o / none /mnt/lower
insmod $M/kernel/fs/overlayfs/overlay.ko
mount -t overlay overlay -o lowerdir=/mnt/lower,upperdir=/mnt/upper,workdir=/mnt/work /mnt/root || { echo "LAB: overlay failed"; exec /bin/sh; }
R=/mnt/root
mount -t tmpfs -o mode=755 tmpfs $R/run
mount -t tmpfs -o mode=1777 tmpfs $R/tmp
mkdir -p $R/run/lab
mount -t hostfs -o $L none $R/run/lab
while read -r s mode; do
  mkdir -p $R$s && mount -t hostfs -o $mode,$s none $R$s || echo "LAB: share $s failed"
done < $R/run/lab/shares
umount /proc /sys
exec chroot $R /run/lab/bin/lab-stage2
EOF
    # stage 2, common: pseudo file systems, modules, then busybox init (reaps orphans)
    cat > "$LAB_DIR/bin/lab-stage2" <<'EOF'
#!/bin/sh
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev 2>/dev/null
mkdir -p /dev/pts /dev/shm /run/lock /run/dbus
mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts /dev/pts
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
[ -e /dev/ptmx ] || ln -s pts/ptmx /dev/ptmx
KV=$(uname -r)
mkdir -p /usr/lib/modules
for d in /usr/lib/uml/modules/$KV "$(cat /run/lab/moddir 2>/dev/null)"; do
  [ -d "$d" ] && [ -e "$d/modules.dep" ] && { rm -rf /usr/lib/modules/$KV; ln -s "$d" /usr/lib/modules/$KV; break; }
done
hostname lab
ip link set lo up
cat > /etc/inittab <<'EOT'
::sysinit:/bin/true
::respawn:/run/lab/bin/lab-agent
::shutdown:/run/lab/bin/lab-shutdown
EOT
exec /usr/bin/busybox init
EOF
    cat > "$LAB_DIR/bin/lab-agent" <<'EOF'
#!/bin/bash
# Runs jobs that the host drops into /run/lab/spool as ID.cmd; writes ID.out ID.err ID.pid, then ID.rc
# (bash, no fork while idle: UML and TCG make every fork+exec expensive)
S=/run/lab/spool
export PATH=/run/lab/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root LANG=C.UTF-8 LAB_GUEST=1 TERM=dumb
cd /
[[ -p /run/lab-agent.fifo ]] || mkfifo /run/lab-agent.fifo
exec 9<>/run/lab-agent.fifo
shopt -s nullglob
declare -A seen
if [[ ! -e /run/lab/ready ]]; then
  read -r up _ < /proc/uptime; echo "$up $(uname -r)" > /run/lab/ready.tmp; mv /run/lab/ready.tmp /run/lab/ready
fi
busy=40
while :; do
  # one readdir of the spool per round: each costs 9p round trips
  for f in "$S"/*; do
    case $f in
    *.cmd)
      id=${f##*/}; id=${id%.cmd}
      [[ ${seen[$id]} ]] && continue
      seen[$id]=1; busy=40
      in=/dev/null; [[ -e $S/$id.in ]] && in=$S/$id.in
      ( setsid -w bash -c 'echo $$ > "$0.pid"; . "$0.cmd"' "$S/$id" < "$in" > "$S/$id.out" 2> "$S/$id.err"
        echo $? > "$S/$id.rc" ) & ;;
    *.kill)
      id=${f##*/}; id=${id%.kill}
      [[ -s $S/$id.pid ]] && kill -KILL -- -"$(< "$S/$id.pid")" 2>/dev/null
      rm -f "$f" ;;
    */halt)
      rm -f "$f"; /usr/bin/busybox poweroff; sleep 60 ;;
    esac
  done
  # poll fast for 2 s after a job arrived, then slowly (idle CPU under TCG)
  if ((busy > 0)); then busy=$((busy-1)); read -r -t 0.05 -u 9 _; else read -r -t 0.25 -u 9 _; fi
done
EOF
    cat > "$LAB_DIR/bin/lab-shutdown" <<'EOF'
#!/bin/sh
for s in TERM KILL; do
  for p in /proc/[0-9]*; do p=${p#/proc/}; [ "$p" -gt 1 ] && [ "$p" != $$ ] && kill -$s $p 2>/dev/null; done
  sleep 0.3
done
sync
while read -r s mode; do umount -l $s 2>/dev/null; done < /run/lab/shares
rm -f /run/lab/ready
EOF
    cat > "$LAB_DIR/bin/lab-nm-start" <<'EOF'
#!/bin/bash
# udevd + dbus + wpa_supplicant + NetworkManager inside the lab
set -e
if ! pgrep -x systemd-udevd >/dev/null; then
  /lib/systemd/systemd-udevd --daemon
  # only existing net devices: a full trigger is ~250 events and takes >10 s under TCG
  udevadm trigger --action=add --subsystem-match=net >/dev/null 2>&1 || true
  udevadm settle -t 20 || true
fi
# no modems here: keep dbus from activating ModemManager (the file goes only in the lab's overlay)
rm -f /usr/share/dbus-1/system-services/org.freedesktop.ModemManager1.service
if [ ! -S /run/dbus/system_bus_socket ]; then
  mkdir -p /run/dbus; dbus-daemon --system --fork
fi
pgrep -x wpa_supplicant >/dev/null || wpa_supplicant -u -s -B -O /run/wpa_supplicant -f /run/wpa_supplicant.log
mkdir -p /etc/NetworkManager/conf.d
cat > /etc/NetworkManager/conf.d/90-lab.conf <<'EOT'
[main]
plugins=keyfile
# no automatic DHCP "Wired connection N" on test veths/dummies
no-auto-default=*
[logging]
level=INFO
[device]
wifi.scan-rand-mac-address=no
EOT
if ! pgrep -x NetworkManager >/dev/null; then
  NetworkManager --debug --log-level=${NM_LOG_LEVEL:-INFO} >/run/NetworkManager.log 2>&1 </dev/null &
fi
for i in $(seq 1 200); do
  nmcli -t -f RUNNING general 2>/dev/null | grep -q running && exit 0
  sleep 0.1
done
echo "lab-nm-start: NetworkManager did not answer in 20 s" >&2; tail -20 /run/NetworkManager.log >&2; exit 1
EOF
    cat > "$LAB_DIR/bin/lab-wifi-ap" <<'EOF'
#!/bin/bash
# lab-wifi-ap SSID PASSPHRASE [RADIOS]: load mac80211_hwsim (default 2 radios), move the first
# radio (wlan0) into network namespace "ap" (NetworkManager never sees it), run hostapd WPA2-PSK
# and a DHCP server (busybox udhcpd, 192.0.2.0/24) there. Clients use wlan1.. in the main namespace.
set -e
SSID=${1:?ssid}; PASS=${2:?passphrase}; N=${3:-2}
[ -d /sys/module/mac80211_hwsim ] || modprobe mac80211_hwsim radios=$N
ip netns add ap 2>/dev/null || true
if [ -e /sys/class/net/wlan0 ]; then
  for i in $(seq 1 50); do [ -e /sys/class/net/wlan0/phy80211/name ] && break; sleep 0.1; done
  iw phy "$(cat /sys/class/net/wlan0/phy80211/name)" set netns name ap
fi
A="ip netns exec ap"
$A ip link set lo up
cat > /run/hostapd-ap.conf <<EOT
interface=wlan0
driver=nl80211
ssid=$SSID
hw_mode=g
channel=6
country_code=US
wpa=2
wpa_key_mgmt=WPA-PSK
rsn_pairwise=CCMP
wpa_passphrase=$PASS
ctrl_interface=/run/hostapd
EOT
pkill -F /run/hostapd-ap.pid 2>/dev/null || true
: > /run/hostapd-ap.log
$A hostapd -B -P /run/hostapd-ap.pid -f /run/hostapd-ap.log /run/hostapd-ap.conf
ok=
for i in $(seq 1 100); do grep -q AP-ENABLED /run/hostapd-ap.log && { ok=1; break; }; sleep 0.1; done
[ -n "$ok" ] || { echo "lab-wifi-ap: hostapd did not enable the AP" >&2; cat /run/hostapd-ap.log >&2; exit 1; }
$A ip addr replace 192.0.2.1/24 dev wlan0
cat > /run/udhcpd-ap.conf <<EOT
start 192.0.2.100
end 192.0.2.150
interface wlan0
lease_file /run/udhcpd-ap.leases
pidfile /run/udhcpd-ap.pid
option subnet 255.255.255.0
option lease 3600
EOT
touch /run/udhcpd-ap.leases
pkill -F /run/udhcpd-ap.pid 2>/dev/null || true
$A busybox udhcpd -S /run/udhcpd-ap.conf
EOF
    chmod +x "$LAB_DIR"/bin/*
}

lab_pid() { [ -s "$LAB_DIR/pid" ] && kill -0 "$(cat "$LAB_DIR/pid")" 2>/dev/null && cat "$LAB_DIR/pid"; }

cmd_start() {
    local opt shares=()
    IFS=: read -r -a shares <<< "$LAB_SHARES"
    local cli_shares=()
    local ro_shares=()
    while getopts "b:m:s:r:" opt; do
        case $opt in b) LAB_BACKEND=$OPTARG;; m) LAB_MEM=$OPTARG;; s) cli_shares+=("$OPTARG");;
                     r) ro_shares+=("$OPTARG");; *) die "bad option";; esac
    done
    ((${#cli_shares[@]})) && shares=("${cli_shares[@]}")
    lab_pid >/dev/null && die "already running (pid $(cat "$LAB_DIR/pid")); run: $0 stop"
    rm -rf "$SPOOL" "$LAB_DIR/ready"
    write_guest_files
    local s
    {
        for s in "${shares[@]}"; do s=$(realpath -m "$s"); mkdir -p "$s"; echo "$s rw"; done
        for s in "${ro_shares[@]}"; do s=$(realpath -e "$s") || die "no such directory"; echo "$s ro"; done
    } > "$LAB_DIR/shares"
    local t0 kv
    t0=$(date +%s.%N)
    : > "$LAB_DIR/console.log"
    case $LAB_BACKEND in
    uml)
        command -v linux.uml >/dev/null || die "user-mode-linux missing: run $0 install"
        setsid linux.uml mem="${LAB_MEM}M" root=/dev/root rootfstype=hostfs rootflags=/ ro \
            init="$LAB_DIR/bin/lab-uml-init" labdir="$LAB_DIR" con=null con0=null,fd:1 ssl=null \
            < /dev/null >> "$LAB_DIR/console.log" 2>&1 &
        echo $! > "$LAB_DIR/pid"
        ;;
    qemu)
        kv=$(readlink "$LAB_CACHE/current" 2>/dev/null) || die "no kernel: run $0 install"
        build_initrd "$kv"
        echo "$LAB_CACHE/$kv/lib/modules/$kv" > "$LAB_DIR/moddir"
        local kernel=$LAB_CACHE/$kv/boot/vmlinuz-$kv
        [ -s "$LAB_CACHE/$kv/vmlinux" ] && kernel=$LAB_CACHE/$kv/vmlinux
        local args=(-nodefaults -no-user-config -machine pc -accel tcg,tb-size=256 -cpu max -smp "$LAB_SMP" -m "$LAB_MEM"
            -kernel "$kernel" -initrd "$LAB_CACHE/initrd-$kv.cpio.gz"
            -append "console=ttyS0 panic=-1 quiet loglevel=4 mitigations=off tsc=reliable no_timer_check i8042.noaux i8042.nokbd i8042.nopnp"
            -display none -serial "file:$LAB_DIR/console.log" -nic none -no-reboot
            -device virtio-rng-pci
            -virtfs "local,path=/,mount_tag=root,security_model=passthrough,readonly=on,multidevs=remap"
            -virtfs "local,path=$LAB_DIR,mount_tag=lab,security_model=passthrough,multidevs=remap")
        local i=0
        local mode ro
        while read -r s mode; do
            ro=; [ "$mode" = ro ] && ro=,readonly=on
            args+=(-virtfs "local,path=$s,mount_tag=s$i,security_model=passthrough,multidevs=remap$ro"); i=$((i+1))
        done < "$LAB_DIR/shares"
        local extra=(); read -r -a extra <<< "${LAB_QEMU_EXTRA:-}"
        setsid qemu-system-x86_64 "${args[@]}" "${extra[@]}" < /dev/null >> "$LAB_DIR/qemu.log" 2>&1 &
        echo $! > "$LAB_DIR/pid"
        ;;
    *) die "unknown backend $LAB_BACKEND";;
    esac
    echo "$LAB_BACKEND" > "$LAB_DIR/backend"
    local n=0
    until [ -e "$LAB_DIR/ready" ]; do
        if ! lab_pid >/dev/null; then tail -30 "$LAB_DIR/console.log" >&2; die "lab died while booting"; fi
        n=$((n+1)); [ $n -gt 3000 ] && { cmd_stop; die "no shell after 300 s"; }
        sleep 0.1
    done
    log "$LAB_BACKEND up in $(awk "BEGIN{printf \"%.2f\", $(date +%s.%N)-$t0}") s (guest uptime $(cut -d' ' -f1 "$LAB_DIR/ready") s, kernel $(cut -d' ' -f2 "$LAB_DIR/ready"))"
}

cmd_run() {
    local opt timeout=${LAB_TIMEOUT:-600} stdin=0 OPTIND=1
    while getopts "t:i" opt; do
        case $opt in t) timeout=$OPTARG;; i) stdin=1;; *) die "bad option";; esac
    done
    shift $((OPTIND-1))
    [ "${1:-}" = "--" ] && shift
    (($#)) || die "run: no command"
    [ -e "$LAB_DIR/ready" ] && lab_pid >/dev/null || die "lab not running: $0 start"
    local id=$(date +%s%N).$$.$RANDOM
    local f=$SPOOL/$id
    ((stdin)) && cat > "$f.in"
    {
        printf 'cd %q 2>/dev/null || cd /\n' "$PWD"
        printf 'exec'; printf ' %q' "$@"; printf '\n'
    } > "$f.tmp"
    mv "$f.tmp" "$f.cmd"
    local deadline=$(( $(date +%s) + timeout )) rc
    trap 'touch "$f.kill"; sleep 0.3; cat "$f.out" 2>/dev/null; cat "$f.err" >&2 2>/dev/null; rm -f "$f".*; exit 130' INT TERM
    rc=
    until [ -s "$f.rc" ] && read -r rc < "$f.rc" && [ -n "$rc" ]; do
        if [ "$(date +%s)" -ge "$deadline" ]; then
            touch "$f.kill"; sleep 1
            cat "$f.out" 2>/dev/null || true; cat "$f.err" >&2 2>/dev/null || true
            echo "kernel-lab: timeout after $timeout s" >&2; rm -f "$f".*; exit 124
        fi
        lab_pid >/dev/null || die "lab died while running the command"
        sleep 0.02
    done
    cat "$f.out"; cat "$f.err" >&2
    rm -f "$f".*
    trap - INT TERM
    return "$rc"
}

cmd_stop() {
    local pid
    pid=$(lab_pid) || { log "not running"; rm -f "$LAB_DIR/pid" "$LAB_DIR/ready"; return 0; }
    touch "$SPOOL/halt"
    local n=0
    while kill -0 "$pid" 2>/dev/null && [ $n -lt 200 ]; do sleep 0.1; n=$((n+1)); done
    if kill -0 "$pid" 2>/dev/null; then
        log "no clean halt in 20 s: killing process group $pid"
        kill -TERM -- -"$pid" 2>/dev/null || true; sleep 1; kill -KILL -- -"$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
    # UML leaves helper processes in its session; qemu is one process. Reap leftovers by session id.
    local p
    for p in $(ps -e -o pid=,sid= | awk -v s="$pid" '$2==s{print $1}'); do kill -KILL "$p" 2>/dev/null || true; done
    rm -f "$LAB_DIR/pid" "$LAB_DIR/ready" "$SPOOL/halt"
    log "stopped"
}

cmd_status() {
    local pid
    if pid=$(lab_pid); then
        local rss
        rss=$(ps -e -o sid=,rss= | awk -v s="$pid" '$1==s{t+=$2} END{print int(t/1024)}')
        echo "running: backend $(cat "$LAB_DIR/backend") pid $pid, host RSS of its processes ${rss} MiB"
    else
        echo "stopped"; return 3
    fi
}

cmd_selftest() {
    local me=$0 fail=0
    t() { local d=$1; shift; local s e; s=$(date +%s.%N); if "$@"; then e=$(date +%s.%N); printf 'ok   %-55s %6.2fs\n' "$d" "$(awk "BEGIN{print $e-$s}")"; else printf 'FAIL %s\n' "$d"; fail=1; fi; }
    t "kernel VLAN: ip link add ... type vlan id 10" "$me" run -- sh -c 'ip link add p0 type dummy && ip link set p0 up && ip link add link p0 name p0.10 type vlan id 10 && ip addr add 192.0.2.1/24 dev p0.10 && ip link set p0.10 up && ip -d link show p0.10 | grep -q "vlan protocol 802.1Q id 10" && ip link del p0'
    t "NetworkManager starts" "$me" run -- lab-nm-start
    t "nmcli VLAN profile up, kernel link has the address" "$me" run -- sh -c 'ip link add v0 type veth peer name v1 && ip link set v1 up && ip link set v0 up && nmcli device set v0 managed yes && nmcli -w 10 connection add type vlan con-name vl10 ifname v0.10 dev v0 id 10 ipv4.method manual ipv4.addresses 198.51.100.2/24 ipv6.method disabled >/dev/null && nmcli -w 20 connection up vl10 >/dev/null && ip -d addr show v0.10 | grep -q "id 10" && ip addr show v0.10 | grep -q 198.51.100.2/24 && nmcli connection delete vl10 >/dev/null && ip link del v0'
    if [ "$(cat "$LAB_DIR/backend")" = qemu ]; then
        t "hwsim + hostapd WPA2-PSK AP" "$me" run -- lab-wifi-ap labnet labpass123
        t "nmcli device wifi connect (wpa_supplicant)" "$me" run -t 150 -- sh -c 'for i in $(seq 1 30); do nmcli device wifi rescan ifname wlan1 2>/dev/null; nmcli -t -f SSID device wifi list ifname wlan1 | grep -qx labnet && break; sleep 1; done; nmcli -w 60 device wifi connect labnet password labpass123 ifname wlan1 && nmcli -t -f GENERAL.STATE device show wlan1 | grep -q "100 (connected)" && ip -4 addr show wlan1 | grep -q "inet 192.0.2." && busybox ping -c1 -W5 -I wlan1 192.0.2.1 >/dev/null'
    fi
    return $fail
}

main() {
    local c=${1:-}; shift || true
    case $c in
        install) cmd_install "$@";;
        start) cmd_start "$@";;
        run) cmd_run "$@";;
        stop) cmd_stop;;
        status) cmd_status;;
        selftest) cmd_selftest;;
        *) sed -n '2,/^set -euo/p' "$0" | grep '^#' | sed 's/^# \{0,1\}//'; [ -z "$c" ] || exit 2;;
    esac
}
main "$@"
