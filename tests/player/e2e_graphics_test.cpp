// The graphics and draw libraries as a program sees them in the player: clip regions freed while
// another picture is the output, and what a shape drawn as a layer hands to its layer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/display/display/window_dump.h"
#include "tests/media/image/image_test_util.h"
#include "tests/platform/xvfb_server.h"
#include "tests/player/e2e_util.h"

namespace {

PlayerResult RunLines(const PlayerDir &d, const std::vector<ScriptLine> &lines) {
  qmtools::WriteBytes(d / "g.qma", AppletOf(ScriptOf(lines)));
  return d.Run({"-QUIET", d / "g.qma"});
}

}  // namespace

// A freed region clips no picture any more, whichever picture was the output when it was set
// or freed: drawing and asking afterwards find no region (and touch no freed memory).
TEST(E2eGraphics, FreedClipRegionLeavesEveryPicture) {
  struct Case {
    const char *name;
    std::vector<ScriptLine> lines;
    std::string out;
  } cases[] = {
      {"freed while a brush is the output",
       {
           {false, "CreateClipRegion", {1, 14, 100, 100, 50, 50}},
           {false, "SetClipRegion", {1}},
           {false, "CreateBrush", {5, 20, 20, 0.0}},
           {false, "SelectBrush", {5}},
           {false, "FreeClipRegion", {1}},
           {false, "EndSelect", {}},
           {true, "GetAttribute", {1, 1, 39}},
           {false, "SetFillStyle", {1}},
           {false, "Box", {0.0, 0.0, 20, 20, 0xFF0000}},
           {true, "ReadPixel", {5, 5}},
       },
       "0\n16711680\n"},
      {"set on a picture drawn into, freed from the display",
       {
           {false, "CreateBGPic", {5, 100, 100, 0x404040}},
           {false, "EnableLayers", {}},
           {false, "SelectBGPic", {5}},
           {false, "CreateClipRegion", {1, 14, 10, 10, 20, 20}},
           {false, "SetClipRegion", {1}},
           {false, "EndSelect", {}},
           {false, "FreeClipRegion", {1}},
           {false, "SelectBGPic", {5}},
           {true, "GetAttribute", {1, 5, 39}},
           {false, "EndSelect", {}},
       },
       "0\n"},
      {"a number used again names the new region",
       {
           {false, "CreateClipRegion", {1, 14, 10, 10, 20, 20}},
           {false, "SetClipRegion", {1}},
           {false, "CreateClipRegion", {1, 14, 0.0, 0.0, 5, 5}},
           {true, "GetAttribute", {1, 1, 39}},
           {true, "GetAttribute", {35, 0.0, 60}},
       },
       "0\n1\n"},
  };
  for (const Case &c : cases) {
    PlayerDir d;
    PlayerResult r = RunLines(d, c.lines);
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
}

// A one-pixel line into an alpha channel selected alone: at a set alpha intensity it is drawn
// hard-edged in that intensity, anti-aliased or not; without one an anti-aliased line keeps its
// partly covered pixels.
TEST(E2eGraphics, LinesIntoASelectedAlphaChannel) {
  struct Case {
    const char *name;
    double formStyle, intensity;
    bool hard;
  } cases[] = {
      {"anti-aliased at an intensity", 16, 77, true},
      {"plain at an intensity", 1, 77, true},
      {"anti-aliased without an intensity", 16, -1, false},
  };
  for (const Case &c : cases) {
    std::vector<ScriptLine> lines = {
        {false, "CreateBrush", {1, 20, 20, 0.0}},
        {false, "ChangeBrushTransparency", {1, 30}},
        {false, "SelectAlphaChannel", {1}},
        {false, "SetAlphaIntensity", {0.0}},
        {false, "Cls", {}},
        {false, "SetAlphaIntensity", {c.intensity}},
        {false, "SetFormStyle", {c.formStyle}},
        {false, "Line", {0.0, 0.0, 19, 13, 0.0}},
    };
    // Columns 5, 10 and 15 around the line (y = x * 13 / 19).
    for (int x : {5, 10, 15})
      for (int y = x * 13 / 19 - 1; y <= x * 13 / 19 + 2; y++) lines.push_back({true, "ReadPixel", {double(x), double(y)}});
    PlayerDir d;
    PlayerResult r = RunLines(d, lines);
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
    std::vector<int> values;
    for (size_t at = 0; at < r.out.size();) {
      const size_t end = r.out.find('\n', at);
      values.push_back(std::stoi(r.out.substr(at, end - at)));
      at = end + 1;
    }
    ASSERT_EQ(values.size(), 12u) << c.name << "\n" << r.out;
    if (c.hard) {
      // The walk of the plain line: one pixel per column, in the intensity.
      EXPECT_EQ(values, std::vector<int>({0, 77, 0, 0, 0, 0, 77, 0, 0, 77, 0, 0})) << c.name;
    } else {
      int partial = 0;
      for (int v : values) partial += v > 0 && v < 255;
      EXPECT_GE(partial, 3) << c.name << "\n" << r.out;
    }
  }
}

// ReadPixel on the display reads the display's background copy: with layers on a brush, a part
// of a picture or a box drawn there becomes a layer, which leaves that copy alone, so the grey
// picture under the red layer is read (ConvertToBrush of the display shows the layers). Without
// layers the red goes into the copy. A picture selected to take layers is read from its own
// image, without its layers (it has no output bitmap: reading gave 0 there), and a brush selected
// while layers are on is drawn into and read. Double buffering, which layers refuse, reads its
// draw buffer, black where nothing was drawn yet.
TEST(E2eGraphics, ReadPixelReadsTheDisplayUnderItsLayers) {
  const std::string grey = std::to_string(0x404040), red = std::to_string(0xFF0000), blue = std::to_string(0x0000FF);
  const std::vector<ScriptLine> setup = {
      {false, "CreateBGPic", {2, 64, 48, 0x404040}},
      {false, "DisplayBGPic", {2}},
      {false, "CreateBrush", {3, 20, 20, 0xFF0000}},
      {false, "CreateBGPic", {4, 48, 48, 0xFF0000}},
      {false, "SetFillStyle", {1}},
  };
  struct Case {
    const char *name;
    std::vector<ScriptLine> draw;  // draws red over (10, 10)-(29, 29) of the display
    std::string out;               // ReadPixel(15, 15), then ReadPixel(40, 40)
    const char *error = "";        // the report that ends the script, if any
  } cases[] = {
      {"brush layer", {{false, "EnableLayers", {}}, {false, "DisplayBrush", {3, 10, 10}}}, grey + "\n" + grey + "\n"},
      {"picture part layer",
       {{false, "EnableLayers", {}}, {false, "DisplayBGPicPart", {4, 0.0, 0.0, 20, 20, 10, 10}}},
       grey + "\n" + grey + "\n"},
      {"box layer", {{false, "EnableLayers", {}}, {false, "Box", {10, 10, 20, 20, 0xFF0000}}}, grey + "\n" + grey + "\n"},
      {"layers off", {{false, "DisplayBrush", {3, 10, 10}}, {false, "Box", {35, 35, 10, 10, 0x0000FF}}},
       red + "\n" + blue + "\n"},
      {"double buffer, layers on",
       {{false, "EnableLayers", {}}, {false, "BeginDoubleBuffer", {}}, {false, "DisplayBrush", {3, 10, 10}},
        {false, "Flip", {}}},
       "",
       "Layers must be turned off when using this function!"},
      {"double buffer, layers off",
       {{false, "BeginDoubleBuffer", {}}, {false, "DisplayBrush", {3, 10, 10}}, {false, "Flip", {}}},
       red + "\n0\n"},
      {"selected picture, layers on",
       {{false, "EnableLayers", {}}, {false, "DisplayBrush", {3, 10, 10}}, {false, "SelectBGPic", {2}}},
       grey + "\n" + grey + "\n"},
      {"other picture selected, layers on",
       {{false, "EnableLayers", {}}, {false, "SelectBGPic", {4}}, {false, "DisplayBrush", {3, 10, 10}}},
       red + "\n" + red + "\n"},
      {"selected brush, layers on",
       {{false, "EnableLayers", {}}, {false, "DisplayBrush", {3, 10, 10}}, {false, "CreateBrush", {5, 48, 48, 0x0000FF}},
        {false, "SelectBrush", {5}}, {false, "Box", {10, 10, 20, 20, 0xFF0000}}},
       red + "\n" + blue + "\n"},
  };
  for (const Case &c : cases) {
    std::vector<ScriptLine> lines = setup;
    lines.insert(lines.end(), c.draw.begin(), c.draw.end());
    lines.push_back({true, "ReadPixel", {15, 15}});
    lines.push_back({true, "ReadPixel", {40, 40}});
    PlayerDir d;
    PlayerResult r = RunLines(d, lines);
    EXPECT_EQ(r.status == 0, !*c.error) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.name << "\n" << r.err;
  }
}

// Numbers at the edge of their range, as a program writes them: a shape turned by a number that
// is none is refused and draws nothing; a frame limit of 0 or below switches the limit off; a clip
// region reaching far left of the output keeps the part that is on it, within the widest picture.
TEST(E2eGraphics, NumbersAtTheEdgeOfTheirRange) {
  const std::vector<ScriptLine> setup = {{false, "ExitOnError", {0.0}}, {false, "SetFillStyle", {1}}};
  struct Case {
    const char *name;
    std::vector<ScriptLine> lines;
    std::string out;
  } cases[] = {
      {"box turned by NaN degrees",
       {{false, "Box", {0.0, 0.0, 10, 10, 0xFF0000, 0.0, NAN}}, {true, "GetLastError", {}}, {true, "ReadPixel", {0.0, 0.0}}},
       "1055\n0\n"},
      {"line turned by infinite degrees",
       {{false, "Line", {0.0, 0.0, 9, 9, 0xFF0000, 1, INFINITY}}, {true, "GetLastError", {}}, {true, "ReadPixel", {0.0, 0.0}}},
       "1055\n0\n"},
      {"box scaled past any picture",
       {{false, "Box", {0.0, 0.0, 10, 10, 0xFF0000, ScriptArg::Table({{"scalex", 1e300}})}},
        {true, "GetLastError", {}},
        {true, "ReadPixel", {0.0, 0.0}}},
       "1000\n0\n"},
      {"box turned a whole turn and more",
       {{false, "Box", {0.0, 0.0, 10, 10, 0xFF0000, 0.0, 720}}, {true, "GetLastError", {}}, {true, "ReadPixel", {9, 9}}},
       "0\n" + std::to_string(0xFF0000) + "\n"},
      // The dummy screen tells no refresh rate: frames are paced at 60 without a limit.
      {"a frame limit of 0 or below gives the pace back to the screen",
       {{true, "GetFPSLimit", {}},
        {false, "SetFPSLimit", {30}},
        {true, "GetFPSLimit", {}},
        {false, "SetFPSLimit", {-5}},
        {true, "GetFPSLimit", {}},
        {false, "SetFPSLimit", {30}},
        {false, "SetFPSLimit", {0.0}},
        {true, "GetFPSLimit", {}}},
       "60\n30\n60\n60\n"},
      {"region far left, the rest on the output",
       {{false, "CreateClipRegion", {1, 14, -60000, 0.0, 60100, 10}},
        {true, "GetLastError", {}},
        {true, "GetAttribute", {35, 1, 7}},
        {true, "GetAttribute", {35, 1, 0.0}}},
       "0\n0\n100\n"},
  };
  for (const Case &c : cases) {
    std::vector<ScriptLine> lines = setup;
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    PlayerDir d;
    PlayerResult r = RunLines(d, lines);
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.name << "\n" << r.err;
  }
}

namespace {

// SetFillStyle(FILLGRADIENT, type, red, blue, ...) with the given further arguments, "T" for the
// options table {colors = {red 0, green 0.5, blue 1}, centerx = 0, centery = 0}; then a 40 x 40
// box and the pixels at three points of it, one a line.
std::string GradientScript(int32_t type, const std::vector<std::string> &further) {
  std::vector<std::string> constants;
  auto k = [&](const std::string &text) {
    for (size_t i = 0; i < constants.size(); i++)
      if (constants[i] == text) return "k" + std::to_string(i);
    constants.push_back(text);
    return "k" + std::to_string(constants.size() - 1);
  };
  const std::string red = k("16711680"), green = k("65280"), blue = k("255"), zero = k("0");
  std::string code = "      GETGLOBAL 0 " + k("\"setfillstyle\"") + " @1\n      LOADK 1 " + k("2") + "\n      LOADK 2 " +
                     k(std::to_string(type)) + "\n      LOADK 3 " + red + "\n      LOADK 4 " + blue + "\n";
  int reg = 5;
  for (const std::string &a : further) {
    const std::string r = std::to_string(reg++);
    if (a != "T") {
      code += "      LOADK " + r + " " + k(a) + "\n";
      continue;
    }
    code += "      NEWTABLE " + r + " 0 0\n      NEWTABLE 10 0 0\n";
    const std::string stops[] = {red, zero, green, k("0.5"), blue, k("1")};
    for (int i = 0; i < 6; i++) code += "      SETTABLE 10 " + k(std::to_string(i)) + " " + stops[i] + "\n";
    code += "      SETTABLE " + r + " " + k("\"colors\"") + " 10\n";
    code += "      SETTABLE " + r + " " + k("\"centerx\"") + " " + zero + "\n";
    code += "      SETTABLE " + r + " " + k("\"centery\"") + " " + zero + "\n";
  }
  code += "      CALL 0 " + std::to_string(reg) + " 1\n";
  code += "      GETGLOBAL 0 " + k("\"box\"") + " @2\n      LOADK 1 " + zero + "\n      LOADK 2 " + zero +
          "\n      LOADK 3 " + k("40") + "\n      LOADK 4 " + k("40") + "\n      CALL 0 5 1\n";
  const int points[3][2] = {{20, 20}, {5, 5}, {35, 30}};
  for (const auto &p : points)
    code += "      GETGLOBAL 0 " + k("\"debugprint\"") + " @3\n      GETGLOBAL 1 " + k("\"readpixel\"") +
            "\n      LOADK 2 " + k(std::to_string(p[0])) + "\n      LOADK 3 " + k(std::to_string(p[1])) +
            "\n      CALL 1 3 0\n      CALL 0 0 1\n";
  std::string head = ".func source=\"f.qms\" maxstack=16\n  .k";
  for (const std::string &c : constants) head += " " + c;
  return head + "\n" + code + "      RETURN 0 1 @4\n.end\n";
}

}  // namespace

// The gradient's options table may stand at argument 5, where the linear gradient's angle
// would be: it is read as when it follows the angle, for the linear and the radial gradient.
TEST(E2eGraphics, GradientFillStyleTakesItsOptionsAtArgumentFive) {
  PlayerDir d;
  for (int32_t type : {2, 3}) {
    SCOPED_TRACE(type == 2 ? "linear" : "radial");
    std::string out[3];
    const std::vector<std::string> further[3] = {{"T"}, {"0", "T"}, {}};
    for (int i = 0; i < 3; i++) {
      qmtools::WriteBytes(d / "g.qma", AppletOf(GradientScript(type, further[i])));
      const PlayerResult r = d.Run({"-QUIET", d / "g.qma"});
      ASSERT_EQ(r.status, 0) << i << ": " << r.out << r.err;
      out[i] = r.out;
    }
    EXPECT_EQ(out[0], out[1]);
    EXPECT_NE(out[0], out[2]);
  }
}

// A gradient's further argument that is no table is refused, and the message names the argument
// where the table belongs: after the angle, for the gradient types that read one and those that don't.
TEST(E2eGraphics, GradientArgumentThatIsNoTableIsNamedInTheMessage) {
  struct Case {
    const char *name;
    ScriptLine line;
    const char *message;
  } cases[] = {
      {"fill style, radial", {false, "SetFillStyle", {2, 3, 0xFF0000, 0xFF, 0.0, 5}}, "Table expected in argument 6!"},
      {"fill style, linear", {false, "SetFillStyle", {2, 2, 0xFF0000, 0xFF, 45, 5}}, "Table expected in argument 6!"},
      {"gradient brush", {false, "CreateGradientBrush", {8, 50, 50, 3, 0xFF0000, 0xFF, 0.0, 5}},
       "Table expected in argument 8!"},
      {"gradient picture", {false, "CreateGradientBGPic", {8, 2, 0xFF0000, 0xFF, 50, 50, 0.0, 5}},
       "Table expected in argument 8!"},
  };
  for (const Case &c : cases) {
    PlayerDir d;
    const PlayerResult r = RunLines(d, {c.line});
    EXPECT_NE(r.status, 0) << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.out << r.err;
  }
}

// Colour stops ("colors", "gradientcolors": colour, position, colour, position ...) in every
// command that takes a gradient, against the python model of the gradient renderer
// (gradient_model.py): brushes and pictures made with a gradient, shapes filled with one, a
// display filled with one, and a shape layer whose stops alone are changed afterwards.
TEST(E2eGraphics, GradientColourStopsPaintAsTheModel) {
  PlayerDir d;
  const std::vector<std::string> four = {"0xFF0000:0", "0x00FF00:0.3", "0x0000FF:0.7", "0xFFFFFF:1"};
  const std::vector<std::string> three = {"0x000000:0.2", "0xFF8040:0.5", "0x000000:0.8"};
  const ScriptArg fourList = ScriptArg::List({double(0xFF0000), 0.0, double(0x00FF00), 0.3, double(0x0000FF), 0.7,
                                              double(0xFFFFFF), 1.0});
  const ScriptArg threeList = ScriptArg::List({0.0, 0.2, double(0xFF8040), 0.5, 0.0, 0.8});
  const double c1 = 0x101010, c2 = 0x202020;  // the start and end colours, which stops replace
  const std::vector<ScriptLine> lines = {
      {false, "CreateGradientBrush", {1, 64, 48, 2, c1, c2, 0.0, ScriptArg::Table({{"colors", fourList}})}},
      {false, "SaveBrush", {1, d / "linear0.bmp"}},
      // Type 1 runs from left to right and reads no angle: argument 7 is passed over.
      {false, "CreateGradientBrush", {2, 64, 48, 1, c1, c2, 77, ScriptArg::Table({{"colors", fourList}})}},
      {false, "SaveBrush", {2, d / "type1.bmp"}},
      {false, "CreateGradientBrush", {3, 64, 48, 4, c1, c2, 45, ScriptArg::Table({{"colors", fourList}})}},
      {false, "SaveBrush", {3, d / "conical.bmp"}},
      {false, "CreateGradientBGPic",
       {4, 3, c1, c2, 64, 48, 0.0,
        ScriptArg::Table({{"colors", fourList}, {"centerx", 0.25}, {"centery", 0.75}, {"border", 0.5}})}},
      {false, "ConvertToBrush", {1, 4, 5}},
      {false, "SaveBrush", {5, d / "bgpic.bmp"}},
      {false, "CreateDisplay",
       {2, ScriptArg::Table({{"width", 64}, {"height", 48}, {"fillstyle", 2}, {"gradientstyle", 3},
                             {"gradientstartcolor", c1}, {"gradientendcolor", c2}, {"gradientcenterx", 0.25},
                             {"gradientcolors", fourList}})}},
      {false, "OpenDisplay", {2}},
      {false, "SelectDisplay", {2}},
      {false, "SaveSnapshot", {d / "display2.bmp", 1}},
      {false, "SelectDisplay", {1}},
      {false, "SetFillStyle", {2, 2, c1, c2, 30, ScriptArg::Table({{"colors", threeList}})}},
      {false, "Box", {10, 20, 64, 48, 0.0}},
      {false, "SetFillStyle", {2, 3, c1, c2, 0.0, ScriptArg::Table({{"colors", fourList}, {"centerx", 0.3}})}},
      {false, "Circle", {100, 20, 30, 0.0}},
      {false, "EnableLayers", {}},
      {false, "SetFillStyle", {2, 2, c1, c2, 90, ScriptArg::Table({{"colors", fourList}})}},
      {false, "Box", {200, 20, 64, 48, 0.0}},
      {false, "SetLayerStyle", {1, ScriptArg::Table({{"gradientcolors", threeList}})}},
      {false, "SaveSnapshot", {d / "display1.bmp", 1}},
  };
  const PlayerResult r = RunLines(d, lines);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  struct Case {
    const char *name, *file;
    int x, y, w, h;
    std::string model;  // kind and parameters
    std::vector<std::string> stops;
    bool disc;  // only the pixels well inside the circle that fits the box
  } cases[] = {
      {"brush, linear at 0", "linear0.bmp", 0, 0, 64, 48, "linear 0", four, false},
      {"brush, type 1", "type1.bmp", 0, 0, 64, 48, "linear 90", four, false},
      {"brush, conical", "conical.bmp", 0, 0, 64, 48, "conical 0.5 0.5 45", four, false},
      {"picture, radial", "bgpic.bmp", 0, 0, 64, 48, "radial 0.25 0.75 0.5", four, false},
      {"display fill", "display2.bmp", 0, 0, 64, 48, "radial 0.25 0.5 0", four, false},
      {"filled box", "display1.bmp", 10, 20, 64, 48, "linear 30", three, false},
      {"filled circle", "display1.bmp", 100, 20, 61, 61, "radial 0.3 0.5 0", four, true},
      {"layer with new stops", "display1.bmp", 200, 20, 64, 48, "linear 90", three, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string kind = c.model.substr(0, c.model.find(' ')), params = c.model.substr(c.model.find(' '));
    std::string cmd = std::string(kPeerPython) + " " QM_SOURCE_DIR "/tests/player/gradient_model.py " + d / "model.ref" +
                      " " + kind + " " + std::to_string(c.w) + " " + std::to_string(c.h) + params;
    for (const std::string &s : c.stops) cmd += " " + s;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    PeerPicture model, got;
    ASSERT_TRUE(ReadReference(d / "model.ref", &model));
    ASSERT_TRUE(PeerDecode(d / c.file, d / "got.ref", &got));
    int differ = 0;
    std::string first;
    for (int y = 0; y < c.h; y++)
      for (int x = 0; x < c.w; x++) {
        const int dx = x - c.w / 2, dy = y - c.h / 2, r = c.w / 2 - 1;
        if (c.disc && dx * dx + dy * dy >= r * r) continue;
        if (got.Rgb(c.x + x, c.y + y) != model.Rgb(x, y) && !differ++)
          first = std::to_string(x) + "," + std::to_string(y);
      }
    EXPECT_EQ(differ, 0) << "first at " << first;
  }
}

// The colour list is checked the same way wherever it is read: a value that is no number, a
// colour without its position, a position outside 0..1, a single stop, more than 64 stops.
TEST(E2eGraphics, GradientColourListErrors) {
  std::vector<ScriptArg> tooMany;
  for (int i = 0; i < 65; i++) tooMany.push_back(double(i * 0x030303)), tooMany.push_back(i / 64.0);
  std::vector<ScriptArg> most(tooMany.begin(), tooMany.end() - 2);
  const struct {
    const char *name;
    std::vector<ScriptArg> list;
    const char *message;  // empty: accepted
  } lists[] = {
      {"no number", {double(0xFF0000), 0.0, "red", 1.0}, "Number expected in table argument \"colors\"!"},
      {"no position", {double(0xFF0000), 0.0, double(0xFF)}, "Not enough arguments!"},
      {"position above 1", {double(0xFF0000), 0.0, double(0xFF), 1.5}, "Wrong usage/parameters"},
      {"position below 0", {double(0xFF0000), -0.25, double(0xFF), 1.0}, "Wrong usage/parameters"},
      {"one stop", {double(0xFF0000), 0.5}, "Wrong usage/parameters"},
      {"64 stops", most, ""},
      {"65 stops", tooMany, "Internal limit encountered!"},
  };
  for (const auto &l : lists)
    for (int command = 0; command < 3; command++) {
      const ScriptArg table = ScriptArg::Table({{"colors", ScriptArg::List(l.list)}});
      const ScriptLine line = command == 0   ? ScriptLine{false, "CreateGradientBrush", {1, 8, 8, 2, 0.0, 1, 0.0, table}}
                              : command == 1 ? ScriptLine{false, "SetFillStyle", {2, 2, 0.0, 1, 0.0, table}}
                                             : ScriptLine{false, "CreateGradientBGPic", {2, 2, 0.0, 1, 8, 8, 0.0, table}};
      SCOPED_TRACE(std::string(l.name) + ", " + line.name);
      PlayerDir d;
      const PlayerResult r = RunLines(d, {line, {false, "DebugPrint", {"on"}}});
      if (!*l.message) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "on\n");
      } else {
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(l.message), std::string::npos) << r.out << r.err;
      }
    }
}

