/*
 * Fills a rectangle of a bitmap with a gradient or with repeated texture tiles, and picks the
 * texture to use for a texture fill under a matrix. DrawGradient locks the bitmap and passes a
 * request to RenderGradient. A rectangle that crosses an edge is first painted whole into a
 * temporary bitmap, then blitted in. TileBitmap covers the area with one blit per tile piece.
 * TextureForMatrix returns the texture itself or a scaled copy, which the caller frees through
 * *scaled.
 */
#include "graphics/fillarea.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "graphics/bitmapops.h"
#include "graphics/blit.h"
#include "runtime/errcodes.h"

uint32_t DrawGradient(qmBitmap *bitmap, int32_t x, int32_t y, int32_t width, int32_t height,
                      const qmGradientFill *gradient, const qmCancel &cancel) {
  if (!bitmap) {
    std::fputs("ERROR! DRAWGRADIENT() CALLED WITH DST=NULL!\n", stderr);
    return 0;
  }
  // An empty rectangle counts as success with nothing drawn.
  if (width < 1 || height < 1) return 0;
  // The sums are taken in 64 bits so a large x + width cannot wrap around and pass the test.
  const bool inside = x >= 0 && y >= 0 && int64_t(x) + width <= bitmap->width && int64_t(y) + height <= bitmap->height;
  if (!inside) {
    // Painted whole into a picture of its own, so the cut-off parts keep the gradient in place.
    qmBitmap *whole = AllocBitmap(width, height);
    if (!whole) return ERR_MEM;
    // The rectangle here is the whole temporary bitmap, so this call always takes the locked path.
    // A cancel code is returned with nothing blitted.
    uint32_t code = DrawGradient(whole, 0, 0, width, height, gradient, cancel);
    if (code == 0) BltBitmap(whole, 0, 0, bitmap, x, y, width, height);
    FreeBitmap(whole);
    return code;
  }
  qmBitmapView view;
  if (!LockBitmap(bitmap, &view)) return ERR_LOCKBMAP;
  qmGradientRequest req{view.base, view.bytesPerPixel, view.pixelFormat, x, y, width, height, view.pitch, gradient, cancel};
  const uint32_t code = RenderGradient(&req);
  // Unlocks after rendering even when RenderGradient stopped on a cancel code, so the lock never
  // stays held.
  UnlockBitmap();
  return code;
}

void TileBitmap(qmBitmap *bitmap, int32_t x, int32_t y, int32_t width, int32_t height, const qmBitmap *texture,
                int32_t offsetX, int32_t offsetY, int32_t tileWidth, int32_t tileHeight) {
  if (!bitmap || !texture) return;
  // The tile is clamped to the texture, so a tile of 0 or a texture side of 0 draws nothing.
  tileWidth = std::min(tileWidth, texture->width);
  tileHeight = std::min(tileHeight, texture->height);
  if (tileWidth < 1 || tileHeight < 1) return;
  // Brings the offsets into [0, tile): offsetX -3 with a 16-wide tile gives -3 % 16 = -3, then 13.
  offsetX %= tileWidth;
  if (offsetX < 0) offsetX += tileWidth;
  offsetY %= tileHeight;
  if (offsetY < 0) offsetY += tileHeight;
  // Only the first band starts at sy, the rest at 0. With tileHeight 16, offsetY 13 and height 40
  // the bands are 3, 16, 16 and 5 rows high.
  for (int64_t ty = 0, sy = offsetY; ty < height; ty += tileHeight - sy, sy = 0) {
    const int32_t h = int32_t(std::min<int64_t>(tileHeight - sy, height - ty));
    for (int64_t tx = 0, sx = offsetX; tx < width; tx += tileWidth - sx, sx = 0) {
      const int32_t w = int32_t(std::min<int64_t>(tileWidth - sx, width - tx));
      BltBitmap(texture, int32_t(sx), int32_t(sy), bitmap, int32_t(x + tx), int32_t(y + ty), w, h);
    }
  }
}

uint32_t TextureForMatrix(const qmBitmap *texture, const double *m, int32_t smooth, const qmBitmap **out,
                          qmBitmap **scaled) {
  *out = texture, *scaled = nullptr;
  if (!texture || !m) return 0;
  const double sx = std::fabs(m[0]), sy = std::fabs(m[3]);
  // Only the diagonal factors count here; m1 and m2 do not change the texture.
  if (sx == 1 && sy == 1) return 0;
  // A side never rounds to 0: a width of 10 under 0.04 gives round(0.4) = 0, then 1.
  const double w = std::max(1.0, std::round(texture->width * sx)), h = std::max(1.0, std::round(texture->height * sy));
  // Written as a negated test so that a NaN size also fails.
  if (!(w <= QM_MAX_PICTURE_SIDE && h <= QM_MAX_PICTURE_SIDE)) return ERR_MEM;
  qmScaleOutputs copy{};
  if (uint32_t code = ScaleBitmap(texture, nullptr, nullptr, 0, 0, nullptr, texture->width, texture->height,
                                  int32_t(w), int32_t(h), smooth, &copy))
    return code;
  *out = *scaled = copy.bitmap;
  return 0;
}
