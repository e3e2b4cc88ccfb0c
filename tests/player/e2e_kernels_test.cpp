// Pixel work through the real player: brush effects and lines drawn into a selected brush,
// read back from the 24-bit BMP that SaveBrush writes and compared with references computed
// from the formulas (the Python reference of the effects, a line walk written here).
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/graphics/draw/turned_shapes.h"
#include "tests/graphics/effects_ref.h"
#include "tests/player/e2e_util.h"

namespace {

// A 24-bit BMP of 0xRRGGBB pixels, rows bottom-up and padded to 4 bytes.
void WriteBmp(const std::string &path, int32_t w, int32_t h, const std::vector<uint32_t> &px) {
  const int32_t row = (w * 3 + 3) & ~3;
  std::vector<uint8_t> f(54 + size_t(row) * h, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) f[at + i] = uint8_t(v >> (8 * i));
  };
  f[0] = 'B', f[1] = 'M';
  put32(2, uint32_t(f.size())), put32(10, 54), put32(14, 40), put32(18, uint32_t(w)), put32(22, uint32_t(h));
  f[26] = 1, f[28] = 24;
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      const uint32_t p = px[size_t(y) * w + x];
      uint8_t *o = &f[54 + size_t(h - 1 - y) * row + size_t(x) * 3];
      o[0] = uint8_t(p), o[1] = uint8_t(p >> 8), o[2] = uint8_t(p >> 16);
    }
  qmtools::WriteBytes(path, f);
}

// The pixels of a 24-bit BMP (either row order) as 0xRRGGBB; empty when it is not one.
std::vector<uint32_t> ReadBmp(const std::string &path, int32_t *w, int32_t *h) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (f.size() < 54 || f[0] != 'B' || f[1] != 'M' || f[28] != 24) return {};
  auto get32 = [&](size_t at) { return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24; };
  const uint32_t offset = get32(10);
  *w = int32_t(get32(18));
  const int32_t rawH = int32_t(get32(22));
  *h = std::abs(rawH);
  const int32_t row = (*w * 3 + 3) & ~3;
  if (f.size() < offset + size_t(row) * *h) return {};
  std::vector<uint32_t> px(size_t(*w) * *h);
  for (int32_t y = 0; y < *h; y++)
    for (int32_t x = 0; x < *w; x++) {
      const uint8_t *p = &f[offset + size_t(rawH > 0 ? *h - 1 - y : y) * row + size_t(x) * 3];
      px[size_t(y) * *w + x] = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
  return px;
}

// Loads in.bmp as brush 1 (and 2), runs the lines and saves brush 1 as out.bmp: the result's
// pixels, with the script's output on failure.
std::vector<uint32_t> RunOnBrush(const PlayerDir &d, std::vector<ScriptLine> lines, int32_t *w, int32_t *h,
                                 std::string *report) {
  std::remove((d / "out.bmp").c_str());
  lines.insert(lines.begin(), {false, "LoadBrush", {1, d / "in.bmp"}});
  lines.push_back({false, "SaveBrush", {1, d / "out.bmp", 0.0, 0.0}});
  qmtools::WriteBytes(d / "k.qma", AppletOf(ScriptOf(lines)));
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "k.qma"});
  *report = "status " + std::to_string(r.status) + ": " + r.out + r.err;
  return ReadBmp(d / "out.bmp", w, h);
}

// Runs the lines and saves a snapshot of display 1 as shot.bmp: its pixels, with the script's
// output on failure.
std::vector<uint32_t> RunForSnapshot(const PlayerDir &d, std::vector<ScriptLine> lines, int32_t *w, int32_t *h,
                                     std::string *report) {
  std::remove((d / "shot.bmp").c_str());
  lines.push_back({false, "SaveSnapshot", {d / "shot.bmp", 1}});
  qmtools::WriteBytes(d / "l.qma", AppletOf(ScriptOf(lines)));
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "l.qma"});
  *report = "status " + std::to_string(r.status) + ": " + r.out + r.err;
  return ReadBmp(d / "shot.bmp", w, h);
}

// Where two pictures first differ, for the failure message.
std::string FirstDifference(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want, int32_t w) {
  if (got.size() != want.size()) return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
  for (size_t i = 0; i < got.size(); i++)
    if (got[i] != want[i]) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "(%d, %d): %06X, wanted %06X", int(i % w), int(i / w), got[i], want[i]);
      return buf;
    }
  return "";
}

}  // namespace

// Each effect command reaches its kernel with the arguments the command defines (defaults
// included), on a picture whose width is not a multiple of the row padding.
TEST(E2eKernels, BrushEffectsMatchTheReference) {
  struct Case {
    std::vector<ScriptLine> lines;
    std::string reference;  // the reference's operation; "map:" for a source-position map
  };
  const Case cases[] = {
      {{{false, "BlurBrush", {1, 2.0}}}, "blur 2 0.66666666666666663"},  // sigma: a third of the radius
      {{{false, "BlurBrush", {1, 1.5, 2.0}}}, "blur 1.5 2"},
      {{{false, "SharpenBrush", {1, 1.0}}}, "sharpen 1 1"},
      {{{false, "SharpenBrush", {1}}}, "sharpen 0 1"},
      {{{false, "EmbossBrush", {1, 1.0}}}, "emboss 1 1"},
      {{{false, "EdgeBrush", {1}}}, "edge 0 0"},
      {{{false, "SolarizeBrush", {1, 127}}}, "solarize 127"},
      {{{false, "ContrastBrush", {1, 0.0}}}, "contrast -1"},
      {{{false, "ModulateBrush", {1, 1.2, 0.5, 1.3}}}, "modulate 120 50 130"},
      {{{false, "SepiaToneBrush", {1, 200}}}, "sepiatone 200"},
      {{{false, "CharcoalBrush", {1, 1.0}}}, "charcoal 1 1"},
      {{{false, "OilPaintBrush", {1, 1.0}}}, "oilpaint 1"},
      {{{false, "FloodFill", {1, 6, 5, 0xFF0000, 0x00FF00}}}, "flood 6 5 16711680 65280"},
      {{{false, "SwirlBrush", {1, 200}}}, "map:swirl 200"},
      {{{false, "SwirlBrush", {1, -500}}}, "map:swirl -359"},  // clamped to -359
      {{{false, "WaterRippleBrush", {1, 5, 2, 2, 0.2, 0.8}}}, "map:waterripple 5 2 2 0.2 0.8"},
      {{{false, "WaterRippleBrush", {1, 3, 2, 0.0, 0.0, 0.0}}}, "map:waterripple 3 2 0 0 0"},  // no radius
  };
  const int32_t w = 13, h = 11;
  std::vector<uint32_t> in = fxtest::Fixture(w, h, 5);
  // A red ring for the flood fill: its inside is filled whatever its colours.
  for (int32_t i = 2; i <= 9; i++) in[size_t(2) * w + i] = in[size_t(8) * w + i] = 0xFF0000;
  for (int32_t j = 2; j <= 8; j++) in[size_t(j) * w + 2] = in[size_t(j) * w + 9] = 0xFF0000;
  PlayerDir d;
  WriteBmp(d / "in.bmp", w, h, in);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reference);
    int32_t gw = 0, gh = 0;
    std::string report;
    const std::vector<uint32_t> got = RunOnBrush(d, c.lines, &gw, &gh, &report);
    ASSERT_EQ(gw, w) << report;
    ASSERT_EQ(gh, h) << report;
    std::vector<uint32_t> want;
    if (c.reference.rfind("map:", 0) == 0) {
      for (int64_t source : fxtest::RunReference(c.reference.substr(4), w, h, {})) want.push_back(in[size_t(source)]);
    } else {
      for (int64_t v : fxtest::RunReference(c.reference, w, h, in)) want.push_back(uint32_t(v));
    }
    ASSERT_EQ(want.size(), in.size()) << "the reference did not run";
    EXPECT_EQ(got, want) << FirstDifference(got, want, w);
  }
}

