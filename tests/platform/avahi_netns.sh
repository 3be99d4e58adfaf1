#!/usr/bin/env bash
# Discovery against a real avahi-daemon: two network namespaces joined by one veth pair, each with
# its own system bus and avahi-daemon bound to the veth only (no packet reaches a real interface).
# "dev" announces itself as loomcast-test1 (_workstation._tcp) and an _ssh._tcp service; the
# program's browser runs in "pc" and must resolve both to 10.213.0.11.
set -euo pipefail
probe=$1
scan_probe=${2:-}
skip() { echo "SKIP: $*"; exit 0; }
[[ $(id -u) -eq 0 ]] || skip "needs root to make network namespaces"
for tool in ip avahi-daemon avahi-publish dbus-daemon; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
P=lcd$$
D=$(mktemp -d)
chmod 755 "$D"   # avahi-daemon drops root and must reach the bus sockets
if ! ip netns add "${P}dev" 2>/dev/null; then rm -rf "$D"; skip "network namespaces are not permitted here"; fi

cleanup() {
  for ns in "${P}dev" "${P}pc"; do
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [[ -n "$pids" ]] && kill $pids 2>/dev/null || true
  done
  sleep 0.3
  for ns in "${P}dev" "${P}pc"; do
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [[ -n "$pids" ]] && kill -9 $pids 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
  done
  rm -rf "$D"
}
trap cleanup EXIT

ip netns add "${P}pc"
# `ip netns exec` needs a mount namespace of its own whose root is a mount point.
ip netns exec "${P}pc" true 2>/dev/null || skip "ip netns exec does not work here (root is no mount point?)"
ip link add lab0 netns "${P}dev" type veth peer name lab0 netns "${P}pc"
ip -n "${P}dev" addr add 10.213.0.11/24 dev lab0
ip -n "${P}pc" addr add 10.213.0.2/24 dev lab0
for ns in "${P}dev" "${P}pc"; do
  ip -n "$ns" link set lo up
  ip -n "$ns" link set lab0 up
done

start_avahi() { # name hostname
  local n=$1 dir=$D/$1
  mkdir -p "$dir"
  printf '[server]\nhost-name=%s\ndomain-name=local\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lab0\nenable-dbus=yes\n[wide-area]\nenable-wide-area=no\n[publish]\npublish-workstation=yes\npublish-hinfo=no\n' "$2" > "$dir/avahi.conf"
  ip netns exec "${P}$n" dbus-daemon --config-file=/usr/share/dbus-1/system.conf --address="unix:path=$dir/bus" \
    --nofork --nopidfile >"$dir/dbus.log" 2>&1 &
  for _ in $(seq 300); do [[ -S "$dir/bus" ]] && break; sleep 0.01; done
  ip netns exec "${P}$n" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus" sh -c \
    'mkdir -p /run/avahi-daemon && mount -t tmpfs -o mode=0755 tmpfs /run/avahi-daemon && exec avahi-daemon -f "$0"' \
    "$dir/avahi.conf" >"$dir/avahi.log" 2>&1 &
}
wait_avahi() {
  for _ in $(seq 500); do grep -q 'Server startup complete' "$D/$1/avahi.log" && return 0; sleep 0.02; done
  echo "avahi-daemon in $1 did not start:"; cat "$D/$1/avahi.log"; return 1
}

start_avahi dev loomcast-test1
start_avahi pc test-pc
wait_avahi dev
wait_avahi pc
ip netns exec "${P}dev" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$D/dev/bus" \
  avahi-publish -s "Loomcast shell" _ssh._tcp 22 >"$D/dev/publish.log" 2>&1 &

out=$(ip netns exec "${P}pc" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$D/pc/bus" QT_QPA_PLATFORM=offscreen "$probe" 4)
echo "$out"
echo "$out" | grep -q '^loomcast-test1 \[.*\]|_workstation._tcp|loomcast-test1.local|10.213.0.11$' \
  || { echo "FAIL: the workstation service of loomcast-test1 was not resolved"; exit 1; }
echo "$out" | grep -q '^Loomcast shell|_ssh._tcp|loomcast-test1.local|10.213.0.11$' \
  || { echo "FAIL: the ssh service of loomcast-test1 was not resolved"; exit 1; }
if [[ -n "$scan_probe" ]]; then
  # The whole scan through the device store: only the adapter is listed (the pc's own
  # workstation announcement is no adapter), with its IPv4 address first.
  scan=$(ip netns exec "${P}pc" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$D/pc/bus" HOME="$D/home" \
    XDG_CONFIG_HOME="$D/home/.config" XDG_DATA_HOME="$D/home/.local/share" "$scan_probe")
  echo "$scan"
  echo "$scan" | grep -q '^loomcast-test1.local|10.213.0.11|' || { echo "FAIL: the scan did not list loomcast-test1"; exit 1; }
  ! echo "$scan" | grep -qi 'test-pc' || { echo "FAIL: the scan listed a host that is no adapter"; exit 1; }
  echo "$scan" | grep -q '^status: 1 device found$' || { echo "FAIL: unexpected status line"; exit 1; }
fi
echo "PASS"
