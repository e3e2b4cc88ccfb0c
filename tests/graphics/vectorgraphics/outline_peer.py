#!/usr/bin/python3
"""The box a word's outline covers, read straight from a TrueType file's tables (head, hhea,
hmtx, maxp, cmap format 4, loca, glyf) without any font library.

  outline_peer.py FONT SIZE WORD    prints "x1 y1 x2 y2"

The word is laid out as the vector paths lay out text: the pen starts at (0, ascent), ascent
being the hhea ascender scaled to SIZE pixels per em, y growing downwards, each glyph advancing
by its unhinted hmtx advance (no kerning). Each glyph's box is the one its glyf header records;
glyphs without contours (a space) add only their advance.
"""
import struct
import sys


def tables(data):
    count = struct.unpack_from('>H', data, 4)[0]
    found = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack_from('>4sIII', data, 12 + 16 * i)
        found[tag.decode('latin-1')] = (offset, length)
    return found


def glyph_index(data, cmap, code):
    base = cmap[0]
    count = struct.unpack_from('>H', data, base + 2)[0]
    for i in range(count):
        platform, encoding, offset = struct.unpack_from('>HHI', data, base + 4 + 8 * i)
        sub = base + offset
        if platform != 3 or encoding != 1 or struct.unpack_from('>H', data, sub)[0] != 4:
            continue
        segments = struct.unpack_from('>H', data, sub + 6)[0] // 2
        ends = sub + 14
        starts = ends + 2 * segments + 2
        deltas = starts + 2 * segments
        ranges = deltas + 2 * segments
        for s in range(segments):
            end = struct.unpack_from('>H', data, ends + 2 * s)[0]
            if code > end:
                continue
            start = struct.unpack_from('>H', data, starts + 2 * s)[0]
            if code < start:
                return 0
            delta = struct.unpack_from('>h', data, deltas + 2 * s)[0]
            range_offset = struct.unpack_from('>H', data, ranges + 2 * s)[0]
            if range_offset == 0:
                return (code + delta) & 0xFFFF
            at = ranges + 2 * s + range_offset + 2 * (code - start)
            glyph = struct.unpack_from('>H', data, at)[0]
            return (glyph + delta) & 0xFFFF if glyph else 0
        return 0
    raise SystemExit('no Unicode cmap of format 4')


def main():
    path, size, word = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    with open(path, 'rb') as f:
        data = f.read()
    t = tables(data)
    head, hhea, hmtx, loca, glyf = (t[n][0] for n in ('head', 'hhea', 'hmtx', 'loca', 'glyf'))
    units = struct.unpack_from('>H', data, head + 18)[0]
    long_loca = struct.unpack_from('>h', data, head + 50)[0] == 1
    ascender = struct.unpack_from('>h', data, hhea + 4)[0]
    metrics = struct.unpack_from('>H', data, hhea + 34)[0]
    if ascender == 0:
        raise SystemExit('hhea has no ascender')
    scale = size / units
    pen_x, pen_y = 0.0, ascender * scale
    box = None
    for ch in word:
        g = glyph_index(data, t['cmap'], ord(ch))
        advance = struct.unpack_from('>H', data, hmtx + 4 * min(g, metrics - 1))[0]
        if long_loca:
            start, end = struct.unpack_from('>II', data, loca + 4 * g)
        else:
            start, end = (2 * v for v in struct.unpack_from('>HH', data, loca + 2 * g))
        if end > start:
            _, x_min, y_min, x_max, y_max = struct.unpack_from('>hhhhh', data, glyf + start)
            b = (pen_x + x_min * scale, pen_y - y_max * scale, pen_x + x_max * scale, pen_y - y_min * scale)
            box = b if box is None else (min(box[0], b[0]), min(box[1], b[1]), max(box[2], b[2]), max(box[3], b[3]))
        pen_x += advance * scale
    print('%.6f %.6f %.6f %.6f' % (box or (0, 0, 0, 0)))


main()
