#!/usr/bin/env python3
"""A model of the player's four-voice module replay, and a song that runs its effects.

The model follows the replay as the player documents it: 96000 Hz internal mixing (twice the
48000 Hz output), 18.14 fixed-point sample positions, step = 1172874197 / (period x 1920),
voices panned left, right, right, left, sums shifted right by 7, the optional two-stage
2 kHz low-pass, and two internal samples averaged into each 16-bit frame. Where those rules
leave a detail open it does what the Protracker 2 replay did: a period between the table's
notes plays the next note up; tremolo's volume stays after its row until something sets the
volume; a row repeated by a pattern delay runs its first tick as a later one; glissando plays
the first table note at or above the sliding period; the invert loop flips one loop byte each
time the funk counter passes 128.

  module_replay_model.py song FILE       writes the effect song, prints its position count
  module_replay_model.py compare MOD RAW compares the float stereo frames the player wrote
                                         (SDL's disk driver) with the model: "same N" or
                                         where they part
"""
import array
import math
import struct
import sys

PERIODS = [856,808,762,720,678,640,604,570,538,508,480,453,428,404,381,360,339,320,302,285,269,254,240,226,
           214,202,190,180,170,160,151,143,135,127,120,113]
SINE = [0,24,49,74,97,120,141,161,180,197,212,224,235,244,250,253,255,253,250,244,235,224,212,197,180,161,141,120,97,74,49,24]
IR = 96000
FUNK = [0,5,6,7,8,10,11,13,16,19,22,26,32,43,64,128]

