// The player program with a declared brush: it is loaded from its picture at start-up, cropped
// as declared, and the script finds it.
#include <array>
#include <cstdlib>

#include "tests/media/image/image_test_util.h"
#include "tests/player/e2e_util.h"

namespace {

// Prints GetAttribute(#BRUSH, 1, #ATTRWIDTH), the height and ReadBrushPixel(1, 0, 0)'s colour.
const char kBrushScript[] =
    ".func source=\"b.qms\" maxstack=8\n"
    "  .k \"debugprint\" \"getattribute\" 3 1 0 \"readbrushpixel\"\n"
    "      GETGLOBAL 0 k0 @1\n"
    "      GETGLOBAL 1 k1\n"
    "      LOADK 2 k2\n"
    "      LOADK 3 k3\n"
    "      LOADK 4 k4\n"
    "      CALL 1 4 2\n"
    "      CALL 0 2 1\n"
    "      GETGLOBAL 0 k0 @2\n"
    "      GETGLOBAL 1 k1\n"
    "      LOADK 2 k2\n"
    "      LOADK 3 k3\n"
    "      LOADK 4 k3\n"
    "      CALL 1 4 2\n"
    "      CALL 0 2 1\n"
    "      GETGLOBAL 0 k0 @3\n"
    "      GETGLOBAL 1 k5\n"
    "      LOADK 2 k3\n"
    "      LOADK 3 k4\n"
    "      LOADK 4 k4\n"
    "      CALL 1 4 2\n"
    "      CALL 0 2 1\n"
    "      RETURN 0 1 @4\n"
    ".end\n";

// A declared brush of the picture, its part from (x, y) of width x height (0: the rest).
std::vector<uint8_t> BrushApplet(const std::string &picture, int16_t x, int16_t y, int16_t w, int16_t h) {
  qmtools::AppletDecl b;
  b.type = 1;  // a brush
  b.id = 1;
  b.name = picture;
  b.line = 1;
  b.param1 = 0xFFFFFFFFu;  // no transparent colour
  auto be16 = [&](int16_t v) {
    b.typeData.push_back(uint8_t(uint16_t(v) >> 8));
    b.typeData.push_back(uint8_t(v));
  };
  be16(w), be16(h), be16(x), be16(y), be16(-1);  // no global alpha
  b.typeData.push_back(0);                       // software
  qmtools::AppletBuilder a;
  a.Version(5, 2).Includes({{1, 100, 0, "b.qms"}}).Declarations({b}).Bytecode(ChunkOf(kBrushScript));
  return a.Bytes();
}

}  // namespace

