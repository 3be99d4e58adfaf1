#!/usr/bin/env bash
# Starts the real program under a virtual X server: screenshots of the splash (~1 s) and of the
# main window (~4 s, default size); a second start with loomcast://share reaches the first and
# exits 0; after the first is killed, its stale socket does not block a new start.
set -euo pipefail
app=$1
screens=${2:-screens}
for tool in Xvfb xdotool import; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 0
  fi
done
own_xvfb=$(cd "$(dirname "$0")/../support" && pwd)/own-xvfb.sh
mkdir -p "$screens"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 0700 "$home/run"
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home/run \
"$own_xvfb" 1280x800x24 bash -c '
  app=$0; screens=$1; source "$2"
  "$app" & pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT
  sleep 1
  import -window root "$screens/xvfb-splash.png"
  win=$(find_window 20 --onlyvisible --name "^Loomcast$") || true
  [ -n "$win" ] || { echo "no Loomcast window appeared"; exit 1; }
  geometry=$(xdotool getwindowgeometry "$win" | sed -n "s/.*Geometry: //p")
  echo "window $win geometry $geometry"
  sleep 1
  import -window root "$screens/xvfb-main-window.png"
  [ "$geometry" = "1100x680" ] || { echo "unexpected size $geometry"; exit 1; }
  # A second start hands its URL over and ends with 0; the first keeps running.
  timeout 10 "$app" loomcast://share || { echo "second start failed"; exit 1; }
  kill -0 $pid || { echo "first instance ended"; exit 1; }
  # A killed instance leaves its socket; the next start still comes up.
  kill -9 $pid; wait $pid 2>/dev/null || true
  ls "$XDG_RUNTIME_DIR"
  "$app" & pid=$!
  win=$(find_window 20 --onlyvisible --name "^Loomcast$") || true
  [ -n "$win" ] || { echo "no window after a stale socket"; exit 1; }
  kill -0 $pid || { echo "restart ended"; exit 1; }
  echo "restart after kill: ok"
' "$app" "$screens" "$(dirname "$0")/../support/x11-wait.sh"
test -s "$screens/xvfb-main-window.png"
echo "screenshots: $screens/xvfb-splash.png $screens/xvfb-main-window.png"
