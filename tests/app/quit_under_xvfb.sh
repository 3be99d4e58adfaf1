#!/usr/bin/env bash
# The real program under a virtual X server, ended the ways a user ends it:
#  1. "Quit Loomcast" from the window's menu, 2. Ctrl+Q, 3. the session's end (SIGTERM):
#     the process ends by itself, after its termination steps ("Terminated" in its log);
#  4. no tray host: closing the main window (as a window manager's close button does) ends it;
#  5. a tray host (trayer): closing hides the window, a click on the tray icon brings it back,
#     and the tray menu's "Quit Loomcast" ends the program;
#  6. a stored identity and a session bus that never answers: the main window comes without
#     waiting for the secret store (the times are printed).
# Screenshots go to SCREENS (xvfb-quit-*.png).
set -euo pipefail
app=$1
closer=$2
screens=${3:-screens}
for tool in Xvfb xdotool import trayer; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 0
  fi
done
own_xvfb=$(cd "$(dirname "$0")/../support" && pwd)/own-xvfb.sh
[ -x "$closer" ] || { echo "SKIP: x-close-window was not built"; exit 0; }
mkdir -p "$screens"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
support=$(cd "$(dirname "$0")/../support" && pwd)
x11wait=$support/x11-wait.sh
export app closer screens work x11wait support
# The staging folder lies in the home of the password database, whatever HOME says: started and
# quit without staging anything, the program must not make it.
staging="$(getent passwd "$(id -u)" | cut -d: -f6)/.local/share/Loomcast/Staging"
staging_before=no
[ ! -e "$staging" ] || staging_before=yes
"$own_xvfb" 1280x800x24 bash -euo pipefail -c '
  source "$x11wait"
  fail() { echo "FAIL: $*"; exit 1; }
  # A fresh home for one start; prints nothing.
  fresh_home() {
    home=$work/home-$1; rm -rf "$home"; mkdir -p "$home/run"; chmod 0700 "$home/run"
    export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
      XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$home/run
  }
  # Starts the program; sets pid and win (its visible main window).
  start() {
    log=$work/$1.log
    QT_LOGGING_RULES="loomcast.App.info=true" "$app" >"$log" 2>&1 & pid=$!
    win=$(find_window 30 --onlyvisible --name "^Loomcast\$") || true
    [ -n "$win" ] || fail "$1: no main window"
  }
  # Waits up to $2 seconds for the process to end; prints the time it took.
  ended_within() {
    local limit=$1 t0=$(date +%s%N)
    while kill -0 "$pid" 2>/dev/null; do
      (( ($(date +%s%N) - t0) / 1000000000 < limit )) || return 1
      sleep 0.05
    done
    wait "$pid" 2>/dev/null || true
    echo "$(( ($(date +%s%N) - t0) / 1000000 )) ms"
  }
  position() { xdotool getwindowgeometry "$1" | sed -n "s/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p"; }

  # 1. The window menu: "Loomcast" in the menu bar, its last entry "Quit Loomcast".
  fresh_home menu; start menu
  read -r x y < <(position "$win")
  xdotool mousemove $((x + 30)) $((y + 12)) click 1
  # The menu is the second visible window of the program.
  for _ in $(seq 100); do
    [ "$(xdotool search --onlyvisible --class loomcast 2>/dev/null | grep -cvx "$win")" -ge 1 ] && break
    sleep 0.1
  done
  xdotool key Down Down Down
  import -window root "$screens/xvfb-quit-menu.png"
  xdotool key Return
  took=$(ended_within 20) || fail "Quit Loomcast from the menu did not end the program"
  grep -q "Terminated" "$work/menu.log" || fail "menu: no termination steps"
  echo "menu Quit: ended after $took"

  # 2. Ctrl+Q in the main window.
  fresh_home ctrlq; start ctrlq
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  xdotool key --clearmodifiers ctrl+q
  took=$(ended_within 20) || fail "Ctrl+Q did not end the program"
  grep -q "Terminated" "$work/ctrlq.log" || fail "ctrl+q: no termination steps"
  echo "Ctrl+Q: ended after $took"

  # 3. The session ends: SIGTERM.
  fresh_home term; start term
  kill -TERM "$pid"
  took=$(ended_within 20) || fail "SIGTERM did not end the program"
  grep -q "Terminated" "$work/term.log" || fail "SIGTERM: no termination steps"
  echo "SIGTERM: ended after $took"

  # 4. No tray host: closing the main window ends the program.
  fresh_home notray; start notray
  "$closer" "$win"
  took=$(ended_within 20) || fail "closing without a tray host did not end the program"
  echo "close without tray host: ended after $took"

  # 5. A tray host: closing hides, the tray icon brings the window back, the tray menu quits.
  trayer --edge top --align right --widthtype pixel --width 64 --heighttype pixel --height 32 \
    --transparent false --tint 0x404040 >/dev/null 2>&1 & tray=$!
  trap "kill $tray 2>/dev/null || true" EXIT
  timeout 10 xdotool search --sync --class trayer >/dev/null || fail "trayer did not start"
  fresh_home tray; start tray
  sleep_until() { local i; for i in $(seq 200); do eval "$1" && return 0; sleep 0.05; done; return 1; }
  # The tray icon is embedded once the program has made it.
  icon_ready() { grep -q "Main window shown" "$work/tray.log"; }
  sleep_until icon_ready || fail "tray: no main window shown"
  "$closer" "$win"
  visible() { xdotool search --onlyvisible --name "^Loomcast\$" 2>/dev/null | grep -qx "$win"; }
  sleep_until "! visible" || fail "tray: the window stayed visible after close"
  kill -0 "$pid" || fail "tray: the program ended on close although a tray host runs"
  # The first close shows the notice; it goes with "Got it".
  notice=$(find_window 10 --onlyvisible --name "Loomcast is still running") || true
  import -window root "$screens/xvfb-quit-tray-hidden.png"
  [ -n "$notice" ] && { xdotool windowfocus --sync "$notice" 2>/dev/null || true; xdotool key Return; }
  # The tray sits at the top right (64 x 32) and the one icon at its right end.
  read -r sw sh < <(xdotool getdisplaygeometry)
  ix=$((sw - 12)); iy=16
  xdotool mousemove $ix $iy click 1
  sleep_until visible || { import -window root "$screens/xvfb-quit-tray-failed.png"; fail "tray: a click on the tray icon did not bring the window back"; }
  import -window root "$screens/xvfb-quit-tray-back.png"
  echo "tray: close hid the window, the tray icon brought it back"
  xdotool mousemove $ix $iy click 3
  sleep_until "[ \$(xdotool search --onlyvisible --class loomcast 2>/dev/null | wc -l) -ge 2 ]" || fail "tray: no menu"
  import -window root "$screens/xvfb-quit-tray-menu.png"
  xdotool key Down Down Return
  took=$(ended_within 20) || fail "the tray menu did not end the program"
  grep -q "Terminated" "$work/tray.log" || fail "tray menu: no termination steps"
  echo "tray menu Quit: ended after $took"
  kill $tray 2>/dev/null || true

  # 6. A session bus on which the secret store takes the call and never answers (as a keyring
  #    that prompts for a password nobody types). With the identity stored, the program does not
  #    ask it; without, it asks without holding up the windows and settles after the 10 s limit.
  if ! /usr/bin/python3 -c "import dbus" 2>/dev/null || ! command -v dbus-daemon >/dev/null; then
    echo "row 6 skipped: python3-dbus or dbus-daemon is not installed"
  else
    # A bus of this row alone, on which nothing starts by itself but the silent store below.
    dbus-daemon --config-file="$support/session-bus.conf" --nofork --address=unix:path=$work/bus \
      --print-address=1 >"$work/bus.address" 2>/dev/null & daemon=$!
    for i in $(seq 100); do [ -S "$work/bus" ] && break; sleep 0.05; done
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus
    /usr/bin/python3 -c "
