#!/bin/sh
# Runs one test (its program and arguments) with a private, empty home: HOME, the XDG data,
# configuration, cache and state folders and a 0700 runtime folder all lie in a fresh folder
# that is removed afterwards. So no test reads the user's settings or writes into the user's
# home (file-dialog history, preview cache, staging folder ...), whoever runs ctest.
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
trap 'rm -rf "$base"' EXIT
trap 'exit 143' TERM INT HUP
(setsid sh -c 'tail --pid="$1" -f /dev/null 2>/dev/null; rm -rf "$2"' private-home-watcher "$$" "$base" \
  </dev/null >/dev/null 2>&1 &)
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR" || exit 1
# Not exec: the folder is removed when the test ends.
"$@"
