// The layout pass and the run renderer, as tables of texts on the built-in 8x8 font (every
// character 8 pixels wide, so widths are easy to follow).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "graphics/blit.h"
#include "runtime/errcodes.h"
#include "text/textlayout.h"
#include "tests/text/text_test_util.h"

namespace {

struct TextLayoutTest : FontEngineTest {
  qmTextRequest Request(const char *text, int32_t wrap = 0, int32_t align = POS_LEFT) {
    qmTextRequest r{};
    r.style = {QM_STYLE_NORMAL, 0xFFFFFF, 0, 0x0093DD, 4, 3, 2, topaz};
    r.text = const_cast<char *>(text);
    r.wrap = wrap;
    r.align = align;
    return r;
  }
  // "line:x:text" per run, joined with "|".
  static std::string Describe(const qmTextLayout &l) {
    std::string out;
    for (const qmTextRun &r : l.runs) {
      if (!out.empty()) out += "|";
      out += std::to_string(r.lineTop / 8) + ":" + std::to_string(r.x) + ":" + std::string(&l.text[size_t(r.start)], size_t(r.length));
    }
    return out;
  }
};

TEST_F(TextLayoutTest, TagsAndEscapes) {
  struct Case {
    const char *text;
    uint32_t err;
    const char *runs;
  } cases[] = {
      {"a[[b]]c", 0, "0:0:a[b]c"},
      {"a]b", ERR_TEXTSYNTAX, ""},
      {"[x]a", ERR_UNKTEXTFMT, ""},
      {"[bx]a", ERR_UNKTEXTFMT, ""},
      {"[colour=1]a", ERR_UNKTEXTFMT, ""},  // "color" is no prefix of "colour"
      {"[color a]a", ERR_TEXTARG, ""},
      {"[color]a", ERR_TEXTARG, ""},
      {"[color=$FF0000 a", ERR_SQBRACKETCLOSE, ""},
      {"[color=\"red\"]a", ERR_VALUEEXPECTED, ""},
      {"[/color]a", ERR_TEXTSYNTAX, ""},
      {"[shadow=0,0]a", ERR_WRONGUSAGE, ""},
      {"[edge=$FF,9]a", ERR_WRONGUSAGE, ""},
      {"[edge=$FF,8]a", 0, "0:0:a"},
      {"[b", ERR_SQBRACKETCLOSE, ""},
      {"a[b]b[/b]c", 0, "0:0:a|0:8:b|0:16:c"},      // bold inks one more column, same advance
      {"a[ B ]b[ / b ]c", 0, "0:0:a|0:8:b|0:16:c"},  // blanks inside tags
      {"[b][/b]ab", 0, "0:0:ab"},                    // no text between: no run of its own
      {"a[u][/u]b", 0, "0:0:a|0:8:b"},
      {"[color=$FF]a[color=#RED]b[/color]c[/color]d", 0, "0:0:a|0:8:b|0:16:c|0:24:d"},
      {"", 0, "0:0: "},
  };
  auto lookup = [](void *, const char *text, size_t *consumed, double *number) -> uint32_t {
    if (std::strncmp(text, "RED", 3) != 0) return ERR_VALUEEXPECTED;
    *consumed = 3;
    *number = 0xFF0000;
    return 0;
  };
  for (const Case &c : cases) {
    qmTextRequest r = Request(c.text);
    qmTextLayout l;
    EXPECT_EQ(LayoutTextBlock(&r, QM_TEXT_TEXTOUT, 0, lookup, nullptr, 0, &l), c.err) << c.text;
    if (!c.err) {
      EXPECT_EQ(Describe(l), c.runs) << c.text;
    }
  }
  // Nested colours unwind in reverse order.
  qmTextRequest r = Request("[color=1]a[color=2]b[/color]c[/color]d");
  qmTextLayout l;
  ASSERT_EQ(LayoutTextBlock(&r, QM_TEXT_TEXTOUT, 0, nullptr, nullptr, 0, &l), 0u);
  ASSERT_EQ(l.runs.size(), 4u);
  EXPECT_EQ(l.runs[0].style.color, 1u);
  EXPECT_EQ(l.runs[1].style.color, 2u);
  EXPECT_EQ(l.runs[2].style.color, 1u);
  EXPECT_EQ(l.runs[3].style.color, 0xFFFFFFu);
  // Plain mode: brackets are text, doubled ones still one.
  r = Request("[b]a]]");
  ASSERT_EQ(LayoutTextBlock(&r, QM_TEXT_PRINT, 1, nullptr, nullptr, 0, &l), 0u);
  EXPECT_EQ(Describe(l), "0:0:[b]a]");
}

TEST_F(TextLayoutTest, WrappingAndLineBreaks) {
  struct Case {
    const char *text;
    int32_t wrap;
    std::vector<int32_t> table;  // replayed when not empty
    const char *runs;
  } cases[] = {
      {"aa bb cc", 0, {}, "0:0:aa bb cc"},
      {"aa bb cc", 50, {}, "0:0:aa bb |1:0:cc"},
      {"aa bb cc", 39, {}, "0:0:aa |1:0:bb |2:0:cc"},
      {"abcdefgh ij", 20, {}, "0:0:abcdefgh |1:0:ij"},  // a long first word overflows its line
      {"a\nb\n\nc", 0, {}, "0:0:a|1:0:b|3:0:c"},
      {"a\r\nb", 0, {}, "0:0:a|1:0:b"},
      {"aa bb cc dd", 0, {1, 3}, "0:0:aa |1:0:bb cc |2:0:dd"},  // a table breaks whatever the widths
      {"aa bb cc dd", 1000, {2}, "0:0:aa bb |1:0:cc dd"},
      {"x[b]yy zz", 30, {}, "0:0:x|0:8:yy |1:0:zz"},
      {"aa b[b]b", 30, {}, "0:0:aa |1:0:b|1:8:b"},      // a word split by a tag moves whole
  };
  for (const Case &c : cases) {
    qmTextRequest r = Request(c.text, c.wrap);
    std::vector<int32_t> table = c.table;
    if (!table.empty()) r.breaks = &table;
    qmTextLayout l;
    ASSERT_EQ(LayoutTextBlock(&r, QM_TEXT_TEXTOUT, 0, nullptr, nullptr, 0, &l), 0u) << c.text;
    EXPECT_EQ(Describe(l), c.runs) << c.text << " wrap " << c.wrap;
  }
}

// The breaks a pass records are replayed by the next one, even at another width.
TEST_F(TextLayoutTest, RecordedBreaksReplay) {
  qmTextRequest r = Request("one two three four five", 60);
  qmTextLayout first, second;
  ASSERT_EQ(LayoutTextBlock(&r, QM_TEXT_TEXTOUT, 0, nullptr, nullptr, 1, &first), 0u);
  ASSERT_NE(r.breaks, nullptr);
  EXPECT_FALSE(r.breaks->empty());
  r.wrap = 10000;
  ASSERT_EQ(LayoutTextBlock(&r, QM_TEXT_TEXTOUT, 0, nullptr, nullptr, 1, &second), 0u);
  EXPECT_EQ(Describe(first), Describe(second));
  delete r.breaks;
  delete r.tabChoices;
}

TEST_F(TextLayoutTest, TabsInPrintAndTextOut) {
  qmTextRequest r = Request("a\tb");
  qmTextLayout l;
  ASSERT_EQ(LayoutTextBlock(&r, QM_TEXT_TEXTOUT, 0, nullptr, nullptr, 0, &l), 0u);
  EXPECT_EQ(Describe(l), "0:0:a b");
  r.wrap = 639;  // Print wraps at the right margin
  ASSERT_EQ(LayoutTextBlock(&r, QM_TEXT_PRINT, 0, nullptr, nullptr, 0, &l), 0u);
  EXPECT_EQ(Describe(l), "0:0:a|1:0:b");  // no stops: a line break
  r.marginLeft = 10;
  r.cursorX = 10;
  r.wrap = 639;
  r.tabStops[0] = 50;
  r.tabStops[1] = 100;
  r.tabCount = 2;
  r.text = const_cast<char *>("a\tb\tc\td");
  ASSERT_EQ(LayoutTextBlock(&r, QM_TEXT_PRINT, 0, nullptr, nullptr, 0, &l), 0u);
  EXPECT_EQ(Describe(l), "0:0:a|0:40:b|0:90:c|1:0:d");
}

TEST_F(TextLayoutTest, AlignmentWithinTheWidestLine) {
  struct Case {
    int32_t align;
    int32_t secondX;
  } cases[] = {{POS_LEFT, 0}, {POS_CENTER, 12}, {POS_RIGHT, 24}};
  for (const Case &c : cases) {
    // 40 and 16 pixels of ink; trailing blanks do not count for CENTER and RIGHT.
    qmTextRequest r = Request("abcde\nfg  ", 0, c.align);
    qmTextLayout l;
    ASSERT_EQ(LayoutTextBlock(&r, QM_TEXT_TEXTOUT, 0, nullptr, nullptr, 0, &l), 0u);
    qmTextBox box;
    ASSERT_EQ(RenderTextRuns(&r, &l, 0, &box), 0u);
    EXPECT_EQ(l.runs[1].x, c.secondX) << c.align;
    EXPECT_EQ(box.height, 8 + 8 + 1);
    FreeTextBox(&box);
  }
}

TEST_F(TextLayoutTest, BoxGrowsForShadowAndEdge) {
  qmTextRequest r = Request("ab");
  r.style.style = QM_STYLE_SHADOW | QM_STYLE_EDGE;
  r.style.shadowDistance = 3;
  r.style.shadowDirection = 3;
  r.style.edgeSize = 2;
  qmTextLayout l;
  ASSERT_EQ(LayoutTextBlock(&r, QM_TEXT_TEXTOUT, 0, nullptr, nullptr, 0, &l), 0u);
  qmTextBox box;
  ASSERT_EQ(RenderTextRuns(&r, &l, 0, &box), 0u);
  EXPECT_EQ(box.x, -2);
  EXPECT_EQ(box.y, -2);
  EXPECT_EQ(box.width, 16 + 2 + 5);
  EXPECT_EQ(box.height, 8 + 5 + 1 + 2);
  FreeTextBox(&box);
}

// An opaque colour gives a mask picture; a transparent one an alpha picture at 255 - TT.
TEST_F(TextLayoutTest, MaskOrAlphaPicture) {
  for (uint32_t color : {0x00FF0000u, 0x80FF0000u}) {
    qmTextRequest r = Request("H");
    r.style.color = color;
    qmTextLayout l;
    ASSERT_EQ(LayoutTextBlock(&r, QM_TEXT_TEXTOUT, 0, nullptr, nullptr, 0, &l), 0u);
    qmTextBox box;
    ASSERT_EQ(RenderTextRuns(&r, &l, 0, &box), 0u);
    int inked = 0;
    for (int y = 0; y < box.height; y++)
      for (int x = 0; x < box.width; x++) {
        bool on = box.mask ? (box.mask->memory[y * box.mask->bytesPerRow + x / 8] >> (7 - x % 8)) & 1
                           : box.alpha->memory[y * box.alpha->bytesPerRow + x] != 0;
        if (!on) continue;
        inked++;
        EXPECT_EQ(GetBitmapPixel(box.bitmap, x, y, 0), 0xFF0000u);
        if (box.alpha) {
          EXPECT_EQ(box.alpha->memory[y * box.alpha->bytesPerRow + x], 127);
        }
      }
    EXPECT_GT(inked, 8);
    EXPECT_EQ(box.mask != nullptr, color >> 24 == 0);
    FreeTextBox(&box);
  }
}

// Glyphs drawn without shades into an alpha picture write their colour's opacity over what the
// edge left there: a transparent colour over an opaque edge keeps its own opacity.
TEST_F(TextLayoutTest, HardGlyphsWriteTheirOpacityOverTheEdge) {
  qmTextRequest plain = Request("H");
  qmTextLayout pl;
  ASSERT_EQ(LayoutTextBlock(&plain, QM_TEXT_TEXTOUT, 0, nullptr, nullptr, 0, &pl), 0u);
  qmTextBox glyphs;
  ASSERT_EQ(RenderTextRuns(&plain, &pl, 0, &glyphs), 0u);
  ASSERT_NE(glyphs.mask, nullptr);
  auto bit = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < glyphs.width && y < glyphs.height &&
           ((glyphs.mask->memory[y * glyphs.mask->bytesPerRow + x / 8] >> (7 - x % 8)) & 1);
  };
  const struct {
    const char *name;
    uint32_t color, edgeColor;
  } cases[] = {
      {"transparent text over an opaque edge", 0x80FF0000, 0x000000FF},
      {"opaque text over a transparent edge", 0x00FF0000, 0xC00000FF},
      {"wholly transparent text", 0xFFFF0000, 0x000000FF},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    qmTextRequest r = Request("H");
    r.style.style = QM_STYLE_EDGE;
    r.style.edgeSize = 1;
    r.style.color = c.color;
    r.style.edgeColor = c.edgeColor;
    qmTextLayout l;
    ASSERT_EQ(LayoutTextBlock(&r, QM_TEXT_TEXTOUT, 0, nullptr, nullptr, 0, &l), 0u);
    qmTextBox box;
    ASSERT_EQ(RenderTextRuns(&r, &l, 0, &box), 0u);
    ASSERT_NE(box.alpha, nullptr);
    ASSERT_EQ(box.width, glyphs.width + 2);
    for (int y = 0; y < box.height; y++)
      for (int x = 0; x < box.width; x++) {
        bool edge = false;
        for (int j = -1; j <= 1; j++)
          for (int i = -1; i <= 1; i++) edge = edge || bit(x - 1 + i, y - 1 + j);
        const bool glyph = bit(x - 1, y - 1);
        const uint32_t color = glyph ? c.color : c.edgeColor;
        const int alpha = glyph || edge ? 255 - int(color >> 24) : 0;
        EXPECT_EQ(box.alpha->memory[y * box.alpha->bytesPerRow + x], alpha) << x << "," << y;
        if (alpha) {
          EXPECT_EQ(GetBitmapPixel(box.bitmap, x, y, 0), color & 0xFFFFFF) << x << "," << y;
        }
      }
    FreeTextBox(&box);
  }
  FreeTextBox(&glyphs);
}

