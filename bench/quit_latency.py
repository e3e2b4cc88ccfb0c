#!/usr/bin/python3
"""How long the player takes to end after SIGTERM while one long command runs, and what each
command costs without a quit. Runs the Release player on applets assembled here.

  quit_latency.py latency PLAYER [PLAYER...]   SIGTERM once the command is under way (a line
                                              printed, then the process grown by the command's
                                              first allocations), time from the signal to the
                                              player's exit, each case a few times
  quit_latency.py cost PLAYER_A PLAYER_B       each command run whole by the two players in
                                              turn; the median time of each

  quit_latency.py closebox PLAYER [PLAYER...]  the same with the window's close box instead of
                                              SIGTERM, under an X server of its own with openbox
  quit_latency.py xsignal PLAYER [PLAYER...]   SIGTERM as in latency, but under that X server

QMAPPLET names the applet writer (default: tools/qmapplet beside the player's build); QUITLAT_ONLY,
when set, keeps the cases whose names hold it (or one of its parts between "|"); QUITLAT_RUNS is
the number of runs of each case (3). The sound, module, video and network cases read
sparse files of a gigabyte or more (no disk is spent on them) and talk to peers started here
(python3's http.server, a socket that sends without end). The commands of brushes, background
pictures and anims that work in place on 8000 x 8000 pictures (the process does not grow) get the
signal a fixed time after "started"; the pictures and anims they load are saved first by the first
player. With Xvfb,
xclip and PIL at hand, GetClipboard of a large picture is one more case, on an X server of its own.
The player inherits the environment: with a sanitized player, ASAN_OPTIONS=poison_heap=0 leaves out
the sanitizer's marking of freed blocks (an eighth of a block's size written), which is most of such
a player's time after a quit once gigabytes were allocated.
"""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time


# Registers 0..7 keep results across calls; each call's function and arguments lie from FN on,
# above them, so that a command's own frame (which the collector clears above its top) never
# covers a kept value.
FN = 8


class Kept:
    """An argument that is a result an earlier call kept in its slot."""

    def __init__(self, slot):
        self.slot = slot


class Script:
    """An assembled script of calls: DebugPrint texts and commands with constant arguments (numbers,
    texts, tables of them; a list is a table indexed from 0)."""

    def __init__(self):
        self.k = []
        self.code = []
        self.line = 1

    def const(self, v):
        if isinstance(v, str):
            text = '"' + v + '"'
        else:
            text = repr(float(v))
        if text not in self.k:
            self.k.append(text)
        return "k%d" % self.k.index(text)

    def operand(self, reg, v):
        """A constant as an operand: itself while its index fits one, else loaded into reg."""
        k = self.const(v)
        if int(k[1:]) < 256:
            return k
        self.code.append("      LOADK %d %s" % (reg, k))
        return str(reg)

    def value(self, reg, v):
        if isinstance(v, Kept):
            self.code.append("      MOVE %d %d" % (reg, v.slot))
        elif isinstance(v, dict) or isinstance(v, list):
            self.code.append("      NEWTABLE %d 0 0" % reg)
            items = v.items() if isinstance(v, dict) else enumerate(v)
            for key, item in items:
                if isinstance(item, (dict, list)):
                    self.value(reg + 1, item)
                    self.code.append("      SETTABLE %d %s %d" % (reg, self.const(key), reg + 1))
                else:
                    self.code.append("      SETTABLE %d %s %s" % (reg, self.operand(reg + 1, key), self.operand(reg + 2, item)))
        else:
            self.code.append("      LOADK %d %s" % (reg, self.const(v)))

    def call(self, name, *args, into=None):
        """into: a slot that keeps the call's first result for later calls (Kept(slot))."""
        self.code.append("      GETGLOBAL %d %s @%d" % (FN, self.const(name.lower()), self.line))
        self.line += 1
        reg = FN + 1
        for a in args:
            self.value(reg, a)
            reg += 3 if isinstance(a, (dict, list)) else 1
        # Arguments lie in registers FN + 1.. with room after each table for its nested ones.
        packed = []
        reg = FN + 1
        for a in args:
            packed.append(reg)
            reg += 3 if isinstance(a, (dict, list)) else 1
        for i, r in enumerate(packed):
            if r != FN + i + 1:
                self.code.append("      MOVE %d %d" % (FN + i + 1, r))
        self.code.append("      CALL %d %d %d" % (FN, len(args) + 1, 1 if into is None else 2))
        if into is not None:
            self.code.append("      MOVE %d %d" % (into, FN))
        return self

    def text(self):
        head = '.func source="q.qms" maxstack=48\n  .k ' + " ".join(self.k)
        return head + "\n" + "\n".join(self.code) + "\n      RETURN 0 1 @%d\n.end\n" % self.line


def applet(script, folder, name):
    qasm = os.path.join(folder, name + ".qasm")
    out = os.path.join(folder, name + ".qma")
    with open(qasm, "w") as f:
        f.write(script.text())
    subprocess.run([QMAPPLET, qasm, "-o", out], check=True)
    return out


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cases(folder):
    """(name, applet, environment, growth in KiB after "started" that marks the work under way)."""
    turned = {"rotate": 45, "scalex": 80, "scaley": 80}
    out = []
    s = Script().call("CreateBrush", 1, 100, 100).call("DebugPrint", "started")
    s.call("DisplayBrush", 1, 0, 0, dict(turned, transparency=128)).call("DebugPrint", "done")
    out.append(("DisplayBrush 100x100 turned 45 at 80x (11314x11314), half transparent",
                applet(s, folder, "turned"), {}, 64 * 1024))
    s = Script().call("EnableLayers").call("CreateBrush", 1, 100, 100).call("DebugPrint", "started")
    s.call("DisplayBrush", 1, 0, 0, turned).call("DebugPrint", "done")
    out.append(("a layer of 100x100 turned 45 at 80x (11314x11314)", applet(s, folder, "layer"), {}, 64 * 1024))
    s = Script().call("DebugPrint", "started")
    s.call("TextOut", 0, 0, "0123456789ab", {"rotate": 45, "scalex": 140, "scaley": 1680}).call("DebugPrint", "done")
    out.append(("TextOut of 96x8 turned 45 at 140x1680 (19007x19007)", applet(s, folder, "textout"), {}, 64 * 1024))
    # Set again at 75 times the face's size (22500x1500, 170 MB), then turned.
    s = Script().call("EnableLayers").call("SetFont", ":::default_serif", 20)
    s.call("CreateTextObject", 1, "012345678901234567890123456789").call("DebugPrint", "started")
    s.call("DisplayTextObject", 1, 0, 0, {"rotate": 45, "scalex": 75, "scaley": 75}).call("DebugPrint", "done")
    out.append(("a TrueType text object as a layer turned 45 at 75x (16970x16970)", applet(s, folder, "textlayer"), {},
                64 * 1024))
    # Set again at 600 times the face's size, 1.7 GB, and no turn after it.
    s = Script().call("EnableLayers").call("SetFont", ":::default_serif", 20)
    s.call("CreateTextObject", 1, "01234").call("DebugPrint", "started")
    s.call("DisplayTextObject", 1, 0, 0, {"scalex": 600, "scaley": 600}).call("DebugPrint", "done")
    out.append(("a TrueType text object as a layer at 600x", applet(s, folder, "textscaled"), {}, 64 * 1024))
    for layers in (False, True):
        s = Script().call("EnableLayers") if layers else Script()
        s.call("SetDrawTagsDefault", turned).call("CreateBrush", 1, 100, 100).call("CreateAnim", 1, 1, 100, 100, 1, 1)
        s.call("DebugPrint", "started").call("PlayAnim", 1, 0, 0).call("DebugPrint", "done")
        out.append(("PlayAnim%s of a 100x100 frame turned 45 at 80x (11314x11314)" % (" on layers" if layers else ""),
                    applet(s, folder, "animlayer" if layers else "anim"), {}, 64 * 1024))
    # The drawing's own copy of the brush and the swirl's copy of that are 250 MB each; the process
    # grows by 489 MB in all (Release), so the second signal comes in the last bands of the copy.
    for where, grow in (("in its copy", 300 * 1024), ("at the end of its copy", 480 * 1024)):
        s = Script().call("CreateBrush", 1, 8000, 8000).call("DebugPrint", "started")
        s.call("DisplayBrush", 1, 0, 0, {"filters": [{"name": "swirl"}]}).call("DebugPrint", "done")
        out.append(("DisplayBrush 8000x8000 with the swirl filter, signal " + where, applet(s, folder, "swirl"), {},
                    grow))
    # A brush of 3000 x 3000 bent into a disc with smooth sampling: seconds of rows, each heard.
    s = Script().call("CreateBrush", 1, 3000, 3000).call("DebugPrint", "started")
    s.call("PolarDistortBrush", 1, 0, 0, 1500, 1500, 0, 0, 1).call("DebugPrint", "done")
    out.append(("PolarDistortBrush of 3000x3000, smooth", applet(s, folder, "polar"), {}, 8 * 1024))
    # A sample of 150,000,000 frames of 16-bit stereo (600 MB) looped from a short one, saved as
    # WAVE: the signal comes once the file is there; whether it stays is reported.
    tone = os.path.join(folder, "tone.wav")
    with open(tone, "wb") as f:
        data = b"".join(v.to_bytes(2, "little", signed=True) for v in (1000, -1000, 2000, -2000, 3000, -3000))
        f.write(b"RIFF" + (36 + len(data)).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little") +
                (1).to_bytes(2, "little") + (2).to_bytes(2, "little") + (44100).to_bytes(4, "little") +
                (44100 * 4).to_bytes(4, "little") + (4).to_bytes(2, "little") + (16).to_bytes(2, "little") +
                b"data" + len(data).to_bytes(4, "little") + data)
    big = os.path.join(folder, "big.wav")
    s = Script().call("LoadSample", 1, tone).call("MixSample", 2, 150000000, 44100, 3, 1, {"loop": 1})
    s.call("DebugPrint", "started").call("SaveSample", 2, big).call("DebugPrint", "done")
    out.append(("SaveSample of 150,000,000 frames of 16-bit stereo", applet(s, folder, "savesample"), {"file": big}, 0))
    # The display's new picture (1 GB) is scaled first, then the window's picture is made: SDL's
    # dummy video driver clears that gigabyte in one call, which no quit can cut; x11's does not.
    # Then the picture is shown: under X the window's shared-memory surface (another gigabyte) is
    # written, and the process grows by both the surface and the pages read.
    for where, grow in (("while its picture is scaled", 320 * 1024), ("while the window's picture is made", 1200 * 1024),
                        ("while the picture is shown", 1800 * 1024)):
        s = Script().call("DebugPrint", "started").call("ChangeDisplaySize", 16384, 16384).call("DebugPrint", "done")
        out.append(("ChangeDisplaySize to 16384x16384, signal " + where, applet(s, folder, "resize"), {}, grow))
    return out