TEST(E2eBrush, DeclaredBrushLoadsAtStartUp) {
  PlayerDir d;
  ASSERT_EQ(std::system(("/usr/bin/python3 " QM_SOURCE_DIR "/tests/display/brush/brush_pictures.py make " + d / "").c_str()), 0);
  qmtools::WriteBytes(d / "b.qma", BrushApplet(d / "rgba.png", 10, 2, 0, 0));
  PlayerResult r = d.Run({"-QUIET", d / "b.qma"}, {"SDL_VIDEODRIVER=dummy"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // rgba.png is 100 x 50 with (x * 5, y * 9, x * y) at (x, y); the brush starts at (10, 2).
  EXPECT_EQ(r.out, "90\n48\n" + std::to_string((50 << 16) | (18 << 8) | 20) + "\n");
}

TEST(E2eBrush, ABrokenDeclaredPictureStopsTheProgram) {
  PlayerDir d;
  qmtools::WriteBytes(d / "junk.png", std::vector<uint8_t>{0x89, 'P', 'N', 'G', 1, 2, 3});
  qmtools::WriteBytes(d / "b.qma", BrushApplet(d / "junk.png", 0, 0, 0, 0));
  PlayerResult r = d.Run({"-QUIET", d / "b.qma"}, {"SDL_VIDEODRIVER=dummy"});
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("90"), std::string::npos);
}

// A GIF that marks its palette entry 0 (blue, the left half) transparent: the brush takes that
// colour and a mask whatever colour was asked for, so over white the half shows white; a blue
// entry that shows keeps its pixels (twin.gif); with its alpha channel loaded the transparency
// is alpha 0 instead. The snapshot is read back by PIL and checked against PIL's own decoding
// of the file, laid over white.
TEST(E2eBrush, AGifKeepsItsOwnTransparentColor) {
  PlayerDir d;
  ASSERT_EQ(std::system(("/usr/bin/python3 " QM_SOURCE_DIR "/tests/display/brush/brush_pictures.py keyed " + d / "").c_str()), 0);
  constexpr double kBrush = 3, kBGPic = 1, kTransparentColor = 5, kHasMask = 16, kHasAlpha = 17;
  struct Row {
    const char *name;
    ScriptArg option;  // nil: none
    const char *file;
    int x;
  } rows[] = {
      {"no colour asked", ScriptArg::Nil(), "keyed.gif", 0},
      {"another colour asked", 0xFF00FF, "keyed.gif", 20},
      {"an opaque twin of the colour", ScriptArg::Nil(), "twin.gif", 40},
      {"alpha channel loaded", ScriptArg::Table({{"loadalpha", 1}}), "keyed.gif", 60},
  };
  std::vector<ScriptLine> lines = {{false, "SetFillStyle", {1}}, {false, "Box", {0.0, 0.0, 100, 20, 0xFFFFFF}}};
  for (size_t i = 0; i < std::size(rows); i++) {
    const double id = double(i + 1);
    std::vector<ScriptArg> args = {id, d / rows[i].file};
    if (!rows[i].option.nil) args.push_back(rows[i].option);
    lines.push_back({false, "LoadBrush", args});
    lines.push_back({false, "DisplayBrush", {id, double(rows[i].x), 0.0}});
  }
  for (double id : {1, 2, 4})
    for (double attribute : {kTransparentColor, kHasMask, kHasAlpha})
      lines.push_back({true, "GetAttribute", {kBrush, id, attribute}});
  // A background picture of the file takes the colour the same way.
  lines.push_back({false, "LoadBGPic", {5, d / "keyed.gif", 0xFF00FF}});
  lines.push_back({true, "GetAttribute", {kBGPic, 5, kTransparentColor}});
  lines.push_back({true, "GetAttribute", {kBGPic, 5, kHasMask}});
  lines.push_back({false, "SaveSnapshot", {d / "shot.bmp", 1}});
  qmtools::WriteBytes(d / "k.qma", AppletOf(ScriptOf(lines)));
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "k.qma"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const uint32_t blue = 0x0000FF, none = 0xFFFFFFFFu;
  EXPECT_EQ(r.out, std::to_string(blue) + "\n1\n0\n" + std::to_string(blue) + "\n1\n0\n" + std::to_string(none) +
                       "\n0\n1\n" + std::to_string(blue) + "\n1\n");
  PeerPicture shot, keyed, twin;
  ASSERT_TRUE(PeerDecode(d / "shot.bmp", d / "shot.ref", &shot));
  ASSERT_TRUE(PeerDecode(d / "keyed.gif", d / "keyed.ref", &keyed));
  ASSERT_TRUE(PeerDecode(d / "twin.gif", d / "twin.ref", &twin));
  auto rgba = [](const PeerPicture &p, int x, int y) {
    const auto *b = reinterpret_cast<const uint8_t *>(p.rgba.data()) + 4 * (size_t(y) * size_t(p.width) + size_t(x));
    return std::array<uint8_t, 4>{b[0], b[1], b[2], b[3]};
  };
  for (const Row &row : rows) {
    const PeerPicture &gif = std::string(row.file) == "twin.gif" ? twin : keyed;
    for (int y = 0; y < gif.height; y++)
      for (int x = 0; x < gif.width; x++) {
        const auto g = rgba(gif, x, y), s = rgba(shot, row.x + x, y);
        // Over white: a transparent pixel shows white, every other one its own colour.
        for (int c = 0; c < 3; c++)
          ASSERT_EQ(s[size_t(c)], g[3] ? g[size_t(c)] : 255) << row.name << " at " << x << ", " << y;
      }
  }
}

// A red brush drawn with a transparency tag, and brushes whose alpha channel holds one level,
// over black and over white, read back with ReadPixel. The expected colours follow the rules
// of the drawing: the tag's transparency t leaves the strength 255 - t, which scales an alpha
// channel byte by strength / 255 (truncated) or stands in for a missing one; a weight of 0
// leaves the pixel, 255 copies the brush, and any other weight a moves each channel from d to
// d + (((s - d) * a) >> 8).
TEST(E2eBrush, TransparencyAndAlphaBlendByTheirWeight) {
  struct Case {
    int alpha;  // the brush's alpha level, -1 for a brush without alpha channel
    int transparency;
  };
  std::vector<Case> cases;
  for (int t : {0, 1, 100, 127, 128, 254, 255}) cases.push_back({-1, t});
  for (int a : {0, 1, 127, 128, 200, 254, 255})
    for (int t : {0, 100}) cases.push_back({a, t});
  auto weight = [](const Case &c) {
    const int strength = 255 - c.transparency;
    return c.alpha < 0 ? strength : c.alpha * strength / 255;
  };
  auto blend = [](uint32_t d, uint32_t s, int a) {
    if (a == 0) return d;
    if (a == 255) return s;
    uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
      const int dc = int(d >> shift & 0xFF), sc = int(s >> shift & 0xFF);
      out |= uint32_t(dc + (((sc - dc) * a) >> 8)) << shift;
    }
    return out;
  };
  constexpr uint32_t kRed = 0xFF0000, kBlack = 0, kWhite = 0xFFFFFF;
  // Black in rows 0..9, white in rows 10..19; case i is drawn in columns 8 * i .. 8 * i + 7 of
  // both bands.
  const double width = double(8 * cases.size());
  std::vector<ScriptLine> lines = {
      {false, "SetFillStyle", {1}},
      {false, "Box", {0.0, 0.0, width, 10, double(kBlack)}},
      {false, "Box", {0.0, 10, width, 10, double(kWhite)}},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const double id = double(i + 1), x = double(8 * i);
    const Case &c = cases[i];
    if (c.alpha < 0) {
      lines.push_back({false, "CreateBrush", {id, 8, 20, double(kRed)}});
    } else {
      lines.push_back({false, "CreateBrush", {id, 8, 20, double(kRed), ScriptArg::Table({{"alphachannel", 1}})}});
      lines.push_back({false, "SelectAlphaChannel", {id}});
      lines.push_back({false, "SetAlphaIntensity", {double(c.alpha)}});
      lines.push_back({false, "Cls", {}});
      lines.push_back({false, "EndSelect", {}});
      lines.push_back({false, "SetAlphaIntensity", {-1}});
    }
    lines.push_back({false, "DisplayBrush", {id, x, 0.0, ScriptArg::Table({{"transparency", double(c.transparency)}})}});
    lines.push_back({true, "ReadPixel", {x + 3, 4}});
    lines.push_back({true, "ReadPixel", {x + 3, 14}});
  }
  PlayerDir d;
  qmtools::WriteBytes(d / "t.qma", AppletOf(ScriptOf(lines)));
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "t.qma"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string want;
  for (const Case &c : cases)
    for (uint32_t under : {kBlack, kWhite}) want += std::to_string(blend(under, kRed, weight(c))) + "\n";
  EXPECT_EQ(r.out, want);
  // The two colours a viewer reported, from the formula: transparency 128 gives 0x7E0000 over
  // black, and alpha 200 at strength 155 gives 0x780000.
  EXPECT_EQ(blend(kBlack, kRed, weight({-1, 128})), 0x7E0000u);
  EXPECT_EQ(blend(kBlack, kRed, weight({200, 100})), 0x780000u);
}