TEST_F(TextLayoutTest, ExtentsOfSyntheticStyles) {
  struct Case {
    int32_t style;
    int32_t maxX, minX;
  } cases[] = {
      {QM_STYLE_NORMAL, 15, 0},
      {QM_STYLE_BOLD, 16, 0},
      {QM_STYLE_ITALIC, 15 + 3, -1},  // baseline 6 / 2 right, (8 - 6) / 2 left
  };
  for (const Case &c : cases) {
    qmTextStyle s{c.style, 0, 0, 0, 1, 3, 1, topaz};
    qmTextExtent e;
    ASSERT_EQ(ComputeTextExtent("ab", 2, 0, &e, &s), 0u);
    EXPECT_EQ(e.maxX, c.maxX) << c.style;
    EXPECT_EQ(e.minX, c.minX) << c.style;
    EXPECT_EQ(e.width, 16);
  }
  // Anti-aliasing needs a font that can.
  qmTextRequest r = Request("a");
  r.style.style = QM_STYLE_ANTIALIAS;
  qmTextLayout l;
  EXPECT_EQ(LayoutTextBlock(&r, QM_TEXT_TEXTOUT, 0, nullptr, nullptr, 0, &l), uint32_t(ERR_ANTIALIAS));
}

}  // namespace

namespace {

// Anti-aliased Vera with an edge and a shadow: an alpha picture; the text colour inside the
// glyphs, the edge colour around them, the shadow's below and right, all opaque where covered.
// Over the shadow the edge blends by ((s - d) * 255) >> 8, a step short of its green.
TEST_F(TextLayoutTest, AntiAliasedEdgeAndShadow) {
  qmFont *vera = nullptr;
  ASSERT_EQ(GetCachedFont(fonts, ":::default_sans", 32, FONTENGINE_INBUILT, 1, 0, &vera), 0u);
  qmTextRequest r = Request("Il");
  r.style = {QM_STYLE_ANTIALIAS | QM_STYLE_EDGE | QM_STYLE_SHADOW, 0xFF0000, 0x0000FF, 0x00FF00, 6, 3, 2, vera};
  qmTextLayout l;
  ASSERT_EQ(LayoutTextBlock(&r, QM_TEXT_TEXTOUT, 0, nullptr, nullptr, 0, &l), 0u);
  qmTextBox box;
  ASSERT_EQ(RenderTextRuns(&r, &l, 0, &box), 0u);
  ASSERT_NE(box.alpha, nullptr);
  EXPECT_EQ(box.mask, nullptr);
  int text = 0, edge = 0, shadow = 0;
  for (int y = 0; y < box.height; y++)
    for (int x = 0; x < box.width; x++) {
      if (box.alpha->memory[y * box.alpha->bytesPerRow + x] != 255) continue;
      uint32_t p = GetBitmapPixel(box.bitmap, x, y, 0);
      text += p == 0xFF0000;
      edge += p == 0x00FF00 || p == 0x00FE00;
      shadow += p == 0x0000FF;
    }
  EXPECT_GT(text, 40);
  EXPECT_GT(edge, 40);
  EXPECT_GT(shadow, 40);
  EXPECT_EQ(box.x, -2);
  EXPECT_EQ(box.y, -2);
  FreeTextBox(&box);
}

}  // namespace

