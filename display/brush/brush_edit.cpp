/*
 * Edits a brush's planes for script commands: scaling, transforming, cropping, trimming and
 * distorting; recolouring and flood filling; changing the transparency; and reading or writing
 * single pixels. Callers find the brush through FindBrushToEdit, which refuses the selected output
 * and points layers at a copy first, then call a Core routine. Resizing routines build new planes
 * completely and swap them in through ReplaceBrushPlanes only on success. Vector brushes are drawn
 * anew by their plug-in instead of resampled, and are then marked transformed. Long loops run in
 * bands through PollInBands, so a cancel is heard between bands.
 */
#include "display/brush/brush_edit.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "display/displaytags.h"
#include "display/outputselect.h"
#include "display/scene.h"
#include "graphics/alphaops.h"
#include "graphics/alpha_kernels.h"
#include "graphics/blit.h"
#include "graphics/bitmap_effects.h"
#include "graphics/bitmapops.h"
#include "graphics/colors.h"
#include "graphics/floodfill.h"
#include "graphics/pixelformat.h"
#include "media/image/pluginimage.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "runtime/objlist.h"
#include "runtime/objtypes.h"
#include "runtime/pollbands.h"

namespace {

// Masks hold 8 pixels a byte, leftmost pixel in the high bit: x 10 is byte 1, bit 0x20.
bool MaskBit(const qmMask *m, int32_t x, int32_t y) {
  return m->memory[size_t(y) * m->bytesPerRow + (x >> 3)] & (0x80 >> (x & 7));
}

void SetMaskBit(qmMask *m, int32_t x, int32_t y, bool on) {
  uint8_t &byte = m->memory[size_t(y) * m->bytesPerRow + (x >> 3)];
  const uint8_t bit = uint8_t(0x80 >> (x & 7));
  byte = on ? uint8_t(byte | bit) : uint8_t(byte & ~bit);
}

bool Inside(const qmBrush *b, int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < b->width && y < b->height; }

}  // namespace

uint32_t FindBrushToEdit(VmState *L, const qmObjectId *id, qmBrush **out, int32_t flags) {
  if (uint32_t code = CheckNotSelectedOutput(GetScene(L), QMTYPE_BRUSH, id)) return code;
  // With FINDBRUSH_HARDWARE, hardware brushes and vector brushes are accepted; otherwise vector
  // brushes are refused. Other flag bits are dropped, so layers always get their copy.
  const int32_t kinds = (flags & FINDBRUSH_HARDWARE) ? FINDBRUSH_HARDWARE : FINDBRUSH_NOVECTOR;
  return FindBrushToModify(GetScene(L), id, out, kinds);
}

// Nothing is freed for an id with a non-zero handle. Otherwise the brush of that id, if any, is
// freed, and a missing one is no error.
uint32_t FreeOldBrushOfId(VmState *L, const qmObjectId &id) { return id.handle ? 0 : FreeBrushNode(GetScene(L), &id, 0); }

// A vector brush drawn anew by its plug-in onto planes of width x height, which replace its own.
uint32_t RenderVectorBrush(qmBrush *b, const double values[6], int32_t width, int32_t height, bool turned) {
  qmBitmap *bitmap = nullptr;
  qmMask *mask = nullptr;
  qmAlphaChannel *alpha = nullptr;
  int32_t ownMask = 0;
  if (uint32_t code = RenderVectorBrushPlanes(b, values, width, height, turned, &bitmap, &mask, &alpha, &ownMask))
    return code;
  // The plug-in's outside mask is the brush's own, not keyed on a colour; on failure the brush is
  // untouched.
  if (ownMask) b->transparentColor = kOwnMaskColor;
  ReplaceBrushPlanes(b, bitmap, mask, alpha, width, height);
  return 0;
}

