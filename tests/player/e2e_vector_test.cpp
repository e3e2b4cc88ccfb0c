// Vector paths through the real player: the vector plug-in loaded from the player's folder
// measures a path; without it the same applet stops with the missing plug-in's error. Text
// outlines of TrueType fonts the text library opened from files, however the script named them.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "runtime/errcodes.h"

#include "tests/media/image/image_test_util.h"
#include "tests/player/e2e_util.h"

namespace {

// StartPath(1); AddCircleToPath(1, 10, 10, 8); DebugPrint(GetPathExtents(1)) on lines 1 to 3.
const char kMeasuresACircle[] =
    ".func source=\"v.qms\" maxstack=8\n"
    "  .k \"startpath\" 1 \"addcircletopath\" 10 8 \"debugprint\" \"getpathextents\"\n"
    "      GETGLOBAL 0 k0 @1\n"
    "      LOADK 1 k1\n"
    "      CALL 0 2 1\n"
    "      GETGLOBAL 0 k2 @2\n"
    "      LOADK 1 k1\n"
    "      LOADK 2 k3\n"
    "      LOADK 3 k3\n"
    "      LOADK 4 k4\n"
    "      CALL 0 5 1\n"
    "      GETGLOBAL 0 k5 @3\n"
    "      GETGLOBAL 1 k6\n"
    "      LOADK 2 k1\n"
    "      CALL 1 2 0\n"
    "      CALL 0 0 1\n"
    "      RETURN 0 1 @4\n"
    ".end\n";

}  // namespace

TEST(E2eVector, PluginBesideThePlayerMeasuresPaths) {
  struct Case {
    const char *name;
    bool plugin;
    int status;
    const char *out;
  } cases[] = {
      // Stroked one pixel wide (the default style): the radius and half the line either way.
      {"with the plug-in", true, 0, "1.5 1.5 18.5 18.5\n"},
      {"without", false, 1, "v.qms:3: This functionality requires a vectorgraphics plugin to be installed!\n"},
  };
  for (const Case &c : cases) {
    PlayerDir d;
    if (c.plugin) std::filesystem::copy_file(QM_VECTOR_PLUGIN, d / "vectorcairo.qmp");
    qmtools::WriteBytes(d / "v.qma", AppletOf(kMeasuresACircle));
    PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "v.qma"});
    EXPECT_EQ(r.status, c.status) << c.name << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
}

namespace {

// How a command treats a numeric argument: a path's id (a number that names no path is not
// found), a coordinate, angle or size (NaN and the infinities are refused), a dash length after
// the first (refused below 0 as well), a whole-number setting or new id (kept, truncated), or a
// colour (an unsigned word, as ids are).
enum class ArgKind { Id, NewId, Number, Length, Word, Color };

// A whole-number argument (an id, a new id, a setting) that is no number in the 32-bit range is
// refused by the argument reader, which ends the script: those calls are tried one per applet.
// Ids read as unsigned words: a number above the range names the last id, one below it is refused.
bool ReaderRefuses(ArgKind kind, double v) {
  if (kind == ArgKind::Id || kind == ArgKind::NewId || kind == ArgKind::Color) return std::isnan(v) || v < -2147483648.0;
  return kind == ArgKind::Word && !std::isfinite(v);
}

struct HostileCommand {
  const char *name;
  std::vector<ScriptArg> args;  // sane values, path 1 where a path is named
  std::vector<ArgKind> kinds;   // one per argument
  uint32_t idCode = ERR_FINDPATH;  // the code of an id that names no path
};

}  // namespace

