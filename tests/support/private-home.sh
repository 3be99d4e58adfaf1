#!/bin/sh
# Runs one test (its program and arguments) with a private, empty home: HOME, the XDG data,
# configuration, cache and state folders and a 0700 runtime folder all lie in a fresh folder
# that is removed afterwards. So no test reads the user's settings or writes into the user's
# home (file-dialog history, preview cache, staging folder ...), whoever runs ctest.
# The test also gets a session bus of its own (see below), so no program it starts reaches the
# caller's session bus, its keyring or its desktop services.
set -u
base=$(mktemp -d "${TMPDIR:-/tmp}/loomcast-test-home.XXXXXXXX") || exit 1
HOME=$base/home
XDG_CONFIG_HOME=$HOME/.config
XDG_CACHE_HOME=$HOME/.cache
XDG_DATA_HOME=$HOME/.local/share
XDG_STATE_HOME=$HOME/.local/state
XDG_RUNTIME_DIR=$base/run
export HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_RUNTIME_DIR
# The folder goes whichever way this script ends: on its own, by a signal (trap), or by ctest's
# time-out, which kills this script and everything it started with SIGKILL. For that case a
# watcher outside the killed tree (its parent exits at once, so it is nobody's child here) waits
# for this script to end, then removes the folder.
bus=
trap '[ -z "$bus" ] || kill "$bus" 2>/dev/null; rm -rf "$base"' EXIT
trap 'exit 143' TERM INT HUP
(setsid sh -c 'tail --pid="$1" -f /dev/null 2>/dev/null; rm -rf "$2"' private-home-watcher "$$" "$base" \
  </dev/null >/dev/null 2>&1 &)
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR" || exit 1
# The session bus: one per run, its socket in the private folder, and nothing on it that starts by
# itself (tests/support/session-bus.conf: no keyring daemon comes to ask for a password; a test
# that needs a secret store runs one of its own). The address is always set, so no program falls
# back to the caller's bus or has libdbus start one on the display by itself (dbus-launch's
# autolaunch, with dbus-x11 installed). The bus ends with this script, also when ctest kills it
# (the parent's death signal). Without dbus-daemon the address names a socket that is not there,
# which programs take as no session bus.
DBUS_SESSION_BUS_ADDRESS=unix:path=$base/bus
if command -v dbus-daemon >/dev/null && command -v setpriv >/dev/null; then
  setpriv --pdeathsig KILL dbus-daemon --config-file="$(dirname "$0")/session-bus.conf" --nofork --nopidfile \
    --address="unix:path=$base/bus" --print-address=3 3>"$base/bus.address" 2>"$base/bus.log" </dev/null &
  bus=$!
  while [ ! -s "$base/bus.address" ] && kill -0 "$bus" 2>/dev/null; do
    sleep 0.01
  done
  if [ -s "$base/bus.address" ]; then
    DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$base/bus.address")
  else
    echo "private-home: the test's session bus did not start:" >&2
    cat "$base/bus.log" >&2
    exit 1
  fi
fi
export DBUS_SESSION_BUS_ADDRESS
# Not exec: the folder is removed when the test ends.
"$@"
