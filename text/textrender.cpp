// The run renderer: one picture for a laid-out block. Every run's glyphs are drawn into a
// coverage plane of bytes (0..255) the width of the picture and one line high; synthetic
// styles work on that plane, and the shadow, the edge and the glyphs are composed from it into
// the picture by the coverage and alpha kernels.
#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/alpha_kernels.h"
#include "graphics/alphaops.h"
#include "graphics/blend_kernels.h"
#include "graphics/blit.h"
#include "graphics/geometry.h"
#include "graphics/pixelformat.h"
#include "platform/memory.h"
#include "runtime/errcodes.h"
#include "text/textlayout.h"

namespace {

struct Picture {
  qmBitmap *bitmap;
  qmMask *mask;
  qmAlphaChannel *alpha;
  int32_t width, height;
};

// One run's glyph coverage: a line high, as wide as the columns the run may ink.
struct Coverage {
  std::vector<uint8_t> bytes;
  int32_t width = 0, height = 0;
  uint8_t &At(int32_t x, int32_t y) { return bytes[size_t(y) * size_t(width) + size_t(x)]; }
  // The plane as the kernels take it.
  qmAlphaChannel Plane() { return {bytes.data(), width, height, width, 1}; }
};

uint32_t Transparency(uint32_t color) { return color >> 24; }
uint8_t Opacity(uint32_t color) { return uint8_t(255 - (color >> 24)); }

// The box of a plane's bytes that are not 0: [x0, x1) x [y0, y1), empty when x1 is 0.
struct Ink {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x1 <= x0; }
};

// Whether the n bytes from p are all 0, looked at eight at a time.
bool AllZero(const uint8_t *p, int32_t n) {
  uint64_t any = 0;
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    any |= word;
  }
  for (; i < n; i++) any |= p[i];
  return any == 0;
}

Ink InkOf(const qmAlphaChannel &plane) {
  Ink ink{plane.width, plane.height, 0, 0};
  for (int32_t y = 0; y < plane.height; y++) {
    const uint8_t *row = plane.memory + size_t(y) * size_t(plane.bytesPerRow);
    if (AllZero(row, plane.width)) continue;
    int32_t x = 0;
    while (x + 8 <= plane.width && AllZero(row + x, 8)) x += 8;
    while (!row[x]) x++;
    int32_t last = plane.width;
    while (last - 8 >= x && AllZero(row + last - 8, 8)) last -= 8;
    last--;
    while (!row[last]) last--;
    ink.x0 = std::min(ink.x0, x), ink.x1 = std::max(ink.x1, last + 1);
    ink.y0 = std::min(ink.y0, y), ink.y1 = y + 1;
  }
  if (ink.x1 <= ink.x0) ink = {};
  return ink;
}

// Calls op(first row, rows) over the rows [from, to) in bands, polling the cancel before each
// band: 0, or the poll's code with the rows after that band untouched.
template <class Op>
uint32_t InBands(int32_t from, int32_t to, int32_t band, const qmCancel &cancel, Op op) {
  for (int32_t y = from; y < to; y += band) {
    if (uint32_t code = PollCancel(cancel)) return code;
    op(y, std::min(band, to - y));
  }
  return 0;
}

// The colour through the inked part of a coverage plane lying at (ox, oy) of the picture, by a
// coverage mode; the alpha modes write the picture's alpha scaled by level.
uint32_t Cover(Picture *pic, const qmAlphaChannel &plane, const Ink &ink, int32_t ox, int32_t oy, uint32_t color,
               int32_t mode, int32_t level, int32_t band, const qmCancel &cancel) {
  return InBands(ink.y0, ink.y1, band, cancel, [&](int32_t y, int32_t rows) {
    BltAlphaChannelClipped(&plane, nullptr, ink.x0, y, pic->bitmap, ox + ink.x0, oy + y, ink.x1 - ink.x0, rows,
                           color, mode, pic->alpha, level);
  });
}

// The inked part of a coverage plane lying at (ox, oy) combined into the picture's alpha by an
// alpha mode (CombineAlphaPixels) with value.
uint32_t CombineInto(Picture *pic, qmAlphaChannel &plane, const Ink &ink, int32_t ox, int32_t oy, int32_t mode,
                     int32_t value, int32_t band, const qmCancel &cancel) {
  return InBands(ink.y0, ink.y1, band, cancel, [&](int32_t y, int32_t rows) {
    CombineAlphaRect(&plane, ink.x0, y, pic->alpha, ox + ink.x0, oy + y, ink.x1 - ink.x0, rows, mode, value);
  });
}