// Every numeric argument of every vectorgraphics command, given NaN, an infinity or a number at
// the edge of the 32-bit range, ends in a clear error or a bounded result: the command's code is
// printed, then the path it leaves is measured and drawn, each printing its code too. The codes
// after a refused argument show the path unchanged (a move alone: nothing to draw).
TEST(E2eVector, HostileNumbersEndInAnErrorOrABoundedResult) {
  using K = ArgKind;
  // The commands that make paths under new ids come last: no id looked up before them names a
  // path then.
  const HostileCommand commands[] = {
      {"FreePath", {1}, {K::Id}},
      {"ClearPath", {1}, {K::Id}},
      {"IsPathEmpty", {1}, {K::Id}},
      {"MoveTo", {1, 5, 6}, {K::Id, K::Number, K::Number}},
      {"LineTo", {1, 5, 6}, {K::Id, K::Number, K::Number}},
      {"RelMoveTo", {1, 5, 6}, {K::Id, K::Number, K::Number}},
      {"RelLineTo", {1, 5, 6}, {K::Id, K::Number, K::Number}},
      {"CurveTo", {1, 1, 2, 3, 4, 5, 6}, {K::Id, K::Number, K::Number, K::Number, K::Number, K::Number, K::Number}},
      {"RelCurveTo", {1, 1, 2, 3, 4, 5, 6}, {K::Id, K::Number, K::Number, K::Number, K::Number, K::Number, K::Number}},
      {"StartSubPath", {1}, {K::Id}},
      {"ClosePath", {1}, {K::Id}},
      {"AddArcToPath", {1, 10, 10, 5, 5, 0.0, 90, 1},
       {K::Id, K::Number, K::Number, K::Number, K::Number, K::Number, K::Number, K::Word}},
      {"AddCircleToPath", {1, 10, 10, 5}, {K::Id, K::Number, K::Number, K::Number}},
      {"AddEllipseToPath", {1, 10, 10, 5, 3}, {K::Id, K::Number, K::Number, K::Number, K::Number}},
      {"AddBoxToPath", {1, 1, 2, 8, 6}, {K::Id, K::Number, K::Number, K::Number, K::Number}},
      {"SetLineJoin", {1}, {K::Word}},
      {"SetLineCap", {1}, {K::Word}},
      {"SetFillRule", {1}, {K::Word}},
      {"ForcePathUse", {0.0}, {K::Word}},
      {"SetDash", {0.0, 4, 2}, {K::Number, K::Number, K::Length}},
      {"GetCurrentPoint", {1}, {K::Id}},
      {"GetPathExtents", {1}, {K::Id}},
      {"AppendPath", {1, 2}, {K::Id, K::Id}},
      // The font is looked at before the path: the player's own font makes no vector text.
      {"AddTextToPath", {1, "a"}, {K::Id}, ERR_VFONTTYPE},
      {"TranslatePath", {1, 3, 4}, {K::Id, K::Number, K::Number}},
      {"NormalizePath", {1}, {K::Id}},
      {"DrawPath", {1, 0.0, 0.0, 0xFF0000}, {K::Id, K::Word, K::Word, K::Color}},
      {"CopyPath", {1, 2}, {K::Id, K::NewId}},
      {"StartPath", {1}, {K::NewId}},
  };
  const double nan = std::nan(""), inf = HUGE_VAL;
  const double hostile[] = {nan, inf, -inf, 2147483647.0, -2147483648.0};
  for (double v : hostile) {
    // One applet per value: with ExitOnError off each command's code is read back at once.
    std::vector<ScriptLine> lines{{false, "ExitOnError", {0.0}}};
    std::vector<std::string> names;
    auto code = [&] { lines.push_back({true, "GetLastError", {}}); };
    for (const HostileCommand &c : commands) {
      for (size_t i = 0; i < c.args.size() && i < c.kinds.size(); i++) {
        if (ReaderRefuses(c.kinds[i], v)) continue;
        // Path 1 holds a move and a line, path 2 a circle, so that measuring has work to do.
        lines.push_back({false, "StartPath", {1}});
        lines.push_back({false, "MoveTo", {1, 2, 3}});
        lines.push_back({false, "StartPath", {2}});
        lines.push_back({false, "AddCircleToPath", {2, 4, 4, 3}});
        std::vector<ScriptArg> args = c.args;
        args[i] = ScriptArg(v);
        lines.push_back({false, c.name, args});
        code();
        lines.push_back({false, "GetPathExtents", {1}});
        code();
        lines.push_back({false, "DrawPath", {1, 0.0, 0.0}});
        code();
        names.push_back(std::string(c.name) + " argument " + std::to_string(i + 1));
      }
    }
    lines.push_back({true, "GetLastError", {}});  // the end was reached
    PlayerDir d;
    std::filesystem::copy_file(QM_VECTOR_PLUGIN, d / "vectorcairo.qmp");
    qmtools::WriteBytes(d / "v.qma", AppletOf(ScriptOf(lines)));
    PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "v.qma"});
    ASSERT_EQ(r.status, 0) << v << r.out << r.err;
    std::istringstream out(r.out);
    size_t n = 0;
    for (const HostileCommand &c : commands) {
      for (size_t i = 0; i < c.args.size() && i < c.kinds.size(); i++) {
        if (ReaderRefuses(c.kinds[i], v)) continue;
        const std::string &name = names[n++];
        long own = -1, measured = -1, drawn = -1;
        ASSERT_TRUE(out >> own >> measured >> drawn) << name << " " << v;
        const bool finite = std::isfinite(v);
        switch (c.kinds[i]) {
        case K::Id: EXPECT_EQ(own, long(c.idCode)) << name << " " << v; break;
        case K::Number: EXPECT_EQ(own, finite ? 0 : long(ERR_WRONGUSAGE)) << name << " " << v; break;
        case K::Length: EXPECT_EQ(own, finite && v >= 0 ? 0 : long(ERR_WRONGUSAGE)) << name << " " << v; break;
        case K::NewId:
        case K::Word:
        case K::Color:
          // A refused draw of path 1 (a move alone) is the one error a kept number may bring.
          EXPECT_TRUE(own == 0 || (c.name == std::string("DrawPath") && own == ERR_EMPTYPATH)) << name << " " << v << ": " << own;
          break;
        }
        // Path 1 measured and drawn after the command: a result, or a clear refusal.
        EXPECT_TRUE(measured == 0 || measured == ERR_DRAWPATH || measured == ERR_FINDPATH) << name << " " << v << ": " << measured;
        const long drawCodes[] = {0, ERR_EMPTYPATH, ERR_DRAWPATH, ERR_MEM, ERR_FINDPATH};
        EXPECT_NE(std::find(std::begin(drawCodes), std::end(drawCodes), drawn), std::end(drawCodes))
            << name << " " << v << ": " << drawn;
      }
    }
    long last = -1;
    EXPECT_TRUE(out >> last) << v;
    EXPECT_EQ(last, 0) << v;
    // The calls the reader refuses: each ends its script naming the argument.
    for (const HostileCommand &c : commands) {
      for (size_t i = 0; i < c.args.size() && i < c.kinds.size(); i++) {
        if (!ReaderRefuses(c.kinds[i], v)) continue;
        std::vector<ScriptArg> args = c.args;
        args[i] = ScriptArg(v);
        qmtools::WriteBytes(d / "r.qma", AppletOf(ScriptOf({{false, "StartPath", {1}}, {false, c.name, args}})));
        PlayerResult refused = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "r.qma"});
        EXPECT_EQ(refused.status, 1) << c.name << " " << i + 1 << " " << v;
        // A command that looks at something else first may end the script on that instead.
        if (c.idCode == ERR_FINDPATH) {
          EXPECT_NE(refused.out.find("Number expected in argument " + std::to_string(i + 1) + "!"), std::string::npos)
              << c.name << " " << i + 1 << " " << v << ": " << refused.out;
        }
      }
    }
  }
}

