/*
 * Applies whole-picture effects to 32-bit bitmaps by handing locked rows to pixel kernels. Each
 * entry point locks through Locked, or reuses a caller's view, and cuts the requested size to that
 * view. It returns 0 with no work when the view is not 4 bytes per pixel. Row kernels run under
 * InRowBands, which polls the cancel before bands of about a million pixels, so a stop leaves the
 * rows above changed. Convolution, oil paint, swirl and ripple instead carry the cancel inside
 * their request, and charcoal and sepia chain several passes over one locked view, ending at the
 * first non-zero code.
 */
#include "graphics/bitmap_effects.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <memory>
#include <vector>

#include "graphics/alpha_kernels.h"
#include "graphics/color_kernels.h"
#include "graphics/distort.h"
#include "graphics/effect_kernels.h"
#include "graphics/quantize.h"
#include "graphics/alphaops.h"
#include "graphics/warp_kernels.h"
#include "runtime/errcodes.h"
#include "runtime/pollbands.h"

namespace {

// Locks the bitmap unless the caller gave a locked view, and unlocks on the way out.
class Locked {
public:
  // A caller's view is copied and counts as locked; otherwise a non-zero result from LockBitmap
  // marks success. given_ is kept so the destructor knows whether this object owns the lock.
  Locked(const qmBitmap *bitmap, const qmBitmapView *given) : given_(given) {
    if (given) view_ = *given, ok_ = true;
    else ok_ = LockBitmap(bitmap, &view_) != 0;
  }
  // Unlocks only a lock this object took, so a failed lock or a borrowed view leaves the lock
  // state as the caller had it.
  ~Locked() {
    if (ok_ && !given_) UnlockBitmap();
  }
  bool ok() const { return ok_; }
  // Usable for the kernels: locked and 32-bit.
  bool wide() const { return ok_ && view_.bytesPerPixel == 4; }
  const qmBitmapView &view() const { return view_; }
  // Cuts a requested size to the view: Width(5000) on a 4000-pixel view gives 4000, and a negative
  // request passes through unchanged.
  int32_t Width(int32_t w) const { return std::min(w, view_.width); }
  int32_t Height(int32_t h) const { return std::min(h, view_.height); }

private:
  const qmBitmapView *given_;
  qmBitmapView view_{};
  bool ok_ = false;
};

// Rows of a w pixels wide picture in one band between two polls: about a million pixels, a
// multiple of unit rows (a pixelate block's height).
int32_t BandRows(int32_t w, int32_t unit = 1) {
  // Example: w = 3000 gives 1048576 / 3000 = 349 rows, and with unit 8 that rounds down to 344. A
  // picture more than a million pixels wide gets 1 row, and the outer max still returns at least
  // unit rows.
  const int32_t rows = std::max(1, (1 << 20) / std::max(w, 1));
  return std::max(unit, rows / unit * unit);
}

// pass(first row, row count) over the h rows in bands, cancel polled before each band: 0 or the
// poll's code (the rows above done).
template <typename Pass>
uint32_t InRowBands(int32_t w, int32_t h, const qmCancel &cancel, Pass pass, int32_t unit = 1) {
  // A negative height makes no bands. The lambda's 0 tells PollInBands that the band succeeded, so
  // only a poll's code ends the run early.
  return PollInBands(cancel, uint64_t(std::max(h, 0)), uint64_t(BandRows(w, unit)), [&](uint64_t y, uint64_t n) {
    pass(int32_t(y), int32_t(n));
    return 0u;
  });
}

// pitch is counted in 32-bit pixels, not bytes, and the 64-bit product keeps row offsets of large
// pictures from overflowing.
uint32_t *RowOf(const qmBitmapView &v, int32_t y) { return v.base + int64_t(y) * v.pitch; }

uint32_t Stretch(const qmBitmapView &v, int32_t w, int32_t h, const qmCancel &cancel) {
  // The two levels are 2 % and 99 % of the pixel count, so a 100 x 100 picture passes 200 and
  // 9900. The stretch covers the whole rectangle in one request, with the cancel inside it.
  const double n = double(w) * h;
  qmLevelStretchRequest req{v.base, w, h, v.pitch, 0.02 * n, 0.99 * n, v.pixelFormat, 4, cancel};
  return uint32_t(LevelStretchPixels(&req));
}

} // namespace

