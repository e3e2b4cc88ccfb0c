/*
 * Plays four-voice Protracker modules into 16-bit stereo frames. InitModule checks and copies the
 * image, and RestartModule decodes the headers, samples and pattern cells from that copy and
 * resets the song. RenderModuleAudio calls ProcessTick whenever a tick's share of internal samples
 * runs out. ProcessTick reads a row on tick 0 through ReadCell or runs the effects of the row in
 * progress through TickEffects, and moves the song on at each row's end. MixVoiceSpan sums the
 * voices at twice the output rate, and pairs of those samples become one frame; sample positions
 * and steps are fixed-point with 14 fraction bits. Song positions pass between threads through the
 * atomics requestedPos, reportedPos and reportedRow.
 */
#include "media/sound/module.h"

#include <cmath>
#include <cstring>

#include "runtime/errcodes.h"

namespace {

// The Protracker period table: three octaves for finetune 0; the other finetunes are the same
// notes tuned by 1/8 semitone per step (rows 0..7, then -8..-1), rounded.
constexpr int32_t kPeriods0[36] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                                   428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                                   214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};
struct qmPeriodTable {
  int32_t row[16][36];
};

// Each row's tune is 0..7 for ft 0..7 and -8..-1 for ft 8..15. Note 0 of row 1 is 856 * 2^(-1/96)
// ≈ 849.84, which rounds to 850; row 8 gives 856 * 2^(8/96) ≈ 906.9, which rounds to 907.
qmPeriodTable MakePeriods() {
  qmPeriodTable t{};
  for (int ft = 0; ft < 16; ft++) {
    int tune = ft < 8 ? ft : ft - 16;
    for (int n = 0; n < 36; n++)
      t.row[ft][n] = tune == 0 ? kPeriods0[n] : int32_t(std::lround(kPeriods0[n] * std::pow(2.0, -tune / 96.0)));
  }
  return t;
}

// Made once when the program loads, read only after.
const qmPeriodTable gPeriods = MakePeriods();

constexpr uint8_t kSine[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
                               255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};
constexpr uint8_t kFunk[16] = {0, 5, 6, 7, 8, 10, 11, 13, 16, 19, 22, 26, 32, 43, 64, 128};

