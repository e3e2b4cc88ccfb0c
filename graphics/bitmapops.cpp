/*
 * Copies, flips, inverts, colour-keys, transforms and scales bitmaps together with their optional
 * mask and alpha planes. Operations that make new pictures allocate every plane first and free the
 * ones they made on a failure or a stop. They write the out pointers only after success.
 * PassInBands and PollInBands split long passes into bands, with a cancel poll between them.
 * Transforms take a 2 x 2 matrix whose result size and offset come from GetTransformedSize, and
 * scaling shares the grow-only tables in gScaleTables, which FreeScaleTables releases.
 */
#include "graphics/bitmapops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "graphics/alpha_kernels.h"
#include "graphics/blit.h"
#include "graphics/blit_kernels.h"
#include "graphics/flip.h"
#include "graphics/alphaops.h"
#include "graphics/pixelformat.h"
#include "graphics/scale.h"
#include "graphics/transform.h"
#include "platform/memory.h"
#include "runtime/errcodes.h"
#include "runtime/pollbands.h"

namespace {

// The scaler's column and row tables: scratch that grows only, for the main thread alone; the
// graphics library's shut-down frees them with the run.
qmScaleBuffers gScaleTables;

// A rectangle of the top-left width x height cut to the picture.
void CutToBitmap(const qmBitmap *bitmap, int32_t *width, int32_t *height) {
  *width = std::min(*width, bitmap->width);
  *height = std::min(*height, bitmap->height);
}

// The source side and the matrix of a turn of the top-left width x height of the picture, whose
// locked view is sv; the caller fills in the result side.
qmTransformRequest TransformRequestOf(const qmBitmap *bitmap, const qmMask *mask, const qmAlphaChannel *alpha,
                                      const qmBitmapView &sv, int32_t width, int32_t height, const double m[4],
                                      int32_t smooth, double ox, double oy) {
  // The source size is cut to the bitmap, and also to the mask when the mask has a non-zero size.
  // Without a bitmap, the given size stands.
  const int32_t srcW = bitmap ? std::min(width, bitmap->width) : width;
  const int32_t srcH = bitmap ? std::min(height, bitmap->height) : height;
  qmTransformRequest req{};
  req.srcPixels = bitmap ? sv.base : nullptr;
  req.srcMask = mask ? mask->memory : nullptr;
  req.srcAlpha = alpha ? alpha->memory : nullptr;
  req.srcWidth = mask && mask->width ? std::min(srcW, mask->width) : srcW;
  req.srcHeight = mask && mask->height ? std::min(srcH, mask->height) : srcH;
  req.srcPitch = sv.pitch;
  req.srcMaskBytesPerRow = mask ? mask->bytesPerRow : 0;
  req.srcAlphaBytesPerRow = alpha ? alpha->bytesPerRow : 0;
  // e and f move the turned box so that its smallest corner lands at (0, 0). A 90-degree turn {0,
  // 1, -1, 0} of a 4 x 3 picture has ox = -3, so e = 3.
  req.a = m[0], req.b = m[1], req.c = m[2], req.d = m[3], req.e = -ox, req.f = -oy;
  req.smooth = smooth;
  // Without a bitmap only planes are turned, and the default format with 4 bytes per pixel is
  // filled in.
  req.format = bitmap ? sv.pixelFormat : QM_BITMAP_FORMAT;
  req.bytesPerPixel = bitmap ? sv.bytesPerPixel : 4;
  return req;
}

// GetTransformedSize at least 1 x 1; false for a picture beyond the limit.
bool TurnedSize(const double m[4], int32_t width, int32_t height, int32_t *tw, int32_t *th, double *ox, double *oy) {
  GetTransformedSize(m, width, height, tw, th, ox, oy);
  *tw = std::max(*tw, 1), *th = std::max(*th, 1);
  // Each side is at least 1, so a very thin turn still makes a 1-pixel picture. A side past
  // QM_MAX_PICTURE_SIDE answers false, which callers report as ERR_MEM.
  return *tw <= QM_MAX_PICTURE_SIDE && *th <= QM_MAX_PICTURE_SIDE;
}

// Frees the planes a copy or a turn made (any of them may be null) when it cannot hand them out.
void FreeNewPlanes(qmBitmap *bitmap, qmMask *mask, qmAlphaChannel *alpha) {
  FreeBitmap(bitmap);
  FreeMask(mask);
  FreeAlphaChannel(alpha);
}

// Runs rows(first, count) down the height of the new picture bitmap a band at a time (all of it
// at once when nothing polls), polling cancel between bands: a pass over a fresh picture of
// gigabytes is long, and a quit must reach it. A stop frees the new planes and answers the
// poll's code; 0 when every band was done.
template <typename Rows>
uint32_t PassInBands(qmBitmap *bitmap, qmMask *mask, qmAlphaChannel *alpha, int32_t height, const qmCancel &cancel,
                     Rows rows) {
  // Without a poll function, the band is the whole height and rows runs once.
  const int32_t band = cancel.poll ? PollBandRows(bitmap) : height;
  for (int32_t done = 0; done < height; done += band) {
    // The first band starts without a poll, and each later band polls first.
    if (done)
      if (uint32_t code = PollCancel(cancel)) {
        FreeNewPlanes(bitmap, mask, alpha);
        return code;
      }
    rows(done, std::min(band, height - done));
  }
  return 0;
}

} // namespace