uint32_t ScaleBrushCore(qmBrush *b, double w, double h, int32_t smooth, const qmCancel &cancel) {
  // The negated test also rejects NaN sizes.
  if (!(w >= 1 && h >= 1)) return ERR_BADDIMENSIONS;
  if ((w > QM_MAX_PICTURE_SIDE && w != kKeepAspect) || (h > QM_MAX_PICTURE_SIDE && h != kKeepAspect)) return ERR_MEM;
  int32_t width = int32_t(w), height = int32_t(h);
  // A side given as kKeepAspect is worked out here from the present size, which is why the size is
  // checked again after.
  if (uint32_t code = ApplyKeepAspect(b->width, b->height, &width, &height)) return code;
  if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
  if (width > QM_MAX_PICTURE_SIDE || height > QM_MAX_PICTURE_SIDE) return ERR_MEM;
  // The same size means nothing to do, and no resampling blurs the picture.
  if (width == b->width && height == b->height) return 0;
  if (b->kind == BRUSHKIND_VECTOR) {
    const auto *source = static_cast<const qmPluginImage *>(b->sourceImage);
    // The scale maps the picture as loaded to the new size: a 400 x 200 source to 100 x 50 gives a
    // = d = 0.25.
    const double values[6] = {double(width) / source->width, 0, 0, double(height) / source->height, 0, 0};
    if (uint32_t code = RenderVectorBrush(b, values, width, height, false)) return code;
    // Its pixels no longer match the picture as loaded: layers and conversions refuse it.
    b->transformed = 1;
    return 0;
  }
  qmScaleOutputs o{};
  if (uint32_t code = ScaleBitmap(b->bitmap, b->mask, b->alpha, 0, 0, nullptr, b->width, b->height, width, height,
                                  smooth, &o, cancel))
    return code;
  // A scaler that returns 0 without a bitmap is treated as out of memory.
  if (!o.bitmap) return ERR_MEM;
  ReplaceBrushPlanes(b, o.bitmap, o.mask, o.alpha, width, height);
  return 0;
}

uint32_t TransformBrushCore(const qmDisplay *display, qmBrush *b, const double m[4], int32_t smooth,
                            const qmCancel &cancel) {
  int64_t w = 0, h = 0;
  PredictTransformedSize(display, m, b->width, b->height, &w, &h);
  // The predicted size is checked before any pixels are made.
  if (w > QM_MAX_PICTURE_SIDE || h > QM_MAX_PICTURE_SIDE) return ERR_MEM;
  if (b->kind == BRUSHKIND_VECTOR) {
    // The plug-in draws the picture as loaded through its present scale, then the matrix, moved
    // so that the turned box starts at (0, 0).
    const auto *source = static_cast<const qmPluginImage *>(b->sourceImage);
    const double sx = double(b->width) / source->width, sy = double(b->height) / source->height;
    double x0 = 0, y0 = 0;
    const double W = b->width, H = b->height;
    // The box's corners are mapped through the matrix, and the smallest x and y (never above 0,
    // from the origin) become the shift. For example, a turn of m = {0, 1, -1, 0} on 100 x 50 maps
    // the corners to (0, 100), (-50, 0) and (-50, 100), so tx is 50.
    const double corners[3][2] = {{W, 0}, {0, H}, {W, H}};
    for (const auto &c : corners) {
      x0 = std::min(x0, m[0] * c[0] + m[2] * c[1]);
      y0 = std::min(y0, m[1] * c[0] + m[3] * c[1]);
    }
    const double values[6] = {m[0] * sx, m[1] * sx, m[2] * sy, m[3] * sy, -x0, -y0};
    // At least one pixel on each side. The brush counts as turned when either off-diagonal entry
    // is non-zero.
    if (uint32_t code = RenderVectorBrush(b, values, int32_t(std::max<int64_t>(w, 1)), int32_t(std::max<int64_t>(h, 1)),
                                          !(m[1] == 0 && m[2] == 0)))
      return code;
    b->transformed = 1;
    return 0;
  }
  qmTransformOutputs o{};
  if (uint32_t code = TransformBitmap(b->bitmap, b->mask, b->alpha, 0, 0, b->width, b->height, m, smooth, &o, cancel))
    return code;
  if (!o.bitmap) return ERR_MEM;
  // A turned brush without alpha comes back with a mask that hides the corners: its own.
  if (o.mask && !b->mask) b->transparentColor = kOwnMaskColor;
  // The size is taken from the bitmap the transform made, since the prediction is only a bound.
  ReplaceBrushPlanes(b, o.bitmap, o.mask, o.alpha, o.bitmap->width, o.bitmap->height);
  return 0;
}

namespace {
// Rows of a picture w pixels wide in one band between two polls: about a million pixels.
uint64_t BandRows(int32_t w) { return uint64_t(std::max(1, (1 << 20) / std::max(w, 1))); }
}  // namespace