// One-pixel lines and single pixels drawn on the display go into its picture and straight into
// the window. What the X server shows (read back with xwd) must be the display's picture as the
// player saves it (read back by the peer), pixel for pixel: lines cut by every edge of the
// picture and by a clip region, far ends, a translucent pixel.
TEST(E2eGraphics, StraightLinesShowInTheWindowAsThePictureHoldsThem) {
  OwnXServer server;
  if (const std::string why = server.Start(kXvfbScreen, false, kScreenReaders); !why.empty()) GTEST_SKIP() << why;
  PlayerDir d;
  const double lo = -2147483647, hi = 2147483647;
  std::vector<ScriptLine> lines = {{false, "ExitOnError", {1}}};
  const std::vector<std::vector<ScriptArg>> straight = {
      {3, 5, 636, 470, 0xFF0000},     {-10, 5, 10, 5, 0xFFFFFF},      {620, -30, 200, 700, 0x00FF00},
      {-300, 100, 900, 380, 0xFFFF00}, {lo, 240, hi, 243, 0x00FFFF},   {321, hi, 300, lo, 0xFF00FF},
      {639, 0.0, 639, 479, 0x8080FF},    {0.0, 479, 639, 479, 0xFF8080},   {500, 20, 100, 36, 0x80FF80},
  };
  for (const auto &args : straight) lines.push_back({false, "Line", args});
  for (const std::vector<ScriptArg> &args : std::vector<std::vector<ScriptArg>>{
           {0.0, 0.0, 0xABCDEF}, {639, 479, 0xABCDEF}, {100, 200, double(0x80FFFFFFu)}, {640, 10, 0xFFFFFF}})
    lines.push_back({false, "Plot", args});
  // Cut to a clip region inside the picture.
  lines.push_back({false, "CreateClipRegion", {1, 14, 200, 150, 240, 180}});
  lines.push_back({false, "SetClipRegion", {1}});
  for (const std::vector<ScriptArg> &args : std::vector<std::vector<ScriptArg>>{
           {0.0, 0.0, 639, 479, 0x4080C0}, {100, 400, 600, 100, 0xC08040}, {lo, 200, hi, 210, 0x40C080}})
    lines.push_back({false, "Line", args});
  lines.push_back({false, "Plot", {199, 150, 0xFFFFFF}});
  lines.push_back({false, "Plot", {200, 150, 0xFFFFFF}});
  lines.push_back({false, "SaveSnapshot", {d / "shot.bmp", 1}});
  lines.push_back({true, "StrLen", {"drawn"}});
  lines.push_back({false, "Wait", {250}});  // 5 s, ended by the test once the window was compared
  qmtools::WriteBytes(d / "f.qma", AppletOf(ScriptOf(lines)));

  PeerPicture shot;
  WindowDump dump;
  int left = -1, top = -1;
  std::string apart = "the window was not compared";
  bool matched = false;
  auto looked = [&] {
    if (ReadWholeFile(d / "stdout.txt").find("5\n") == std::string::npos) return false;
    if (shot.width == 0 && !PeerDecode(d / "shot.bmp", d / "shot.ref", &shot)) return false;
    if (left < 0) {
      const std::string tree = WindowTree(server.display);
      const size_t at = tree.rfind("640x480+");
      if (at != std::string::npos) std::sscanf(tree.c_str() + at, "640x480+%d+%d", &left, &top);
      if (left < 0) return false;
    }
    if (!DumpScreen(server.display, d / "screen.xwd", &dump) || dump.width < uint32_t(left + 640) ||
        dump.height < uint32_t(top + 480) || shot.width != 640 || shot.height != 480)
      return false;
    int differ = 0;
    for (int y = 0; y < 480; y++)
      for (int x = 0; x < 640; x++) {
        const auto *p = reinterpret_cast<const uint8_t *>(shot.rgba.data()) + 4 * (size_t(y) * 640 + size_t(x));
        const uint32_t want = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        const uint32_t got = dump.At(uint32_t(left + x), uint32_t(top + y));
        if (got != want && !differ++) {
          char buf[128];
          std::snprintf(buf, sizeof buf, "first at %d,%d: the window shows %06x, the picture holds %06x", x, y, got, want);
          apart = buf;
        }
      }
    if (differ) apart = std::to_string(differ) + " pixels apart, " + apart;
    matched = differ == 0;
    return matched;
  };
  const PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "f.qma"}, server.PlayerEnv(), "", looked);
  EXPECT_EQ(r.out, "5\n") << r.err;
  ASSERT_EQ(shot.width, 640) << "the picture was saved and read back";
  EXPECT_TRUE(matched) << apart;
  // The lines are there at all: the picture holds each one's colour.
  for (const auto &args : straight) {
    const uint32_t colour = uint32_t(args[4].n);
    bool found = false;
    for (size_t i = 0; i + 3 < shot.rgba.size() && !found; i += 4) {
      const auto *p = reinterpret_cast<const uint8_t *>(shot.rgba.data()) + i;
      found = (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) == colour;
    }
    EXPECT_TRUE(found) << std::hex << colour;
  }
}