// A glyph shape without shades (bytes 0 or 255) at (ox, oy): its pixels take the colour; under
// them the alpha becomes the colour's opacity, or the mask bits are set (the bits beside the
// glyphs, of an edge or a shadow drawn before, stay).
uint32_t BlitGlyphPlane(Picture *pic, qmAlphaChannel &plane, int32_t ox, int32_t oy, uint32_t color, int32_t band,
                        const qmCancel &cancel) {
  const Ink ink = InkOf(plane);
  if (ink.Empty()) return 0;
  return InBands(ink.y0, ink.y1, band, cancel, [&](int32_t y, int32_t rows) {
    const int32_t w = ink.x1 - ink.x0;
    BltAlphaChannelClipped(&plane, nullptr, ink.x0, y, pic->bitmap, ox + ink.x0, oy + y, w, rows, color,
                           QM_COVER_STENCIL, nullptr, 255);
    if (pic->alpha) CombineAlphaRect(&plane, ink.x0, y, pic->alpha, ox + ink.x0, oy + y, w, rows, 6, Opacity(color));
    else MaskFromAlphaRect(&plane, ink.x0, y, pic->mask, ox + ink.x0, oy + y, w, rows, MASKOR);
  });
}

// A coverage composed over the picture as the only thing there: its bytes into the alpha
// (as they are for an opaque colour, scaled by the opacity for a transparent one), and the
// colour into every covered pixel.
uint32_t ComposePlain(Picture *pic, qmAlphaChannel &plane, const Ink &ink, int32_t ox, int32_t oy, uint32_t color,
                      int32_t band, const qmCancel &cancel) {
  const bool opaque = Transparency(color) == 0;
  if (uint32_t code = CombineInto(pic, plane, ink, ox, oy, opaque ? 1 : 4, Opacity(color), band, cancel)) return code;
  return Cover(pic, plane, ink, ox, oy, color, QM_COVER_STENCIL, 255, band, cancel);
}

// The widened coverage of an anti-aliased edge: per pixel the sum of the (2e + 1)^2 stamps of
// the glyph coverage divided by 2e + 1 and cut to 255, in the 16-bit entries the coverage
// kernel reads. Entry (x, y) lies e pixels left of and above the glyph plane's (x, y).
struct EdgeSums {
  std::vector<uint16_t> entries;
  int32_t width = 0, height = 0;
  qmCoverage16 View() const { return {entries.data(), width, width, height}; }
};

// Target bytes under the entries that are not 0 become the entry, or entry * (255 - t) / 255
// for a transparency t; entries of 0 leave the byte.
void BlendCoverageToAlpha(const qmCoverage16 &src, int32_t srcX, int32_t srcY, qmAlphaChannel *target, int32_t x,
                          int32_t y, int32_t width, int32_t height, uint32_t t) {
  qmBlitRect r{srcX, srcY, x, y, width, height};
  if (!ClipBlitRect(nullptr, &r, src.width, src.height, AlphaPlaneWidth(target), PlaneHeight(target), 0)) return;
  for (int32_t row = 0; row < r.height; row++) {
    const uint16_t *s = src.entries + size_t(r.srcY + row) * size_t(src.rowLength) + r.srcX;
    uint8_t *d = target->memory + size_t(r.dstY + row) * size_t(target->bytesPerRow) + r.dstX;
    for (int32_t i = 0; i < r.width; i++)
      if (s[i]) d[i] = uint8_t(t ? s[i] * (255 - t) / 255 : s[i] & 0xFF);
  }
}

