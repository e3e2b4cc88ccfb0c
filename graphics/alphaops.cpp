/*
 * Every operation here follows one pattern: refuse null records, cut the requested rectangle with
 * ClipBlitRect against the real extents of the source and destination, and hand the cut
 * coordinates to a pixel kernel in one request record. The plane-size helpers decide those
 * extents, so planes wrapped by WrapMask, which have no width or height, are bounded by their row
 * length and by the other side. Wherever an alpha channel lies over a source bitmap, it is read at
 * the source coordinates, and the source extent is the smaller of the two.
 */
#include "graphics/alphaops.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "graphics/alpha_kernels.h"
#include "graphics/blend_kernels.h"
#include "graphics/blit_kernels.h"
#include "graphics/geometry.h"

// A wrapped mask has width 0, so its width comes from its row: 10 bytes per row give 80 pixels.
int32_t MaskPlaneWidth(const qmMask *m) { return m->width > 0 ? m->width : m->bytesPerRow * 8; }
// Alpha planes hold one byte per pixel, so a wrapped plane is as wide as its row.
int32_t AlphaPlaneWidth(const qmAlphaChannel *a) { return a->width > 0 ? a->width : a->bytesPerRow; }
// An unknown height becomes INT32_MAX, which leaves the other plane or bitmap to limit the rows;
// it works for alpha channels through the shared layout.
int32_t PlaneHeight(const qmMask *m) { return m->height > 0 ? m->height : INT32_MAX; }

void CombineAlphaRect(const qmAlphaChannel *src, int32_t srcX, int32_t srcY, qmAlphaChannel *dst, int32_t dstX,
                      int32_t dstY, int32_t width, int32_t height, int32_t mode, int32_t value) {
  if (!src || !dst) return;
  // The mode and value pass through untouched; only the rectangle is cut to both planes.
  qmBlitRect r{srcX, srcY, dstX, dstY, width, height};
  if (!ClipBlitRect(nullptr, &r, AlphaPlaneWidth(src), PlaneHeight(src), AlphaPlaneWidth(dst), PlaneHeight(dst), 0))
    return;
  qmCombineAlphaRequest req{src->memory, r.srcX, r.srcY, dst->memory, r.dstX, r.dstY, r.width, r.height,
                            src->bytesPerRow, dst->bytesPerRow, mode, value};
  CombineAlphaPixels(&req);
}

void FillAlphaRect(qmAlphaChannel *alpha, int32_t x, int32_t y, int32_t width, int32_t height, uint8_t value) {
  if (!alpha) return;
  qmBlitRect r{x, y, x, y, width, height};
  const int32_t w = AlphaPlaneWidth(alpha), h = PlaneHeight(alpha);
  // The rectangle serves as both source and destination, so it is cut twice against the same
  // plane.
  if (!ClipBlitRect(nullptr, &r, w, h, w, h, 0)) return;
  FillBytesRect(alpha->memory, r.dstX, r.dstY, r.width, r.height, alpha->bytesPerRow, value);
}

namespace {

void MaskIntoAlpha(const qmMask *mask, int32_t maskX, int32_t maskY, qmAlphaChannel *alpha, int32_t x, int32_t y,
                   int32_t width, int32_t height, uint8_t value, bool clearOutside) {
  if (!mask || !alpha) return;
  qmBlitRect r{maskX, maskY, x, y, width, height};
  if (!ClipBlitRect(nullptr, &r, MaskPlaneWidth(mask), PlaneHeight(mask), AlphaPlaneWidth(alpha), PlaneHeight(alpha),
                    0))
    return;
  // The rectangle is zeroed before the masked fill, so bytes under clear mask bits end at 0 and
  // bytes under set bits at value. Reversing the order would wipe the fill.
  if (clearOutside) FillBytesRect(alpha->memory, r.dstX, r.dstY, r.width, r.height, alpha->bytesPerRow, 0);
  qmAlphaThroughMaskRequest req{mask->memory, r.srcX, r.srcY, mask->bytesPerRow, r.dstX, alpha->memory,
                                r.dstY, alpha->bytesPerRow, r.width, r.height, value};
  FillAlphaThroughMaskPixels(&req);
}

} // namespace

