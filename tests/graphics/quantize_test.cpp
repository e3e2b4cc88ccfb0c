// The palette quantizer: its limits and special entries, the nearest-colour remap checked
// against a plain search, error diffusion, and the source pixel layouts.
#include "graphics/quantize.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

struct Result {
  std::vector<uint8_t> indices;
  std::vector<uint32_t> palette;
  int32_t ok = 0;
};

Result Quantize(const std::vector<uint32_t> &pixels, int32_t width, int32_t colors, uint32_t key = 0xFFFFFFFF,
                int32_t reserve = 0, int32_t dither = 0) {
  const int32_t height = int32_t(pixels.size()) / width;
  Result r;
  r.indices.assign(pixels.size(), 0xEE);
  r.palette.assign(256, 0xDEADBEEF);
  int32_t count = 0;
  r.ok = QuantizeImage(pixels.data(), width, height, width, colors, key, reserve, dither, r.indices.data(),
                       r.palette.data(), &count);
  r.palette.resize(size_t(count));
  return r;
}

// The centre of a pixel's histogram cell, where the remap measures distances from.
void CellCentre(uint32_t p, int *c) {
  c[0] = int((p >> 16 & 255) >> 3) * 8 + 4;
  c[1] = int((p >> 8 & 255) >> 2) * 4 + 2;
  c[2] = int((p & 255) >> 3) * 8 + 4;
}

int WeightedDistance(const int *c, uint32_t q) {
  const int dr = 2 * (c[0] - int(q >> 16 & 255)), dg = 3 * (c[1] - int(q >> 8 & 255)), db = c[2] - int(q & 255);
  return dr * dr + dg * dg + db * db;
}

std::vector<uint32_t> Photo(int32_t w, int32_t h) {
  std::vector<uint32_t> p(size_t(w) * h);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      seed = seed * 1103515245 + 12345;
      const uint32_t n = seed >> 27;
      p[size_t(y) * w + x] = uint32_t(std::min(255, x * 255 / w + int(n))) << 16 |
                             uint32_t((y * 255 / h) ^ (x & 0x30)) << 8 | uint32_t(((x + y) * 3) & 255);
    }
  return p;
}

TEST(Quantize, EveryPixelTakesTheNearestPaletteColor) {
  const int32_t w = 97, h = 61;
  const std::vector<uint32_t> pixels = Photo(w, h);
  for (int32_t colors : {2, 16, 100, 256}) {
    SCOPED_TRACE(colors);
    Result r = Quantize(pixels, w, colors);
    ASSERT_EQ(r.ok, 1);
    ASSERT_LE(int32_t(r.palette.size()), colors);
    for (size_t i = 0; i < pixels.size(); i++) {
      int c[3];
      CellCentre(pixels[i], c);
      int best = 0;
      for (size_t k = 1; k < r.palette.size(); k++)
        if (WeightedDistance(c, r.palette[k]) < WeightedDistance(c, r.palette[best])) best = int(k);
      ASSERT_LT(r.indices[i], r.palette.size());
      // The first of equally near colours wins.
      ASSERT_EQ(r.indices[i], best) << "pixel " << i;
    }
  }
}

TEST(Quantize, FewColorsGiveOneEntryEach) {
  const std::vector<uint32_t> colors = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  std::vector<uint32_t> pixels;
  for (int i = 0; i < 50; i++) pixels.push_back(colors[size_t(i) % colors.size()]);
  Result r = Quantize(pixels, 10, 256);
  ASSERT_EQ(r.ok, 1);
  ASSERT_EQ(r.palette.size(), colors.size());
  for (size_t i = 0; i < pixels.size(); i++) {
    int c[3];
    CellCentre(pixels[i], c);
    EXPECT_EQ(r.palette[r.indices[i]], uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[2]));
  }
}

TEST(Quantize, SpecialEntries) {
  // Everything transparent: one empty (white) box, then the transparent colour.
  Result all = Quantize(std::vector<uint32_t>(12, 0x00FF00), 4, 256, 0x00FF00);
  ASSERT_EQ(all.ok, 1);
  EXPECT_EQ(all.palette, (std::vector<uint32_t>{0xFFFFFF, 0x00FF00}));
  EXPECT_EQ(all.indices, std::vector<uint8_t>(12, 1));
  // 256 wanted with a transparent colour: at most 255 boxes and the key last.
  std::vector<uint32_t> photo = Photo(64, 64);
  photo[5] = 0x123456;
  Result keyed = Quantize(photo, 64, 256, 0x123456);
  ASSERT_LE(keyed.palette.size(), 256u);
  EXPECT_EQ(keyed.palette.back(), 0x123456u);
  EXPECT_EQ(keyed.indices[5], keyed.palette.size() - 1);
  // The reserve flag: a black entry after the boxes that no pixel uses.
  Result reserved = Quantize(photo, 64, 256, 0xFFFFFFFF, 1);
  ASSERT_LE(reserved.palette.size(), 256u);
  EXPECT_EQ(reserved.palette.back(), 0u);
  for (uint8_t i : reserved.indices) ASSERT_LT(i, reserved.palette.size() - 1);
  // 65536 equal pixels keep their cell counted: the palette is their colour, not an empty box.
  Result many = Quantize(std::vector<uint32_t>(65536, 0x806040), 256, 1);
  EXPECT_EQ(many.palette, (std::vector<uint32_t>{0x846244}));
  // Wanted counts outside 1..256 are brought inside.
  EXPECT_EQ(Quantize(photo, 64, 0).palette.size(), 1u);
  EXPECT_EQ(Quantize(photo, 64, 1000).palette.size(), 256u);
}