namespace {

const std::string kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kPeerDir = QM_SOURCE_DIR "/tests/graphics/vectorgraphics/";
// The word's space has no outline: only its advance moves the letters after it.
const char kWord[] = "Hop jig";
constexpr int kFontSize = 24;
// The brush the path is drawn into, and where its box's top-left corner goes.
constexpr int kBrushW = 100, kBrushH = 36, kAtX = 6, kAtY = 5;
constexpr uint32_t kPaper = 0x102030, kInk = 0xF0C040;

// What the peer command prints, its input from the file when one is given.
std::string PeerOutput(const PlayerDir &d, const std::string &command, const std::string &input = "") {
  std::string line = std::string(kPeerPython) + " " + command;
  if (!input.empty()) line += " < '" + input + "'";
  line += " > '" + d / "peer.txt" + "'";
  if (std::system(line.c_str()) != 0) return "";
  return ReadWholeFile(d / "peer.txt");
}

std::vector<double> NumbersOf(const std::string &text) {
  std::istringstream in(text);
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

}  // namespace

// A TrueType font that the text library opened from a file gives text outlines through the real
// plug-in, however the script named it: by the file, by its family through the system font list,
// as a font object, linked into the applet as a plain file, and linked as a font behind its
// header (both read through the applet's virtual files). The path's box is the one the font
// file's own tables give for the word (outline_peer.py reads them, no font library); the path
// drawn into a brush is pycairo's drawing of the same word in the same family, pixel for pixel
// but for rounding.
TEST(E2eVector, TextOutlinesOfFontsOpenedFromFiles) {
  ASSERT_EQ(access(kDejaVuSans.c_str(), R_OK), 0) << "fonts-dejavu-core is missing";
  PlayerDir d;
  std::filesystem::copy_file(QM_VECTOR_PLUGIN, d / "vectorcairo.qmp");
  const std::vector<double> box = NumbersOf(
      PeerOutput(d, kPeerDir + "outline_peer.py '" + kDejaVuSans + "' " + std::to_string(kFontSize) + " '" + kWord + "'"));
  ASSERT_EQ(box.size(), 4u);
  std::ostringstream drawing;
  drawing << "picture " << kBrushW << " " << kBrushH << " " << kPaper << "\nstyle 1 1 0 0 0 0\nface DejaVu Sans\ntext "
          << kFontSize << " " << kWord << "\ndraw " << kAtX << " " << kAtY << " " << kInk << "\n";
  WriteFile(d / "drawing.txt", drawing.str());
  std::istringstream peerPixels(PeerOutput(d, kPeerDir + "cairo_peer.py", d / "drawing.txt"));
  std::vector<uint32_t> want;
  for (std::string word; peerPixels >> word;) want.push_back(uint32_t(std::stoul(word, nullptr, 16)));
  ASSERT_EQ(want.size(), size_t(kBrushW * kBrushH));

  const std::string fontFile = ReadWholeFile(kDejaVuSans);
  // A linked font's header: the flag word of an outline font, big-endian.
  const std::string outlineHeader("\0\0\0\2", 4);
  const ScriptArg inbuilt = ScriptArg::Table({{"engine", 4}});
  struct Way {
    const char *name;
    std::vector<ScriptLine> font;
    std::vector<std::pair<std::string, std::string>> linked;
  } ways[] = {
      {"SetFont with the file", {{false, "SetFont", {kDejaVuSans, kFontSize, inbuilt}}}, {}},
      {"SetFont with the family", {{false, "SetFont", {"DejaVu Sans", kFontSize, inbuilt}}}, {}},
      {"OpenFont and UseFont", {{false, "OpenFont", {1, kDejaVuSans, kFontSize, inbuilt}}, {false, "UseFont", {1}}}, {}},
      {"a linked file", {{false, "SetFont", {"DejaVuSans.ttf", kFontSize, inbuilt}}}, {{"DejaVuSans.ttf", fontFile}}},
      {"a linked font", {{false, "SetFont", {"Linked Sans", kFontSize, inbuilt}}},
       {{"::font:Linked Sans", outlineHeader + fontFile}}},
  };
  const double kNoTransparency = 4294967295.0;
  for (const Way &w : ways) {
    std::vector<ScriptLine> lines = w.font;
    lines.insert(lines.end(), {
                                  {false, "SetFillStyle", {1}},
                                  {false, "StartPath", {1}},
                                  {false, "AddTextToPath", {1, kWord}},
                                  {true, "GetPathExtents", {1}},
                                  {false, "CreateBrush", {1, kBrushW, kBrushH, kPaper}},
                                  {false, "SelectBrush", {1}},
                                  {false, "DrawPath", {1, kAtX, kAtY, kInk}},
                                  {false, "EndSelect", {}},
                                  {false, "SaveBrush", {1, d / "drawn.bmp", kNoTransparency, 0.0}},
                              });
    qmtools::AppletBuilder b;
    b.Version(5, 2).Includes({{1, 100, 0, "v.qms"}});
    if (!w.linked.empty()) b.LinkedFiles(w.linked);
    b.Bytecode(ChunkOf(ScriptOf(lines)));
    qmtools::WriteBytes(d / "v.qma", b.Bytes());
    std::filesystem::remove(d / "drawn.bmp");
    const PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "v.qma"});
    const std::vector<double> got = NumbersOf(r.out);
    if (r.status != 0 || got.size() != 4u) {
      ADD_FAILURE() << w.name << ": status " << r.status << ", " << r.out << r.err;
      continue;  // the other ways still tell what they do
    }
    // The outline's points are FreeType's, in 64ths of a pixel; cairo keeps 256ths.
    for (int i = 0; i < 4; i++) EXPECT_NEAR(got[i], box[i], 0.05) << w.name << " " << i;

