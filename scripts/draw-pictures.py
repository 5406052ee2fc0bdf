#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws Tarvok's window picture and mouse pointers as XPM files in resources/, and the desktop icon.

The pictures are built from a few geometric shapes (polygons, capsules, rectangles)
so that they can be adjusted here and redrawn, instead of being edited pixel by pixel.
Run from anywhere:  python3 scripts/draw-pictures.py
The desktop icon is the window picture's bolt as an SVG in resources/icons/hicolor/scalable/apps/,
and a PNG at each size of resources/icons/hicolor/, each drawn from an SVG of its own whose outline
and shadow are whole pixels at that size; rsvg-convert (Debian's librsvg2-bin) draws the PNGs.
"""

import math
import os
import shutil
import subprocess
import sys
import tempfile

RESOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "resources")

# One character per pixel is enough for every picture: none uses more than 64 colours.
KEYS = " .XoO+@#$%&*=-;:>,<1234567890qwertyuipasdfghjklzxcvbnmMNBVCZASDFGHJKLPIUYTREWQ!~^/()_`'][{}|"

TRANSPARENT = None


class Canvas:
    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.pixels = [[TRANSPARENT] * width for _ in range(height)]

    def paint(self, mask, colour):
        for x, y in mask:
            if 0 <= x < self.width and 0 <= y < self.height:
                self.pixels[y][x] = colour(x, y) if callable(colour) else colour

    def write_xpm(self, name, hotspot=None):
        colours = []
        for row in self.pixels:
            for c in row:
                if c is not TRANSPARENT and c not in colours:
                    colours.append(c)
        if len(colours) + 1 > len(KEYS):
            sys.exit(f"{name}: {len(colours)} colours do not fit one character per pixel")
        key = {TRANSPARENT: KEYS[0]}
        for i, c in enumerate(colours):
            key[c] = KEYS[i + 1]
        header = f"{self.width} {self.height} {len(colours) + 1} 1"
        if hotspot:
            header += f" {hotspot[0]} {hotspot[1]}"
        lines = [f'"{header}"', f'"{KEYS[0]} c None"']
        lines += [f'"{key[c]} c #{c[0]:02X}{c[1]:02X}{c[2]:02X}"' for c in colours]
        lines += ['"' + "".join(key[c] for c in row) + '"' for row in self.pixels]
        ident = os.path.splitext(name)[0].replace("-", "_")
        text = "/* XPM */\nstatic const char *" + ident + "[] = {\n" + ",\n".join(lines) + "\n};\n"
        with open(os.path.join(RESOURCES, name), "w", encoding="ascii") as f:
            f.write(text)
        return len(colours)


# Shapes are sets of pixels; a pixel belongs to a shape when its centre lies inside.

def polygon(points, width, height):
    mask = set()
    for y in range(height):
        for x in range(width):
            px, py = x + 0.5, y + 0.5
            inside = False
            for (x1, y1), (x2, y2) in zip(points, points[1:] + points[:1]):
                if (y1 > py) != (y2 > py) and px < x1 + (py - y1) * (x2 - x1) / (y2 - y1):
                    inside = not inside
            if inside:
                mask.add((x, y))
    return mask


def capsule(a, b, radius, width, height):
    """A stroke with round ends, the building block of fingers and the pencil."""
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    mask = set()
    for y in range(height):
        for x in range(width):
            px, py = x + 0.5, y + 0.5
            t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
            if math.hypot(px - ax - t * dx, py - ay - t * dy) <= radius:
                mask.add((x, y))
    return mask


def rect(x0, y0, x1, y1):
    return {(x, y) for y in range(y0, y1 + 1) for x in range(x0, x1 + 1)}


def edge(mask):
    """The pixels of a shape that touch its outside: the outline drawn inside the shape."""
    return {(x, y) for x, y in mask
            if any((x + dx, y + dy) not in mask for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))}


def shifted(mask, dx, dy):
    return {(x + dx, y + dy) for x, y in mask}


def mix(c1, c2, t):
    t = max(0.0, min(1.0, t))
    return tuple(round(a + (b - a) * t) for a, b in zip(c1, c2))


BLACK = (0, 0, 0)
WHITE = (255, 255, 255)


# The bolt on its 48 x 48 grid: top bar at the upper right, two zig-zag steps, the point at the
# lower left. Its colour runs from pale at the top right to orange at the point; the shadow falls
# to the lower right.
BOLT_SIZE = 48
BOLT_OUTLINE = [(28, 1), (44, 1), (32, 16), (40, 16), (15, 33), (21, 33), (3, 47),
                (11, 30), (5, 30), (17, 16), (11, 16)]
BOLT_PALE, BOLT_ORANGE, BOLT_SHADOW = (255, 250, 180), (255, 128, 0), (64, 64, 64)
BOLT_SHADOW_OFFSET = 2


def bolt_ramp(x, y):
    """Where a point lies on the bolt's colour ramp, 0 (pale) to 1 (orange)."""
    return (y / 47) * 0.8 + ((44 - x) / 41) * 0.2


def draw_bolt():
    size = BOLT_SIZE
    c = Canvas(size, size)
    bolt = polygon(BOLT_OUTLINE, size, size)
    shadow = shifted(bolt, BOLT_SHADOW_OFFSET, BOLT_SHADOW_OFFSET) - bolt
    c.paint(shadow, BOLT_SHADOW)
    # Quantised along the bolt's run, so the ramp stays a short palette.
    steps = 24
    c.paint(bolt, lambda x, y: mix(BOLT_PALE, BOLT_ORANGE, round(bolt_ramp(x, y) * steps) / steps))
    c.paint(edge(bolt), BLACK)
    return c.write_xpm("bolt.xpm")


def hex_colour(c):
    return f"#{c[0]:02x}{c[1]:02x}{c[2]:02x}"


def bolt_svg(pixels):
    """The bolt as an SVG on its 48-unit grid, its outline and shadow offset whole pixels when drawn
    at `pixels` x `pixels` (never thinner than on the 48 x 48 picture)."""
    unit = max(1.0, BOLT_SIZE / pixels)  # grid units per pixel, at least one
    offset = max(BOLT_SHADOW_OFFSET, unit)
    points = " ".join(f"{x},{y}" for x, y in BOLT_OUTLINE)
    # The ramp is linear: it is 0 at (44, 0), and its gradient (-0.2/41, 0.8/47) divided by its
    # squared length reaches 1.
    gx, gy = -0.2 / 41, 0.8 / 47
    g2 = gx * gx + gy * gy
    x2, y2 = 44 + gx / g2, gy / g2
    # An SVG stroke straddles the path; twice the width, clipped to the bolt, keeps the outline
    # inside it as on the picture.
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="{BOLT_SIZE}" height="{BOLT_SIZE}" viewBox="0 0 {BOLT_SIZE} {BOLT_SIZE}">
  <title>Tarvok</title>
  <defs>
    <linearGradient id="ramp" gradientUnits="userSpaceOnUse" x1="44" y1="0" x2="{x2:.2f}" y2="{y2:.2f}">
      <stop offset="0" stop-color="{hex_colour(BOLT_PALE)}"/>
      <stop offset="1" stop-color="{hex_colour(BOLT_ORANGE)}"/>
    </linearGradient>
    <polygon id="bolt" points="{points}"/>
    <clipPath id="inside"><use href="#bolt"/></clipPath>
  </defs>
  <use href="#bolt" transform="translate({offset:g} {offset:g})" fill="{hex_colour(BOLT_SHADOW)}"/>
  <use href="#bolt" fill="url(#ramp)"/>
  <use href="#bolt" fill="none" stroke="{hex_colour(BLACK)}" stroke-width="{2 * unit:g}" clip-path="url(#inside)"/>
</svg>
"""


ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def draw_icons():
    hicolor = os.path.join(RESOURCES, "icons", "hicolor")
    scalable = os.path.join(hicolor, "scalable", "apps")
    os.makedirs(scalable, exist_ok=True)
    with open(os.path.join(scalable, "tarvok.svg"), "w", encoding="ascii") as f:
        f.write(bolt_svg(BOLT_SIZE))
    if not shutil.which("rsvg-convert"):
        sys.exit("rsvg-convert draws the icon's PNGs: apt-get install librsvg2-bin")
    with tempfile.TemporaryDirectory() as scratch:
        for pixels in ICON_SIZES:
            source = os.path.join(scratch, f"tarvok-{pixels}.svg")
            with open(source, "w", encoding="ascii") as f:
                f.write(bolt_svg(pixels))
            apps = os.path.join(hicolor, f"{pixels}x{pixels}", "apps")
            os.makedirs(apps, exist_ok=True)
            subprocess.run(["rsvg-convert", "-w", str(pixels), "-h", str(pixels), "-o",
                            os.path.join(apps, "tarvok.png"), source], check=True)
    print(f"icon: scalable and {len(ICON_SIZES)} sizes")


def draw_pencil():
    size = 32
    c = Canvas(size, size)
    # The pencil lies on the diagonal; u runs from the tip at (0, 0) towards the lower right.
    def along(u, v):
        s = math.sqrt(0.5)
        return (u * s - v * s, u * s + v * s)

    half = 4.0
    cone_end, body_end, band_end, rubber_end = 9.0, 30.0, 34.0, 39.0

    def corners(u0, u1, h0, h1):
        return [along(u0, -h0), along(u1, -h1), along(u1, h1), along(u0, h0)]

    whole = polygon([along(0, 0), along(cone_end, -half), along(rubber_end, -half),
                     along(rubber_end, half), along(cone_end, half)], size, size)
    whole |= {(0, 0)}
    lead = polygon([along(-1, 0), along(3.8, -half * 3.8 / cone_end), along(3.8, half * 3.8 / cone_end)],
                   size, size) | {(0, 0), (1, 0), (0, 1), (1, 1)}
    wood = polygon(corners(0, cone_end, 0, half), size, size) - lead
    body = polygon(corners(cone_end, body_end, half, half), size, size)
    stripe = polygon(corners(cone_end, body_end, half * 0.25, half * 0.25), size, size)
    light = polygon(corners(cone_end, body_end, half, half * 0.35), size, size) - stripe
    band = polygon(corners(body_end, band_end, half, half), size, size)
    rubber = polygon(corners(band_end, rubber_end, half, half), size, size)
    c.paint(wood, (238, 200, 150))
    c.paint(body, (240, 180, 0))
    c.paint({p for p in light if (p[0] - p[1]) < 0}, (255, 220, 60))
    c.paint(stripe, (200, 120, 0))
    c.paint(band, (176, 176, 176))
    c.paint({p for p in band if (p[0] + p[1]) % 3 == 0}, (120, 120, 120))
    c.paint(rubber, (240, 128, 150))
    c.paint(edge(whole & (wood | body | band | rubber | lead)), BLACK)
    c.paint(lead, (48, 48, 48))
    c.paint({(0, 0)}, BLACK)
    return c.write_xpm("cursor-pencil.xpm", (0, 0))


def hand_parts(size, tip, finger_length, palm_height):
    """A right hand seen from its back, index finger raised with its tip at `tip`.

    Returns the parts in drawing order: each is outlined on its own, so where a later
    part overlaps an earlier one its outline marks the gap between the fingers."""
    tx, ty = tip
    cx = tx + 0.5
    r = 2.6
    top = ty + r - 0.45  # centre of the round end, so that row ty holds the topmost pixel
    knuckle = top + finger_length
    bottom = knuckle + palm_height
    palm = polygon([(cx - 3.2, knuckle), (cx + 14.0, knuckle), (cx + 14.0, bottom - 5),
                    (cx + 11.0, bottom), (cx - 0.5, bottom), (cx - 5.0, bottom - 5)], size, size)
    cuff = rect(round(cx - 1), round(bottom - 1), round(cx + 10.5), round(bottom + 2))
    thumb = capsule((cx - 7.0, bottom - 10.5), (cx - 2.0, bottom - 5.5), 2.6, size, size)
    curled = [capsule((cx + 5.0 + 3.6 * k, knuckle + 1.0 - 0.4 * (k == 0)), (cx + 5.0 + 3.6 * k, knuckle + 6),
                      2.3, size, size) for k in range(3)]
    index = capsule((cx, top), (cx, knuckle + 5), r, size, size)
    return [cuff, palm, thumb, *reversed(curled), index]


def draw_hand(canvas, parts, fill):
    for part in parts:
        canvas.paint(part, fill)
        canvas.paint(edge(part), BLACK)


def draw_press():
    size = 32
    c = Canvas(size, size)
    tip = (13, 9)
    # The dotted square the finger presses into, round the fingertip.
    c.paint({(x, y) for x, y in edge(rect(4, 3, 22, 20)) if (x + y) % 2 == 0}, BLACK)
    # Short strokes round the fingertip show the press.
    c.paint({(13, 5), (13, 6), (9, 6), (10, 7), (17, 6), (16, 7), (8, 10), (9, 10), (17, 10), (18, 10)}, BLACK)
    draw_hand(c, hand_parts(size, tip, 7, 11), WHITE)
    return c.write_xpm("cursor-press.xpm", tip)


def draw_point():
    size = 32
    c = Canvas(size, size)
    tip = (12, 1)
    draw_hand(c, hand_parts(size, tip, 10, 14), WHITE)
    # A touch of grey along the right of the raised finger keeps it from looking flat.
    c.paint({(13, y) for y in range(3, 13)}, (192, 192, 192))
    return c.write_xpm("cursor-point.xpm", tip)


def main():
    for draw, name, most in ((draw_bolt, "bolt.xpm", 255), (draw_pencil, "cursor-pencil.xpm", 15),
                             (draw_press, "cursor-press.xpm", 2), (draw_point, "cursor-point.xpm", 15)):
        used = draw()
        if used > most:
            sys.exit(f"{name}: {used} colours, more than the {most} allowed")
        print(f"{name}: {used} colours")
    draw_icons()


if __name__ == "__main__":
    main()
