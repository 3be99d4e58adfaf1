#!/bin/sh
# The programs as typed in a terminal: --help prints the usage (exit 0) without a display; an
# unknown option or no file prints it on standard error (exit 2); a program with a window says in
# one sentence that it needs a display that answers (exit 1), whether DISPLAY is unset or names
# a display nobody serves, instead of Qt's abort (exit 134); a missing file is said on standard
# error; a design whose name is not UTF-8 is read by its bytes (the thumbnailer at the sizes it
# draws and at those its painter draws, the preview page).
# Usage: command_lines.sh LOOMCAST UNINSTALL PREVIEW SHARE THUMBNAILER PREVIEW-FIXTURE
set -u
loomcast=$1 uninstall=$2 preview=$3 share=$4 thumbnailer=$5 fixture=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail=0
check() { # check NAME EXPECTED-STATUS PATTERN COMMAND...: the status, and PATTERN in the output
  name=$1 want=$2 pattern=$3
  shift 3
  out=$("$@" 2>&1)
  got=$?
  if [ "$got" -ne "$want" ] || ! printf '%s\n' "$out" | grep -q -- "$pattern"; then
    echo "FAIL: $name: status $got (want $want, output matching: $pattern), output:"
    printf '%s\n' "$out" | head -n 20
    fail=1
  else
    echo "PASS: $name"
  fi
}
nodisplay="env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM"
# A display nobody serves.
dead_number=987
while [ -e /tmp/.X11-unix/X$dead_number ]; do dead_number=$((dead_number + 1)); done
dead="env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:$dead_number"
offscreen="env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen"
"$fixture" dst rose.dst || exit 1
odd=$(printf 'ros\351.dst')
cp rose.dst "$odd" || exit 1
window="is a window and needs a display that answers"

check "loomcast --help" 0 "^Usage: loomcast " $nodisplay "$loomcast" --help
check "loomcast without a display" 1 "^loomcast: Loomcast $window (DISPLAY is not set)" $nodisplay "$loomcast"
check "loomcast with a dead display" 1 "^loomcast: Loomcast $window (the display \":$dead_number\" does not answer)" \
  $dead "$loomcast"
check "loomcast, unknown option" 2 "^loomcast: unknown option \"--frobnicate\"" $offscreen "$loomcast" --frobnicate

check "loomcast-uninstall --help" 0 "^Usage: loomcast-uninstall" $nodisplay "$uninstall" --help
check "loomcast-uninstall without a display" 1 "^loomcast-uninstall: the uninstaller $window (DISPLAY is not set)" \
  $nodisplay "$uninstall"
check "loomcast-uninstall with a dead display" 1 "^loomcast-uninstall: the uninstaller $window (the display" \
  $dead "$uninstall"
check "loomcast-uninstall, unknown option" 2 "unknown argument \"--frobnicate\"" $nodisplay "$uninstall" --frobnicate

check "loomcast-preview --help" 0 "^Usage: loomcast-preview" $nodisplay "$preview" --help
check "loomcast-preview, unknown option" 2 "^loomcast-preview: unknown option \"--frobnicate\"" \
  $nodisplay "$preview" --frobnicate rose.dst
check "loomcast-preview, no file" 2 "^loomcast-preview: no file given" $nodisplay "$preview"
check "loomcast-preview, missing file" 1 "^loomcast-preview: \"missing.dst\": No such file or directory" \
  $nodisplay "$preview" missing.dst
check "loomcast-preview without a display" 1 "^loomcast-preview: the preview $window (DISPLAY is not set)" \
  $nodisplay "$preview" rose.dst
check "loomcast-preview with a dead display" 1 "^loomcast-preview: the preview $window (the display" \
  $dead "$preview" rose.dst
check "loomcast-preview --html, a name that is not UTF-8" 0 "<div class=\"file-name\">ros" \
  $dead "$preview" --html "$odd"

check "loomcast-share --help" 0 "^Usage: loomcast-share FILE" $nodisplay "$share" --help
check "loomcast-share, unknown option" 2 "^loomcast-share: unknown option \"--frobnicate\"" \
  $nodisplay "$share" --frobnicate rose.dst
check "loomcast-share, no file" 2 "^loomcast-share: no file given" $nodisplay "$share"
check "loomcast-share, missing file" 1 "^loomcast-share: \"missing.dst\": No such file or directory" \
  $nodisplay "$share" missing.dst
check "loomcast-share with a dead display" 1 "^loomcast-share: \"missing.dst\": No such file or directory" \
  $dead "$share" missing.dst

check "loomcast-thumbnailer --help" 0 "^Usage: loomcast-thumbnailer -s SIZE INPUT OUTPUT" $nodisplay "$thumbnailer" --help
check "loomcast-thumbnailer, unknown option" 64 "^usage: loomcast-thumbnailer" $nodisplay "$thumbnailer" --frobnicate
for size in 256 37 1024; do
  rm -f "out-$size.png"
  check "loomcast-thumbnailer -s $size, a name that is not UTF-8" 0 "" $dead "$thumbnailer" -s $size "$odd" "out-$size.png"
  [ -s "out-$size.png" ] || { echo "FAIL: no thumbnail at $size pixels"; fail=1; }
done
exit "$fail"
