// The bitmap engine on the generated ".font" fixtures and the built-in topaz 8.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/bitmap.h"
#include "graphics/blit.h"
#include "platform/memory.h"
#include "runtime/errcodes.h"
#include "text/bitmapfont.h"
#include "tests/text/text_test_util.h"

namespace {

using BitmapFontTest = FontEngineTest;

qmFont *OpenFixture(qmFontState *fonts, const char *name, int32_t size, uint32_t *err = nullptr) {
  qmFont *f = nullptr;
  std::string path = FixtureDir() + "/" + name;
  uint32_t e = OpenFontRecord(fonts, path.c_str(), size, FONTENGINE_NATIVE, 1, 0, &f);
  if (err) *err = e;
  return e ? nullptr : f;
}

TEST_F(BitmapFontTest, TopazMeasuresEightPerCharacter) {
  for (int n : {1, 5, 40}) {
    std::string text(size_t(n), 'x');
    qmTextExtent e{};
    ASSERT_EQ(MeasureFontText(topaz, text.c_str(), n, 0, 0, &e), 0u);
    EXPECT_EQ(e.width, 8 * n);
    EXPECT_EQ(e.height, 8);
    EXPECT_EQ(e.minX, 0);
    EXPECT_EQ(e.maxX, 8 * n - 1);
    EXPECT_EQ(e.minY, -6);
    EXPECT_EQ(e.maxY, 1);
  }
  EXPECT_STREQ(topaz->faceName, "topaz");
  EXPECT_EQ(topaz->baseline, 6);
  EXPECT_EQ(topaz->antiAliasCapable, 0);
}

// Glyphs land in their 8-pixel cells and nowhere else; codes outside 32..255 have a glyph too.
TEST_F(BitmapFontTest, TopazDrawsInsideItsCells) {
  qmBitmap *b = AllocBitmap(64, 8);
  ASSERT_NE(b, nullptr);
  FillBitmapRect(b, 0, 0, 64, 8, 0);
  qmTextClip clip{0, 0, 64, 8};
  ASSERT_EQ(RenderFontText(nullptr, b, nullptr, 8, 0, "H\x7F", 2, 0, 0, &clip, 0xFF0000), 0u);
  int inFirst = 0, inSecond = 0, outside = 0;
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 64; x++) {
      bool lit = GetBitmapPixel(b, x, y, 0) == 0xFF0000;
      if (x >= 8 && x < 16) inFirst += lit;
      else if (x >= 16 && x < 24) inSecond += lit;
      else outside += lit;
    }
  EXPECT_GT(inFirst, 6);
  EXPECT_GT(inSecond, 6);
  EXPECT_EQ(outside, 0);
  FreeBitmap(b);
}

TEST_F(BitmapFontTest, SizesAndEntries) {
  struct Case {
    const char *name;
    int32_t size;
    bool opens;
    int32_t height;
  } cases[] = {
      {"plain", 8, true, 8},           {"plain.font", 11, true, 11},
      {"plain", 9, false, 0},          {"incomplete", 8, false, 0},     {"incomplete", 11, true, 11},
      {"corrupt", 8, false, 0},        {"outline", 8, false, 0},        {"missing", 8, false, 0},
      {"hugecolor", 7, false, 0},  // its planes would need gigabytes its file does not hold
  };
  for (const Case &c : cases) {
    uint32_t err = 0;
    qmFont *f = OpenFixture(fonts, c.name, c.size, &err);
    EXPECT_EQ(f != nullptr, c.opens) << c.name << " " << c.size;
    if (!f) {
      EXPECT_EQ(err, uint32_t(ERR_OPENFONT)) << c.name;
      continue;
    }
    EXPECT_EQ(f->height, c.height);
    EXPECT_EQ(f->engineType, QM_FONT_BITMAP);
    EXPECT_EQ(f->scalable, 0);
    CloseFontRecord(f);
  }
}