namespace {

// Answers a stop at poll number stopAt (from 0), and counts the polls.
struct StopAt {
  int stopAt = -1, polls = 0;
  static uint32_t Poll(void *ud) {
    auto *s = static_cast<StopAt *>(ud);
    return s->polls++ == s->stopAt ? uint32_t(ERR_USERABORT) : 0u;
  }
};

// A stop heard at any of the renderer's polls (each run's glyphs, each painting of a shadow,
// edge or text) ends it with the stop's code and no picture; a cancel that never stops
// draws what no cancel draws. Mask and alpha pictures, several lines and styles.
TEST_F(TextLayoutTest, AStopAtAnyPollMakesNoPicture) {
  qmFont *vera = nullptr;
  ASSERT_EQ(GetCachedFont(fonts, ":::default_sans", 32, FONTENGINE_INBUILT, 1, 0, &vera), 0u);
  const struct {
    const char *name, *text;
    int32_t style;
    qmFont *font;
  } cases[] = {
      {"plain, two lines", "ab\ncd", QM_STYLE_NORMAL, topaz},
      {"shadow and edge", "ab", QM_STYLE_SHADOW | QM_STYLE_EDGE, topaz},
      {"anti-aliased with shadow and edge", "Il\nIl", QM_STYLE_ANTIALIAS | QM_STYLE_SHADOW | QM_STYLE_EDGE, vera},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    qmTextRequest r = Request(c.text);
    r.style = {c.style, 0xFF0000, 0x0000FF, 0x00FF00, 3, 3, 2, c.font};
    qmTextLayout l;
    ASSERT_EQ(LayoutTextBlock(&r, QM_TEXT_TEXTOUT, 0, nullptr, nullptr, 0, &l), 0u);
    qmTextBox plain;
    ASSERT_EQ(RenderTextRuns(&r, &l, 0, &plain), 0u);
    StopAt never;
    qmTextBox whole;
    ASSERT_EQ(RenderTextRuns(&r, &l, 0, &whole, qmCancel{StopAt::Poll, &never}), 0u);
    ASSERT_EQ(whole.width, plain.width);
    ASSERT_EQ(whole.height, plain.height);
    for (int y = 0; y < plain.height; y++)
      for (int x = 0; x < plain.width; x++)
        ASSERT_EQ(GetBitmapPixel(whole.bitmap, x, y, 0), GetBitmapPixel(plain.bitmap, x, y, 0)) << x << "," << y;
    FreeTextBox(&plain);
    FreeTextBox(&whole);
    // The glyphs and a painting of each run at least (the fill polls between bands, and here
    // is one band).
    EXPECT_GE(never.polls, 2 * int(l.runs.size()));
    for (int k = 0; k < never.polls; k++) {
      StopAt stop{k};
      qmTextBox box;
      EXPECT_EQ(RenderTextRuns(&r, &l, 0, &box, qmCancel{StopAt::Poll, &stop}), uint32_t(ERR_USERABORT)) << k;
      EXPECT_EQ(box.bitmap, nullptr) << k;
      EXPECT_EQ(box.mask, nullptr) << k;
      EXPECT_EQ(box.alpha, nullptr) << k;
    }
  }
}

}  // namespace