uint32_t ReplaceBrushColors(qmBrush *b, const uint32_t *pairs, int32_t count, const qmCancel &cancel) {
  qmBitmapView v;
  if (!LockBitmap(b->bitmap, &v)) return ERR_LOCKBMAP;
  uint32_t code = 0;
  // Only 4-byte pixels are recoloured; other formats return 0 with nothing changed.
  if (v.bytesPerPixel == 4) {
    std::vector<uint32_t> words;
    words.reserve(size_t(count) * 2 + 1);
    for (int32_t i = 0; i < count; i++) {
      words.push_back(ColorToPixel(pairs[2 * i], v.pixelFormat));
      words.push_back(ColorToPixel(pairs[2 * i + 1], v.pixelFormat));
    }
    // The table of converted from/to pairs ends with a 0xFFFFFFFF word.
    words.push_back(0xFFFFFFFFu);
    // Each pixel is compared with every pair in turn, so a band holds about 4 million
    // comparisons (at most a million pixels): with a table of many pairs it is a part of a row.
    const uint64_t width = uint64_t(b->width);
    // For example, 3 pairs give 2^22 / 4 = 1048576 pixels a band, and 1000 pairs give 4190.
    const uint64_t band = std::min<uint64_t>(uint64_t(1) << 20, std::max<uint64_t>(1, (uint64_t(1) << 22) / (uint64_t(count) + 1)));
    const uint32_t compareMask = CompareMaskForFormat(v.pixelFormat);
    code = PollInBands(cancel, uint64_t(b->height) * width, band, [&](uint64_t from, uint64_t n) {
      while (n > 0) {
        // A band may start mid-row and cross row ends, so it is split at each row. Width 1000 and
        // from 2500 give row 2, column 500, and a run of at most 500.
        const uint64_t y = from / width, x = from % width;
        const uint64_t run = std::min(n, width - x);
        ReplaceColorsPixels(int32_t(run), 1, words.data(), v.base + int64_t(y) * v.pitch + int64_t(x), v.pitch,
                            compareMask);
        from += run, n -= run;
      }
      return 0u;
    });
  }
  // Unlocked on every path once the lock succeeded.
  UnlockBitmap();
  return code;
}

uint32_t SetBrushTransparencyCore(qmBrush *b, uint32_t color, const qmCancel &cancel) {
  qmMask *mask = nullptr;
  // The new mask is made before the old planes are freed, so a failure leaves the brush as it was.
  if (color != kNoTransparentColor)
    if (uint32_t code = CreateColorKeyMask(b->bitmap, b->width, b->height, color & 0xFFFFFF, &mask, cancel)) return code;
  FreeMask(b->mask);
  // The alpha channel is dropped even when a colour key takes its place. kNoTransparentColor
  // leaves the brush with neither plane.
  FreeAlphaChannel(b->alpha);
  b->mask = mask;
  b->alpha = nullptr;
  b->transparentColor = color == kNoTransparentColor ? color : (color & 0xFFFFFF);
  return 0;
}

uint32_t CropBrushCore(qmBrush *b, int32_t x, int32_t y, int32_t width, int32_t height, const qmCancel &cancel) {
  if (x < 0 || y < 0) return ERR_NEGCOORDS;
  if (x >= b->width || y >= b->height) return ERR_COORDSRANGE;
  // The rectangle is clipped to the brush, in 64 bits so that a huge width cannot wrap: x 90 and
  // width 50 on a 100-wide brush give 10.
  if (int64_t(x) + width > b->width) width = b->width - x;
  if (int64_t(y) + height > b->height) height = b->height - y;
  qmBitmap *bitmap = nullptr;
  qmMask *mask = nullptr;
  qmAlphaChannel *alpha = nullptr;
  if (uint32_t code = CopyBitmap(b->bitmap, b->mask, b->alpha, x, y, width, height, 0, &bitmap, &mask, &alpha, cancel))
    return code;
  // The old planes are freed only after the copy succeeded.
  ReplaceBrushPlanes(b, bitmap, mask, alpha, width, height);
  return 0;
}

uint32_t InvertPlane(qmMask *plane, int32_t rows, const qmCancel &cancel) {
  if (!plane) return ERR_WRONGUSAGE;
  // Bands of some 16 MB of the plane.
  const int32_t band = std::max<int32_t>(1, int32_t((int64_t(16) << 20) / std::max(plane->bytesPerRow, 1)));
  return PollInBands(cancel, uint64_t(std::max(rows, 0)), uint64_t(band), [&](uint64_t first, uint64_t count) {
    InvertBytes(plane->memory + int64_t(first) * plane->bytesPerRow, int32_t(count), plane->bytesPerRow);
    return 0u;
  });
}