// Widens a coverage plane by r around (x, y) of the picture: the plane is stamped at every
// offset (i, j), 0 <= i, j <= 2r, from (x, y); every pixel a stamp covers (its sum is not 0)
// takes the colour (the alpha alone carries the coverage: a blend over the cleared picture
// would darken the faint rim twice over, once in its colour and once in its alpha); the stamps'
// sum, divided by 2r + 1 and cut to 255, goes into sums and from there into the picture's alpha
// (scaled by 255 - transparency). The sums are added in 32 bits: 16 would wrap for the largest
// edges over solid glyphs and punch holes into them. 0 or the cancel's code (polled between
// bands of columns).
uint32_t BoxBlurAlpha(qmAlphaChannel &plane, EdgeSums *sums, Picture *pic, int32_t r, int32_t x, int32_t y,
                      uint32_t color, int32_t band, const qmCancel &cancel) {
  sums->width = plane.width + 2 * r;
  sums->height = plane.height + 2 * r;
  sums->entries.assign(size_t(sums->width) * size_t(sums->height), 0);
  const Ink ink = InkOf(plane);
  if (ink.Empty()) return 0;
  const uint32_t word = CanonicalToPixel(pic->bitmap->pixelFormat, color & 0xFFFFFF);
  const int32_t pitch = pic->bitmap->bytesPerRow / 4;
  // Rows first, then columns, over the inked part.
  const int32_t w = ink.x1 - ink.x0 + 2 * r, h = ink.y1 - ink.y0 + 2 * r;
  std::vector<uint32_t> rows(size_t(w) * size_t(ink.y1 - ink.y0), 0);
  std::vector<uint32_t> column(size_t(h), 0);
  for (int32_t sy = ink.y0; sy < ink.y1; sy++) {
    const uint8_t *c = plane.memory + size_t(sy) * size_t(plane.bytesPerRow);
    uint32_t *out = &rows[size_t(sy - ink.y0) * size_t(w)];
    for (int32_t sx = ink.x0; sx < ink.x1; sx++)
      if (c[sx])
        for (int32_t k = 0; k <= 2 * r; k++) out[sx - ink.x0 + k] += c[sx];
  }
  for (int32_t cx = 0; cx < w; cx++) {
    if (cx % band == 0)
      if (uint32_t code = PollCancel(cancel)) return code;
    std::fill(column.begin(), column.end(), 0);
    for (int32_t sy = 0; sy < ink.y1 - ink.y0; sy++)
      if (uint32_t v = rows[size_t(sy) * size_t(w) + size_t(cx)])
        for (int32_t k = 0; k <= 2 * r; k++) column[size_t(sy + k)] += v;
    const int32_t px = x + ink.x0 + cx;
    for (int32_t cy = 0; cy < h; cy++) {
      const uint32_t sum = column[size_t(cy)];
      sums->entries[size_t(ink.y0 + cy) * size_t(sums->width) + size_t(ink.x0 + cx)] =
          uint16_t(std::min<uint32_t>(sum / uint32_t(2 * r + 1), 255));
      const int32_t py = y + ink.y0 + cy;
      if (sum && px >= 0 && px < pic->width && py >= 0 && py < pic->height)
        pic->bitmap->pixels[size_t(py) * size_t(pitch) + size_t(px)] = word;
    }
  }
  BlendCoverageToAlpha(sums->View(), ink.x0, ink.y0, pic->alpha, x + ink.x0, y + ink.y0, w, h, Transparency(color));
  return 0;
}

// The glyph shape stamped at every offset -e..e in both directions: the union of the stamps.
Coverage Dilate(Coverage &src, int32_t e) {
  Coverage out;
  out.width = src.width + 2 * e;
  out.height = src.height + 2 * e;
  out.bytes.assign(size_t(out.width) * size_t(out.height), 0);
  std::vector<uint8_t> rows(size_t(out.width) * size_t(src.height), 0);
  for (int32_t y = 0; y < src.height; y++)
    for (int32_t x = 0; x < src.width; x++)
      if (src.At(x, y)) std::fill_n(&rows[size_t(y) * size_t(out.width) + size_t(x)], 2 * e + 1, uint8_t(255));
  for (int32_t y = 0; y < src.height; y++)
    for (int32_t x = 0; x < out.width; x++)
      if (rows[size_t(y) * size_t(out.width) + size_t(x)])
        for (int32_t k = 0; k <= 2 * e; k++) out.At(x, y + k) = 255;
  return out;
}

void ShadowOffset(const qmTextStyle &s, int32_t *dx, int32_t *dy) {
  int32_t d = s.shadowDistance;
  static const int32_t kX[8] = {0, 1, 1, 1, 0, -1, -1, -1}, kY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
  int32_t dir = s.shadowDirection >= 0 && s.shadowDirection < 8 ? s.shadowDirection : 3;
  *dx = kX[dir] * d;
  *dy = kY[dir] * d;
}