uint32_t ConvolveBitmap(int32_t operation, qmBitmap *bitmap, qmAlphaChannel *alpha, int32_t width, int32_t height,
                        double radius, double sigma, const qmBitmapView *view, const qmCancel &cancel) {
  // The negated test also sends NaN to 0.
  if (!(radius > 0)) radius = 0;
  if (radius == 0) sigma = 1.0;
  // Without a bitmap, only a blur of a given alpha channel runs, and every other combination
  // returns 0 with nothing done. That request carries no pixels and a pitch of 0.
  if (!bitmap) {
    if (operation != CONVOLVE_BLUR || !alpha) return 0;
    qmConvolveRequest req{nullptr, width, height, 0, QM_BITMAP_FORMAT, 4, alpha->memory, alpha->bytesPerRow, radius, sigma, operation, cancel};
    return uint32_t(ConvolvePixels(&req));
  }
  // A non-null view from the caller is used without locking again; this is how CharcoalBitmap
  // calls back in while it holds the lock.
  Locked l(bitmap, view);
  if (!l.ok()) return ERR_LOCKBMAP;
  if (!l.wide()) return 0;
  const qmBitmapView &v = l.view();
  qmConvolveRequest req{v.base, l.Width(width), l.Height(height), v.pitch, v.pixelFormat, 4,
                        alpha ? alpha->memory : nullptr, alpha ? alpha->bytesPerRow : 0, radius, sigma, operation, cancel};
  return uint32_t(ConvolvePixels(&req));
}

uint32_t SolarizeBitmap(qmBitmap *bitmap, int32_t width, int32_t height, int32_t threshold, const qmCancel &cancel) {
  Locked l(bitmap, nullptr);
  if (!l.ok()) return ERR_LOCKBMAP;
  if (!l.wide()) return 0;
  const qmBitmapView &v = l.view();
  const int32_t w = l.Width(width);
  return InRowBands(w, l.Height(height), cancel, [&](int32_t y, int32_t n) {
    // The threshold is clamped to 0..255, so out-of-range values act as the nearest end.
    SolarizePixels(RowOf(v, y), w, n, v.pitch, v.pixelFormat, std::clamp(threshold, 0, 255));
  });
}

uint32_t ContrastBitmap(qmBitmap *bitmap, int32_t width, int32_t height, int32_t sharpen, int32_t repeat,
                        const qmBitmapView *view, const qmCancel &cancel) {
  Locked l(bitmap, view);
  if (!l.ok()) return ERR_LOCKBMAP;
  // The lock is still taken and released when repeat is below 1 or the depth is wrong, and the
  // call returns 0.
  if (!l.wide() || repeat < 1) return 0;
  const qmBitmapView &v = l.view();
  const int32_t w = l.Width(width);
  // Each pixel's passes are its own: a band takes all of them before the next band starts.
  return InRowBands(w, l.Height(height), cancel, [&](int32_t y, int32_t n) {
    // Any non-zero sharpen maps to 1, and zero maps to -1.
    ContrastPixelsRepeated(RowOf(v, y), w, n, v.pitch, v.pixelFormat, sharpen ? 1 : -1, repeat);
  });
}

uint32_t ModulateBitmap(qmBitmap *bitmap, int32_t width, int32_t height, double brightness, double saturation,
                        double hue, const qmCancel &cancel) {
  // A round trip through HSL with truncation is not exact, so "no change" must not run it.
  if (brightness == 1.0 && saturation == 1.0 && hue == 1.0) return 0;
  // Infinite or NaN factors are refused before the bitmap is locked. Finite ones are clamped:
  // brightness and saturation to 0..1e7, hue to plus or minus 1e7.
  if (!std::isfinite(brightness) || !std::isfinite(saturation) || !std::isfinite(hue)) return ERR_WRONGUSAGE;
  brightness = std::clamp(brightness, 0.0, 1e7), saturation = std::clamp(saturation, 0.0, 1e7);
  hue = std::clamp(hue, -1e7, 1e7);
  Locked l(bitmap, nullptr);
  if (!l.ok()) return ERR_LOCKBMAP;
  if (!l.wide()) return 0;
  const qmBitmapView &v = l.view();
  // The three are factors, 1.0 changing nothing; the kernel takes percents. A hue of 1.0 is
  // therefore 100 % (no turn), 1.5 turns by a quarter circle and 0 or 2.0 by half a circle.
  const int32_t w = l.Width(width);
  return InRowBands(w, l.Height(height), cancel, [&](int32_t y, int32_t n) {
    // Brightness and saturation are truncated to whole percents, so 1.234 becomes 123, while hue
    // keeps its fraction. The request is rebuilt in each band from that band's first row.
    qmModulateRequest req{RowOf(v, y), w, n, v.pitch, v.pixelFormat, std::trunc(brightness * 100),
                          std::trunc(saturation * 100), hue * 100};
    ModulatePixels(&req);
  });
}

