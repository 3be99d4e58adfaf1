# Sourced by the scripts that drive the program under Xvfb.
#
# find_window SECONDS XDOTOOL-SEARCH-ARGS...
#   Prints the first window that matches, polling until SECONDS have passed; returns 1 if none
#   appeared. `xdotool search --sync` walks the window tree once per try and dies with BadWindow
#   when a window (the splash, a menu) goes away during the walk, so each try here is a single
#   search whose X errors are ignored.
find_window() {
  local limit=$1; shift
  local t0 found
  t0=$(date +%s%N)
  while :; do
    found=$(xdotool search "$@" 2>/dev/null | head -n1) || true
    if [ -n "$found" ]; then
      echo "$found"
      return 0
    fi
    (( ($(date +%s%N) - t0) / 1000000000 < limit )) || return 1
    sleep 0.1
  done
}