// Shadow, edge and glyphs of a run whose glyphs have no shades (a mask picture, or a run drawn
// without anti-aliasing into an alpha picture), the glyph plane lying at (ox, py).
uint32_t PaintHardRun(Picture *pic, Coverage &cov, const qmTextStyle &s, int32_t ox, int32_t py, int32_t band,
                      const qmCancel &cancel) {
  const int32_t e = s.edgeSize;
  if (s.style & QM_STYLE_SHADOW) {
    int32_t dx, dy;
    ShadowOffset(s, &dx, &dy);
    uint32_t code;
    if (s.style & QM_STYLE_EDGE) {
      Coverage wide = Dilate(cov, e);
      qmAlphaChannel plane = wide.Plane();
      code = BlitGlyphPlane(pic, plane, ox + dx - e, py + dy - e, s.shadowColor, band, cancel);
    } else {
      qmAlphaChannel plane = cov.Plane();
      code = BlitGlyphPlane(pic, plane, ox + dx, py + dy, s.shadowColor, band, cancel);
    }
    if (code) return code;
  }
  if (s.style & QM_STYLE_EDGE) {
    Coverage wide = Dilate(cov, e);
    qmAlphaChannel plane = wide.Plane();
    if (uint32_t code = BlitGlyphPlane(pic, plane, ox - e, py - e, s.edgeColor, band, cancel)) return code;
  }
  qmAlphaChannel plane = cov.Plane();
  return BlitGlyphPlane(pic, plane, ox, py, s.color, band, cancel);
}

// Shadow, edge and glyphs of an anti-aliased run, the glyph plane lying at (ox, py) of an alpha
// picture. The glyphs go over what the run drew before them:
// - alone, the coverage goes into the alpha and the colour into the covered pixels;
// - over a shadow or an edge, the alpha moves toward the colour's opacity by the coverage and the
//   colour comes in by its share of the result (CoverAlpha). Over an opaque edge opaque letters
//   blend in by their coverage and the alpha stays; where the edge is faint (it is averaged, and
//   thin strokes leave it so) they make it as opaque as they are; a soft rim over an opaque
//   shadow stays opaque, a faint one over a translucent edge stays faint, and a wholly
//   transparent colour cuts its coverage out of the edge and paints nothing.
// A transparent colour keeps its opacity in every case.
uint32_t PaintSmoothRun(Picture *pic, Coverage &cov, EdgeSums *sums, const qmTextStyle &s, int32_t ox, int32_t py,
                        int32_t band, const qmCancel &cancel) {
  qmAlphaChannel plane = cov.Plane();
  const Ink ink = InkOf(plane);
  const bool shadow = (s.style & QM_STYLE_SHADOW) != 0, edge = (s.style & QM_STYLE_EDGE) != 0;
  const int32_t e = s.edgeSize;
  uint32_t code = 0;
  if (shadow) {
    int32_t dx, dy;
    ShadowOffset(s, &dx, &dy);
    code = edge ? BoxBlurAlpha(plane, sums, pic, e, ox + dx - e, py + dy - e, s.shadowColor, band, cancel)
                : ComposePlain(pic, plane, ink, ox + dx, py + dy, s.shadowColor, band, cancel);
    if (code) return code;
  }
  if (edge) {
    if (shadow) {
      // The shadow's sums are the edge's shape too.
      const qmCoverage16 wide = sums->View();
      code = ink.Empty() ? 0 : InBands(ink.y0, ink.y1 + 2 * e, band, cancel, [&](int32_t y, int32_t rows) {
        BltAlphaChannelClipped(nullptr, &wide, ink.x0, y, pic->bitmap, ox + ink.x0 - e, py - e + y,
                               ink.x1 - ink.x0 + 2 * e, rows, s.edgeColor, QM_COVER_ALPHA16, pic->alpha,
                               Opacity(s.edgeColor));
      });
    } else {
      code = BoxBlurAlpha(plane, sums, pic, e, ox - e, py - e, s.edgeColor, band, cancel);
    }
    if (code) return code;
  }
  if (ink.Empty()) return 0;
  if (!edge && !shadow) return ComposePlain(pic, plane, ink, ox, py, s.color, band, cancel);
  return Cover(pic, plane, ink, ox, py, s.color, QM_COVER_ALPHA, Opacity(s.color), band, cancel);
}