// Gives one step of a 64-step cycle. Wave 0 is the sine table, mirrored negative for the second
// half. Wave 2 is a square of ±255. Waves 1 and 3 are a ramp from 0 to 248, then from -256 to -8.
// Bit 4 of the wave number is ignored here.
int32_t Wave(int32_t wave, int32_t pos) {
  pos &= 63;
  switch (wave & 3) {
    case 0: return pos < 32 ? kSine[pos] : -int32_t(kSine[pos - 32]);
    case 2: return pos < 32 ? 255 : -255;
    default: return pos < 32 ? pos * 8 : pos * 8 - 512;
  }
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Returns the first note whose period is at or below the given one, so 500 gives index 10 (480).
// Periods above 856 give 0, and periods below 113 give 35.
int32_t NoteIndex(int32_t period) {
  for (int i = 0; i < 36; i++)
    if (period >= kPeriods0[i]) return i;
  return 35;
}

// The step comes from the period and the internal rate. A zero period gives step 0, which
// MixVoiceSpan plays as one held sample value.
void SetStep(qmModule *m, qmModVoice *v, int32_t period) {
  v->period = period;
  uint64_t div = uint64_t(period) * m->internalRate / 50;
  v->step = period > 0 && div ? uint32_t(1172874197ull / div) : 0;
}


// The byte offset becomes fixed point. An offset past the sample's end goes to the loop start when
// the loop is longer than 2 bytes, and otherwise silences the voice with -1.
void Trigger(qmModule *m, qmModVoice *v, int32_t offsetBytes) {
  if (!v->sample) return;
  const qmModSample &s = m->samples[v->sample - 1];
  int64_t pos = int64_t(offsetBytes) << 14;
  if (pos >= int64_t(s.length)) pos = s.repeatLength > (2u << 14) ? int64_t(s.repeatStart) : -1;
  v->position = s.data ? pos : -1;
  // With bit 4 of the wave number set, the wave position carries over to the new note.
  if (!(v->vibWave & 4)) v->vibPos = 0;
  if (!(v->tremWave & 4)) v->tremPos = 0;
  v->pendingSample = 0;
}

// A nonzero high nibble raises the volume; otherwise the low nibble lowers it. The result is kept
// within 0..63 and the tremolo offset is dropped.
void VolumeSlide(qmModVoice *v, const qmModCell &c) {
  if (c.high) v->baseVolume = Clamp(v->baseVolume + c.high, 0, 63);
  else v->baseVolume = Clamp(v->baseVolume - c.low, 0, 63);
  v->volume = v->baseVolume;
}

// Moves basePeriod toward the target without passing it: from 428 toward 400 at speed 8 it goes
// 420, 412, 404, 400. With glissando on, the period heard snaps to a table note while basePeriod
// keeps sliding.
void TonePorta(qmModule *m, qmModVoice *v) {
  if (!v->targetPeriod) return;
  int32_t p = v->basePeriod;
  if (p < v->targetPeriod) p = p + v->portaSpeed > v->targetPeriod ? v->targetPeriod : p + v->portaSpeed;
  else if (p > v->targetPeriod) p = p - v->portaSpeed < v->targetPeriod ? v->targetPeriod : p - v->portaSpeed;
  v->basePeriod = p;
  if (v->glissando) p = gPeriods.row[v->finetune][NoteIndex(p)];
  SetStep(m, v, p);
}

void Vibrato(qmModule *m, qmModVoice *v) {
  // Depth 4 at the wave's peak of 255 gives 1020 >> 7 = 7. Only the step changes; basePeriod
  // stays, so ReadCell restores it on the next row.
  int32_t delta = (Wave(v->vibWave, v->vibPos) * v->vibDepth) >> 7;
  SetStep(m, v, Clamp(v->basePeriod + delta, 113, 856));
  v->vibPos = (v->vibPos + v->vibSpeed) & 63;
}

void Tremolo(qmModVoice *v) {
  // Depth is stored doubled by 7xy, and the shift is 8. Only volume changes, not baseVolume.
  v->volume = Clamp(v->baseVolume + ((Wave(v->tremWave, v->tremPos) * v->tremDepth) >> 8), 0, 63);
  v->tremPos = (v->tremPos + v->tremSpeed) & 63;
}

// Adds kFunk[speed] each call. When the total reaches 128, it steps through the loop and inverts
// one byte, writing into the image copy that the sample's data points at.
void Funk(qmModule *m, qmModVoice *v) {
  if (!v->funkSpeed || !v->sample) return;
  v->funkCounter += kFunk[v->funkSpeed];
  if (v->funkCounter < 128) return;
  v->funkCounter = 0;
  const qmModSample &s = m->samples[v->sample - 1];
  uint32_t start = s.repeatStart >> 14, len = s.repeatLength >> 14;
  if (len < 2 || !s.data) return;
  v->funkOffset = (v->funkOffset + 1) % int32_t(len);
  auto *p = const_cast<int8_t *>(s.data) + start + v->funkOffset;
  *p = int8_t(-1 - *p);
}

// The row's first tick: sample, note and the effects of tick 0.
void ReadCell(qmModule *m, qmModVoice *v, const qmModCell &c) {
  v->cell = c;
  // -1 keeps these ticks from matching any tick unless this row sets them.
  v->retrig = v->cutTick = v->delayTick = -1;
  if (c.sample >= 1 && c.sample <= 31) {
    const qmModSample &s = m->samples[c.sample - 1];
    v->baseVolume = v->volume = s.volume;
    v->finetune = s.finetune;
    // A new sample number with no note, while another sample plays, is held pending until the
    // current sample reaches its loop end in MixVoiceSpan. Its volume and finetune apply at once.
    if (!c.period && v->sample && int32_t(c.sample) != v->sample) v->pendingSample = int32_t(c.sample);
    else v->sample = int32_t(c.sample);
  }
  if (v->period != v->basePeriod) SetStep(m, v, v->basePeriod);  // the previous row's vibrato ends
  if (c.period) {
    // E5x retunes this voice only: the sample's header keeps its finetune for the other voices
    // and for the song's later passes.
    if (c.effect == 0xE && c.high == 5) v->finetune = c.low;
    int32_t note = NoteIndex(int32_t(c.period));
    int32_t period = gPeriods.row[v->finetune][note];
    // Tone portamento (3 and 5) only sets the target. A note delay (EDx) holds the note until tick
    // x, where TickEffects plays it. Every other note retunes and plays at once.
    if (c.effect == 3 || c.effect == 5) {
      v->targetPeriod = period;
    } else if (c.effect == 0xE && c.high == 0xD && c.low) {
      v->delayTick = c.low;
      v->note = note;
      v->targetPeriod = period;
    } else {
      v->note = note;
      v->basePeriod = period;
      SetStep(m, v, period);
      int32_t offset = 0;
      if (c.effect == 9) {
        // 9xx with a zero parameter reuses the last offset, counted in units of 256 bytes.
        if (c.param) v->lastOffset = c.param;
        offset = v->lastOffset * 256;
      }
      Trigger(m, v, offset);
    }
  }
  switch (c.effect) {
    case 3:
      if (c.param) v->portaSpeed = c.param;
      break;
    case 4:
      if (c.high) v->vibSpeed = c.high;
      if (c.low) v->vibDepth = c.low;
      break;
    case 7:
      if (c.high) v->tremSpeed = c.high;
      if (c.low) v->tremDepth = 2 * c.low;
      break;
    case 0xB:
      // A jump to a position not after the current one marks the song's end, but the jump still
      // happens.
      if (int32_t(c.param) <= m->songPos) m->flags |= MODFLAG_SONGEND;
      m->breakRow = 0;
      m->jumpPending = 1;
      m->breakPending = int32_t(c.param) + 1;  // the position, plus one so that 0 is "none"
      break;
    case 0xC: v->baseVolume = v->volume = c.param >= 64 ? 63 : c.param; break;
    case 0xD: {
      int32_t r = c.high * 10 + c.low;
      // The row is given in decimal digits: parameter 0x21 gives row 21. Rows over 63 become 0.
      m->breakRow = r > 63 ? 0 : r;
      m->jumpPending = 1;
      break;
    }
    case 0xF:
      // F00 ends the song, values below 32 set ticks per row, and higher values set the tempo.
      // Tempo 125 at an internal rate of 88200 gives 88200 * 60 / 3000 = 1764 samples per tick.
      if (c.param == 0) m->flags |= MODFLAG_SONGEND;
      else if (c.param < 32) m->speed = c.param;
      else {
        m->tempo = c.param;
        m->samplesPerTick = m->internalRate * 60 / (uint32_t(m->tempo) * 24);
      }
      break;
    case 0xE:
      switch (c.high) {
        case 0:
          // E0x acts only while the filter is allowed; x = 0 turns the filter on.
          if (m->flags & MODFLAG_FILTERALLOWED) m->filterOn = c.low == 0;
          break;
        case 1: v->basePeriod = Clamp(v->basePeriod - c.low, 113, 856); SetStep(m, v, v->basePeriod); break;
        case 2: v->basePeriod = Clamp(v->basePeriod + c.low, 113, 856); SetStep(m, v, v->basePeriod); break;
        case 3: v->glissando = c.low; break;
        case 4: v->vibWave = c.low; break;
        case 6:
          // E60 marks the loop start. The first E6x sets the count to x and jumps back, and each
          // later one counts down and jumps again while the count stays above 0, so E62 plays the
          // stretch three times.
          if (c.low == 0) v->loopRow = m->row;
          else if (v->loopCount == 0) {
            v->loopCount = c.low;
            m->breakRow = v->loopRow;
            m->breakPending = -1;  // a jump within the pattern
          } else if (--v->loopCount > 0) {
            m->breakRow = v->loopRow;
            m->breakPending = -1;
          }
          break;
        case 7: v->tremWave = c.low; break;
        case 9: v->retrig = c.low; break;
        case 0xA: v->baseVolume = v->volume = Clamp(v->baseVolume + c.low, 0, 63); break;
        case 0xB: v->baseVolume = v->volume = Clamp(v->baseVolume - c.low, 0, 63); break;
        case 0xC:
          v->cutTick = c.low;
          if (c.low == 0) v->baseVolume = v->volume = 0;
          break;
        case 0xE:
          // While a delay is still repeating a row, another EEx does not rearm it.
          if (m->patternDelayRows == 0) m->patternDelay = c.low + 1;  // the row plays x + 1 times
          break;
        case 0xF:
          v->funkSpeed = c.low;
          Funk(m, v);
          break;
      }
      break;
  }
}

// The other ticks of a row.
void TickEffects(qmModule *m, qmModVoice *v) {
  const qmModCell &c = v->cell;
  switch (c.effect) {
    case 0:
      if (c.param) {
        // Arpeggio plays the base note on ticks where tick % 3 is 0, adds x semitones where it is
        // 1 and y where it is 2, kept within the table.
        int32_t add = m->tick % 3 == 1 ? c.high : m->tick % 3 == 2 ? c.low : 0;
        SetStep(m, v, gPeriods.row[v->finetune][Clamp(NoteIndex(v->basePeriod) + add, 0, 35)]);
      }
      break;
    case 1: v->basePeriod = Clamp(v->basePeriod - c.param, 113, 856); SetStep(m, v, v->basePeriod); break;
    case 2: v->basePeriod = Clamp(v->basePeriod + c.param, 113, 856); SetStep(m, v, v->basePeriod); break;
    case 3: TonePorta(m, v); break;
    case 4: Vibrato(m, v); break;
    case 5: TonePorta(m, v); VolumeSlide(v, c); break;
    case 6: Vibrato(m, v); VolumeSlide(v, c); break;
    case 7: Tremolo(v); break;
    case 0xA: VolumeSlide(v, c); break;
    case 0xE:
      // E9x plays the note again every x ticks, ECx cuts the volume on tick x, and EDx plays the
      // delayed note on tick x.
      if (c.high == 9 && v->retrig > 0 && m->tick % v->retrig == 0) Trigger(m, v, 0);
      if (c.high == 0xC && m->tick == v->cutTick) v->baseVolume = v->volume = 0;
      if (c.high == 0xD && m->tick == v->delayTick && v->targetPeriod) {
        v->basePeriod = v->targetPeriod;
        SetStep(m, v, v->basePeriod);
        Trigger(m, v, 0);
      }
      break;
  }
  // Runs on every tick after the first, for every voice, besides the call EFx makes on the row's
  // first tick.
  Funk(m, v);
}

void NextPosition(qmModule *m) {
  m->songPos++;
  // Wraps to 0 at the song's length or after 128 positions.
  if (m->songPos >= int32_t(m->songLength) || m->songPos > 127) m->songPos = 0;
}

void ProcessTick(qmModule *m) {
  // A repeated row under pattern delay reads no cells: its tick 0 runs the tick effects instead.
  // Cells are indexed by pattern * 64 + row, times the 4 voices.
  if (m->tick == 0 && m->patternDelayRows == 0) {
    const qmModCell *row = &m->cells[(size_t(m->order[m->songPos]) * 64 + size_t(m->row)) * 4];
    for (int i = 0; i < 4; i++) ReadCell(m, &m->voices[i], row[i]);
  } else {
    for (qmModVoice &v : m->voices) TickEffects(m, &v);
  }
  // Relaxed stores publish the position for other threads to read without locking.
  m->reportedPos.store(m->songPos, std::memory_order_relaxed);
  m->reportedRow.store(m->row, std::memory_order_relaxed);
  if (++m->tick < m->speed) return;
  m->tick = 0;
  // The row ends: pattern delay, loops, breaks and jumps.
  if (m->patternDelay) {
    m->patternDelayRows = m->patternDelay;
    m->patternDelay = 0;
  }
  // EE2 sets patternDelay to 3. The row ends are counted down 3 to 2, 2 to 1, and 1 to 0, and only
  // the last one moves on, so the row plays three times.
  if (m->patternDelayRows && --m->patternDelayRows > 0) return;  // the row plays again
  m->patternDelayRows = 0;
  // A pattern loop wins over any break or jump set on the same row.
  if (m->breakPending == -1) {  // pattern loop
    m->row = m->breakRow;
    m->breakPending = 0;
    m->breakRow = 0;
    return;
  }
  if (m->jumpPending) {
    // A positive value comes from Bxx and names the position plus one. Dxx alone moves to the next
    // position.
    if (m->breakPending > 0) {
      m->songPos = m->breakPending - 1;
      if (m->songPos >= int32_t(m->songLength)) m->songPos = 0;
    } else {
      NextPosition(m);
    }
    m->row = m->breakRow;
    m->jumpPending = m->breakPending = m->breakRow = 0;
    // Loop starts reset whenever a new pattern begins.
    for (qmModVoice &v : m->voices) v.loopRow = 0;
    return;
  }
  if (++m->row > 63) {
    m->row = 0;
    NextPosition(m);
    for (qmModVoice &v : m->voices) v.loopRow = 0;
  }
}

// Mixes n internal samples of one voice into the sums. The end and loop checks run once per
// stretch of samples that cannot reach them, not once per sample.
void MixVoiceSpan(qmModule *m, qmModVoice *v, int32_t *left, int32_t *right, uint32_t n) {
  uint32_t i = 0;
  while (i < n) {
    if (v->position < 0 || !v->sample) return;
    const qmModSample *s = &m->samples[v->sample - 1];
    // The same loop test as Trigger: only a repeat longer than 2 bytes loops.
    bool loops = s->repeatLength > (2u << 14);
    int64_t end = loops ? int64_t(s->loopEnd) : int64_t(s->length);
    if (v->position >= end) {
      if (!loops) {
        v->position = -1;
        return;
      }
      // Steps back by one loop length, keeping the amount the position overshot.
      v->position -= s->repeatLength;
      if (v->pendingSample) {
        v->sample = v->pendingSample;
        v->pendingSample = 0;
        s = &m->samples[v->sample - 1];
        if (!s->data || s->length == 0) {
          v->position = -1;
          return;
        }
        v->position = s->repeatLength > (2u << 14) ? int64_t(s->repeatStart) : 0;
      }
      if (v->position < 0 || v->position >= int64_t(s->length)) v->position = s->repeatStart;
      continue;
    }
    uint32_t step = v->step;
    // The run is the count of samples up to the end, rounded up: 100 fixed-point units left at
    // step 30 give (100 + 29) / 30 = 4. Step 0 fills the rest of the span.
    uint64_t run = step ? (uint64_t(end - v->position) + step - 1) / step : n - i;
    if (run > n - i) run = n - i;
    const int8_t *d = s->data;
    int64_t pos = v->position;
    // Pan 0 sends a voice fully left and 255 fully right. RestartModule sets voices 1 and 2 to 255
    // and leaves 0 and 3 at 0.
    int32_t vl = v->volume * (255 - v->pan), vr = v->volume * v->pan;
    int32_t *l = left + i, *r = right + i;
    // The voices sit hard left or right: a side with a factor of 0 is not summed.
    if (vr == 0) {
      for (uint64_t k = 0; k < run; k++, pos += step) l[k] += d[pos >> 14] * vl;
    } else if (vl == 0) {
      for (uint64_t k = 0; k < run; k++, pos += step) r[k] += d[pos >> 14] * vr;
    } else {
      for (uint64_t k = 0; k < run; k++, pos += step) {
        int32_t x = d[pos >> 14];
        l[k] += x * vl;
        r[k] += x * vr;
      }
    }
    v->position = pos;
    i += uint32_t(run);
  }
}

// Two one-pole low-pass stages in series per side, with unity gain at DC. The history holds each
// stage's last input and output.
int32_t Filter(qmModule *m, int side, int32_t x) {
  double *h = m->history[side];
  double y1 = m->filterG * (x + h[0]) + m->filterK * h[1];
  h[0] = x;
  h[1] = y1;
  double y2 = m->filterG * (y1 + h[2]) + m->filterK * h[3];
  h[2] = y1;
  h[3] = y2;
  return int32_t(y2);
}

}  // namespace