uint32_t FloodFillBrush(qmBrush *b, int32_t x, int32_t y, uint32_t border, uint32_t fill, const qmCancel &cancel) {
  if (x < 0 || y < 0) return ERR_NEGCOORDS;
  if (x >= b->width || y >= b->height) return ERR_COORDSRANGE;
  qmBitmapView v;
  if (!LockBitmap(b->bitmap, &v)) return ERR_LOCKBMAP;
  uint32_t code = 0;
  // Only 4-byte pixels are filled; other formats return 0 with nothing drawn.
  if (v.bytesPerPixel == 4)
  {
    const qmFillRequest req{v.base, b->width, b->height, v.pitch, ColorToPixel(border & 0xFFFFFF, v.pixelFormat),
                            ColorToPixel(fill & 0xFFFFFF, v.pixelFormat), 0, 0, cancel};
    code = uint32_t(FloodFillPixels(&req, x, y, CompareMaskForFormat(v.pixelFormat)));
  }
  UnlockBitmap();
  return code;
}

uint32_t TrimBrushCore(qmBrush *b, int32_t *left, int32_t *top, const qmCancel &cancel) {
  *left = 0, *top = 0;
  // A brush with neither plane is fully visible, so there is nothing to trim and the offsets stay
  // 0.
  if (!b->mask && !b->alpha) return 0;
  int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = -1, maxY = -1;
  if (uint32_t code = PollInBands(cancel, uint64_t(b->height), BandRows(b->width), [&](uint64_t first, uint64_t n) {
        for (int32_t y = int32_t(first); y < int32_t(first + n); y++)
          for (int32_t x = 0; x < b->width; x++) {
            // The mask wins over the alpha channel; with alpha, any non-zero byte counts as seen.
            const bool seen =
                b->mask ? MaskBit(b->mask, x, y) : b->alpha->memory[size_t(y) * b->alpha->bytesPerRow + x] != 0;
            if (!seen) continue;
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
          }
        return 0u;
      }))
    return code;
  // No pixel is seen when the brush is fully transparent.
  if (maxX < 0) return ERR_TRANSBRUSH;
  const int32_t w = maxX - minX + 1, h = maxY - minY + 1;
  // For example, seen pixels spanning x 3..7 and y 2..4 give a 5 x 3 crop and offsets (3, 2). When
  // the crop fails, the offsets stay 0.
  if (w != b->width || h != b->height)
    if (uint32_t code = CropBrushCore(b, minX, minY, w, h, cancel)) return code;
  *left = minX, *top = minY;
  return 0;
}

uint32_t ChangeBrushTransparencyCore(qmBrush *b, int32_t type, const qmCancel &cancel) {
  const int32_t w = b->width, h = b->height;
  if (type == int32_t(QMTYPE_MASK)) {
    if (b->mask) return 0;
    qmMask *m = AllocMask(w, h, 1);
    if (!m) return ERR_MEM;
    if (uint32_t code = PollInBands(cancel, uint64_t(h), BandRows(w), [&](uint64_t first, uint64_t n) {
          for (int32_t y = int32_t(first); y < int32_t(first + n); y++)
            for (int32_t x = 0; x < w; x++)
              SetMaskBit(m, x, y, !b->alpha || b->alpha->memory[size_t(y) * b->alpha->bytesPerRow + x] != 0);
          return 0u;
        })) {
      // The new mask is freed on a stop or failure, and the brush keeps its alpha channel.
      FreeMask(m);
      return code;
    }
    FreeAlphaChannel(b->alpha);
    b->alpha = nullptr, b->mask = m;
    b->transparentColor = kOwnMaskColor;
    return 0;
  }
  if (type == int32_t(QMTYPE_ALPHACHANNEL)) {
    if (b->alpha) return 0;
    qmAlphaChannel *a = AllocAlphaChannel(w, h, 1);
    if (!a) return ERR_MEM;
    // Mask pixels become 255 where visible; without a mask the channel is all 255.
    if (b->mask) MaskToAlphaRect(b->mask, 0, 0, a, 0, 0, w, h, 255);
    else FillAlphaRect(a, 0, 0, w, h, 255);
    FreeMask(b->mask);
    b->mask = nullptr, b->alpha = a;
    b->transparentColor = kNoTransparentColor;
    return 0;
  }
  // Only -1 removes both planes; any other type is refused.
  if (type != -1) return ERR_WRONGUSAGE;
  FreeMask(b->mask);
  FreeAlphaChannel(b->alpha);
  b->mask = nullptr, b->alpha = nullptr;
  b->transparentColor = kNoTransparentColor;
  return 0;
}