uint32_t FlipBitmap(qmBitmap *bitmap, qmMask *mask, qmAlphaChannel *alpha, int32_t width, int32_t height,
                    int32_t direction, const qmCancel &cancel) {
  qmBitmapView v;
  if (!LockBitmap(bitmap, &v)) return ERR_LOCKBMAP;
  CutToBitmap(bitmap, &width, &height);
  uint8_t *row = nullptr;
  if (mask && direction != 0) {
    // A scratch buffer the size of one mask row, taken only when there is a mask and the direction
    // is non-zero.
    row = static_cast<uint8_t *>(MemAlloc(uint32_t(mask->bytesPerRow), 0));
    if (!row) {
      UnlockBitmap();
      return ERR_MEM;
    }
  }
  // Pixels of other depths go in as null, so only the mask and alpha are handed over, while
  // bytesPerPixel still travels with the request.
  qmFlipRequest req{{v.bytesPerPixel == 4 ? v.base : nullptr, width, height, v.pitch,
                     mask ? mask->memory : nullptr, mask ? mask->bytesPerRow : 0,
                     alpha ? alpha->memory : nullptr, alpha ? alpha->bytesPerRow : 0},
                    direction,
                    v.bytesPerPixel,
                    row};
  // FlipSteps gives the step count, which is cut into bands of PollBandRows; a stop leaves the
  // earlier steps done.
  const uint32_t code = PollInBands(cancel, uint64_t(FlipSteps(&req)), uint64_t(PollBandRows(bitmap)),
                                    [&](uint64_t first, uint64_t count) {
                                      FlipPixelSteps(&req, int32_t(first), int32_t(count));
                                      return 0u;
                                    });
  MemFree(row);
  UnlockBitmap();
  return code;
}

uint32_t InvertBitmap(qmBitmap *bitmap, int32_t width, int32_t height, const qmBitmapView *view,
                      const qmCancel &cancel) {
  qmBitmapView own;
  if (!view) {
    if (!LockBitmap(bitmap, &own)) return ERR_LOCKBMAP;
  }
  // A caller's view is used without locking, and it is not unlocked here.
  const qmBitmapView &v = view ? *view : own;
  uint32_t code = 0;
  if (v.bytesPerPixel == 4) {
    const int32_t w = std::min(width, v.width);
    // Bands of some 16 MB of rows (the view may be the caller's, of no bitmap).
    const int64_t band = std::max<int64_t>(1, (int64_t(16) << 20) / std::max<int64_t>(1, int64_t(v.pitch) * 4));
    // The height is cut to the view, and a negative height makes no band.
    code = PollInBands(cancel, uint64_t(std::max(std::min(height, v.height), 0)), uint64_t(band),
                       [&](uint64_t first, uint64_t rows) {
                         InvertPixels(v.base + int64_t(first) * v.pitch, w, int32_t(rows), v.pitch);
                         return 0u;
                       });
  }
  if (!view) UnlockBitmap();
  return code;
}

