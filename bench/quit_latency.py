#!/usr/bin/python3
"""How long the player takes to end after SIGTERM while one long command runs, and what each
command costs without a quit. Runs the Release player on applets assembled here.

  quit_latency.py latency PLAYER [PLAYER...]   SIGTERM once the command is under way (a line
                                              printed, then the process grown by the command's
                                              first allocations), time from the signal to the
                                              player's exit, each case a few times
  quit_latency.py cost PLAYER_A PLAYER_B       each command run whole by the two players in
                                              turn; the median time of each

QMAPPLET names the applet writer (default: tools/qmapplet beside the player's build); QUITLAT_ONLY,
when set, keeps the cases whose names hold it (or one of its parts between "|"); QUITLAT_RUNS sets the runs of each case (3). With Xvfb,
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
                    self.code.append("      SETTABLE %d %s %s" % (reg, self.const(key), self.const(item)))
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
    for where, grow in (("while its picture is scaled", 320 * 1024), ("while the window's picture is made", 1200 * 1024)):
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
    read, write = os.pipe()
    server = subprocess.Popen(["/usr/bin/Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten",
                               "tcp", "-noreset"], pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        display = ":" + f.readline().strip()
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


def run(player, qma, extra, folder, grow=None):
    """Runs the applet; with grow, SIGTERM once it printed "started" and grew that much since.
    Returns (seconds from the signal, or from the start without one, to the exit; exit status;
    output)."""
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", TMPDIR=folder)
    if extra.get("display"):
        env.update(SDL_VIDEODRIVER="x11", DISPLAY=extra["display"])
    else:
        env["SDL_VIDEODRIVER"] = "dummy"
    out = os.path.join(folder, "out.txt")
    with open(out, "w") as f:
        start = time.monotonic()
        p = subprocess.Popen([player, "-QUIET", qma], stdout=f, stderr=subprocess.DEVNULL, env=env)
    base = None
    sent = None
    written = extra.get("file")
    if written and os.path.exists(written):
        os.remove(written)
    while p.poll() is None:
        if grow is not None and sent is None and extra.get("at_start"):
            with open(out) as f:
                if "started" in f.read():
                    p.send_signal(signal.SIGTERM)
                    sent = time.monotonic()
        elif grow is not None and sent is None and written:
            if os.path.exists(written):
                p.send_signal(signal.SIGTERM)
                sent = time.monotonic()
        elif grow is not None and sent is None:
            with open(out) as f:
                started = "started" in f.read()
            if started and base is None:
                base = rss_kib(p.pid)
            if base is not None and rss_kib(p.pid) > base + grow:
                p.send_signal(signal.SIGTERM)
                sent = time.monotonic()
        time.sleep(0.001)
    end = time.monotonic()
    with open(out) as f:
        text = f.read()
    if written and os.path.exists(written):
        text += "\n(left a file of %d bytes)" % os.path.getsize(written)
    return end - (sent if sent is not None else start), p.returncode, text, sent is not None


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def main():
    mode, players = sys.argv[1], sys.argv[2:]
    folder = tempfile.mkdtemp(prefix="quitlat")
    only = os.environ.get("QUITLAT_ONLY", "")
    clip, server = clipboard_case(folder) if not only or "GetClipboard" in only else (None, None)
    try:
        measure(mode, players, cases(folder) + growing_cases(folder) + ([clip] if clip else []), folder)
    finally:
        if server:
            server.terminate()
            server.wait()


def measure(mode, players, all_cases, folder):
    only = [o for o in os.environ.get("QUITLAT_ONLY", "").split("|") if o]
    for name, qma, extra, grow in all_cases:
        if only and not any(o in name for o in only):
            continue
        print(name)
        if mode == "latency":
            for player in players:
                times = []
                for _ in range(int(os.environ.get("QUITLAT_RUNS", "3"))):
                    seconds, status, text, sent = run(player, qma, extra, folder, grow)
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
if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] not in ("latency", "cost"):
        sys.exit(__doc__)
    if not QMAPPLET:
        QMAPPLET = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(sys.argv[2]))), "tools", "qmapplet")
    main()
