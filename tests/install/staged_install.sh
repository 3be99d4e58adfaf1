#!/bin/sh
# Installs the build into a staging root (DESTDIR) and checks every file against the place the
# freedesktop specifications (and polkit) expect it, then validates what the desktop reads: the
# desktop entries (desktop-file-validate; the KDE service menu follows KDE's own format and is
# left out), the MIME package (update-mime-database), the AppStream metainfo (appstreamcli).
# Skips (77) when a validator is missing (scripts/install-deps --test installs them).
# The installed thumbnailer finds its painter for the sizes it hands over. Then, with
# UNINSTALL_STAGED, the uninstaller's removal runs over the staging root, which must be exactly
# as it was before the install: every file and folder the install (and the cache refresh) made
# is gone, every folder that was there stays; so it is after an installation under a prefix that
# the installation made (the prefix and the folder above it, its bin and share go too).
# usage: staged_install.sh BUILD_DIR PREFIX [PREVIEW_FIXTURE [UNINSTALL_STAGED]]
set -eu
build=$1 prefix=$2 fixture=${3:-} uninstall=${4:-}
for tool in desktop-file-validate update-mime-database appstreamcli; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage="$work/root"
p=${prefix#/}
# The folders a system has before Loomcast comes.
mkdir -p "$stage/$p/bin" "$stage/$p/share" "$stage/$p/lib" "$stage/usr/bin" "$stage/usr/share/applications"
listing() { (cd "$stage" && find . -print | LC_ALL=C sort); }
listing >"$work/before"
DESTDIR="$stage" cmake --install "$build" >/dev/null
fail() { echo "FAIL: $*"; exit 1; }

# Every file, in its place. Programs in PREFIX/bin; the helper in PREFIX/libexec (polkit's
# exec.path names it); data in PREFIX/share, which is in the default XDG_DATA_DIRS; the polkit
# action in /usr/share/polkit-1/actions, the only folder polkit reads.
cat > "$work/expected" <<LIST
$p/bin/loomcast
$p/bin/loomcast-preview
$p/bin/loomcast-share
$p/bin/loomcast-thumbnailer
$p/bin/loomcast-uninstall
$p/libexec/loomcast/loomcast-helper
$p/libexec/loomcast/loomcast-thumbnail-painter
$p/share/applications/loomcast-share.desktop
$p/share/applications/loomcast.desktop
$p/share/icons/hicolor/scalable/apps/loomcast.svg
$p/share/icons/hicolor/symbolic/apps/loomcast-symbolic.svg
$p/share/kio/servicemenus/loomcast-share.desktop
$p/share/metainfo/com.loomcast.macos.Loomcast.metainfo.xml
$p/share/mime/packages/loomcast-embroidery.xml
$p/share/thumbnailers/loomcast.thumbnailer
usr/share/polkit-1/actions/com.loomcast.macos.loomcasthelper.policy
LIST
(cd "$stage" && find . \( -type f -o -type l \) -print | sed 's|^\./||' | LC_ALL=C sort) >"$work/found"
LC_ALL=C sort -o "$work/expected" "$work/expected"
diff -u "$work/expected" "$work/found" || fail "installed files differ from the expected places"

share="$stage/$p/share"
for b in loomcast loomcast-preview loomcast-share loomcast-thumbnailer loomcast-uninstall; do
  [ -x "$stage/$p/bin/$b" ] || fail "$b is not executable"
done
[ "$(stat -c %a "$stage/$p/libexec/loomcast/loomcast-helper")" = 755 ] || fail "helper mode is not 0755"

# A thumbnail of a size drawn here and of one handed to the installed painter.
if [ -n "$fixture" ]; then
  "$fixture" dst "$work/rose.dst"
  for size in 256 800; do
    "$stage/$p/bin/loomcast-thumbnailer" -s $size "$work/rose.dst" "$work/rose-$size.png" \
      || fail "the installed thumbnailer failed at $size pixels"
    [ -s "$work/rose-$size.png" ] || fail "no thumbnail at $size pixels"
  done
fi

# The polkit action names the installed helper.
grep -q "<annotate key=\"org.freedesktop.policykit.exec.path\">$prefix/libexec/loomcast/loomcast-helper</annotate>" \
  "$stage/usr/share/polkit-1/actions/com.loomcast.macos.loomcasthelper.policy" || fail "polkit exec.path"

# Desktop entries: valid, their programs installed, their icon in the theme, loomcast:// handled.
for f in "$share"/applications/*.desktop; do
  desktop-file-validate "$f" || fail "desktop-file-validate $f"
done
grep -qx 'MimeType=x-scheme-handler/loomcast;' "$share/applications/loomcast.desktop" || fail "no loomcast:// handler"
for f in "$share"/applications/*.desktop "$share/kio/servicemenus/loomcast-share.desktop" "$share/thumbnailers/loomcast.thumbnailer"; do
  for exe in $(sed -n 's/^\(Try\)\{0,1\}Exec=\([^ ]*\).*/\2/p' "$f" | sort -u); do
    [ -x "$stage/$p/bin/$exe" ] || fail "$f runs $exe, which is not installed in $prefix/bin"
  done
  for icon in $(sed -n 's/^Icon=//p' "$f" | sort -u); do
    [ -f "$share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "$f names icon $icon, which is not installed"
  done
done
grep -q '^\[Desktop Action sendToLoomcast\]' "$share/kio/servicemenus/loomcast-share.desktop" || fail "service menu"
grep -q '^X-KDE-ServiceTypes=KonqPopupMenu/Plugin' "$share/kio/servicemenus/loomcast-share.desktop" || fail "service menu type"

# The MIME package: accepted without a complaint, and it gives .pes files our type.
out=$(XDG_DATA_HOME="$share" XDG_DATA_DIRS="$share" update-mime-database "$share/mime" 2>&1) || fail "update-mime-database: $out"
[ -z "$out" ] || fail "update-mime-database complained: $out"
grep -q '^50:application/x-embroidery-pes:\*\.pes$' "$share/mime/globs2" || fail "no .pes glob in the MIME database"
# The thumbnailer entry covers every type of the package.
for t in $(sed -n 's/.*<mime-type type="\([^"]*\)".*/\1/p' "$share/mime/packages/loomcast-embroidery.xml"); do
  grep -q "^MimeType=.*$t;" "$share/thumbnailers/loomcast.thumbnailer" || fail "thumbnailer misses $t"
done

# The AppStream metainfo (no network: the test talks to nobody).
appstreamcli validate --no-net "$share/metainfo/com.loomcast.macos.Loomcast.metainfo.xml" \
  || fail "appstreamcli validate"
grep -q '<launchable type="desktop-id">loomcast.desktop</launchable>' \
  "$share/metainfo/com.loomcast.macos.Loomcast.metainfo.xml" || fail "metainfo launchable"
# The uninstaller's removal leaves the staging root as it was before the install.
if [ -n "$uninstall" ]; then
  "$uninstall" "$stage" || fail "the uninstaller could not remove everything"
  listing >"$work/after"
  diff -u "$work/before" "$work/after" || fail "the staging root differs from before the install after the uninstall"
  # An installation under a prefix it makes (scripts/install --prefix): the prefix, the folder
  # above it and its bin and share go again with the uninstall; the system's folders stay.
  stage="$work/root-prefix"
  mkdir -p "$stage/usr/bin" "$stage/usr/share/applications"
  listing >"$work/before"
  DESTDIR="$stage" cmake --install "$build" --prefix /opt/loomcast-probe >/dev/null
  [ -x "$stage/opt/loomcast-probe/bin/loomcast" ] || fail "nothing installed under the prefix /opt/loomcast-probe"
  "$uninstall" "$stage" /opt/loomcast-probe || fail "the uninstaller could not remove the prefix installation"
  listing >"$work/after"
  diff -u "$work/before" "$work/after" || fail "the uninstall under a prefix left folders the installation made"
fi
echo "PASS: staged install under $prefix"
