/*
 * Scales a 32-bit pixel bitmap, its byte alpha plane and its bit mask, by nearest neighbour or by
 * bilinear sampling in 16.16 fixed point. ScalePixels first fills per-column and per-row source
 * index tables in the caller's qmScaleBuffers, plus 16-bit fractions when smoothing. The pixel,
 * alpha and mask passes then read those tables. ScaleBlendPixels reuses the same tables to make
 * one row at a time over a clipped target rectangle, then writes or blends that row. Row kernels
 * may hand off to AVX2 counterparts through the QM_AVX2_RETURN macros, with scalar loops after
 * them. The buffers must first be grown with EnsureScaleBuffers to the destination size.
 */
#include "graphics/scale.h"

#include <algorithm>
#include <cstring>

#include "graphics/alpha_kernels.h"
#include "graphics/blend_kernels.h"
#include "graphics/cpu.h"
#include "graphics/pixelformat.h"
#include "platform/memory.h"
#include "runtime/errcodes.h"

#ifdef QM_HAVE_AVX2
void NearestRowAvx2(uint32_t *dst, const uint32_t *srcRow, const int32_t *xIndex, int32_t width, int32_t srcWidth);
void HorizontalRowAvx2(uint32_t *dst, const uint32_t *srcRow, const int32_t *xIndex, const int32_t *xFrac,
                       int32_t srcWidth, int32_t width);
// Large destinations: rows written with streaming stores, each distinct source row sampled once.
void ScaleNearestStreamingAvx2(const qmScaleRequest *req);
void NearestAlphaRowAvx2(uint8_t *dst, const uint8_t *srcRow, const int32_t *xIndex, int32_t width, int32_t srcWidth);
void VerticalBlendAvx2(uint32_t *dst, const uint32_t *top, const uint32_t *bottom, int32_t fy, uint32_t colorMask,
                       int32_t width);
#endif

