#!/usr/bin/python3
"""Independent side of the picture tests: makes pictures with PIL and netpbm and decodes
pictures with PIL (or netpbm's ilbmtoppm), writing what they hold as reference files.

A reference file is b"QREF", width, height and an alpha flag (three little-endian u32), then
width x height RGBA bytes.

  image_peer.py fixtures DIR      pictures of every kind the readers take, each NAME.EXT with
                                  NAME.ref: the pixels that were encoded (lossless formats)
  image_peer.py codecs DIR        JPEG, TIFF and GIF pictures with PIL's decoding as NAME.ref
  image_peer.py pngkinds DIR      PNG files of every colour type and depth, interlaced or not,
                                  with and without gAMA, sRGB and tRNS chunks, written here
  image_peer.py ilbm DIR          ILBM pictures from ppmtoilbm with ilbmtoppm's decoding
  image_peer.py interlaced DIR    interlaced PNGs from netpbm's pnmtopng (RGB, alpha, palette,
                                  palette with tRNS, 16-bit, grey), each with PIL's decoding
  image_peer.py decode FILE REF   FILE as PIL (or ilbmtoppm for ILBM) decodes it
  image_peer.py big DIR           1920x1080 PNG, JPEG and BMP for the benchmark
"""
import io
import os
import struct
import subprocess
import sys
import zlib

from PIL import Image


def write_ref(path, img, alpha):
    rgba = img.convert("RGBA")
    with open(path, "wb") as f:
        f.write(b"QREF" + struct.pack("<III", rgba.width, rgba.height, 1 if alpha else 0))
        f.write(rgba.tobytes())