    PeerPicture drawn;
    ASSERT_TRUE(PeerDecode(d / "drawn.bmp", d / "drawn.ref", &drawn)) << w.name;
    ASSERT_EQ(drawn.width, kBrushW) << w.name;
    ASSERT_EQ(drawn.height, kBrushH) << w.name;
    int worst = 0, inked = 0;
    for (int i = 0; i < kBrushW * kBrushH; i++) {
      const auto *p = reinterpret_cast<const uint8_t *>(drawn.rgba.data()) + 4 * i;
      const uint32_t pixel = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      inked += want[size_t(i)] != kPaper;
      for (int s = 0; s < 24; s += 8)
        worst = std::max(worst, std::abs(int((want[size_t(i)] >> s) & 255) - int((pixel >> s) & 255)));
    }
    EXPECT_GT(inked, 300) << w.name;  // the peer drew the word
    EXPECT_LE(worst, 2) << w.name;
  }
}

// A texture fill of a path drawn at twice its size: the texture is scaled with the drawing, as
// a shape's is, whether the path goes straight into a brush or is drawn again by its layer.
// A texture brush that does not exist fails the drawing with the brush's lookup error, for
// DrawPath and for a shape sent through the path renderer.
TEST(E2eVector, TextureFillsScaleWithTheDrawingAndNeedTheirBrush) {
  PlayerDir d;
  std::filesystem::copy_file(QM_VECTOR_PLUGIN, d / "vectorcairo.qmp");
  const int kTexW = 3, kTexH = 2, kOffsetX = 1, kScale = 2, kBoxW = 12, kBoxH = 8, kAt = 2;
  auto texel = [](int x, int y) { return uint32_t(x * 0x50 + 0x20) << 16 | uint32_t(y * 0x80 + 0x10) << 8 | 0x33; };
  std::vector<ScriptLine> texture = {{false, "CreateBrush", {5, kTexW, kTexH, 0.0}}};
  for (int y = 0; y < kTexH; y++)
    for (int x = 0; x < kTexW; x++) texture.push_back({false, "WriteBrushPixel", {5, double(x), double(y), double(texel(x, y))}});
  const ScriptArg twice = ScriptArg::Table({{"scalex", kScale}, {"scaley", kScale}});
  const std::vector<ScriptLine> path = {{false, "StartPath", {1}}, {false, "AddBoxToPath", {1, 0.0, 0.0, kBoxW, kBoxH}}};
  const double kNoTransparency = 4294967295.0;
  struct Way {
    const char *name;
    std::vector<ScriptLine> draw;
    const char *file;
  } ways[] = {
      {"into a brush",
       {{false, "CreateBrush", {1, 40, 30, 0.0}},
        {false, "SelectBrush", {1}},
        {false, "DrawPath", {1, kAt, kAt, 0xFFFFFF, twice}},
        {false, "EndSelect", {}},
        {false, "SaveBrush", {1, d / "drawn.bmp", kNoTransparency, 0.0}}},
       "drawn.bmp"},
      {"as a layer",
       {{false, "EnableLayers", {}},
        {false, "DrawPath", {1, kAt, kAt, 0xFFFFFF, twice}},
        {false, "SaveSnapshot", {d / "shot.bmp", 1}}},
       "shot.bmp"},
  };
  for (const Way &w : ways) {
    std::vector<ScriptLine> lines = texture;
    lines.push_back({false, "SetFillStyle", {3, 5, kOffsetX, 0.0}});
    lines.insert(lines.end(), path.begin(), path.end());
    lines.insert(lines.end(), w.draw.begin(), w.draw.end());
    qmtools::WriteBytes(d / "t.qma", AppletOf(ScriptOf(lines)));
    const PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "t.qma"});
    ASSERT_EQ(r.status, 0) << w.name << r.out << r.err;
    PeerPicture drawn;
    ASSERT_TRUE(PeerDecode(d / w.file, d / "drawn.ref", &drawn)) << w.name;
    // Each texel covers kScale x kScale pixels; the tiles start kOffsetX pixels into the
    // scaled texture.
    int wrong = 0;
    for (int v = 0; v < kBoxH * kScale; v++)
      for (int u = 0; u < kBoxW * kScale; u++) {
        const auto *p = reinterpret_cast<const uint8_t *>(drawn.rgba.data()) +
                        4 * (size_t(kAt + v) * size_t(drawn.width) + size_t(kAt + u));
        const uint32_t got = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        const uint32_t want = texel((u + kOffsetX) % (kTexW * kScale) / kScale, v % (kTexH * kScale) / kScale);
        if (got != want && wrong++ == 0)
          ADD_FAILURE() << w.name << " at " << u << ", " << v << ": " << std::hex << got << " for " << want;
      }
    EXPECT_EQ(wrong, 0) << w.name;
  }

  struct Missing {
    const char *name;
    std::vector<ScriptLine> draw;
  } missing[] = {
      {"DrawPath", {{false, "DrawPath", {1, 0.0, 0.0, 0xFFFFFF}}}},
      {"a box drawn as a path", {{false, "ForcePathUse", {1}}, {false, "Box", {0.0, 0.0, 10, 10, 0xFFFFFF}}}},
  };
  for (const Missing &m : missing) {
    std::vector<ScriptLine> lines = {{false, "ExitOnError", {0.0}}, {false, "SetFillStyle", {3, 99}}};
    lines.insert(lines.end(), path.begin(), path.end());
    lines.insert(lines.end(), m.draw.begin(), m.draw.end());
    lines.push_back({true, "GetLastError", {}});
    qmtools::WriteBytes(d / "m.qma", AppletOf(ScriptOf(lines)));
    const PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "m.qma"});
    EXPECT_EQ(r.status, 0) << m.name << r.err;
    EXPECT_EQ(r.out, std::to_string(ERR_FINDBRUSH) + "\n") << m.name;
  }
}