void FillAlphaThroughMask(const qmMask *mask, int32_t maskX, int32_t maskY, qmAlphaChannel *alpha, int32_t x, int32_t y,
                          int32_t width, int32_t height, uint8_t value) {
  MaskIntoAlpha(mask, maskX, maskY, alpha, x, y, width, height, value, false);
}

void MaskToAlphaRect(const qmMask *mask, int32_t maskX, int32_t maskY, qmAlphaChannel *alpha, int32_t x, int32_t y,
                     int32_t width, int32_t height, uint8_t value) {
  MaskIntoAlpha(mask, maskX, maskY, alpha, x, y, width, height, value, true);
}

void ScaleAlphaChannel(const qmAlphaChannel *src, qmAlphaChannel *dst, int32_t rows, int32_t intensity) {
  if (!src || !dst) return;
  // Rows are capped at both heights. For example, 100 requested rows with a source of height 50
  // and a wrapped destination become 50.
  rows = std::min({rows, PlaneHeight(src), PlaneHeight(dst)});
  if (rows < 1) return;
  // Whole rows are scaled, padding bytes included, over the shorter of the two row lengths, so
  // neither buffer is read or written past its row.
  ScaleAlphaBytes(src->memory, dst->memory, intensity, std::min(src->bytesPerRow, dst->bytesPerRow), rows);
}

void BltAlphaBitmap(const qmBitmap *src, int32_t srcX, int32_t srcY, qmBitmap *dst, int32_t dstX, int32_t dstY,
                    int32_t width, int32_t height, const qmAlphaChannel *alpha) {
  if (!dst) {
    // Only a null destination is reported; any other unusable input returns silently.
    std::fputs("ERROR! BLTALPHABITMAP() CALLED WITH DST=NULL!\n", stderr);
    return;
  }
  if (!src || !alpha || src->bytesPerPixel != 4 || dst->bytesPerPixel != 4) return;
  qmBlitRect r{srcX, srcY, dstX, dstY, width, height};
  // The source extent is the smaller of the bitmap and its alpha plane, because both are read at
  // the same coordinates, as the alpha's position in the request shows.
  if (!ClipBlitRect(nullptr, &r, std::min(src->width, AlphaPlaneWidth(alpha)), std::min(src->height, PlaneHeight(alpha)),
                    dst->width, dst->height, 0))
    return;
  // Kernel pitches are in pixels, so bytesPerRow is divided by the 4 bytes of each pixel.
  qmBlendRequest req{src->pixels, r.srcX, r.srcY, dst->pixels, r.dstX, r.dstY, r.width, r.height,
                     src->bytesPerRow / 4, dst->bytesPerRow / 4, alpha->memory, r.srcX, r.srcY, alpha->bytesPerRow,
                     dst->pixelFormat};
  BlendAlphaPixels(&req);
}