// ModulateBrush takes three factors, 1.0 keeping each: a hue of 1.0 turns no colour, and all
// three at 1.0 leave even the greys that the trip through HSL would change (33 would give 32).
TEST(E2eKernels, ModulateHueOfOneKeepsTheColours) {
  const int32_t w = 4, h = 1;
  const std::vector<uint32_t> in = {0x00C800, 0xFF0000, 0x3050A0, 0x212121};
  PlayerDir d;
  WriteBmp(d / "in.bmp", w, h, in);
  struct Case {
    double brightness, saturation, hue;
    std::string reference;  // empty: the picture stays as it is
  } cases[] = {
      {1, 1, 1, ""},
      {1.01, 1, 1, "modulate 101 100 100"},
      {1, 0.5, 1, "modulate 100 50 100"},
      {1, 1, 1.5, "modulate 100 100 150"},  // a quarter turn
      {1, 1, 0.0, "modulate 100 100 0"},    // half a turn
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reference);
    int32_t gw = 0, gh = 0;
    std::string report;
    const std::vector<uint32_t> got =
        RunOnBrush(d, {{false, "ModulateBrush", {1, c.brightness, c.saturation, c.hue}}}, &gw, &gh, &report);
    ASSERT_EQ(got.size(), in.size()) << report;
    std::vector<uint32_t> want = in;
    if (!c.reference.empty()) {
      want.clear();
      for (int64_t v : fxtest::RunReference(c.reference, w, h, in)) want.push_back(uint32_t(v));
      ASSERT_EQ(want.size(), in.size()) << "the reference did not run";
    }
    EXPECT_EQ(got, want) << FirstDifference(got, want, w);
  }
  // The green of a brighter green keeps its hue: no red or blue comes into it.
  int32_t gw = 0, gh = 0;
  std::string report;
  const std::vector<uint32_t> got = RunOnBrush(d, {{false, "ModulateBrush", {1, 1.01, 1, 1}}}, &gw, &gh, &report);
  ASSERT_EQ(got.size(), in.size()) << report;
  EXPECT_EQ(got[0] & 0xFF00FF, 0u) << std::hex << got[0];
  EXPECT_GE((got[0] >> 8) & 0xFF, 200u) << std::hex << got[0];
}

namespace {

// A picture being drawn into: pixels 0xRRGGBB, plots outside are dropped.
struct Canvas {
  int32_t w, h;
  std::vector<uint32_t> px;
  void Plot(int64_t x, int64_t y, uint32_t rgb, int32_t level) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint32_t &d = px[size_t(y) * w + size_t(x)];
    if (level >= 255) {
      d = rgb;
      return;
    }
    uint32_t out = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
      const int32_t a = int32_t((d >> shift) & 0xFF), b = int32_t((rgb >> shift) & 0xFF);
      out |= uint32_t(a + (((b - a) * level) >> 8)) << shift;
    }
    d = out;
  }
  // The one-pixel line: Bresenham from the end with the smaller major coordinate.
  void Line(int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint32_t rgb, int32_t level) {
    const int64_t dx = std::llabs(x2 - x1), dy = std::llabs(y2 - y1);
    const bool steep = dx < dy;
    if (steep ? y1 > y2 : x1 > x2) std::swap(x1, x2), std::swap(y1, y2);
    const int64_t major = steep ? dy : dx, minor = steep ? dx : dy;
    const int64_t step = (steep ? x2 >= x1 : y2 >= y1) ? 1 : -1;
    int64_t err = 2 * minor - major, m = steep ? x1 : y1;
    for (int64_t k = 0; k <= major; k++) {
      if (steep) Plot(m, y1 + k, rgb, level);
      else Plot(x1 + k, m, rgb, level);
      if (err < 0) err += 2 * minor;
      else err += 2 * (minor - major), m += step;
    }
  }
  // The anti-aliased line: a 16.16 position along the minor axis, two pixels per step.
  void Smooth(int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint32_t rgb, int32_t overall) {
    auto level = [&](int32_t l) { return overall == 255 ? l : l * overall / 255; };
    if (x1 == x2 && y1 == y2) return Plot(x1, y1, rgb, overall);
    const bool byX = std::llabs(x2 - x1) > std::llabs(y2 - y1);
    if (byX ? x1 > x2 : y1 > y2) std::swap(x1, x2), std::swap(y1, y2);
    const int64_t g = byX ? ((y2 - y1) * 65536) / (x2 - x1) : ((x2 - x1) * 65536) / (y2 - y1);
    int64_t acc = (byX ? y1 : x1) * 65536;
    for (int64_t k = 0; k <= (byX ? x2 - x1 : y2 - y1); k++, acc += g) {
      const int32_t f = int32_t((acc >> 8) & 255);
      if (byX) Plot(x1 + k, acc >> 16, rgb, level(255 - f)), Plot(x1 + k, (acc >> 16) + 1, rgb, level(f));
      else Plot(acc >> 16, y1 + k, rgb, level(255 - f)), Plot((acc >> 16) + 1, y1 + k, rgb, level(f));
    }
  }
};

}  // namespace

// Lines drawn into a selected brush keep the pixels of the whole line where they run past the
// brush's edges (plain, anti-aliased, translucent), and far-off ends cost no long walk.
TEST(E2eKernels, LinesPastTheEdgesOfASelectedBrushKeepTheWholeLinesPixels) {
  struct Case {
    int32_t x1, y1, x2, y2;
  };
  const Case lines[] = {{1, 1, 20, 6},    {-6, -3, 30, 20},   {-10, 17, 12, -4}, {22, -7, 3, 25},
                        {-40, 5, 60, 11}, {3, -50, 9, 70},    {10, 10, 10, 10}};
  const int32_t w = 24, h = 18;
  std::vector<uint32_t> in = fxtest::Fixture(w, h, 9);
  PlayerDir d;
  WriteBmp(d / "in.bmp", w, h, in);
  for (double color : {double(0xFF4020), double(0x80106020)})
    for (int antialias = 0; antialias < 2; antialias++) {
      SCOPED_TRACE(std::to_string(int64_t(color)) + (antialias ? " anti-aliased" : ""));
      std::vector<ScriptLine> script = {{false, "SelectBrush", {1}}};
      if (antialias) script.push_back({false, "SetFormStyle", {16}});
      Canvas want{w, h, in};
      const uint32_t rgb = uint32_t(color) & 0xFFFFFF;
      const int32_t level = 255 - int32_t(uint32_t(color) >> 24);
      for (const Case &l : lines) {
        script.push_back({false, "Line", {double(l.x1), double(l.y1), double(l.x2), double(l.y2), color}});
        if (antialias) want.Smooth(l.x1, l.y1, l.x2, l.y2, rgb, level);
        else want.Line(l.x1, l.y1, l.x2, l.y2, rgb, level);
      }
      // A diagonal from far outside to far outside: only the steps over the brush are walked.
      // Both walks put it on (t, t); the anti-aliased one's second pixels have level 0.
      script.push_back({false, "Line", {-2000000000.0, -2000000000.0, 2000000000.0, 2000000000.0, color}});
      for (int32_t t = 0; t < std::min(w, h); t++) want.Plot(t, t, rgb, level);
      script.push_back({false, "EndSelect", {}});
      int32_t gw = 0, gh = 0;
      std::string report;
      const std::vector<uint32_t> got = RunOnBrush(d, script, &gw, &gh, &report);
      ASSERT_EQ(got.size(), want.px.size()) << report;
      EXPECT_EQ(got, want.px) << FirstDifference(got, want.px, w);
    }
}