// A value other than a table where a command's display tags (or DisplayBGPic's position table)
// go is refused with 1140 by every command that takes them, and the script may go on; a table
// there is taken.
TEST(E2eGraphics, AStringWhereTheDisplayTagsGoIsRefused) {
  struct Row {
    const char *name;
    std::vector<ScriptArg> args;  // the tags' place last
  } rows[] = {
      {"DisplayTextObject", {3, 0.0, 0.0}},
      {"DrawPath", {4, 10, 10, double(0xFF0000)}},
      {"DisplayBGPic", {46}},
      {"DisplayBrush", {2, 0.0, 0.0}},
      {"DisplayBrushPart", {2, 0.0, 0.0, 0.0, 0.0, 5, 5}},
      {"DisplayAnimFrame", {5, 0.0, 0.0, 1}},
      {"SetDrawTagsDefault", {}},
  };
  std::vector<ScriptLine> lines = {{false, "CreateBGPic", {46, 64, 48, double(0x0000FF)}},
                                   {false, "CreateBrush", {2, 10, 10, double(0xFF0000)}},
                                   {false, "CreateTextObject", {3, "Hi"}},
                                   {false, "StartPath", {4}},
                                   {false, "AddCircleToPath", {4, 4, 4, 3}},
                                   {false, "CreateAnim", {5, 2, 5, 5, 2, 2}},
                                   {false, "ExitOnError", {0.0}}};
  std::string want;
  for (const Row &row : rows) {
    for (const ScriptArg &tags : {ScriptArg("x"), ScriptArg::Table({})}) {
      std::vector<ScriptArg> args = row.args;
      args.push_back(tags);
      lines.push_back({false, row.name, args});
      lines.push_back({true, "GetLastError", {}});
      want += std::string(tags.isTable ? "0" : "1140") + "\n";
    }
  }
  PlayerDir d;
  std::filesystem::copy_file(QM_VECTOR_PLUGIN, d / "vectorcairo.qmp");
  qmtools::WriteBytes(d / "g.qma", AppletOf(ScriptOf(lines)));
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "g.qma"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, want) << r.err;
}

