#!/usr/bin/env bash
# The real program under a virtual X server, started as every test starts a program (through
# tests/support/private-home.sh), never reaches the session bus of whoever runs the tests, nor one
# that libdbus starts on the display by itself (dbus-launch's autolaunch, dbus-x11 is installed on
# desktops): it runs on the test's own bus, on which no keyring daemon starts.
#  1. control: started without the wrapper, with DBUS_SESSION_BUS_ADDRESS naming a socket this
#     test owns and watches, the program connects to it (so the watch sees a program that would);
#  2. the same address in the caller's environment, through the wrapper: no connection arrives;
#     the program's address is the wrapper's bus, its connection is on it, and that bus starts no
#     secret store;
#  3. no address at all (where libdbus would autolaunch a bus on the display): the same, and no
#     autolaunched bus's address was stored in the home (~/.dbus/session-bus).
set -euo pipefail
app=$1
for tool in Xvfb xdotool dbus-daemon dbus-send; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 0
  fi
done
support=$(cd "$(dirname "$0")/../support" && pwd)
work=$(mktemp -d)
watcher=
cleanup() {
  [ -z "$watcher" ] || kill "$watcher" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# The caller's bus: every connection is noted and closed at once (a program would connect before
# its first call; closing keeps it from waiting on an answer that never comes).
/usr/bin/python3 - "$work/caller-bus" "$work/connections" <<'PY' &
import os, socket, sys
server = socket.socket(socket.AF_UNIX)
server.bind(sys.argv[1])
server.listen(16)
open(sys.argv[2], "w").close()
while True:
    peer, _ = server.accept()
    with open(sys.argv[2], "a") as log:
        log.write("connection\n")
    peer.close()
PY
watcher=$!
for _ in $(seq 200); do [ -e "$work/connections" ] && break; sleep 0.05; done
[ -e "$work/connections" ] || fail "the watched socket did not start"
caller_bus=unix:path=$work/caller-bus
connections() { wc -l <"$work/connections"; }
export app work support

# 1. The control: no wrapper, the watched address.
home=$work/home-control
mkdir -p "$home/run"
chmod 0700 "$home/run"
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache \
  XDG_RUNTIME_DIR=$home/run DBUS_SESSION_BUS_ADDRESS=$caller_bus \
  "$support/own-xvfb.sh" 1280x800x24 bash -euo pipefail -c '
    "$app" >"$work/control.log" 2>&1 & pid=$!
    for _ in $(seq 600); do
      [ "$(wc -l <"$work/connections")" -gt 0 ] && break
      kill -0 $pid 2>/dev/null || break
      sleep 0.05
    done
    kill -TERM $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
  '
[ "$(connections)" -gt 0 ] || fail "control: the program started without the wrapper never connected to the watched bus"
echo "control: without the wrapper the program connected to the watched bus ($(connections) connection(s))"
: >"$work/connections"

# 2 and 3: through the wrapper, as ctest starts every test.
for row in watched autolaunch; do
  if [ $row = watched ]; then
    export DBUS_SESSION_BUS_ADDRESS=$caller_bus
  else
    unset DBUS_SESSION_BUS_ADDRESS
  fi
  export row
  sh "$support/private-home.sh" "$support/own-xvfb.sh" 1280x800x24 bash -euo pipefail -c '
    source "$support/x11-wait.sh"
    fail() { echo "FAIL: $row: $*"; tail -n 20 "$work/$row.log"; exit 1; }
    "$app" >"$work/$row.log" 2>&1 & pid=$!
    trap "kill $pid 2>/dev/null || true" EXIT
    win=$(find_window 30 --onlyvisible --name "^Loomcast\$") || fail "no main window"
    # The address the program was given: the bus in the private folder of the wrapper.
    given=$(tr "\0" "\n" <"/proc/$pid/environ" | sed -n "s/^DBUS_SESSION_BUS_ADDRESS=//p")
    [ "$given" = "$DBUS_SESSION_BUS_ADDRESS" ] || fail "the program has the bus address \"$given\""
    case $given in
      "unix:path=$(dirname "$HOME")/bus,"*) ;;
      *) fail "the bus $given is not the one of the private folder $(dirname "$HOME")" ;;
    esac
    # The program is on it: besides this call, a connection of its own.
    for _ in $(seq 200); do
      names=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames)
      clients=$(grep -c "string \":" <<<"$names" || true)
      [ "$clients" -lt 2 ] || break
      sleep 0.05
    done
    [ "$clients" -ge 2 ] || fail "the program is not on its own bus: $names"
    # Nothing on it starts a secret store (which would ask for a new keyring password).
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.ListActivatableNames | grep -q "org.freedesktop.secrets"; then
      fail "the test bus starts a secret store"
    fi
    [ ! -e "$HOME/.dbus" ] || fail "a bus address was stored in the home: $(ls -R "$HOME/.dbus")"
    kill -TERM $pid
    wait $pid 2>/dev/null || true
    echo "$row: the program ran on the bus of the wrapper, $given ($((clients - 1)) connection(s) besides this call)"
  '
  [ "$(connections)" -eq 0 ] || fail "$row: the program reached the watched bus ($(connections) connection(s))"
  echo "$row: no connection arrived at the watched bus"
done
echo "all rows passed"