namespace {

// One channel step of the bilinear rule: a + (((b - a) * f) >> 16), arithmetic shift.
inline int32_t Lerp16(int32_t a, int32_t b, int32_t f) { return a + (((b - a) * f) >> 16); }

// Interpolates each of the four bytes on its own; for example, bytes 100 and 200 with f = 32768
// give 100 + ((100 * 32768) >> 16) = 150. The & 0xFF keeps each channel inside its own byte.
inline uint32_t LerpWord(uint32_t a, uint32_t b, int32_t f) {
  uint32_t r = 0;
  for (int shift = 0; shift < 32; shift += 8)
    r |= uint32_t(Lerp16((a >> shift) & 0xFF, (b >> shift) & 0xFF, f) & 0xFF) << shift;
  return r;
}

// Steps are 16.16 source columns per target column; a picture wider than 32767 pixels shrunk
// to a few columns takes more than 31 bits.
int64_t NearestStep(int32_t src, int32_t dst) {
  // The factor is computed in float, so the step carries float precision; for example, src 100 and
  // dst 40 give 2.5, which is 163840.
  float factor = float(src) / float(dst);
  return int64_t(factor * 65536.0f);
}

// Spans src - 1 columns rather than src, so index i * step >> 16 stays below src - 1 for every i <
// dst, and the right neighbour index + 1 stays inside the row. For example, src 5 and dst 3 give a
// step of 87381, and columns sample 0, 1.33 and 2.67. A source of 1 gives step 0, so every sample
// is column 0 with fraction 0.
int64_t SmoothStep(int32_t src, int32_t dst) { return int64_t(double(int64_t(src - 1) << 16) / dst); }

void FillNearestTables(const qmScaleRequest *req) {
  qmScaleBuffers *b = req->buffers;
  int64_t step = NearestStep(req->srcWidth, req->dstWidth);
  // The clamp catches a float step that rounded up past the last column; for example, src 3 and
  // dst 2 give step 98304, and column 1 reads 1.
  for (int32_t i = 0; i < req->dstWidth; i++) b->xIndex[i] = int32_t(std::min<int64_t>((i * step) >> 16, req->srcWidth - 1));
  const float yFactor = float(req->srcHeight) / float(req->dstHeight);
  float acc = 0.0f;
  // Row positions accumulate the float factor and are clamped to the last row in case acc drifts
  // to srcHeight; for example, src 4 and dst 8 map rows to 0, 0, 1, 1, 2, 2, 3, 3.
  for (int32_t j = 0; j < req->dstHeight; j++, acc += yFactor) b->yIndex[j] = std::min(int32_t(acc), req->srcHeight - 1);
}

void FillSmoothTables(const qmScaleRequest *req) {
  qmScaleBuffers *b = req->buffers;
  int64_t xs = SmoothStep(req->srcWidth, req->dstWidth), ys = SmoothStep(req->srcHeight, req->dstHeight);
  for (int32_t i = 0; i < req->dstWidth; i++) {
    // The high part of i * step is the left source column, and the low 16 bits are the weight of
    // its right neighbour.
    b->xIndex[i] = int32_t((i * xs) >> 16);
    b->xFrac[i] = int32_t((i * xs) & 0xFFFF);
  }
  for (int32_t j = 0; j < req->dstHeight; j++) {
    b->yIndex[j] = int32_t((j * ys) >> 16);
    b->yFrac[j] = int32_t((j * ys) & 0xFFFF);
  }
}

bool BuffersFit(const qmScaleRequest *req) {
  const qmScaleBuffers *b = req->buffers;
  // Null buffers fail, as do buffers whose capacity is smaller than the destination in either
  // direction.
  return b && b->width >= req->dstWidth && b->height >= req->dstHeight;
}

void HorizontalRow(uint32_t *dst, const uint32_t *srcRow, const int32_t *xIndex, const int32_t *xFrac, int32_t srcWidth,
                   int32_t width) {
  QM_AVX2_RETURN(HorizontalRowAvx2(dst, srcRow, xIndex, xFrac, srcWidth, width));
  for (int32_t i = 0; i < width; i++) {
    int32_t x = xIndex[i];
    // The right neighbour is clamped to the last column, so the rightmost samples read inside the
    // row.
    dst[i] = LerpWord(srcRow[x], srcRow[std::min(x + 1, srcWidth - 1)], xFrac[i]);
  }
}

void VerticalBlend(uint32_t *dst, const uint32_t *top, const uint32_t *bottom, int32_t fy, uint32_t colorMask,
                   int32_t width) {
  QM_AVX2_RETURN(VerticalBlendAvx2(dst, top, bottom, fy, colorMask, width));
  // colorMask is applied after interpolating, so any bit it clears is zero in every result pixel.
  for (int32_t i = 0; i < width; i++) dst[i] = LerpWord(top[i], bottom[i], fy) & colorMask;
}

// Destinations larger than this bypass the cache on the way out (nearest scaling only).
constexpr int64_t kStreamBytes = int64_t(8) << 20;

// dst[i] = srcRow[xIndex[i]] for `width` columns, the indices ascending and below srcWidth.
void NearestPixelRow(uint32_t *dst, const uint32_t *srcRow, const int32_t *xIndex, int32_t width, int32_t srcWidth) {
  QM_AVX2_RETURN(NearestRowAvx2(dst, srcRow, xIndex, width, srcWidth));
  (void)srcWidth;
  for (int32_t i = 0; i < width; i++) dst[i] = srcRow[xIndex[i]];
}

void ScaleNearestFast(const qmScaleRequest *req) {
  const qmScaleBuffers *b = req->buffers;
  // The size is computed in 64 bits, because pitch times height times 4 can exceed 32 bits; for
  // example, a pitch of 2048 and 1100 rows come to 9,011,200 bytes, which is above 8 MiB, so the
  // streaming path is taken.
  QM_AVX2_RETURN_IF(int64_t(req->dstPitch) * req->dstHeight * 4 > kStreamBytes, ScaleNearestStreamingAvx2(req));
  uint32_t *dst = req->dstPixels;
  // The cancel poll ends the pass early, and rows not yet reached keep their old contents.
  for (int32_t j = 0; j < req->dstHeight && !ScaleStopped(req, j); j++, dst += req->dstPitch) {
    // Rows that read the same source row are equal: copy the one above.
    if (j > 0 && b->yIndex[j] == b->yIndex[j - 1]) {
      // The row above is already final whether it was sampled or copied, so the chain of copies
      // stays correct; only dstWidth pixels are copied, never the pitch padding.
      std::copy(dst - req->dstPitch, dst - req->dstPitch + req->dstWidth, dst);
      continue;
    }
    NearestPixelRow(dst, req->srcPixels + int64_t(b->yIndex[j]) * req->srcPitch, b->xIndex, req->dstWidth,
                    req->srcWidth);
  }
}

// The two horizontally interpolated source rows that a smoothed result row mixes, kept in the
// buffers' row cache for the next result row, over the columns whose tables start at xIndex.
struct SmoothRowPair {
  const qmScaleRequest *req;
  // The tables are offset by firstColumn, so index 0 here is the first column being produced.
  const int32_t *xIndex, *xFrac;
  int32_t width;
  // The two row buffers within rowCache, width + 1 pixels apart, match the 2 * (width + 1) pixels
  // that EnsureScaleBuffers allocates.
  uint32_t *slot[2];
  // Holds the source row currently held in each slot, with -1 meaning empty, so a row is never
  // matched before it has been computed.
  int32_t tag[2];

