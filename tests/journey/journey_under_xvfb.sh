#!/usr/bin/env bash
# One journey through the real program under a virtual X server (no tray host), against the fake
# adapter on a loopback address. A driver loaded into the program (a Qt generic plugin) walks:
# start; add the adapter by address; make and open a folder; upload a VP4, an EXP with its INF and
# a DST through the upload dialog; thumbnails; the detail panel; the preview window; download;
# rename; delete; a device sheet; Quit (the process ends). Then a second start with the same home
# (the adapter added by address is listed again) whose main window is closed as a window
# manager closes it: with no tray host the process ends.
# The fake adapter's request log is read: no request repeated within a step, nothing after Quit.
set -euo pipefail
app=$1 adapter=$2 designs_tool=$3 closer=$4 plugins=$5 screens=${6:-screens}
for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then echo "SKIP: $tool is not installed"; exit 0; fi
done
own_xvfb=$(cd "$(dirname "$0")/../support" && pwd)/own-xvfb.sh
[ -f "$plugins/generic/libloomcastjourney.so" ] || { echo "SKIP: the journey driver was not built"; exit 0; }
mkdir -p "$screens"
work=$(mktemp -d)
adapter_pid=
cleanup() { [ -n "$adapter_pid" ] && kill "$adapter_pid" 2>/dev/null; [ -n "${JOURNEY_KEEP:-}" ] || rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$work/designs" "$work/downloads" "$work/home/run"
chmod 0700 "$work/home/run"
"$designs_tool" "$work/designs" || fail "could not write the designs"

# The fake adapter on a free loopback address (never 127.0.0.1).
for try in $(seq 20); do
  address=127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))
  "$adapter" --address "$address" >"$work/adapter.log" 2>"$work/adapter.err" & adapter_pid=$!
  for i in $(seq 100); do grep -q "^fake adapter on" "$work/adapter.log" 2>/dev/null && break; kill -0 $adapter_pid 2>/dev/null || break; sleep 0.05; done
  grep -q "^fake adapter on" "$work/adapter.log" && break
  adapter_pid=
done
[ -n "$adapter_pid" ] || fail "the fake adapter did not start"
echo "fake adapter on $address"

x11wait=$(cd "$(dirname "$0")/../support" && pwd)/x11-wait.sh
export app closer work address screens x11wait
export QT_PLUGIN_PATH=$plugins
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
  XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/home/run
export JOURNEY_ADAPTER_LOG=$work/adapter.log JOURNEY_ADDRESS=$address JOURNEY_DESIGNS=$work/designs \
  JOURNEY_DOWNLOADS=$work/downloads JOURNEY_SCREENS=$screens JOURNEY_LOG=$work/journey.log
export QT_LOGGING_RULES="loomcast.App.info=true"
# The session bus is the test's own (tests/support/private-home.sh): no keyring daemon, so the
# identity lives in the private file.

cd "$work/designs"
"$own_xvfb" 1400x900x24 bash -euo pipefail -c '
  source "$x11wait"
  fail() { echo "FAIL: $*"; cat "$JOURNEY_LOG" 2>/dev/null; tail -20 "$work/app1.log" "$work/app2.log" "$JOURNEY_ADAPTER_LOG" 2>/dev/null; ls -la "$JOURNEY_DOWNLOADS"; exit 1; }
  lines() { wc -l <"$JOURNEY_ADAPTER_LOG"; }
  wait_for_line() { # pattern seconds
    local i; for i in $(seq $(( $2 * 20 ))); do grep -q "$1" "$JOURNEY_LOG" 2>/dev/null && return 0; kill -0 $pid 2>/dev/null || return 1; sleep 0.05; done; return 1
  }

  # First start: the walk, ended by "Quit Loomcast".
  QT_QPA_GENERIC_PLUGINS=loomcastjourney:first "$app" >"$work/app1.log" 2>&1 & pid=$!
  wait_for_line "^quit " 300 || fail "the walk did not reach Quit"
  t0=$(date +%s%N)
  while kill -0 $pid 2>/dev/null; do
    (( ($(date +%s%N) - t0) / 1000000000 < 20 )) || fail "the program did not end after Quit"
    sleep 0.05
  done
  wait $pid && status=0 || status=$?
  echo "Quit: the process ended after $(( ($(date +%s%N) - t0) / 1000000 )) ms with status $status"
  [ "$status" = 0 ] || fail "exit status $status"
  grep -q "Terminated" "$work/app1.log" || fail "no termination steps in the log"
  grep "^FAIL" "$JOURNEY_LOG" && fail "a step failed"
  at_quit=$(sed -n "s/^quit adapter-lines=//p" "$JOURNEY_LOG")
  after=$(lines)
  echo "requests logged at Quit: $at_quit, after the process ended: $after"
  [ "$after" = "$at_quit" ] || { tail -n +$((at_quit + 1)) "$JOURNEY_ADAPTER_LOG"; fail "requests were sent after Quit"; }
  cp "$JOURNEY_LOG" "$work/journey-first.log"

  # Second start with the same home: the adapter added by address is listed again; then the
  # window is closed with no tray host, which ends the program.
  : >"$JOURNEY_LOG"
  QT_QPA_GENERIC_PLUGINS=loomcastjourney:restart "$app" >"$work/app2.log" 2>&1 & pid=$!
  wait_for_line "^ready-to-close" 120 || fail "the second start did not list the adapter again"
  win=$(find_window 10 --onlyvisible --name "^Loomcast\$") || true
  [ -n "$win" ] || fail "no main window in the second start"
  "$closer" "$win"
  t0=$(date +%s%N)
  while kill -0 $pid 2>/dev/null; do
    (( ($(date +%s%N) - t0) / 1000000000 < 20 )) || fail "closing the window without a tray host did not end the program"
    sleep 0.05
  done
  wait $pid || true
  echo "close without tray host: the process ended after $(( ($(date +%s%N) - t0) / 1000000 )) ms"
  cat "$work/journey-first.log" "$JOURNEY_LOG" >"$work/journey-all.log"
'
echo "--- steps"
cat "$work/journey-all.log"
echo "--- requests the fake adapter received"
tail -n +2 "$work/adapter.log"

# No request repeated within one step of the first start.
repeated=$(awk -v steps="$work/journey-first.log" '
  BEGIN { n = 0; while ((getline l < steps) > 0) if (match(l, /adapter-lines=[0-9]+/)) { split(l, w, " "); bound[++n] = substr(l, RSTART + 14) + 0; name[n] = w[2] } }
  NR > 1 { step = ""; for (i = 1; i <= n; ++i) if (NR <= bound[i]) { step = name[i]; break }
           if (step == "") next  # the second start is not walked step by step
           # One upload request per file (the log line does not carry the name).
           if ($0 == "POST /api/upload/file") next
           # Opening the file types sheet loads the list while the refresh of the adapter just
           # added fetches it too: both are asked for.
           if (step == "device-sheet-file-types" && $0 == "GET /api/extensions") next
           key = step SUBSEP $0; if (seen[key]++ == 1) print step ": " $0 }
' "$work/adapter.log")
if [ -n "$repeated" ]; then
  echo "--- requests sent twice within one step"
  echo "$repeated"
  fail "requests were repeated"
fi
echo "journey passed; screenshots: $screens/journey-*.png"