// The border of a text layer: the layer's alpha stamped at every offset 0..2r, the colour in
// every pixel a stamp covers, the alpha the stamps' sum divided by 2r + 1 and cut to 255. A mask is stamped whole: the union of the stamps in the colour.
TEST(TextLayerBorder, StampsTheTextAroundItself) {
  const uint8_t bytes[2][3] = {{255, 100, 0}, {0, 30, 255}};
  qmAlphaChannel *alpha = AllocAlphaChannel(3, 2, 1);
  qmMask *mask = AllocMask(3, 2, 1);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++) {
      alpha->memory[y * alpha->bytesPerRow + x] = bytes[y][x];
      if (bytes[y][x] == 255) mask->memory[y * mask->bytesPerRow] |= uint8_t(0x80 >> x);
    }
  const uint32_t color = 0x3366CC;
  const int r = 1, w = 3 + 2 * r + 1, h = 2 + 2 * r + 1;
  uint32_t rgb[5][6] = {};
  int sum[5][6] = {}, stamped[5][6] = {};
  for (int j = 0; j <= 2 * r; j++)
    for (int i = 0; i <= 2 * r; i++)
      for (int v = 0; v < 2; v++)
        for (int u = 0; u < 3; u++) {
          const int c = bytes[v][u];
          if (!c) continue;
          rgb[v + j][u + i] = color;  // every pixel a stamp covers takes the colour
          sum[v + j][u + i] += c;
          stamped[v + j][u + i] |= c == 255;
        }
  for (bool withAlpha : {true, false}) {
    SCOPED_TRACE(withAlpha ? "alpha" : "mask");
    qmBitmap *bitmap = nullptr;
    qmMask *maskOut = nullptr;
    qmAlphaChannel *alphaOut = nullptr;
    ASSERT_EQ(MakeTextLayerBorder(withAlpha ? nullptr : mask, withAlpha ? alpha : nullptr, 3, 2, color, r, &bitmap,
                                  &maskOut, &alphaOut),
              0u);
    ASSERT_EQ(bitmap->width, w);
    ASSERT_EQ(bitmap->height, h);
    ASSERT_EQ(alphaOut != nullptr, withAlpha);
    ASSERT_EQ(maskOut != nullptr, !withAlpha);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        if (withAlpha) {
          EXPECT_EQ(GetBitmapPixel(bitmap, x, y, 0), rgb[y][x]) << x << "," << y;
          EXPECT_EQ(alphaOut->memory[y * alphaOut->bytesPerRow + x], std::min(sum[y][x] / (2 * r + 1), 255))
              << x << "," << y;
        } else {
          EXPECT_EQ(GetBitmapPixel(bitmap, x, y, 0), stamped[y][x] ? color : 0u) << x << "," << y;
          EXPECT_EQ((maskOut->memory[y * maskOut->bytesPerRow + x / 8] >> (7 - x % 8)) & 1, stamped[y][x])
              << x << "," << y;
        }
      }
    FreeBitmap(bitmap);
    if (maskOut) FreeMask(maskOut);
    if (alphaOut) FreeAlphaChannel(alphaOut);
  }
  FreeAlphaChannel(alpha);
  FreeMask(mask);
}
