/*
 * Copies, mask-copies, template-fills and fills rectangles of 4-byte-per-pixel bitmaps. Each entry
 * point first clips its rectangle with ClampRect against both pictures, then hands the result to a
 * kernel as a request whose row pitches are counted in 32-bit words. The banded entry points split
 * the work into runs of PollBandRows rows and ask the caller's cancel between runs, returning its
 * code when it answers. The remaining functions convert single pixels and whole pictures between
 * stored formats and 0xAARRGGBB words.
 */
#include "graphics/blit.h"

#include <algorithm>
#include <cstdio>

#include "graphics/alpha_kernels.h"
#include "graphics/blit_kernels.h"
#include "graphics/pixelformat.h"
#include "platform/memory.h"
#include "runtime/errcodes.h"

namespace {

// A blit rectangle after clamping to a source of srcW x srcH and a destination of dstW x dstH.
struct Rect {
  int32_t sx, sy, dx, dy, w, h;
};

// Works in 64 bits so shifting and shrinking never overflow. A negative source corner moves the
// destination along and shortens the run, then a negative destination corner does the same to the
// source; last, the size is cut to what both pictures still hold. Example: sx=-3, dx=5, w=10 gives
// sx=0, dx=8, w=7, and with dstW=12 the width becomes min(7, srcW, 4)=4. False when no whole pixel
// is left.
bool ClampRect(Rect *r, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH) {
  int64_t sx = r->sx, sy = r->sy, dx = r->dx, dy = r->dy, w = r->w, h = r->h;
  if (sx < 0) dx -= sx, w += sx, sx = 0;
  if (sy < 0) dy -= sy, h += sy, sy = 0;
  if (dx < 0) sx -= dx, w += dx, dx = 0;
  if (dy < 0) sy -= dy, h += dy, dy = 0;
  w = std::min({w, srcW - sx, dstW - dx});
  h = std::min({h, srcH - sy, dstH - dy});
  if (w < 1 || h < 1) return false;
  *r = Rect{int32_t(sx), int32_t(sy), int32_t(dx), int32_t(dy), int32_t(w), int32_t(h)};
  return true;
}

// Usable size of a mask: wrapped masks know only their row length.
int32_t MaskWidth(const qmMask *m) { return m->width > 0 ? m->width : m->bytesPerRow * 8; }
// A height of 0 or less sets no limit of its own, so the source and destination heights bound the
// rectangle alone.
int32_t MaskHeight(const qmMask *m) { return m->height > 0 ? m->height : INT32_MAX; }

void Report(const char *line) { std::fputs(line, stderr); }

} // namespace

// A null destination is reported on stderr; a null source or a picture not 4 bytes per pixel
// returns silently.
void BltBitmap(const qmBitmap *src, int32_t srcX, int32_t srcY, qmBitmap *dst, int32_t dstX, int32_t dstY,
               int32_t width, int32_t height) {
  if (!dst) {
    Report("ERROR! BLTBITMAP() CALLED WITH DST=NULL!\n");
    return;
  }
  if (!src || src->bytesPerPixel != 4 || dst->bytesPerPixel != 4) return;
  Rect r{srcX, srcY, dstX, dstY, width, height};
  if (!ClampRect(&r, src->width, src->height, dst->width, dst->height)) return;
  qmBlitRequest req{src->pixels, dst->pixels, r.sx, r.sy, r.dx, r.dy, r.w, r.h,
                    src->bytesPerRow / 4, dst->bytesPerRow / 4, 0, 0, 0};
  CopyPixels(&req);
}

void BltMask(const qmBitmap *src, int32_t srcX, int32_t srcY, qmBitmap *dst, int32_t dstX, int32_t dstY,
             int32_t width, int32_t height, const qmMask *mask) {
  if (!dst) {
    Report("ERROR! BLTMASK() CALLED WITH DST=NULL!\n");
    return;
  }
  if (!src || !mask || src->bytesPerPixel != 4 || dst->bytesPerPixel != 4) return;
  Rect r{srcX, srcY, dstX, dstY, width, height};
  // The mask is indexed with the source coordinates, so the usable source is the overlap of source
  // and mask; the mask pitch stays in bytes because its rows are bit rows.
  if (!ClampRect(&r, std::min(src->width, MaskWidth(mask)), std::min(src->height, MaskHeight(mask)), dst->width,
                 dst->height))
    return;
  qmMaskedBlitRequest req{src->pixels, dst->pixels, mask->memory, r.sx, r.sy, r.dx, r.dy, r.w, r.h,
                          src->bytesPerRow / 4, mask->bytesPerRow, dst->bytesPerRow / 4, QM_CONVERT_NONE};
  MaskedCopyPixels(&req);
}