uint32_t SepiaToneBitmap(qmBitmap *bitmap, int32_t width, int32_t height, int32_t threshold, const qmCancel &cancel) {
  Locked l(bitmap, nullptr);
  if (!l.ok()) return ERR_LOCKBMAP;
  if (!l.wide()) return 0;
  const qmBitmapView &v = l.view();
  const int32_t w = l.Width(width), h = l.Height(height);
  // Sepia, level stretch and a contrast raise run in that order over the same rows. The first
  // non-zero code ends the chain and leaves the earlier passes applied.
  if (uint32_t code = InRowBands(w, h, cancel, [&](int32_t y, int32_t n) {
        SepiaPixels(RowOf(v, y), w, n, v.pitch, v.pixelFormat, std::clamp(threshold, 0, 255));
      }))
    return code;
  if (uint32_t code = Stretch(v, w, h, cancel)) return code;
  return InRowBands(w, h, cancel, [&](int32_t y, int32_t n) { ContrastPixels(RowOf(v, y), w, n, v.pitch, v.pixelFormat, 1); });
}

uint32_t GammaBitmap(qmBitmap *bitmap, int32_t width, int32_t height, double red, double green, double blue,
                     const qmCancel &cancel) {
  const double gammas[3] = {red, green, blue};
  uint8_t tables[3][256];
  int32_t flags = 0;
  for (int c = 0; c < 3; c++) {
    const double g = gammas[c] > 0 ? gammas[c] : 0; // not a number counts as 0 too
    if (g == 1.0) continue;
    // Bit c marks a channel whose table was filled. Tables of unflagged channels stay unwritten,
    // and flags goes to the kernel with them.
    flags |= 1 << c;
    for (int i = 0; i < 256; i++) {
      // Example: gamma 2.0 and i = 64 give 255 * sqrt(64 / 255) + 0.5, about 128.3, stored as 128.
      // A gamma of 0 writes 0 for every input, and the cap at 255 keeps the rounding from wrapping
      // the byte.
      const double v = g == 0 ? 0 : 255 * std::pow(i / 255.0, 1 / g) + 0.5;
      tables[c][i] = uint8_t(v >= 255 ? 255 : v);
    }
  }
  // All three gammas at 1.0 return before the bitmap is locked.
  if (!flags) return 0;
  Locked l(bitmap, nullptr);
  if (!l.ok()) return ERR_LOCKBMAP;
  if (!l.wide()) return 0;
  const qmBitmapView &v = l.view();
  const int32_t w = l.Width(width);
  return InRowBands(w, l.Height(height), cancel, [&](int32_t y, int32_t n) {
    qmGammaRequest req{RowOf(v, y), w, n, v.pitch, v.pixelFormat, tables[0], tables[1], tables[2], flags};
    GammaPixels(&req);
  });
}