// A line with layers on is a layer of its own; whatever its ends, it lands on the pixels the
// same line gives drawn straight into the display (plain and anti-aliased, thin and thick),
// and a one-pixel line's are those of the whole line's walk cut to the display.
TEST(E2eKernels, LineLayersLandOnTheLinesOwnPixels) {
  struct Case {
    int32_t x1, y1, x2, y2;
  };
  const Case lines[] = {{-3000, -1234, 5000, 777}, {-2000, 460, 3000, -37}, {-7, 100, 9000, 400},
                        {320, -5000, 100, 9000},   {641, -3, -10, 480},     {-1000000, -999983, 1000000, 1000017},
                        {5, 6, 200, 300}};
  const int32_t w = 640, h = 480;
  PlayerDir d;
  for (int antialias = 0; antialias < 2; antialias++)
    for (int32_t thickness : {1, 3}) {
      for (const Case &l : lines) {
        SCOPED_TRACE(std::to_string(l.x1) + "," + std::to_string(l.y1) + " to " + std::to_string(l.x2) + "," +
                     std::to_string(l.y2) + (antialias ? " anti-aliased" : "") + " thickness " +
                     std::to_string(thickness));
        std::vector<uint32_t> shots[2];
        for (int layers = 0; layers < 2; layers++) {
          std::vector<ScriptLine> script;
          if (layers) script.push_back({false, "EnableLayers", {}});
          if (antialias) script.push_back({false, "SetFormStyle", {16}});
          script.push_back({false, "Line", {double(l.x1), double(l.y1), double(l.x2), double(l.y2), double(0xFF4020),
                                            double(thickness)}});
          int32_t gw = 0, gh = 0;
          std::string report;
          shots[layers] = RunForSnapshot(d, script, &gw, &gh, &report);
          ASSERT_TRUE(gw == w && gh == h) << report << (layers ? " (with layers)" : "");
        }
        EXPECT_EQ(shots[1], shots[0]) << FirstDifference(shots[1], shots[0], w);
        if (thickness == 1) {
          Canvas want{w, h, std::vector<uint32_t>(size_t(w) * h, 0)};
          if (antialias) want.Smooth(l.x1, l.y1, l.x2, l.y2, 0xFF4020, 255);
          else want.Line(l.x1, l.y1, l.x2, l.y2, 0xFF4020, 255);
          EXPECT_EQ(shots[0], want.px) << FirstDifference(shots[0], want.px, w);
        }
      }
    }
}

// A layer style that draws a line layer anew (a new colour or thickness, a shadow or border) gives the pixels the same line gets drawn fresh with what the style set, whatever its
// ends: a line whose ends lie far off the display is drawn again for the part that can show (with
// the room its shadow or border takes), not its whole box.
TEST(E2eKernels, LineLayersRedrawnByTheirStyleMatchTheFreshLine) {
  struct Case {
    int32_t x1, y1, x2, y2;
  };
  const Case lines[] = {{-1000000, 5, 1000000, 300}, {-2000, 460, 3000, -37}, {320, -5000, 100, 9000},
                        {-1000000, -999983, 1000000, 1000017}, {5, 6, 200, 300}};
  struct Style {
    const char *what;
    int32_t antialias, thickness;  // as the line was drawn first
    std::vector<std::pair<std::string, ScriptArg>> keys;
    int32_t freshAntialias, freshThickness;  // the line drawn fresh with what the style set
    std::vector<std::pair<std::string, ScriptArg>> freshKeys = {};
  };
  const uint32_t first = 0xFF4020, next = 0x20C040;
  const Style styles[] = {
      {"colour", 0, 1, {{"color", double(next)}}, 0, 1},
      {"colour, anti-aliased", 1, 1, {{"color", double(next)}}, 1, 1},
      {"colour, thick", 0, 3, {{"color", double(next)}}, 0, 3},
      {"colour, thick anti-aliased", 1, 3, {{"color", double(next)}}, 1, 3},
      {"thickness", 0, 1, {{"color", double(next)}, {"thickness", 4.0}}, 0, 4},
      {"shadow", 0, 1, {{"color", double(next)}, {"shadow", 1.0}, {"shadowsize", 9.0}}, 0, 1,
       {{"shadow", 1.0}, {"shadowsize", 9.0}}},
      {"border", 0, 3, {{"color", double(next)}, {"border", 1.0}, {"bordersize", 6.0}}, 0, 3,
       {{"border", 1.0}, {"bordersize", 6.0}}},
  };
  const int32_t w = 640, h = 480;
  PlayerDir d;
  for (const Style &s : styles)
    for (const Case &l : lines) {
      SCOPED_TRACE(std::string(s.what) + ": " + std::to_string(l.x1) + "," + std::to_string(l.y1) + " to " +
                   std::to_string(l.x2) + "," + std::to_string(l.y2));
      std::vector<uint32_t> shots[2];
      for (int restyled = 0; restyled < 2; restyled++) {
        const int32_t aa = restyled ? s.antialias : s.freshAntialias;
        const int32_t thickness = restyled ? s.thickness : s.freshThickness;
        std::vector<ScriptLine> script{{false, "EnableLayers", {}}};
        if (aa) script.push_back({false, "SetFormStyle", {16}});
        std::vector<std::pair<std::string, ScriptArg>> tags{{"thickness", double(thickness)}};
        if (!restyled) tags.insert(tags.end(), s.freshKeys.begin(), s.freshKeys.end());
        script.push_back({false, "Line", {double(l.x1), double(l.y1), double(l.x2), double(l.y2),
                                          double(restyled ? first : next), ScriptArg::Table(tags)}});
        if (restyled) script.push_back({false, "SetLayerStyle", {1, ScriptArg::Table(s.keys)}});
        int32_t gw = 0, gh = 0;
        std::string report;
        shots[restyled] = RunForSnapshot(d, script, &gw, &gh, &report);
        ASSERT_TRUE(gw == w && gh == h) << report << (restyled ? " (restyled)" : " (fresh)");
      }
      EXPECT_EQ(shots[1], shots[0]) << FirstDifference(shots[1], shots[0], w);
    }
}

// A line layer with far-off ends that its style stretches or turns is drawn again through the
// matrix for the part that can show: the applet runs on (no "Out of memory!") and the line shows.
// It turns about its anchor, the middle of the whole line here.
TEST(E2eKernels, FarLineLayersTransformedByTheirStyleStillShow) {
  const std::vector<std::pair<std::string, ScriptArg>> transforms[] = {
      {{"scalex", 2.0}}, {{"scaley", 3.0}}, {{"rotate", 30.0}, {"anchorx", 0.5}, {"anchory", 0.5}}};
  PlayerDir d;
  for (const auto &keys : transforms) {
    SCOPED_TRACE(keys[0].first);
    std::vector<ScriptLine> script{{false, "EnableLayers", {}},
                                   {false, "Line", {-1000000, 5, 1000000, 300, double(0xFF4020)}},
                                   {false, "SetLayerStyle", {1, ScriptArg::Table(keys)}}};
    int32_t gw = 0, gh = 0;
    std::string report;
    const std::vector<uint32_t> shot = RunForSnapshot(d, script, &gw, &gh, &report);
    ASSERT_EQ(gw, 640) << report;
    EXPECT_GT(std::count(shot.begin(), shot.end(), 0xFF4020u), 100);
  }
}