def write_mod(path, samples, patterns, order):
    """samples: (data, volume, repeat start, repeat length) in bytes, a length of 0 for no loop;
    patterns: 64 rows of 4 cells (period, sample, effect, parameter)."""
    h = bytearray(b'model'.ljust(20, b'\0'))
    for i in range(31):
        if i < len(samples):
            data, vol, rs, rl = samples[i]
            h += b'smp'.ljust(22, b'\0') + struct.pack('>HBBHH', len(data) // 2, 0, vol, rs // 2, max(rl // 2, 1))
        else:
            h += b'\0' * 22 + struct.pack('>HBBHH', 0, 0, 0, 0, 1)
    h += bytes([len(order), 127]) + bytes(order + [0] * (128 - len(order))) + b'M.K.'
    for pat in patterns:
        for row in pat:
            for per, smp, eff, par in row:
                h += bytes([(smp & 0xF0) | (per >> 8), per & 0xFF, ((smp & 15) << 4) | eff, par])
    for data, *_ in samples:
        h += data
    open(path, 'wb').write(h)

class Voice:
    def __init__(s, pan):
        s.pan = pan; s.pos = -1; s.step = 0; s.smp = 0; s.period = 0; s.target = 0; s.vol = 0; s.outvol = 0
        s.outperiod = 0; s.portaspeed = 0; s.vibspeed = 0; s.vibdepth = 0; s.vibpos = 0; s.tremspeed = 0
        s.tremdepth = 0; s.trempos = 0; s.vibwave = 0; s.tremwave = 0; s.offset = 0; s.loopRow = 0; s.loopCount = 0
        s.note = 0; s.gliss = 0; s.funkspeed = 0; s.funkoffset = 0; s.wavestart = 0

def wave(kind, p):
    p &= 63
    k = kind & 3
    if k == 0: v = SINE[p & 31]
    elif k == 2: v = 255
    else: v = p * 8 if p < 32 else p * 8 - 512; return v
    return -v if p >= 32 else v

def render(path, frames):
    """The first frames of the module as 16-bit (left, right) pairs, and the frame at which its
    last song position begins."""
    d = open(path, 'rb').read()
    samples = []
    npat = max(d[952:1080]) + 1
    at = 1084 + 1024 * npat
    for i in range(31):
        o = 20 + 30 * i
        ln, ft, vol, rs, rl = struct.unpack('>HBBHH', d[o + 22:o + 30])
        ln *= 2; rs *= 2; rl *= 2
        samples.append(dict(data=bytearray(d[at:at + ln]), len=ln, vol=vol, rs=rs, rl=rl))
        at += ln
    songlen = d[950]; order = list(d[952:952 + 128])
    def cell(pos, row, ch):
        o = 1084 + 1024 * order[pos] + row * 16 + ch * 4
        b0, b1, b2, b3 = d[o:o + 4]
        return ((b0 & 15) << 8) | b1, (b0 & 0xF0) | (b2 >> 4), b2 & 15, b3
    V = [Voice(0), Voice(255), Voice(255), Voice(0)]
    st = dict(speed=6, tempo=125, pos=0, row=0, tick=0, spt=IR // 50, pdelay=0, brk=-1, jump=-1, pdelayset=0)
    def setstep(v, per):
        v.outperiod = per
        v.step = 0 if per == 0 else 1172874197 // (per * IR // 50)
    def trigger(v, offs=0):
        sm = samples[v.smp - 1] if v.smp else None
        v.pos = offs << 14
        if sm and offs >= sm['len'] and sm['rl'] <= 2: v.pos = -1
        setstep(v, v.period)
    def note_index(per):
        # A period between the table's: the first note at or above its pitch, as the
        # Protracker 2 replay looks it up.
        return next((i for i, p in enumerate(PERIODS) if per >= p), 35)
    def tick0(ch, c):
        v = V[ch]; per, smp, eff, par = c; x, y = par >> 4, par & 15
        v.eff, v.par = eff, par
        if smp:
            v.smp = smp; v.vol = min(samples[smp - 1]['vol'], 63); v.wavestart = samples[smp - 1]['rs']
        if eff == 0xE and x == 0xD and y > 0:
            v.delayed = (per, smp); 
            v.outvol = v.vol
            return
        if per:
            if eff in (3, 5):
                v.target = per
            else:
                v.note = note_index(per); v.period = PERIODS[v.note]
                offs = 0
                if eff == 9:
                    if par: v.offset = par
                    offs = v.offset * 256
                trigger(v, offs)
                v.vibpos = 0 if not (v.vibwave & 4) else v.vibpos
                v.trempos = 0 if not (v.tremwave & 4) else v.trempos
        if eff == 3 or eff == 5:
            if eff == 3 and par: v.portaspeed = par
        if eff == 4:
            if x: v.vibspeed = x
            if y: v.vibdepth = y
        if eff == 7:
            if x: v.tremspeed = x
            if y: v.tremdepth = 2 * y
        if eff == 0xC: v.vol = min(par, 63)
        if eff == 0xB: st['jump'] = par
        if eff == 0xD:
            r = x * 10 + y
            st['brk'] = r if r <= 63 else 0
        if eff == 0xF:
            if 1 <= par <= 31: st['speed'] = par
            elif par >= 32: st['tempo'] = par; st['spt'] = IR * 60 // (par * 24)
        if eff == 0xE:
            if x == 1: v.period = max(113, v.period - y)
            if x == 2: v.period = min(856, v.period + y)
            if x == 4: v.vibwave = y
            if x == 3: v.gliss = y
            if x == 0: st['filter'] = y == 0
            if x == 0xF:
                v.funkspeed = y
                if y: funk(v)
            if x == 7: v.tremwave = y
            if x == 0xA: v.vol = min(63, v.vol + y)
            if x == 0xB: v.vol = max(0, v.vol - y)
            if x == 0xC and y == 0: v.vol = 0
            if x == 6:
                if y == 0: v.loopRow = st['row']
                else:
                    if v.loopCount == 0: v.loopCount = y; st['loopjump'] = v.loopRow
                    else:
                        v.loopCount -= 1
                        if v.loopCount: st['loopjump'] = v.loopRow
            if x == 0xE and st['pdelay'] == 0: st['pdelayset'] = y
        # The volume heard changes only where something sets it: tremolo's stays on the first
        # tick of the row that continues it and after its last row.
        if smp or eff in (0xC, 0xA, 5, 6) or (eff == 0xE and x in (0xA, 0xB, 0xC)): v.outvol = v.vol
        setstep(v, v.period)
    def funk(v):
        if not v.funkspeed or not v.smp: return
        v.funkoffset += FUNK[v.funkspeed]
        if v.funkoffset < 128: return
        v.funkoffset = 0
        sm = samples[v.smp - 1]
        v.wavestart += 1
        if v.wavestart >= sm['rs'] + sm['rl']: v.wavestart = sm['rs']
        sm['data'][v.wavestart] = (255 - sm['data'][v.wavestart]) & 255
    def volslide(v, par):
        x, y = par >> 4, par & 15
        v.vol = min(63, v.vol + x) if x else max(0, v.vol - y)
    def tickn(ch, t):
        v = V[ch]; eff, par = v.eff, v.par; x, y = par >> 4, par & 15
        per = v.period
        funk(v)
        if eff == 0 and par:
            idx = min(35, v.note + (0, x, y)[t % 3]); per = PERIODS[idx]
        if eff == 1: v.period = max(113, v.period - par); per = v.period
        if eff == 2: v.period = min(856, v.period + par); per = v.period
        if eff in (3, 5) and v.target:
            if v.period < v.target: v.period = min(v.target, v.period + v.portaspeed)
            elif v.period > v.target: v.period = max(v.target, v.period - v.portaspeed)
            per = v.period
            if v.gliss:
                per = next((p for p in PERIODS if per >= p), PERIODS[35])
        if eff in (4, 6):
            per = max(113, min(856, v.period + (wave(v.vibwave, v.vibpos) * v.vibdepth >> 7)))
            v.vibpos = (v.vibpos + v.vibspeed) & 63
        if eff in (5, 6, 0xA): volslide(v, par); v.outvol = v.vol
        if eff == 7:
            v.outvol = max(0, min(63, v.vol + (wave(v.tremwave, v.trempos) * v.tremdepth >> 8)))
            v.trempos = (v.trempos + v.tremspeed) & 63
        if eff == 0xE:
            if x == 9 and y and t % y == 0: trigger(v)
            if x == 0xC and t == y: v.vol = 0; v.outvol = 0
            if x == 0xD and t == y and hasattr(v, 'delayed'):
                dper, dsmp = v.delayed; del v.delayed
                if dper: v.period = dper; v.note = note_index(dper); trigger(v)
                per = v.period
        setstep(v, per)
    def advance_row():
        if st.get('loopjump') is not None:
            st['row'] = st.pop('loopjump'); return
        if st['jump'] >= 0 or st['brk'] >= 0:
            st['pos'] = st['jump'] if st['jump'] >= 0 else st['pos'] + 1
            if st['pos'] >= songlen: st['pos'] = 0
            st['row'] = max(st['brk'], 0); st['jump'] = st['brk'] = -1; return
        st['row'] += 1
        if st['row'] > 63:
            st['row'] = 0; st['pos'] = (st['pos'] + 1) % songlen
    def process_tick():
        if st['tick'] == 0 and st['pdelay'] == 0:
            for ch in range(4): tick0(ch, cell(st['pos'], st['row'], ch))
            if st['pdelayset']: st['pdelay'] = st['pdelayset'] + 1; st['pdelayset'] = 0
        else:
            # A row repeated by a pattern delay runs its first tick as a later one.
            for ch in range(4): tickn(ch, st['tick'])
        st['tick'] += 1
        if st['tick'] >= st['speed']:
            st['tick'] = 0
            if st['pdelay']:
                st['pdelay'] -= 1
                if st['pdelay']: return
            advance_row()
    a = math.atan(12566.370614359172 / 48000); k = (1 - a) / (1 + a); g = (1 - k) / 2
    hist = [[0.0, 0.0, 0.0, 0.0], [0.0, 0.0, 0.0, 0.0]]
    def filt(h, x):
        y1 = g * (x + h[0]) + k * h[1]; h[0] = x; h[1] = y1
        y2 = g * (y1 + h[2]) + k * h[3]; h[2] = y1; h[3] = y2
        return int(y2)
    out = []
    last = None  # the first frame of the song's last position
    where = render.where = []  # (frame, song position, row) at each tick
    counter = 0
    acc = [0, 0]; half = 0
    for n in range(frames * 2):
        if counter == 0:
            where.append((len(out), st['pos'], st['row']))
            process_tick(); counter = st['spt']
            if last is None and st['pos'] == songlen - 1:
                last = len(out)
        counter -= 1
        L = R = 0
        for v in V:
            if v.pos < 0 or not v.smp: continue
            sm = samples[v.smp - 1]
            if sm['rl'] <= 2:
                if v.pos >= sm['len'] << 14: v.pos = -1; continue
            else:
                if v.pos >= (sm['rs'] + sm['rl']) << 14: v.pos -= sm['rl'] << 14
            b = sm['data'][v.pos >> 14]; b = b - 256 if b > 127 else b
            s = b * v.outvol
            L += s * (255 - v.pan); R += s * v.pan
            v.pos += v.step
        L >>= 7; R >>= 7
        if st.get('filter'):
            L = filt(hist[0], L); R = filt(hist[1], R)
        L = max(-32768, min(32767, L)); R = max(-32768, min(32767, R))
        acc[0] += L; acc[1] += R; half += 1
        if half == 2:
            out.append((acc[0] * 256 >> 9, acc[1] * 256 >> 9)); acc = [0, 0]; half = 0
    return out, last if last is not None else len(out)


# The effects, one pattern each (only their first six rows are reached): cells are (period,
# sample, effect, parameter) on voice 0, or a list of four cells. Sample 1 is a looped saw of
# one 32-byte cycle, sample 2 the same saw 2048 bytes long without a loop.
N = 428
CASES = [
    ('arpeggio 047', 1, {0: (N, 1, 0, 0x47), 1: (0, 0, 0, 0x47)}),
    ('slide up', 1, {0: (N, 1, 1, 3), 1: (0, 0, 1, 5), 2: (0, 0, 1, 0x20)}),
    ('slide down', 1, {0: (N, 1, 2, 4), 1: (0, 0, 2, 0x40), 2: (0, 0, 2, 0x40)}),
    ('tone portamento', 1, {0: (N, 1, 0, 0), 1: (214, 0, 3, 8), 2: (0, 0, 3, 0), 3: (0, 0, 3, 0)}),
    ('vibrato', 1, {0: (N, 1, 4, 0x48), 1: (0, 0, 4, 0), 2: (0, 0, 4, 0x2F)}),
    ('portamento and volume slide', 1, {0: (N, 1, 0, 0), 1: (300, 0, 3, 4), 2: (0, 0, 5, 0x02), 3: (0, 0, 5, 0x30)}),
    ('vibrato and volume slide', 1, {0: (N, 1, 4, 0x48), 1: (0, 0, 6, 0x03), 2: (0, 0, 6, 0x20)}),
    ('tremolo', 1, {0: (N, 1, 0xC, 32), 1: (0, 0, 7, 0x48), 2: (0, 0, 7, 0), 3: (0, 0, 7, 0x2F), 4: (0, 0, 0, 0)}),
    ('no effect 8xx, E8x', 1, {0: (N, 1, 8, 0x80), 1: (0, 0, 0xE, 0x8F), 2: (N, 1, 8, 0xFF)}),
    ('sample offset', 2, {0: (N, 1, 9, 4), 2: (N, 1, 9, 0), 4: (N, 1, 9, 7)}),
    ('sample offset past the end', 2, {0: (N, 1, 9, 0x10), 1: (N, 1, 9, 0x07), 2: (N, 1, 0, 0)}),
    ('volume slide', 1, {0: (N, 1, 0xA, 0x04), 1: (0, 0, 0xA, 0x20), 2: (0, 0, 0xA, 0x0F)}),
    ('set volume 64', 1, {0: (N, 1, 0xC, 0x40), 1: (0, 0, 0xC, 0x10)}),
    ('jump over the next position', 1, {0: (N, 1, 0xC, 10), 2: (0, 0, 0xB, 0)}),  # B set below
    ('skipped by the jump', 1, {0: (N, 1, 0xC, 63)}),
    ('break to row 3', 1, {0: (N, 1, 0xC, 10), 1: (0, 0, 0xD, 0x03)}),
    ('entered at row 3', 1, {0: (214, 1, 0xC, 63), 3: (N, 1, 0xC, 30)}),
    ('break beyond row 63', 1, {0: (N, 1, 0xC, 10), 1: (0, 0, 0xD, 0x70)}),
    ('fine slides', 1, {0: (N, 1, 0xE, 0x15), 1: (0, 0, 0xE, 0x1F), 2: (0, 0, 0xE, 0x27)}),
    ('glissando', 1, {0: (N, 1, 0xE, 0x31), 1: (214, 0, 3, 5), 2: (0, 0, 3, 0), 3: (N, 1, 0xE, 0x30), 4: (214, 0, 3, 0)}),
    ('waveforms', 1, {0: (N, 1, 0xE, 0x41), 1: (0, 0, 4, 0x68), 2: (0, 0, 0xE, 0x72), 3: (0, 0, 7, 0x6A), 4: (N, 1, 0xE, 0x42), 5: (0, 0, 4, 0x38)}),
    ('pattern loop', 1, {0: (N, 1, 0xC, 10), 1: (0, 0, 0xE, 0x60), 2: (0, 0, 0xA, 0x02), 3: (0, 0, 0xE, 0x62), 4: (214, 1, 0, 0)}),
    ('retrigger', 2, {0: (N, 1, 0xE, 0x92), 1: (0, 0, 0xE, 0x94)}),
    ('fine volume', 1, {0: (N, 1, 0xE, 0xA5), 1: (0, 0, 0xE, 0xB9), 2: (0, 0, 0xE, 0xBF), 3: (0, 0, 0xE, 0xA3)}),
    ('note cut', 1, {0: (N, 1, 0xE, 0xC3), 1: (N, 1, 0xE, 0xC0), 2: (N, 1, 0xE, 0xC9)}),
    ('note delay', 1, {0: (N, 1, 0xE, 0xD2), 1: (214, 1, 0xE, 0xD4)}),
    ('pattern delay', 1, {0: (N, 1, 0xE, 0xE2), 1: (214, 1, 0, 0)}),
    ('pattern delay in a loop', 1, {0: (N, 1, 0xE, 0x60), 1: [(0, 0, 0xA, 0x03), (0, 0, 0xE, 0xE1), (0, 0, 0, 0), (0, 0, 0, 0)],
                                    2: (0, 0, 0xE, 0x61), 3: [(214, 1, 0xE, 0xC2), (N, 1, 0xE, 0x92), (0, 0, 0, 0), (0, 0, 0, 0)]}),
    ('voices on both sides', 1, {0: [(N, 1, 0xC, 40), (300, 1, 0, 0), (160, 1, 0xC, 20), (0, 0, 0, 0)], 2: [(0, 0, 0, 0), (0, 0, 0xC, 0), (0, 0, 0, 0), (0, 0, 0, 0)]}),
    ('invert loop', 1, {0: (N, 1, 0xE, 0xF7), 1: (0, 0, 0, 0), 2: (0, 0, 0xE, 0xFF), 3: (N, 1, 0xE, 0xF0)}),
    ('filter', 1, {0: (N, 1, 0xE, 0x00), 2: (0, 0, 0xE, 0x01), 3: (0, 0, 0xE, 0x00)}),
    ('speed and tempo', 1, {0: (N, 1, 0xF, 3), 1: (214, 1, 0, 0), 2: (N, 1, 0xF, 0x50), 3: (214, 1, 0, 0), 4: (N, 1, 0xF, 0)}),
]


SAW = bytes(((i * 8 - 128) & 255) for i in range(32))
LONG_SAW = bytes((((i % 32) * 8 - 128) & 255) for i in range(2048))


def song_patterns():
    """Every effect's pattern at the quicker tempo 250, breaking to the next at row 6; a last
    silent pattern marks the end."""
    patterns = []
    for name, smp, rows in CASES:
        p = [[(0, 0, 0, 0)] * 4 for _ in range(64)]
        for r, cells in rows.items():
            row = cells if isinstance(cells, list) else [cells, (0, 0, 0, 0), (0, 0, 0, 0), (0, 0, 0, 0)]
            p[r] = [(per, smp if s else 0, e, x) for per, s, e, x in row]
        if p[0][3] == (0, 0, 0, 0):
            p[0][3] = (0, 0, 0xF, 0xFA)
        p[6][3] = (0, 0, 0xD, 0)
        if name.startswith('jump over'):
            p[2][0] = (0, 0, 0xB, len(patterns) + 2)
        patterns.append(p)
    patterns.append([[(0, 0, 0, 0)] * 4 for _ in range(64)])
    return patterns


def compare(mod, raw):
    a = array.array('f')
    with open(raw, 'rb') as f:
        a.frombytes(f.read())
    got = [(round(a[i] * 32768), round(a[i + 1] * 32768)) for i in range(0, len(a) - 1, 2)]
    start = next((i for i, f in enumerate(got) if f != (0, 0)), None)
    if start is None:
        return 'silent'
    got = got[start:]
    want, last = render(mod, len(got))
    n = min(len(got), last)
    for i in range(n):
        if abs(got[i][0] - want[i][0]) > 1 or abs(got[i][1] - want[i][1]) > 1:
            _, pos, row = max(w for w in render.where if w[0] <= i)
            return 'differs at frame %d (%s, row %d): got %s, want %s' % (
                i, CASES[pos][0] if pos < len(CASES) else 'end', row, got[i:i + 3], want[i:i + 3])
    return 'same %d' % n


if __name__ == '__main__':
    if sys.argv[1] == 'song':
        pats = song_patterns()
        write_mod(sys.argv[2], [(SAW, 64, 0, 32), (LONG_SAW, 48, 0, 0)], pats, list(range(len(pats))))
        print(len(pats))
    else:
        print(compare(sys.argv[2], sys.argv[3]))