  SmoothRowPair(const qmScaleRequest *r, int32_t firstColumn, int32_t columns)
      : req(r), xIndex(r->buffers->xIndex + firstColumn), xFrac(r->buffers->xFrac + firstColumn), width(columns),
        slot{r->buffers->rowCache, r->buffers->rowCache + r->buffers->width + 1}, tag{-1, -1} {}

  // The slot holding source row r, computed into a slot other than `keep` when neither holds it.
  int32_t Row(int32_t r, int32_t keep) {
    // A hit returns the slot as it is, so a source row shared by consecutive result rows is
    // interpolated only once.
    for (int32_t s = 0; s < 2; s++)
      if (tag[s] == r) return s;
    // On a miss, slot 0 is used unless `keep` is 0. Mix passes the first row's slot as `keep`, so
    // the second row never overwrites it.
    const int32_t s = keep == 0 ? 1 : 0;
    HorizontalRow(slot[s], req->srcPixels + int64_t(r) * req->srcPitch, xIndex, xFrac, req->srcWidth, width);
    tag[s] = r;
    return s;
  }

  // Result row j of the columns into dst.
  void Mix(uint32_t *dst, int32_t j) {
    const qmScaleBuffers *b = req->buffers;
    // At the bottom edge r1 equals r0, so both lookups hit the same slot and the blend returns
    // that row.
    const int32_t r0 = b->yIndex[j], r1 = std::min(r0 + 1, req->srcHeight - 1);
    // For example, when yIndex goes 3 then 4, rows 3 and 4 fill slots 0 and 1. The next result row
    // needs 4 and 5: 4 hits slot 1, and 5 is computed into slot 0.
    const int32_t s0 = Row(r0, -1);
    const int32_t s1 = Row(r1, s0);
    VerticalBlend(dst, slot[s0], slot[s1], b->yFrac[j], ~FourthByteMask(req->format), width);
  }
};

void ScaleSmoothFast(const qmScaleRequest *req) {
  SmoothRowPair rows(req, 0, req->dstWidth);
  uint32_t *dst = req->dstPixels;
  // A single SmoothRowPair lives across the whole pass, which is what lets row reuse carry from
  // one result row to the next.
  for (int32_t j = 0; j < req->dstHeight && !ScaleStopped(req, j); j++, dst += req->dstPitch) rows.Mix(dst, j);
}

void ScaleAlphaNearest(const qmScaleRequest *req) {
  const qmScaleBuffers *b = req->buffers;
  // Unlike the pixel passes, this loop does not poll ScaleStopped.
  for (int32_t j = 0; j < req->dstHeight; j++) {
    uint8_t *d = req->dstAlpha + int64_t(j) * req->dstAlphaBytesPerRow;
    // Rows that read the same source row are equal: copy the one above.
    if (j > 0 && b->yIndex[j] == b->yIndex[j - 1]) {
      std::memcpy(d, d - req->dstAlphaBytesPerRow, size_t(req->dstWidth));
      continue;
    }
    const uint8_t *s = req->srcAlpha + int64_t(b->yIndex[j]) * req->srcAlphaBytesPerRow;
    NearestAlphaRow(d, s, b->xIndex, req->dstWidth, req->srcWidth);
  }
}

// Result row j of the alpha plane, over `width` columns from firstColumn, into d.
void SmoothAlphaRow(const qmScaleRequest *req, uint8_t *d, int32_t j, int32_t firstColumn, int32_t width) {
  const qmScaleBuffers *b = req->buffers;
  const int32_t y = b->yIndex[j], fy = b->yFrac[j];
  const uint8_t *s0 = req->srcAlpha + int64_t(y) * req->srcAlphaBytesPerRow;
  const uint8_t *s1 = req->srcAlpha + int64_t(std::min(y + 1, req->srcHeight - 1)) * req->srcAlphaBytesPerRow;
  const int32_t *xIndex = b->xIndex + firstColumn, *xFrac = b->xFrac + firstColumn;
  for (int32_t i = 0; i < width; i++) {
    int32_t x = xIndex[i], x1 = std::min(x + 1, req->srcWidth - 1), fx = xFrac[i];
    int32_t top = Lerp16(s0[x], s0[x1], fx), bottom = Lerp16(s1[x], s1[x1], fx);
    // Lerp16 with f in 0..65535 stays between its two inputs, so the result fits in a byte.
    d[i] = uint8_t(Lerp16(top, bottom, fy));
  }
}

void ScaleAlphaSmooth(const qmScaleRequest *req) {
  for (int32_t j = 0; j < req->dstHeight; j++)
    SmoothAlphaRow(req, req->dstAlpha + int64_t(j) * req->dstAlphaBytesPerRow, j, 0, req->dstWidth);
}

// The smooth path keeps the mask hard: each bit is the source bit at the sample's whole position.
void ScaleMaskAtSamples(const qmScaleRequest *req) {
  const qmScaleBuffers *b = req->buffers;
  for (int32_t j = 0; j < req->dstHeight; j++) {
    const uint8_t *s = req->srcMask + int64_t(b->yIndex[j]) * req->srcMaskBytesPerRow;
    uint8_t *d = req->dstMask + int64_t(j) * req->dstMaskBytesPerRow;
    // srcMaskBit shifts every source bit index, so a mask row may start partway into its first
    // byte.
    for (int32_t i = 0; i < req->dstWidth; i++) SetMaskBit(d, i, GetMaskBit(s, req->srcMaskBit + b->xIndex[i]));
  }
}

bool SizesValid(const qmScaleRequest *req) {
  // Zero or negative sizes are rejected here, so the later divisions by dstWidth and dstHeight
  // never see zero.
  return req->srcWidth >= 1 && req->srcHeight >= 1 && req->dstWidth >= 1 && req->dstHeight >= 1;
}

} // namespace