// A line layer stands where the whole line does: its position is the smaller end, its size the
// box from end to end, and its image the ends' box with the room of its stroke (thickness t:
// t more, starting t / 2 before), however little of it shows; a box of the same size
// beside it. Turned a quarter about its anchor, the line turns about that point of the whole
// line: about its left end it leaves the display, about three quarters along it stands upright
// at x 200 over every row, on the pixels of a line drawn there fresh (its ends turned here). A
// line a million pixels either way moved along its length still shows along the whole row (its
// picture, only what could show, is drawn again), and turned it stands upright at x 0.
TEST(E2eKernels, LineLayersTakeTheWholeLinesGeometry) {
  const double red = 0xFF4020;
  PlayerDir d;
  std::vector<ScriptLine> report{
      {false, "EnableLayers", {}},
      {false, "Line", {-680, 240, 1320, 240, red, 3}},
      {false, "Box", {-680, 100, 2000, 3, double(0x00FF00)}},
  };
  for (double layer : {1, 2})
    for (double attribute : {7, 8, 0, 1, 67, 68}) report.push_back({true, "GetAttribute", {22, layer, attribute}});
  qmtools::WriteBytes(d / "r.qma", AppletOf(ScriptOf(report)));
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "r.qma"});
  // Thickness 3: the ends' box 2001 x 1 grown by 3, from (-680 - 1, 240 - 1).
  EXPECT_EQ(r.out, "-681\n239\n2004\n4\n2001\n1\n-680\n100\n2000\n3\n2000\n3\n") << r.err;

  struct Turn {
    const char *name;
    std::vector<ScriptLine> lines;  // the layer and what turns it
    int32_t x1, y1, x2, y2;         // the turned ends, computed here; x1 > x2: none on the display
    int32_t column;                 // a column the line covers from top to bottom, or -1
  };
  // A quarter turn takes (dx, dy) from the anchor point to (dy, -dx).
  const Turn turns[] = {
      {"about the left end",
       {{false, "Line", {-680, 240, 1320, 240, red, 3}}, {false, "SetLayerStyle", {1, ScriptArg::Table({{"rotate", 90.0}})}}},
       1, 0, 0, 0, -1},
      {"about three quarters along",
       {{false, "Line", {-1000, 100, 600, 100, red, 3}},
        {false, "SetLayerStyle", {1, ScriptArg::Table({{"anchorx", 0.75}, {"anchory", 0.5}, {"rotate", 90.0}})}}},
       // anchor (-1000 + trunc(1601 * 0.75), 100) = (200, 100)
       200, 100 + 1200, 200, 100 - 400, 200},
      {"a million either way, moved along",
       {{false, "Line", {-1000000, 240, 1000000, 240, red, 3}}, {false, "TranslateLayer", {1, 300, 0.0}}},
       -999700, 240, 1000300, 240, -1},
      {"a million either way, turned about its middle",
       {{false, "Line", {-1000000, 240, 1000000, 240, red, 3}},
        {false, "SetLayerStyle", {1, ScriptArg::Table({{"anchorx", 0.5}, {"rotate", 90.0}})}}},
       // anchor (-1000000 + 1000000, 240)
       0, 240 + 1000000, 0, 240 - 1000000, 0},
  };
  const int32_t w = 640, h = 480;
  for (const Turn &t : turns) {
    SCOPED_TRACE(t.name);
    std::vector<ScriptLine> script{{false, "EnableLayers", {}}};
    script.insert(script.end(), t.lines.begin(), t.lines.end());
    int32_t gw = 0, gh = 0;
    std::string why;
    const std::vector<uint32_t> shot = RunForSnapshot(d, script, &gw, &gh, &why);
    ASSERT_TRUE(gw == w && gh == h) << why;
    std::vector<uint32_t> want(size_t(w) * h, 0);
    if (t.x1 <= t.x2 || t.column >= 0) {
      const std::vector<ScriptLine> fresh{{false, "EnableLayers", {}},
                                          {false, "Line", {double(t.x1), double(t.y1), double(t.x2), double(t.y2), red, 3}}};
      want = RunForSnapshot(d, fresh, &gw, &gh, &why);
      ASSERT_EQ(want.size(), shot.size()) << why;
    }
    EXPECT_EQ(shot, want) << FirstDifference(shot, want, w);
    for (int32_t y = 0; t.column >= 0 && y < h; y++) {
      ASSERT_EQ(shot[size_t(y) * w + t.column], uint32_t(red)) << "row " << y;
    }
    for (int32_t x = 0; t.x1 <= t.x2 && t.y1 == t.y2 && x < w; x++) {
      ASSERT_EQ(shot[size_t(t.y1) * w + x], uint32_t(red)) << "column " << x;
    }
  }
}

// Unfilled shapes with a line width: along a straight stretch of the outline, as many whole
// pixels lie across it as the width says and nothing else, for every width and shape,
// hard-edged or anti-aliased: an upright stroke of width w covers exactly w pixels, its edges on
// pixel borders. Anti-aliasing shows where the outline turns: partly covered pixels there,
// none at all when hard-edged.
TEST(E2eKernels, OutlinesAreAsWideAsTheirLineWidth) {
  struct Shape {
    const char *name;
    std::vector<double> size;  // the arguments after x and y, before the colour
    int32_t centreDy;          // the row through the middle of the left side, from the top
  };
  const Shape shapes[] = {
      {"Circle", {20}, 20},
      {"Ellipse", {20, 14}, 14},
      {"Box", {41, 29}, 14},
      {"Arc", {20, 20, 90, 270}, 20},
  };
  struct Drawn {
    std::string what;
    int32_t width, antialias, x, y, top;  // y: the row measured
  };
  std::vector<ScriptLine> lines;
  std::vector<Drawn> drawn;
  int32_t row = 0;
  for (const Shape &s : shapes)
    for (int32_t aa = 0; aa <= 1; aa++, row++) {
      lines.push_back({false, "SetFormStyle", {aa ? 16.0 : 1.0}});
      for (int32_t w = 1; w <= 6; w++) {
        const int32_t x = 12 + (w - 1) * 70, y = 10 + row * 58;
        lines.push_back({false, "SetFillStyle", {0.0, double(w)}});
        std::vector<ScriptArg> args{double(x), double(y)};
        for (double v : s.size) args.push_back(v);
        args.push_back(double(0xFFFFFF));
        lines.push_back({false, s.name, args});
        drawn.push_back({s.name, w, aa, x, y + s.centreDy, y});
      }
    }
  PlayerDir d;
  int32_t w = 0, h = 0;
  std::string report;
  const std::vector<uint32_t> px = RunForSnapshot(d, lines, &w, &h, &report);
  ASSERT_EQ(w, 640) << report;
  ASSERT_EQ(h, 480) << report;
  for (const Drawn &s : drawn) {
    int32_t whole = 0, partial = 0;
    for (int32_t x = s.x - 9; x <= s.x + 12; x++) {
      const uint32_t p = px[size_t(s.y) * w + size_t(x)];
      whole += p == 0xFFFFFF;
      partial += p != 0 && p != 0xFFFFFF;
    }
    EXPECT_EQ(whole, s.width) << s.what << " width " << s.width << (s.antialias ? " anti-aliased" : "");
    EXPECT_EQ(partial, 0) << s.what << " width " << s.width << (s.antialias ? " anti-aliased" : "");
    // The whole shape, its corners and curves included (the shapes lie 70 apart across and 58
    // down, each within 44 of its x and y).
    int32_t soft = 0;
    for (int32_t y = s.top - 6; y < s.top + 48; y++)
      for (int32_t x = s.x - 6; x < s.x + 50; x++) {
        const uint32_t p = px[size_t(y) * w + size_t(x)];
        soft += p != 0 && p != 0xFFFFFF;
      }
    if (s.antialias) EXPECT_GT(soft, 0) << s.what << " width " << s.width;
    else EXPECT_EQ(soft, 0) << s.what << " width " << s.width;
  }
}