// The run's glyphs into the coverage plane with the pen at x; synthetic styles for engines
// that cannot draw them. 0, or the cancel's code (polled between bands of that many rows once
// the glyphs are drawn) with the plane unfinished.
uint32_t DrawRunGlyphs(const char *text, const qmTextRun &run, int32_t encoding, int32_t x, Coverage &cov,
                       int32_t band, const qmCancel &cancel) {
  qmFont *font = run.style.font;
  bool antiAlias = (run.style.style & QM_STYLE_ANTIALIAS) != 0;
  int32_t engineStyle = run.style.style & (QM_STYLE_BOLD | QM_STYLE_ITALIC | QM_STYLE_ANTIALIAS);
  if (antiAlias) {
    qmMask plane{cov.bytes.data(), cov.width, cov.height, cov.width, 1};
    RenderFontText(font, &plane, nullptr, x, 0, text, run.length, engineStyle, encoding, nullptr, kGlyphPlane);
  } else {
    int32_t bytesPerRow = cov.width / 8 + 1;
    std::vector<uint8_t> bits(size_t(bytesPerRow) * size_t(cov.height), 0);
    qmMask plane{bits.data(), cov.width, cov.height, bytesPerRow, 1};
    RenderFontText(font, &plane, nullptr, x, 0, text, run.length, engineStyle, encoding, nullptr, kGlyphPlane);
    for (int32_t y = 0; y < cov.height; y++) {
      if (y % band == 0)
        if (uint32_t code = PollCancel(cancel)) return code;
      for (int32_t px = 0; px < cov.width; px++)
        if (bits[size_t(y) * size_t(bytesPerRow) + size_t(px / 8)] & (0x80 >> (px % 8))) cov.At(px, y) = 255;
    }
  }
  if (!font) return 0;
  // The system engine draws bold and italic itself; the underline is drawn here for every font.
  bool synthetic = !IsNativeFont(font);
  int32_t baseline = font->baseline, height = font->height;
  if (synthetic && !antiAlias && (run.style.style & QM_STYLE_BOLD))
    for (int32_t y = 0; y < cov.height; y++)
      for (int32_t px = cov.width - 1; px > 0; px--) cov.At(px, y) = std::max(cov.At(px, y), cov.At(px - 1, y));
  if (synthetic && !antiAlias && (run.style.style & QM_STYLE_ITALIC)) {
    std::vector<uint8_t> row(size_t(cov.width));
    for (int32_t y = 0; y < cov.height; y++) {
      int32_t shift = baseline - 1 - y;
      shift = shift >= 0 ? shift / 2 : -((-shift + 1) / 2);  // floor of half
      for (int32_t px = 0; px < cov.width; px++) {
        int32_t from = px - shift;
        row[size_t(px)] = from >= 0 && from < cov.width ? cov.At(from, y) : 0;
      }
      std::memcpy(&cov.At(0, y), row.data(), row.size());
    }
  }
  if (run.style.style & QM_STYLE_UNDERLINED) {
    int32_t d = height - baseline;
    int32_t thickness = std::max(1, d / 3);
    int32_t top = d == 0 ? baseline : d == 1 ? baseline + 1 : baseline + std::max(1, d / 3);
    for (int32_t y = top; y < top + thickness && y < cov.height; y++)
      for (int32_t px = x; px < x + run.extent.width && px < cov.width; px++)
        if (y >= 0 && px >= 0) cov.At(px, y) = 255;
  }
  return 0;
}