// CreateDisplay(2, {x = 192, y = 144, width = 960, height = 720, color = $204060}); OpenDisplay(2)
// CreateBrush(1, 50, 40, $FF0000); DisplayBrush(1, 10, 20)
// CreateBrush(2, 20, 20, $00FF00); DisplayBrush(2, x, y)   -- at the screen's bottom-right corner
// CreateBrush(3, 40, 40, $0000FF); DisplayBrush(3, 900, 660)   -- wholly off the screen
// DebugPrint("ready"); repeat Wait(1) until Exists(go)
// SaveSnapshot(shot); DebugPrint("saved")
std::string PastTheScreenScript(int cornerX, int cornerY, const std::string &go, const std::string &shot) {
  AsmConstants k;
  std::string code;
  int line = 1;
  auto call = [&](const std::string &name, const std::vector<std::string> &args) {
    code += "      GETGLOBAL 0" + k("\"" + name + "\"") + " @" + std::to_string(line++) + "\n";
    for (size_t a = 0; a < args.size(); a++) code += "      LOADK " + std::to_string(a + 1) + k(args[a]) + "\n";
    code += "      CALL 0 " + std::to_string(args.size() + 1) + " 1\n";
  };
  code += "      GETGLOBAL 0" + k("\"createdisplay\"") + " @" + std::to_string(line++) + "\n      LOADK 1" + k("2") +
          "\n      NEWTABLE 2 0 0\n";
  for (const auto &[key, value] : std::vector<std::pair<const char *, int>>{
           {"x", 192}, {"y", 144}, {"width", 960}, {"height", 720}, {"color", 0x204060}})
    code += "      SETTABLE 2" + k("\"" + std::string(key) + "\"") + k(std::to_string(value)) + "\n";
  code += "      CALL 0 3 1\n";
  call("opendisplay", {"2"});
  call("createbrush", {"1", "50", "40", std::to_string(0xFF0000)});
  call("displaybrush", {"1", "10", "20"});
  call("createbrush", {"2", "20", "20", std::to_string(0x00FF00)});
  call("displaybrush", {"2", std::to_string(cornerX), std::to_string(cornerY)});
  call("createbrush", {"3", "40", "40", std::to_string(0x0000FF)});
  call("displaybrush", {"3", "900", "660"});
  call("debugprint", {"\"ready\""});
  code += "loop: GETGLOBAL 0" + k("\"wait\"") + " @" + std::to_string(line++) + "\n      LOADK 1" + k("1") +
          "\n      CALL 0 2 1\n";
  code += "      GETGLOBAL 0" + k("\"exists\"") + "\n      LOADK 1" + k("\"" + go + "\"") + "\n      CALL 0 2 2\n";
  code += "      TEST 0 0 0\n      JMP loop\n";
  call("savesnapshot", {"\"" + shot + "\""});
  call("debugprint", {"\"saved\""});
  return ".func source=\"snap.qms\" maxstack=16\n" + k.Line() + "\n" + code + "      RETURN 0 1 @" +
         std::to_string(line) + "\n.end\n";
}

