// Single pixels, mask bits, thin lines and mask rectangles.
#include <algorithm>
#include <cstdlib>

#include "graphics/alpha_kernels.h"
#include "graphics/blit.h"
#include "graphics/pixelformat.h"
#include "platform/linewalk.h"

namespace {

// A mask without a recorded width counts every bit of its rows as usable (10 bytes per row gives
// 80 columns); one without a recorded height counts as INT32_MAX rows, so clipping in y then stops
// only at the rectangle the caller passes.
int32_t PlaneWidth(const qmMask *m) { return m->width > 0 ? m->width : m->bytesPerRow * 8; }
int32_t PlaneHeight(const qmMask *m) { return m->height > 0 ? m->height : INT32_MAX; }

// Bitmaps that are not four bytes per pixel count as having no pixels at all, so the single-pixel
// reads and writes below leave them alone.
bool InsideBitmap(const qmBitmap *b, int32_t x, int32_t y) {
  return x >= 0 && y >= 0 && x < b->width && y < b->height && b->bytesPerPixel == 4;
}

// Replaces only the three colour bytes and keeps the byte the format leaves unused: in
// PIXFMT_BGRX, 0x112233 becomes 0x33221100 and the old low byte stays.
void WriteColor(qmBitmap *b, int32_t x, int32_t y, uint32_t rgb) {
  // The row pitch is taken in words from bytesPerRow, and the product is widened so that large
  // rows times large y cannot overflow int32.
  uint32_t &p = b->pixels[int64_t(y) * (b->bytesPerRow / 4) + x];
  uint32_t keep = FourthByteMask(b->pixelFormat);
  p = (p & keep) | (CanonicalToPixel(b->pixelFormat, rgb & 0xFFFFFF) & ~keep);
}

} // namespace

void CopyMaskRect(const qmMask *src, int32_t srcX, int32_t srcY, qmMask *dst, int32_t dstX, int32_t dstY, int32_t width,
                  int32_t height, int32_t mode) {
  // Modes outside MASKVISIBLE..MASKOR leave the destination untouched.
  if (!src || !dst || mode < MASKVISIBLE || mode > MASKOR) return;
  int64_t sx = srcX, sy = srcY, dx = dstX, dy = dstY, w = width, h = height;
  // A negative origin on either side moves both origins by the same amount and shrinks the size:
  // srcX -3, dstX 10 and width 20 become 0, 13 and 17.
  if (sx < 0) dx -= sx, w += sx, sx = 0;
  if (sy < 0) dy -= sy, h += sy, sy = 0;
  if (dx < 0) sx -= dx, w += dx, dx = 0;
  if (dy < 0) sy -= dy, h += dy, dy = 0;
  // The size is then cut to what both planes hold past their origins; a non-positive result copies
  // nothing.
  w = std::min({w, PlaneWidth(src) - sx, PlaneWidth(dst) - dx});
  h = std::min({h, PlaneHeight(src) - sy, PlaneHeight(dst) - dy});
  if (w < 1 || h < 1) return;
  if (sx % 8 == 0 && dx % 8 == 0) {
    // Both rows start on a byte: the mode applies to eight bits at once, the last byte's bits
    // past the rectangle kept.
    const int64_t bytes = (w + 7) / 8;
    // Keeps the top bits of the last byte that still lie inside the rectangle: w 13 gives 2 bytes
    // and 0xFF00 >> 5, whose low byte is 0xF8, the top five bits; w 16 gives 0xFF.
    const uint8_t lastBits = uint8_t(0xFF00 >> (w - (bytes - 1) * 8));
    for (int64_t j = 0; j < h; j++) {
      const uint8_t *s = src->memory + (sy + j) * src->bytesPerRow + sx / 8;
      uint8_t *d = dst->memory + (dy + j) * dst->bytesPerRow + dx / 8;
      for (int64_t k = 0; k < bytes; k++) {
        const uint8_t a = s[k], b = d[k];
        uint8_t v;
        switch (mode) {
          case MASKINVISIBLE: v = uint8_t(b & ~a); break;
          case MASKVANILLACOPY: v = a; break;
          case MASKXOR: v = uint8_t(b ^ a); break;
          case MASKAND: v = uint8_t(b & a); break;
          default: v = uint8_t(b | a); break;  // MASKVISIBLE, MASKOR
        }
        const uint8_t inside = k == bytes - 1 ? lastBits : uint8_t(0xFF);
        d[k] = uint8_t((b & ~inside) | (v & inside));
      }
    }
    return;
  }
  // Unaligned origins fall back to one bit at a time, and a bit is written only when the mode
  // changes it.
  for (int64_t j = 0; j < h; j++) {
    const uint8_t *s = src->memory + (sy + j) * src->bytesPerRow;
    uint8_t *d = dst->memory + (dy + j) * dst->bytesPerRow;
    for (int64_t i = 0; i < w; i++) {
      int32_t x = int32_t(dx + i);
      bool old = GetMaskBit(d, x);
      bool now = ApplyMaskMode(mode, GetMaskBit(s, int32_t(sx + i)), old);
      if (now != old) SetMaskBit(d, x, now);
    }
  }
}