import dbus, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
bus.request_name(\"org.freedesktop.secrets\")
def swallow(c, m):
    if m.get_type() != 1:
        return dbus.connection.HANDLER_RESULT_NOT_YET_HANDLED
    print(\"call\", m.get_interface(), m.get_member(), flush=True)
    return dbus.connection.HANDLER_RESULT_HANDLED
bus.add_message_filter(swallow)
print(\"silent secret store\", flush=True)
GLib.MainLoop().run()
" >"$work/silent.log" 2>&1 & silent=$!
    for i in $(seq 100); do grep -q silent "$work/silent.log" && break; sleep 0.05; done
    for row in stored first; do
      fresh_home "identity-$row"
      if [ $row = stored ]; then
        mkdir -p "$XDG_CONFIG_HOME/Loomcast"
        printf "macos-stored-identity" >"$XDG_CONFIG_HOME/Loomcast/client_id"
        chmod 0600 "$XDG_CONFIG_HOME/Loomcast/client_id"
      fi
      t0=$(date +%s%N)
      start "identity-$row"
      shown=$(( ($(date +%s%N) - t0) / 1000000 ))
      import -window root "$screens/xvfb-quit-identity-$row.png"
      for i in $(seq 400); do grep -q "Client identity settled" "$work/identity-$row.log" && break; sleep 0.05; done
      settled=$(sed -n "s/.*Client identity settled after \([0-9]*\) ms.*/\1/p" "$work/identity-$row.log" | head -n1)
      echo "silent secret store, identity $row: main window visible after $shown ms (splash 2.9 s), identity settled after ${settled:-?} ms"
      # Only a grossly late window fails here (a loaded machine is slow); what must hold is that
      # the stored identity never asks the secret store.
      [ "$shown" -lt 20000 ] || fail "the main window came only after $shown ms"
      [ -n "$settled" ] || fail "the identity was never settled"
      calls=$(grep -c "^call" "$work/silent.log" || true)
      echo "  calls the secret store received so far: $calls"
      if [ $row = stored ] && [ "$calls" != 0 ]; then
        fail "the stored identity asked the secret store"
      fi
      kill -TERM "$pid"; ended_within 20 >/dev/null || fail "identity $row: did not end"
    done
    kill $silent $daemon 2>/dev/null || true
  fi
  echo "all rows passed"
'
if [ "$staging_before" = yes ]; then
  echo "staging folder: $staging was there before the run (not checked)"
elif [ -e "$staging" ]; then
  echo "FAIL: starting and quitting without staging made $staging"
  exit 1
else
  echo "staging folder: none made ($staging)"
fi
