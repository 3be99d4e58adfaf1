#!/usr/bin/env python3
"""Draws Loomcast's fallback symbol SVGs (24 x 24, one colour) into this folder.

Run it after changing a drawing: `python3 src/ui_kit/symbols/generate.py`. Ink is
black (#000000); white (#FFFFFF) marks the knocked-out parts of filled symbols. Symbols turns
ink into the wanted colour and knock-outs into transparency. The symbol names must match the
table in SymbolTable.cpp.
"""
import math
import os

INK = "#000000"
KNOCK = "#FFFFFF"
HERE = os.path.dirname(os.path.abspath(__file__))


def stroke(d, width=1.8, colour=INK, extra=""):
    return (f'<path d="{d}" fill="none" stroke="{colour}" stroke-width="{width}" '
            f'stroke-linecap="round" stroke-linejoin="round"{extra}/>')


def fill(d, colour=INK):
    return f'<path d="{d}" fill="{colour}" stroke="{colour}" stroke-width="0.6" stroke-linejoin="round"/>'


def circle(cx, cy, r, filled=False, colour=INK, width=1.8, extra=""):
    if filled:
        return f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{colour}"/>'
    return f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="none" stroke="{colour}" stroke-width="{width}"{extra}/>'


def rect(x, y, w, h, rx=2, filled=False, colour=INK, width=1.8, extra=""):
    if filled:
        return f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{rx}" fill="{colour}"/>'
    return (f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{rx}" fill="none" stroke="{colour}" '
            f'stroke-width="{width}"{extra}/>')


def group(content, scale=1.0, dx=0.0, dy=0.0):
    return f'<g transform="translate({dx} {dy}) scale({scale})">{content}</g>'


def centred(content, scale):
    """Scales a full-size drawing about the centre (12, 12)."""
    off = 12 - 12 * scale
    return group(content, scale, off, off)


def text(s, size, colour=INK, y=None):
    y = 12 + size * 0.36 if y is None else y
    return (f'<text x="12" y="{y:.2f}" font-family="DejaVu Sans, sans-serif" font-weight="bold" '
            f'font-size="{size}" text-anchor="middle" fill="{colour}">{s}</text>')


def arc_points(cx, cy, r, a0, a1):
    p0 = (cx + r * math.cos(math.radians(a0)), cy + r * math.sin(math.radians(a0)))
    p1 = (cx + r * math.cos(math.radians(a1)), cy + r * math.sin(math.radians(a1)))
    return p0, p1


def arc(cx, cy, r, a0, a1):
    (x0, y0), (x1, y1) = arc_points(cx, cy, r, a0, a1)
    large = 1 if (a1 - a0) % 360 > 180 else 0
    return f"M{x0:.2f} {y0:.2f} A{r} {r} 0 {large} 1 {x1:.2f} {y1:.2f}"


def arrow_head(x, y, angle, size=3.2):
    """A two-stroke arrow head at (x, y) pointing in `angle` degrees."""
    pts = []
    for da in (150, -150):
        a = math.radians(angle + da)
        pts.append((x + size * math.cos(a), y + size * math.sin(a)))
    return f"M{pts[0][0]:.2f} {pts[0][1]:.2f} L{x:.2f} {y:.2f} L{pts[1][0]:.2f} {pts[1][1]:.2f}"


def polygon(points):
    return "M" + " L".join(f"{x:.2f} {y:.2f}" for x, y in points) + " Z"


# --- inner glyphs (drawn on a 24 grid, used full size or scaled into circles and badges) ---
CHECK = "M6.5 12.5 L10.5 16.5 L17.5 8"
XMARK = "M7.5 7.5 L16.5 16.5 M16.5 7.5 L7.5 16.5"
PLUS = "M12 6 V18 M6 12 H18"
MINUS = "M6 12 H18"
ARROW_DOWN = "M12 6 V18 M7 13 L12 18 L17 13"
ARROW_UP = "M12 18 V6 M7 11 L12 6 L17 11"
ARROW_RIGHT = "M6 12 H18 M13 7 L18 12 L13 17"
PENCIL = "M5 19 L6 15 L15.5 5.5 A2.1 2.1 0 0 1 18.5 8.5 L9 18 Z M14 7 L17 10"