def pattern(w, h, alpha=False):
    img = Image.new("RGBA" if alpha else "RGB", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            c = ((x * 7 + y * 3) & 255, (x * y) & 255, ((x ^ y) * 5) & 255)
            px[x, y] = c + (((x * 11 + y * 13) & 255),) if alpha else c
    return img


def few_colours(w, h, n):
    """A palette picture using n colours."""
    img = Image.new("P", (w, h))
    pal = []
    for i in range(256):
        pal += [(i * 37) & 255, (i * 91 + 17) & 255, (i * 53 + 100) & 255]
    img.putpalette(pal)
    px = img.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = (x + 3 * y + (x * y) // 5) % n
    return img


def netpbm(cmd, data):
    return subprocess.run(cmd, input=data, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout


def ppm_bytes(img):
    buf = io.BytesIO()
    img.convert("RGB").save(buf, "PPM")
    return buf.getvalue()


def fixtures(d):
    os.makedirs(d, exist_ok=True)

    def save(name, img, ref, alpha, **kw):
        img.save(os.path.join(d, name), **kw)
        write_ref(os.path.join(d, os.path.splitext(name)[0] + ".ref"), ref, alpha)

    # PNG: every colour type, depths 1 to 16, tRNS, interlacing.
    rgb = pattern(37, 23)
    rgba = pattern(37, 23, True)
    save("rgb8.png", rgb, rgb, False)
    save("rgb8_interlaced.png", rgb, rgb, False, interlace=1)
    save("rgba8.png", rgba, rgba, True)
    save("rgba8_interlaced.png", rgba, rgba, True, interlace=1)
    pal = few_colours(29, 17, 200)
    save("palette8.png", pal, pal, False)
    pal4 = few_colours(29, 17, 16)
    save("palette4.png", pal4, pal4, False, bits=4)
    trns = few_colours(29, 17, 12)
    trns.info["transparency"] = bytes([0, 128, 255, 7] + [255] * 8)
    save("palette_trns.png", trns, trns.convert("RGBA"), True, transparency=bytes([0, 128, 255, 7] + [255] * 8))
    grey = rgb.convert("L")
    save("grey8.png", grey, grey, False)
    bw = rgb.convert("1")
    save("grey1.png", bw, bw, False)
    la = rgba.convert("LA")
    save("grey_alpha.png", la, la, True)
    # 16-bit grey: PIL keeps it as 32-bit integers, so the file is written from values whose
    # high byte is the reference.
    g16 = Image.new("I;16", (19, 11))
    ref16 = Image.new("L", (19, 11))
    for y in range(11):
        for x in range(19):
            v = (x * 13 + y * 29) & 255
            g16.putpixel((x, y), v * 256 + ((x * y) & 255))
            ref16.putpixel((x, y), v)
    g16.save(os.path.join(d, "grey16.png"))
    write_ref(os.path.join(d, "grey16.ref"), ref16, False)

    # BMP from netpbm's ppmtobmp at each depth; odd widths so that rows need padding.
    for bpp, n, w in ((1, 2, 9), (4, 16, 13), (8, 200, 31), (24, 0, 27)):
        img = pattern(w, 7) if n == 0 else few_colours(w, 7, n).convert("RGB")
        name = "bmp%d" % bpp
        with open(os.path.join(d, name + ".bmp"), "wb") as f:
            f.write(netpbm(["ppmtobmp", "-bpp", str(bpp)], ppm_bytes(img)))
        write_ref(os.path.join(d, name + ".ref"), img, False)
    # PIL writes 8-bit BMPs with a 40-byte header too, and 1-bit ones from mode "1".
    save("pil_p8.bmp", pal, pal, False)


def codecs(d):
    """Pictures for the platform decoder, each with PIL's decoding as NAME.ref."""
    os.makedirs(d, exist_ok=True)
    rgb = pattern(45, 31)
    rgba = pattern(45, 31, True)

    def jpeg(name, img, **kw):
        path = os.path.join(d, name)
        img.save(path, "JPEG", **kw)
        decode(path, os.path.splitext(path)[0] + ".ref")

    jpeg("rgb.jpg", rgb, quality=92)
    jpeg("grey.jpg", rgb.convert("L"), quality=80)
    jpeg("progressive.jpg", rgb, quality=75, progressive=True)
    jpeg("subsampled.jpg", rgb, quality=60, subsampling=2)
    jpeg("cmyk.jpg", rgb.convert("CMYK"), quality=95)

    def lossless(name, img, **kw):
        path = os.path.join(d, name)
        img.save(path, **kw)
        decode(path, os.path.splitext(path)[0] + ".ref")

    lossless("rgb_raw.tif", rgb)
    lossless("rgb_lzw.tif", rgb, compression="tiff_lzw")
    lossless("rgba.tif", rgba)
    lossless("grey_raw.tif", rgb.convert("L"))
    pal = few_colours(33, 21, 60)
    lossless("palette.tif", pal)
    # Big-endian TIFF through netpbm.
    with open(os.path.join(d, "bigendian.tif"), "wb") as f:
        f.write(netpbm(["pnmtotiff", "-msb2lsb"], ppm_bytes(rgb)))
    decode(os.path.join(d, "bigendian.tif"), os.path.join(d, "bigendian.ref"))
    lossless("plain.gif", pal, interlace=False)
    lossless("interlaced.gif", pal, interlace=True)
    lossless("transparent.gif", few_colours(33, 21, 30), transparency=5)
    # An animation: the first picture counts.
    frames = [few_colours(33, 21, 8), rgb.convert("P")]
    frames[0].save(os.path.join(d, "anim.gif"), save_all=True, append_images=frames[1:], duration=100, loop=0)
    decode(os.path.join(d, "anim.gif"), os.path.join(d, "anim.ref"))
    lossless("png_rgb.png", rgb)
    lossless("png_rgba.png", rgba)
    lossless("png_palette.png", pal, transparency=3)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_file(w, h, ctype, depth, sample, interlace=False, extra=()):
    """A PNG written sample by sample: sample(x, y) gives the pixel's samples (one palette index
    for colour type 3). extra: (kind, data) chunks put before IDAT (PLTE, tRNS, gAMA, sRGB)."""
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]

    def row_bytes(xs, y):
        if depth == 16:
            return b"".join(struct.pack(">" + "H" * channels, *sample(x, y)) for x in xs)
        if depth == 8:
            return bytes(v for x in xs for v in sample(x, y))
        bits, out = 0, bytearray()
        n = 0
        for x in xs:
            bits = (bits << depth) | sample(x, y)[0]
            n += depth
            if n == 8:
                out.append(bits)
                bits, n = 0, 0
        if n:
            out.append(bits << (8 - n))
        return bytes(out)

    # Adam7 passes: first column, first row, column step, row step.
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    raw = bytearray()
    for x0, y0, dx, dy in passes if interlace else [(0, 0, 1, 1)]:
        xs = list(range(x0, w, dx))
        if not xs:
            continue
        for y in range(y0, h, dy):
            raw += b"\0" + row_bytes(xs, y)  # filter type 0: the samples as they are
    head = struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, 1 if interlace else 0)
    body = b"".join(png_chunk(k, d) for k, d in extra)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", head) + body + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + png_chunk(b"IEND", b""))


def pngkinds(d):
    """Every colour type and depth of PNG, each 23 x 17 (odd, so that rows end in a part of a
    byte and every interlace pass is cut), named after its kind."""
    os.makedirs(d, exist_ok=True)
    w, h = 23, 17

    def level(x, y, top):
        return (x * 37 + y * 71 + (x * y) // 3) % (top + 1)

    def gama(g):
        return (b"gAMA", struct.pack(">I", g))

    palette = bytes(((i * 37) & 255, (i * 91 + 17) & 255, (i * 53 + 100) & 255)[k] for i in range(16) for k in range(3))
    kinds = {
        "grey1": (0, 1, lambda x, y: (level(x, y, 1),), []),
        "grey2": (0, 2, lambda x, y: (level(x, y, 3),), []),
        "grey8_trns": (0, 8, lambda x, y: (level(x, y, 255),), [(b"tRNS", struct.pack(">H", 71))]),
        "grey16": (0, 16, lambda x, y: (level(x, y, 65535),), []),
        "grey16_srgb": (0, 16, lambda x, y: (level(x, y, 65535),), [(b"sRGB", b"\0")]),
        "greyalpha8": (4, 8, lambda x, y: (level(x, y, 255), level(y, x, 255)), []),
        "greyalpha16": (4, 16, lambda x, y: (level(x, y, 65535), level(y, x, 65535)), []),
        "rgb8_linear": (2, 8, lambda x, y: (level(x, y, 255), level(y, x, 255), (x * 11) & 255), [gama(100000)]),
        "rgb8_srgb": (2, 8, lambda x, y: (level(x, y, 255), level(y, x, 255), (x * 11) & 255), [(b"sRGB", b"\0")]),
        "rgb16": (2, 16, lambda x, y: (level(x, y, 65535), level(y, x, 65535), x * 2000), []),
        "rgb16_gamma": (2, 16, lambda x, y: (level(x, y, 65535), level(y, x, 65535), x * 2000), [gama(45455)]),
        "rgba8_gamma": (6, 8, lambda x, y: (level(x, y, 255), level(y, x, 255), (x * 11) & 255, (y * 15) & 255),
                        [gama(80000)]),
        "rgba16": (6, 16, lambda x, y: (level(x, y, 65535), level(y, x, 65535), x * 2000, y * 4000), []),
        "palette4_trns": (3, 4, lambda x, y: (level(x, y, 15),),
                          [(b"PLTE", palette), (b"tRNS", bytes([0, 128, 255, 7]))]),
    }
    for name, (ctype, depth, sample, extra) in kinds.items():
        for interlace in (False, True):
            path = os.path.join(d, name + ("_adam7" if interlace else "") + ".png")
            with open(path, "wb") as f:
                f.write(png_file(w, h, ctype, depth, sample, interlace, extra))


def ilbm(d):
    """ILBM pictures from netpbm's ppmtoilbm, each with ilbmtoppm's decoding as NAME.ref."""
    os.makedirs(d, exist_ok=True)
    rgb = pattern(37, 13)
    pbm = "P1\n37 13\n" + "\n".join(" ".join("1" if (x + y) % 3 else "0" for x in range(37)) for y in range(13))
    with open(os.path.join(d, "mask.pbm"), "w") as f:
        f.write(pbm + "\n")
    variants = (
        ("colors16", few_colours(37, 13, 16), []),
        ("colors16_raw", few_colours(37, 13, 16), ["-nocompress"]),
        ("colors2", few_colours(37, 13, 2), []),
        ("colors200", few_colours(37, 13, 200), ["-maxplanes", "8"]),
        ("deep", rgb, ["-24force"]),
        ("deep_raw", rgb, ["-24force", "-nocompress"]),
        ("masked", few_colours(37, 13, 16), ["-maskfile", os.path.join(d, "mask.pbm")]),
        ("ham6", rgb, ["-ham6"]),
        ("ham8", rgb, ["-ham8"]),
        ("wide", pattern(300, 3), ["-24force"]),
    )
    for name, img, opts in variants:
        path = os.path.join(d, name + ".ilbm")
        with open(path, "wb") as f:
            f.write(netpbm(["ppmtoilbm"] + opts, ppm_bytes(img)))
        decode(path, os.path.join(d, name + ".ref"))


def interlaced(d):
    """Interlaced PNGs of 23 x 17 (every pass cut short) written by pnmtopng, which chooses the
    colour type from what the picture holds, each with PIL's decoding as NAME.ref."""
    os.makedirs(d, exist_ok=True)
    w, h = 23, 17
    rgb = pattern(w, h)
    alpha = Image.new("L", (w, h))
    alpha.putdata([(x * 11 + y * 13) & 255 for y in range(h) for x in range(w)])
    alpha_path = os.path.join(d, "alpha.pgm")
    alpha.save(alpha_path)
    pal = few_colours(w, h, 12).convert("RGB")
    # 16 bits a sample: the high byte is the pattern's, the low byte varies on its own.
    deep = b"P6\n%d %d\n65535\n" % (w, h) + b"".join(
        struct.pack(">HHH", r * 256 + ((x * y) & 255), g * 256 + ((x + y) & 255), b * 256 + 0x80)
        for y in range(h) for x in range(w) for r, g, b in [rgb.getpixel((x, y))])
    key = pal.getpixel((3, 0))
    variants = (
        ("rgb", ppm_bytes(rgb), []),
        ("rgba", ppm_bytes(rgb), ["-alpha=" + alpha_path]),
        ("palette", ppm_bytes(pal), []),
        ("palette_trns", ppm_bytes(pal), ["-transparent", "rgb:%02x/%02x/%02x" % key]),
        ("rgb16", deep, []),
        ("rgba16", deep, ["-alpha=" + alpha_path]),
        ("grey", ppm_bytes(rgb.convert("L")), []),
        ("greyalpha", ppm_bytes(rgb.convert("L")), ["-alpha=" + alpha_path]),
    )
    for name, data, opts in variants:
        if name.startswith("grey"):
            data = netpbm(["ppmtopgm"], data)
        path = os.path.join(d, name + ".png")
        with open(path, "wb") as f:
            f.write(netpbm(["pnmtopng", "-interlace"] + opts, data))
        decode(path, os.path.join(d, name + ".ref"))


def decode(path, ref):
    with open(path, "rb") as f:
        head = f.read(12)
    if head[:4] == b"FORM" and head[8:12] == b"ILBM":
        with open(path, "rb") as f:
            img = Image.open(io.BytesIO(netpbm(["ilbmtoppm"], f.read())))
        write_ref(ref, img, False)
        return
    img = Image.open(path)
    img.seek(0)
    alpha = img.mode in ("RGBA", "LA", "PA") or "transparency" in img.info
    if img.mode in ("I;16", "I;16B", "I"):
        img = img.point(lambda v: v / 256).convert("L")
    write_ref(ref, img, alpha)


def big(d):
    os.makedirs(d, exist_ok=True)
    img = Image.new("RGB", (1920, 1080))
    # A photograph-like picture: smooth gradients with fine detail, so that every encoder
    # has real work to do.
    base = Image.linear_gradient("L").resize((1920, 1080))
    noise = Image.effect_noise((1920, 1080), 40)
    img = Image.merge("RGB", (base, noise, base.transpose(Image.FLIP_LEFT_RIGHT)))
    img.save(os.path.join(d, "big.png"))
    img.save(os.path.join(d, "big.jpg"), quality=90)
    img.save(os.path.join(d, "big.bmp"))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "fixtures":
        fixtures(sys.argv[2])
    elif cmd == "codecs":
        codecs(sys.argv[2])
    elif cmd == "pngkinds":
        pngkinds(sys.argv[2])
    elif cmd == "ilbm":
        ilbm(sys.argv[2])
    elif cmd == "interlaced":
        interlaced(sys.argv[2])
    elif cmd == "decode":
        decode(sys.argv[2], sys.argv[3])
    elif cmd == "big":
        big(sys.argv[2])
    else:
        sys.exit("unknown command " + cmd)
