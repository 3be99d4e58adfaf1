#!/bin/sh
# Installs the build into a staging root (DESTDIR) and checks every file against the place the
# freedesktop specifications (and polkit) expect it, then validates what the desktop reads: the
# desktop entries (desktop-file-validate; the KDE service menu follows KDE's own format and is
# left out), the MIME package (update-mime-database), the AppStream metainfo (appstreamcli).
# Skips (77) when a validator is missing (scripts/install-deps --test installs them).
# The installed thumbnailer finds its painter for the sizes it hands over. Then, with
# UNINSTALL_STAGED, the uninstaller's removal over staging roots:
#  - the install above: no file of ours is left, every folder that was there before stays (empty
#    ones included: libexec, share/applications, share/metainfo), and of the folders the staged
#    install made only Loomcast's own ones go (a package's files cannot know the others);
#  - two installations in one root, the build's and one under another prefix, each with a polkit
#    action of its own, uninstalled in either order: the other one keeps its files and a working
#    policy (its action file, naming its helper, which is there); after both, no file is left;
#  - a staged install's tree (into a relative DESTDIR) put on a root that already has bin and
#    share: its record names only Loomcast's own folders, and the uninstall there keeps bin and share.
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
# The polkit action file of the helper installed under a prefix: one action per installed helper,
# the default prefix's with the plain name (cmake/LoomcastInstall.cmake).
policy_of() { # policy_of PREFIX
  helper=$1/libexec/loomcast/loomcast-helper
  if [ "$helper" = /usr/local/libexec/loomcast/loomcast-helper ]; then
    echo usr/share/polkit-1/actions/com.loomcast.macos.loomcasthelper.policy
  else
    echo "usr/share/polkit-1/actions/com.loomcast.macos.loomcasthelper.p$(printf %s "$helper" | sha256sum | cut -c1-12).policy"
  fi
}
# The folders a system has before Loomcast comes, some of them empty where Loomcast puts files.
mkdir -p "$stage/$p/bin" "$stage/$p/share" "$stage/$p/lib" "$stage/usr/bin" "$stage/usr/share/applications" \
  "$stage/$p/libexec" "$stage/$p/share/applications" "$stage/$p/share/metainfo"
listing() { (cd "$1" && find . -print | LC_ALL=C sort); }
listing "$stage" >"$work/before"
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
$(policy_of "$prefix")
$p/share/loomcast/made-folders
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
working_policy() { # working_policy STAGE PREFIX: the action of PREFIX's helper names it, and it is there
  grep -q "<annotate key=\"org.freedesktop.policykit.exec.path\">$2/libexec/loomcast/loomcast-helper</annotate>" \
    "$1/$(policy_of "$2")" && [ -x "$1$2/libexec/loomcast/loomcast-helper" ]
}
working_policy "$stage" "$prefix" || fail "polkit exec.path"
# A staged install names only Loomcast's own folders as made (not the staging root's).
[ "$(cat "$stage/$p/share/loomcast/made-folders")" = "$(printf 'libexec/loomcast\nshare/loomcast')" ] ||
  fail "the staged install recorded other folders: $(cat "$stage/$p/share/loomcast/made-folders")"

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
[ -n "$uninstall" ] || { echo "PASS: staged install under $prefix"; exit 0; }

# After an uninstall over STAGE whose listing before the install is BEFORE: no file is left,
# every folder of BEFORE is there, and no other folder is Loomcast's own.
removed_cleanly() { # removed_cleanly STAGE BEFORE WHAT
  left=$(cd "$1" && find . ! -type d -print)
  [ -z "$left" ] || fail "$3: files left: $left"
  listing "$1" >"$work/after"
  missing=$(LC_ALL=C comm -23 "$2" "$work/after")
  [ -z "$missing" ] || fail "$3: folders that were there before are gone: $missing"
  ours=$(LC_ALL=C comm -13 "$2" "$work/after" | grep '/loomcast$' || true)
  [ -z "$ours" ] || fail "$3: Loomcast's own folders are left: $ours"
}
"$uninstall" "$stage" || fail "the uninstaller could not remove everything"
removed_cleanly "$stage" "$work/before" "uninstall"
echo "PASS: uninstalled; the folders that were there stay (libexec, share/applications, share/metainfo empty)"

# Two installations in one root, uninstalled in either order.
other=/opt/loomcast-probe
for order in "$prefix $other" "$other $prefix"; do
  stage="$work/root-two"
  rm -rf "$stage"
  mkdir -p "$stage/usr/local/bin" "$stage/usr/local/share" "$stage/usr/bin" "$stage/usr/share/applications"
  listing "$stage" >"$work/before-two"
  DESTDIR="$stage" cmake --install "$build" >/dev/null
  DESTDIR="$stage" cmake --install "$build" --prefix "$other" >/dev/null
  [ "$(policy_of "$prefix")" != "$(policy_of "$other")" ] || fail "both installations share one polkit action"
  set -- $order
  "$uninstall" "$stage" "$1" || fail "uninstalling $1 first failed"
  [ ! -e "$stage/$(policy_of "$1")" ] || fail "uninstalling $1 left its policy"
  working_policy "$stage" "$2" || fail "uninstalling $1 left $2 without a working policy"
  [ -x "$stage$2/bin/loomcast" ] || fail "uninstalling $1 removed the program under $2"
  "$uninstall" "$stage" "$2" || fail "uninstalling $2 second failed"
  removed_cleanly "$stage" "$work/before-two" "$1, then $2"
  echo "PASS: two installations, $1 uninstalled first: $2 kept a working policy; then both gone"
done

# A staged install's tree (a relative DESTDIR) put on a root that already has bin and share.
(cd "$work" && DESTDIR=staged-relative cmake --install "$build" >/dev/null)
[ "$(cat "$work/staged-relative/$p/share/loomcast/made-folders")" = "$(printf 'libexec/loomcast\nshare/loomcast')" ] ||
  fail "the install into a relative DESTDIR recorded: $(cat "$work/staged-relative/$p/share/loomcast/made-folders")"
stage="$work/root-target"
mkdir -p "$stage/$p/bin" "$stage/$p/share" "$stage/usr/bin"
listing "$stage" >"$work/before-target"
cp -a "$work/staged-relative/." "$stage/"
"$uninstall" "$stage" || fail "the uninstaller could not remove the staged tree put on a root"
removed_cleanly "$stage" "$work/before-target" "staged tree put on a root"
echo "PASS: a staged tree put on a root that has bin and share: they stay"
echo "PASS: staged install under $prefix"