uint32_t CharcoalBitmap(qmBitmap *bitmap, qmAlphaChannel *alpha, int32_t width, int32_t height, double radius,
                        double sigma, const qmCancel &cancel) {
  Locked l(bitmap, nullptr);
  if (!l.ok()) return ERR_LOCKBMAP;
  if (!l.wide()) return 0;
  const qmBitmapView &v = l.view();
  const int32_t w = l.Width(width), h = l.Height(height);
  // Each step works on the pixels the step before it left, and a non-zero code from any step ends
  // the chain with that code.
  if (uint32_t code = InRowBands(w, h, cancel, [&](int32_t y, int32_t n) {
        GrayPixels(RowOf(v, y), w, n, v.pixelFormat, v.pitch, 0);
      }))
    return code;
  // The edge pass gets no alpha, so the plane stays as it is, while the blur gets the caller's
  // alpha and blurs it too. Both passes reuse v, so ConvolveBitmap does not lock again.
  if (uint32_t err = ConvolveBitmap(CONVOLVE_EDGE, bitmap, nullptr, w, h, radius, sigma, &v, cancel)) return err;
  if (uint32_t err = ConvolveBitmap(CONVOLVE_BLUR, bitmap, alpha, w, h, radius, sigma, &v, cancel)) return err;
  if (uint32_t err = Stretch(v, w, h, cancel)) return err;
  return InRowBands(w, h, cancel, [&](int32_t y, int32_t n) {
    // Invert and grey run band by band, so a stop leaves some rows inverted and greyed and the
    // rest only stretched.
    InvertPixels(RowOf(v, y), w, n, v.pitch);
    GrayPixels(RowOf(v, y), w, n, v.pixelFormat, v.pitch, 0);
  });
}

uint32_t OilPaintBitmap(qmBitmap *bitmap, int32_t width, int32_t height, double radius, const qmCancel &cancel) {
  Locked l(bitmap, nullptr);
  if (!l.ok()) return ERR_LOCKBMAP;
  if (!l.wide()) return 0;
  const qmBitmapView &v = l.view();
  // The whole rectangle goes to the kernel in one request, with radius passed as given.
  qmOilPaintRequest req{v.base, l.Width(width), l.Height(height), v.pitch, v.pixelFormat, radius, cancel};
  return uint32_t(OilPaintPixels(&req));
}

uint32_t SwirlBitmap(qmBitmap *bitmap, qmMask *mask, qmAlphaChannel *alpha, int32_t width, int32_t height, int32_t degrees,
                     const qmCancel &cancel) {
  Locked l(bitmap, nullptr);
  if (!l.ok()) return ERR_LOCKBMAP;
  if (!l.wide()) return 0;
  const qmBitmapView &v = l.view();
  // Scratch tables, one entry per warp-table slot, handed to PrepareSwirl and freed when the
  // function returns.
  std::vector<double> sine(QM_WARP_TABLE_SIZE), cosine(QM_WARP_TABLE_SIZE);
  qmSwirlRequest req{};
  req.dst = v.base, req.dstPitch = v.pitch;
  req.sine = sine.data(), req.cosine = cosine.data();
  req.width = l.Width(width), req.height = l.Height(height);
  if (alpha) req.alpha = alpha->memory, req.alphaBytesPerRow = alpha->bytesPerRow;
  if (mask) req.mask = mask->memory, req.maskBytesPerRow = mask->bytesPerRow;
  req.cancel = cancel;
  PrepareSwirl(&req);
  // Degrees beyond a full turn are clamped, so 720 swirls as 359.
  return uint32_t(SwirlPixels(&req, std::clamp(degrees, -359, 359)));
}

uint32_t PixelateBitmap(qmBitmap *bitmap, qmMask *mask, qmAlphaChannel *alpha, int32_t width, int32_t height,
                        int32_t blockSize, const qmCancel &cancel) {
  // Block sizes of 1 or less return 0 before anything is locked.
  if (blockSize <= 1) return 0;
  Locked l(bitmap, nullptr);
  if (!l.ok()) return ERR_LOCKBMAP;
  if (!l.wide()) return 0;
  const qmBitmapView &v = l.view();
  uint8_t *m = mask ? mask->memory : nullptr, *a = alpha ? alpha->memory : nullptr;
  const int32_t mr = mask ? mask->bytesPerRow : 0, ar = alpha ? alpha->bytesPerRow : 0;
  const int32_t w = l.Width(width);
  // Bands of whole blocks, so that each block is one colour as in a single pass.
  return InRowBands(w, l.Height(height), cancel, [&](int32_t y, int32_t n) {
    // Mask and alpha rows are offset to the band's first row. The same pointers serve as source
    // and destination, so the pixelation is done in place.
    uint8_t *bm = m ? m + int64_t(y) * mr : nullptr, *ba = a ? a + int64_t(y) * ar : nullptr;
    qmPixelateRequest req{RowOf(v, y), RowOf(v, y), bm, bm, ba, ba, v.pitch, v.pitch, mr, mr, ar, ar, w, n, blockSize};
    PixelatePixels(&req);
  }, blockSize);
}

