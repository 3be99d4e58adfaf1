#!/usr/bin/env bash
# The keyboard journey: the real program under a virtual X server, against two fake adapters on
# loopback addresses, used with keys only by the journey driver (mode "keys", see JourneyPlugin.cpp):
# both adapters added by address, Tab to the device list, Down to the second adapter, into its
# files, a folder opened, two files selected with Shift and downloaded into a typed folder, a ZIP
# archive typed into the upload dialog with one of its rows switched off in the ZIP sheet, F2
# renames a file, Delete asks about the renamed file and Return keeps it, Backspace goes back, and
# Ctrl+W closes the main window as its close button does: with no tray host that ends the program.
set -euo pipefail
app=$1 adapter=$2 plugins=$3 screens=${4:-screens}
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 0; }
[ -f "$plugins/generic/libloomcastjourney.so" ] || { echo "SKIP: the journey driver was not built"; exit 0; }
own_xvfb=$(cd "$(dirname "$0")/../support" && pwd)/own-xvfb.sh
mkdir -p "$screens"
rm -f "$screens"/keys-*.png
work=$(mktemp -d)
adapters=()
cleanup() { for p in "${adapters[@]}"; do kill "$p" 2>/dev/null || true; done; [ -n "${JOURNEY_KEEP:-}" ] || rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$work/journey.log" 2>/dev/null; tail -20 "$work/app.log" 2>/dev/null; exit 1; }

# Two fake adapters on free loopback addresses (never 127.0.0.1), the second with a folder to open.
addresses=()
for n in 1 2; do
  for try in $(seq 20); do
    address=127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))
    "$adapter" --address "$address" --file Flowers/daisy.pes --file Flowers/lily.pes --file Flowers/rose.pes \
      --file notes.pes >"$work/adapter$n.log" 2>&1 & pid=$!
    for i in $(seq 100); do grep -q "^fake adapter on" "$work/adapter$n.log" && break; kill -0 $pid 2>/dev/null || break; sleep 0.05; done
    if grep -q "^fake adapter on" "$work/adapter$n.log"; then adapters+=("$pid"); addresses+=("$address"); break; fi
  done
done
[ ${#addresses[@]} = 2 ] || fail "the fake adapters did not start"
echo "fake adapters on ${addresses[*]}"

mkdir -p "$work/home/run" "$work/home/Designs" "$work/downloads"
chmod 0700 "$work/home/run"
# The archive the upload dialog is given: three designs, one of which the ZIP sheet leaves out.
python3 -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for n in ("a.pes", "b.pes", "c.pes"): z.writestr(n, "design " + n)' "$work/home/Designs/spring.zip" ||
  { echo "SKIP: python3 cannot write the archive"; exit 0; }
export QT_PLUGIN_PATH=$plugins QT_QPA_GENERIC_PLUGINS=loomcastjourney:keys
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
  XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/home/run
export JOURNEY_ADDRESSES="${addresses[*]}" JOURNEY_ADAPTER_LOG=$work/adapter2.log JOURNEY_SCREENS=$screens \
  JOURNEY_LOG=$work/journey.log JOURNEY_DOWNLOADS=$work/downloads JOURNEY_ZIP=$work/home/Designs/spring.zip
export work app

"$own_xvfb" 1280x800x24 bash -euo pipefail -c '
  "$app" >"$work/app.log" 2>&1 & pid=$!
  t0=$(date +%s)
  while kill -0 $pid 2>/dev/null; do
    (( $(date +%s) - t0 < 180 )) || { kill $pid; echo "the program did not end"; exit 1; }
    sleep 0.1
  done
  wait $pid && status=0 || status=$?
  echo "the program ended with status $status"
  exit $status
' || fail "the program did not end well"
echo "--- steps"
cat "$work/journey.log"
grep -q "^FAIL" "$work/journey.log" && fail "a step failed"
grep -q "^closing " "$work/journey.log" || fail "the walk did not reach Ctrl+W"
echo "keyboard journey passed; screenshots: $screens/keys-*.png"