uint32_t CreateColorKeyMask(const qmBitmap *bitmap, int32_t width, int32_t height, uint32_t rgb, qmMask **out,
                            const qmCancel &cancel) {
  *out = nullptr;
  qmBitmapView v;
  if (!LockBitmap(bitmap, &v)) return ERR_LOCKBMAP;
  width = std::min(width, v.width);
  height = std::min(height, v.height);
  // The mask is sized to the cut rectangle and allocated even for depths the kernel skips; in that
  // case it is handed out as AllocMask left it.
  qmMask *mask = AllocMask(width, height, 1);
  if (!mask) {
    UnlockBitmap();
    return ERR_MEM;
  }
  if (v.bytesPerPixel == 4) {
    const bool low24 = v.pixelFormat == PIXFMT_XRGB || v.pixelFormat == PIXFMT_XBGR;
    // Only 24 colour bits take part in a match. XRGB and XBGR are compared on their low 24 bits,
    // and other formats on their high 24 bits.
    const uint32_t compare = low24 ? 0x00FFFFFFu : 0xFFFFFF00u;
    const uint32_t key = ColorToPixel(rgb & 0xFFFFFF, v.pixelFormat) & compare;
    // About a million pixels per band: w = 4096 gives 256 rows.
    const uint64_t band = uint64_t(std::max(1, (1 << 20) / std::max(width, 1)));
    if (uint32_t code = PollInBands(cancel, uint64_t(std::max(height, 0)), band, [&](uint64_t y, uint64_t n) {
          ColorKeyMaskPixels(v.base + int64_t(y) * v.pitch, mask->memory + int64_t(y) * mask->bytesPerRow, width,
                             int32_t(n), mask->bytesPerRow, key, v.pitch, compare);
          return 0u;
        })) {
      UnlockBitmap();
      FreeMask(mask);
      return code;
    }
  }
  UnlockBitmap();
  *out = mask;
  return 0;
}

uint32_t CopyBitmap(const qmBitmap *bitmap, const qmMask *mask, const qmAlphaChannel *alpha, int32_t x, int32_t y,
                    int32_t width, int32_t height, int32_t hardware, qmBitmap **bitmapOut, qmMask **maskOut,
                    qmAlphaChannel **alphaOut, const qmCancel &cancel) {
  // Past the side a command may make, a copy is no larger than a picture that already exists.
  int32_t sourceWidth = 0, sourceHeight = 0;
  for (const auto &[w, h] : {std::pair{bitmap ? bitmap->width : 0, bitmap ? bitmap->height : 0},
                             std::pair{mask ? mask->width : 0, mask ? mask->height : 0},
                             std::pair{alpha ? alpha->width : 0, alpha ? alpha->height : 0}})
    sourceWidth = std::max(sourceWidth, w), sourceHeight = std::max(sourceHeight, h);
  // A side over QM_MAX_PICTURE_SIDE is let through only when some source plane is at least that
  // wide.
  if ((width > QM_MAX_PICTURE_SIDE && width > sourceWidth) || (height > QM_MAX_PICTURE_SIDE && height > sourceHeight))
    return ERR_MEM;
  qmBitmap *b = nullptr;
  qmMask *m = nullptr;
  qmAlphaChannel *a = nullptr;
  // hardware selects AllocHardwareBitmap instead of AllocBitmap.
  if (bitmap) b = hardware ? AllocHardwareBitmap(width, height) : AllocBitmap(width, height);
  if (mask) m = AllocMask(width, height, 1);
  if (alpha) a = AllocAlphaChannel(width, height, 1);
  // If any one plane is missing, every plane made so far is freed.
  if ((bitmap && !b) || (mask && !m) || (alpha && !a)) {
    FreeNewPlanes(b, m, a);
    return ERR_MEM;
  }
  if (b)
    if (uint32_t code = PassInBands(b, m, a, height, cancel, [&](int32_t first, int32_t rows) {
          BltBitmap(bitmap, x, y + first, b, 0, first, width, rows);
        }))
      return code;
  // The mask and alpha are copied whole after the pixels, with no polls.
  if (m) CopyMaskRect(mask, x, y, m, 0, 0, width, height, MASKVANILLACOPY);
  if (a) CombineAlphaRect(alpha, x, y, a, 0, 0, width, height, 0, 0);
  // A null out pointer means the caller does not take that plane, so it is freed here.
  if (bitmapOut) *bitmapOut = b; else FreeBitmap(b);
  if (maskOut) *maskOut = m; else FreeMask(m);
  if (alphaOut) *alphaOut = a; else FreeAlphaChannel(a);
  return 0;
}