// The amplitude goes to the kernel as it stands and the further word as the phase level it
// keeps (a call with level -1), so the waves show at full strength in one pass; the wave count
// is also the wavelength in pixels.
uint32_t WaterRippleBitmap(qmBitmap *bitmap, qmMask *mask, qmAlphaChannel *alpha, int32_t width, int32_t height,
                           int32_t waves, int32_t amplitude, int32_t level, double centerX, double centerY,
                           const qmCancel &cancel) {
  Locked l(bitmap, nullptr);
  if (!l.ok()) return ERR_LOCKBMAP;
  if (!l.wide()) return 0;
  const qmBitmapView &v = l.view();
  const int32_t w = l.Width(width), h = l.Height(height);
  // An empty rectangle returns 0 before any table is allocated.
  if (w < 1 || h < 1) return 0;
  // NaN fails f >= 0 and becomes 0, and 1.7 becomes 1.
  auto fraction = [](double f) { return f >= 0 ? std::min(f, 1.0) : 0.0; }; // not a number: 0
  try {
    std::vector<double> sine(QM_WARP_TABLE_SIZE);
    // Not cleared first: the table is written whole, row by row between polls.
    std::unique_ptr<int32_t[]> distance(new int32_t[size_t(w) * size_t(h)]);
    qmRippleRequest req{};
    req.dst = v.base, req.dstPitch = v.pitch;
    req.waves = std::max(waves, 1);
    req.wavelength = req.waves;
    req.amplitude = amplitude;
    req.storedLevel = level;
    req.sine = sine.data(), req.distance = distance.get();
    // Example: centerX 0.5 on a 640-wide picture gives column 320, and centerY 0.25 on 480 rows
    // gives row 120, so maxDistance is 320.
    req.centerX = int32_t(fraction(centerX) * w), req.centerY = int32_t(fraction(centerY) * h);
    req.maxDistance = std::max(req.centerX, req.centerY);
    req.width = w, req.height = h;
    if (alpha) req.alpha = alpha->memory, req.alphaBytesPerRow = alpha->bytesPerRow;
    if (mask) req.mask = mask->memory, req.maskBytesPerRow = mask->bytesPerRow;
    req.cancel = cancel;
    PrepareRipple(&req);
    // A stop after the preparation returns before any pixel moves.
    if (uint32_t code = PollCancel(cancel)) return code;
    return uint32_t(RipplePixels(&req, -1));
  } catch (const std::bad_alloc &) {
    // A failed allocation of either table returns ERR_MEM with the picture unchanged, and Locked
    // releases the lock on the way out.
    return ERR_MEM;
  }
}

uint32_t BitmapToGray(qmBitmap *bitmap, int32_t width, int32_t height, int32_t threshold, const qmBitmapView *view,
                      const qmCancel &cancel) {
  Locked l(bitmap, view);
  if (!l.ok()) return ERR_LOCKBMAP;
  if (!l.wide()) return 0;
  const qmBitmapView &v = l.view();
  const int32_t w = l.Width(width), h = l.Height(height);
  if (w < 1) return 0;
  // These bands are not rounded to a unit: w = 2048 gives 512 rows per band.
  const int32_t band = std::max(1, (1 << 20) / w);
  for (int32_t y = 0; y < h; y += band) {
    if (uint32_t code = PollCancel(cancel)) return code;
    // The last band takes only the rows left, so h = 1200 with 512-row bands ends with a band of
    // 176.
    GrayPixels(v.base + int64_t(y) * v.pitch, w, std::min(band, h - y), v.pixelFormat, v.pitch, threshold);
  }
  return 0;
}