// Thick lines are as wide as an outline of the same width: across a level or upright line lie
// exactly as many whole pixels as its thickness, in one run, all inside the line's picture (the
// ends' box grown by the thickness, starting half of it before); odd widths centred on the line,
// even ones taking the extra pixel after it. The stroke's sides lie on pixel borders, so nothing
// is partly covered across it, anti-aliased or not. Anti-aliased, its round ends are partly
// covered, everything stays inside the picture grown for anti-aliasing (5 more, starting 2
// before), and the coverage adds up to the stroke's area: its length times its width plus the
// two half discs of the ends, pi t^2 / 4.
TEST(E2eKernels, ThickLinesAreAsWideAsTheirThickness) {
  struct Drawn {
    int32_t thickness, antialias, upright, x1, y1, x2, y2;
  };
  std::vector<ScriptLine> lines;
  std::vector<Drawn> drawn;
  for (int32_t aa = 0; aa <= 1; aa++) {
    lines.push_back({false, "SetFormStyle", {aa ? 16.0 : 1.0}});
    for (int32_t t = 2; t <= 7; t++)
      for (int32_t upright = 0; upright <= 1; upright++) {
        const int32_t cx = 20 + (t - 2) * 50 + upright * 30, cy = 20 + aa * 220;
        Drawn l{t, aa, upright, cx, cy, cx + 10, cy};
        if (upright) l = {t, aa, upright, cx, cy + 60, cx, cy};  // drawn upwards: ends in either order
        lines.push_back({false, "Line", {double(l.x1), double(l.y1), double(l.x2), double(l.y2), double(0xFFFFFF),
                                         double(t)}});
        drawn.push_back(l);
      }
  }
  PlayerDir d;
  int32_t w = 0, h = 0;
  std::string report;
  const std::vector<uint32_t> px = RunForSnapshot(d, lines, &w, &h, &report);
  ASSERT_EQ(w, 640) << report;
  for (const Drawn &l : drawn) {
    SCOPED_TRACE(std::string(l.upright ? "upright" : "level") + " thickness " + std::to_string(l.thickness) +
                 (l.antialias ? " anti-aliased" : ""));
    const int32_t t = l.thickness;
    // The line's picture, grown for anti-aliasing.
    const int32_t grow = l.antialias ? 5 : 0, shift = l.antialias ? 2 : 0;
    const int32_t left = std::min(l.x1, l.x2) - t / 2 - shift, top = std::min(l.y1, l.y2) - t / 2 - shift;
    const int32_t right = left + std::abs(l.x2 - l.x1) + 1 + t + grow;
    const int32_t bottom = top + std::abs(l.y2 - l.y1) + 1 + t + grow;
    // Across the middle of the line.
    int32_t whole = 0, partial = 0, first = -1, last = -1;
    for (int32_t k = -12; k <= 12; k++) {
      const int32_t x = l.upright ? l.x1 + k : (l.x1 + l.x2) / 2, y = l.upright ? (l.y1 + l.y2) / 2 : l.y1 + k;
      const int32_t across = l.upright ? x : y;
      const uint32_t p = px[size_t(y) * w + size_t(x)];
      if (p == 0xFFFFFF) {
        whole++, last = across;
        if (first < 0) first = across;
      }
      partial += p != 0 && p != 0xFFFFFF;
    }
    const int32_t centre = l.upright ? l.x1 : l.y1;
    EXPECT_EQ(whole, t);
    EXPECT_EQ(first, centre - (t - 1) / 2);
    EXPECT_EQ(last - first + 1, whole) << "one run of whole pixels";
    EXPECT_EQ(partial, 0);
    int32_t outside = 0, soft = 0;
    double area = 0;
    for (int32_t y = std::max(top - 6, 0); y < bottom + 6; y++)
      for (int32_t x = std::max(left - 6, 0); x < right + 6; x++) {
        const uint32_t p = px[size_t(y) * w + size_t(x)];
        outside += p != 0 && (x < left || x >= right || y < top || y >= bottom);
        soft += p != 0 && p != 0xFFFFFF;
        area += (p & 0xFF) / 255.0;
      }
    EXPECT_EQ(outside, 0) << "pixels outside the line's picture";
    if (!l.antialias) {
      EXPECT_EQ(soft, 0);
      continue;
    }
    EXPECT_GT(soft, 0) << "partly covered ends";
    const double length = std::abs(l.x2 - l.x1) + std::abs(l.y2 - l.y1);
    const double stroke = length * t + 3.14159265358979 * t * t / 4;
    EXPECT_NEAR(area, stroke, 0.02 * stroke + 0.5) << "the stroke's area";
  }
}

namespace {

using Tags = std::vector<std::pair<std::string, ScriptArg>>;

// A curved shape command at (200, 200) in white with its tags.
struct BorderShape {
  const char *name;
  const char *command;
  std::vector<ScriptArg> args;
  Tags tags;
};

const uint32_t kBorderRed = 0xFF0000;

const BorderShape kBorderShapes[] = {
    {"ellipse", "Ellipse", {200, 200, 30, 14, double(0xFFFFFF)}, {}},
    {"round box", "Box", {200, 200, 60, 40, double(0xFFFFFF)}, {{"roundlevel", 50.0}}},
    {"arc", "Arc", {200, 200, 30, 14, 30, 200, double(0xFFFFFF)}, {{"clockwise", 1.0}}},
};

ScriptLine ShapeLine(const BorderShape &s, Tags tags) {
  tags.insert(tags.begin(), s.tags.begin(), s.tags.end());
  std::vector<ScriptArg> args = s.args;
  args.push_back(ScriptArg::Table(tags));
  return {false, s.command, args};
}

const Tags kBorderTags{{"border", 1.0}, {"bordercolor", double(kBorderRed)}, {"bordersize", 3.0}};

// Transforms of a shape about its middle: turns, stretches, and both.
struct ShapeTransform {
  const char *name;
  Tags tags;
};
const ShapeTransform kShapeTransforms[] = {
    {"upright", {{"anchorx", 0.5}, {"anchory", 0.5}}},
    {"turned 30", {{"rotate", 30.0}, {"anchorx", 0.5}, {"anchory", 0.5}}},
    {"turned 115", {{"rotate", 115.0}, {"anchorx", 0.5}, {"anchory", 0.5}}},
    {"twice as wide", {{"scalex", 2.0}, {"anchorx", 0.5}, {"anchory", 0.5}}},
    {"half again as high", {{"scaley", 1.5}, {"anchorx", 0.5}, {"anchory", 0.5}}},
    {"wide and turned", {{"scalex", 2.0}, {"rotate", 30.0}, {"anchorx", 0.5}, {"anchory", 0.5}}},
};

// The display's picture after the lines; fails the test when none was saved.
std::vector<uint32_t> Shot(const PlayerDir &d, const std::vector<ScriptLine> &lines) {
  int32_t w = 0, h = 0;
  std::string report;
  std::vector<uint32_t> shot = RunForSnapshot(d, lines, &w, &h, &report);
  EXPECT_TRUE(w == 640 && h == 480) << report;
  return shot;
}

int32_t CountDifferent(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
  if (a.size() != b.size()) return -1;
  int32_t n = 0;
  for (size_t i = 0; i < a.size(); i++) n += a[i] != b[i];
  return n;
}

}  // namespace

// A filled shape layer with a border of 3 shows the border as the shape's edge of that size: the
// display holds the very pixels the same shape drawn without layers under
// SetFormStyle(#EDGE, red, 3) gives, turned or stretched or not: a hard ring 3 pixels wide all
// round, grown before the matrix as an edge is (twice as wide at the sides of a shape twice as
// wide).
TEST(E2eKernels, FilledShapeLayerBordersAreTheShapesEdge) {
  PlayerDir d;
  for (const BorderShape &s : kBorderShapes)
    for (const ShapeTransform &t : kShapeTransforms) {
      SCOPED_TRACE(std::string(s.name) + " " + t.name);
      const Tags &turn = t.tags;
      Tags tags = turn;
      tags.insert(tags.end(), kBorderTags.begin(), kBorderTags.end());
      const std::vector<uint32_t> layered =
          Shot(d, {{false, "SetFillStyle", {1}}, {false, "EnableLayers", {}}, ShapeLine(s, tags)});
      const std::vector<uint32_t> edged = Shot(
          d, {{false, "SetFillStyle", {1}}, {false, "SetFormStyle", {64, double(kBorderRed), 3}}, ShapeLine(s, turn)});
      ASSERT_FALSE(edged.empty());
      EXPECT_GT(std::count(edged.begin(), edged.end(), kBorderRed), 100);
      EXPECT_EQ(CountDifferent(layered, edged), 0) << FirstDifference(layered, edged, 640);
    }
}