// Colour glyphs keep their own pixels: they are drawn with their mask into a scratch line,
// the underline bar goes in there in the run colour, and the line is copied into the picture
// through its mask, slanted row by row for italic. Under the copied pixels the picture's mask
// bits are set, or its alpha takes the run colour's opacity. False without memory.
bool PaintColourRun(Picture *pic, const qmTextRun &run, const char *text, int32_t encoding, int32_t px, int32_t py,
                    int32_t height) {
  qmFont *font = run.style.font;
  const int32_t width = pic->width;
  qmBitmap *scratch = AllocBitmap(width, height);
  qmMask *scratchMask = AllocMask(width, height, 1);
  if (!scratch || !scratchMask) {
    if (scratch) FreeBitmap(scratch);
    if (scratchMask) FreeMask(scratchMask);
    return false;
  }
  FillBitmapRect(scratch, 0, 0, width, height, 0);
  RenderFontText(font, scratch, scratchMask, px, 0, text, run.length, 0, encoding, nullptr, kGlyphPlane);
  const int32_t format = pic->bitmap->pixelFormat;
  const int32_t scratchPitch = scratch->bytesPerRow / 4, pitch = pic->bitmap->bytesPerRow / 4;
  const int32_t baseline = font->baseline;
  if (run.style.style & QM_STYLE_UNDERLINED) {
    const int32_t d = font->height - baseline;
    const int32_t thickness = std::max(1, d / 3);
    const int32_t top = d == 0 ? baseline : d == 1 ? baseline + 1 : baseline + std::max(1, d / 3);
    const uint32_t bar = ArgbToStored(format, 0xFF000000u | (run.style.color & 0xFFFFFF));
    for (int32_t y = std::max(top, 0); y < top + thickness && y < height; y++)
      for (int32_t x = std::max(px, 0); x < px + run.extent.width && x < width; x++) {
        scratch->pixels[size_t(y) * size_t(scratchPitch) + size_t(x)] = bar;
        SetMaskBit(scratchMask->memory + size_t(y) * size_t(scratchMask->bytesPerRow), x, true);
      }
  }
  const bool italic = (run.style.style & QM_STYLE_ITALIC) != 0;
  const uint8_t opacity = uint8_t(Opacity(run.style.color));
  for (int32_t y = 0; y < height; y++) {
    const int32_t ty = py + y;
    if (ty < 0 || ty >= pic->height) continue;
    int32_t shift = 0;
    if (italic) {
      shift = baseline - 1 - y;
      shift = shift >= 0 ? shift / 2 : -((-shift + 1) / 2);  // floor of half
    }
    const uint8_t *bits = scratchMask->memory + size_t(y) * size_t(scratchMask->bytesPerRow);
    const uint32_t *from = scratch->pixels + size_t(y) * size_t(scratchPitch);
    uint32_t *to = pic->bitmap->pixels + size_t(ty) * size_t(pitch);
    for (int32_t x = std::max(0, shift); x < width && x - shift < width; x++) {
      if (!GetMaskBit(bits, x - shift)) continue;
      to[x] = from[x - shift];
      if (pic->mask) SetMaskBit(pic->mask->memory + size_t(ty) * size_t(pic->mask->bytesPerRow), x, true);
      else pic->alpha->memory[size_t(ty) * size_t(pic->alpha->bytesPerRow) + size_t(x)] = opacity;
    }
  }
  FreeBitmap(scratch);
  FreeMask(scratchMask);
  return true;
}

}  // namespace

void FreeTextBox(qmTextBox *box) {
  if (box->bitmap) FreeBitmap(box->bitmap);
  if (box->mask) FreeMask(box->mask);
  if (box->alpha) FreeAlphaChannel(box->alpha);
  box->bitmap = nullptr;
  box->mask = nullptr;
  box->alpha = nullptr;
}

