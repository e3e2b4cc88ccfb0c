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
when set, keeps the cases whose names hold it. The commands of brushes, background pictures and
anims that work in place on 8000 x 8000 pictures (the process does not grow) get the signal a fixed
time after "started"; the pictures and anims they load are saved first by the first player. With Xvfb,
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
        if isinstance(v, dict) or isinstance(v, list):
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

    def call(self, name, *args):
        self.code.append("      GETGLOBAL 0 %s @%d" % (self.const(name.lower()), self.line))
        self.line += 1
        reg = 1
        for a in args:
            self.value(reg, a)
            reg += 3 if isinstance(a, (dict, list)) else 1
        # Arguments lie in registers 1.. with room after each table for its nested ones.
        packed = []
        reg = 1
        for a in args:
            packed.append(reg)
            reg += 3 if isinstance(a, (dict, list)) else 1
        for i, r in enumerate(packed):
            if r != i + 1:
                self.code.append("      MOVE %d %d" % (i + 1, r))
        self.code.append("      CALL 0 %d 1" % (len(args) + 1))
        return self

    def text(self):
        head = '.func source="q.qms" maxstack=40\n  .k ' + " ".join(self.k)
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
    add("ConvertToBrush of a brush 8000x8000 with alpha", with_alpha, ("ConvertToBrush", 3, 1, 2))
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
    for ext in ("bmp", "png", "jpg", "gif", "iff"):
        add("LoadBrush of 8000x8000 " + ext, [], ("LoadBrush", 3, os.path.join(folder, "in." + ext)), {"after": 0.5})
    add("LoadBGPic of 8000x8000 jpg", [], ("LoadBGPic", 3, os.path.join(folder, "in.jpg")), {"after": 0.5})
    for ext in ("gif", "avi"):
        f = os.path.join(folder, "inanim." + ext)
        add("LoadAnim of 8000x8000 " + ext, [], ("LoadAnim", 3, f), {"after": 0.5})
        add("LoadAnimFrame of 8000x8000 " + ext, [], ("LoadAnimFrame", 3, 1, f), {"after": 0.5})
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
    after = extra.get("after")
    while p.poll() is None:
        if grow is not None and sent is None and after is not None:
            if base is None:
                with open(out) as f:
                    if "started" in f.read():
                        base = time.monotonic()
            elif time.monotonic() - base >= after:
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
    clip, server = clipboard_case(folder)
    try:
        picture_inputs(players[0], folder)
        measure(mode, players, cases(folder) + picture_cases(folder) + ([clip] if clip else []), folder)
    finally:
        if server:
            server.terminate()
            server.wait()


def measure(mode, players, all_cases, folder):
    only = os.environ.get("QUITLAT_ONLY", "")
    for name, qma, extra, grow in all_cases:
        if only and only not in name:
            continue
        print(name)
        if mode == "latency":
            for player in players:
                times = []
                for _ in range(3):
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