// Never shrinks: capacity becomes the larger of the old and the new size, so a smaller request
// after a larger one returns at once. Tables get one extra entry per direction.
int32_t EnsureScaleBuffers(qmScaleBuffers *b, int32_t width, int32_t height) {
  if (width < 1 || height < 1) return ERR_MEM;
  if (b->width >= width && b->height >= height) return 0;
  qmScaleBuffers grown{};
  grown.width = std::max(width, b->width);
  grown.height = std::max(height, b->height);
  uint32_t cols = uint32_t(grown.width) + 1, rows = uint32_t(grown.height) + 1;
  grown.xIndex = static_cast<int32_t *>(MemAlloc(cols * 4, 0));
  grown.xFrac = static_cast<int32_t *>(MemAlloc(cols * 4, 0));
  grown.yIndex = static_cast<int32_t *>(MemAlloc(rows * 4, 0));
  grown.yFrac = static_cast<int32_t *>(MemAlloc(rows * 4, 0));
  grown.rowCache = static_cast<uint32_t *>(MemAlloc(cols * 8, 0));
  if (!grown.xIndex || !grown.xFrac || !grown.yIndex || !grown.yFrac || !grown.rowCache) {
    FreeScaleBuffers(&grown);
    return ERR_MEM;
  }
  // The old arrays are freed only after every new one is allocated, so a failed growth leaves the
  // old buffers untouched and usable.
  FreeScaleBuffers(b);
  *b = grown;
  return 0;
}

void FreeScaleBuffers(qmScaleBuffers *b) {
  MemFree(b->xIndex);
  MemFree(b->xFrac);
  MemFree(b->yIndex);
  MemFree(b->yFrac);
  MemFree(b->rowCache);
  *b = qmScaleBuffers{};
}