uint32_t RenderTextRuns(const qmTextRequest *request, qmTextLayout *layout, int32_t wrapWidth, qmTextBox *box,
                        const qmCancel &cancel) {
  *box = {};
  std::vector<qmTextRun> &runs = layout->runs;
  qmFont *font = request->style.font;
  int32_t lineHeight = font ? font->height : 8;
  if (runs.empty()) {
    // No runs: one pixel wide, one line high, nothing visible.
    box->bitmap = AllocBitmap(1, lineHeight);
    box->mask = AllocMask(1, lineHeight, 1);
    if (!box->bitmap || !box->mask) {
      FreeTextBox(box);
      return ERR_MEM;
    }
    box->width = box->width2 = 1;
    box->height = lineHeight;
    return 0;
  }
  bool oneLine = std::all_of(runs.begin(), runs.end(), [](const qmTextRun &r) { return r.lineTop == 0; });
  if (oneLine) {
    for (qmTextRun &r : runs) r.x -= layout->firstLineOffset;
    box->firstLineOffset = layout->firstLineOffset;
  }
  int32_t left = INT32_MAX, top = 0, right = INT32_MIN, bottom = 0, lastLine = 0, widest = 0, inkRight = INT32_MIN;
  for (const qmTextRun &r : runs) {
    left = std::min(left, r.x + std::min(r.extent.minX, 0) + r.extent.left);
    top = std::min(top, r.extent.top);
    right = std::max(right, r.x + r.extent.inkWidth + r.extent.right);
    bottom = std::max(bottom, r.extent.bottom);
    lastLine = std::max(lastLine, r.lineTop);
    widest = std::max(widest, r.x + r.extent.maxX + 1);
    if (wrapWidth <= 0) continue;
    // What is really drawn: the glyphs without the blanks that end the run (fixed-width engines
    // count a blank's cell as ink), an underline as long as the advance, edge and shadow.
    int32_t drawn = r.extent.maxX + 1, length = r.length;
    while (length > 0 && layout->text[size_t(r.start + length - 1)] == ' ') length--;
    if (length < r.length) {
      qmTextExtent glyphs{};
      if (length > 0)
        if (uint32_t err = ComputeTextExtent(layout->text.data() + r.start, length, request->encoding, &glyphs, &r.style))
          return err;
      drawn = length > 0 ? glyphs.maxX + 1 : 0;
    }
    if (r.style.style & QM_STYLE_UNDERLINED) drawn = std::max(drawn, r.extent.width);
    inkRight = std::max(inkRight, r.x + drawn + r.extent.right);
  }
  left = std::min(left, 0);
  int32_t width = right - left;
  // Wrapped text keeps to the wrap width where only blank room lies beyond it. A word wider than
  // the width stays on its line and overflows it; the picture then keeps every line whole.
  if (wrapWidth > 0 && width > wrapWidth - left && inkRight <= wrapWidth) width = wrapWidth - left;
  if (width < 1) width = 1;
  int32_t height = lastLine + lineHeight + bottom + 1 - top;
  if (request->align == POS_CENTER || request->align == POS_RIGHT) {
    for (size_t i = 0; i < runs.size();) {
      size_t end = i;
      while (end + 1 < runs.size() && runs[end + 1].lineTop == runs[i].lineTop) end++;
      int32_t shift = widest - (runs[end].x + runs[end].extent.maxX) - 1;
      if (request->align == POS_CENTER) shift /= 2;
      for (size_t k = i; k <= end; k++) runs[k].x += shift;
      i = end + 1;
    }
  }
  box->x = left;
  box->y = top;
  box->width = box->width2 = width;
  box->height = height;
  // A mask picture unless anti-aliasing or a transparent colour needs an alpha channel.
  bool alpha = false;
  for (const qmTextRun &r : runs) {
    const qmTextStyle &s = r.style;
    // Colour glyphs bring their own pixels: only a transparent run colour asks for alpha.
    if (s.font && s.font->engineType == QM_FONT_COLOR) {
      alpha = alpha || (s.color >> 24);
      continue;
    }
    alpha = alpha || (s.style & QM_STYLE_ANTIALIAS) || (s.color >> 24) ||
            ((s.style & QM_STYLE_SHADOW) && (s.shadowColor >> 24)) || ((s.style & QM_STYLE_EDGE) && (s.edgeColor >> 24));
  }
  Picture pic{AllocBitmap(width, height), nullptr, nullptr, width, height};
  if (alpha) pic.alpha = AllocAlphaChannel(width, height, 1);
  else pic.mask = AllocMask(width, height, 1);
  if (!pic.bitmap || (!pic.alpha && !pic.mask)) {
    if (pic.bitmap) FreeBitmap(pic.bitmap);
    if (pic.mask) FreeMask(pic.mask);
    if (pic.alpha) FreeAlphaChannel(pic.alpha);
    return ERR_MEM;
  }
  auto freePicture = [&] {
    FreeBitmap(pic.bitmap);
    if (pic.mask) FreeMask(pic.mask);
    if (pic.alpha) FreeAlphaChannel(pic.alpha);
  };
  // Text set at a large scale makes pictures of hundreds of megabytes: each pass over one polls
  // between bands of rows, and a stop makes nothing.
  if (uint32_t code = FillBitmapRect(pic.bitmap, 0, 0, width, height, 0, cancel)) {
    freePicture();
    return code;
  }
  const int32_t band = PollBandRows(pic.bitmap);
  uint32_t stop = 0;
  try {
    Coverage cov;
    EdgeSums sums;
    cov.height = lineHeight + 1;
    for (const qmTextRun &r : runs) {
      const char *text = layout->text.data() + r.start;
      int32_t px = r.x - left, py = r.lineTop - top;
      const qmTextStyle &s = r.style;
      if (s.font && s.font->engineType == QM_FONT_COLOR) {
        if (!PaintColourRun(&pic, r, text, request->encoding, px, py, cov.height)) throw std::bad_alloc();
        continue;
      }
      // The run's glyph plane covers its own columns of the picture, not the whole width: a text
      // of many runs would otherwise clear and scan the whole picture for each of them. The
      // margin of a line height holds ink beyond the measured box, synthetic slant and bold.
      const int32_t margin = cov.height + 2;
      const int32_t x0 = std::max(0, px + std::min(r.extent.minX, 0) - margin);
      const int32_t x1 = std::min(width, px + std::max(r.extent.inkWidth, r.extent.width) + margin);
      if (x1 <= x0) continue;  // wholly beside the picture: nothing of it shows
      cov.width = x1 - x0;
      cov.bytes.assign(size_t(cov.width) * size_t(cov.height), 0);
      if ((stop = DrawRunGlyphs(text, r, request->encoding, px - x0, cov, band, cancel))) break;
      stop = (s.style & QM_STYLE_ANTIALIAS) ? PaintSmoothRun(&pic, cov, &sums, s, x0, py, band, cancel)
                                           : PaintHardRun(&pic, cov, s, x0, py, band, cancel);
      if (stop) break;
    }
  } catch (const std::bad_alloc &) {
    stop = ERR_MEM;
  }
  if (stop) {
    freePicture();
    return stop;
  }
  box->bitmap = pic.bitmap;
  box->mask = pic.mask;
  box->alpha = pic.alpha;
  return 0;
}