// A 960 x 720 display at 192, 144 on a 1024 x 768 screen reaches past the screen's right and
// bottom edges. SaveSnapshot of its window (the default kind, as a BMP) grabs the whole window:
// what lies on the screen is there at its own place, as the server shows it (read back with
// xwd), and what lies off the screen is black. Without a window manager, which would move the
// window onto the screen (openbox does).
TEST(E2eGraphics, ASnapshotOfAWindowPastTheScreenHoldsItsOnScreenPart) {
  constexpr int kW = 1024, kH = 768;
  OwnXServer server;
  if (const std::string why = server.Start("1024x768x24", false, kScreenReaders); !why.empty()) GTEST_SKIP() << why;
  PlayerDir d;
  const std::string go = d / "go", shot = d / "shot.bmp";
  qmtools::WriteBytes(d / "s.qma", AppletOf(PastTheScreenScript(812, 604, go, shot)));
  // The sign: the window stands at its place, showing the red brush and the display's colour;
  // then the script is let go on.
  WindowDump dump;
  bool shown = false;
  auto looked = [&] {
    if (shown || ReadWholeFile(d / "stdout.txt").find("ready\n") == std::string::npos ||
        WindowTree(server.display).find("960x720+192+144") == std::string::npos)
      return false;
    if (!DumpScreen(server.display, d / "screen.xwd", &dump) || dump.width != uint32_t(kW)) return false;
    shown = dump.At(192 + 30, 144 + 40) == 0xFF0000 && dump.At(192 + 500, 144 + 300) == 0x204060 &&
            dump.At(kW - 1, kH - 1) == 0x00FF00;
    if (shown) WriteFile(go, "");
    return false;
  };
  const PlayerResult r = d.Run({"-QUIET", d / "s.qma"}, server.PlayerEnv(), "", looked);
  ASSERT_TRUE(shown) << r.out << r.err << WindowTree(server.display);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ready\nsaved\n") << r.err;

  PeerPicture got;
  ASSERT_TRUE(PeerDecode(shot, shot + ".ref", &got));
  ASSERT_EQ(got.width, 960);
  ASSERT_EQ(got.height, 720);
  auto at = [&](int x, int y) {
    const auto *p = reinterpret_cast<const uint8_t *>(got.rgba.data()) + 4 * (size_t(y) * 960 + size_t(x));
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  };
  int differ = 0;
  std::string first;
  for (int y = 0; y < 720; y++)
    for (int x = 0; x < 960; x++) {
      const bool onScreen = 192 + x < kW && 144 + y < kH;
      const uint32_t want = onScreen ? dump.At(uint32_t(192 + x), uint32_t(144 + y)) : 0;
      if (at(x, y) != want && !differ++) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "first at %d,%d: %06x, expected %06x", x, y, at(x, y), want);
        first = buf;
      }
    }
  EXPECT_EQ(differ, 0) << first;
  // The display's picture is in it at its place: the red brush, the green one up to where the
  // screen ends, the blue one, wholly off the screen, not at all.
  EXPECT_EQ(at(10, 20), 0xFF0000u);
  EXPECT_EQ(at(59, 59), 0xFF0000u);
  EXPECT_EQ(at(60, 60), 0x204060u);
  EXPECT_EQ(at(812, 604), 0x00FF00u);
  EXPECT_EQ(at(831, 623), 0x00FF00u);
  EXPECT_EQ(at(832, 623), 0u);
  EXPECT_EQ(at(831, 624), 0u);
  EXPECT_EQ(at(920, 680), 0u);
}