// Computes the nearest positions inline from the factors rather than from the tables, so it works
// without buffers, as in the mask-only path. Missing masks make it return without doing anything.
void ScaleMaskPixels(const qmScaleRequest *req, float xFactor, float yFactor) {
  if (!SizesValid(req) || !req->srcMask || !req->dstMask) return;
  const int64_t step = int64_t(xFactor * 65536.0f);
  float acc = 0.0f;
  for (int32_t j = 0; j < req->dstHeight; j++, acc += yFactor) {
    int32_t y = std::min(int32_t(acc), req->srcHeight - 1);
    const uint8_t *s = req->srcMask + int64_t(y) * req->srcMaskBytesPerRow;
    uint8_t *d = req->dstMask + int64_t(j) * req->dstMaskBytesPerRow;
    for (int32_t i = 0; i < req->dstWidth; i++) {
      // The clamp keeps a float step that rounded up from reading past the last column.
      int32_t x = int32_t(std::min<int64_t>((i * step) >> 16, req->srcWidth - 1));
      SetMaskBit(d, i, GetMaskBit(s, req->srcMaskBit + x));
    }
  }
}

void NearestAlphaRowScalar(uint8_t *dst, const uint8_t *srcRow, const int32_t *xIndex, int32_t width, int32_t) {
  for (int32_t i = 0; i < width; i++) dst[i] = srcRow[xIndex[i]];
}

void NearestAlphaRow(uint8_t *dst, const uint8_t *srcRow, const int32_t *xIndex, int32_t width, int32_t srcWidth) {
  QM_AVX2_RETURN(NearestAlphaRowAvx2(dst, srcRow, xIndex, width, srcWidth));
  NearestAlphaRowScalar(dst, srcRow, xIndex, width, srcWidth);
}

void ScalePixels(const qmScaleRequest *req) {
  if (!SizesValid(req)) return;
  const float xFactor = float(req->srcWidth) / float(req->dstWidth);
  const float yFactor = float(req->srcHeight) / float(req->dstHeight);
  // A null srcPixels is handled before BuffersFit, so a mask-only request needs no buffers at all.
  if (!req->srcPixels) {
    ScaleMaskPixels(req, xFactor, yFactor);
    return;
  }
  if (!BuffersFit(req)) return;
  // Only 4-byte pixels are scaled; any other size skips the pixel pass while alpha and mask are
  // still scaled.
  const bool pixels = req->bytesPerPixel == 4 && req->dstPixels;
  // The tables must be filled before any pass, because every pass reads them.
  if (!req->smooth) {
    FillNearestTables(req);
    if (pixels) ScaleNearestFast(req);
    if (req->srcAlpha && req->dstAlpha) ScaleAlphaNearest(req);
    ScaleMaskPixels(req, xFactor, yFactor);
    return;
  }
  FillSmoothTables(req);
  if (pixels) ScaleSmoothFast(req);
  if (req->srcAlpha && req->dstAlpha) ScaleAlphaSmooth(req);
  // In the smooth path the mask samples the table positions and ignores the fractions, so its
  // edges stay hard.
  if (req->srcMask && req->dstMask) ScaleMaskAtSamples(req);
}

int32_t ScaleBlendPixels(const qmScaleRequest *req, const qmTransformTarget *onto) {
  if (req->srcMask || req->dstMask || !req->srcPixels || !req->dstPixels || req->bytesPerPixel != 4 ||
      (req->srcAlpha && !req->dstAlpha))
    return ERR_WRONGUSAGE;
  // A request with an empty size does nothing, which is not an error.
  if (!SizesValid(req)) return 0;
  if (!BuffersFit(req)) return ERR_WRONGUSAGE;
  // Clips the rectangle to the result; for example, x0 = -5, x1 = 50 and dstWidth 40 give columns
  // 0 to 39, a width of 40.
  const int32_t x0 = std::max(onto->x0, 0), x1 = std::min(onto->x1, req->dstWidth);
  const int32_t y0 = std::max(onto->y0, 0), y1 = std::min(onto->y1, req->dstHeight);
  if (x0 >= x1 || y0 >= y1) return 0;
  const int32_t width = x1 - x0;
  const qmScaleBuffers *b = req->buffers;
  // With an alpha plane each row is made in the scratch row and blended; an opaque source's rows
  // are the target's pixels themselves.
  const bool blend = req->srcAlpha != nullptr;
  // The tables cover the whole result width, and the rectangle's columns index into them through
  // x0.
  if (req->smooth) FillSmoothTables(req);
  else FillNearestTables(req);
  SmoothRowPair smoothRows(req, x0, width);
  const uint32_t *previous = nullptr;  // the last row written, for rows that read the same source row
  for (int32_t y = y0; y < y1; y++) {
    uint32_t *out = onto->pixels + int64_t(y + onto->dy) * onto->pitch + x0 + onto->dx;
    // When blending, dstPixels is a one-row scratch that is rewritten for every row; an opaque
    // source writes straight into the target.
    uint32_t *row = blend ? req->dstPixels : out;
    if (req->smooth) {
      smoothRows.Mix(row, y);
      if (blend) SmoothAlphaRow(req, req->dstAlpha, y, x0, width);
    } else if (y > y0 && b->yIndex[y] == b->yIndex[y - 1]) {
      if (!blend) std::copy(previous, previous + width, out);
    } else {
      const int64_t sy = b->yIndex[y];
      NearestPixelRow(row, req->srcPixels + sy * req->srcPitch, b->xIndex + x0, width, req->srcWidth);
      if (blend) NearestAlphaRow(req->dstAlpha, req->srcAlpha + sy * req->srcAlphaBytesPerRow, b->xIndex + x0, width,
                                 req->srcWidth);
    }
    // Placed after the branches, so it always names this row's target pixels for the next
    // iteration.
    previous = out;
    if (blend) {
      // Describes a one-row blend of the scratch row, with dstAlpha as its alpha, onto the target
      // at column x0 + dx and row y + dy.
      const qmBlendRequest r{row, 0, 0, onto->pixels, x0 + onto->dx, y + onto->dy, width, 1, 0, onto->pitch,
                             req->dstAlpha, 0, 0, 0, onto->format};
      BlendAlphaPixels(&r);
    }
  }
  return 0;
}

