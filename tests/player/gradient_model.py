#!/usr/bin/python3
"""What a gradient with colour stops paints, worked out here on its own: the stops are placed
on a 16.16 scale, each pixel centre gets its position along the gradient, and the colour is
taken from the segment that holds it with an 8-bit weight. Writes a reference file (b"QREF",
width, height, alpha flag 0 as little-endian u32, then RGBA bytes) for the picture tests.

  gradient_model.py OUT linear W H ANGLE COLOUR:POS ...
  gradient_model.py OUT radial W H CX CY BORDER COLOUR:POS ...
  gradient_model.py OUT conical W H CX CY START COLOUR:POS ...

Colours are 0xRRGGBB numbers; positions run from 0 to 1.
"""
import math
import struct
import sys


def channels(c):
    return (c >> 16) & 255, (c >> 8) & 255, c & 255


def colour_at(stops, t, reflect):
    """stops: (colour, 16.16 position) in order; t a 16.16 position."""
    if reflect:
        f = t & 0xFFFF
        t = 0x10000 - f if t & 0x10000 else f
    # Outside the stops the end colours hold (pad).
    marks = [(-2 ** 31, stops[0][0])] + [(p, c) for c, p in stops] + [(2 ** 31 - 1, stops[-1][0])]
    i = 0
    while i < len(marks) - 2 and t >= marks[i + 1][0]:
        i += 1
    (left, lc), (right, rc) = marks[i], marks[i + 1]
    width = right - left
    step = 0 if lc == rc or width == 0 else ((1 << 24) + width // 2) // width
    weight = ((t - left) * step) >> 16
    return tuple(a + (b - a) * weight // 256 for a, b in zip(channels(lc), channels(rc)))


def linear(w, h, angle, stops):
    # The ends are the top-left corner and the bottom-left pixel turned about the centre.
    cx, cy = w // 2, h // 2
    turn = math.radians(360 - (angle % 360))
    cos, sin = math.cos(turn), math.sin(turn)

    def turned(x, y):
        return int(cx + x * cos - y * sin), int(cy + x * sin + y * cos)

    x1, y1 = turned(-cx, -cy)
    x2, y2 = turned(-cx, h - 1 - cy)
    dx, dy = x2 - x1, y2 - y1
    length2 = dx * dx + dy * dy
    return [[colour_at(stops, int(((x + 0.5 - x1) * dx + (y + 0.5 - y1) * dy) / length2 * 65536) if length2 else 0,
                       False) for x in range(w)] for y in range(h)]


def radial(w, h, cx, cy, border, stops):
    radius = (0.5 + max(abs(0.5 - cx), abs(0.5 - cy))) * math.sqrt(w * w + h * h) * (0.01 if border == 1 else 1 - border)
    return [[colour_at(stops, int(math.hypot(x + 0.5 - cx * w, y + 0.5 - cy * h) / radius * 65536), False)
             for x in range(w)] for y in range(h)]


def conical(w, h, cx, cy, start, stops):
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            a = math.fmod(math.atan2(y + 0.5 - cy * h, x + 0.5 - cx * w) + 2 * math.pi + math.radians(start), 2 * math.pi)
            row.append(colour_at(stops, int((a / (-2 * math.pi) + 1) * 65536), True))
        rows.append(row)
    return rows


def main(argv):
    out, kind, w, h = argv[1], argv[2], int(argv[3]), int(argv[4])
    nargs = 1 if kind == "linear" else 3
    params = [float(v) for v in argv[5:5 + nargs]]
    stops = []
    for pair in argv[5 + nargs:]:
        colour, position = pair.split(":")
        stops.append((int(colour, 0), int(float(position) * 65536)))
    rows = {"linear": linear, "radial": radial, "conical": conical}[kind](w, h, *params, stops)
    with open(out, "wb") as f:
        f.write(b"QREF" + struct.pack("<III", w, h, 0))
        f.write(bytes(v for row in rows for r, g, b in row for v in (r, g, b, 255)))


if __name__ == "__main__":
    main(sys.argv)
