#!/usr/bin/python3
"""Asks the GNOME desktop thumbnail factory (the library file managers use) for the thumbnail of
one file and prints where it saved it. Run it under a HOME whose data folder holds the MIME
package and the .thumbnailer entry. Exit 77 when the library is not installed."""
import os
import sys

try:
    import gi
    gi.require_version("GnomeDesktop", "3.0")
    from gi.repository import GnomeDesktop, Gio
except (ImportError, ValueError):
    print("GNOME desktop thumbnail factory not installed", file=sys.stderr)
    sys.exit(77)

path = sys.argv[1]
gfile = Gio.File.new_for_path(path)
uri = gfile.get_uri()
info = gfile.query_info("standard::content-type,time::modified", Gio.FileQueryInfoFlags.NONE, None)
mime = info.get_content_type()
mtime = info.get_attribute_uint64("time::modified")
factory = GnomeDesktop.DesktopThumbnailFactory.new(GnomeDesktop.DesktopThumbnailSize.LARGE)
print("type", mime)
if not factory.can_thumbnail(uri, mime, mtime):
    print("no thumbnailer for", mime, file=sys.stderr)
    sys.exit(1)
pixbuf = factory.generate_thumbnail(uri, mime, None)
factory.save_thumbnail(pixbuf, uri, mtime, None)
saved = factory.lookup(uri, mtime)
print("saved", saved, pixbuf.get_width(), pixbuf.get_height())
sys.exit(0 if saved and os.path.exists(saved) else 1)
