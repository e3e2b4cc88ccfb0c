/*
 * Holds the table of filter names, parameter kinds and defaults, and runs the enabled filter slots
 * over a bitmap together with its mask and alpha channel. SetFilterDefaults spreads one table row
 * into a slot's integer and float arrays, in the order RunFilter reads them. ApplyFilters picks
 * slots by priority, highest first, and hands each one to its kernel. The cancel it passes is
 * wrapped so that a stop can be told apart from a kernel's own failure. ApplyDisplayTagEffects
 * runs the filters and then folds a display tag's transparency into the alpha channel.
 */
#include "display/filters.h"

#include <cstring>
#include <initializer_list>

#include "graphics/alphaops.h"
#include "graphics/bitmap_effects.h"
#include "graphics/bitmapops.h"

namespace {
constexpr uint8_t I = FPARAM_INT, V = FPARAM_LEVEL, F = FPARAM_FLOAT;
}  // namespace

// SetFilterDefaults looks rows up by slot index, so each row's position is its slot's index. Kinds
// and defaults pair up by position, paramCount of each.
const qmFilterInfo kFilterInfo[kFilterSlotCount] = {
    {"blur", 1, {F}, {5}},
    {"charcoal", 1, {F}, {2}},
    {"contrast", 2, {I, I}, {1, 1}},
    {"edge", 1, {F}, {5}},
    {"emboss", 1, {F}, {5}},
    {"gamma", 3, {F, F, F}, {1, 1, 1}},
    {"grayscale", 0, {}, {}},
    {"invert", 0, {}, {}},
    {"modulate", 3, {F, F, F}, {100, 100, 100}},
    {"monochrome", 1, {I}, {1}},
    {"oilpaint", 1, {F}, {2}},
    {"pixelate", 1, {I}, {10}},
    {"sepiatone", 1, {V}, {204}},
    {"sharpen", 1, {F}, {5}},
    {"solarize", 1, {V}, {128}},
    {"swirl", 1, {I}, {180}},
    {"tint", 2, {I, V}, {0xFFFFFF, 128}},
    {"waterripple", 5, {I, I, I, F, F}, {32, 1, 0, 0.5, 0.5}},
    {"xflip", 0, {}, {}},
    {"yflip", 0, {}, {}},
};

// Returns 1 as soon as any of the kFilterSlotCount slots is enabled.
int32_t HasFilters(const qmFilterSlot *filters) {
  for (int32_t i = 0; i < kFilterSlotCount; i++)
    if (filters[i].enabled) return 1;
  return 0;
}

int32_t HasShapeFilters(const qmFilterSlot *filters) {
  // These are the five slots whose kernels in RunFilter are handed the mask as well as the alpha
  // channel.
  for (int32_t slot : {FILTER_PIXELATE, FILTER_SWIRL, FILTER_WATERRIPPLE, FILTER_XFLIP, FILTER_YFLIP})
    if (filters[slot].enabled) return 1;
  return 0;
}

void SetFilterDefaults(qmFilterSlot *slot, int32_t index) {
  const qmFilterInfo &info = kFilterInfo[index];
  // Both arrays are zeroed first, so any parameter past paramCount reads as 0.
  std::memset(slot->params, 0, sizeof slot->params);
  std::memset(slot->floatParams, 0, sizeof slot->floatParams);
  int32_t ni = 0, nf = 0;
  // Float kinds fill floatParams in order and every other kind fills params. For example,
  // waterripple's kinds I, I, I, F, F with defaults 32, 1, 0, 0.5, 0.5 give params 32, 1, 0 and
  // floatParams 0.5, 0.5, which are the i[0..2] and x[0..1] that RunFilter reads.
  for (int32_t k = 0; k < info.paramCount; k++) {
    if (info.kinds[k] == FPARAM_FLOAT) slot->floatParams[nf++] = float(info.defaults[k]);
    else slot->params[ni++] = int32_t(info.defaults[k]);
  }
}