// Codes outside LoChar..HiChar take the last glyph; fixed width is XSize per character.
TEST_F(BitmapFontTest, OutOfRangeCodesUseTheLastGlyph) {
  qmFont *f = OpenFixture(fonts, "plain", 8);
  ASSERT_NE(f, nullptr);
  qmTextExtent e{};
  MeasureFontText(f, "Az!", 3, 0, 0, &e);
  EXPECT_EQ(e.width, 18);
  EXPECT_EQ(e.maxX, 17);
  EXPECT_EQ(e.minY, -6);
  EXPECT_EQ(e.maxY, 1);
  TestPlane a(64, 8, 8), b(64, 8, 8);
  RenderFontText(f, &a.mask, nullptr, 0, 0, "z", 1, 0, 0, nullptr, kGlyphPlane);
  RenderFontText(f, &b.mask, nullptr, 0, 0, "~", 1, 0, 0, nullptr, kGlyphPlane);
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_TRUE(a.Bit(0, 0));   // the fall-back glyph "#...#"
  EXPECT_FALSE(a.Bit(1, 0));
  EXPECT_TRUE(a.Bit(4, 0));
  CloseFontRecord(f);
}

TEST_F(BitmapFontTest, ProportionalSpacingAndKerning) {
  qmFont *f = OpenFixture(fonts, "prop", 9);
  ASSERT_NE(f, nullptr);
  struct Case {
    const char *text;
    int32_t width, minX, maxX;
  } cases[] = {
      // A: kern 1, width 3, space 4; B: kern -1, width 5, space 7
      {"", 0, 0, -1},
      {"A", 5, 0, 4},       // a = 1, b = 4, p = 5
      {"B", 6, -1, 5},      // a = -1, b = 4, p = 6
      {"AB", 11, 0, 10},    // then a = 4, b = 9, p = 11
  };
  for (const Case &c : cases) {
    qmTextExtent e{};
    MeasureFontText(f, c.text, int32_t(strlen(c.text)), 0, 0, &e);
    EXPECT_EQ(e.width, c.width) << c.text;
    EXPECT_EQ(e.minX, c.minX) << c.text;
    EXPECT_EQ(e.maxX, c.maxX) << c.text;
  }
  // Drawn: A's 3 columns start one pixel after the pen, B's 5 columns at 5 - 1 = 4.
  TestPlane p(32, 9, 4);
  RenderFontText(f, &p.mask, nullptr, 0, 0, "AB", 2, 0, 0, nullptr, kGlyphPlane);
  std::string row;
  for (int x = 0; x < 12; x++) row += p.Bit(x, 0) ? '#' : '.';
  EXPECT_EQ(row, ".########...");
  CloseFontRecord(f);
}

// Colour index 0 is transparent; the others are the palette's 0x0RGB colours.
TEST_F(BitmapFontTest, ColorFontKeepsIndexZeroTransparent) {
  qmFont *f = OpenFixture(fonts, "color", 7);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->engineType, QM_FONT_COLOR);
  qmBitmap *b = AllocBitmap(16, 7);
  FillBitmapRect(b, 0, 0, 16, 7, 0x123456);
  qmTextClip clip{0, 0, 16, 7};
  RenderFontText(f, b, nullptr, 2, 0, "A", 1, 0, 0, &clip, 0xFFFFFF);
  EXPECT_EQ(GetBitmapPixel(b, 2, 3, 0), 0x123456u);
  EXPECT_EQ(GetBitmapPixel(b, 3, 3, 0), 0xFF0000u);
  EXPECT_EQ(GetBitmapPixel(b, 4, 3, 0), 0x00FF00u);
  EXPECT_EQ(GetBitmapPixel(b, 5, 3, 0), 0x0000FFu);
  EXPECT_EQ(GetBitmapPixel(b, 6, 3, 0), 0x123456u);
  FreeBitmap(b);
  CloseFontRecord(f);
}

