# Sourced by run.sh: a NetworkManager of the demo's own, in the demo's network
# namespace, on a private system bus, with its keyfiles under the demo root, so the
# host's NetworkManager and interfaces are never touched.
#   start_private_networkmanager NETNS DIR   (as root; sets DBUS_SYSTEM_BUS_ADDRESS)
#     NM_NO_AUTO_DEFAULT=SPECS: the devices that get no automatic DHCP profile
#     (NetworkManager's no-auto-default; default "*", none gets one)
#   stop_private_networkmanager
# NetworkManager needs a read-only /sys (without udev it would otherwise wait for udev
# and manage nothing) and its fixed paths below /run and /var/lib, so it runs in the
# mount namespace of a holder process that puts them in place.

nm_pids=()

start_private_networkmanager() {
    local netns=$1 dir=$2
    rm -rf "$dir"
    mkdir -p "$dir"/{keyfiles,run-nm,dbus,var-lib-nm}
    cat >"$dir/dbus.conf" <<EOT
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
EOT
    cat >"$dir/NetworkManager.conf" <<EOT
[main]
plugins=keyfile
no-auto-default=${NM_NO_AUTO_DEFAULT:-*}
dhcp=internal
rc-manager=unmanaged
hostname-mode=none
auth-polkit=false
[keyfile]
path=$dir/keyfiles
[connectivity]
enabled=false
EOT
    ip netns exec "$netns" unshare -m --propagation private /bin/sh -c "
        set -e
        umount -l /sys
        mount -t sysfs -o ro sysfs /sys
        mount -t tmpfs -o mode=755 tmpfs /run
        mkdir -p /run/NetworkManager /run/dbus /var/lib/NetworkManager
        mount --bind '$dir/run-nm' /run/NetworkManager
        mount --bind '$dir/dbus' /run/dbus
        mount --bind '$dir/var-lib-nm' /var/lib/NetworkManager
        : > '$dir/holder-ready'
        exec sleep infinity" &
    local holder=$!
    nm_pids+=("$holder")
    for _ in $(seq 500); do [ -e "$dir/holder-ready" ] && break; sleep 0.01; done
    [ -e "$dir/holder-ready" ] || { echo "the namespace holder did not start" >&2; return 1; }
    dbus-daemon --nofork --config-file="$dir/dbus.conf" &
    nm_pids+=("$!")
    for _ in $(seq 500); do [ -S "$dir/dbus/system_bus_socket" ] && break; sleep 0.01; done
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/dbus/system_bus_socket"
    nsenter -t "$holder" -m -n NetworkManager --no-daemon --config="$dir/NetworkManager.conf" --config-dir= \
        --system-config-dir= --intern-config= --state-file="$dir/state" --pid-file="$dir/nm.pid" \
        2>"$dir/NetworkManager.log" &
    nm_pids+=("$!")
    nm-online -s -q -t 20
}

# Our own children, newest first; each is still unreaped until `wait`, so its pid
# cannot have been reused.
stop_private_networkmanager() {
    local i
    for ((i = ${#nm_pids[@]} - 1; i >= 0; i--)); do
        kill -TERM "${nm_pids[i]}" 2>/dev/null || true
        wait "${nm_pids[i]}" 2>/dev/null || true
    done
    nm_pids=()
}
