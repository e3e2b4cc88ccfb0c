#!/usr/bin/python3
"""Independent side of the CDXL tests: writes CDXL files from the format's own layout, apart
from the player's code and its test fixture.

Every frame is a 32-byte big-endian header (type 1, info 0, the frame's size, the previous
frame's size, the frame number, width, height, a reserved byte, the planes, the palette and sound
sizes, 8 bytes more), a palette of 16 words 0x0RGB (entry i: red i, green 15 - i, blue 5 i mod
16), 4 bitplanes of 32 x 16 pixels, the sound bytes, then padding up to the frame size. All
pixels of frame f have the colour index f mod 16.

  cdxl_peer.py OUT FRAMES FRAMESIZE [SOUND] [wrong-size | wrong-previous]
      wrong-size:     the second frame's own size field says 2 bytes more
      wrong-previous: the second frame's previous-size field says 2 bytes more
"""
import struct
import sys

WIDTH, HEIGHT, PLANES = 32, 16, 4


def frame(f, size, sound, own, previous):
    row = ((WIDTH + 15) // 8) & ~1
    palette = b"".join(struct.pack(">H", i << 8 | (15 - i) << 4 | (i * 5) & 15) for i in range(16))
    index = f % 16
    planes = b"".join((b"\xff" if index >> p & 1 else b"\x00") * (row * HEIGHT) for p in range(PLANES))
    head = struct.pack(">BBIIIHHBBHH8x", 1, 0, own, previous, f, WIDTH, HEIGHT, 0, PLANES, len(palette), sound)
    body = head + palette + planes + bytes((f + i) & 0x7F for i in range(sound))
    if len(body) > size:
        raise SystemExit("frame size %d is below the frame's %d bytes" % (size, len(body)))
    return body + bytes(size - len(body))


def main():
    out, frames, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    sound = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    fault = sys.argv[5] if len(sys.argv) > 5 else ""
    data = b""
    for f in range(frames):
        own, previous = size, size if f else 0
        if f == 1 and fault == "wrong-size":
            own += 2
        if f == 1 and fault == "wrong-previous":
            previous += 2
        data += frame(f, size, sound, own, previous)
    with open(out, "wb") as o:
        o.write(data)


if __name__ == "__main__":
    main()