// An unfilled shape drawn with line width 6 while layers are on becomes a one-pixel outline with
// a border of 3; the border is the outline stroked as the outline drawn without layers is, its
// width grown with the matrix, so the display shows the same pixels either way, odd widths
// included (3 and 5 are not 2 and 4), upright, scaled by 1.5 or turned. The shapes reach past the
// display's left edge. A border the script then gives another size is stroked twice that size,
// as an outline of that width.
TEST(E2eKernels, UnfilledShapeLayerBordersStrokeTheOutline) {
  PlayerDir d;
  const ShapeTransform transforms[] = {
      {"upright", {}}, {"scaled 1.5", {{"scalex", 1.5}, {"scaley", 1.5}}}, {"turned 30", {{"rotate", 30.0}}}};
  for (const BorderShape &s : kBorderShapes)
    for (const ShapeTransform &t : transforms)
      for (int width : {3, 5, 6}) {
        SCOPED_TRACE(std::string(s.name) + " " + t.name + ", " + std::to_string(width) + " wide");
        BorderShape red = s;
        red.args[0] = -2;
        red.args[s.args.size() - 1] = double(kBorderRed);
        const std::vector<ScriptLine> draw{
            {false, "SetFillStyle", {0.0}}, {false, "SetLineWidth", {double(width)}}, ShapeLine(red, t.tags)};
        std::vector<ScriptLine> layeredLines{{false, "EnableLayers", {}}};
        layeredLines.insert(layeredLines.end(), draw.begin(), draw.end());
        const std::vector<uint32_t> layered = Shot(d, layeredLines);
        const std::vector<uint32_t> direct = Shot(d, draw);
        ASSERT_FALSE(direct.empty());
        EXPECT_GT(std::count(direct.begin(), direct.end(), kBorderRed), 200);
        EXPECT_EQ(CountDifferent(layered, direct), 0) << FirstDifference(layered, direct, 640);
      }
  for (const BorderShape &s : kBorderShapes) {
    SCOPED_TRACE(std::string(s.name) + ", border set to 2");
    const std::vector<ScriptLine> layered{
        {false, "EnableLayers", {}}, {false, "SetFillStyle", {0.0}}, {false, "SetLineWidth", {3}},
        ShapeLine(s, {}), {false, "SetLayerStyle", {1, ScriptArg::Table({{"bordersize", 2.0}})}}};
    BorderShape white = s;
    white.args[s.args.size() - 1] = double(0xFFFFFF);
    const std::vector<ScriptLine> direct{{false, "SetFillStyle", {0.0}}, {false, "SetLineWidth", {4}},
                                         ShapeLine(white, {})};
    const std::vector<uint32_t> got = Shot(d, layered), want = Shot(d, direct);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(CountDifferent(got, want), 0) << FirstDifference(got, want, 640);
  }
}

// With the layer's ANTIALIAS bit the border is the anti-aliased coverage of the edge outline:
// wherever the shape itself leaves the display black, the layer's border gives the pixels of the
// anti-aliased edge the draw library draws without layers, soft steps included.
TEST(E2eKernels, AntialiasedShapeLayerBordersAreTheSmoothEdge) {
  PlayerDir d;
  for (const BorderShape &s : kBorderShapes)
    for (double angle : {0.0, 30.0}) {
      SCOPED_TRACE(std::string(s.name) + " turned " + std::to_string(int(angle)));
      const Tags turn{{"rotate", angle}, {"anchorx", 0.5}, {"anchory", 0.5}};
      Tags tags = turn;
      tags.insert(tags.end(), kBorderTags.begin(), kBorderTags.end());
      const ScriptLine aa{false, "SetFormStyle", {16}};
      const std::vector<uint32_t> layered =
          Shot(d, {{false, "SetFillStyle", {1}}, aa, {false, "EnableLayers", {}}, ShapeLine(s, tags)});
      const std::vector<uint32_t> edged = Shot(d, {{false, "SetFillStyle", {1}}, aa,
                                                   {false, "SetFormStyle", {64, double(kBorderRed), 3}},
                                                   ShapeLine(s, turn)});
      const std::vector<uint32_t> plain = Shot(d, {{false, "SetFillStyle", {1}}, aa, ShapeLine(s, turn)});
      ASSERT_TRUE(!edged.empty() && layered.size() == edged.size() && plain.size() == edged.size());
      int32_t compared = 0, soft = 0, differ = 0;
      std::string first;
      for (size_t i = 0; i < plain.size(); i++) {
        if (plain[i]) continue;
        compared += edged[i] != 0;
        soft += edged[i] != 0 && edged[i] != kBorderRed;
        if (layered[i] != edged[i] && differ++ == 0) first = FirstDifference({layered[i]}, {edged[i]}, 1) + " at " +
                                                             std::to_string(i % 640) + "," + std::to_string(i / 640);
      }
      EXPECT_GT(compared, 100);
      EXPECT_GT(soft, 20);
      EXPECT_EQ(differ, 0) << first;
    }
}

// A turned brush layer without mask or alpha is a turned rectangle: its border is the
// anti-aliased edge of a box of the brush's size under the same turn, 3 pixels all round, as an
// anti-aliased box drawn without layers with an edge of 3 shows it beyond the box.
TEST(E2eKernels, TurnedBrushLayerBordersAreTheEdgeOfTheirBox) {
  PlayerDir d;
  for (double angle : {30.0, 115.0}) {
    SCOPED_TRACE(angle);
    const Tags turn{{"rotate", angle}, {"anchorx", 0.5}, {"anchory", 0.5}};
    Tags tags = turn;
    tags.insert(tags.end(), kBorderTags.begin(), kBorderTags.end());
    const ScriptLine brush{false, "CreateBrush", {1, 40, 20, double(0xFFFFFF)}};
    const std::vector<uint32_t> layered =
        Shot(d, {brush, {false, "EnableLayers", {}}, {false, "DisplayBrush", {1, 200, 200, ScriptArg::Table(tags)}}});
    const std::vector<uint32_t> bare =
        Shot(d, {brush, {false, "EnableLayers", {}}, {false, "DisplayBrush", {1, 200, 200, ScriptArg::Table(turn)}}});
    const ScriptLine box{false, "Box", {200, 200, 40, 20, double(0xFFFFFF), ScriptArg::Table(turn)}};
    const ScriptLine aa{false, "SetFormStyle", {16}};
    const std::vector<uint32_t> edged =
        Shot(d, {{false, "SetFillStyle", {1}}, aa, {false, "SetFormStyle", {64, double(kBorderRed), 3}}, box});
    const std::vector<uint32_t> plain = Shot(d, {{false, "SetFillStyle", {1}}, aa, box});
    ASSERT_TRUE(!edged.empty() && layered.size() == edged.size() && plain.size() == edged.size() &&
                bare.size() == edged.size());
    int32_t compared = 0, differ = 0;
    std::string first;
    for (size_t i = 0; i < plain.size(); i++) {
      if (plain[i] || bare[i]) continue;
      compared += edged[i] != 0;
      if (layered[i] != edged[i] && differ++ == 0) first = FirstDifference({layered[i]}, {edged[i]}, 1) + " at " +
                                                           std::to_string(i % 640) + "," + std::to_string(i / 640);
    }
    EXPECT_GT(compared, 100);
    EXPECT_EQ(differ, 0) << first;
  }
}

// Turned circles, ellipses, round boxes and pies take their points through the matrix before
// they become pixels: the display shows the polygons the peer fills from those points, with
// layers off and as shape layers alike.
TEST(E2eKernels, TurnedCurvedShapesAreMadeThroughTheMatrix) {
  PlayerDir d;
  const std::vector<uint32_t> peer = turned_shapes::PeerPicture(640, 480, 0, turned_shapes::PeerLines(300, 200));
  for (bool layers : {false, true}) {
    SCOPED_TRACE(layers ? "layers on" : "layers off");
    std::vector<ScriptLine> lines{{false, "SetFillStyle", {1}}};
    if (layers) lines.push_back({false, "EnableLayers", {}});
    for (const turned_shapes::Shape &s : turned_shapes::Shapes(300, 200))
      lines.push_back({false, s.command, std::vector<ScriptArg>(s.args.begin(), s.args.end())});
    const std::vector<uint32_t> shot = Shot(d, lines);
    EXPECT_GT(std::count(shot.begin(), shot.end(), 0xFFFFFFu), 150);
    EXPECT_EQ(CountDifferent(shot, peer), 0) << FirstDifference(shot, peer, 640);
  }
}