void GetTransformedSize(const double m[4], int32_t width, int32_t height, int32_t *widthOut, int32_t *heightOut,
                        double *offsetX, double *offsetY) {
  const double cx[4] = {0, double(width), 0, double(width)};
  const double cy[4] = {0, 0, double(height), double(height)};
  double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
  for (int i = 0; i < 4; i++) {
    // Each corner goes through the matrix, and the bounding box of the four gives the size, with
    // its minimum corner as the offset. Subtracting 0.5 before ceil rounds the span to the nearest
    // whole, with halves going down: 3.4 and 3.5 give 3, and 3.6 gives 4.
    const double tx = m[0] * cx[i] + m[2] * cy[i], ty = m[1] * cx[i] + m[3] * cy[i];
    minX = std::min(minX, tx), maxX = std::max(maxX, tx);
    minY = std::min(minY, ty), maxY = std::max(maxY, ty);
  }
  // Computed in doubles and held to the int32 range: the caller checks the picture limit.
  *widthOut = int32_t(std::clamp(std::ceil(maxX - minX - 0.5), 0.0, 2147483647.0));
  *heightOut = int32_t(std::clamp(std::ceil(maxY - minY - 0.5), 0.0, 2147483647.0));
  *offsetX = minX;
  *offsetY = minY;
}