uint32_t DistortBrushCore(qmBrush *b, int32_t method, int32_t paramCount, const double *params, int32_t smooth,
                          const qmCancel &cancel) {
  qmDistortOutputs o{};
  if (uint32_t code =
          DistortBitmap(b->bitmap, b->mask, b->alpha, b->width, b->height, method, paramCount, params, smooth, &o, cancel))
    return code;
  // Without planes of its own the brush comes back with a mask that hides what fell outside.
  if (o.mask && !b->mask) b->transparentColor = kOwnMaskColor;
  ReplaceBrushPlanes(b, o.bitmap, o.mask, o.alpha, o.width, o.height);
  return 0;
}

void ReadBrushPixelAt(const qmBrush *b, int32_t x, int32_t y, uint32_t *rgb, int32_t *plane) {
  // Outside the brush, rgb is 0xFFFFFFFF and plane is -1.
  if (!Inside(b, x, y)) {
    *rgb = 0xFFFFFFFFu;
    *plane = -1;
    return;
  }
  *rgb = GetBitmapPixel(b->bitmap, x, y, 0) & 0xFFFFFF;
  // plane is 0 or 1 for a mask, 0 to 255 for alpha, and -1 when the brush has neither.
  if (b->mask) *plane = MaskBit(b->mask, x, y) ? 1 : 0;
  else if (b->alpha) *plane = b->alpha->memory[size_t(y) * b->alpha->bytesPerRow + x];
  else *plane = -1;
}

void WriteBrushPixelAt(qmBrush *b, int32_t x, int32_t y, uint32_t color, int32_t transparency) {
  if (!Inside(b, x, y)) return;
  SetBitmapPixel(b->bitmap, x, y, color & 0xFFFFFF, 0);
  // -1 leaves the planes alone. With neither plane, the transparency value is ignored.
  if (transparency == -1) return;
  // Transparency 0 sets the mask bit; any other value clears it. An alpha byte keeps only the low
  // 8 bits.
  if (b->mask) SetMaskBit(b->mask, x, y, transparency == 0);
  else if (b->alpha) b->alpha->memory[size_t(y) * b->alpha->bytesPerRow + x] = uint8_t(transparency);
}

// v must be the locked view of b's bitmap, and (x, y) must be inside the brush. Alpha wins over
// the mask; inverted turns alpha 200 into 55.
uint32_t BrushPixelArgb(const qmBrush *b, const qmBitmapView &v, int32_t x, int32_t y, bool inverted) {
  const uint32_t rgb = PixelToCanonical(v.pixelFormat, v.base[size_t(y) * v.pitch + x]) & 0xFFFFFF;
  uint32_t a = 255;
  if (b->alpha) a = b->alpha->memory[size_t(y) * b->alpha->bytesPerRow + x];
  else if (b->mask) a = MaskBit(b->mask, x, y) ? 255 : 0;
  if (inverted) a = 255 - a;
  return a << 24 | rgb;
}

void SetBrushPixelArgb(qmBrush *b, const qmBitmapView &v, int32_t x, int32_t y, uint32_t argb, bool inverted) {
  uint32_t &word = v.base[size_t(y) * v.pitch + x];
  // The pixel's fourth byte, as its format defines it, is kept.
  word = CanonicalToPixel(v.pixelFormat, argb & 0xFFFFFF) | (word & FourthByteMask(v.pixelFormat));
  uint32_t a = argb >> 24;
  if (inverted) a = 255 - a;
  // Any non-zero alpha, after inversion, makes the pixel visible in a mask: 0x01FFFFFF gives a
  // visible white pixel.
  if (b->mask) SetMaskBit(b->mask, x, y, a != 0);
  else if (b->alpha) b->alpha->memory[size_t(y) * b->alpha->bytesPerRow + x] = uint8_t(a);
}