def info(colour=INK, width=2.2):
    return circle(12, 7, 1.4, True, colour) + stroke("M12 10.5 V17.5", width, colour)


def exclamation(colour=INK, width=2.2, top=6.5, bottom=13.5, dot=17.3):
    return stroke(f"M12 {top} V{bottom}", width, colour) + circle(12, dot, 1.3, True, colour)


def question(colour=INK, width=2.2):
    return stroke("M9 9 A3 3 0 1 1 13.6 11.6 C12.4 12.3 12 13 12 14", width, colour) + circle(12, 17.5, 1.3, True,
                                                                                                 colour)


def in_circle(glyph, filled):
    """`name.circle` and `name.circle.fill`: the glyph inside a circle of radius 9.5."""
    if filled:
        return circle(12, 12, 10, True) + centred(glyph(KNOCK), 0.72)
    return circle(12, 12, 9.5) + centred(glyph(INK), 0.72)


def badge(glyph):
    """A filled badge at the bottom-right corner carrying a knocked-out glyph."""
    return circle(18, 18, 5.6, True) + group(glyph(KNOCK), 0.4, 18 - 4.8, 18 - 4.8)


# --- base drawings ---
FOLDER = ("M2.5 7 A1.5 1.5 0 0 1 4 5.5 H9 L11 7.5 H20 A1.5 1.5 0 0 1 21.5 9 V18 "
          "A1.5 1.5 0 0 1 20 19.5 H4 A1.5 1.5 0 0 1 2.5 18 Z")
DOC = "M6 2.5 H14 L19 7.5 V20 A1.5 1.5 0 0 1 17.5 21.5 H6.5 A1.5 1.5 0 0 1 5 20 V4 A1.5 1.5 0 0 1 6.5 2.5 Z M14 2.5 V7.5 H19"
SDCARD = "M9 2.5 H17.5 A1.5 1.5 0 0 1 19 4 V20 A1.5 1.5 0 0 1 17.5 21.5 H6.5 A1.5 1.5 0 0 1 5 20 V6.5 Z"
SHIELD = "M12 2.5 L20 5.5 V11.5 C20 16.5 16.5 20 12 21.5 C7.5 20 4 16.5 4 11.5 V5.5 Z"
TRIANGLE = "M12 3 L22 20.5 H2 Z"
BOLT = "M13.5 2 L4.5 13.5 H11 L10 22 L19.5 10 H13 Z"
CLOUD = "M7 18.5 A4.5 4.5 0 0 1 6.2 9.6 A6 6 0 0 1 17.6 10.4 A4 4 0 0 1 17.5 18.5 Z"


def seal_points(r_out=10.2, r_in=8.6, n=12):
    pts = []
    for i in range(2 * n):
        r = r_out if i % 2 == 0 else r_in
        a = math.radians(i * 180 / n - 90)
        pts.append((12 + r * math.cos(a), 12 + r * math.sin(a)))
    return polygon(pts)


def gear(cx=12, cy=12, r_out=10, r_in=7.6, teeth=8):
    pts = []
    for i in range(teeth * 4):
        a = math.radians(i * 360 / (teeth * 4) + 360 / (teeth * 8))
        r = r_out if (i % 4) in (0, 1) else r_in
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return polygon(pts)


def wifi_arcs(colour=INK, cx=12, cy=19, width=2.0):
    out = circle(cx, cy - 0.5, 1.5, True, colour)
    for r in (4.5, 9, 13.5):
        out += stroke(arc(cx, cy, r, -135, -45), width, colour)
    return out


def circle_path(colour=INK, width=2.0, head=True):
    """Two circling arrows (arrow.triangle.2.circlepath)."""
    out = stroke(arc(12, 12, 7.5, 200, 330), width, colour) + stroke(arc(12, 12, 7.5, 20, 150), width, colour)
    if head:
        (x, y), _ = arc_points(12, 12, 7.5, 330, 330)
        out += stroke(arrow_head(x, y, 60, 3), width, colour)
        (x, y), _ = arc_points(12, 12, 7.5, 150, 150)
        out += stroke(arrow_head(x, y, 240, 3), width, colour)
    return out


def globe(colour=INK):
    return (circle(12, 12, 9.5, colour=colour) +
            f'<ellipse cx="12" cy="12" rx="4" ry="9.5" fill="none" stroke="{colour}" stroke-width="1.5"/>' +
            stroke("M2.5 12 H21.5 M4 7 H20 M4 17 H20", 1.5, colour))