uint32_t MonochromeBitmap(qmBitmap *bitmap, int32_t width, int32_t height, int32_t dither, const qmCancel &cancel) {
  // Without dithering, the call is a BitmapToGray pass with threshold 1.
  if (!dither) return BitmapToGray(bitmap, width, height, 1, nullptr, cancel);
  Locked l(bitmap, nullptr);
  if (!l.ok()) return ERR_LOCKBMAP;
  if (!l.wide()) return 0;
  const qmBitmapView &v = l.view();
  const int32_t w = l.Width(width), h = l.Height(height);
  if (w < 1 || h < 1) return 0;
  std::vector<uint8_t> indices;
  try {
    // One palette index per pixel, packed w per row with no padding.
    indices.resize(size_t(w) * h);
  } catch (const std::bad_alloc &) {
    return ERR_MEM;
  }
  uint32_t palette[256] = {};
  // count is passed by address and read back after the call as the number of palette entries.
  int32_t count = 2;
  // The quantizer fails alike for a stop and for want of memory: the code its polls heard tells.
  struct Heard {
    const qmCancel &cancel;
    uint32_t code;
  } heard{cancel, 0};
  const qmCancel listened{[](void *ud) {
                            auto *h = static_cast<Heard *>(ud);
                            return h->code = PollCancel(h->cancel);
                          },
                          &heard};
  qmQuantizeRequest q = {v.base, v.pixelFormat, 4, w, h, v.pitch, indices.data(), palette, &count, 0xFFFFFFFFu, 0, 1, 0,
                         cancel.poll ? listened : qmCancel{}};
  QuantizePalette(&q);
  // A failure with no code heard is reported as ERR_MEM.
  if (!q.result) return heard.code ? heard.code : uint32_t(ERR_MEM);
  // The palette's order is the quantizer's: the brighter entry is the one that becomes white.
  const bool swap = count == 2 && PixelIntensity(palette[0]) > PixelIntensity(palette[1]);
  // With a single entry brighter than 128, every index becomes 1. Otherwise swap is false and the
  // indices are mapped by *i != 0.
  const bool single = count < 2 && PixelIntensity(palette[0]) > 128;
  return InRowBands(w, h, cancel, [&](int32_t y, int32_t n) {
    uint8_t *rows = indices.data() + int64_t(y) * w;
    // Indices are rewritten to 0 or 1. With swap, index 0 becomes 1 and 1 becomes 0; without it,
    // any non-zero index becomes 1.
    for (uint8_t *i = rows; i < rows + int64_t(n) * w; i++) *i = single ? 1 : uint8_t(swap ? *i == 0 : *i != 0);
    IndexToMonochromePixels(RowOf(v, y), w, n, v.pixelFormat, v.pitch, rows);
  });
}

uint32_t TintBitmap(qmBitmap *bitmap, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t rgb, int32_t level,
                    const qmCancel &cancel) {
  Locked l(bitmap, nullptr);
  if (!l.ok()) return ERR_LOCKBMAP;
  if (!l.wide()) return 0;
  const qmBitmapView &v = l.view();
  // The rectangle is kept inside the picture: the kernel does not clip.
  const int32_t x0 = std::clamp(x, 0, v.width), y0 = std::clamp(y, 0, v.height);
  // Example: x = -10 and width = 50 on a 30-pixel picture give x0 = 0 and x1 = 30. The 64-bit sum
  // keeps x + width from overflowing, and clamping to x0 keeps the width non-negative.
  const int32_t x1 = int32_t(std::clamp<int64_t>(int64_t(x) + width, x0, v.width));
  const int32_t y1 = int32_t(std::clamp<int64_t>(int64_t(y) + height, y0, v.height));
  // In bands of rows, between which a cancel is heard.
  constexpr int32_t kBand = 256;
  for (int32_t top = y0; top < y1; top += kBand) {
    if (uint32_t code = PollCancel(cancel)) return code;
    // Only the low 24 bits of rgb are passed, and level is clamped to 0..255.
    qmTintRequest req{v.base, x0, top, x1 - x0, std::min(kBand, y1 - top), rgb & 0xFFFFFF, std::clamp(level, 0, 255),
                      v.pitch, v.pixelFormat};
    TintPixels(&req);
  }
  return 0;
}