def growing_cases(folder):
    """The string, table, memory-block and file commands whose work grows with an argument, each at
    a size a script can ask for; the signal comes as soon as the command has begun ("started"
    printed), since many of them allocate nothing while they work. A file the command writes is
    named in the case so that the run reports whether it stays."""
    gib = 1 << 30
    out = []

    def case(name, tag, pre, command, *args, extra=None):
        s = Script()
        pre(s)
        s.call("DebugPrint", "started").call(command, *args).call("DebugPrint", "done")
        out.append((name, applet(s, folder, tag), dict(extra or {}, at_start=True), 0))

    def text(s):  # slot 0: 1 GiB of "0123456789abcdef"
        s.call("RepeatStr", "0123456789abcdef", gib // 16, into=0)

    def fields(s):  # slot 0: 3 x 2^23 bytes of "ab," (8,388,609 parts)
        s.call("RepeatStr", "ab,", 1 << 23, into=0)

    def numbers(s):  # slot 1: a table of 2^24 one-character strings, the digits in turn
        s.call("RepeatStr", "9876543210", (1 << 24) // 10, into=0).call("StrToArray", Kept(0), into=1)

    def parts(s):  # slot 1: a table of 8,388,609 strings
        fields(s)
        s.call("SplitStr", Kept(0), ",", into=1)

    case("ReplaceStr of 1 GiB, 2 bytes by 3 at every 16", "replace", text, "ReplaceStr", Kept(0), "89", "XYZ")
    case("ReplaceStr of 1 GiB, case-insensitive", "replacei", text, "ReplaceStr", Kept(0), "89", "XYZ", 0)
    case("CountStr of 1 GiB", "count", text, "CountStr", Kept(0), "89")
    case("CountStr of 1 GiB, case-insensitive", "counti", text, "CountStr", Kept(0), "89", 0)
    case("FindStr of 1 GiB, case-insensitive, no match", "findi", text, "FindStr", Kept(0), "zz", 0)
    case("SplitStr of 24 MiB into 8,388,609 parts", "split", fields, "SplitStr", Kept(0), ",")
    case("SplitStr of 1 GiB into 67,108,865 parts (more than a table holds)", "splitover",
         lambda s: s.call("RepeatStr", "0123456789abcde,", gib // 16, into=0), "SplitStr", Kept(0), ",")
    case("StrToArray of 30 MiB", "toarray", lambda s: s.call("RepeatStr", "ab", 15 << 20, into=0), "StrToArray",
         Kept(0))
    case("StrToArray of 1 GiB (more than a table holds)", "toarrayover", text, "StrToArray", Kept(0))
    case("TrimStr of 1 GiB of the trimmed byte", "trim", lambda s: s.call("RepeatStr", "a", gib, into=0), "TrimStr",
         Kept(0), "a", 0)
    case("AddStr of 1 GiB and a byte", "add", text, "AddStr", Kept(0), "x")
    case("InsertStr into 1 GiB", "insert", text, "InsertStr", Kept(0), "x", 5)
    case("UnmidStr of 1 GiB", "unmid", text, "UnmidStr", Kept(0), 5, 5)
    case("MidStr of 1 GiB", "mid", text, "MidStr", Kept(0), 1, gib)
    case("FormatStr %s of 1 GiB", "formats", text, "FormatStr", "%s", Kept(0))
    case("FormatStr %q of 1 GiB", "formatq", text, "FormatStr", "%q", Kept(0))
    case("PatternReplaceStr of 1 GiB, a byte at every 16", "preplace", text, "PatternReplaceStr", Kept(0), "8", "x")
    case("Eval of 256 MiB of 1+1+...", "eval", lambda s: s.call("RepeatStr", "1+", 1 << 27, into=0).call(
         "AddStr", Kept(0), "1", into=0), "Eval", Kept(0))
    case("Val of 1 GiB of digits", "val", lambda s: s.call("RepeatStr", "1", gib, into=0), "Val", Kept(0))
    case("ToNumber of 1 GiB of digits in base 16", "tonumber", lambda s: s.call("RepeatStr", "1", gib, into=0),
         "ToNumber", Kept(0), 16)
    case("ToNumber of 1 GiB of digits in base 10", "tonumber10", lambda s: s.call("RepeatStr", "1", gib, into=0),
         "ToNumber", Kept(0))
    case("Sort of 2^24 strings", "sort", numbers, "Sort", Kept(1))
    case("CopyTable of 8,388,609 strings", "copytable", parts, "CopyTable", Kept(1))
    case("Concat of 8,388,609 strings", "concat", parts, "Concat", Kept(1), ",")
    case("ListItems of 8,388,609 items", "listitems", parts, "ListItems", Kept(1))
    # A callback of the script's own that returns nothing, called for each of 8,388,609 items.
    for command in ("ForEach", "ForEachI"):
        s = Script()
        parts(s)
        s.code.append("      CLOSURE 2 p0")
        s.call("DebugPrint", "started").call(command, Kept(1), Kept(2)).call("DebugPrint", "done")
        s.text = (lambda whole: lambda: whole()[:-len(".end\n")] +
                  "  .func line=1 maxstack=3 params=2\n      RETURN 0 1\n  .end\n.end\n")(s.text)
        out.append(("%s of 8,388,609 items with a callback of the script's" % command,
                    applet(s, folder, command.lower()), {"at_start": True}, 0))
    case("InsertItem at the front of 8,388,609 items", "insertitem", parts, "InsertItem", Kept(1), "x", 0)
    case("RemoveItem at the front of 8,388,609 items", "removeitem", parts, "RemoveItem", Kept(1), 0)
    case("DebugPrint of 1 GiB", "debugprint", text, "DebugPrint", Kept(0))
    case("MatchPattern of 100,000 bytes against *a*a*a*b", "matchpattern",
         lambda s: s.call("RepeatStr", "a", 100000, into=0), "MatchPattern", Kept(0), "*a*a*a*b")
    big = os.path.join(folder, "big.bin")
    copy = os.path.join(folder, "copy")

    def bigfile(s):  # a file of 1 GiB
        text(s)
        s.call("StringToFile", Kept(0), big)

    case("CopyFile of 1 GiB", "copyfile", bigfile, "CopyFile", big, copy, extra={"file": os.path.join(copy, "big.bin")})
    case("MD5 of a file of 1 GiB", "md5", bigfile, "MD5", big)
    case("CRC32 of a file of 1 GiB", "crc32", bigfile, "CRC32", big)

    def opened(s):
        bigfile(s)
        s.call("OpenFile", 1, big)

    case("ReadString of 1 GiB", "readstring", opened, "ReadString", 1, gib)
    case("ReadLine of a line of 1 GiB", "readline", opened, "ReadLine", 1)

    def writing(s):
        text(s)
        s.call("OpenFile", 1, big, 1006)

    case("WriteString of 1 GiB", "writestring", writing, "WriteString", 1, Kept(0), extra={"file": big})
    case("WriteLine of 1 GiB", "writeline", writing, "WriteLine", 1, Kept(0), extra={"file": big})
    table = os.path.join(folder, "table.bin")

    def tablefile(s):  # a file of a table of 8,388,609 strings (WriteTable), opened for reading
        parts(s)
        s.call("OpenFile", 2, table, 1006).call("WriteTable", 2, Kept(1)).call("CloseFile", 2)
        s.call("OpenFile", 2, table)

    case("ReadTable of 8,388,609 strings", "readtable", tablefile, "ReadTable", 2)
    case("Peek of a 2 GB block as a string", "peek", lambda s: s.call("AllocMem", 1, 2000000000).call(
         "FillMem", 1, 65, 2000000000), "Peek", 1, 0, 3, 2000000000)
    case("Peek of a 2 GB block as printable text", "peektext", lambda s: s.call("AllocMem", 1, 2000000000).call(
         "FillMem", 1, 65, 2000000000), "Peek", 1, 0, 3)
    case("Poke of 1 GiB as a string", "poke", lambda s: (text(s), s.call("AllocMem", 1, gib + 1)), "Poke", 1, 0,
         Kept(0), 3)
    return out


def sparse(path, head, size):
    """A file that starts with head and is size bytes long, the rest a hole of zeros."""
    with open(path, "wb") as f:
        f.write(head)
        f.truncate(size)
    return path


def le(v, n):
    return v.to_bytes(n, "little")


def be(v, n):
    return v.to_bytes(n, "big")


def wave_head(channels, bits, data):
    align = channels * bits // 8
    return (b"RIFF" + le(36 + data, 4) + b"WAVEfmt " + le(16, 4) + le(1, 2) + le(channels, 2) + le(44100, 4) +
            le(44100 * align, 4) + le(align, 2) + le(bits, 2) + b"data" + le(data, 4))


def iff_head(kind, stereo, body):
    vhdr = bytearray(20)
    vhdr[12:14] = be(22050, 2)
    chan = b"CHAN" + be(4, 4) + be(6, 4) if stereo else b""
    return b"FORM" + be(4 + 28 + len(chan) + 8 + body, 4) + kind + b"VHDR" + be(20, 4) + bytes(vhdr) + chan + \
        b"BODY" + be(body, 4)


def aiff_head(channels, frames):
    """AIFF of 16-bit frames at 44100 Hz (80-bit rate 0x400E AC44...): read by the system decoders."""
    comm = be(channels, 2) + be(frames, 4) + be(16, 2) + bytes.fromhex("400eac44000000000000")
    data = frames * channels * 2
    return (b"FORM" + be(4 + 26 + 16 + data, 4) + b"AIFF" + b"COMM" + be(18, 4) + comm + b"SSND" + be(8 + data, 4) +
            be(0, 4) + be(0, 4))


def cdxl_frame(width, height, planes, size, number):
    head = bytearray(32)
    head[0] = 1
    head[2:6] = be(size, 4)
    head[6:10] = be(size if number else 0, 4)
    head[10:14] = be(number, 4)
    head[14:16] = be(width, 2)
    head[16:18] = be(height, 2)
    head[19] = planes
    head[20:22] = be(32, 2)  # 16 colours
    body = bytes(32) + bytes(((width + 15) // 8 & ~1) * height * planes)
    return bytes(head) + body


def iff_anim(path, width, height, planes, deltas):
    """An IFF ANIM: a first ILBM of zeros, uncompressed (a hole in the file), then deltas of
    operation 5 that fill every column of every plane with runs of one value (a column program
    shared by the planes), a different value each frame."""
    row = ((width + 15) >> 4) * 2
    body = row * height * planes

    def chunk(cid, data):
        return cid + be(len(data), 4) + data + (b"\0" if len(data) & 1 else b"")

    bmhd = be(width, 2) + be(height, 2) + bytes(4) + bytes([planes, 0, 0, 0]) + bytes(8)
    head = b"ILBM" + chunk(b"BMHD", bmhd) + chunk(b"CMAP", (bytes(range(256)) * 3)[:3 << planes]) + b"BODY" + \
        be(body, 4)
    runs = [255] * (height // 255) + ([height % 255] if height % 255 else [])
    frames = []
    for i in range(deltas):
        value = (i * 37 + 1) & 0xFF
        column = bytes([len(runs)]) + b"".join(bytes([0, n, value]) for n in runs)
        dlta = be(64, 4) * planes + bytes(4 * (16 - planes)) + column * row
        anhd = bytes([5, 0]) + bytes(12) + be(1, 4) + bytes(22)
        form = b"ILBM" + chunk(b"ANHD", anhd) + chunk(b"DLTA", dlta)
        frames.append(b"FORM" + be(len(form), 4) + form)
    tail = b"".join(frames)
    with open(path, "wb") as f:
        f.write(b"FORM" + be(12 + len(head) + body + len(tail), 4) + b"ANIM" + b"FORM" + be(len(head) + body, 4) + head)
        f.seek(body, 1)
        f.write(tail)
    return path


def media_cases(folder):
    """The sound, module, video and network commands whose work grows with a file or a count, on
    sparse files; (cases, peers to end)."""
    out, peers = [], []
    gib = 1 << 30
    tone = os.path.join(folder, "tone.wav")
    # Each file takes its command a second or more to read whole (or to decode, through the
    # system's decoders); the signal comes once the player has grown by 64 MB.
    loads = [("a WAVE file of 1.5 GB", "big.wav", wave_head(2, 16, 3 * gib // 2), 3 * gib // 2),
             ("an 8SVX file of 1 GB, stereo", "big.8svx", iff_head(b"8SVX", True, gib), gib),
             ("a 16SV file of 1 GB", "big.16sv", iff_head(b"16SV", False, gib), gib),
             ("an AIFF file of 1 GB through the system's decoders", "big.aiff", aiff_head(2, gib // 4), gib),
             ("a 24-bit WAVE file of 768 MB through the system's decoders", "big24.wav",
              wave_head(2, 24, 3 * gib // 4), 3 * gib // 4)]
    for name, file, head, data in loads:
        path = sparse(os.path.join(folder, file), head, len(head) + data)
        s = Script().call("DebugPrint", "started").call("LoadSample", 1, path).call("DebugPrint", "done")
        out.append(("LoadSample of " + name, applet(s, folder, "load_" + file.replace(".", "_")), {}, 64 * 1024))
    # A sample of 1.5 GB read from a file of the dos library, copied, and added to.
    raw = sparse(os.path.join(folder, "raw.bin"), b"", 3 * gib // 2)
    frames = 3 * gib // 8  # 16-bit stereo
    s = Script().call("OpenFile", 1, raw).call("DebugPrint", "started")
    s.call("CreateSample", 1, {"source": "file", "id": 1}, 44100, 3, frames).call("DebugPrint", "done")
    out.append(("CreateSample of 1.5 GB from a file", applet(s, folder, "create_file"), {}, 64 * 1024))
    s = Script().call("AllocMem", 1, 3 * gib // 2).call("DebugPrint", "started")
    s.call("CreateSample", 1, {"source": "memory", "id": 1}, 44100, 3, frames).call("DebugPrint", "done")
    out.append(("CreateSample of 1.5 GB from a memory block", applet(s, folder, "create_mem"), {}, 64 * 1024))
    s = Script().call("OpenFile", 1, raw).call("CreateSample", 1, {"source": "file", "id": 1}, 44100, 3, frames)
    s.call("DebugPrint", "started").call("CopySample", 1, 2).call("DebugPrint", "done")
    out.append(("CopySample of 1.5 GB", applet(s, folder, "copy"), {}, 64 * 1024))
    s = Script().call("OpenFile", 1, raw).call("CreateSample", 1, {"source": "file", "id": 1}, 44100, 3, frames)
    s.call("LoadSample", 2, tone).call("DebugPrint", "started").call("InsertSample", 1, 2, 0).call("DebugPrint", "done")
    out.append(("InsertSample of 4 frames before 1.5 GB", applet(s, folder, "insert"), {}, 64 * 1024))
    s = Script().call("LoadSample", 1, tone).call("MixSample", 2, 40000000, 44100, 0, 1, {"loop": 1})
    s.call("DebugPrint", "started").call("GetSampleData", 2).call("DebugPrint", "done")
    out.append(("GetSampleData of 40,000,000 values", applet(s, folder, "getdata"), {}, 64 * 1024))
    s = Script().call("LoadSample", 1, tone).call("DebugPrint", "started")
    s.call("MixSample", 2, 500000000, 44100, 3, *([1, {"loop": 1}] * 8)).call("DebugPrint", "done")
    out.append(("MixSample of 500,000,000 frames from 8 sources", applet(s, folder, "mix"), {}, 64 * 1024))
    # A module whose file is 2 GB: its song is a few kilobytes.
    head = bytearray(1084)
    head[950] = 1
    head[1080:1084] = b"M.K."
    mod = sparse(os.path.join(folder, "big.mod"), bytes(head), 2 * gib)
    s = Script().call("DebugPrint", "started").call("LoadModule", 1, mod).call("DebugPrint", "done")
    out.append(("LoadModule of a 2 GB file", applet(s, folder, "module"), {}, 64 * 1024))
    s = Script().call("DebugPrint", "started").call("OpenMusic", 1, mod).call("DebugPrint", "done")
    out.append(("OpenMusic of a 2 GB module file", applet(s, folder, "music"), {}, 64 * 1024))
    # A CDXL of 20,000 pictures of 320 x 256 in 8 planes (1.6 GB, the headers of the first two
    # frames, zeros after): a far picture decodes every one before it.
    size = len(cdxl_frame(320, 256, 8, 0, 0))
    cdxl = os.path.join(folder, "long.cdxl")
    sparse(cdxl, cdxl_frame(320, 256, 8, size, 0) + cdxl_frame(320, 256, 8, size, 1), size * 20000)
    s = Script().call("OpenVideo", 1, cdxl).call("DebugPrint", "started").call("GetVideoFrame", 1, 1, 19999)
    s.call("DebugPrint", "done")
    out.append(("GetVideoFrame of picture 19,999 of a CDXL of 320x256", applet(s, folder, "grab"), {"after": 0.3},
                None))
    # A web server of this folder, and a peer that sends zeros without end.
    port = free_port()
    peers.append(subprocess.Popen(["/usr/bin/python3", "-m", "http.server", str(port), "--bind", "127.0.0.1"],
                                  cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    fetched = os.path.join(folder, "fetched.bin")
    s = Script().call("DebugPrint", "started")
    s.call("DownloadFile", "http://127.0.0.1:%d/raw.bin" % port, {"file": fetched}).call("DebugPrint", "done")
    out.append(("DownloadFile of 1.5 GB from http.server", applet(s, folder, "download"), {"file": fetched}, 0))
    # An FTP peer (pyftpdlib) serving a folder of its own: a sparse file of 3 GB to fetch, and room
    # for one sent to it.
    ftp, ftp_root = free_port(), os.path.join(folder, "ftp")
    os.makedirs(ftp_root, exist_ok=True)
    sparse(os.path.join(ftp_root, "big.bin"), b"", 3 * gib)
    peers.append(subprocess.Popen(["/usr/bin/python3", "-c", FTP_PEER, str(ftp), ftp_root], stderr=subprocess.DEVNULL))
    s = Script().call("DebugPrint", "started")
    s.call("DownloadFile", "ftp://127.0.0.1:%d/big.bin" % ftp, {"file": fetched}).call("DebugPrint", "done")
    qma = applet(s, folder, "ftpdown")
    out.append(("DownloadFile of 3 GB by FTP from pyftpdlib", qma, {"file": fetched}, 0))
    out.append(("DownloadFile of 3 GB by FTP from pyftpdlib, signal 1.0 s in", qma, {"file": fetched, "after": 1.0}, 0))
    up = sparse(os.path.join(folder, "up.bin"), b"", 3 * gib)
    s = Script().call("DebugPrint", "started")
    s.call("UploadFile", "ftp://127.0.0.1:%d/up.bin" % ftp, {"file": up}).call("DebugPrint", "done")
    qma, sent = applet(s, folder, "ftpup"), os.path.join(ftp_root, "up.bin")
    out.append(("UploadFile of 3 GB by FTP to pyftpdlib", qma, {"file": sent}, 0))
    out.append(("UploadFile of 3 GB by FTP to pyftpdlib, signal 1.0 s in", qma, {"file": sent, "after": 1.0}, 0))
    flood = free_port()
    peers.append(subprocess.Popen(["/usr/bin/python3", "-c", FLOOD, str(flood)], stderr=subprocess.DEVNULL))
    s = Script().call("OpenConnection", 1, "127.0.0.1", flood).call("DebugPrint", "started")
    s.call("ReceiveData", 1, 0).call("DebugPrint", "done")
    out.append(("ReceiveData of everything from a peer that sends without end", applet(s, folder, "receive"), {},
                64 * 1024))
    for p, at in zip(peers, (port, ftp, flood)):
        wait_port(p, at)
    return out, peers


def table_applet(folder, name, command, count, *more):
    """An applet that fills t[0..count-1] with count - i, prints "started", calls command(t, more...)
    and prints "done"."""
    ks = ['"debugprint"', '"started"', '"done"', '"%s"' % command.lower(), "0", repr(float(count - 1)), "1",
          repr(float(count))] + ['"%s"' % m if isinstance(m, str) else repr(float(m)) for m in more]
    args = "".join("      LOADK %d k%d\n" % (7 + i, 8 + i) for i in range(len(more)))
    text = (".func source=\"t.qms\" maxstack=16\n  .k " + " ".join(ks) + "\n"
            "      NEWTABLE 0 0 0 @1\n      LOADK 1 k4\n      LOADK 2 k5\n      LOADK 3 k6\n      SUB 1 1 3\n"
            "      JMP t\nb:    SUB 4 k7 1\n      SETTABLE 0 1 4\nt:    FORLOOP 1 b\n"
            "      GETGLOBAL 5 k0 @2\n      LOADK 6 k1\n      CALL 5 2 1\n"
            "      GETGLOBAL 5 k3 @3\n      MOVE 6 0\n" + args + "      CALL 5 %d 1\n" % (2 + len(more)) +
            "      GETGLOBAL 5 k0 @4\n      LOADK 6 k2\n      CALL 5 2 1\n      RETURN 0 1 @5\n.end\n")
    qasm = os.path.join(folder, name + ".qasm")
    out = os.path.join(folder, name + ".qma")
    with open(qasm, "w") as f:
        f.write(text)
    subprocess.run([QMAPPLET, qasm, "-o", out], check=True)
    return out


def table_cases(folder):
    """The system library's commands over a table of millions of items, whose work grows with it."""
    return [("Sort of 10,000,000 numbers", table_applet(folder, "sort", "Sort", 10000000), {"after": 0.3}, None),
            ("CopyTable of 10,000,000 numbers", table_applet(folder, "copytable", "CopyTable", 10000000), {},
             64 * 1024),
            ("Concat of 10,000,000 numbers", table_applet(folder, "concat", "Concat", 10000000, ","), {}, 64 * 1024)]


FTP_PEER = """
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
users = DummyAuthorizer()
users.add_anonymous(sys.argv[2], perm="elradfmw")
FTPHandler.authorizer = users
FTPServer(("127.0.0.1", int(sys.argv[1])), FTPHandler).serve_forever()
"""

FLOOD = """
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(8)
block = bytes(1 << 20)
while True:
    c, _ = s.accept()
    try:
        while True:
            c.sendall(block)
    except OSError:
        c.close()
"""


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(peer, port):
    import socket
    for _ in range(1000):
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.01)


def scene_cases(folder):
    """Drawing, text and layers on pictures of a huge display's size: each a command of seconds."""
    out = []
    s = Script().call("ChangeDisplaySize", 8000, 8000).call("DebugPrint", "started").call("Cls").call("DebugPrint", "done")
    out.append(("Cls of an 8000x8000 display", applet(s, folder, "cls"), {}, 64 * 1024))
    # Shapes of 8000 x 8000 drawn through a picture of their own (a fill, a drop shadow, an edge).
    shapes = (("Box 8000x8000 filled with a radial gradient", [("SetFillStyle", 2, 3, 0, 0xFFFFFF)],
               ("Box", 0, 0, 8000, 8000)),
              ("Box 8000x8000 filled with a texture of 100x100", [("CreateBrush", 2, 100, 100), ("SetFillStyle", 3, 2)],
               ("Box", 0, 0, 8000, 8000)),
              ("Circle of radius 3999 with a drop shadow", [("SetFillStyle", 1), ("SetFormStyle", 32, 0xFF, 64)],
               ("Circle", 0, 0, 3999, 0xFF0000)),
              ("Circle of radius 3999 with an edge", [("SetFillStyle", 1), ("SetFormStyle", 64, 0xFF, 64)],
               ("Circle", 0, 0, 3999, 0xFF0000)),
              # A stroke 2000 pixels wide over the display: one call of the rasteriser.
              ("Box outline of 8000x8000, 2000 pixels wide, on an 8000x8000 display", [("ChangeDisplaySize", 8000, 8000),
               ("SetLineWidth", 2000)], ("Box", 0, 0, 8000, 8000, 0xFF0000)),
              ("Line 4000 pixels thick across an 8000x8000 display", [("ChangeDisplaySize", 8000, 8000)],
               ("Line", 0, 0, 7999, 7999, 0xFF0000, 4000)),
              # An odd width: the hard-edged rasteriser's own thick polyline rather than its coverage.
              ("Box outline of 8000x8000, 2001 pixels wide, on an 8000x8000 display", [("ChangeDisplaySize", 8000, 8000),
               ("SetLineWidth", 2001)], ("Box", 0, 0, 8000, 8000, 0xFF0000)),
              ("Circle outline of radius 3999, 1001 pixels wide, on an 8000x8000 display",
               [("ChangeDisplaySize", 8000, 8000), ("SetFillStyle", 0), ("SetLineWidth", 1001)],
               ("Circle", 0, 0, 3999, 0xFF0000)),
              ("Circle outline of radius 3999, 1000 pixels wide, anti-aliased, on an 8000x8000 display",
               [("ChangeDisplaySize", 8000, 8000), ("SetFillStyle", 0), ("SetFormStyle", 16), ("SetLineWidth", 1000)],
               ("Circle", 0, 0, 3999, 0xFF0000)),
              # A filled circle drawn by the vector plug-in into a picture of its own.
              ("DrawPath of a circle of radius 3999 on an 8000x8000 display", [("ChangeDisplaySize", 8000, 8000),
               ("StartPath", 1), ("AddCircleToPath", 1, 3999, 3999, 3999)], ("DrawPath", 1, 0, 0, 0xFF0000)))
    for i, (name, pre, command) in enumerate(shapes):
        s = Script()
        for line in pre:
            s.call(*line)
        s.call("DebugPrint", "started").call(*command).call("DebugPrint", "done")
        # A stroke or path drawn on the display's picture grows the process little, and late: the
        # signal comes half a second into the command.
        extra = {"after": 0.5} if "wide" in name or "thick" in name or "DrawPath" in name else {}
        out.append((name, applet(s, folder, "shape%d" % i), extra, 64 * 1024))
    # 900 KB of text in one line of a TrueType face: its layout measured the line anew at every word.
    text = "The quick brown fox jumps over the lazy dog. " * 20000
    s = Script().call("SetFont", ":::default_serif", 20).call("DebugPrint", "started").call("TextOut", 0, 0, text)
    out.append(("TextOut of 900 KB of TrueType text in one line", applet(s.call("DebugPrint", "done"), folder, "longtext"),
                {}, 0))
    s = Script().call("SetFont", ":::default_serif", 20).call("DebugPrint", "started").call("CreateTextObject", 1, text)
    out.append(("CreateTextObject of 900 KB of TrueType text", applet(s.call("DebugPrint", "done"), folder, "longobject"),
                {}, 0))
    s = Script().call("EnableLayers").call("ChangeDisplaySize", 8000, 8000).call("CreateBrush", 1, 7000, 7000)
    s.call("DisplayBrush", 1, 0, 0).call("DebugPrint", "started").call("SetLayerShadow", 1, 1, 0x80FF0000, 1, 64, 3, 0.1)
    out.append(("SetLayerShadow of a 7000x7000 layer, blurred", applet(s.call("DebugPrint", "done"), folder, "shadow"), {},
                0))
    for after in (0.3, 1.0):
        s = Script().call("EnableLayers").call("ChangeDisplaySize", 8000, 8000).call("CreateBrush", 1, 7000, 7000)
        s.call("DisplayBrush", 1, 0, 0).call("DebugPrint", "started").call("SetLayerShadow", 1, 1, 0x80FF0000, 1, 64, 3,
                                                                            0.1)
        out.append(("SetLayerShadow of a 7000x7000 layer, blurred, signal %.1f s in" % after,
                    applet(s.call("DebugPrint", "done"), folder, "shadow%d" % int(after * 10)), {"after": after}, 0))
    # Crossfades on an 8000 x 8000 display: the whole-picture copies before the first frame, then
    # the frames; and a brush of the display's size moved as a layer (its copy, then the redraws).
    fx = (("DisplayTransitionFX crossfade to an 8000x8000 picture", "tfx", [("CreateBGPic", 2, 8000, 8000, 0x336699)],
           ("DisplayTransitionFX", 2, 115), (0.3, 3.0, 6.0)),
          ("DisplayBrushFX crossfade of an 8000x8000 brush", "bfx", [("CreateBrush", 1, 8000, 8000, 0x336699)],
           ("DisplayBrushFX", 1, 0, 0, 115), (0.3, 1.5)),
          ("MoveBrush of an 8000x8000 brush with layers on", "movelayer",
           [("EnableLayers",), ("CreateBrush", 1, 8000, 8000, 0x336699)], ("MoveBrush", 1, 0, 0, 100, 100), (0.3, 1.5)))
    for name, tag, pre, command, afters in fx:
        s = Script().call("ChangeDisplaySize", 8000, 8000)
        for line in pre:
            s.call(*line)
        s.call("DebugPrint", "started").call(*command).call("DebugPrint", "done")
        qma = applet(s, folder, tag)
        for after in afters:
            out.append(("%s, signal %.1f s in" % (name, after), qma, {"after": after}, 0))
    # A brush of the display's size put among the layers: its copy as the layer's image, then the
    # redraw of the picture under it.
    s = Script().call("ChangeDisplaySize", 8000, 8000).call("EnableLayers").call("CreateBrush", 1, 8000, 8000, 0x336699)
    s.call("DebugPrint", "started").call("InsertLayer", 0, 3, 1, 0, 0).call("DebugPrint", "done")
    qma = applet(s, folder, "insertlayer")
    for after in (0.3, 1.0):
        out.append(("InsertLayer of an 8000x8000 brush, signal %.1f s in" % after, qma, {"after": after}, 0))
    # The new window's picture drawn from the display's gigabyte of background.
    s = Script().call("CreateDisplay", 2, {"width": 16384, "height": 16384}).call("DebugPrint", "started")
    s.call("OpenDisplay", 2).call("DebugPrint", "done")
    out.append(("OpenDisplay of a 16384x16384 display", applet(s, folder, "opendisplay"), {}, 0))
    for name, command in (("CreateSprite", ("CreateSprite", 1, 3, 1)), ("DisplaySprite", None)):
        s = Script().call("ChangeDisplaySize", 8000, 8000).call("CreateBrush", 1, 8000, 8000)
        if command is None:
            s.call("CreateSprite", 1, 3, 1)
            command = ("DisplaySprite", 1, 0, 0)
        s.call("DebugPrint", "started").call(*command).call("DebugPrint", "done")
        out.append(("%s of an 8000x8000 brush on an 8000x8000 display" % name, applet(s, folder, name.lower()), {}, 0))
    s = Script().call("CreateBrush", 1, 4000, 4000).call("CreateSprite", 1, 3, 1).call("DebugPrint", "started")
    s.call("ScaleSprite", 1, 8000, 8000, 1).call("DebugPrint", "done")
    out.append(("ScaleSprite of 4000x4000 smoothly to 8000x8000", applet(s, folder, "scalesprite"), {}, 0))
    s = Script().call("CreateBrush", 1, 8000, 8000).call("CreateSprite", 1, 3, 1).call("DebugPrint", "started")
    s.call("CopySprite", 1, 2).call("DebugPrint", "done")
    out.append(("CopySprite of 8000x8000", applet(s, folder, "copysprite"), {}, 0))
    return out


def picture_inputs(player, folder):
    """The files the loading cases read: an 8000 x 8000 gradient saved in each picture format and as
    a GIF and an AVI anim, by the player itself."""
    s = Script().call("CreateGradientBrush", 1, 8000, 8000, 1, 0x102030, 0xF0E0D0)
    for fmt, ext in ((0, "bmp"), (1, "png"), (2, "jpg"), (3, "gif"), (4, "iff")):
        s.call("SaveBrush", 1, os.path.join(folder, "in." + ext), 0, fmt)
    s.call("CreateAnim", 1, 1, 8000, 8000, 1, 1)
    for fmt, ext in ((0, "gif"), (1, "avi")):
        s.call("SaveAnim", 1, os.path.join(folder, "inanim." + ext), fmt)
    subprocess.run([player, "-QUIET", applet(s, folder, "inputs")], check=True,
                   env=dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy"))


def picture_cases(folder):
    """Brush, background picture and anim commands whose work grows with a picture's size. extra's
    "after": the signal comes that many seconds after "started" (the command works in place)."""
    out = []
    n = 8000

    def add(name, pre, command, extra=None, grow=0):
        s = Script()
        for p in pre:
            s.call(*p)
        s.call("DebugPrint", "started").call(*command).call("DebugPrint", "done")
        out.append((name, applet(s, folder, "pic%d" % len(out)), extra or {"after": 0.3}, grow))

    brush = [("CreateBrush", 1, n, n, 0x336699)]
    with_alpha = [("CreateBrush", 1, n, n, 0x336699, {"alphachannel": 1})]
    add("BrushToMonochrome 8000x8000", brush + [("WriteBrushPixel", 1, 5, 5, 0xFFFFFF)], ("BrushToMonochrome", 1))
    add("SepiaToneBrush 8000x8000", brush, ("SepiaToneBrush", 1, 200))
    add("GammaBrush 8000x8000", brush, ("GammaBrush", 1, 0.5, 1.5, 2.0))
    add("ModulateBrush 8000x8000", brush, ("ModulateBrush", 1, 1.2, 0.8, 1.5))
    add("ContrastBrush 8000x8000, 20 times", brush, ("ContrastBrush", 1, 1, 20))
    add("MixBrush 8000x8000 from a brush with alpha", brush + [("CreateBrush", 2, n, n, 0xFF0000, {"alphachannel": 1})],
        ("MixBrush", 1, 2, 100))
    add("ReplaceColors 8000x8000, 8 pairs", brush,
        ("ReplaceColors", 1, [0x336699, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]))
    add("FloodFill 8000x8000", brush, ("FloodFill", 1, 10, 10, 0xFFFFFF, 0xFF0000))
    add("BlurBrush 8000x8000 radius 60", brush, ("BlurBrush", 1, 60))
    add("CreateShadowBrush 8000x8000 size 64", with_alpha, ("CreateShadowBrush", 2, 1, 0x80000000, 64))
    add("CreateBorderBrush 8000x8000 size 64", with_alpha, ("CreateBorderBrush", 2, 1, 0xFF0000, 64))
    add("OilPaintBrush 8000x8000", brush, ("OilPaintBrush", 1, 3))
    add("CharcoalBrush 8000x8000", brush, ("CharcoalBrush", 1, 3))
    add("SharpenBrush 8000x8000", brush, ("SharpenBrush", 1, 3))
    add("ConvertToBrush of a brush 8000x8000 with alpha", with_alpha, ("ConvertToBrush", 3, 1, 2))
    # Passes in place over a brush of 20000 x 20000 (1.6 GB), a few tenths of a second each: the signal
    # soon after "started".
    big = 20000
    for name, command, pre in (("InvertBrush", ("InvertBrush", 1), []), ("FlipBrush upside down", ("FlipBrush", 1, 0), []),
                               ("FlipBrush across", ("FlipBrush", 1, 1), []),
                               ("InvertAlphaChannel", ("InvertAlphaChannel", 1), [("CreateBrush", 1, big, big, 0,
                                                                                    {"alphachannel": 1})])):
        add("%s of %dx%d" % (name, big, big), pre or [("CreateBrush", 1, big, big, 0x336699)], command, {"after": 0.02})
    add("ScaleBGPic 2000x2000 to 8000x8000, smooth", [("CreateBGPic", 1, 2000, 2000)], ("ScaleBGPic", 1, n, n, 1))
    add("CreateBGPic 8000x8000", [], ("CreateBGPic", 1, n, n, 0x123456))
    add("BGPicToBrush 8000x8000", [("CreateBGPic", 1, n, n)], ("BGPicToBrush", 1, 2))
    anim = [("CreateBrush", 1, n, n), ("CreateAnim", 1, 1, n, n, 1, 1), ("FreeBrush", 1)]
    small = [("CreateBrush", 1, 1000, 1000), ("CreateAnim", 1, 1, 1000, 1000, 1, 1)]
    add("ScaleAnim 1000x1000 to 8000x8000, smooth", small, ("ScaleAnim", 1, n, n, 1))
    add("CopyAnim 8000x8000", anim, ("CopyAnim", 1, 2))
    add("GetAnimFrame 8000x8000", anim, ("GetAnimFrame", 2, 1, 1))
    add("ModifyAnimFrames 8000x8000 adding 4 frames", anim, ("ModifyAnimFrames", 1, 4))
    for fmt, ext in ((0, "gif"), (1, "avi")):
        f = os.path.join(folder, "saved." + ext)
        add("SaveAnim 8000x8000 as " + ext, anim, ("SaveAnim", 1, f, fmt), {"after": 0.3, "file": f})
    # An anim stream's second frame, a dithered gradient, after a first of one colour: a stop drops
    # that frame, and the stream's file (its first frame) stays for the shut-down to finish.
    for fmt, ext in ((0, "gif"), (1, "avi")):
        f = os.path.join(folder, "stream." + ext)
        pre = [("BeginAnimStream", 1, f, n, n, fmt), ("CreateBrush", 1, n, n, 0x336699), ("WriteAnimFrame", 1, 1),
               ("CreateGradientBrush", 2, n, n, 3, 0, 0xFFFFFF)]
        for after in (0.3, 1.5) if ext == "gif" else (0.3, 0.8):
            add("WriteAnimFrame 8000x8000 into a %s stream, 256 colours dithered, signal %.1f s in" % (ext, after), pre,
                ("WriteAnimFrame", 1, 2, {"colors": 256, "dither": 1}), {"after": after, "file": f})
    for ext in ("bmp", "png", "jpg", "gif", "iff"):
        add("LoadBrush of 8000x8000 " + ext, [], ("LoadBrush", 3, os.path.join(folder, "in." + ext)), {"after": 0.5})
    add("LoadBGPic of 8000x8000 jpg", [], ("LoadBGPic", 3, os.path.join(folder, "in.jpg")), {"after": 0.5})
    for ext in ("gif", "avi"):
        f = os.path.join(folder, "inanim." + ext)
        add("LoadAnim of 8000x8000 " + ext, [], ("LoadAnim", 3, f), {"after": 0.5})
        add("LoadAnimFrame of 8000x8000 " + ext, [], ("LoadAnimFrame", 3, 1, f), {"after": 0.5})
    # An IFF ANIM of 8000 x 8000 in 8 planes and 40 deltas that each rewrite every plane: a far
    # frame replays every delta before it, and each frame is then turned from planes into pixels.
    f = iff_anim(os.path.join(folder, "big.anim"), n, n, 8, 40)
    # The open (the first frame read, then copied into both delta buffers) takes the first seconds
    # on a busy machine; the replay, or the frames of LoadAnim, come after.
    for after in (0.3, 1.5, 4.0):
        add("LoadAnimFrame 41 of an 8000x8000 IFF ANIM, signal %.1f s in" % after, [], ("LoadAnimFrame", 3, 41, f),
            {"after": after})
        add("LoadAnim of an 8000x8000 IFF ANIM of 41 frames, signal %.1f s in" % after, [], ("LoadAnim", 3, f),
            {"after": after})
    return out


def issue_cases(folder):
    """The commands of the close-box table and of the commands that heard no quit, measured again
    both ways: SaveBrush as GIF and ILBM, a smooth ScaleBrush, gradients, the file commands of a
    large file, DumpMem and WriteTable. Each case's signal comes a fixed time after "started", or
    at once for those that grow nothing."""
    out = []
    n = 8000

    def add(name, tag, pre, command, extra):
        s = Script()
        for p in pre:
            s.call(*p)
        s.call("DebugPrint", "started").call(*command).call("DebugPrint", "done")
        out.append((name, applet(s, folder, tag), extra, 0))

    gradient = [("CreateGradientBrush", 1, n, n, 1, 0x102030, 0xF0E0D0)]
    for fmt, ext in ((3, "gif"), (4, "iff")):
        f = os.path.join(folder, "saved." + ext)
        add("SaveBrush 8000x8000 as " + ext, "save" + ext, gradient, ("SaveBrush", 1, f, 0, fmt),
            {"after": 0.3, "file": f})
    add("ScaleBrush 2000x2000 to 7000x7000, smooth", "scale7000", [("CreateBrush", 1, 2000, 2000, 0x336699)],
        ("ScaleBrush", 1, 7000, 7000, 1), {"after": 0.3})
    for kind, name in ((3, "radial"), (1, "linear")):
        add("CreateGradientBrush 7000x7000, " + name, "gradient" + name, [],
            ("CreateGradientBrush", 1, 7000, 7000, kind, 0, 0xFFFFFF), {"after": 0.3})
    big = os.path.join(folder, "issuebig.bin")
    packed = os.path.join(folder, "issuebig.qmpk")
    unpacked = os.path.join(folder, "issuebig.out")
    text = [("RepeatStr", "0123456789abcdef", (1 << 28) // 16)]
    s = Script().call(*text[0], into=0).call("StringToFile", Kept(0), big).call("CompressFile", big, packed)
    out.append(("(prepare the 256 MiB file and its packed copy)", applet(s, folder, "issueprep"), {"prepare": True}, None))
    add("CompressFile of 256 MiB", "compress", [], ("CompressFile", big, os.path.join(folder, "c.qmpk")),
        {"after": 0.3, "file": os.path.join(folder, "c.qmpk")})
    add("DecompressFile to 256 MiB", "decompress", [], ("DecompressFile", packed, unpacked),
        {"after": 0.3, "file": unpacked})
    add("FileToString of 256 MiB", "filetostring", [], ("FileToString", big), {"after": 0.3})
    add("DumpMem of a 40 MB block", "dumpmem", [("AllocMem", 1, 40000000)], ("DumpMem", 1), {"at_start": True})
    table = os.path.join(folder, "issuetable.bin")
    s = Script().call("RepeatStr", "ab,", 1 << 23, into=0).call("SplitStr", Kept(0), ",", into=1)
    s.call("OpenFile", 2, table, 1006).call("DebugPrint", "started").call("WriteTable", 2, Kept(1)).call("DebugPrint", "done")
    out.append(("WriteTable of 8,388,609 strings", applet(s, folder, "issuewritetable"), {"at_start": True, "file": table},
                0))
    return out


def counted_table(s, slot, count):
    """Script code that keeps in slot a table of count numbers, t[i] = count - i from 0 up (a loop
    of the script's own: a table of constants that long would not assemble)."""
    top, body = "t%d" % len(s.code), "b%d" % len(s.code)
    s.code += ["      NEWTABLE %d 0 0" % slot, "      LOADK 4 %s" % s.const(0), "      LOADK 5 %s" % s.const(count - 1),
               "      LOADK 6 %s" % s.const(1), "      SUB 4 4 6", "      JMP " + top,
               body + ":    SUB 7 %s 4" % s.const(count), "      SETTABLE %d 4 7" % slot, top + ":    FORLOOP 4 " + body]


def census_cases(folder):
    """The rest of the commands whose work grows with an argument: brush passes, background pictures,
    layers, shapes and text on pictures of 8000 x 8000, strings of a gigabyte, a folder of many files.
    The signal comes a fixed time after "started" (or at once for a string command); a file the
    command writes is named so that the run reports whether it stays."""
    out = []
    n = 8000
    gib = 1 << 30

    def add(name, pre, command, extra=None):
        s = Script()
        for p in pre:
            s.call(*p) if isinstance(p, tuple) else p(s)
        s.call("DebugPrint", "started").call(*command).call("DebugPrint", "done")
        out.append((name, applet(s, folder, "census%d" % len(out)), extra or {"after": 0.3}, 0))

    brush = [("CreateBrush", 1, n, n, 0x336699)]
    with_alpha = [("CreateBrush", 1, n, n, 0x336699, {"alphachannel": 1})]
    for name, command in (("SwirlBrush", ("SwirlBrush", 1, 360)), ("PixelateBrush", ("PixelateBrush", 1, 4)),
                          ("EdgeBrush", ("EdgeBrush", 1, 3)), ("EmbossBrush", ("EmbossBrush", 1, 3)),
                          ("SolarizeBrush", ("SolarizeBrush", 1, 128)), ("TintBrush", ("TintBrush", 1, 0x00FF00, 128)),
                          ("RotateBrush by 33 degrees, smooth", ("RotateBrush", 1, 33, 1, 1, 1)),
                          ("TransformBrush, smooth", ("TransformBrush", 1, 0.9, 0.3, -0.3, 0.9, 1)),
                          ("ArcDistortBrush 360", ("ArcDistortBrush", 1, 360)),
                          ("BarrelDistortBrush", ("BarrelDistortBrush", 1, 0.1, 0.0, 0.0, 1)),
                          ("PerspectiveDistortBrush", ("PerspectiveDistortBrush", 1, 1, 0, 0, n, 100, n, n, 0, n - 100)),
                          ("BrushToGray", ("BrushToGray", 1))):
        add(name + " of 8000x8000", brush, command)
    add("ReplaceColors of 8000x8000, 100,000 pairs", brush + [lambda s: counted_table(s, 2, 200000)],
        ("ReplaceColors", 1, Kept(2)))
    add("ReplaceColors of 1000x1000, 1,000,000 pairs", [("CreateBrush", 1, 1000, 1000, 0x336699),
                                                        lambda s: counted_table(s, 2, 2000000)],
        ("ReplaceColors", 1, Kept(2)))
    add("TrimBrush of 8000x8000 with alpha", with_alpha, ("TrimBrush", 1))
    add("RGBArrayToBrush of 4000x4000", [("CreateBrush", 1, 4000, 4000, 0x336699),
                                         lambda s: s.call("BrushToRGBArray", 1, into=0)],
        ("RGBArrayToBrush", 2, Kept(0), 4000, 4000))
    add("CreateGradientBGPic 8000x8000 radial", [], ("CreateGradientBGPic", 1, 2, 0xFF0000, 0xFF, n, n, 0))
    add("CreateRainbowBGPic 8000x8000", [], ("CreateRainbowBGPic", 1, 1, 0xFF0000, 0xFF, n, n, 0))
    add("CreateTexturedBGPic 8000x8000 of a 100x100 brush", [("CreateBrush", 2, 100, 100, 0x336699)],
        ("CreateTexturedBGPic", 1, 2, n, n))
    on_display = [("ChangeDisplaySize", n, n)]
    add("DisplayBGPic of 8000x8000", on_display + [("CreateBGPic", 2, n, n, 0x336699)], ("DisplayBGPic", 2))
    add("DisplayBGPicPart of 8000x8000", on_display + [("CreateBGPic", 2, n, n, 0x336699)],
        ("DisplayBGPicPart", 2, 0, 0, n, n))
    add("DisplayBrush of 8000x8000 on 8000x8000", on_display + brush, ("DisplayBrush", 1, 0, 0))
    add("DisplayBrushPart of 8000x8000", on_display + brush, ("DisplayBrushPart", 1, 0, 0, 0, 0, n, n))
    add("DisplayAnimFrame of 8000x8000", on_display + brush + [("CreateAnim", 1, 1, n, n, 1, 1)],
        ("DisplayAnimFrame", 1, 0, 0, 1))
    snap = os.path.join(folder, "snap.bmp")
    add("SaveSnapshot of an 8000x8000 display", on_display + [("Cls", 0x336699)], ("SaveSnapshot", snap, 1),
        {"after": 0.3, "file": snap})
    add("Ellipse 4000x3000 filled on 8000x8000", on_display, ("Ellipse", 0, 0, 3999, 2999, 0xFF0000))
    add("Arc 3999 on 8000x8000", on_display, ("Arc", 0, 0, 3999, 3999, 10, 350, 0xFF0000))
    add("Polygon of 999 points on 8000x8000", on_display,
        ("Polygon", 0, 0, [v for i in range(999) for v in (i * 8, (i * 37) % n)], 999, 0xFF0000))
    add("FlipSprite of 8000x8000", brush + [("CreateSprite", 1, 3, 1)], ("FlipSprite", 1, 0))
    layer = [("EnableLayers",)] + on_display + brush + [("DisplayBrush", 1, 0, 0)]
    add("SetLayerStyle rotate 45 of an 8000x8000 layer", layer, ("SetLayerStyle", 1, {"rotate": 45}))
    add("SetLayerFilter swirl of an 8000x8000 layer", layer, ("SetLayerFilter", 1, [{"name": "swirl"}]))
    add("ScaleLayer of an 8000x8000 layer to 12000x12000, smooth", layer, ("ScaleLayer", 1, 12000, 12000, 1))
    add("RotateLayer of an 8000x8000 layer by 30, smooth", layer, ("RotateLayer", 1, 30, 1))
    add("TransformLayer of an 8000x8000 layer, smooth", layer, ("TransformLayer", 1, 0.9, 0.3, -0.3, 0.9, 1))
    add("HideLayerFX of an 8000x8000 layer, crossfade", layer, ("HideLayerFX", 1, {"type": 115}), {"after": 0.5})
    add("DisplayBGPicPartFX of 8000x8000", on_display + [("CreateBGPic", 2, n, n, 0x336699)],
        ("DisplayBGPicPartFX", 2, 0, 0, n, n, {"type": 115}), {"after": 0.5})
    add("Undo of an 8000x8000 brush drawn", [("EnableLayers",)] + on_display + brush + [("DisplayBrush", 1, 0, 0)],
        ("Undo", 1), {"after": 0.1})

    def text(s):  # slot 0: 1 GiB of "0123456789abcdef"
        s.call("RepeatStr", "0123456789abcdef", gib // 16, into=0)

    now = {"at_start": True}
    add("PadNum to 1 GiB", [], ("PadNum", 7, gib), now)
    add("LeftStr of 1 GiB", [text], ("LeftStr", Kept(0), gib - 1), now)
    add("UnrightStr of 1 GiB", [text], ("UnrightStr", Kept(0), 1), now)
    add("PatternFindStr of 1 GiB, no match", [text], ("PatternFindStr", Kept(0), "%d+z"), now)
    add("TextWidth of 256 MiB", [lambda s: s.call("RepeatStr", "0123456789abcdef", 1 << 24, into=0)],
        ("TextWidth", Kept(0)), now)
    add("TextExtent of 256 MiB", [lambda s: s.call("RepeatStr", "0123456789abcdef", 1 << 24, into=0)],
        ("TextExtent", Kept(0)), now)
    add("Print of 256 MiB", [lambda s: s.call("RepeatStr", "0123456789abcdef", 1 << 24, into=0)],
        ("Print", Kept(0)), now)
    add("CreateTextObject of 64 MiB in the bitmap font", [lambda s: s.call("RepeatStr", "0123456789abcdef", 1 << 22,
                                                                          into=0)],
        ("CreateTextObject", 1, Kept(0)), now)
    add("DefineVirtualFileFromString of 1 GiB", [text], ("DefineVirtualFileFromString", Kept(0), "v.bin"), now)
    big = os.path.join(folder, "censusbig.bin")
    add("FileLines of 1 GiB of lines of 16", [lambda s: s.call("RepeatStr", "0123456789abcde\\n", gib // 16, into=0),
                                              lambda s: s.call("StringToFile", Kept(0), big)], ("FileLines", big), now)
    add("Unpack of 1 GiB as bytes", [text], ("Unpack", Kept(0), "a"), now)
    add("CollectGarbage with 8,388,609 strings", [lambda s: s.call("RepeatStr", "ab,", 1 << 23, into=0),
                                                  lambda s: s.call("SplitStr", Kept(0), ",", into=1)],
        ("CollectGarbage",), now)
    tree = os.path.join(folder, "tree")
    only = os.environ.get("QUITLAT_ONLY", "")
    if not only or any(part in "a folder of 200,000 files" for part in only.split("|")):
        for d in range(200):
            os.makedirs(os.path.join(tree, "d%d" % d))
            for f in range(1000):
                open(os.path.join(tree, "d%d" % d, "f%d" % f), "w").close()
    add("ReadDirectory of 200 folders of 1000 files", [lambda s: s.code.append("      NEWTABLE 2 0 0"),
                                                       lambda s: s.code.append("      NEWTABLE 3 0 0")],
        ("ReadDirectory", tree, Kept(2), Kept(3)), now)
    add("GetFileAttributes of a folder of 200,000 files", [], ("GetFileAttributes", tree), now)
    copy = os.path.join(folder, "treecopy")
    add("CopyFile of a folder of 200,000 files", [], ("CopyFile", tree, copy), {"after": 0.5})
    add("DeleteFile of a folder of 200,000 files", [("CopyFile", tree, copy)], ("DeleteFile", copy), {"after": 0.3})
    return out


def display_cases(folder):
    """A huge display's paths under X (their sizes need a real window, not the dummy driver): a
    picture stretched to a scaled window, a double-buffered display resized, its double buffer
    begun and flipped, and a second display made and opened. Each sign comes from the process's
    growth at the step measured on a run without a quit, or a fixed time after "started"."""
    out = []

    def add(name, tag, pre, command, extra, grow):
        s = Script()
        for p in pre:
            s.call(*p)
        s.call("DebugPrint", "started").call(*command).call("DebugPrint", "done")
        out.append((name, applet(s, folder, tag), extra, grow))

    # The window is 12000 x 12000 (576 MB of surface); the new picture of 16384 x 16384 is made in
    # the first tenths of a second (1 GB), then stretched into the window past some 1.1 GB of
    # growth, for seconds.
    scaled = [("SetDisplayAttributes", {"scalemode": 1, "scalewidth": 12000, "scaleheight": 12000})]
    add("ChangeDisplaySize to 16384x16384 on a display scaled to 12000x12000, signal while the stretched picture "
        "is shown", "scaledresize", scaled, ("ChangeDisplaySize", 16384, 16384), {}, 1100 * 1024)
    # Double-buffered: the picture (a gigabyte) is made in the first half second, then the double
    # buffer takes the new size and is shown for some two seconds without growing.
    double = [("BeginDoubleBuffer",)]
    add("BeginDoubleBuffer, then ChangeDisplaySize to 16384x16384, signal while its picture is made", "dbresize",
        double, ("ChangeDisplaySize", 16384, 16384), {}, 512 * 1024)
    add("BeginDoubleBuffer, then ChangeDisplaySize to 16384x16384, signal 1.2 s in", "dbresize2", double,
        ("ChangeDisplaySize", 16384, 16384), {"after": 1.2}, 0)
    huge = [("ChangeDisplaySize", 16384, 16384)]
    add("BeginDoubleBuffer on a 16384x16384 display, signal once it grew 1 GB", "dbbegin", huge,
        ("BeginDoubleBuffer",), {}, 1024 * 1024)
    add("Flip of a 16384x16384 double buffer, signal at its start", "dbflip",
        huge + [("BeginDoubleBuffer",), ("Box", 0, 0, 16384, 16384, 0xFF0000)], ("Flip",), {"at_start": True}, 0)
    add("CreateDisplay of 16384x16384 under X, signal at its start", "xcreatedisplay", [],
        ("CreateDisplay", 2, {"width": 16384, "height": 16384}), {"at_start": True}, 0)
    add("OpenDisplay of a 16384x16384 display under X, signal once it grew 1 GB", "xopendisplay",
        [("CreateDisplay", 2, {"width": 16384, "height": 16384})], ("OpenDisplay", 2), {}, 1024 * 1024)
    return out


def xvfb():
    """An X server of its own: (display name, process)."""
    read, write = os.pipe()
    server = subprocess.Popen(["/usr/bin/Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten",
                               "tcp", "-noreset"], pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        return ":" + f.readline().strip(), server


def clipboard_case(folder):
    """GetClipboard of an 8000 x 8000 PNG that xclip offers on an X server of its own, made by the
    end-to-end tests' picture maker; (None, None) without Xvfb, xclip or PIL. Returns the case and
    the server, which the caller ends."""
    maker = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "player",
                         "clipboard_pictures.py")
    if not (os.access("/usr/bin/Xvfb", os.X_OK) and os.access("/usr/bin/xclip", os.X_OK)):
        return None, None
    picture = os.path.join(folder, "clip.png")
    if subprocess.run(["/usr/bin/python3", maker, "ramps", picture, "8000"]).returncode != 0:
        return None, None
    display, server = xvfb()
    env = dict(os.environ, DISPLAY=display)
    subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", picture], env=env,
                   stderr=subprocess.DEVNULL, check=True)
    for _ in range(500):
        targets = subprocess.run(["timeout", "10", "xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"], env=env,
                                 capture_output=True, text=True).stdout
        if "image/png" in targets:
            break
    s = Script().call("DebugPrint", "started").call("GetClipboard").call("DebugPrint", "done")
    return ("GetClipboard of an 8000x8000 PNG (%d bytes) offered by xclip" % os.path.getsize(picture),
            applet(s, folder, "clip"), {"display": display}, 64 * 1024), server


def run(player, qma, extra, folder, grow=None, quit=None):
    """Runs the applet; with grow, SIGTERM once it printed "started" and grew that much since (or,
    for a case whose work does not grow the player, once "started" is seconds old). quit, when
    given, is (display, function of the process that asks it to quit) in place of SIGTERM.
    Returns (seconds from the signal, or from the start without one, to the exit; exit status;
    output)."""
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", TMPDIR=folder)
    if quit:
        env.update(SDL_VIDEODRIVER="x11", DISPLAY=quit[0])
    elif extra.get("display"):
        env.update(SDL_VIDEODRIVER="x11", DISPLAY=extra["display"])
    else:
        env["SDL_VIDEODRIVER"] = "dummy"
    out = os.path.join(folder, "out.txt")
    with open(out, "w") as f:
        start = time.monotonic()
        p = subprocess.Popen([player, "-QUIET", qma], stdout=f, stderr=subprocess.DEVNULL, env=env)
    base = None
    sent = None
    started_at = None
    signal_it = quit[1] if quit else (lambda proc: proc.send_signal(signal.SIGTERM))
    written = extra.get("file")
    if written and os.path.exists(written):
        os.remove(written)
    after = extra.get("after")
    while p.poll() is None:
        if grow is not None and sent is None and extra.get("at_start"):
            with open(out) as f:
                if "started" in f.read():
                    signal_it(p)
                    sent = time.monotonic()
        elif grow is not None and sent is None and after is not None:
            if base is None:
                with open(out) as f:
                    if "started" in f.read():
                        base = time.monotonic()
            elif time.monotonic() - base >= after:
                signal_it(p)
                sent = time.monotonic()
        elif grow is not None and sent is None and written:
            if os.path.exists(written):
                signal_it(p)
                sent = time.monotonic()
        elif (grow is not None or "after" in extra) and sent is None:
            with open(out) as f:
                started = "started" in f.read()
            if started and base is None:
                base = rss_kib(p.pid)
                started_at = time.monotonic()
            if "after" in extra and started_at is not None and time.monotonic() > started_at + extra["after"]:
                signal_it(p)
                sent = time.monotonic()
            elif "after" not in extra and base is not None and rss_kib(p.pid) > base + grow:
                signal_it(p)
                sent = time.monotonic()
        time.sleep(0.001)
    end = time.monotonic()
    with open(out) as f:
        text = f.read()
    if written and os.path.exists(written):
        text += "\n(left a file of %d bytes)" % os.path.getsize(written)
    if written and os.path.exists(written):
        os.remove(written)
    return end - (sent if sent is not None else start), p.returncode, text, sent is not None


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def x_server():
    """Xvfb with openbox on it: (display, processes), or (None, []) without them."""
    if not (os.access("/usr/bin/Xvfb", os.X_OK) and os.access("/usr/bin/openbox", os.X_OK)):
        return None, []
    display, server = xvfb()
    env = dict(os.environ, DISPLAY=display)
    wm = subprocess.Popen(["/usr/bin/openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    # A window opened before the window manager has taken the screen is never framed by it, and
    # the player waits for that framing: the runs begin once openbox names itself on the root.
    for _ in range(3000):
        if "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                         capture_output=True, text=True).stdout:
            break
        time.sleep(0.01)
    return display, [wm, server]


def close_box(display):
    """What a click on the close box of the player's windows sends: WM_DELETE_WINDOW, through Xlib."""
    import ctypes

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    def send(proc):
        found = subprocess.run(["xdotool", "search", "--pid", str(proc.pid)], env=dict(os.environ, DISPLAY=display),
                               capture_output=True, text=True).stdout.split()
        dpy = x.XOpenDisplay(display.encode())
        for w in found:
            e = ClientMessage(type=33, window=int(w), message_type=x.XInternAtom(dpy, b"WM_PROTOCOLS", 0), format=32)
            e.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
            x.XSendEvent(dpy, int(w), 0, 0, ctypes.byref(e))
        x.XSync(dpy, 0)
        x.XCloseDisplay(dpy)
    return send


def main():
    mode, players = sys.argv[1], sys.argv[2:]
    folder = tempfile.mkdtemp(prefix="quitlat")
    only = os.environ.get("QUITLAT_ONLY", "")
    wanted = mode != "closebox" and (not only or any(part in "GetClipboard" for part in only.split("|")))
    clip, server = clipboard_case(folder) if wanted else (None, None)
    base_cases = cases(folder)  # writes the short tone the sound cases take too
    media, peers = media_cases(folder)
    media += table_cases(folder)
    display, xprocs = x_server() if mode in ("closebox", "xsignal") else (None, [])
    try:
        quit = None
        if display:
            quit = (display, close_box(display) if mode == "closebox" else lambda p: p.send_signal(signal.SIGTERM))
        picture_inputs(players[0], folder)
        measure(mode, players, base_cases + growing_cases(folder) + scene_cases(folder) + picture_cases(folder) +
                issue_cases(folder) + census_cases(folder) + display_cases(folder) + media +
                ([clip] if clip else []), folder, quit)
    finally:
        for p in peers + xprocs + ([server] if server else []):
            p.terminate()
            p.wait()


def measure(mode, players, all_cases, folder, quit=None):
    only = os.environ.get("QUITLAT_ONLY", "")
    for name, qma, extra, grow in all_cases:
        if extra.get("prepare"):
            subprocess.run([players[0], "-QUIET", qma], stdout=subprocess.DEVNULL,
                           env=dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy"))
            continue
        if only and not any(part in name for part in only.split("|")):
            continue
        print(name)
        if mode in ("latency", "closebox", "xsignal"):
            for player in players:
                times = []
                for _ in range(RUNS):
                    seconds, status, text, sent = run(player, qma, extra, folder, grow, quit)
                    note = "" if sent else " (ended before the signal)"
                    left = text[text.find("(left"):] if "(left" in text else ""
                    times.append("%.3f s (status %d, load %s%s%s%s)" % (seconds, status, load(),
                                 ", ran to its end" if "done" in text else "", note, ", " + left if left else ""))
                print("  %s: %s" % (player, "; ".join(times)))
        else:
            runs = {p: [] for p in players}
            for _ in range(5):
                for player in players:
                    runs[player].append(run(player, qma, extra, folder)[0])
            for player in players:
                print("  %s: median %.3f s of %s (load %s)" % (player, statistics.median(runs[player]),
                                                               " ".join("%.3f" % t for t in runs[player]), load()))
        sys.stdout.flush()


QMAPPLET = os.environ.get("QMAPPLET", "")
RUNS = int(os.environ.get("QUITLAT_RUNS", "3"))
if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] not in ("latency", "cost", "closebox", "xsignal"):
        sys.exit(__doc__)
    if not QMAPPLET:
        QMAPPLET = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(sys.argv[2]))), "tools", "qmapplet")
    main()