uint32_t MakeTextLayerBorder(const qmMask *mask, const qmAlphaChannel *alpha, int32_t width, int32_t height,
                             uint32_t color, int32_t radius, qmBitmap **bitmapOut, qmMask **maskOut,
                             qmAlphaChannel **alphaOut) {
  *bitmapOut = nullptr, *maskOut = nullptr, *alphaOut = nullptr;
  if ((!mask && !alpha) || width < 1 || height < 1 || radius < 0) return ERR_MEM;
  // One column and one row more than the widened text: the stamps of offset 2r reach that far.
  const int32_t w = width + 2 * radius + 1, h = height + 2 * radius + 1;
  Picture pic{AllocClearedBitmap(w, h), nullptr, nullptr, w, h};
  if (alpha) pic.alpha = AllocAlphaChannel(w, h, 1);
  else pic.mask = AllocMask(w, h, 1);
  auto freePicture = [&] {
    if (pic.bitmap) FreeBitmap(pic.bitmap);
    if (pic.mask) FreeMask(pic.mask);
    if (pic.alpha) FreeAlphaChannel(pic.alpha);
  };
  if (!pic.bitmap || (!pic.alpha && !pic.mask)) {
    freePicture();
    return ERR_MEM;
  }
  const qmCancel never{};
  try {
    if (alpha) {
      // The layer's alpha is widened as an edge is.
      qmAlphaChannel plane{alpha->memory, width, height, alpha->bytesPerRow, 1};
      EdgeSums sums;
      BoxBlurAlpha(plane, &sums, &pic, radius, 0, 0, color, h, never);
    } else {
      Coverage text;
      text.width = width, text.height = height;
      text.bytes.assign(size_t(width) * size_t(height), 0);
      for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
          if (GetMaskBit(mask->memory + size_t(y) * size_t(mask->bytesPerRow), x)) text.At(x, y) = 255;
      Coverage wide = Dilate(text, radius);
      qmAlphaChannel plane = wide.Plane();
      BlitGlyphPlane(&pic, plane, 0, 0, color, h, never);
    }
  } catch (const std::bad_alloc &) {
    freePicture();
    return ERR_MEM;
  }
  *bitmapOut = pic.bitmap;
  if (alpha) *alphaOut = pic.alpha;
  else *maskOut = pic.mask;
  return 0;
}