bool IsModuleImage(const uint8_t *image, size_t size) {
  // Checks only the size and the four-byte tag at offset 1080.
  return size >= 1084 && std::memcmp(image + 1080, "M.K.", 4) == 0;
}

// The highest pattern number in the 128-entry order list, plus one, gives the pattern count, each
// pattern 1024 bytes. For example, a highest entry of 3 gives 4096 bytes. Sample lengths are
// stored in words and doubled here.
uint64_t ModuleImageBytes(const uint8_t *head) {
  uint32_t patterns = 0;
  for (int i = 0; i < 128; i++)
    if (head[952 + i] + 1u > patterns) patterns = head[952 + i] + 1u;
  uint64_t bytes = kModuleHeadSize + uint64_t(patterns) * 1024;
  for (int i = 0; i < 31; i++) {
    const uint8_t *h = head + 20 + 30 * i;
    bytes += 2u * (uint32_t(h[22]) << 8 | h[23]);
  }
  return bytes;
}

uint32_t InitModule(qmModule *m, const uint8_t *image, size_t size, uint32_t outputRate) {
  if (!IsModuleImage(image, size)) return ERR_UNKNOWNMUSFMT;
  uint32_t patterns = 0;
  for (int i = 0; i < 128; i++)
    if (image[952 + i] + 1u > patterns) patterns = image[952 + i] + 1u;
  size_t need = 1084 + size_t(patterns) * 1024;
  uint32_t songLength = image[950];
  // Only the header and patterns must be present; RestartModule cuts short samples.
  if (size < need || songLength < 1 || songLength > 128) return ERR_UNKNOWNMUSFMT;
  try {
    // Sample data points into this copy, so the caller's buffer may be released. A failed
    // allocation becomes ERR_MEM.
    m->image.assign(image, image + size);
    m->cells.assign(size_t(patterns) * 256, qmModCell{});
  } catch (...) {
    return ERR_MEM;
  }
  m->outputRate = outputRate;
  RestartModule(m);
  return 0;
}