uint32_t TransformBitmap(const qmBitmap *bitmap, const qmMask *mask, const qmAlphaChannel *alpha, int32_t x, int32_t y,
                         int32_t width, int32_t height, const double m[4], int32_t smooth, qmTransformOutputs *out,
                         const qmCancel &cancel) {
  *out = qmTransformOutputs{};
  const double det = m[0] * m[3] - m[2] * m[1];
  // A singular or non-finite matrix is refused before anything is allocated.
  if (det == 0.0 || !std::isfinite(det)) return ERR_WRONGUSAGE;
  if (width < 1 || height < 1) return ERR_WRONGUSAGE;
  // A source rectangle away from the corner is copied first: the kernel reads from (0, 0).
  if (x != 0 || y != 0) {
    qmBitmap *b = nullptr;
    qmMask *mk = nullptr;
    qmAlphaChannel *a = nullptr;
    // The copy lands at the corner, and the recursive call turns it. The copies are then freed
    // whether or not the turn succeeded, since out holds only the turn's own planes.
    uint32_t code = CopyBitmap(bitmap, mask, alpha, x, y, width, height, 0, &b, &mk, &a, cancel);
    if (code) return code;
    code = TransformBitmap(b, mk, a, 0, 0, width, height, m, smooth, out, cancel);
    FreeNewPlanes(b, mk, a);
    return code;
  }
  int32_t tw, th;
  double ox, oy;
  if (!TurnedSize(m, width, height, &tw, &th, &ox, &oy)) return ERR_MEM;
  qmBitmap *nb = bitmap ? AllocBitmap(tw, th) : nullptr;
  qmAlphaChannel *na = alpha ? AllocAlphaChannel(tw, th, 1) : nullptr;
  // A mask is made only when there is no alpha channel, so the result has exactly one of the two
  // planes, even when the source had neither.
  qmMask *nm = alpha ? nullptr : AllocMask(tw, th, 1);
  if ((bitmap && !nb) || (alpha && !na) || (!alpha && !nm)) {
    FreeNewPlanes(nb, nm, na);
    return ERR_MEM;
  }
  // The new picture is cleared first, band by band: its pages are much of the cost.
  if (nb)
    if (uint32_t code = PassInBands(nb, nm, na, th, cancel, [&](int32_t first, int32_t rows) {
          // Rows of the new picture are cleared to 0, with the pitch taken in pixels.
          FillPixelsRect(nb->pixels, nb->bytesPerRow / 4, 0, first, tw, rows, 0);
        }))
      return code;
  qmBitmapView sv{}, dv{};
  // The source and the new picture are locked only when there is a bitmap.
  if (bitmap && (!LockBitmap(bitmap, &sv) || !LockBitmap(nb, &dv))) {
    FreeNewPlanes(nb, nm, na);
    return ERR_LOCKBMAP;
  }
  qmTransformRequest req = TransformRequestOf(bitmap, mask, alpha, sv, width, height, m, smooth, ox, oy);
  req.dstPixels = nb ? dv.base : nullptr;
  req.dstMask = nm ? nm->memory : nullptr;
  req.dstAlpha = na ? na->memory : nullptr;
  req.dstWidth = tw;
  req.dstHeight = th;
  req.dstPitch = dv.pitch;
  req.dstMaskBytesPerRow = nm ? nm->bytesPerRow : 0;
  req.dstAlphaBytesPerRow = na ? na->bytesPerRow : 0;
  req.cancel = cancel;
  uint32_t code = uint32_t(TransformPixels(&req));
  // Two unlocks, one for each lock taken above.
  if (bitmap) UnlockBitmap(), UnlockBitmap();
  if (code) {
    FreeNewPlanes(nb, nm, na);
    // ERR_BADDIMENSIONS from the kernel reaches the caller as ERR_WRONGUSAGE, and other codes pass
    // through.
    return code == uint32_t(ERR_BADDIMENSIONS) ? uint32_t(ERR_WRONGUSAGE) : code;
  }
  *out = qmTransformOutputs{nb, nm, na, ox, oy};
  return 0;
}

uint32_t TransformBitmapOnto(const qmBitmap *bitmap, const qmAlphaChannel *alpha, int32_t width, int32_t height,
                             const double m[4], int32_t smooth, qmBitmap *target, const qmBlitRect *r) {
  const double det = m[0] * m[3] - m[2] * m[1];
  if (det == 0.0 || !std::isfinite(det)) return ERR_WRONGUSAGE;
  if (width < 1 || height < 1 || !bitmap || !target || bitmap->bytesPerPixel != 4 || target->bytesPerPixel != 4)
    return ERR_WRONGUSAGE;
  int32_t tw, th;
  double ox, oy;
  if (!TurnedSize(m, width, height, &tw, &th, &ox, &oy)) return ERR_MEM;
  // A band of rows of the result at a time, blended while it is still in the cache.
  // Every scratch entry blended is written first, so none is cleared.
  const auto rowPixels = std::make_unique_for_overwrite<uint32_t[]>(size_t(tw) * kTransformBandRows);
  // One alpha byte per scratch pixel, for the same tw by kTransformBandRows band.
  const auto rowAlpha = std::make_unique_for_overwrite<uint8_t[]>(size_t(tw) * kTransformBandRows);
  qmBitmapView sv{}, tv{};
  if (!LockBitmap(bitmap, &sv)) return ERR_LOCKBMAP;
  if (!LockBitmap(target, &tv)) {
    UnlockBitmap();
    return ERR_LOCKBMAP;
  }
  qmTransformRequest req = TransformRequestOf(bitmap, nullptr, alpha, sv, width, height, m, smooth, ox, oy);
  req.dstPixels = rowPixels.get();
  req.dstAlpha = rowAlpha.get();
  req.dstWidth = tw;
  req.dstHeight = th;
  // The clip runs from (srcX, srcY) to (srcX + width, srcY + height), and the last two fields
  // shift it onto the target: srcX 10 with dstX 40 shifts by 30.
  const qmTransformTarget onto{tv.base, tv.pitch, tv.pixelFormat, r->srcX, r->srcY, r->srcX + r->width,
                               r->srcY + r->height, r->dstX - r->srcX, r->dstY - r->srcY};
  const int32_t code = TransformBlendPixels(&req, &onto);
  UnlockBitmap(), UnlockBitmap();
  // Any kernel failure is reported as ERR_WRONGUSAGE.
  return code ? uint32_t(ERR_WRONGUSAGE) : 0u;
}