// An anti-aliased shape whose colour is wholly transparent cuts its hole into its edge and paints
// nothing: drawn over black and over white, every pixel the edge leaves visible round the hole is
// the edge's own colour, the soft rim included (the invisible fill colour tinted it).
TEST(E2eKernels, AWhollyTransparentFillLeavesItsEdgesColour) {
  PlayerDir d;
  const uint32_t kEdgeBlue = 0x2040FF;
  std::vector<uint32_t> shots[2];
  for (int white = 0; white < 2; white++) {
    std::vector<ScriptLine> lines{{false, "SetFillStyle", {1}}};
    if (white) lines.push_back({false, "Box", {0.0, 0.0, 640, 480, double(0xFFFFFF)}});
    lines.push_back({false, "SetFormStyle", {16}});
    lines.push_back({false, "SetFormStyle", {64, double(kEdgeBlue), 4}});
    lines.push_back({false, "Ellipse", {200, 150, 60, 35, double(0xFFFF2020)}});
    shots[white] = Shot(d, lines);
    ASSERT_FALSE(shots[white].empty());
  }
  // Over black a pixel is the colour times its alpha, over white that plus the white let through:
  // the difference gives the alpha, and then the colour.
  int32_t seen = 0, soft = 0, tinted = 0;
  std::string first;
  for (size_t i = 0; i < shots[0].size(); i++) {
    const uint32_t b = shots[0][i], w = shots[1][i];
    const int alpha = 255 - int((w >> 8) & 0xFF) + int((b >> 8) & 0xFF);
    if (alpha < 64) continue;
    seen++;
    soft += alpha < 240;
    for (int shift : {16, 8, 0}) {
      const double channel = ((b >> shift) & 0xFF) * 255.0 / alpha, want = (kEdgeBlue >> shift) & 0xFF;
      if (std::abs(channel - want) > 12) {
        if (!tinted++) first = FirstDifference({b}, {kEdgeBlue}, 1) + " at " + std::to_string(i % 640) + "," +
                               std::to_string(i / 640) + ", alpha " + std::to_string(alpha);
        break;
      }
    }
  }
  EXPECT_GT(seen, 500);
  EXPECT_GT(soft, 50);
  EXPECT_EQ(tinted, 0) << first;
}

// An anti-aliased shape's soft rim lies a pixel outside its box: a gradient fill covers it as a
// colour fill does, so a gradient of one colour draws what that colour draws.
TEST(E2eKernels, AntialiasedGradientFillsReachTheSoftRim) {
  PlayerDir d;
  const uint32_t kRed = 0xFF2020;
  const std::vector<ScriptLine> shapes{{false, "Ellipse", {200, 150, 60, 35, double(kRed)}},
                                       {false, "Box", {60, 300, 90, 50, double(kRed), 40}}};
  std::vector<uint32_t> shots[2];
  for (int gradient = 0; gradient < 2; gradient++) {
    std::vector<ScriptLine> lines{{false, "SetFormStyle", {16}}};
    if (gradient) lines.push_back({false, "SetFillStyle", {2, 2, double(kRed), double(kRed)}});
    else lines.push_back({false, "SetFillStyle", {1}});
    lines.insert(lines.end(), shapes.begin(), shapes.end());
    shots[gradient] = Shot(d, lines);
    ASSERT_FALSE(shots[gradient].empty());
  }
  EXPECT_GT(std::count(shots[0].begin(), shots[0].end(), kRed), 5000);
  EXPECT_EQ(CountDifferent(shots[1], shots[0]), 0) << FirstDifference(shots[1], shots[0], 640);
}

// A shape layer draws itself again through its matrix, as the shape drawn without layers is
// drawn: stretched, turned or both, filled in colour or with a texture (an 8 x 8 brush of 64
// colours, scaled with the matrix), the display holds the same pixels either way.
TEST(E2eKernels, ShapeLayersDrawWhatTheShapeDrawsWithoutLayers) {
  PlayerDir d;
  std::vector<uint32_t> tile(64);
  for (uint32_t i = 0; i < 64; i++) tile[i] = (i * 37 % 256) << 16 | (i * 91 % 256) << 8 | (40 + i * 3);
  WriteBmp(d / "tile.bmp", 8, 8, tile);
  const ShapeTransform stretches[] = {
      kShapeTransforms[3], kShapeTransforms[4], kShapeTransforms[5],
      {"three times", {{"scalex", 3.0}, {"scaley", 3.0}}},
  };
  const std::vector<ScriptLine> fills[] = {
      {{false, "SetFillStyle", {1}}},
      {{false, "LoadBrush", {5, d / "tile.bmp"}}, {false, "SetFillStyle", {3, 5, 0.0, 0.0}}},
  };
  for (const BorderShape &s : kBorderShapes)
    for (const ShapeTransform &t : stretches)
      for (size_t f = 0; f < std::size(fills); f++) {
        SCOPED_TRACE(std::string(s.name) + " " + t.name + (f ? ", texture" : ", colour"));
        std::vector<ScriptLine> direct = fills[f];
        direct.push_back(ShapeLine(s, t.tags));
        std::vector<ScriptLine> layered{{false, "EnableLayers", {}}};
        layered.insert(layered.end(), direct.begin(), direct.end());
        const std::vector<uint32_t> want = Shot(d, direct), got = Shot(d, layered);
        ASSERT_FALSE(want.empty());
        EXPECT_GT(640 * 480 - std::count(want.begin(), want.end(), 0u), 500);
        EXPECT_EQ(CountDifferent(got, want), 0) << FirstDifference(got, want, 640);
      }
}

// A display scaled as a whole (AUTO) shows its picture scaled: a layer's drop shadow lies in the
// picture where it lies on a display of factor 1, and is scaled with the rest when shown.
TEST(E2eKernels, ALayersShadowOnADisplayScaledAsAWholeIsNotScaledTwice) {
  PlayerDir d;
  const std::vector<ScriptLine> scene{{false, "EnableLayers", {}},
                                      {false, "SetFormStyle", {32, double(0x0000FF), 4, 3}},
                                      {false, "SetFillStyle", {1}},
                                      {false, "Ellipse", {100, 80, 60, 35, double(0xFF2020)}}};
  const std::vector<uint32_t> plain = Shot(d, scene);
  std::vector<ScriptLine> scaled{
      {false, "SetDisplayAttributes",
       {ScriptArg::Table({{"scalemode", 1.0}, {"scalewidth", 1280.0}, {"scaleheight", 960.0}})}}};
  scaled.insert(scaled.end(), scene.begin(), scene.end());
  const std::vector<uint32_t> got = Shot(d, scaled);
  ASSERT_FALSE(plain.empty());
  EXPECT_GT(std::count_if(plain.begin(), plain.end(), [](uint32_t p) { return (p & 0xFF) > (p >> 16) + 64; }), 200)
      << "the blue shadow shows";
  EXPECT_EQ(CountDifferent(got, plain), 0) << FirstDifference(got, plain, 640);
}

// WALLPAPERLEFT over a 200 x 100 brush whose every column has its own colour, at FASTSPEED (5
// columns a frame): at frame 12 the roll stands at column 60. Its 100 band columns 60 - 99 + k
// take the picture's column 60 + trunc(table[k] x 100 / 2 pi), table[k] = asin(1 - 2k / 100) +
// pi / 2, where both lie in the picture; left of the band the picture lies flat, right of it the
// blue background shows. The middle strip (k = 50, a quarter turn) takes column 85 exactly. Frame
// 12 drawn at once and reached frame by frame look the same.
TEST(E2eKernels, ARollsBandTakesTheColumnsOfItsAngleTable) {
  PlayerDir d;
  const int32_t w = 200, h = 100, n = 100, at = 60;
  std::vector<uint32_t> in(size_t(w) * h);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) in[size_t(y) * w + x] = uint32_t(x) << 16 | 0x40;
  WriteBmp(d / "in.bmp", w, h, in);
  std::vector<uint32_t> want(size_t(w) * h, 0x0000FF);
  int32_t first = -1;
  std::vector<int32_t> from(w, -1);
  for (int32_t k = 0; k < n; k++) {
    const int32_t to = at - n + 1 + k;
    const int32_t src = at + int32_t(std::trunc((std::asin(1.0 - 2.0 * k / n) + M_PI / 2) * n / (2 * M_PI)));
    if (to < 0 || to >= w || src < 0 || src >= w) continue;
    if (first < 0) first = to;
    from[to] = src;
  }
  ASSERT_EQ(from[11], 85);
  for (int32_t x = 0; x < first; x++) from[x] = x;
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++)
      if (from[x] >= 0) want[size_t(y) * w + x] = in[size_t(y) * w + from[x]];
  for (bool atOnce : {true, false}) {
    std::vector<ScriptLine> lines{{false, "CreateBGPic", {1, double(w), double(h), double(0x0000FF)}},
                                  {false, "DisplayBGPic", {1}},
                                  {false, "EnableLayers", {}},
                                  {false, "LoadBrush", {5, d / "in.bmp"}},
                                  {false, "DisplayBrushFX", {5, 0.0, 0.0, ScriptArg::Table({{"type", 87.0}, {"speed", -2.0}, {"async", 1.0}})}, "fx"}};
    if (atOnce) lines.push_back({false, "AsyncDrawFrame", {ScriptArg::Global("fx"), 12}});
    for (int i = 0; i < 12 && !atOnce; i++) lines.push_back({false, "AsyncDrawFrame", {ScriptArg::Global("fx")}});
    int32_t sw = 0, sh = 0;
    std::string report;
    const std::vector<uint32_t> got = RunForSnapshot(d, lines, &sw, &sh, &report);
    ASSERT_EQ(got.size(), want.size()) << report;
    EXPECT_EQ(CountDifferent(got, want), 0) << (atOnce ? "at once: " : "frame by frame: ") << FirstDifference(got, want, w);
  }
}

