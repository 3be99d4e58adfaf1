#!/usr/bin/env bash
# The real program as a screen reader meets it: under a virtual X server of 800 × 600, with the
# accessibility bus (AT-SPI) on a session bus of this test's own, never the caller's: the test
# starts that bus, switches accessibility on there as a screen reader does, starts the program on
# it and reads its accessibility tree with atspi_tree.py (device list and items, names, selection
# after a click). Two adapters added by address: a fake one and an address nothing answers on.
# Screenshots: SCREENS/atspi-main-800x600*.png.
set -euo pipefail
app=$1 adapter=$2 screens=${3:-screens}
here=$(cd "$(dirname "$0")" && pwd)
launcher=/usr/libexec/at-spi-bus-launcher
for tool in Xvfb xdotool import dbus-daemon dbus-send "$launcher"; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done
# Debian's python3 (python3-pyatspi); a python3 of its own earlier on PATH does not see it.
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "SKIP: python3-pyatspi is not installed"; exit 0; }
own_xvfb=$here/../support/own-xvfb.sh
mkdir -p "$screens"
rm -f "$screens"/atspi-*.png
work=$(mktemp -d)
pids=()
bus_pid=
# Everything this test started, by id: the fake adapter, the session bus and what that bus
# started for it (the accessibility bus launcher, its bus and registry), children first.
tree_of() {
  local child
  for child in $(pgrep -P "$1" || true); do tree_of "$child"; done
  echo "$1"
}
cleanup() {
  local p
  if [ -n "$bus_pid" ]; then
    for p in $(tree_of "$bus_pid"); do kill "$p" 2>/dev/null || true; done
  fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "${ATSPI_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; tail -20 "$work/app.log" 2>/dev/null || true; exit 1; }

# A fake adapter on a free loopback address (never 127.0.0.1), and an address where nothing
# answers (a second fake, stopped again).
start_adapter() { # start_adapter LOG -> address on stdout
  local address pid try
  for try in $(seq 20); do
    address=127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))
    "$adapter" --address "$address" --file rose.pes >"$1" 2>&1 & pid=$!
    for _ in $(seq 100); do grep -q "^fake adapter on" "$1" && break; kill -0 $pid 2>/dev/null || break; sleep 0.05; done
    if grep -q "^fake adapter on" "$1"; then echo "$address $pid"; return 0; fi
    kill $pid 2>/dev/null || true
  done
  return 1
}
read -r online online_pid < <(start_adapter "$work/adapter.log") || fail "the fake adapter did not start"
pids+=("$online_pid")
read -r silent silent_pid < <(start_adapter "$work/silent.log") || fail "the second fake adapter did not start"
kill "$silent_pid"; wait "$silent_pid" 2>/dev/null || true
echo "fake adapter on $online; nothing answers on $silent"

# A home of the test's own; the program lists both addresses as added by hand.
mkdir -p "$work/home/run" "$work/home/.config/Loomcast"
chmod 0700 "$work/home/run"
printf '[General]\nloomcast.addedDeviceAddresses=%s, %s\n' "$online" "$silent" >"$work/home/.config/Loomcast/Loomcast.conf"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
  XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/home/run
unset QT_ACCESSIBILITY QT_LINUX_ACCESSIBILITY_ALWAYS_ON

# The session bus of this test (the desktop's standard session configuration, so it starts the
# accessibility bus launcher when asked).
dbus-daemon --session --address="unix:path=$work/bus" --nofork --nopidfile --print-pid=3 \
  3>"$work/bus.pid" >"$work/bus.log" 2>&1 &
bus_pid=$!
for _ in $(seq 200); do [ -S "$work/bus" ] && break; sleep 0.05; done
[ -S "$work/bus" ] || fail "the session bus did not start: $(cat "$work/bus.log")"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus
export app screens here work

"$own_xvfb" 800x600x24 bash -euo pipefail -c '
  # Accessibility on, as a screen reader switches it on; the launcher starts on this bus.
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null
  "$app" >"$work/app.log" 2>&1 & pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT
  timeout 150 /usr/bin/python3 "$here/atspi_tree.py" "$screens" "Fake adapter" "$0"
' "$silent" || fail "the accessibility tree is not as it should be"
echo "accessibility tree through AT-SPI: ok; screenshots: $screens/atspi-*.png"