namespace {

// A cancel whose last answer is kept.
struct HeardCancel {
  const qmCancel *outer;
  uint32_t code;
};
// Polls the outer cancel and stores its answer in the record, where ApplyFilters reads it after
// each kernel.
uint32_t PollAndKeep(void *ud) {
  auto *h = static_cast<HeardCancel *>(ud);
  return h->code = PollCancel(*h->outer);
}

// Each kernel that takes a cancel is handed the pass's.
uint32_t RunFilter(int32_t slot, const qmFilterSlot &f, qmBitmap *b, qmMask *m, qmAlphaChannel *a, int32_t w,
                   int32_t h, const qmCancel &cancel) {
  // i and x are the slot's integer and float parameters, laid out as SetFilterDefaults lays them
  // out. A slot the switch does not list does nothing and answers 0.
  const int32_t *i = f.params;
  const float *x = f.floatParams;
  switch (slot) {
  case FILTER_BLUR: return ConvolveBitmap(98, b, a, w, h, x[0], x[0] / 3.0, nullptr, cancel);
  case FILTER_CHARCOAL: return CharcoalBitmap(b, a, w, h, x[0], 1.0, cancel);
  case FILTER_CONTRAST: return ContrastBitmap(b, w, h, i[0], i[1], nullptr);
  case FILTER_EDGE: return ConvolveBitmap(103, b, nullptr, w, h, x[0], 0.0, nullptr, cancel);
  case FILTER_EMBOSS: return ConvolveBitmap(101, b, nullptr, w, h, x[0], 1.0, nullptr, cancel);
  case FILTER_GAMMA: return GammaBitmap(b, w, h, x[0], x[1], x[2]);
  case FILTER_GRAYSCALE: return BitmapToGray(b, w, h, 0, nullptr);
  case FILTER_INVERT: return InvertBitmap(b, w, h, nullptr);
  // The filter's three values are percentages, the bitmap operation's factors.
  case FILTER_MODULATE: return ModulateBitmap(b, w, h, x[0] / 100.0, x[1] / 100.0, x[2] / 100.0);
  case FILTER_MONOCHROME: return MonochromeBitmap(b, w, h, i[0]);
  case FILTER_OILPAINT: return OilPaintBitmap(b, w, h, x[0], cancel);
  case FILTER_PIXELATE: return PixelateBitmap(b, m, a, w, h, i[0]);
  case FILTER_SEPIATONE: return SepiaToneBitmap(b, w, h, i[0]);
  case FILTER_SHARPEN: return ConvolveBitmap(115, b, nullptr, w, h, x[0], 1.0, nullptr, cancel);
  case FILTER_SOLARIZE: return SolarizeBitmap(b, w, h, i[0]);
  case FILTER_SWIRL: return SwirlBitmap(b, m, a, w, h, i[0], cancel);
  // Only the low 24 bits of the tint colour are passed on.
  case FILTER_TINT: return TintBitmap(b, 0, 0, w, h, uint32_t(i[0]) & 0xFFFFFF, i[1], cancel);
  case FILTER_WATERRIPPLE: return WaterRippleBitmap(b, m, a, w, h, i[0], i[1], i[2], x[0], x[1]);
  case FILTER_XFLIP: return FlipBitmap(b, m, a, w, h, 1);
  case FILTER_YFLIP: return FlipBitmap(b, m, a, w, h, 0);
  default: return 0;
  }
}

}  // namespace

uint32_t ApplyFilters(const qmFilterSlot *filters, qmBitmap *bitmap, qmMask *mask, qmAlphaChannel *alpha, int32_t width,
                      int32_t height, const qmCancel &cancel) {
  // With no bitmap or no enabled slot, nothing is done.
  if (!bitmap || !HasFilters(filters)) return 0;
  // The cancel's answer is kept, so that a stop is told from a kernel's own failure.
  HeardCancel heard{&cancel, 0};
  // When the outer cancel has no poll function, the wrapper polls nothing and heard.code stays 0.
  const qmCancel watched{cancel.poll ? PollAndKeep : nullptr, &heard};
  bool done[kFilterSlotCount] = {};
  // Levels run from 255 down. A slot runs at the first level not above its priority, and done
  // keeps it from running again. Slots of equal priority run in slot order. For example, priority
  // 200 on slot 5 and priority 10 on slot 0 run slot 5 at level 200, then slot 0 at level 10.
  for (int32_t level = 255; level >= 0; level--)
    for (int32_t slot = 0; slot < kFilterSlotCount; slot++) {
      const qmFilterSlot &f = filters[slot];
      if (!f.enabled || done[slot] || f.priority < level) continue;
      done[slot] = true;
      // Only a stop ends the pass; a kernel's other failure leaves its filter out.
      RunFilter(slot, f, bitmap, mask, alpha, width, height, watched);
      // This is checked after every kernel, so a stop heard during one kernel ends the pass before
      // the next filter starts.
      if (heard.code) return heard.code;
    }
  return 0;
}

uint32_t ApplyDisplayTagEffects(const qmDisplayTags *tags, qmBitmap *bitmap, qmMask **mask, qmAlphaChannel **alpha,
                                int32_t width, int32_t height, const qmCancel &cancel) {
  if (!tags) return 0;
  if (uint32_t code = ApplyFilters(tags->filters, bitmap, *mask, *alpha, width, height, cancel)) return code;
  // A transparency of 0 leaves the planes as the filters left them.
  const int32_t t = tags->transparency;
  if (!t) return 0;
  // The opacity is 255 minus the transparency, so a transparency of 64 gives 191.
  const uint8_t strength = uint8_t(255 - t);
  if (*alpha) {
    // An existing alpha channel is scaled by that opacity in place.
    ScaleAlphaChannel(*alpha, *alpha, height, strength);
    return 0;
  }
  // Without an alpha channel, a new one is made for the whole width x height and handed back
  // through *alpha.
  qmAlphaChannel *a = AllocAlphaChannel(width, height, 1);
  if (!a) return 0;  // drawn without the transparency
  // A mask is turned into the new channel at that opacity and then freed, and the caller's mask
  // pointer is cleared, so only the alpha channel is left to the caller.
  if (*mask) {
    MaskToAlphaRect(*mask, 0, 0, a, 0, 0, width, height, strength);
    FreeMask(*mask);
    *mask = nullptr;
  } else {
    // With no mask, the whole rectangle gets the same opacity.
    FillAlphaRect(a, 0, 0, width, height, strength);
  }
  *alpha = a;
  return 0;
}