// A snapshot taken right after drawing, with no event pump between (no Wait, no event check),
// holds that drawing: the window's picture reaches the screen at the next pump, so the grab has
// to push it there first. And a window just moved is grabbed at its new place. Each snapshot is
// checked against what the script drew: a window without a window manager has no frame.
TEST(E2eGraphics, ASnapshotRightAfterDrawingOrMovingHoldsWhatWasDrawnWhereTheWindowStands) {
  OwnXServer server;
  if (const std::string why = server.Start(kXvfbScreen, false, kScreenReaders); !why.empty()) GTEST_SKIP() << why;
  PlayerDir d;
  const std::vector<ScriptLine> lines = {
      {false, "ExitOnError", {1}},
      {false, "SetFillStyle", {1}},
      {false, "Box", {0.0, 0.0, 640, 480, 0xFF0000}},
      {false, "Box", {100, 100, 50, 50, 0x00FF00}},
      {false, "SaveSnapshot", {d / "drawn.bmp"}},
      {false, "MoveDisplay", {40, 30}},
      {false, "Box", {0.0, 0.0, 640, 480, 0x0000FF}},
      {false, "SaveSnapshot", {d / "moved.bmp"}},
      {false, "SaveSnapshot", {d / "desktop.bmp", 2}},
      {true, "StrLen", {"done"}},
  };
  qmtools::WriteBytes(d / "s.qma", AppletOf(ScriptOf(lines)));
  const PlayerResult r = d.Run({"-QUIET", d / "s.qma"}, server.PlayerEnv());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(r.out, "4\n") << r.err;

  struct Point {
    const char *file;
    int x, y;
    uint32_t rgb;
  } points[] = {
      {"drawn.bmp", 5, 5, 0xFF0000},    {"drawn.bmp", 120, 120, 0x00FF00}, {"drawn.bmp", 639, 479, 0xFF0000},
      {"moved.bmp", 0, 0, 0x0000FF},    {"moved.bmp", 120, 120, 0x0000FF}, {"moved.bmp", 639, 479, 0x0000FF},
      {"desktop.bmp", 40, 30, 0x0000FF}, {"desktop.bmp", 679, 509, 0x0000FF}, {"desktop.bmp", 39, 30, 0},
      {"desktop.bmp", 40, 29, 0},       {"desktop.bmp", 680, 300, 0},
  };
  for (const Point &p : points) {
    PeerPicture got;
    ASSERT_TRUE(PeerDecode(d / p.file, d / (std::string(p.file) + ".ref"), &got)) << p.file;
    if (std::string(p.file) != "desktop.bmp") {
      EXPECT_EQ(got.width, 640) << p.file;
      EXPECT_EQ(got.height, 480) << p.file;
    }
    ASSERT_LT(p.x, got.width) << p.file;
    ASSERT_LT(p.y, got.height) << p.file;
    const auto *px = reinterpret_cast<const uint8_t *>(got.rgba.data()) + 4 * (size_t(p.y) * size_t(got.width) + size_t(p.x));
    EXPECT_EQ(uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2], p.rgb) << p.file << " at " << p.x << ", " << p.y;
  }
}