void FillMaskRect(qmMask *mask, int32_t x, int32_t y, int32_t width, int32_t height, int32_t mode) {
  // MASKAND is refused as well; every other mode combines each bit with a set source bit.
  if (!mask || mode < MASKVISIBLE || mode > MASKOR || mode == MASKAND) return;
  // A negative width or height leaves the end at or before the start, so nothing is filled.
  int64_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  int64_t x1 = std::min<int64_t>(int64_t(x) + width, PlaneWidth(mask));
  int64_t y1 = std::min<int64_t>(int64_t(y) + height, PlaneHeight(mask));
  for (int64_t j = y0; j < y1; j++) {
    uint8_t *row = mask->memory + j * mask->bytesPerRow;
    for (int64_t i = x0; i < x1; i++) SetMaskBit(row, int32_t(i), ApplyMaskMode(mode, true, GetMaskBit(row, int32_t(i))));
  }
}

// record is a qmMask when isMask is non-zero and a qmBitmap otherwise; anything outside gives 0,
// the same as a clear bit or black, and colours come back as 0x00RRGGBB.
uint32_t GetBitmapPixel(const void *record, int32_t x, int32_t y, int32_t isMask) {
  if (!record || x < 0 || y < 0) return 0;
  if (isMask) {
    auto *m = static_cast<const qmMask *>(record);
    if (x >= PlaneWidth(m) || y >= PlaneHeight(m)) return 0;
    return GetMaskBit(m->memory + int64_t(y) * m->bytesPerRow, x) ? 1 : 0;
  }
  auto *b = static_cast<const qmBitmap *>(record);
  if (!InsideBitmap(b, x, y)) return 0;
  return PixelToCanonical(b->pixelFormat, b->pixels[int64_t(y) * (b->bytesPerRow / 4) + x]) & 0xFFFFFF;
}

// For masks, value is a mask mode applied with a set source bit rather than the bit itself; for
// bitmaps it is 0xRRGGBB and the unused byte survives.
void SetBitmapPixel(void *record, int32_t x, int32_t y, uint32_t value, int32_t isMask) {
  if (!record || x < 0 || y < 0) return;
  if (isMask) {
    auto *m = static_cast<qmMask *>(record);
    if (x >= PlaneWidth(m) || y >= PlaneHeight(m)) return;
    uint8_t *row = m->memory + int64_t(y) * m->bytesPerRow;
    SetMaskBit(row, x, ApplyMaskMode(int32_t(value), true, GetMaskBit(row, x)));
    return;
  }
  auto *b = static_cast<qmBitmap *>(record);
  if (InsideBitmap(b, x, y)) WriteColor(b, x, y, value);
}

bool DrawBitmapLine(qmBitmap *bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t rgb,
                    const qmLineClip *clip, qmLineClip *drawn) {
  if (drawn) *drawn = {};
  if (!bitmap || bitmap->bytesPerPixel != 4) return false;
  // The clip, never past the bitmap.
  qmLineClip c{0, 0, bitmap->width, bitmap->height};
  if (clip) {
    // The clip is intersected with the bitmap: x -5 and width 20 on a 100-wide bitmap become x 0
    // and width 15; an empty intersection draws nothing and returns false.
    const int64_t x0 = std::max<int64_t>(clip->x, 0), y0 = std::max<int64_t>(clip->y, 0);
    const int64_t xe = std::min<int64_t>(int64_t(clip->x) + clip->width, bitmap->width);
    const int64_t ye = std::min<int64_t>(int64_t(clip->y) + clip->height, bitmap->height);
    if (xe <= x0 || ye <= y0) return false;
    c = {int32_t(x0), int32_t(y0), int32_t(xe - x0), int32_t(ye - y0)};
  }
  // The whole word, as a fill writes it.
  const uint32_t pixel = ColorToPixel(rgb & 0xFFFFFF, bitmap->pixelFormat);
  uint32_t *pixels = bitmap->pixels;
  const int64_t pitch = bitmap->bytesPerRow / 4;
  // The walk moves one way along each axis: its first and last pixels span the rectangle.
  int64_t count = 0;
  int32_t fx = 0, fy = 0, lx = 0, ly = 0;
  WalkLine(x1, y1, x2, y2, c, [&](int32_t x, int32_t y) {
    pixels[int64_t(y) * pitch + x] = pixel;
    if (!count++) fx = x, fy = y;
    lx = x, ly = y;
  });
  // A line that lies wholly outside the clip returns false and leaves *drawn zeroed.
  if (!count) return false;
  if (drawn)
    *drawn = {std::min(fx, lx), std::min(fy, ly), std::abs(lx - fx) + 1, std::abs(ly - fy) + 1};
  return true;
}
