#!/bin/sh
# account-home-overlay.sh COMMAND [ARGS...]
#
# For tests that run as root and must use the home folder the password database names (the
# image staging folder lies there whatever HOME says, because the helper looks there): runs
# COMMAND in a mount namespace of its own where that folder lies behind an overlay whose upper
# layer is a tmpfs. The test sees every file of the real folder and may write there; what it
# writes vanishes with the namespace, and the real folder is never touched.
# Without root the command runs as it is (such tests skip themselves then).
set -eu
if [ "$(id -u)" -ne 0 ]; then
  exec "$@"
fi
home=$(getent passwd "$(id -u)" | cut -d: -f6)
case "$home" in
/ | "" | *:*)
  echo "SKIP   : the password database names no home folder an overlay can cover (\"$home\")"
  exit 0
  ;;
esac
if [ ! -d "$home" ]; then
  echo "SKIP   : the home folder $home of the password database does not exist"
  exit 0
fi
if ! why=$(unshare --mount --propagation private -- true 2>&1); then
  echo "SKIP   : no private mount namespace here (a chroot?): $why"
  exit 0
fi
layers=$(mktemp -d /tmp/loomcast-account-home.XXXXXXXX)
trap 'rmdir "$layers" 2>/dev/null || true' EXIT
status=0
unshare --mount --propagation private -- sh -eu -c '
  home=$1 layers=$2
  shift 2
  if ! mount -t tmpfs -o size=512m,mode=0700 loomcast-account-home "$layers" 2>/dev/null ||
    ! mkdir "$layers/upper" "$layers/work" ||
    ! chmod --reference="$home" "$layers/upper" || ! chown --reference="$home" "$layers/upper" ||
    ! mount -t overlay loomcast-account-home \
      -o "lowerdir=$home,upperdir=$layers/upper,workdir=$layers/work" "$home" 2>/dev/null; then
    echo "SKIP   : cannot lay an overlay over $home here (needs mount rights and overlayfs)"
    exit 0
  fi
  "$@"
' account-home-overlay "$home" "$layers" "$@" || status=$?
exit "$status"