def drive(filled=False, y=7, colour=INK):
    if filled:
        return rect(2, y, 20, 10, 2.5, True, colour) + circle(17.5, y + 5, 1.3, True, KNOCK)
    return rect(2.5, y, 19, 10, 2.5, colour=colour) + circle(17.5, y + 5, 1.2, True, colour)


def magnifier(inner):
    return circle(10, 10, 6.8) + stroke("M15 15 L20.5 20.5", 2.4) + group(stroke(inner, 2.4), 0.45, 10 - 5.4, 10 - 5.4)


def photo(colour=INK):
    return (rect(2.5, 4.5, 19, 15, 2, colour=colour) + circle(16, 9.5, 1.7, True, colour) +
            stroke("M3 17.5 L8.5 12 L13 16 L15.5 13.5 L21 18", 1.8, colour))


def hand():
    out = ""
    for x, top in ((7.5, 6), (10.5, 3.5), (13.5, 3.5), (16.5, 5.5)):
        out += stroke(f"M{x} 13 V{top}", 3)
    out += stroke("M5 12.5 L3.8 10.5", 3)
    out += fill("M6 11 H18 V15.5 C18 19.5 15.5 21.5 12 21.5 C8.5 21.5 6.5 19.5 6 16.5 L4.5 12.5 Z")
    return out


def person(colour):
    return circle(12, 8, 3.8, True, colour) + fill("M4.5 20.5 C5 15.5 8 13.5 12 13.5 C16 13.5 19 15.5 19.5 20.5 Z",
                                                   colour)


def star(cx, cy, r):
    return fill(f"M{cx} {cy - r} Q{cx} {cy} {cx + r} {cy} Q{cx} {cy} {cx} {cy + r} Q{cx} {cy} {cx - r} {cy} "
                f"Q{cx} {cy} {cx} {cy - r} Z")


def calendar():
    return rect(3, 5, 18, 16, 2) + stroke("M3 10 H21 M8 3 V7 M16 3 V7")


def clock(colour=INK, width=1.8):
    return circle(12, 12, 9.5, colour=colour, width=width) + stroke("M12 6.5 V12 L15.5 14", width, colour)