void RestartModule(qmModule *m) {
  const uint8_t *p = m->image.data();
  size_t size = m->image.size();
  std::memcpy(m->title, p, 20);
  m->title[20] = 0;
  m->patterns = uint32_t(m->cells.size() / 256);
  m->songLength = p[950];
  std::memcpy(m->order, p + 952, 128);
  // Every voice starts cleared and silent (position -1).
  for (qmModVoice &v : m->voices) v = qmModVoice{};
  for (qmModVoice &v : m->voices) v.position = -1;
  m->voices[1].pan = m->voices[2].pan = 255;
  m->masterVolume = 256;
  m->flags = MODFLAG_FILTERALLOWED;
  // Internal samples run at twice the output rate; RenderModuleAudio sums each pair into one
  // frame.
  m->internalRate = 2 * m->outputRate;
  // The filter coefficients depend only on the output rate.
  double a = std::atan(12566.370614359172 / m->outputRate);
  m->filterA = a;
  m->filterK = (1 - a) / (1 + a);
  m->filterG = (1 - m->filterK) / 2;
  std::memset(m->history, 0, sizeof m->history);
  size_t dataAt = 1084 + size_t(m->patterns) * 1024;
  for (int i = 0; i < 31; i++) {
    const uint8_t *h = p + 20 + 30 * i;
    qmModSample &s = m->samples[i];
    std::memcpy(s.name, h, 22);
    s.name[22] = 0;
    uint32_t length = 2u * (uint32_t(h[22]) << 8 | h[23]);
    s.finetune = h[24] & 15;
    s.volume = h[25] >= 64 ? 63 : h[25];
    uint32_t repStart = 2u * (uint32_t(h[26]) << 8 | h[27]);
    uint32_t repLength = 2u * (uint32_t(h[28]) << 8 | h[29]);
    // Cut at the file's end; the loop stays within what is left of the sample.
    if (dataAt >= size) length = 0;
    else if (length > size - dataAt) length = uint32_t(size - dataAt);
    // The loop is cut to fit: a length of 1000 with a repeat start of 900 and a repeat length of
    // 200 leaves a repeat length of 100.
    if (repStart > length) repStart = length;
    if (repStart + repLength > length) repLength = length - repStart;
    s.data = length ? reinterpret_cast<const int8_t *>(p + dataAt) : nullptr;
    s.length = length << 14;
    s.repeatStart = repStart << 14;
    s.repeatLength = repLength << 14;
    s.loopEnd = (repStart + repLength) << 14;
    dataAt += 2u * (uint32_t(h[22]) << 8 | h[23]);
  }
  for (size_t c = 0; c < m->cells.size(); c++) {
    const uint8_t *b = p + 1084 + c * 4;
    qmModCell &cell = m->cells[c];
    // The period takes 12 bits from byte 0's low nibble and byte 1. The sample number joins the
    // high nibbles of bytes 0 and 2.
    cell.period = uint32_t(b[0] & 0x0F) << 8 | b[1];
    cell.sample = (b[0] & 0xF0) | (b[2] >> 4);
    cell.effect = b[2] & 0x0F;
    cell.param = b[3];
    cell.high = b[3] >> 4;
    cell.low = b[3] & 0x0F;
  }
  m->speed = 6;
  m->tempo = 125;
  m->songPos = m->row = 0;
  // The default tempo of 125 gives 50 ticks a second.
  m->samplesPerTick = m->internalRate / 50;
  m->tickSamplesLeft = 0;
  m->tick = 0;
  m->patternDelay = m->patternDelayRows = 0;
  m->breakRow = m->breakPending = m->jumpPending = 0;
  m->filterOn = 0;
  m->endCount = 0;
  // -1 means no position is requested.
  m->requestedPos = -1;
  m->reportedPos = 0;
  m->reportedRow = 0;
}