// On a server of two screens, with the player's display name naming the second one, the window
// stands where the window system puts it (SDL opens it on the first screen). The window and
// desktop snapshots read the screen the window stands on: the window's content whole (no
// window manager, so no frame), and the desktop holding it once, at the place and size the
// server shows that screen (xwd). Read from the named screen, the window came out black.
TEST(E2eGraphics, SnapshotsReadTheScreenTheWindowStandsOn) {
  OwnXServer server;
  if (const std::string why = server.Start(kXvfbScreen, false, kScreenReaders, "640x480x24"); !why.empty())
    GTEST_SKIP() << why;
  PlayerDir d;
  const std::vector<ScriptLine> lines = {
      {false, "ExitOnError", {1}},
      {false, "SetDisplayAttributes", {ScriptArg::Table({{"width", 320}, {"height", 240}})}},
      {false, "SetFillStyle", {1}},
      {false, "Box", {0.0, 0.0, 320, 240, 0x204060}},
      {false, "Box", {100, 50, 40, 30, 0x00FF00}},
      {false, "SaveSnapshot", {d / "window.bmp"}},
      {false, "SaveSnapshot", {d / "desktop.bmp", 2}},
      {false, "DebugPrint", {"saved"}},
      {false, "Wait", {250}},  // 5 s, ended by the test once it has looked
  };
  qmtools::WriteBytes(d / "s.qma", AppletOf(ScriptOf(lines)));
  std::vector<std::string> env = server.PlayerEnv();
  env[0] += ".1";
  // Where the window stands: the screen whose tree holds it, as that screen shows it.
  WindowDump screen;
  std::string where;
  auto looked = [&] {
    if (ReadWholeFile(d / "stdout.txt").find("saved\n") == std::string::npos) return false;
    for (const char *n : {".0", ".1"})
      if (WindowTree(server.display + n).find("320x240+") != std::string::npos) {
        where = n;
        return DumpScreen(server.display + n, d / "screen.xwd", &screen);
      }
    return false;
  };
  const PlayerResult r = d.Run({"-QUIET", d / "s.qma"}, env, "", looked);
  EXPECT_EQ(r.out, "saved\n") << r.err;
  ASSERT_FALSE(where.empty()) << "the window was not found on either screen";

  PeerPicture window, desktop;
  ASSERT_TRUE(PeerDecode(d / "window.bmp", d / "window.ref", &window));
  ASSERT_EQ(window.width, 320);
  ASSERT_EQ(window.height, 240);
  EXPECT_TRUE(PixelsAsModel(window, [](int x, int y) {
    return x >= 100 && x < 140 && y >= 50 && y < 80 ? 0x00FF00u : 0x204060u;
  }));
  ASSERT_TRUE(PeerDecode(d / "desktop.bmp", d / "desktop.ref", &desktop));
  ASSERT_EQ(desktop.width, int(screen.width)) << "the screen " << where;
  ASSERT_EQ(desktop.height, int(screen.height));
  EXPECT_TRUE(PixelsAsModel(desktop, [&](int x, int y) { return screen.At(uint32_t(x), uint32_t(y)); }));
  int found = 0;
  for (int y = 0; y + 240 <= desktop.height; y++)
    for (int x = 0; x + 320 <= desktop.width; x++) {
      bool same = true;
      for (int j = 0; j < 240 && same; j++)
        for (int i = 0; i < 320 && same; i++) same = desktop.Rgb(x + i, y + j) == window.Rgb(i, j);
      found += same;
    }
  EXPECT_EQ(found, 1);
}

// Under a window manager a move is carried out by the manager in its own time, and a snapshot of
// the window (with its frame) grabs the screen where the server has the window. Twenty moves
// between two far places (by MoveDisplay, SetDisplayAttributes' x and y, and ChangeDisplaySize
// with a place), each followed at once by a fill in a colour of its own and a snapshot:
// every snapshot holds the whole content in that colour, at the same place inside the frame. A
// grab taken at the window's previous place would hold none of it.
TEST(E2eGraphics, ASnapshotRightAfterAMoveUnderAWindowManagerGrabsTheWindowAtItsNewPlace) {
  constexpr int kW = 320, kH = 240, kMoves = 20;
  OwnXServer server;
  if (const std::string why = server.Start(kXvfbScreen, true); !why.empty()) GTEST_SKIP() << why;
  PlayerDir d;
  auto colourOf = [](int i) { return uint32_t(0xC00017 | (i * 11) << 8); };
  std::vector<ScriptLine> lines = {
      {false, "ExitOnError", {1}},
      {false, "ChangeDisplaySize", {kW, kH}},
      {false, "SetFillStyle", {1}},
  };
  for (int i = 0; i < kMoves; i++) {
    const double x = i % 2 ? 40 : 420, y = i % 2 ? 30 : 300;
    if (i % 3 == 0) lines.push_back({false, "MoveDisplay", {x, y}});
    if (i % 3 == 1) lines.push_back({false, "SetDisplayAttributes", {ScriptArg::Table({{"x", x}, {"y", y}})}});
    if (i % 3 == 2) lines.push_back({false, "ChangeDisplaySize", {kW, kH, ScriptArg::Table({{"x", x}, {"y", y}})}});
    lines.push_back({false, "Box", {0.0, 0.0, kW, kH, double(colourOf(i))}});
    lines.push_back({false, "SaveSnapshot", {d / ("grab" + std::to_string(i) + ".bmp")}});
  }
  lines.push_back({true, "StrLen", {"done"}});
  qmtools::WriteBytes(d / "s.qma", AppletOf(ScriptOf(lines)));
  const PlayerResult r = d.Run({"-QUIET", d / "s.qma"}, server.PlayerEnv());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(r.out, "4\n") << r.err;

  int firstLeft = -1, firstTop = -1, firstWidth = 0, firstHeight = 0;
  for (int i = 0; i < kMoves; i++) {
    const std::string file = d / ("grab" + std::to_string(i) + ".bmp");
    PeerPicture got;
    ASSERT_TRUE(PeerDecode(file, file + ".ref", &got)) << file;
    // Where the move's colour lies in the grab, and how much of it there is.
    int left = got.width, top = got.height, right = -1, bottom = -1;
    long count = 0;
    for (int y = 0; y < got.height; y++)
      for (int x = 0; x < got.width; x++) {
        const auto *p = reinterpret_cast<const uint8_t *>(got.rgba.data()) + 4 * (size_t(y) * size_t(got.width) + size_t(x));
        if ((uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) != colourOf(i)) continue;
        count++;
        left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
      }
    EXPECT_EQ(count, long(kW) * kH) << "grab " << i;
    EXPECT_EQ(right - left + 1, kW) << "grab " << i;
    EXPECT_EQ(bottom - top + 1, kH) << "grab " << i;
    if (i == 0) {
      firstLeft = left, firstTop = top, firstWidth = got.width, firstHeight = got.height;
      // The frame is around the content: the grab is larger on each side but the bottom.
      EXPECT_GT(left, 0);
      EXPECT_GT(top, 0);
      EXPECT_GT(got.width, left + kW);
      EXPECT_GE(got.height, top + kH);
      continue;
    }
    EXPECT_EQ(left, firstLeft) << "grab " << i;
    EXPECT_EQ(top, firstTop) << "grab " << i;
    EXPECT_EQ(got.width, firstWidth) << "grab " << i;
    EXPECT_EQ(got.height, firstHeight) << "grab " << i;
  }
}