uint32_t MixBitmap(qmBitmap *dst, const qmBitmap *src, const qmMask *mask, int32_t srcX, int32_t srcY, int32_t dstX,
                   int32_t dstY, int32_t width, int32_t height, int32_t level, const qmAlphaChannel *alpha,
                   const qmCancel &cancel) {
  level = std::clamp(level, 0, 255);
  if (alpha) {
    // A scratch plane the size of the source plane holds the level-scaled bytes, so the caller's
    // plane is never written.
    qmAlphaChannel *scaled = AllocAlphaChannel(AlphaPlaneWidth(alpha), PlaneHeight(alpha), 0);
    if (!scaled) return ERR_MEM;
    // The plane's rows are scaled band by band, just before the band that reads them.
    const int32_t rows = std::min(PlaneHeight(alpha), PlaneHeight(scaled));
    const int32_t bytes = std::min(alpha->bytesPerRow, scaled->bytesPerRow);
    const uint32_t code = InRowBands(width, height, cancel, [&](int32_t y, int32_t n) {
      // The rows this band reads, srcY + y up to srcY + y + n, are clamped to the plane: srcY =
      // -5, y = 0 and n = 10 scale rows 0 to 5. Each band scales its rows just before blitting
      // them.
      const int32_t first = std::clamp(srcY + y, 0, rows), last = std::clamp(srcY + y + n, 0, rows);
      ScaleAlphaBytes(alpha->memory + int64_t(first) * alpha->bytesPerRow,
                      scaled->memory + int64_t(first) * scaled->bytesPerRow, level, bytes, last - first);
      BltAlphaBitmap(src, srcX, srcY + y, dst, dstX, dstY + y, width, n, scaled);
    });
    // The scratch plane is freed both on completion and on a stop, and the poll's code is
    // returned.
    FreeAlphaChannel(scaled);
    return code;
  }
  qmBitmapView s;
  // The source is locked by hand. The destination's lock belongs to d, whose destructor unlocks
  // after the UnlockBitmap below.
  if (!LockBitmap(src, &s)) return ERR_LOCKBMAP;
  Locked d(dst, nullptr);
  uint32_t code = 0;
  if (d.ok()) {
    const qmBitmapView &v = d.view();
    // The size is cut to what fits in both pictures from the given corners. A result of 0 or less,
    // or any negative coordinate, skips the mix and still returns 0.
    width = std::min({width, s.width - srcX, v.width - dstX});
    height = std::min({height, s.height - srcY, v.height - dstY});
    // Both sides must share the pixel format: the kernel converts through one.
    if (d.wide() && s.bytesPerPixel == 4 && s.pixelFormat == v.pixelFormat && width > 0 && height > 0 && srcX >= 0 &&
        srcY >= 0 && dstX >= 0 && dstY >= 0) {
      code = InRowBands(width, height, cancel, [&](int32_t y, int32_t n) {
        // Mask rows follow the source rows. srcX goes to the kernel alongside the mask row instead
        // of being added to the pointer.
        const uint8_t *m = mask ? mask->memory + size_t(srcY + y) * mask->bytesPerRow : nullptr;
        qmMixRequest req{s.base + size_t(srcY + y) * s.pitch + srcX, v.base + size_t(dstY + y) * v.pitch + dstX, m, srcX,
                         width, n, level, v.pixelFormat, s.pitch, v.pitch, mask ? mask->bytesPerRow : 0, nullptr, 0};
        MixPixels(&req);
      });
    }
  }
  UnlockBitmap();
  // A failed destination lock still unlocks the source before returning ERR_LOCKBMAP.
  return d.ok() ? code : uint32_t(ERR_LOCKBMAP);
}