void BltTemplate(const qmMask *templ, int32_t srcX, int32_t srcY, qmBitmap *dst, int32_t dstX, int32_t dstY,
                 int32_t width, int32_t height, uint32_t rgb) {
  if (!dst) {
    Report("ERROR! BLTTEMPLATE() CALLED WITH DST=NULL!\n");
    return;
  }
  if (!templ || dst->bytesPerPixel != 4) return;
  Rect r{srcX, srcY, dstX, dstY, width, height};
  // The template plays the source; the colour becomes the destination's pixel word once, and each
  // set bit writes that word.
  if (!ClampRect(&r, MaskWidth(templ), MaskHeight(templ), dst->width, dst->height)) return;
  qmTemplateRequest req{templ->memory, dst->pixels, r.sx, r.sy, r.dx, r.dy, r.w, r.h,
                        templ->bytesPerRow, dst->bytesPerRow / 4, ColorToPixel(rgb, dst->pixelFormat)};
  TemplatePixels(&req);
}

uint32_t FillBitmapRect(qmBitmap *bitmap, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t rgb,
                        const qmCancel &cancel) {
  if (!bitmap || bitmap->bytesPerPixel != 4) return 0;
  Rect r{x, y, x, y, width, height};
  if (!ClampRect(&r, bitmap->width, bitmap->height, bitmap->width, bitmap->height)) return 0;
  const uint32_t pixel = ColorToPixel(rgb, bitmap->pixelFormat);
  // When cancel.poll is unset the whole height is one band and cancel is never asked; otherwise
  // the first band is filled before any poll, since polling is skipped while done is 0.
  const int32_t band = cancel.poll ? PollBandRows(bitmap) : r.h;
  for (int32_t done = 0; done < r.h; done += band) {
    if (done)
      if (uint32_t code = PollCancel(cancel)) return code;
    FillPixelsRect(bitmap->pixels, bitmap->bytesPerRow / 4, r.dx, r.dy + done, r.w, std::min(band, r.h - done), pixel);
  }
  return 0;
}

uint32_t BltBitmapInBands(const qmBitmap *src, int32_t srcX, int32_t srcY, qmBitmap *dst, int32_t dstX, int32_t dstY,
                          int32_t width, int32_t height, const qmCancel &cancel) {
  if (!dst || height < 1) return 0;
  const int32_t band = PollBandRows(dst);
  // Unlike FillBitmapRect this polls before the first band too; each band is a whole BltBitmap
  // call that clamps itself, so rows past either picture just fall away.
  for (int32_t done = 0; done < height; done += band) {
    if (uint32_t code = PollCancel(cancel)) return code;
    BltBitmap(src, srcX, srcY + done, dst, dstX, dstY + done, width, std::min(band, height - done));
  }
  return 0;
}

// bitmap must not be null; rows is 64-bit so rows times bytesPerRow cannot overflow on a picture
// of gigabytes.
uint32_t PopulateBitmap(qmBitmap *bitmap, const qmCancel &cancel) {
  const int32_t band = PollBandRows(bitmap);
  for (int32_t done = 0; done < bitmap->height; done += band) {
    if (uint32_t code = PollCancel(cancel)) return code;
    const int64_t rows = std::min(band, bitmap->height - done);
    MemPopulate(reinterpret_cast<uint8_t *>(bitmap->pixels) + int64_t(done) * bitmap->bytesPerRow,
                uint64_t(rows * bitmap->bytesPerRow));
  }
  return 0;
}

int32_t PollBandRows(const qmBitmap *bitmap) {
  constexpr int32_t kBandBytes = 16 << 20;
  // Bands hold about 16 MiB: 16384 bytes per row gives 1024 rows. The inner max guards a zero
  // pitch, the outer one keeps at least one row when a single row exceeds 16 MiB.
  return std::max(1, kBandBytes / std::max(1, bitmap->bytesPerRow));
}

