#!/usr/bin/env python3
"""PIL's side of the end-to-end clipboard tests: large pictures to put on the clipboard.

noise PATH SIDE: a SIDE x SIDE RGB picture of seeded noise (about 3 bytes of PNG a pixel).
ramps PATH SIDE: a SIDE x SIDE RGB picture of ramps with a fine pattern over them, far smaller
                 as PNG than as pixels, which take long to inflate.
digest PATH:     the picture's size and the MD5 of its pixels as RGB.
"""
import hashlib
import random
import sys

from PIL import Image


def noise(path, side):
    rnd = random.Random(45)
    Image.frombytes("RGB", (side, side), rnd.randbytes(side * side * 3)).save(path)


def ramps(path, side):
    rnd = random.Random(7)
    tile = Image.frombytes("L", (64, 64), bytes(rnd.randrange(64) for _ in range(64 * 64)))
    strip = Image.new("L", (side, 64))
    for x in range(0, side, 64):
        strip.paste(tile, (x, 0))
    pattern = Image.new("L", (side, side))
    for y in range(0, side, 64):
        pattern.paste(strip, (0, y))
    across = Image.linear_gradient("L").rotate(90).resize((side, side))
    down = Image.linear_gradient("L").resize((side, side))
    Image.merge("RGB", (across, down, pattern)).save(path)


def digest(path):
    img = Image.open(path).convert("RGB")
    print("%d %d %s" % (img.size[0], img.size[1], hashlib.md5(img.tobytes()).hexdigest()))


def main():
    if sys.argv[1] == "noise":
        noise(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "ramps":
        ramps(sys.argv[2], int(sys.argv[3]))
    else:
        digest(sys.argv[2])


if __name__ == "__main__":
    main()