uint32_t ScaleBitmap(const qmBitmap *bitmap, const qmMask *mask, const qmAlphaChannel *alpha, int32_t srcX,
                     int32_t srcY, qmBitmap *target, int32_t srcWidth, int32_t srcHeight, int32_t targetWidth,
                     int32_t targetHeight, int32_t smooth, qmScaleOutputs *out, const qmCancel &cancel) {
  // A target size below 1 or a missing bitmap is a successful no-op.
  if (targetWidth < 1 || targetHeight < 1 || !bitmap) return 0;
  if (targetWidth > QM_MAX_PICTURE_SIDE || targetHeight > QM_MAX_PICTURE_SIDE) return ERR_MEM;
  if (target && (target->width < targetWidth || target->height < targetHeight)) return ERR_WRONGUSAGE;
  // The source rectangle never reaches outside the picture or its planes.
  if (srcX < 0 || srcY < 0) return ERR_WRONGUSAGE;
  // The cut is done in 64 bits so a large srcX cannot overflow: a 500-wide picture with srcX 450
  // and srcWidth 100 scales 50 columns.
  srcWidth = std::min<int64_t>(srcWidth, int64_t(bitmap->width) - srcX);
  srcHeight = std::min<int64_t>(srcHeight, int64_t(bitmap->height) - srcY);
  if (srcWidth < 1 || srcHeight < 1) return 0;
  // The shared tables grow to the target size before any plane is allocated.
  if (EnsureScaleBuffers(&gScaleTables, targetWidth, targetHeight) != 0) return ERR_MEM;
  qmBitmap *nb = target;
  qmMask *nm = nullptr;
  qmAlphaChannel *na = nullptr;
  // Without a target, new planes are made. With a target, the mask and alpha are left out and only
  // the pixels are scaled into it.
  if (!target) {
    nb = AllocBitmap(targetWidth, targetHeight);
    if (mask) nm = AllocMask(targetWidth, targetHeight, 1);
    if (alpha) na = AllocAlphaChannel(targetWidth, targetHeight, 1);
    if (!nb || (mask && !nm) || (alpha && !na)) {
      FreeNewPlanes(nb, nm, na);
      return ERR_MEM;
    }
    // The new picture's pages, most of its cost, come first; the scaler's pass polls too.
    if (cancel.poll)
      if (uint32_t code = PopulateBitmap(nb, cancel)) {
        FreeNewPlanes(nb, nm, na);
        return code;
      }
  }
  qmBitmapView sv, dv;
  if (!LockBitmap(bitmap, &sv) || !LockBitmap(nb, &dv)) {
    if (!target) FreeNewPlanes(nb, nm, na);
    return ERR_LOCKBMAP;
  }
  qmScaleRequest req{};
  req.srcPixels = sv.base + int64_t(srcY) * sv.pitch + srcX;
  req.dstPixels = dv.base;
  if (nm) {
    req.srcMask = mask->memory + int64_t(srcY) * mask->bytesPerRow;
    req.dstMask = nm->memory;
    // The mask is addressed by a row pointer plus bit offset srcX, while alpha rows are offset by
    // srcX bytes.
    req.srcMaskBit = srcX;
    req.srcMaskBytesPerRow = mask->bytesPerRow;
    req.dstMaskBytesPerRow = nm->bytesPerRow;
  }
  if (na) {
    req.srcAlpha = alpha->memory + int64_t(srcY) * alpha->bytesPerRow + srcX;
    req.dstAlpha = na->memory;
    req.srcAlphaBytesPerRow = alpha->bytesPerRow;
    req.dstAlphaBytesPerRow = na->bytesPerRow;
  }
  req.srcWidth = srcWidth, req.srcHeight = srcHeight;
  req.dstWidth = targetWidth, req.dstHeight = targetHeight;
  req.srcPitch = sv.pitch, req.dstPitch = dv.pitch;
  req.smooth = smooth;
  req.format = sv.pixelFormat;
  req.bytesPerPixel = sv.bytesPerPixel;
  req.buffers = &gScaleTables;
  req.cancel = cancel;
  const uint32_t stopped = ScalePixels(&req);
  UnlockBitmap();
  UnlockBitmap();
  if (stopped) {
    if (!target) FreeNewPlanes(nb, nm, na);
    return stopped;
  }
  // With no out pointer, the new planes are freed after a successful scale.
  if (!target && out) *out = qmScaleOutputs{nb, nm, na};
  else if (!target) FreeNewPlanes(nb, nm, na);
  return 0;
}