// A brush drawn with a target size or a scale gets exactly the size asked for: 490 / 480 times
// 480 falls a hair short of 490 in floating point, and truncating it lost a row. Drawn at the
// factors of a scaled display (either scaling engine), a picture of the display's size gets the
// display's scaled size. A layer of an unscaled display takes the same size.
TEST(E2eBrush, TargetSizesAreMetExactly) {
  struct Case {
    const char *what;
    double scaleMode;  // of the display, 0 for none (its scaled size is 640 x 490)
    double side;       // the drawn brush is side x 480
    const char *key;   // the one display tag
    double value;
    int columns, rows;  // the size the drawing must cover
  };
  const double factor = 490.0 / 480.0;
  const Case cases[] = {
      {"a target height", 0, 640, "height", 490, 640, 490},
      {"a target height of 492", 0, 640, "height", 492, 640, 492},
      {"a target width", 0, 480, "width", 490, 490, 480},
      {"a scale factor", 0, 640, "scaley", factor, 640, 490},
      {"half", 0, 640, "scaley", 0.5, 640, 240},
      {"the layer-scale display's factor", 2, 640, "scaley", factor, 640, 490},
      {"the auto-scale display's factor", 1, 640, "scaley", factor, 640, 490},
  };
  constexpr double kRed = 0xFF0000;
  for (const Case &c : cases) {
    std::vector<ScriptLine> lines;
    if (c.scaleMode)
      lines.push_back({false, "SetDisplayAttributes",
                       {ScriptArg::Table({{"scalemode", c.scaleMode}, {"scalewidth", 640}, {"scaleheight", 490}})}});
    lines.push_back({false, "CreateBrush", {1, c.side, 480, kRed}});
    lines.push_back({false, "CreateBrush", {2, 700, 700, 0.0}});
    lines.push_back({false, "SelectBrush", {2}});
    lines.push_back({false, "DisplayBrush", {1, 0.0, 0.0, ScriptArg::Table({{c.key, c.value}})}});
    lines.push_back({false, "EndSelect", {}});
    lines.push_back({true, "ReadBrushPixel", {2, double(c.columns - 1), double(c.rows - 1)}});
    lines.push_back({true, "ReadBrushPixel", {2, double(c.columns), 5}});
    lines.push_back({true, "ReadBrushPixel", {2, 5, double(c.rows)}});
    std::string want = "16711680 -1\n0 -1\n0 -1\n";
    if (!c.scaleMode) {  // (on a scaled display a layer's size is the scaled one)
      lines.push_back({false, "EnableLayers", {}});
      lines.push_back({false, "DisplayBrush", {1, 0.0, 0.0, ScriptArg::Table({{c.key, c.value}})}});
      lines.push_back({true, "GetAttribute", {22, 1, 0.0}});  // the layer's width and height
      lines.push_back({true, "GetAttribute", {22, 1, 1}});
      want += std::to_string(c.columns) + "\n" + std::to_string(c.rows) + "\n";
    }
    PlayerDir d;
    qmtools::WriteBytes(d / "t.qma", AppletOf(ScriptOf(lines)));
    PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "t.qma"});
    ASSERT_EQ(r.status, 0) << c.what << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, want) << c.what;
  }
}