// An arc layer whose style makes its start and end the same angle takes the style and draws
// nothing: the display shows what it shows without the arc (over a box layer beneath it), on a
// plain display, turned and on a display that scales its layers; given its angles back, it draws
// what a fresh arc given the same other keys draws.
TEST(E2eKernels, AnArcLayerWhoseAnglesMeetDrawsNothing) {
  using Keys = std::vector<std::pair<std::string, ScriptArg>>;
  const ScriptLine layerScale{false, "SetDisplayAttributes",
                              {ScriptArg::Table({{"scalemode", 2.0}, {"scalewidth", 320.0}, {"scaleheight", 240.0}})}};
  struct Case {
    const char *name;
    bool layerScaled;
    Keys keys, others;   // others: the keys that are not angles
    const char *angles;  // what GetLayerStyle says after
  } cases[] = {
      {"45 to 45", false, {{"startangle", 45.0}, {"endangle", 45.0}}, {}, "45 45"},
      {"end 0 from a start of 0", false, {{"endangle", 0.0}}, {}, "0 0"},
      {"turned", false, {{"startangle", 45.0}, {"endangle", 45.0}, {"rotate", 30.0}}, {{"rotate", 30.0}}, "45 45"},
      {"layers scaled by 0.5", true, {{"startangle", 45.0}, {"endangle", 45.0}}, {}, "45 45"},
  };
  PlayerDir d;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScriptLine> start{{false, "ExitOnError", {0.0}}, {false, "EnableLayers", {}}};
    if (c.layerScaled) start.push_back(layerScale);
    start.push_back({false, "SetFillStyle", {1}});
    start.push_back({false, "Box", {90, 90, 60, 60, double(0x2040A0)}});
    const ScriptLine arc{false, "Arc", {100, 100, 40, 40, 0.0, 90, double(0xFF2020)}};
    std::vector<ScriptLine> without = start, with = start, restyled = start;
    with.push_back(arc);
    restyled.push_back(arc);
    std::vector<ScriptLine> fresh = with;
    if (!c.others.empty()) fresh.push_back({false, "SetLayerStyle", {2, ScriptArg::Table(c.others)}});
    restyled.push_back({false, "SetLayerStyle", {2, ScriptArg::Table(c.keys)}});
    restyled.push_back({true, "GetLastError", {}});
    restyled.push_back({false, "GetLayerStyle", {2}, "s"});
    restyled.push_back({false, "DebugPrint", {ScriptArg::Field("s", "startangle"), ScriptArg::Field("s", "endangle")}});
    std::vector<ScriptLine> back = restyled;
    back.push_back({false, "SetLayerStyle", {2, ScriptArg::Table({{"startangle", 0.0}, {"endangle", 90.0}})}});
    int32_t w[4] = {}, h[4] = {};
    std::string report[4];
    const std::vector<uint32_t> shots[4] = {
        RunForSnapshot(d, without, &w[0], &h[0], &report[0]), RunForSnapshot(d, fresh, &w[1], &h[1], &report[1]),
        RunForSnapshot(d, restyled, &w[2], &h[2], &report[2]), RunForSnapshot(d, back, &w[3], &h[3], &report[3])};
    ASSERT_FALSE(shots[0].empty()) << report[0];
    EXPECT_EQ(report[2], std::string("status 0: 0\n") + c.angles + "\n");
    EXPECT_GT(CountDifferent(shots[1], shots[0]), 200) << "the arc shows";
    EXPECT_EQ(CountDifferent(shots[2], shots[0]), 0) << FirstDifference(shots[2], shots[0], w[0]);
    EXPECT_EQ(CountDifferent(shots[3], shots[1]), 0) << FirstDifference(shots[3], shots[1], w[0]);
  }
}

// A shape layer drawn upright with an anchor keeps that anchor, as a brush layer does: its style
// reads the anchor and the position the command was given, and turned or re-anchored by its style
// afterwards it shows what the shape drawn so at once shows (turned about the anchored point;
// taken to anchor 0, standing with its corner at the given position).
TEST(E2eKernels, UprightShapeLayersKeepTheAnchorTheyWereDrawnWith) {
  const Tags anchor{{"anchorx", 0.5}, {"anchory", 0.5}};
  PlayerDir d;
  std::filesystem::copy_file(QM_VECTOR_PLUGIN, d / "vectorcairo.qmp");
  struct Shape {
    const char *name, *command;
    std::vector<ScriptArg> args;  // at (200, 150)
    std::vector<ScriptLine> setup = {};
    int ink = 300;  // pixels it draws at least
  } shapes[] = {
      {"box", "Box", {200, 150, 60, 40, double(0xFFFFFF)}},
      {"ellipse", "Ellipse", {200, 150, 30, 14, double(0xFFFFFF)}},
      {"arc", "Arc", {200, 150, 30, 14, 30, 200, double(0xFFFFFF)}},
      // A line's place is its ends, whatever its anchor; the anchor is the point it turns about.
      {"line", "Line", {200, 150, 260, 190, double(0xFFFFFF)}, {}, 60},
      {"path", "DrawPath", {1, 200, 150, double(0xFFFFFF)},
       {{false, "StartPath", {1}}, {false, "MoveTo", {1, 0.0, 0.0}}, {false, "LineTo", {1, 60, 10}},
        {false, "LineTo", {1, 20, 40}}, {false, "ClosePath", {1}}}},
  };
  const struct Restyle {
    const char *name;
    Tags keys;
  } restyles[] = {{"turned 90", {{"rotate", 90.0}}}, {"anchor 0", {{"anchorx", 0.0}, {"anchory", 0.0}}}};
  for (const Shape &s : shapes) {
    SCOPED_TRACE(s.name);
    auto drawn = [&](const Tags &tags) {
      std::vector<ScriptArg> args = s.args;
      args.push_back(ScriptArg::Table(tags));
      return ScriptLine{false, s.command, args};
    };
    std::vector<ScriptLine> start{{false, "SetFillStyle", {1}}, {false, "EnableLayers", {}}};
    start.insert(start.end(), s.setup.begin(), s.setup.end());
    std::vector<ScriptLine> read = start;
    read.push_back(drawn(anchor));
    read.push_back({false, "GetLayerStyle", {1}, "s"});
    read.push_back({false, "DebugPrint", {ScriptArg::Field("s", "x"), ScriptArg::Field("s", "y"),
                                          ScriptArg::Field("s", "anchorx"), ScriptArg::Field("s", "anchory")}});
    int32_t w = 0, h = 0;
    std::string report;
    RunForSnapshot(d, read, &w, &h, &report);
    EXPECT_EQ(report, "status 0: 200 150 0.5 0.5\n");
    for (const Restyle &r : restyles) {
      SCOPED_TRACE(r.name);
      std::vector<ScriptLine> restyled = start, fresh = start;
      restyled.push_back(drawn(anchor));
      restyled.push_back({false, "SetLayerStyle", {1, ScriptArg::Table(r.keys)}});
      Tags both = anchor;
      for (const auto &k : r.keys) {
        std::erase_if(both, [&](const auto &f) { return f.first == k.first; });
        both.push_back(k);
      }
      fresh.push_back(drawn(both));
      const std::vector<uint32_t> got = Shot(d, restyled), want = Shot(d, fresh);
      ASSERT_FALSE(want.empty());
      EXPECT_GT(640 * 480 - std::count(want.begin(), want.end(), 0u), s.ink);
      EXPECT_EQ(CountDifferent(got, want), 0) << FirstDifference(got, want, 640);
    }
  }
}
