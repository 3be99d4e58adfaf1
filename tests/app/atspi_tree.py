# Reads the running program's accessibility tree as a screen reader does, through AT-SPI on the
# session bus the caller gave it, and checks it:
#   - the main window "Loomcast" holds a list "Devices" whose items are the device tiles, each
#     named by its adapter's name and state ("…, online", "…, not responding");
#   - every control on screen that takes the focus has a name;
#   - a click on a tile (where AT-SPI says it lies) makes that item the selected one, and the
#     other one not.
# Usage: atspi_tree.py SCREENS_DIR ONLINE_NAME UNREACHABLE_NAME
# Prints one line per step; "FAIL: …" and exit status 1 when a check fails.
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

screens, online_name, unreachable_name = sys.argv[1:4]


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def wait_for(what, probe, seconds=90):
    """probe() until it returns something true; its last value. While the program builds its
    windows, an object listed a moment ago may be gone when it is asked (GLib.GError): asked again."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            value = probe()
        except GLib.GError:
            value = None
        if value:
            return value
        time.sleep(0.2)
    fail("waited %d s for %s" % (seconds, what))


def asked(probe, tries=25):
    """probe()'s value, asked again while an object it walks over goes away (GLib.GError)."""
    for _ in range(tries):
        try:
            return probe()
        except GLib.GError:
            time.sleep(0.2)
    fail("the accessibility tree kept changing")


def states(acc):
    return acc.getState()


def walk(acc, depth=0):
    yield acc
    if depth > 40:
        return
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def main_window():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None or app.name != "Loomcast":
            continue
        app.clearCache()
        for j in range(app.childCount):
            frame = app.getChildAtIndex(j)
            if frame is not None and frame.getRole() == pyatspi.ROLE_FRAME and frame.name == "Loomcast" \
                    and states(frame).contains(pyatspi.STATE_SHOWING):
                return frame
    return None


def device_items(frame):
    for acc in walk(frame):
        if acc.getRole() == pyatspi.ROLE_LIST and acc.name == "Devices":
            return [acc.getChildAtIndex(i) for i in range(acc.childCount)
                    if acc.getChildAtIndex(i).getRole() == pyatspi.ROLE_LIST_ITEM]
    return None


def item_named(frame, prefix):
    for item in device_items(frame) or []:
        if item.name.startswith(prefix + ", "):
            return item
    return None


def unnamed_controls(frame):
    out = []
    for acc in walk(frame):
        s = states(acc)
        if s.contains(pyatspi.STATE_FOCUSABLE) and s.contains(pyatspi.STATE_SHOWING) and not acc.name.strip():
            out.append("%s (%s)" % (acc.getRoleName(), acc.description))
    return out


def shoot(name):
    subprocess.run(["import", "-window", "root", "%s/%s.png" % (screens, name)], check=False)


frame = wait_for("the main window in the accessibility tree", main_window)
print("main window: %s" % frame.name, flush=True)

# The tiles: one item per adapter, named by name and state.
wait_for("the online adapter's item", lambda: main_window() and item_named(main_window(), online_name)
         and item_named(main_window(), online_name).name.endswith(", online"))
wait_for("the unreachable adapter's item", lambda: main_window() and item_named(main_window(), unreachable_name)
         and item_named(main_window(), unreachable_name).name.endswith(", not responding"))
frame = asked(main_window)
items = asked(lambda: device_items(frame))
print("device list: " + " | ".join(i.name for i in items), flush=True)
if len(items) != 2:
    fail("the device list holds %d items, not 2" % len(items))
for item in items:
    if states(item).contains(pyatspi.STATE_SELECTED):
        fail("%s is selected before any was chosen" % item.name)
    if not states(item).contains(pyatspi.STATE_SELECTABLE):
        fail("%s is not selectable" % item.name)
missing = asked(lambda: unnamed_controls(frame))
if missing:
    fail("controls without a name: " + ", ".join(missing))
print("every control on screen has a name", flush=True)
shoot("atspi-main-800x600")

# A click on the online tile: its item is the selected one.
online = item_named(frame, online_name)
box = online.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
x, y = box.x + box.width // 2, box.y + box.height // 2
print("clicking %s at %d,%d" % (online.name, x, y), flush=True)
subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
wait_for("the clicked item to be selected",
         lambda: main_window() and states(item_named(main_window(), online_name)).contains(pyatspi.STATE_SELECTED),
         seconds=30)
frame = main_window()
if states(item_named(frame, unreachable_name)).contains(pyatspi.STATE_SELECTED):
    fail("the item not clicked is selected too")
print("selected: " + item_named(frame, online_name).name, flush=True)
# The adapter's files are listed beside the list; every control on screen still has a name.
wait_for("the adapter's files", lambda: main_window() and any(
    acc.name == "rose.pes" or acc.name.startswith("rose.pes") for acc in walk(main_window())), seconds=30)
shoot("atspi-main-800x600-files")
missing = asked(lambda: unnamed_controls(main_window()))
if missing:
    fail("controls without a name beside the files: " + ", ".join(missing))
print("every control beside the files has a name", flush=True)
print("PASS", flush=True)
