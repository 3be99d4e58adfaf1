#!/bin/sh
# loomcast-uninstall as typed in a terminal: --help answers without a display; without a display
# it says in one sentence that it is a window, instead of Qt's abort; an unknown argument is refused.
# Usage: command_line.sh PATH-TO-loomcast-uninstall
set -u
prog=$1
fail=0
check() { # check NAME EXPECTED-STATUS PATTERN COMMAND...
  name=$1 want=$2 pattern=$3
  shift 3
  out=$("$@" 2>&1)
  got=$?
  if [ "$got" -ne "$want" ] || ! printf '%s\n' "$out" | grep -q -- "$pattern"; then
    echo "FAIL: $name: status $got (want $want), output:"
    printf '%s\n' "$out"
    fail=1
  else
    echo "PASS: $name"
  fi
}
nodisplay="env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM"
check "help" 0 "^Usage: loomcast-uninstall" $nodisplay "$prog" --help
check "short help" 0 "^Usage: loomcast-uninstall" $nodisplay "$prog" -h
check "no display" 1 "^loomcast-uninstall: the uninstaller is a window and needs a display" $nodisplay "$prog"
check "unknown argument" 2 "unknown argument \"--frobnicate\"" $nodisplay "$prog" --frobnicate
exit "$fail"