SYMBOLS = {
    "archivebox": rect(2.5, 4, 19, 5, 1.2) + stroke("M4 9 V19.5 A1.5 1.5 0 0 0 5.5 21 H18.5 A1.5 1.5 0 0 0 20 19.5 V9 "
                                                     "M10 13 H14"),
    "arrow.clockwise": stroke(arc(12, 12.5, 8, -60, 230), 2) + stroke(arrow_head(*arc_points(12, 12.5, 8, -60, -60)[0],
                                                                                 30, 3.4), 2),
    "arrow.down.circle": in_circle(lambda c: stroke(ARROW_DOWN, 2.4, c), False),
    "arrow.down.to.line": stroke("M12 3 V16 M6 10 L12 16 L18 10 M5 21 H19", 2),
    "arrow.right": stroke(ARROW_RIGHT.replace("M6 12", "M4 12").replace("H18", "H20").replace("M13 7 L18 12 L13 17",
                                                                                              "M14 6 L20 12 L14 18"), 2),
    "arrow.right.circle": in_circle(lambda c: stroke(ARROW_RIGHT, 2.4, c), False),
    "arrow.triangle.2.circlepath": circle_path(),
    "arrow.triangle.2.circlepath.circle": circle(12, 12, 10.5, width=1.6) + centred(circle_path(), 0.8),
    "arrow.triangle.2.circlepath.circle.fill": circle(12, 12, 11, True) + centred(circle_path(KNOCK, 2.4), 0.8),
    "arrow.up.circle": in_circle(lambda c: stroke(ARROW_UP, 2.4, c), False),
    "arrow.up.left.and.arrow.down.right": stroke("M4 4 L10 10 M4 4 H9.5 M4 4 V9.5 M20 20 L14 14 M20 20 H14.5 M20 20 V14.5",
                                                 2),
    "arrow.up.right": stroke("M6 18 L18 6 M9 6 H18 V15", 2),
    "bolt.badge.arrow.down.fill": group(fill(BOLT), 0.85) + badge(lambda c: stroke(ARROW_DOWN, 3, c)),
    "bolt.slash.fill": fill(BOLT) + stroke("M3 3 L21 21", 3.6, KNOCK) + stroke("M3 3 L21 21", 1.8),
    "cable.connector.horizontal": stroke("M2 12 H6") + rect(6, 7.5, 9, 9, 1.5) + rect(15, 9, 5.5, 6, 0.8) +
    stroke("M9 10.5 V13.5 M12 10.5 V13.5", 1.5),
    "calendar": calendar(),
    "calendar.badge.clock": calendar() + circle(18, 18, 5.6, True) + group(clock(KNOCK, 3), 0.4, 18 - 4.8, 18 - 4.8),
    "checklist.checked": "".join(stroke(f"M3 {y} L4.8 {y + 1.8} L8 {y - 1.8}") + stroke(f"M11 {y} H21")
                                 for y in (6, 12, 18)),
    "checkmark": stroke("M4 12.5 L9.5 18 L20 6", 2.4),
    "checkmark.circle": in_circle(lambda c: stroke(CHECK, 2.4, c), False),
    "checkmark.circle.fill": in_circle(lambda c: stroke(CHECK, 2.6, c), True),
    "checkmark.seal": stroke(seal_points(), 1.6) + centred(stroke(CHECK, 2.4), 0.7),
    "checkmark.seal.fill": fill(seal_points(10.8, 9.2)) + centred(stroke(CHECK, 2.6, KNOCK), 0.7),
    "chevron.backward": stroke("M15 4.5 L7.5 12 L15 19.5", 2.4),
    "chevron.left": stroke("M15 4.5 L7.5 12 L15 19.5", 2.4),
    "chevron.right": stroke("M9 4.5 L16.5 12 L9 19.5", 2.4),
    "circle": circle(12, 12, 9.5),
    "circle.dashed": circle(12, 12, 9.5, extra=' stroke-dasharray="3 2.2"'),
    "clock": clock(),
    "cpu": rect(6, 6, 12, 12, 1.5) + rect(9.5, 9.5, 5, 5, 0.5) +
    stroke(" ".join(f"M{p} 2.5 V6 M{p} 18 V21.5 M2.5 {p} H6 M18 {p} H21.5" for p in (9, 12, 15)), 1.4),
    "desktopcomputer": rect(2.5, 3.5, 19, 13, 1.5) + stroke("M12 16.5 V20.5 M8 20.5 H16"),
    "doc": stroke(DOC),
    "doc.badge.ellipsis": stroke(DOC) + circle(18, 18, 5.6, True) +
    "".join(circle(x, 18, 0.9, True, KNOCK) for x in (15.6, 18, 20.4)),
    "doc.badge.gearshape": stroke(DOC) + circle(18, 18, 5.6, True) + group(fill(gear(), KNOCK) + circle(12, 12, 3, True),
                                                                          0.36, 18 - 4.32, 18 - 4.32),
    "doc.badge.plus": stroke(DOC) + badge(lambda c: stroke(PLUS, 3.4, c)),
    "doc.on.doc": group(stroke(DOC), 0.8, 5.5, 4.5) + stroke("M4 17 V5 A2 2 0 0 1 6 3 H13", 1.5),
    "doc.richtext": stroke(DOC) + stroke("M8 11 H16 M8 14 H16 M8 17 H12.5", 1.4),
    "eject": fill("M12 4.5 L20 14 H4 Z") + rect(4, 17, 16, 2.8, 0.8, True),
    "envelope.fill": rect(2, 4.5, 20, 15, 2.5, True) + stroke("M3.5 7 L12 13.5 L20.5 7", 1.8, KNOCK),
    "exclamationmark.shield.fill": fill(SHIELD) + exclamation(KNOCK, 2.4, 7, 13.5, 17),
    "exclamationmark.triangle": stroke(TRIANGLE) + exclamation(INK, 2.2, 9.5, 14.5, 17.6),
    "exclamationmark.triangle.fill": fill(TRIANGLE) + exclamation(KNOCK, 2.4, 9.5, 14.5, 17.6),
    "externaldrive": drive(),
    "externaldrive.badge.questionmark": group(drive(), 0.9, 0, -1) + badge(lambda c: question(c, 3.4)),
    "externaldrive.connected.to.line.below": drive(False, 3) + stroke("M12 13 V18.5 M3 20.5 H21"),
    "externaldrive.fill": drive(True),
    "eye": stroke("M2 12 C5.5 5.5 18.5 5.5 22 12 C18.5 18.5 5.5 18.5 2 12 Z") + circle(12, 12, 3.2),
    "eye.slash": stroke("M2 12 C5.5 5.5 18.5 5.5 22 12 C18.5 18.5 5.5 18.5 2 12 Z") + circle(12, 12, 3.2) +
    stroke("M4 3.5 L20 20.5", 3.8, KNOCK) + stroke("M4 3.5 L20 20.5", 1.8),
    "folder": stroke(FOLDER),
    "folder.badge.plus": group(stroke(FOLDER), 0.9, 0, -1) + badge(lambda c: stroke(PLUS, 3.4, c)),
    "folder.fill": fill(FOLDER) + stroke("M2.5 9.5 H21.5", 1.2, KNOCK),
    "gearshape": stroke(gear(), 1.6) + circle(12, 12, 3.2, width=1.6),
    "hand.raised.fill": hand(),
    "icloud.and.arrow.down": stroke(CLOUD) + stroke("M12 10.5 V17 M9.5 14.5 L12 17 L14.5 14.5", 1.6),
    "info.circle": in_circle(lambda c: info(c), False),
    "info.circle.fill": in_circle(lambda c: info(c, 2.6), True),
    "internaldrive": rect(2.5, 7, 19, 10, 2) + circle(6, 12, 1, True) + circle(18, 12, 1, True) + stroke("M9 12 H15", 1.4),
    "list.bullet": "".join(circle(5, y, 1.5, True) for y in (6, 12, 18)) + stroke("M9.5 6 H20.5 M9.5 12 H20.5 M9.5 18 H20.5"),
    "lock": rect(5, 10.5, 14, 10.5, 2) + stroke("M8 10.5 V7.5 A4 4 0 0 1 16 7.5 V10.5"),
    "lock.fill": rect(4.5, 10, 15, 11.5, 2, True) + stroke("M8 10.5 V7.5 A4 4 0 0 1 16 7.5 V10.5", 2.2),
    "memorychip": rect(3, 7, 18, 10, 1.5) + stroke(" ".join(f"M{x} 4 V7 M{x} 17 V20" for x in (7, 10, 14, 17)), 1.4) +
    rect(7.5, 10, 9, 4, 0.5, True),
    "minus.magnifyingglass": magnifier(MINUS),
    "network": globe(),
    "network.slash": globe() + stroke("M3.5 3.5 L20.5 20.5", 3.8, KNOCK) + stroke("M3.5 3.5 L20.5 20.5", 1.8),
    "paintpalette": stroke("M12 2.5 C6.5 2.5 2.5 6.5 2.5 12 C2.5 17.5 6.5 21.5 11.5 21.5 C13.5 21.5 13.8 20 13 18.8 "
                           "C12.2 17.5 13 16 14.8 16 H17 C19.6 16 21.5 14 21.5 11.5 C21.5 6.5 17.5 2.5 12 2.5 Z") +
    circle(7.5, 11.5, 1.5, True) + circle(10, 7, 1.5, True) + circle(15, 7, 1.5, True) + circle(17.5, 11, 1.5, True),
    "pencil": stroke(PENCIL),
    "pencil.circle.fill": in_circle(lambda c: stroke(PENCIL, 2, c), True),
    "photo": photo(),
    "photo.badge.exclamationmark": group(photo(), 0.9, 0, -1) + badge(lambda c: exclamation(c, 3.6, 5, 13, 18)),
    "plus": stroke("M12 4 V20 M4 12 H20", 2.2),
    "plus.magnifyingglass": magnifier(PLUS),
    "point.3.connected.trianglepath.dotted": stroke("M12 5 L5 18 H19 Z", 1.6, INK, ' stroke-dasharray="1 2.6"') +
    circle(12, 4.5, 2.5, True) + circle(4.5, 18.5, 2.5, True) + circle(19.5, 18.5, 2.5, True),
    "rectangle.badge.person.crop": rect(2.5, 4.5, 19, 15, 2) + stroke("M6 9 H12 M6 12.5 H10", 1.5) +
    circle(18, 18, 5.6, True) + group(person(KNOCK), 0.4, 18 - 4.8, 18 - 4.8),
    "rectangle.dashed.and.paperclip": rect(2.5, 5.5, 15, 14, 2, extra=' stroke-dasharray="2.5 2"') +
    stroke("M19.5 8 V17 A2.5 2.5 0 0 1 14.5 17 V6 A1.5 1.5 0 0 1 17.5 6 V15.5", 1.5),
    "ruler": f'<g transform="rotate(-45 12 12)">{rect(1, 8, 22, 8, 1.5)}'
    + stroke(" ".join(f"M{x} 8 V{11 if i % 2 else 12.5}" for i, x in enumerate(range(5, 21, 3))), 1.4) + "</g>",
    "scissors": circle(6, 6, 2.8) + circle(6, 18, 2.8) + stroke("M8.3 7.7 L20.5 17.5 M8.3 16.3 L20.5 6.5"),
    "sdcard": stroke(SDCARD) + stroke("M10 5.5 V8.5 M13 5.5 V8.5 M16 5.5 V8.5", 1.5),
    "sdcard.fill": fill(SDCARD) + stroke("M10 5.5 V8.5 M13 5.5 V8.5 M16 5.5 V8.5", 1.6, KNOCK),
    "sidebar.right": rect(2.5, 4.5, 19, 15, 2) + stroke("M15 4.5 V19.5 M17.3 8 H19.3 M17.3 11 H19.3 M17.3 14 H19.3", 1.5),
    "sidebar.trailing": rect(2.5, 4.5, 19, 15, 2) + rect(15, 4.5, 6.5, 15, 1.5, True) + stroke("M15 4.5 V19.5", 1.5),
    "square.and.arrow.down.fill": fill("M4 10 H8 V12 H6 V19.5 H18 V12 H16 V10 H20 V21.5 H4 Z") +
    stroke("M12 2.5 V15 M8 11 L12 15 L16 11", 2),
    "square.and.arrow.up.on.square": rect(7.5, 8.5, 13, 13, 2) + stroke("M4 16 V5 A2 2 0 0 1 6 3 H15", 1.5) +
    stroke("M14 17.5 V11 M11.5 13.5 L14 11 L16.5 13.5", 1.6),
    "square.grid.2x2": rect(3, 3, 7.5, 7.5, 1.5) + rect(13.5, 3, 7.5, 7.5, 1.5) + rect(3, 13.5, 7.5, 7.5, 1.5) +
    rect(13.5, 13.5, 7.5, 7.5, 1.5),
    "trash": stroke("M3.5 6 H20.5 M9 6 V3.5 H15 V6 M5.5 6 L6.7 20 A1.5 1.5 0 0 0 8.2 21.5 H15.8 A1.5 1.5 0 0 0 17.3 20 "
                    "L18.5 6 M10 10 V17.5 M14 10 V17.5"),
    "wand.and.stars": stroke("M3.5 20.5 L15 9", 2.6) + star(18, 4.5, 3) + star(20.5, 11.5, 2.2) + star(11.5, 3.5, 2.2),
    "wifi": wifi_arcs(),
    "wifi.circle": circle(12, 12, 10.5, width=1.6) + group(wifi_arcs(INK, 12, 19, 2.4), 0.62, 4.6, 5),
    "wifi.exclamationmark": group(wifi_arcs(), 0.9, -1, 1) + stroke("M21 5 V13", 2.2) + circle(21, 17, 1.3, True),
    "xmark": stroke("M5 5 L19 19 M19 5 L5 19", 2.4),
    "xmark.circle.fill": in_circle(lambda c: stroke(XMARK, 2.6, c), True),
    "4.circle": circle(12, 12, 9.5) + text("4", 12),
    "6.circle": circle(12, 12, 9.5) + text("6", 12),
    "42.circle": circle(12, 12, 9.5) + text("42", 10.5),
}


def main():
    for name, body in sorted(SYMBOLS.items()):
        svg = f'<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">{body}</svg>\n'
        with open(os.path.join(HERE, name + ".svg"), "w", encoding="utf-8") as out:
            out.write(svg)
    print(f"{len(SYMBOLS)} symbols")


if __name__ == "__main__":
    main()
