#!/usr/bin/env bash
# own-xvfb.sh WxHxD COMMAND [ARGS...]
#
# Runs COMMAND with DISPLAY and XAUTHORITY set for a virtual X server of its own, and stops the
# server after.
#
# Why not `xvfb-run -a`: it picks a display number by looking for lock files before its server
# takes the number, its server resets each time the last client leaves, and the server's messages
# go nowhere. A script here that kills the program and starts it again once lost its display that
# way in a loaded run, with nothing left to say why. Here the server takes a free display itself
# (-displayfd) and reports it once it accepts connections, it never resets (-noreset), and if it
# ends during the command its status and messages are printed.
# Only holders of the cookie may connect: the server loads every cookie in its file whatever
# display the entry names, so the cookie is stored under a placeholder display before the start
# and under the real one once the server has said which it took.
# Every variable of this script starts with ox_, so none replaces one the caller exported.
set -euo pipefail
ox_screen=$1
shift
ox_dir=$(mktemp -d)
ox_server=
ox_stop() {
  if [ -n "$ox_server" ]; then
    kill "$ox_server" 2>/dev/null || true
    wait "$ox_server" 2>/dev/null || true
  fi
  rm -rf "$ox_dir"
}
trap ox_stop EXIT
export XAUTHORITY=$ox_dir/Xauthority
ox_cookie=$(mcookie)
touch "$XAUTHORITY"
xauth add :65535 . "$ox_cookie"
Xvfb -displayfd 3 -screen 0 "$ox_screen" -nolisten tcp -noreset -auth "$XAUTHORITY" \
  3>"$ox_dir/display" 2>"$ox_dir/server.log" &
ox_server=$!
ox_display=
for _ in $(seq 200); do
  ox_display=$(head -n1 "$ox_dir/display")
  [ -z "$ox_display" ] || break
  kill -0 "$ox_server" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$ox_display" ]; then
  echo "own-xvfb: the virtual X server did not start:" >&2
  cat "$ox_dir/server.log" >&2
  exit 1
fi
xauth add ":$ox_display" . "$ox_cookie"
ox_status=0
DISPLAY=:$ox_display "$@" || ox_status=$?
# A server that went away under the command explains the command's failure; say so.
if ! kill -0 "$ox_server" 2>/dev/null; then
  wait "$ox_server" && ox_code=0 || ox_code=$?
  ox_server=
  echo "own-xvfb: the virtual X server on :$ox_display ended during the run (status $ox_code):" >&2
  cat "$ox_dir/server.log" >&2
  [ "$ox_status" -ne 0 ] || ox_status=1
fi
exit "$ox_status"