uint32_t StoredToArgb(int32_t format, uint32_t p) {
  switch (format) {
  // Fields of 5, 6 and 5 bits move to the top of their bytes with low bits zero: 0xFFFF becomes
  // 0xF8FCF8.
  case 4: return ((p & 0xF800) << 8) | ((p & 0x7E0) << 5) | ((p & 0x1F) << 3);
  case 11: return __builtin_bswap32(p);
  case 12: return p >> 8;
  case 13: return __builtin_bswap32(p) >> 8;
  default: return p;
  }
}

uint32_t ArgbToStored(int32_t format, uint32_t v) {
  switch (format) {
  // Low channel bits and the top byte are dropped: 0xF8FCF8 comes back as 0xFFFF.
  case 4: return ((v >> 8) & 0xF800) | ((v >> 5) & 0x7E0) | ((v & 0xF8) >> 3);
  case 11: return __builtin_bswap32(v);
  case 12: return v << 8;
  case 13: return __builtin_bswap32(v) >> 8;
  default: return v;
  }
}

uint32_t *BitmapToArgb(const qmBitmap *bitmap, int32_t width, int32_t height, const qmCancel &cancel) {
  // width and height may be smaller than the bitmap, taking its top-left part into a dense array;
  // 2-byte pixels are widened from uint16_t. Cancel is asked every 64 rows, starting at row 0.
  if (!bitmap || width < 1 || height < 1 || width > bitmap->width || height > bitmap->height) return nullptr;
  if (bitmap->bytesPerPixel != 4 && bitmap->bytesPerPixel != 2) return nullptr;
  auto *out = static_cast<uint32_t *>(MemAlloc(uint32_t(width) * uint32_t(height) * 4, 0));
  if (!out) return nullptr;
  const auto *row = reinterpret_cast<const uint8_t *>(bitmap->pixels);
  for (int32_t y = 0; y < height; y++, row += bitmap->bytesPerRow) {
    // A picture of hundreds of megabytes: the caller's cancel is heard between bands of rows.
    if ((y & 63) == 0 && PollCancel(cancel)) {
      MemFree(out);
      return nullptr;
    }
    for (int32_t x = 0; x < width; x++) {
      uint32_t p = bitmap->bytesPerPixel == 4 ? reinterpret_cast<const uint32_t *>(row)[x]
                                              : reinterpret_cast<const uint16_t *>(row)[x];
      out[int64_t(y) * width + x] = StoredToArgb(bitmap->pixelFormat, p);
    }
  }
  return out;
}

// The sixth parameter is not read. bitmapOut is written only on success, and a null maskOut frees
// any mask made. The mask is built before any pixel is converted; cancel is polled before every
// band, the first included, and frees both pictures when it answers.
int32_t BitmapFromArgb(const uint32_t *pixels, uint32_t key, int32_t width, int32_t height, int32_t srcPitch,
                       int32_t, qmBitmap **bitmapOut, qmMask **maskOut, const qmCancel &cancel) {
  qmBitmap *bitmap = AllocBitmap(width, height);
  if (!bitmap) return ERR_MEM;
  qmMask *mask = nullptr;
  if (key != 0xFFFFFFFFu) {
    mask = AllocMask(width, height, 1);
    if (!mask) {
      FreeBitmap(bitmap);
      return ERR_MEM;
    }
    // The key is an RGB colour: the source's alpha byte takes no part.
    ColorKeyMaskPixels(pixels, mask->memory, width, height, mask->bytesPerRow, key & 0xFFFFFF, srcPitch, 0xFFFFFF);
  }
  const int32_t pitch = bitmap->bytesPerRow / 4;
  const int32_t band = cancel.poll ? PollBandRows(bitmap) : height;
  for (int32_t done = 0; done < height; done += band) {
    if (uint32_t code = PollCancel(cancel)) {
      FreeMask(mask);
      FreeBitmap(bitmap);
      return int32_t(code);
    }
    const int32_t end = std::min(height, done + band);
    for (int32_t y = done; y < end; y++)
      for (int32_t x = 0; x < width; x++)
        bitmap->pixels[int64_t(y) * pitch + x] = ArgbToStored(bitmap->pixelFormat, pixels[int64_t(y) * srcPitch + x]);
  }
  *bitmapOut = bitmap;
  if (maskOut)
    *maskOut = mask;
  else
    FreeMask(mask);
  return 0;
}