void BltAlphaChannelClipped(const qmAlphaChannel *coverage, const qmCoverage16 *coverage16, int32_t srcX, int32_t srcY,
                            qmBitmap *dst, int32_t dstX, int32_t dstY, int32_t width, int32_t height, uint32_t color,
                            int32_t mode, qmAlphaChannel *dstAlpha, int32_t level) {
  if (!dst) {
    std::fputs("ERROR! BLTALPHACHANNEL() CALLED WITH DST=NULL!\n", stderr);
    return;
  }
  // QM_COVER_ALPHA16 selects the 16-bit coverage plane; every other mode needs the 8-bit one, and
  // a missing required plane ends the call.
  const bool wide = mode == QM_COVER_ALPHA16;
  if ((wide ? !coverage16 : !coverage) || dst->bytesPerPixel != 4) return;
  const int32_t srcWidth = wide ? coverage16->width : AlphaPlaneWidth(coverage);
  const int32_t srcHeight = wide ? coverage16->height : PlaneHeight(coverage);
  int32_t dstWidth = dst->width, dstHeight = dst->height;
  // With a destination alpha, the writable area is the overlap of the bitmap and that plane.
  if (dstAlpha) dstWidth = std::min(dstWidth, AlphaPlaneWidth(dstAlpha)), dstHeight = std::min(dstHeight, PlaneHeight(dstAlpha));
  qmBlitRect r{srcX, srcY, dstX, dstY, width, height};
  if (!ClipBlitRect(nullptr, &r, srcWidth, srcHeight, dstWidth, dstHeight, 0)) return;
  // The request starts zeroed, so the unused coverage plane and an absent destination alpha stay
  // null for the kernel.
  qmCoverageRequest req{};
  if (wide) {
    req.coverage16 = coverage16->entries, req.coverage16RowLength = coverage16->rowLength;
    req.coverage16X = r.srcX, req.coverage16Y = r.srcY;
  } else {
    req.coverage = coverage->memory, req.coverageBytesPerRow = coverage->bytesPerRow;
    req.coverageX = r.srcX, req.coverageY = r.srcY;
  }
  req.dstBase = dst->pixels, req.dstX = r.dstX, req.dstY = r.dstY, req.dstPitch = dst->bytesPerRow / 4;
  if (dstAlpha) {
    req.dstAlpha = dstAlpha->memory;
    req.dstAlphaBytesPerRow = dstAlpha->bytesPerRow;
  }
  req.width = r.width, req.height = r.height;
  // The top byte of the colour is dropped, leaving 0xRRGGBB.
  req.color = color & 0xFFFFFF, req.mode = mode, req.level = level, req.format = dst->pixelFormat;
  AlphaCoveragePixels(&req);
}

void CopyBitmapThroughAlpha(const qmBitmap *src, int32_t srcX, int32_t srcY, qmBitmap *dst, int32_t dstX,
                            int32_t dstY, int32_t width, int32_t height, const qmAlphaChannel *alpha) {
  if (!src || !dst || !alpha || src->bytesPerPixel != 4 || dst->bytesPerPixel != 4) return;
  qmBlitRect r{srcX, srcY, dstX, dstY, width, height};
  // The clip is the same as in BltAlphaBitmap: the alpha plane lies over the source.
  if (!ClipBlitRect(nullptr, &r, std::min(src->width, AlphaPlaneWidth(alpha)), std::min(src->height, PlaneHeight(alpha)),
                    dst->width, dst->height, 0))
    return;
  qmAlphaCopyRequest req{src->pixels, r.srcX, r.srcY, r.srcX, r.srcY, src->bytesPerRow / 4, dst->pixels,
                         r.dstX, r.dstY, dst->bytesPerRow / 4, r.width, r.height, alpha->memory, alpha->bytesPerRow};
  CopyPixelsThroughAlpha(&req);
}

void MaskFromAlphaRect(const qmAlphaChannel *alpha, int32_t srcX, int32_t srcY, qmMask *mask, int32_t dstX,
                       int32_t dstY, int32_t width, int32_t height, int32_t maskMode) {
  if (!alpha || !mask) return;
  qmBlitRect r{srcX, srcY, dstX, dstY, width, height};
  if (!ClipBlitRect(nullptr, &r, AlphaPlaneWidth(alpha), PlaneHeight(alpha), MaskPlaneWidth(mask), PlaneHeight(mask),
                    0))
    return;
  // The row positions go to the kernel as separate arguments alongside this request.
  qmMaskFromAlphaRequest req{r.srcX, alpha->bytesPerRow, r.dstX, mask->bytesPerRow, r.width, r.height};
  MaskFromAlphaPixels(alpha->memory, mask->memory, r.srcY, r.dstY, maskMode, &req);
}