// Under a video driver that shows windows on no screen (dummy), SaveSnapshot of the window (its
// default kind) takes the window's own content, which is all the window shows there: a display
// larger than the driver's screen, with two brushes on its colour, comes out whole at its size,
// the brushes at their places and no frame (no window manager gives one).
TEST(E2eGraphics, AWindowOnNoScreenIsSnappedFromItsOwnContent) {
  constexpr int kW = 2000, kH = 1500;
  PlayerDir d;
  const std::string shot = d / "shot.bmp";
  const std::vector<ScriptLine> lines = {
      {false, "CreateDisplay", {2, ScriptArg::Table({{"width", kW}, {"height", kH}, {"color", double(0x204060)}})}},
      {false, "OpenDisplay", {2}},
      {false, "CreateBrush", {1, 50, 40, double(0xFF0000)}},
      {false, "DisplayBrush", {1, 10, 20}},
      {false, "CreateBrush", {2, 30, 30, double(0x00FF00)}},
      {false, "DisplayBrush", {2, kW - 40, kH - 40}},
      {false, "SaveSnapshot", {shot}},
      {false, "DebugPrint", {"saved"}},
  };
  qmtools::WriteBytes(d / "w.qma", AppletOf(ScriptOf(lines)));
  const PlayerResult r = d.Run({"-QUIET", d / "w.qma"}, {"SDL_VIDEODRIVER=dummy"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "saved\n");
  PeerPicture got;
  ASSERT_TRUE(PeerDecode(shot, shot + ".ref", &got));
  ASSERT_EQ(got.width, kW);
  ASSERT_EQ(got.height, kH);
  EXPECT_TRUE(PixelsAsModel(got, [](int x, int y) {
    const bool red = x >= 10 && x < 60 && y >= 20 && y < 60;
    const bool green = x >= kW - 40 && x < kW - 10 && y >= kH - 40 && y < kH - 10;
    return red ? 0xFF0000u : green ? 0x00FF00u : 0x204060u;
  }));
}

// The optional arguments of the draw style, each at a value other than its default and read back
// from the display: a texture tiled from its offsets (x 1, y 3 on a 4 x 4 brush whose top-left
// 2 x 2 is blue) by a box and a circle, a shadow size above 64 kept at 64, a shadow direction
// outside 0..7 taken as down-right, EDGE with four arguments adding only its flag (colour and size
// stay from before), and SetFillStyle(FILLNONE) putting a thick outline back to one pixel.
TEST(E2eGraphics, DrawStyleArgumentsLandWhereTheirRulesPutThem) {
  const std::string red = std::to_string(0xFF0000), blue = std::to_string(0x0000FF),
                    green = std::to_string(0x00FF00);
  struct Case {
    const char *name;
    std::vector<ScriptLine> lines;
    std::string out;
  } cases[] = {
      {"texture offsets on a box and a circle",
       {
           {false, "CreateBrush", {9, 4, 4, double(0xFF0000)}},
           {false, "SelectBrush", {9}},
           {false, "SetFillStyle", {1}},
           {false, "Box", {0.0, 0.0, 2, 2, double(0x0000FF)}},
           {false, "EndSelect", {}},
           {false, "SetFillStyle", {3, 9, 1, 3}},
           {false, "Box", {10, 10, 8, 8}},
           // Box row 0 is texture row 3 (all red); row 1 is texture row 0: columns 1, 2, 3, 0, ...
           {true, "ReadPixel", {10, 10}},
           {true, "ReadPixel", {13, 10}},
           {true, "ReadPixel", {10, 11}},
           {true, "ReadPixel", {12, 11}},
           {true, "ReadPixel", {13, 11}},
           // The circle's box starts at 30, 10: (36, 11) is texture (3, 0), (38, 11) is (1, 0).
           {false, "Circle", {30, 10, 6}},
           {true, "ReadPixel", {36, 11}},
           {true, "ReadPixel", {38, 11}},
           {true, "ReadPixel", {36, 13}},
       },
       red + "\n" + red + "\n" + blue + "\n" + red + "\n" + blue + "\n" + red + "\n" + blue + "\n" + red + "\n"},
      {"shadow size 100 is 64, straight down",
       {
           {false, "SetFillStyle", {1}},
           {false, "SetFormStyle", {32, double(0x00FF00), 100, 4}},
           {false, "Box", {100, 10, 10, 10, double(0xFF0000)}},
           {true, "ReadPixel", {105, 19}},
           {true, "ReadPixel", {105, 20}},
           {true, "ReadPixel", {105, 73}},
           {true, "ReadPixel", {105, 74}},
           {true, "ReadPixel", {105, 83}},
           {true, "ReadPixel", {105, 84}},
       },
       red + "\n0\n0\n" + green + "\n" + green + "\n0\n"},
      {"shadow direction 9 is down-right",
       {
           {false, "SetFillStyle", {1}},
           {false, "SetFormStyle", {32, double(0x00FF00), 4, 9}},
           {false, "Box", {300, 10, 10, 10, double(0xFF0000)}},
           {true, "ReadPixel", {313, 23}},
           {true, "ReadPixel", {314, 23}},
           {true, "ReadPixel", {313, 12}},
       },
       green + "\n0\n0\n"},
      {"EDGE with four arguments adds only the flag",
       {
           {false, "SetFillStyle", {1}},
           {false, "SetFormStyle", {64, double(0x0000FF), 5}},
           {false, "SetFormStyle", {1}},
           {false, "SetFormStyle", {64, double(0x00FF00), 9, 1}},
           {false, "Box", {200, 20, 10, 10, double(0xFF0000)}},
           {true, "ReadPixel", {194, 25}},
           {true, "ReadPixel", {195, 25}},
           {true, "ReadPixel", {199, 25}},
           {true, "ReadPixel", {200, 25}},
       },
       "0\n" + blue + "\n" + blue + "\n" + red + "\n"},
      {"FILLNONE resets the line width",
       {
           {false, "SetFillStyle", {0.0}},
           {false, "SetLineWidth", {5}},
           {false, "SetFillStyle", {0.0}},
           {false, "Box", {400, 10, 20, 20, double(0xFF0000)}},
           {true, "ReadPixel", {400, 15}},
           {true, "ReadPixel", {401, 15}},
       },
       red + "\n0\n"},
  };
  for (const Case &c : cases) {
    PlayerDir d;
    PlayerResult r = RunLines(d, c.lines);
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
}

// SaveSnapshot of the display renders its picture with the picture's layers. Layers switched off
// stay in the picture's list and on the display, so they are in the snapshot too (it left them
// out, while the window showed them): white drawn before the layers, the red box layer, and blue
// drawn after switching them off where no layer covers it; the picture's black elsewhere.
TEST(E2eGraphics, DisplaySnapshotHoldsLayersSwitchedOff) {
  struct Case {
    const char *name;
    bool layersOffAgain;
  } cases[] = {{"layers on", false}, {"layers switched off", true}};
  for (const Case &c : cases) {
    PlayerDir d;
    const std::string shot = d / "shot.bmp";
    std::vector<ScriptLine> lines = {
        {false, "SetFillStyle", {1}},
        {false, "Box", {0.0, 0.0, 100, 100, double(0xFFFFFF)}},
        {false, "EnableLayers", {}},
        {false, "Box", {10, 10, 50, 50, double(0xFF0000)}},
    };
    if (c.layersOffAgain) {
      lines.push_back({false, "DisableLayers", {}});
      lines.push_back({false, "Box", {70, 70, 20, 20, double(0x0000FF)}});
    }
    lines.push_back({false, "SaveSnapshot", {shot, 1}});
    lines.push_back({false, "DebugPrint", {"saved"}});
    PlayerResult r = RunLines(d, lines);
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
    ASSERT_EQ(r.out, "saved\n") << c.name;
    PeerPicture got;
    ASSERT_TRUE(PeerDecode(shot, shot + ".ref", &got)) << c.name;
    ASSERT_EQ(got.width, 640) << c.name;
    const bool blueDrawn = c.layersOffAgain;
    EXPECT_TRUE(PixelsAsModel(got, [blueDrawn](int x, int y) {
      if (x >= 10 && x < 60 && y >= 10 && y < 60) return 0xFF0000u;
      if (blueDrawn && x >= 70 && x < 90 && y >= 70 && y < 90) return 0x0000FFu;
      return x < 100 && y < 100 ? 0xFFFFFFu : 0u;
    })) << c.name;
  }
}