TEST(Quantize, DitheringKeepsTheAverageColor) {
  // A grey ramp with four colours (32, 96, 160 and 224): diffusion brings each column's mean
  // nearer its grey than the nearest colour does. The error limit (32) and the one direction
  // keep it from being exact.
  const int32_t w = 128, h = 64;
  std::vector<uint32_t> ramp(size_t(w) * h);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) ramp[size_t(y) * w + x] = uint32_t(x * 2) * 0x010101u;
  auto columnError = [&](const Result &r) {
    double sum = 0;
    for (int32_t x = 16; x <= 112; x++) {
      double mean = 0;
      for (int32_t y = 0; y < h; y++) mean += r.palette[r.indices[size_t(y) * w + x]] >> 8 & 255;
      sum += std::abs(mean / h - x * 2);
    }
    return sum / 97;
  };
  Result plain = Quantize(ramp, w, 4, 0xFFFFFFFF, 0, 0);
  Result dithered = Quantize(ramp, w, 4, 0xFFFFFFFF, 0, 1);
  ASSERT_EQ(dithered.ok, 1);
  EXPECT_EQ(plain.palette, (std::vector<uint32_t>{0x202020, 0xA0A0A0, 0x606060, 0xE0E0E0}));
  EXPECT_LT(columnError(dithered), 0.6 * columnError(plain));
}