namespace {

// The smallest rectangle holding every pixel of a decoded picture whose colour (0xRRGGBB) is
// inked: x0, y0, x1, y1 inclusive; all -1 where there is none.
template <class Inked>
std::array<int, 4> BoxWhere(const PeerPicture &pic, Inked inked) {
  std::array<int, 4> box{-1, -1, -1, -1};
  for (int y = 0; y < pic.height; y++)
    for (int x = 0; x < pic.width; x++) {
      if (!inked(pic.Rgb(x, y))) continue;
      if (box[0] < 0) box = {x, y, x, y};
      box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
      box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
    }
  return box;
}

// The box of the pixels of one colour.
std::array<int, 4> InkBoxOf(const PeerPicture &pic, uint32_t rgb) {
  return BoxWhere(pic, [rgb](uint32_t c) { return c == rgb; });
}

// The box of every pixel that is not the background colour.
std::array<int, 4> InkBox(const PeerPicture &pic, uint32_t background) {
  return BoxWhere(pic, [background](uint32_t c) { return c != background; });
}

}  // namespace

// A display that scales its layers draws every layer again at the window's size, paths too: a
// 10 x 10 path lands on the same pixels as a 10 x 10 brush shown at the same place.
TEST(E2eVector, PathLayersFollowADisplayThatScalesItsLayers) {
  PlayerDir d;
  std::filesystem::copy_file(QM_VECTOR_PLUGIN, d / "vectorcairo.qmp");
  const uint32_t kPath = 0xFFFF00, kBrush = 0x00FFFF;
  const int kAt = 30, kSide = 10;
  struct Way {
    const char *name;
    std::vector<ScriptLine> draw;
  } ways[] = {
      {"DrawPath",
       {{false, "StartPath", {1}},
        {false, "AddBoxToPath", {1, 0.0, 0.0, kSide, kSide}},
        {false, "DrawPath", {1, kAt, kAt, double(kPath)}}}},
      {"a box drawn as a path",
       {{false, "ForcePathUse", {1}}, {false, "Box", {kAt, kAt, kSide, kSide, double(kPath)}}}},
  };
  const struct Scale {
    int width, height;
  } scales[] = {{1280, 960}, {960, 720}};
  for (const Scale &s : scales)
    for (const Way &w : ways) {
      std::vector<ScriptLine> lines = {
          {false, "SetDisplayAttributes",
           {ScriptArg::Table({{"scalemode", 2}, {"scalewidth", s.width}, {"scaleheight", s.height}})}},
          {false, "EnableLayers", {}},
          {false, "SetFillStyle", {1}},
          {false, "CreateBrush", {2, kSide, kSide, double(kBrush)}},
          {false, "DisplayBrush", {2, kAt + 3 * kSide, kAt}}};
      lines.insert(lines.end(), w.draw.begin(), w.draw.end());
      lines.push_back({false, "SaveSnapshot", {d / "shot.bmp", 1}});
      qmtools::WriteBytes(d / "s.qma", AppletOf(ScriptOf(lines)));
      const PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "s.qma"});
      ASSERT_EQ(r.status, 0) << w.name << r.out << r.err;
      PeerPicture shot;
      ASSERT_TRUE(PeerDecode(d / "shot.bmp", d / "shot.ref", &shot)) << w.name;
      const std::array<int, 4> path = InkBoxOf(shot, kPath), brush = InkBoxOf(shot, kBrush);
      ASSERT_GE(brush[0], 0) << w.name;
      // The brush, scaled by the display, is the model: the path is as large and stands
      // 3 sides (scaled) to its left.
      const int pathX = brush[0] - 3 * (brush[2] - brush[0] + 1);
      EXPECT_EQ(path[2] - path[0], brush[2] - brush[0]) << w.name << " at " << s.width;
      EXPECT_EQ(path[3] - path[1], brush[3] - brush[1]) << w.name << " at " << s.width;
      EXPECT_EQ(path[1], brush[1]) << w.name << " at " << s.width;
      EXPECT_EQ(path[0], pathX) << w.name << " at " << s.width;
    }
}