qmAlphaChannel *CreateShadowAlpha(const qmAlphaChannel *alpha, const qmMask *mask, int32_t x, int32_t y, int32_t width,
                                  int32_t height, double radius, double sigma, int32_t value, int32_t hard,
                                  int32_t secondBlur, const qmCancel &cancel) {
  // NaN and negative radii count as 0, and a radius past the picture side gives null before
  // anything is allocated.
  if (!(radius > 0)) radius = 0;
  if (radius > QM_MAX_PICTURE_SIDE) return nullptr;
  const int32_t r = int32_t(radius);
  // Example: 100 x 60 with radius 7.6 gives r = 7 and a 114 x 74 plane, with the shape placed at
  // (7, 7). The 64-bit sums keep the limit check from overflowing.
  const int64_t w = int64_t(width) + 2 * r, h = int64_t(height) + 2 * r;
  if (width < 1 || height < 1 || w > QM_MAX_PICTURE_SIDE || h > QM_MAX_PICTURE_SIDE) return nullptr;
  qmAlphaChannel *a = AllocAlphaChannel(int32_t(w), int32_t(h), 1);
  if (!a) return nullptr;
  const uint8_t v = uint8_t(std::clamp(value, 0, 255));
  // The alpha channel takes precedence over the mask, and either over the plain rectangle; each
  // draws the clamped value into the centre.
  if (alpha) CombineAlphaRect(alpha, x, y, a, r, r, width, height, 6, v);
  else if (mask) MaskToAlphaRect(mask, x, y, a, r, r, width, height, v);
  else FillAlphaRect(a, r, r, width, height, v);
  // The blur always runs, even with a radius of 0.
  uint32_t code = ConvolveBitmap(CONVOLVE_BLUR, nullptr, a, int32_t(w), int32_t(h), radius, sigma, nullptr, cancel);
  if (!code && hard)
    for (int64_t row = 0; row < h && !(row % 256 == 0 && (code = PollCancel(cancel))); row++) {
      uint8_t *p = a->memory + row * a->bytesPerRow;
      for (int64_t col = 0; col < w; col++) p[col] = p[col] ? 255 : 0;
    }
  if (!code && alpha && secondBlur)
    code = ConvolveBitmap(CONVOLVE_BLUR, nullptr, a, int32_t(w), int32_t(h), radius / 2, radius / 6, nullptr, cancel);
  // Any non-zero code from a blur or a poll frees the plane, so null also stands for a stop.
  if (code) {
    FreeAlphaChannel(a);
    return nullptr;
  }
  return a;
}

uint32_t DistortBitmap(const qmBitmap *bitmap, const qmMask *mask, const qmAlphaChannel *alpha, int32_t width,
                       int32_t height, int32_t method, int32_t paramCount, const double *params, int32_t smooth,
                       qmDistortOutputs *out, const qmCancel &cancel) {
  *out = qmDistortOutputs{};
  qmBitmapView v;
  if (!LockBitmap(bitmap, &v)) return ERR_LOCKBMAP;
  struct Unlock {
    ~Unlock() { UnlockBitmap(); }
  } unlock;
  // Other depths are refused, and the lock is released by unlock.
  if (v.bytesPerPixel != 4) return ERR_WRONGUSAGE;
  qmDistortRequest req{};
  req.method = method;
  req.paramCount = std::clamp(paramCount, 0, 17); // more than 16 is refused by the preparation
  // At most 16 values are read from params, and a negative count reads none.
  for (int32_t k = 0; k < std::min(paramCount, 16); k++) req.params[k] = params[k];
  req.src = {v.base, std::min(width, v.width), std::min(height, v.height), v.pitch, mask ? mask->memory : nullptr,
             mask ? mask->bytesPerRow : 0, alpha ? alpha->memory : nullptr, alpha ? alpha->bytesPerRow : 0};
  req.smooth = smooth;
  req.cancel = cancel;
  if (int32_t err = PrepareDistortion(&req)) return uint32_t(err);
  // Only now, with the size known to be within the limits, is anything allocated.
  const int32_t rw = req.resultWidth, rh = req.resultHeight;
  qmBitmap *b = AllocBitmap(rw, rh);
  // Whether the result carries a mask or an alpha plane depends on the source planes and smooth,
  // as the two predicates decide.
  qmMask *m = DistortResultHasMask(req.src, smooth) ? AllocMask(rw, rh, 1) : nullptr;
  qmAlphaChannel *a = DistortResultHasAlpha(req.src, smooth) ? AllocAlphaChannel(rw, rh, 1) : nullptr;
  if (!b || (DistortResultHasMask(req.src, smooth) && !m) || (DistortResultHasAlpha(req.src, smooth) && !a)) {
    if (b) FreeBitmap(b);
    if (m) FreeMask(m);
    if (a) FreeAlphaChannel(a);
    return ERR_MEM;
  }
  // The result's pitch is bytesPerRow / 4, counted in pixels like a locked view's pitch.
  req.dst = {b->pixels, rw, rh, b->bytesPerRow / 4, m ? m->memory : nullptr, m ? m->bytesPerRow : 0,
             a ? a->memory : nullptr, a ? a->bytesPerRow : 0};
  // A render failure or stop frees every new plane, leaving out zeroed.
  if (int32_t code = RenderDistortion(&req)) {
    FreeBitmap(b);
    if (m) FreeMask(m);
    if (a) FreeAlphaChannel(a);
    return uint32_t(code);
  }
  *out = {b, m, a, rw, rh};
  return 0;
}