// Internal samples are halved to frames, rounding up: 5 left gives 3 frames.
uint32_t ModuleFramesToNextTick(const qmModule *m) { return (m->tickSamplesLeft + 1) / 2; }

uint32_t RequestModulePosition(qmModule *m, int32_t pos) {
  // A position outside the song is refused here, and the renderer checks the range again.
  if (pos < 0 || pos >= int32_t(m->songLength)) return ERR_WRONGUSAGE;
  m->requestedPos = pos;
  return 0;
}

void RenderModuleAudio(qmModule *m, int16_t *out, uint32_t frames) {
  // The exchange takes each request once. Setting tickSamplesLeft to 0 makes the loop below run
  // ProcessTick at the new position at once.
  int32_t want = m->requestedPos.exchange(-1);
  if (want >= 0 && want < int32_t(m->songLength)) {
    m->songPos = want;
    m->row = 0;
    m->tick = 0;
    m->patternDelayRows = m->patternDelay = 0;
    m->breakPending = m->jumpPending = 0;
    m->tickSamplesLeft = 0;
  }
  // Two internal samples make one frame; a tick may end between them.
  int32_t carry[2] = {0, 0};
  bool half = false;
  uint32_t f = 0;
  while (f < frames) {
    if (m->tickSamplesLeft == 0) {
      ProcessTick(m);
      m->tickSamplesLeft = m->samplesPerTick;
    }
    // Two internal samples are needed per frame, less the one already carried from the last span.
    uint32_t n = 2 * (frames - f) - (half ? 1 : 0);
    if (n > m->tickSamplesLeft) n = m->tickSamplesLeft;
    if (n > kModuleSpan) n = kModuleSpan;
    std::memset(m->mixLeft, 0, sizeof(int32_t) * n);
    std::memset(m->mixRight, 0, sizeof(int32_t) * n);
    for (qmModVoice &v : m->voices) MixVoiceSpan(m, &v, m->mixLeft, m->mixRight, n);
    m->tickSamplesLeft -= n;
    auto side = [m](int which, int32_t sum) {
      // Each summed sample is scaled down by 7 bits, then filtered if the filter is on, then kept
      // within 16 bits.
      int32_t v = sum >> 7;
      if (m->filterOn) v = Filter(m, which, v);
      return Clamp(v, -32768, 32767);
    };
    auto put = [&](int32_t l, int32_t r) {
      // masterVolume 256 halves the pair's sum: 20000 gives 20000 * 256 >> 9 = 10000.
      out[2 * f] = int16_t(Clamp((l * m->masterVolume) >> 9, -32768, 32767));
      out[2 * f + 1] = int16_t(Clamp((r * m->masterVolume) >> 9, -32768, 32767));
      f++;
    };
    uint32_t k = 0;
    // Completes the frame left half-done when the last span ended on an odd sample.
    if (half && n > 0) {
      put(carry[0] + side(0, m->mixLeft[0]), carry[1] + side(1, m->mixRight[0]));
      half = false;
      k = 1;
    }
    for (; k + 1 < n; k += 2) {
      int32_t l = side(0, m->mixLeft[k]);
      int32_t r = side(1, m->mixRight[k]);
      put(l + side(0, m->mixLeft[k + 1]), r + side(1, m->mixRight[k + 1]));
    }
    // An odd sample left over waits in carry for the first sample of the next span.
    if (k < n) {
      carry[0] = side(0, m->mixLeft[k]);
      carry[1] = side(1, m->mixRight[k]);
      half = true;
    }
  }
}
