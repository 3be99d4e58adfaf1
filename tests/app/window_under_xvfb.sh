#!/usr/bin/env bash
# Starts the real program under a virtual X server, waits for its main window, checks its size
# and saves a screenshot next to the test's build folder.
set -euo pipefail
app=$1
shot=${2:-loomcast-main-window.png}
for tool in xvfb-run xdotool import; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 0
  fi
done
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  "$0" & pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT
  win=$(timeout 20 xdotool search --sync --onlyvisible --name "^Loomcast$" | head -n1)
  [ -n "$win" ] || { echo "no Loomcast window appeared"; exit 1; }
  geometry=$(xdotool getwindowgeometry "$win" | sed -n "s/.*Geometry: //p")
  echo "window $win geometry $geometry"
  sleep 0.5
  import -window root "$1"
  [ "$geometry" = "1100x680" ] || { echo "unexpected size $geometry"; exit 1; }
' "$app" "$shot"
test -s "$shot"
echo "screenshot: $shot"