// The glyph plane is read by its row length alone: a glyph that ends on the row's last bit, cut
// on any side, draws exactly its own bits, in colour and into a plane alike, and the filler
// bits between the glyphs never show. Under ASan a read past the plane's last byte fails too.
TEST_F(BitmapFontTest, GlyphAtThePlaneRowsEnd) {
  qmFont *f = OpenFixture(fonts, "edge", 4);
  ASSERT_NE(f, nullptr);
  struct Case {
    const char *name, *text;
    int32_t x, y;
    const char *rows[4];
  } cases[] = {
      {"whole", "~", 2, 0, {"..##............", "....##..........", "......##........", "..#....#........"}},
      {"after A", "A~", 0, 0, {"#.......##......", ".#........##....", "..#.........##..", "...##...#....#.."}},
      {"top cut", "~", 10, -2, {"..............##", "..........#....#", "................", "................"}},
      {"right cut", "~", 13, 0, {".............##.", "...............#", "................", ".............#.."}},
      {"left and bottom cut", "~", -3, 1,
       {"................", "................", "#...............", ".##............."}},
  };
  for (const Case &c : cases) {
    qmBitmap *b = AllocBitmap(16, 4);
    ASSERT_NE(b, nullptr);
    FillBitmapRect(b, 0, 0, 16, 4, 0);
    qmTextClip clip{0, 0, 16, 4};
    const int32_t length = int32_t(strlen(c.text));
    RenderFontText(f, b, nullptr, c.x, c.y, c.text, length, 0, 0, &clip, 0xFFFFFF);
    TestPlane p(16, 4, 2);
    RenderFontText(f, &p.mask, nullptr, c.x, c.y, c.text, length, 0, 0, nullptr, kGlyphPlane);
    for (int32_t y = 0; y < 4; y++) {
      std::string colour, plane;
      for (int32_t x = 0; x < 16; x++) {
        colour += GetBitmapPixel(b, x, y, 0) == 0xFFFFFF ? '#' : '.';
        plane += p.Bit(x, y) ? '#' : '.';
      }
      EXPECT_EQ(colour, c.rows[y]) << c.name << ", colour, row " << y;
      EXPECT_EQ(plane, c.rows[y]) << c.name << ", plane, row " << y;
    }
    FreeBitmap(b);
  }
  CloseFontRecord(f);
}

// Whichever allocation of a load is refused, the font opens whole or not at all, and a font
// that did not open leaves nothing: the process's leak check at exit finds every block a failed
// path forgot.
TEST_F(BitmapFontTest, RefusedAllocationsLeaveNothing) {
  for (const char *name : {"plain/8", "edge/4", "prop/9", "color/7"}) {
    const std::string path = FixtureDir() + "/" + name;
    bool opened = false;
    for (uint64_t n = 1; n <= 64 && !opened; n++) {
      SCOPED_TRACE(std::string(name) + ", allocation " + std::to_string(n));
      qmFont font{};
      font.xScale = font.yScale = 1.0;
      SetMemAllocFailure(n);
      const int32_t loaded = LoadBitmapFontSizeFile(path.c_str(), &font);
      const bool used = MemAllocFailureUsed();
      SetMemAllocFailure(0);
      opened = !used;
      // Opening the file allocates too, and some of that has another way when refused.
      if (!used) {
        EXPECT_EQ(loaded, 1);
      }
      if (loaded) {
        CloseBitmapFont(&font);
        continue;
      }
      EXPECT_EQ(font.engineData, nullptr);
      EXPECT_EQ(font.engineType, 0);
      EXPECT_EQ(font.colorBitmap, nullptr);
      EXPECT_EQ(font.colorMask, nullptr);
    }
    EXPECT_TRUE(opened) << name;
  }
}

// Plane output is clipped to the plane, however far the text runs: the plane (10 x 4, two bytes
// a row) lies between guard rows of a pattern in one block, and neither those rows nor the
// six bits of each row right of the plane's width change, while the text inks the plane.
TEST_F(BitmapFontTest, PlaneOutputStaysInsideThePlane) {
  constexpr int32_t kWidth = 10, kHeight = 4, kRowBytes = 2, kGuardRows = 2;
  constexpr uint8_t kGuard = 0xA5;
  std::vector<uint8_t> block(size_t(kRowBytes) * (kHeight + 2 * kGuardRows), kGuard);
  uint8_t *plane = block.data() + kRowBytes * kGuardRows;
  std::fill(plane, plane + kRowBytes * kHeight, 0);
  qmMask mask = {plane, kWidth, kHeight, kRowBytes, 1};
  const std::string text(100, 'M');
  RenderFontText(topaz, &mask, nullptr, -3, -2, text.c_str(), 100, 0, 0, nullptr, kGlyphPlane);
  RenderFontText(topaz, &mask, nullptr, 5, 1, text.c_str(), 100, 0, 0, nullptr, kGlyphPlane);
  for (size_t i = 0; i < size_t(kRowBytes * kGuardRows); i++) {
    EXPECT_EQ(block[i], kGuard) << "above, byte " << i;
    EXPECT_EQ(block[block.size() - 1 - i], kGuard) << "below, byte " << i;
  }
  int inked = 0;
  for (int32_t y = 0; y < kHeight; y++) {
    const uint8_t *row = plane + y * kRowBytes;
    EXPECT_EQ(row[1] & 0x3F, 0) << "right of the plane, row " << y;
    for (int32_t x = 0; x < kWidth; x++) inked += (row[x / 8] >> (7 - x % 8)) & 1;
  }
  EXPECT_GT(inked, 0);
}

}  // namespace
