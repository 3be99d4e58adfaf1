#!/bin/sh
# The thumbnailer as a file manager meets it: under a temporary HOME, install the MIME package and
# the .thumbnailer entry, make a DST design and let the GNOME desktop thumbnail factory produce its
# thumbnail in ~/.cache/thumbnails. The factory runs thumbnailers in a bubblewrap sandbox that sees
# only /usr, so the thumbnailer is placed in /usr/local/bin inside a private mount namespace (root
# only); nothing changes outside it. Skips (77), saying why, without the factory's library, without
# root, or where the kernel refuses user namespaces (in a chroot, for one): bubblewrap cannot start
# there, so the factory could not run any thumbnailer. Fails only when the thumbnail is not made.
# usage: thumbnail_factory.sh SOURCE_DIR THUMBNAILER PREVIEW_FIXTURE [KEEP_PNG]
set -eu
src=$1 thumbnailer=$2 fixture=$3 keep=${4:-}
skip() {
  echo "skipped: $*"
  exit 77
}
/usr/bin/python3 -c 'import gi; gi.require_version("GnomeDesktop", "3.0")' 2>/dev/null ||
  skip "needs python3-gi and gir1.2-gnomedesktop-3.0"
command -v update-mime-database >/dev/null || skip "needs update-mime-database (shared-mime-info)"
if [ -z "${LOOMCAST_IN_NAMESPACE:-}" ]; then
  [ "$(id -u)" = 0 ] || skip "needs root for a private mount namespace"
  command -v unshare >/dev/null || skip "needs unshare (util-linux)"
  unshare -U true 2>/dev/null || skip "the kernel refuses user namespaces here (a chroot?), so bubblewrap cannot start"
  exec env LOOMCAST_IN_NAMESPACE=1 unshare --mount --propagation private sh "$0" "$@"
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_CACHE_HOME="$tmp/home/.cache"
export XDG_DATA_DIRS="$XDG_DATA_HOME:/usr/share" XDG_CONFIG_HOME="$tmp/home/.config"
mkdir -p "$XDG_DATA_HOME/mime/packages" "$XDG_DATA_HOME/thumbnailers" "$tmp/bin" "$tmp/designs"
cp "$src/data/thumbnailer/loomcast-embroidery.xml" "$XDG_DATA_HOME/mime/packages/"
cp "$src/data/thumbnailer/loomcast.thumbnailer" "$XDG_DATA_HOME/thumbnailers/"
update-mime-database "$XDG_DATA_HOME/mime"
cp "$thumbnailer" "$tmp/bin/loomcast-thumbnailer"
mount --bind "$tmp/bin" /usr/local/bin
export PATH="/usr/local/bin:/usr/bin:/bin"
"$fixture" dst "$tmp/designs/rose.dst"
/usr/bin/python3 "$src/tests/quicklook/thumbnail_factory.py" "$tmp/designs/rose.dst" | tee "$tmp/out.txt"
grep -q "^type application/x-embroidery-dst$" "$tmp/out.txt"
saved=$(sed -n 's/^saved \([^ ]*\) .*/\1/p' "$tmp/out.txt")
case "$saved" in "$XDG_CACHE_HOME"/thumbnails/*) ;; *) echo "saved outside the cache: $saved"; exit 1 ;; esac
if [ -n "$keep" ]; then mkdir -p "$(dirname "$keep")" && cp "$saved" "$keep"; fi
