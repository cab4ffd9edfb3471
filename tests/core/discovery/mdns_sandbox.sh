#!/usr/bin/env bash
# Runs a command where multicast DNS cannot leave this machine: in a network and mount
# namespace of its own (only `lo`, up with multicast on; a private /run), with its own D-Bus
# system bus (the system policy, a private socket named by DBUS_SYSTEM_BUS_ADDRESS) and its
# own Avahi daemon (allow-interfaces=lo, in the foreground, ended by its PID). Both daemons
# end with the command; nothing is announced on the machine's real interfaces.
# Usage: mdns_sandbox.sh [--no-avahi] COMMAND [ARG...]
#   --no-avahi  the D-Bus system bus only, no Avahi daemon on it
# Exits 77 (a skip for CTest) with the reason when the namespaces or daemons cannot be had.
set -euo pipefail

skip() { echo "SKIPPED: $*" >&2; exit 77; }

if [ "${KV3_MDNS_SANDBOX:-}" != inside ]; then
  for tool in unshare ip mount dbus-daemon avahi-daemon avahi-browse; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (tools/run-tests.sh installs it)"
  done
  if ! why=$(unshare -n -m true 2>&1); then
    skip "no private network namespace can be made here (unshare -n -m: $why)"
  fi
  exec unshare -n -m env KV3_MDNS_SANDBOX=inside "$0" "$@"
fi

# Inside the namespaces from here on.
with_avahi=1
if [ "${1:-}" = --no-avahi ]; then with_avahi=0; shift; fi
export KV3_MDNS_SANDBOX_AVAHI=$with_avahi
ip link set lo up multicast on || skip "lo cannot be brought up in the private namespace"
mount -t tmpfs -o mode=0755 kv3-sandbox-run /run || skip "no private /run can be mounted here"
dir=/run/kv3-mdns-sandbox
mkdir -p "$dir" /run/dbus /run/avahi-daemon

# The system bus's own policy (as system.conf has it) on a private socket, without the
# user switch, the fork, the PID file and bus activation of the real one.
cat > "$dir/dbus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Properties"/>
    <deny send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"
          send_member="UpdateActivationEnvironment"/>
    <deny send_destination="org.freedesktop.DBus"
          send_interface="org.freedesktop.DBus.Debug.Stats"/>
    <deny send_destination="org.freedesktop.DBus"
          send_interface="org.freedesktop.systemd1.Activator"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
  <includedir>/etc/dbus-1/system.d</includedir>
</busconfig>
CONF

cat > "$dir/avahi-daemon.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-domain=no
CONF

pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

dbus-daemon --config-file="$dir/dbus.conf" --nofork --nopidfile 2>"$dir/dbus.log" &
pids+=($!)
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system_bus_socket"
for _ in $(seq 100); do [ -S "$dir/system_bus_socket" ] && break; sleep 0.05; done
[ -S "$dir/system_bus_socket" ] || { cat "$dir/dbus.log" >&2; skip "the private D-Bus did not start"; }

if [ $with_avahi = 1 ]; then
  avahi-daemon -f "$dir/avahi-daemon.conf" --no-drop-root --no-chroot --no-proc-title \
    2>"$dir/avahi.log" &
  pids+=($!)
  ready=0
  for _ in $(seq 100); do
    if avahi-browse -tp _kv3-probe._tcp >/dev/null 2>&1; then ready=1; break; fi
    sleep 0.1
  done
  [ $ready = 1 ] || { cat "$dir/avahi.log" >&2; skip "the private Avahi daemon did not start"; }
fi

rc=0
"$@" || rc=$?
exit $rc