void ScalePixelsNearestScalar(const qmScaleRequest *req) {
  if (!SizesValid(req)) return;
  // Accumulating pos by step equals i * step exactly in 64 bits, so columns match
  // FillNearestTables.
  const int64_t step = NearestStep(req->srcWidth, req->dstWidth);
  const float yFactor = float(req->srcHeight) / float(req->dstHeight);
  float acc = 0.0f;
  for (int32_t j = 0; j < req->dstHeight; j++, acc += yFactor) {
    int32_t y = std::min(int32_t(acc), req->srcHeight - 1);
    const uint32_t *s = req->srcPixels + int64_t(y) * req->srcPitch;
    uint32_t *d = req->dstPixels + int64_t(j) * req->dstPitch;
    int64_t pos = 0;
    for (int32_t i = 0; i < req->dstWidth; i++, pos += step) d[i] = s[std::min<int64_t>(pos >> 16, req->srcWidth - 1)];
  }
}

void ScalePixelsSmoothScalar(const qmScaleRequest *req) {
  if (!SizesValid(req)) return;
  const int64_t xs = SmoothStep(req->srcWidth, req->dstWidth), ys = SmoothStep(req->srcHeight, req->dstHeight);
  const uint32_t colorMask = ~FourthByteMask(req->format);
  for (int32_t j = 0; j < req->dstHeight; j++) {
    // The same split as FillSmoothTables: the integer part is the upper row, and the low 16 bits
    // are the weight of the row below.
    int32_t y = int32_t((j * ys) >> 16), fy = int32_t((j * ys) & 0xFFFF);
    int32_t y1 = std::min(y + 1, req->srcHeight - 1);
    const uint32_t *r0 = req->srcPixels + int64_t(y) * req->srcPitch;
    const uint32_t *r1 = req->srcPixels + int64_t(y1) * req->srcPitch;
    uint32_t *d = req->dstPixels + int64_t(j) * req->dstPitch;
    for (int32_t i = 0; i < req->dstWidth; i++) {
      int32_t x = int32_t((i * xs) >> 16), fx = int32_t((i * xs) & 0xFFFF);
      int32_t x1 = std::min(x + 1, req->srcWidth - 1);
      uint32_t out = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        int32_t c00 = (r0[x] >> shift) & 0xFF, c10 = (r0[x1] >> shift) & 0xFF;
        int32_t c01 = (r1[x] >> shift) & 0xFF, c11 = (r1[x1] >> shift) & 0xFF;
        int32_t top = c00 + (((c10 - c00) * fx) >> 16);
        int32_t bottom = c01 + (((c11 - c01) * fx) >> 16);
        out |= uint32_t((top + (((bottom - top) * fy) >> 16)) & 0xFF) << shift;
      }
      // The alpha-channel mask is applied once, after both interpolations, as VerticalBlend does.
      d[i] = out & colorMask;
    }
  }
}