// A brush selected with its planes (combo mode) and a combo value composes a drawn alpha brush
// over itself: the pixels and alpha stay where the drawn brush is fully transparent. With a combo
// value of 0 the drawn brush's pixels and alpha are copied as they are.
TEST(E2eBrush, ComboValueDecidesWhetherAlphaBrushesCompose) {
  constexpr double kRed = 0xFF0000, kBlue = 0x0000FF;
  struct Case {
    const char *what;
    double combo;
    std::string want;  // ReadBrushPixel of the target inside, then outside the drawn brush's opaque half
  } cases[] = {
      {"composed", 1, "255 255\n16711680 255\n"},
      {"copied", 0, "255 255\n255 0\n"},
  };
  for (const Case &c : cases) {
    const std::vector<ScriptLine> lines = {
        // Brush 2: blue, opaque on its left half, fully transparent on its right half.
        {false, "CreateBrush", {2, 10, 10, kBlue, ScriptArg::Table({{"alphachannel", 1}, {"clear", 1}})}},
        {false, "SetFillStyle", {1}},
        {false, "SetAlphaIntensity", {255}},
        {false, "SelectAlphaChannel", {2}},
        {false, "Box", {0.0, 0.0, 5, 10}},
        {false, "EndSelect", {}},
        // Brush 3: opaque red, selected with its planes.
        {false, "CreateBrush", {3, 10, 10, kRed, ScriptArg::Table({{"alphachannel", 1}})}},
        {false, "SelectBrush", {3, 1, c.combo}},
        {false, "DisplayBrush", {2, 0.0, 0.0}},
        {false, "EndSelect", {}},
        {true, "ReadBrushPixel", {3, 2, 5}},
        {true, "ReadBrushPixel", {3, 7, 5}},
    };
    PlayerDir d;
    qmtools::WriteBytes(d / "t.qma", AppletOf(ScriptOf(lines)));
    PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "t.qma"});
    ASSERT_EQ(r.status, 0) << c.what << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, c.want) << c.what;
  }
}