// Small pictures whose median cut was worked by hand: which box is cut (most populated cells
// while the boxes are at most half the wanted count, then the largest volume, the earlier box on
// equal values), on which axis (16 x red, 12 x green, 8 x blue cells of span; green on a tie with
// red, blue only when strictly longer), the order of the entries (the cut-off half goes to the end
// of the list) and each entry's population-weighted cell centre, rounded.
TEST(Quantize, MedianCutWorkedByHand) {
  const std::vector<uint32_t> mixed = {0x000000, 0x000000, 0x000000, 0x000000, 0x000000,
                                       0x000000, 0xFF0000, 0xFF0000, 0x0000FF, 0x00FF00};
  const std::vector<uint32_t> corners = {0x000000, 0x0000FF, 0x00FF00, 0x00FFFF};
  const struct {
    const char *name;
    std::vector<uint32_t> pixels;
    int32_t colors;
    std::vector<uint32_t> palette;
    std::vector<uint8_t> indices;
  } cases[] = {
      // Green halves first (black, red, blue | green), then by volume the red halves: black and
      // blue share (4, 2, (6 x 4 + 252 + 3) / 7 = 39).
      {"three of four colours", mixed, 3, {0x040227, 0x04FE04, 0xFC0204}, {0, 0, 0, 0, 0, 0, 2, 2, 0, 1}},
      // The last cut parts black from blue along blue, the only axis left.
      {"four of four colours", mixed, 4, {0x040204, 0x04FE04, 0xFC0204, 0x0402FC}, {0, 0, 0, 0, 0, 0, 2, 2, 3, 1}},
      // Every box of one cell has no volume: nothing more is cut, whatever was wanted.
      {"256 wanted, four colours", mixed, 256, {0x040204, 0x04FE04, 0xFC0204, 0x0402FC},
       {0, 0, 0, 0, 0, 0, 2, 2, 3, 1}},
      // Two boxes of two cells and equal volume after the green cut: the first is cut.
      {"equal volumes", corners, 3, {0x040204, 0x04FE80, 0x0402FC}, {0, 2, 1, 1}},
      // Equal populations while choosing by population: the first again, then green-cyan by volume.
      {"equal populations", corners, 4, {0x040204, 0x04FE04, 0x0402FC, 0x04FEFC}, {0, 2, 1, 3}},
      // Red cells 0..3 and green cells 0..4 measure 48 each: green is cut, putting (24, 0, 0) with
      // black: ((4 + 28 + 1) / 2, 2, 4).
      {"red and green as long", {0x000000, 0x181000, 0x180000}, 2, {0x100204, 0x1C1204}, {0, 1, 0}},
      // Green cells 0..2 and blue cells 0..3 measure 24 each: still green.
      {"green and blue as long", {0x000000, 0x000818, 0x000018}, 2, {0x040210, 0x040A1C}, {0, 1, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Result r = Quantize(c.pixels, int32_t(c.pixels.size()), c.colors);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.palette, c.palette);
    EXPECT_EQ(r.indices, c.indices);
  }
}

// One row worked by hand: grey 124 twice, black five times, white. The two entries are
// (38, 37, 38) for the greys with black and (252, 254, 252). Plainly every grey is nearer the
// first. Diffused, the first grey leaves 86 (87 in green) to its right: (7 x 86 + 8) >> 4 = 38,
// limited to 16 + (38 - 16) / 2 = 27, makes the second grey 151, nearer the white entry; its
// error of -101 brings black below 0 (clamped), and the white at the end stays white.
TEST(Quantize, ErrorDiffusionWorkedByHand) {
  const std::vector<uint32_t> row = {0x7C7C7C, 0x7C7C7C, 0, 0, 0, 0, 0, 0xFFFFFF};
  Result plain = Quantize(row, 8, 2, 0xFFFFFFFF, 0, 0);
  Result dithered = Quantize(row, 8, 2, 0xFFFFFFFF, 0, 1);
  ASSERT_EQ(plain.ok, 1);
  ASSERT_EQ(dithered.ok, 1);
  EXPECT_EQ(plain.palette, (std::vector<uint32_t>{0x262526, 0xFCFEFC}));
  EXPECT_EQ(dithered.palette, plain.palette);
  EXPECT_EQ(plain.indices, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(dithered.indices, (std::vector<uint8_t>{0, 1, 0, 0, 0, 0, 0, 1}));
}

// Three rows worked by hand, where each row's choices rest on what the row above left in the
// error buffer. Red and blue are 4 throughout and every green the centre of its cell, so only
// green moves. The cells 0, 16, 24 and 40 are cut at 20: {66, 66, 2} -> (134 + 1) / 3 = 45 and
// {162, 162, 98 x 4} -> (716 + 3) / 6 = 119. A value takes entry 1 from 84 on; cell 20 (80..83)
// has its centre 82 as far from both, and the lower entry wins.
// Entry k of the buffer serves column k - 1 of the next row; a pixel reads the entry ahead of its
// own (k = x + 1), writes its own with below-previous + 3e, and the row's end writes entry 3.
// s = (cur + ahead + 8) >> 4, limited (16 + (|s| - 16) / 2 from 16 on), then v = green + s,
// kept to 0..255.
//
//   x,y  green  cur   ahead   s    lim  v          idx  e    entry x  below-prev  -> entries 0..3
//   0,0  162      0      0     0    0  162          1   43   129      215
//   1,0  162    301      0    19   17  179          1   60   395      343
//   2,0   66    420      0    26   21   87          1  -32   247     -100         129 395 247 -100
//   0,1   66      0    395    25   20   86          1  -33   -99     -165
//   1,1   98   -231    247     1    1   99          1  -20  -225     -133
//   2,1   98   -140   -100   -15  -15   83          0   38   -19      170         -99 -225 -19 170
//   0,2   98      0   -225   -14  -14   84          1  -35  -105     -175
//   1,2    2   -245    -19   -16  -16  -14 -> 0     0  -45  -310     -260
//   2,2   98   -315    170    -9   -9   89          1
//
// Without the carry (0, 1) stays 66; without the row's last entry (2, 1) gets -9 and 89, and
// (2, 2) without its 170 only 80. Rows going right to left, the weights in other places, a
// column more or less, running errors kept from the row before, the limit without its half rate
// (2, 0 becoming 92) and an error taken from -14 rather than the clamped 0 (2, 2 falling to 83)
// each change some of these choices too.
TEST(Quantize, ErrorDiffusionCarriesRowToRow) {
  const std::vector<uint32_t> picture = {0x04A204, 0x04A204, 0x044204,   // 162 162  66
                                         0x044204, 0x046204, 0x046204,   //  66  98  98
                                         0x046204, 0x040204, 0x046204};  //  98   2  98
  Result plain = Quantize(picture, 3, 2, 0xFFFFFFFF, 0, 0);
  Result dithered = Quantize(picture, 3, 2, 0xFFFFFFFF, 0, 1);
  ASSERT_EQ(dithered.ok, 1);
  EXPECT_EQ(dithered.palette, (std::vector<uint32_t>{0x042D04, 0x047704}));
  EXPECT_EQ(plain.indices, (std::vector<uint8_t>{1, 1, 0, 0, 1, 1, 1, 0, 1}));
  EXPECT_EQ(dithered.indices, (std::vector<uint8_t>{1, 1, 1, 1, 1, 0, 1, 0, 1}));
}

// A transparent pixel in a diffused picture takes the transparent entry, zeroes its own entry of
// the buffer and passes the running errors on to its right. Worked by hand as above: the greens
// other than the transparent colour fall in cells 0, 8, 24 | 56, 32: {34, 34, 2, 2, 98} ->
// (170 + 2) / 5 = 34 and {226, 226, 130} -> (582 + 1) / 3 = 194, then the transparent colour as
// entry 2. A value takes entry 1 from 116 on (cell 28's centre 114 is as far from both).
//
//   x,y  green  cur   ahead   s    lim  v    idx  e    entry x  below-prev  -> entries 0..3
//   0,0  226      0      0     0    0  226    1   32    96      160
//   1,0   34    224      0    14   14   48    0   14   202      102
//   2,0   34     98      0     6    6   40    0    6   120       44         96 202 120 44
//   0,1    2      0    202    13   13   15    0  -19   -57      -95
//   1,1  transparent: index 2, entry 1 = 0; cur -133, below -19, below-prev -95 go on
//   2,1  226   -133     44    -6   -6  220    1   26   -17      111         -57 0 -17 111
//   0,2    2      0      0     0    0    2    0  -32   -96     -160
//   1,2  130   -224    -17   -15  -15  115    0   81
//   2,2   98    567    111    42   29  127    1
//
// Had the transparent pixel left its entry at 202 or dropped the running errors, (1, 2) and
// (2, 2) would come out the other way.
TEST(Quantize, ErrorDiffusionStepsOverTheTransparentColor) {
  const std::vector<uint32_t> picture = {0x04E204, 0x042204, 0x042204,   // 226  34  34
                                         0x040204, 0xFF00FF, 0x04E204,   //   2  --  226
                                         0x040204, 0x048204, 0x046204};  //   2 130  98
  Result plain = Quantize(picture, 3, 2, 0xFF00FF, 0, 0);
  Result dithered = Quantize(picture, 3, 2, 0xFF00FF, 0, 1);
  ASSERT_EQ(dithered.ok, 1);
  EXPECT_EQ(dithered.palette, (std::vector<uint32_t>{0x042204, 0x04C204, 0xFF00FF}));
  EXPECT_EQ(plain.indices, (std::vector<uint8_t>{1, 0, 0, 0, 2, 1, 0, 1, 0}));
  EXPECT_EQ(dithered.indices, (std::vector<uint8_t>{1, 0, 0, 0, 2, 1, 0, 0, 1}));
}

TEST(Quantize, SourceLayouts) {
  // Red 0xC8, green 0x64, blue 0x30 in each layout; the palette holds its cell's centre.
  struct Case {
    int32_t format, bytes;
    std::vector<uint8_t> pixel;
    uint32_t expect;
  } cases[] = {
      {PIXFMT_RGB15LE, 2, {0x86, 0x65}, 0xCC6234},  // 0x6586: 11001 01100 00110
      {PIXFMT_BGR15LE, 2, {0x99, 0x19}, 0xCC6234},  // blue in bits 10-14
      {PIXFMT_RGB15BE, 2, {0x65, 0x86}, 0xCC6234},
      {PIXFMT_BGR15BE, 2, {0x19, 0x99}, 0xCC6234},
      {PIXFMT_RGB16LE, 2, {0x26, 0xCB}, 0xCC6634},  // 0xCB26: 11001 011001 00110
      {PIXFMT_BGR16LE, 2, {0x39, 0x33}, 0xCC6634},
      {PIXFMT_RGB16BE, 2, {0xCB, 0x26}, 0xCC6634},
      {PIXFMT_BGR16BE, 2, {0x33, 0x39}, 0xCC6634},
      {PIXFMT_RGB24, 3, {0xC8, 0x64, 0x30}, 0xCC6634},
      {PIXFMT_BGR24, 3, {0x30, 0x64, 0xC8}, 0xCC6634},
      {PIXFMT_XRGB, 4, {0x30, 0x64, 0xC8, 0x99}, 0xCC6634},
      {PIXFMT_BGRX, 4, {0x99, 0xC8, 0x64, 0x30}, 0xCC6634},
      {PIXFMT_RGBX, 4, {0x99, 0x30, 0x64, 0xC8}, 0xCC6634},
      {PIXFMT_XBGR, 4, {0xC8, 0x64, 0x30, 0x99}, 0xCC6634},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.format);
    uint8_t index = 0xEE;
    uint32_t palette[256];
    int32_t count = 1;
    qmQuantizeRequest q = {c.pixel.data(), c.format, c.bytes, 1, 1, 1, &index, palette, &count, 0xFFFFFFFF, 0, 0, 0};
    QuantizePalette(&q);
    ASSERT_EQ(q.result, 1);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(palette[0], c.expect);
    EXPECT_EQ(index, 0);
  }
}

}  // namespace