uint32_t ScaleBitmapOnto(const qmBitmap *bitmap, const qmAlphaChannel *alpha, int32_t width, int32_t height,
                         int32_t targetWidth, int32_t targetHeight, int32_t smooth, qmBitmap *target, const qmBlitRect *r) {
  if (!bitmap || !target || bitmap->bytesPerPixel != 4 || target->bytesPerPixel != 4) return ERR_WRONGUSAGE;
  if (targetWidth < 1 || targetHeight < 1) return 0;
  if (targetWidth > QM_MAX_PICTURE_SIDE || targetHeight > QM_MAX_PICTURE_SIDE) return ERR_MEM;
  CutToBitmap(bitmap, &width, &height);
  // An empty source or an empty blit rectangle returns 0 after the size checks.
  if (width < 1 || height < 1 || r->width < 1 || r->height < 1) return 0;
  if (EnsureScaleBuffers(&gScaleTables, targetWidth, targetHeight) != 0) return ERR_MEM;
  // One row of the result at a time, blended while it is still in the cache.
  std::vector<uint32_t> rowPixels(alpha ? size_t(r->width) : 1);
  std::vector<uint8_t> rowAlpha(alpha ? size_t(r->width) : 1);
  qmBitmapView sv{}, tv{};
  if (!LockBitmap(bitmap, &sv)) return ERR_LOCKBMAP;
  if (!LockBitmap(target, &tv)) {
    UnlockBitmap();
    return ERR_LOCKBMAP;
  }
  qmScaleRequest req{};
  req.srcPixels = sv.base;
  req.dstPixels = rowPixels.data();
  if (alpha) {
    req.srcAlpha = alpha->memory;
    req.dstAlpha = rowAlpha.data();
    req.srcAlphaBytesPerRow = alpha->bytesPerRow;
  }
  req.srcWidth = width, req.srcHeight = height;
  req.dstWidth = targetWidth, req.dstHeight = targetHeight;
  req.srcPitch = sv.pitch;
  req.smooth = smooth;
  req.format = sv.pixelFormat;
  req.bytesPerPixel = 4;
  req.buffers = &gScaleTables;
  const qmTransformTarget onto{tv.base, tv.pitch, tv.pixelFormat, r->srcX, r->srcY, r->srcX + r->width,
                               r->srcY + r->height, r->dstX - r->srcX, r->dstY - r->srcY};
  const int32_t code = ScaleBlendPixels(&req, &onto);
  UnlockBitmap(), UnlockBitmap();
  // Any kernel failure is reported as ERR_WRONGUSAGE.
  return code ? uint32_t(ERR_WRONGUSAGE) : 0u;
}

// Releases the shared tables; a later scale grows them again through EnsureScaleBuffers.
void FreeScaleTables() { FreeScaleBuffers(&gScaleTables); }