// The tags' "hidden" hides the layer a picture becomes; with layers off there is no layer, and
// DisplayBrush, DisplayBrushPart and DisplayBGPicPart draw as Box does with the same tags.
TEST(E2eBrush, HiddenTagsHideALayerAndNothingWithoutLayers) {
  constexpr double kRed = 0xFF0000, kGreen = 0x00FF00;
  const ScriptArg hidden = ScriptArg::Table({{"hidden", 1}});
  auto lines = [&](bool layers) {
    std::vector<ScriptLine> l = {{false, "CreateBrush", {1, 20, 10, kRed}},
                                 {false, "CreateBGPic", {5, 100, 100, kGreen}}};
    if (layers) l.push_back({false, "EnableLayers", {}});
    l.push_back({false, "DisplayBrush", {1, 100.0, 100.0, hidden}});
    l.push_back({false, "DisplayBrushPart", {1, 0.0, 0.0, 200.0, 100.0, 10, 10, hidden}});
    l.push_back({false, "DisplayBGPicPart", {5, 0.0, 0.0, 10, 10, 300.0, 100.0, hidden}});
    l.push_back({false, "SetFillStyle", {1}});
    l.push_back({false, "Box", {400.0, 100.0, 10, 10, kGreen, hidden}});
    for (double x : {105.0, 205.0, 305.0, 405.0}) l.push_back({true, "ReadPixel", {x, 105.0}});
    return l;
  };
  struct Case {
    bool layers;
    std::string want;
  } cases[] = {
      {false, "16711680\n16711680\n65280\n65280\n"},
      {true, "0\n0\n0\n0\n"},
  };
  for (const Case &c : cases) {
    PlayerDir d;
    qmtools::WriteBytes(d / "t.qma", AppletOf(ScriptOf(lines(c.layers))));
    PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "t.qma"});
    ASSERT_EQ(r.status, 0) << c.layers << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, c.want) << "layers " << c.layers;
  }
}

// Shapes drawn into a brush selected with its planes reach it as their picture through the same
// blit: the picture's mask is copied into the brush's mask whatever the combo value, so inside
// the picture's rectangle but outside the shape the mask bit goes to 0; an anti-aliased shape's
// alpha is copied plainly with a combo value of 0 (alpha 0 there) and composed with 1 (the
// brush's 255 stays). Inside the shape the bit is 1 and the alpha 255 in every case. The circle
// of radius 20 at (10, 10) covers (10, 10)..(50, 50): (12, 12) is its picture's corner, (30, 30)
// its middle; the thick line from (10, 10) to (40, 40) passes (30, 30) and its picture reaches
// (40, 12), which lies far off the line.
TEST(E2eBrush, ShapesDrawnIntoABrushWithItsPlanesGoThroughTheComboValue) {
  constexpr double kWhite = 0xFFFFFF, kRed = 0xFF0000;
  const ScriptArg withMask = ScriptArg::Table({{"mask", 1}});
  const ScriptArg withAlpha = ScriptArg::Table({{"alphachannel", 1}});
  struct Case {
    const char *what;
    ScriptArg planes;
    double combo;
    double formStyle;  // 1 NORMAL, 16 ANTIALIAS
    ScriptLine shape;
    const char *plane;  // how the plane is read back
    double outX, outY;
    std::string want;  // the plane outside the shape, then at (30, 30)
  } cases[] = {
      {"circle, mask, combo 0", withMask, 0, 1, {false, "Circle", {10, 10, 20, kRed}}, "SelectMask", 12, 12, "0\n1\n"},
      {"circle, mask, combo 1", withMask, 1, 1, {false, "Circle", {10, 10, 20, kRed}}, "SelectMask", 12, 12, "0\n1\n"},
      {"thick line, mask, combo 0", withMask, 0, 1, {false, "Line", {10, 10, 40, 40, kRed, 3}}, "SelectMask", 40, 12,
       "0\n1\n"},
      {"anti-aliased circle, alpha, combo 0", withAlpha, 0, 16, {false, "Circle", {10, 10, 20, kRed}},
       "SelectAlphaChannel", 12, 12, "0\n255\n"},
      {"anti-aliased circle, alpha, combo 1", withAlpha, 1, 16, {false, "Circle", {10, 10, 20, kRed}},
       "SelectAlphaChannel", 12, 12, "255\n255\n"},
  };
  PlayerDir d;
  for (const Case &c : cases) {
    const std::vector<ScriptLine> lines = {
        {false, "SetFillStyle", {1}},
        {false, "SetFormStyle", {c.formStyle}},
        {false, "CreateBrush", {1, 60, 60, kWhite, c.planes}},
        {false, "SelectBrush", {1, 1, c.combo}},
        c.shape,
        {false, "EndSelect", {}},
        {false, c.plane, {1}},
        {true, "ReadPixel", {c.outX, c.outY}},
        {true, "ReadPixel", {30, 30}},
        {false, "EndSelect", {}},
    };
    qmtools::WriteBytes(d / "t.qma", AppletOf(ScriptOf(lines)));
    PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "t.qma"});
    ASSERT_EQ(r.status, 0) << c.what << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, c.want) << c.what;
  }
}