// An arc is a slice of its ellipse and stands where that ellipse's box is placed: drawn through
// the path renderer (ForcePathUse, the vector plug-in beside the player) it lands and turns as
// the draw library draws it, layers off and on, by its position, its anchor and its turn. Where
// the slice lies in the box comes from the arc's geometry (angles from 3 o'clock, clockwise on
// the screen; with the flag 0 the other way round, so 0 to 90 is three quarters); a turned arc
// is held against the draw library's own. With layers on, the layer's position reads back the
// same both ways.
TEST(E2eVector, ArcsDrawnAsPathsLandWhereTheDrawLibraryPutsThem) {
  const uint32_t kBlue = 0x0000FF, kRed = 0xFF0000;
  const std::array<int, 4> kFree{-1, -1, -1, -1};  // no golden: compared between the two ways only
  const ScriptArg centred = ScriptArg::Table({{"anchorx", 0.5}, {"anchory", 0.5}, {"clockwise", 1}});
  const ScriptArg centredTurned =
      ScriptArg::Table({{"anchorx", 0.5}, {"anchory", 0.5}, {"clockwise", 1}, {"rotate", 30}});
  struct Case {
    const char *name;
    std::vector<ScriptArg> args;
    std::array<int, 4> box;  // the ellipse's box at 100, 60 is 100..160 x 60..120 (radii 30)
    bool layers = false;
    bool outline = false;  // unfilled, 3 pixels wide
  } cases[] = {
      {"3 to 6 o'clock", {100, 60, 30, 30, 0.0, 90, kRed}, {130, 90, 160, 120}},
      {"6 to 9 o'clock", {100, 60, 30, 30, 90, 180, kRed, 1}, {100, 90, 130, 120}},
      {"9 to 12 o'clock", {100, 60, 30, 30, 180, 270, kRed, 1}, {100, 60, 130, 90}},
      {"12 through 3 o'clock", {100, 60, 30, 30, 270, 0.0, kRed, 1}, {130, 60, 160, 90}},
      {"counter-clockwise, 3 the long way to 6 o'clock", {100, 60, 30, 30, 0.0, 90, kRed, 0.0}, {100, 60, 160, 120}},
      {"three quarters", {100, 60, 30, 30, 90, 0.0, kRed, 1}, {100, 60, 160, 120}},
      {"flat ellipse", {100, 60, 40, 20, 0.0, 90, kRed}, {140, 80, 180, 100}},
      {"centred by its anchor", {100, 60, 30, 30, 0.0, 90, kRed, centred}, {100, 60, 130, 90}},
      {"turned", {100, 60, 30, 30, 0.0, 90, kRed, 1, 30}, kFree},
      {"turned about its centre", {100, 60, 30, 30, 200, 290, kRed, centredTurned}, kFree},
      {"outlined", {100, 60, 30, 30, 0.0, 90, kRed}, {129, 89, 161, 121}, false, true},
      {"layers on", {100, 60, 30, 30, 0.0, 90, kRed}, {130, 90, 160, 120}, true},
      {"layers on, centred", {100, 60, 30, 30, 180, 270, kRed, centred}, {70, 30, 100, 60}, true},
      {"layers on, turned", {100, 60, 30, 30, 0.0, 90, kRed, 1, 30}, kFree, true},
      {"layers on, turned about its centre", {100, 60, 30, 30, 200, 290, kRed, centredTurned}, kFree, true},
  };
  for (const Case &c : cases) {
    std::array<int, 4> boxes[2];
    std::string positions[2];
    for (int asPath = 0; asPath < 2; asPath++) {
      const std::string name = std::string(c.name) + (asPath ? ", as a path" : "");
      PlayerDir d;
      std::filesystem::copy_file(QM_VECTOR_PLUGIN, d / "vectorcairo.qmp");
      std::vector<ScriptLine> lines = {{false, "CreateBGPic", {46, 320, 240, double(kBlue)}},
                                       {false, "DisplayBGPic", {46}}};
      if (c.layers) lines.push_back({false, "EnableLayers", {}});
      if (c.outline)
        lines.push_back({false, "SetLineWidth", {3}});
      else
        lines.push_back({false, "SetFillStyle", {1}});
      lines.push_back({false, "ForcePathUse", {double(asPath)}});
      lines.push_back({false, "Arc", c.args});
      // The layer's untransformed position and, upright, its position. A turned layer's box is
      // each renderer's own: the turned ellipse's outline, or the turned corners of the box (as
      // for a turned Ellipse).
      if (c.layers)
        for (int attribute : {65, 66, 7, 8})
          if (attribute >= 65 || c.box != kFree) lines.push_back({true, "GetAttribute", {22, 1, double(attribute)}});
      lines.push_back({false, "SaveSnapshot", {d / "shot.bmp", 1}});
      qmtools::WriteBytes(d / "a.qma", AppletOf(ScriptOf(lines)));
      const PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "a.qma"});
      ASSERT_EQ(r.status, 0) << name << r.out << r.err;
      PeerPicture shot;
      ASSERT_TRUE(PeerDecode(d / "shot.bmp", d / "shot.ref", &shot)) << name;
      boxes[asPath] = InkBox(shot, kBlue);
      positions[asPath] = r.out;
      ASSERT_GE(boxes[asPath][0], 0) << name << ": nothing drawn";
      // The slice's straight sides run through the centre: a pixel either way at the edges.
      if (c.box != kFree) {
        for (int i = 0; i < 4; i++) EXPECT_NEAR(boxes[asPath][i], c.box[i], 1) << name << " side " << i;
      }
    }
    // A turned slice's edge steps fall on other pixels in each renderer.
    for (int i = 0; i < 4; i++) EXPECT_NEAR(boxes[1][i], boxes[0][i], 2) << c.name << " side " << i;
    EXPECT_EQ(positions[1], positions[0]) << c.name;
  }
}

// A stroked path drawn into the display is placed and sized by its inside, the box of the path
// itself, whatever its stroke or edge reaches past it: a box path of 100 x 50 stroked 20 wide
// (a picture of 120 x 70) centred on a 640-wide display starts at (640 - 100) / 2 = 270, anchored
// at its right edge at 500 starts at 500 - 100, and a width of 200 doubles it (a picture of
// 240), as a scale of 2 does. The same with a filled box under an edge 10 wide.
TEST(E2eVector, AStrokedPathIsPlacedBySizeOfItsInside) {
  constexpr double kCenter = -100000, kRed = 0xFF0000, kEdge = 64;
  struct Case {
    const char *name;
    bool edge;
    double x;
    ScriptArg tags;
    int left, right;  // the picture's first and last columns on row 110
  } cases[] = {
      {"centred", false, kCenter, ScriptArg::Nil(), 270, 389},
      {"anchored at its right", false, 500, ScriptArg::Table({{"anchorx", 1.0}}), 400, 519},
      {"a width of 200", false, 10, ScriptArg::Table({{"width", 200}}), 10, 249},
      {"a scale of 2", false, 10, ScriptArg::Table({{"scalex", 2}}), 10, 249},
      {"centred, edged", true, kCenter, ScriptArg::Nil(), 270, 389},
  };
  for (const Case &c : cases) {
    PlayerDir d;
    std::filesystem::copy_file(QM_VECTOR_PLUGIN, d / "vectorcairo.qmp");
    std::vector<ScriptLine> lines;
    if (c.edge) {
      lines.push_back({false, "SetFillStyle", {1}});
      lines.push_back({false, "SetFormStyle", {kEdge, 0x00FF00, 10}});
    } else {
      lines.push_back({false, "SetLineWidth", {20}});
    }
    lines.push_back({false, "StartPath", {1}});
    lines.push_back({false, "AddBoxToPath", {1, 0.0, 0.0, 100, 50}});
    std::vector<ScriptArg> args = {1, c.x, 100.0, kRed};
    if (!c.tags.nil) args.push_back(c.tags);
    lines.push_back({false, "DrawPath", args});
    lines.push_back({false, "SaveSnapshot", {d / "shot.bmp", 1}});
    qmtools::WriteBytes(d / "p.qma", AppletOf(ScriptOf(lines)));
    const PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "p.qma"});
    ASSERT_EQ(r.status, 0) << c.name << r.out << r.err;
    PeerPicture shot;
    ASSERT_TRUE(PeerDecode(d / "shot.bmp", d / "shot.ref", &shot)) << c.name;
    // The ink on row 110, within the stroke's band along the box's top side.
    int first = -1, last = -1;
    for (int x = 0; x < shot.width; x++) {
      const auto *p = reinterpret_cast<const uint8_t *>(shot.rgba.data()) + 4 * (size_t(110) * size_t(shot.width) + size_t(x));
      if (p[0] || p[1] || p[2]) {
        if (first < 0) first = x;
        last = x;
      }
    }
    // The stroke's soft rim: a pixel either way.
    EXPECT_NEAR(first, c.left, 1) << c.name;
    EXPECT_NEAR(last, c.right, 1) << c.name;
  }
}
