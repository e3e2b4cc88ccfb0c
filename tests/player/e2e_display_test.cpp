// The display library through the real player: the answers and refusals a script sees when it
// makes, opens, hides, sizes and frees displays on the headless desktop.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/display/display/window_dump.h"
#include "tests/media/image/image_test_util.h"
#include "tests/platform/xvfb_server.h"
#include "tests/player/e2e_util.h"

namespace {

constexpr double kAttrHeight = 1;
constexpr double kDisplayType = 21;
constexpr double kKeepAspect = 100000;

PlayerResult RunLines(const PlayerDir &d, const std::vector<ScriptLine> &lines) {
  qmtools::WriteBytes(d / "a.qma", AppletOf(ScriptOf(lines)));
  return d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "a.qma"});
}

// A point of the screen and the colour it must show.
struct Probe {
  int x, y;
  uint32_t want;
};

// Dumps the screen into dump; true when every probe shows its colour.
bool ScreenShows(const std::string &display, const std::string &file, const std::vector<Probe> &probes,
                 WindowDump *dump) {
  if (!DumpScreen(display, file, dump)) return false;
  for (const Probe &p : probes)
    if (dump->At(uint32_t(p.x), uint32_t(p.y)) != p.want) return false;
  return true;
}

// Runs f.qma on the server until it printed "640", the window tree holds a window of the
// geometry given ("800x600+0+0") and the screen shows every probe: the tree and dump then seen.
PlayerResult RunUntilShown(const PlayerDir &d, const OwnXServer &server, const std::string &geometry,
                           const std::vector<Probe> &probes, std::string *tree, WindowDump *dump) {
  auto looked = [&] {
    if (ReadWholeFile(d / "stdout.txt").find("640\n") == std::string::npos) return false;
    *tree = WindowTree(server.display);
    return tree->find(geometry) != std::string::npos && ScreenShows(server.display, d / "screen.xwd", probes, dump);
  };
  return d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "f.qma"}, server.PlayerEnv(), "", looked);
}

// Which picture column each of `shown` window columns shows when a picture `size` wide is scaled
// to them, nearest neighbour as the bitmap scaler does it: steps of trunc(size / shown * 65536)
// in single precision, in 16.16 fixed point from the left edge.
std::vector<int> ScaledColumns(int size, int shown) {
  const int64_t step = int64_t(float(size) / float(shown) * 65536.0f);
  std::vector<int> at(static_cast<size_t>(shown));
  for (int x = 0; x < shown; x++) at[size_t(x)] = int(std::min<int64_t>((x * step) >> 16, size - 1));
  return at;
}

// Likewise the picture row of each window row: the truncated single-precision sum of the rows'
// steps of size / shown.
std::vector<int> ScaledRows(int size, int shown) {
  std::vector<int> at(static_cast<size_t>(shown));
  float sum = 0;
  for (int y = 0; y < shown; y++, sum += float(size) / float(shown)) at[size_t(y)] = std::min(int(sum), size - 1);
  return at;
}

// The pixels of a picture shown at factor times its logical size that differ from the model
// (the colour of a logical pixel); the first of them described in first. The window shows the
// picture by the bitmap scaler's rule, which at factors 1, 2 and 4 is x / factor.
int CountDiffering(const PeerPicture &got, int factor, const std::function<uint32_t(int, int)> &model,
                   std::string *first) {
  const std::vector<int> columns = ScaledColumns(got.width / factor, got.width);
  const std::vector<int> rows = ScaledRows(got.height / factor, got.height);
  int differ = 0;
  for (int y = 0; y < got.height; y++)
    for (int x = 0; x < got.width; x++) {
      const auto *p = reinterpret_cast<const uint8_t *>(got.rgba.data()) + 4 * (size_t(y) * size_t(got.width) + size_t(x));
      const uint32_t is = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      const uint32_t want = model(columns[size_t(x)], rows[size_t(y)]);
      if (is != want && !differ++) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "first at %d,%d: %06x, expected %06x", x, y, is, want);
        *first = buf;
      }
    }
  return differ;
}

}  // namespace

// A display made with nil is a handle and stays closed; sizes follow ChangeDisplaySize (a
// percentage of the picture, the other side kept in proportion) and SetDisplayAttributes.
TEST(E2eDisplay, MadeSizedAndFreed) {
  PlayerDir d;
  PlayerResult r = RunLines(d, {
      {true, "CreateDisplay", {ScriptArg::Nil()}},
      {false, "ChangeDisplaySize", {320, 200}},
      {true, "GetAttribute", {kDisplayType, 1, kAttrHeight}},
      {false, "ChangeDisplaySize", {"50%", kKeepAspect}},
      {true, "GetAttribute", {kDisplayType, 1, 0.0}},
      {true, "GetAttribute", {kDisplayType, 1, kAttrHeight}},
      {false, "SetDisplayAttributes", {ScriptArg::Table({{"width", 100}, {"height", 50}, {"title", "T"}})}},
      {true, "GetAttribute", {kDisplayType, 1, kAttrHeight}},
      {false, "CreateDisplay", {2, ScriptArg::Table({{"width", 64}, {"height", 48}})}},
      {false, "OpenDisplay", {2}},
      {false, "SelectDisplay", {1}},
      {false, "CloseDisplay", {2}},
      {false, "FreeDisplay", {2}},
      {true, "GetDisplayModes", {}},
  });
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("UserData: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n200\n160\n100\n50\nTable: "), std::string::npos) << r.out;
}

// Every refusal ends the script with its message and line.
TEST(E2eDisplay, RefusalsNameTheirCause) {
  PlayerDir d;
  const std::string wrong = "Wrong usage/parameters for this command!\nRead the documentation!\n";
  struct Case {
    const char *name;
    std::vector<ScriptLine> lines;
    std::string expected;
  } cases[] = {
      {"no display 5", {{false, "SelectDisplay", {5}}}, "f.qms:1: Could not find display 5!\n"},
      {"title of 256", {{false, "SetTitle", {std::string(256, 'x')}}}, "f.qms:1: " + wrong},
      {"show an open display", {{false, "ShowDisplay", {}}}, "f.qms:1: " + wrong},
      {"hide a hidden display", {{false, "HideDisplay", {}}, {false, "HideDisplay", {}}}, "f.qms:2: " + wrong},
      {"full screen without a size", {{false, "ChangeDisplayMode", {2}}}, "f.qms:1: " + wrong},
      {"mode 7", {{false, "ChangeDisplayMode", {7, 640, 480}}}, "f.qms:1: " + wrong},
      {"open an open display", {{false, "OpenDisplay", {1}}}, "f.qms:1: " + wrong},
      {"close a closed display",
       {{false, "CreateDisplay", {2}}, {false, "CloseDisplay", {2}}}, "f.qms:2: " + wrong},
      {"activate a closed display",
       {{false, "CreateDisplay", {2}}, {false, "ActivateDisplay", {2}}}, "f.qms:2: " + wrong},
      {"scale mode 3", {{false, "CreateDisplay", {2, ScriptArg::Table({{"scalemode", 3}})}}}, "f.qms:1: " + wrong},
      {"fill style 4", {{false, "CreateDisplay", {2, ScriptArg::Table({{"fillstyle", 4}})}}}, "f.qms:1: " + wrong},
      {"fill style 4 beside a picture of the script's",
       {{false, "CreateBGPic", {7, 32, 32}}, {false, "CreateDisplay", {15, ScriptArg::Table({{"bgpic", 7}, {"fillstyle", 4}})}}},
       "f.qms:2: " + wrong},
      {"free the current display", {{false, "FreeDisplay", {1}}}, "f.qms:1: Cannot free the active display!\n"},
      {"one picture for two displays",
       {{false, "CreateBGPic", {9, 32, 32}},
        {false, "CreateDisplay", {2, ScriptArg::Table({{"bgpic", 9}})}},
        {false, "CreateDisplay", {3, ScriptArg::Table({{"bgpic", 9}})}}},
       "f.qms:3: Cannot use the a single BGPic for multiple displays!\n"},
      {"width not a number",
       {{false, "CreateDisplay", {2, ScriptArg::Table({{"width", "wide"}})}}},
       "f.qms:1: Number expected in table argument \"width\"!\n"},
  };
  for (const Case &c : cases) {
    PlayerResult r = RunLines(d, c.lines);
    EXPECT_EQ(r.status, 1) << c.name << r.err;
    EXPECT_EQ(r.out, c.expected) << c.name;
  }
}

// A size no window can have (past 16384 on a side) is refused with 1085 before the display
// takes it: the display keeps its size and stays open.
TEST(E2eDisplay, ASizeNoWindowCanHaveLeavesTheDisplayAsItWas) {
  PlayerDir d;
  PlayerResult r = RunLines(d, {
      {false, "ExitOnError", {0.0}},
      {false, "SetDisplayAttributes", {ScriptArg::Table({{"width", 20000}, {"height", 100}})}},
      {true, "GetLastError", {}},
      {false, "ChangeDisplaySize", {320, 16385}},
      {true, "GetLastError", {}},
      {true, "GetAttribute", {kDisplayType, 1, 0.0}},
      {true, "GetAttribute", {kDisplayType, 1, kAttrHeight}},
      {false, "ExitOnError", {1}},
      {false, "CloseDisplay", {1}},
      {true, "StrLen", {"closed"}},
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1085\n1085\n640\n480\n6\n") << r.err;
}

// SetDisplayAttributes without x or y: a side that keeps its length keeps its place, one that
// changes (a new size, or a new picture) is centred on the 1024 x 768 screen of the dummy
// driver. 300 x 200: (1024 - 300) / 2 = 362, (768 - 200) / 2 = 284; a height of 100 alone:
// (768 - 100) / 2 = 334; a 124 x 78 picture: 450, 345.
TEST(E2eDisplay, ANewSizeWithoutAPlaceIsCentred) {
  constexpr double kAttrX = 7, kAttrY = 8;
  const std::vector<ScriptLine> place = {{true, "GetAttribute", {kDisplayType, 2, kAttrX}},
                                         {true, "GetAttribute", {kDisplayType, 2, kAttrY}}};
  std::vector<ScriptLine> lines = {
      {false, "CreateBGPic", {5, 124, 78}},
      {false, "CreateDisplay", {2, ScriptArg::Table({{"x", 10}, {"y", 20}, {"width", 640}, {"height", 480}})}},
      {false, "OpenDisplay", {2}},
      {false, "SetDisplayAttributes", {ScriptArg::Table({{"title", "same size"}})}},
  };
  lines.insert(lines.end(), place.begin(), place.end());
  for (const ScriptArg &change : {ScriptArg::Table({{"width", 300}, {"height", 200}}),
                                  ScriptArg::Table({{"height", 100}}), ScriptArg::Table({{"bgpic", 5}})}) {
    lines.push_back({false, "MoveDisplay", {10, 20}});
    lines.push_back({false, "SetDisplayAttributes", {change}});
    lines.insert(lines.end(), place.begin(), place.end());
  }
  PlayerDir d;
  PlayerResult r = RunLines(d, lines);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "10\n20\n362\n284\n10\n334\n450\n345\n") << r.err;
}

// Full screen on an X server without a window manager: the display stays a borderless 640 x 480
// window, centred, showing its picture, and a borderless display of the screen's size lies
// behind it (seen in the server's window tree and in a dump of the screen).
TEST(E2eDisplay, FullScreenWithoutWindowManagerHasABackdrop) {
  OwnXServer server;
  if (const std::string why = server.Start(kXvfbScreen, false, kScreenReaders); !why.empty()) GTEST_SKIP() << why;
  PlayerDir d;
  // The screen is 800 x 600 (StartXvfb's size): the display's corner lands at (80, 60).
  qmtools::WriteBytes(d / "f.qma", AppletOf(ScriptOf({
      {false, "SetFillStyle", {1}},
      {false, "ChangeDisplayMode", {2, 800, 600}},
      {false, "Box", {0.0, 0.0, 640, 480, 0xFF0000}},
      {true, "GetAttribute", {21.0, 1, 0.0}},
      {false, "Wait", {3000}},  // ended by the test once it has looked
  })));
  WindowDump dump;
  std::string tree;
  const std::vector<Probe> probes = {{80, 60, 0xFF0000}, {719, 539, 0xFF0000}, {400, 300, 0xFF0000}, {79, 59, 0x000000},
                                     {720, 540, 0x000000}, {0, 0, 0x000000},      {799, 599, 0x000000}};
  const PlayerResult r = RunUntilShown(d, server, "800x600+0+0", probes, &tree, &dump);
  EXPECT_EQ(r.out, "640\n") << r.err;
  EXPECT_NE(tree.find("640x480+80+60"), std::string::npos) << tree;
  EXPECT_NE(tree.find("800x600+0+0"), std::string::npos) << tree;
  ASSERT_GT(dump.width, 0u);
  for (const Probe &p : probes) EXPECT_EQ(dump.At(uint32_t(p.x), uint32_t(p.y)), p.want) << p.x << ", " << p.y;
}

// A 640 x 480 display scaled to fit a 1280 x 800 screen, keeping its proportions: the picture
// is shown 1066 x 800 in a window of the whole screen, between black bars of 107 pixels left and
// right.
TEST(E2eDisplay, FitScaleKeepsProportionsBetweenBars) {
  OwnXServer server;
  if (const std::string why = server.Start("1280x800x24", false, kScreenReaders); !why.empty()) GTEST_SKIP() << why;
  PlayerDir d;
  qmtools::WriteBytes(d / "f.qma", AppletOf(ScriptOf({
      {false, "CreateDisplay", {2, ScriptArg::Table({{"width", 640}, {"height", 480}, {"color", 0xFF0000}, {"scalemode", 1},
                                                     {"fitscale", 1}, {"keepproportions", 1}, {"borderless", 1}})}},
      {false, "OpenDisplay", {2}},
      {true, "GetAttribute", {kDisplayType, 2, 44.0}},  // scale width
      {true, "GetAttribute", {kDisplayType, 2, 45.0}},  // scale height
      {true, "GetAttribute", {kDisplayType, 2, 0.0}},
      {false, "Wait", {3000}},  // ended by the test once it has looked
  })));
  WindowDump dump;
  std::string tree;
  const std::vector<Probe> probes = {{0, 400, 0x000000},    {106, 0, 0x000000},    {106, 799, 0x000000},
                                     {107, 0, 0xFF0000},    {107, 799, 0xFF0000},  {1172, 400, 0xFF0000},
                                     {1173, 400, 0x000000}, {1279, 799, 0x000000}};
  const PlayerResult r = RunUntilShown(d, server, "1280x800+0+0", probes, &tree, &dump);
  EXPECT_EQ(r.out, "1066\n800\n640\n") << r.err;
  EXPECT_NE(tree.find("1280x800+0+0"), std::string::npos) << tree;
  ASSERT_GT(dump.width, 0u);
  for (const Probe &p : probes) EXPECT_EQ(dump.At(uint32_t(p.x), uint32_t(p.y)), p.want) << p.x << ", " << p.y;
}

// What a command prints on the X display (":N").
std::string XOutput(const std::string &display, const std::string &command) {
  std::string out;
  if (FILE *p = popen(("DISPLAY=" + display + " timeout 10 " + command + " 2>/dev/null").c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

// The number after key in text, -1 when it is not there.
int NumberAfter(const std::string &text, const std::string &key) {
  const size_t at = text.find(key);
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size());
}

// A framed display fitted to the screen under a window manager: the window with its frame (as
// the window manager tells it) covers the work area and no more, and the picture keeps its
// proportions between bars inside what the frame leaves. 640 x 480 into the content W x H: the
// scale width W, the height 480 / 640 x W cut to H, the width then 640 / 480 x H.
TEST(E2eDisplay, AFramedDisplayFittedToTheScreenKeepsItsFrameOnTheScreen) {
  OwnXServer server;
  if (const std::string why = server.Start("1280x800x24", true, {"/usr/bin/xwd", "/usr/bin/xwininfo", "/usr/bin/xprop"});
      !why.empty())
    GTEST_SKIP() << why;
  PlayerDir d;
  qmtools::WriteBytes(d / "f.qma", AppletOf(ScriptOf({
      {false, "CreateDisplay", {2, ScriptArg::Table({{"width", 640}, {"height", 480}, {"color", 0xFF0000}, {"scalemode", 1},
                                                     {"fitscale", 1}, {"keepproportions", 1}, {"title", "fit"}})}},
      {false, "OpenDisplay", {2}},
      {true, "GetAttribute", {kDisplayType, 2, 44.0}},  // scale width
      {true, "GetAttribute", {kDisplayType, 2, 45.0}},  // scale height
      {true, "GetAttribute", {kDisplayType, 2, 0.0}},
      {false, "Wait", {3000}},  // ended by the test once it has looked
  })));
  int left = -1, right = -1, top = -1, bottom = -1, x = -1, y = -1, w = -1, h = -1;
  WindowDump dump;
  auto looked = [&] {
    if (ReadWholeFile(d / "stdout.txt").find("640\n") == std::string::npos) return false;
    const std::string extents = XOutput(server.display, "xprop -name fit _NET_FRAME_EXTENTS");
    if (std::sscanf(extents.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &left, &right, &top, &bottom) != 4)
      return false;
    const std::string info = XOutput(server.display, "xwininfo -name fit");
    x = NumberAfter(info, "Absolute upper-left X:"), y = NumberAfter(info, "Absolute upper-left Y:");
    w = NumberAfter(info, "Width:"), h = NumberAfter(info, "Height:");
    return w == 1280 - left - right && h == 800 - top - bottom && DumpScreen(server.display, d / "screen.xwd", &dump);
  };
  const PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "f.qma"}, server.PlayerEnv(), "", looked);
  ASSERT_GE(left + right + top + bottom, 1) << "the window manager gave no frame";
  const int W = 1280 - left - right, H = 800 - top - bottom;
  int scaleW = W, scaleH = 480 * W / 640;
  if (H < scaleH) scaleW = 640 * H / 480, scaleH = H;
  const int marginLeft = (W - scaleW) / 2;
  EXPECT_EQ(r.out, std::to_string(scaleW) + "\n" + std::to_string(scaleH) + "\n640\n") << r.err;
  EXPECT_EQ(w, W);
  EXPECT_EQ(h, H);
  EXPECT_EQ(x, left);
  EXPECT_EQ(y, top);
  ASSERT_GT(dump.width, 0u);
  const std::vector<Probe> probes = {{left + marginLeft - 1, top + H / 2, 0x000000},
                                     {left + marginLeft, top, 0xFF0000},
                                     {left + marginLeft + scaleW - 1, top + H - 1, 0xFF0000},
                                     {left + marginLeft + scaleW, top + H / 2, 0x000000}};
  for (const Probe &p : probes) EXPECT_EQ(dump.At(uint32_t(p.x), uint32_t(p.y)), p.want) << p.x << ", " << p.y;
}

// A 64 x 48 display scaled twice over to fill a 128 x 96 screen: a box drawn on it shows at twice
// its size, whether it is drawn into the picture with layers off (anti-aliased, by way of a shape
// image, or plain, filled straight in), as a layer on the picture scaled as a whole, or as a layer
// rendered again at the window's size (scale mode 2). The box covers (8, 8) to (23, 15) of the
// picture, so (16, 16) to (47, 31) of the screen; drawn unscaled it would show at (10, 10).
TEST(E2eDisplay, ShapesOnAScaledDisplayShowScaled) {
  OwnXServer server;
  if (const std::string why = server.Start("128x96x24", false, kScreenReaders); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char *name;
    double scaleMode;
    bool layers, antialias;
  } cases[] = {{"layers off", 1, false, true},
               {"layers off, a plain box filled straight in", 1, false, false},
               {"a layer, the picture scaled as a whole", 1, true, true},
               {"a layer rendered scaled", 2, false, true}};
  const std::vector<Probe> probes = {{20, 20, 0xFFFF00}, {44, 28, 0xFFFF00}, {10, 10, 0xFF0000},
                                     {52, 20, 0xFF0000}, {20, 36, 0xFF0000}, {127, 95, 0xFF0000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PlayerDir d;
    std::vector<ScriptLine> lines = {
        {false, "CreateDisplay", {2, ScriptArg::Table({{"width", 64}, {"height", 48}, {"color", 0xFF0000},
                                                       {"scalemode", c.scaleMode}, {"fitscale", 1}, {"borderless", 1}})}},
        {false, "OpenDisplay", {2}},
    };
    if (c.layers) lines.push_back({false, "EnableLayers", {}});
    if (c.antialias) lines.push_back({false, "SetFormStyle", {16}});
    lines.push_back({false, "SetFillStyle", {1}});  // filled: shapes start as outlines
    lines.push_back({false, "Box", {8, 8, 16, 8, 0xFFFF00}});
    lines.push_back({true, "GetAttribute", {kDisplayType, 2, 44.0}});  // scale width, the sign of the end
    lines.push_back({false, "Wait", {3000}});                           // ended by the test once it has looked
    qmtools::WriteBytes(d / "f.qma", AppletOf(ScriptOf(lines)));
    WindowDump dump;
    auto looked = [&] {
      return ReadWholeFile(d / "stdout.txt").find("128\n") != std::string::npos &&
             ScreenShows(server.display, d / "screen.xwd", probes, &dump);
    };
    const PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "f.qma"}, server.PlayerEnv(), "", looked);
    EXPECT_EQ(r.out, "128\n") << r.err;
    ASSERT_GT(dump.width, 0u);
    for (const Probe &p : probes) EXPECT_EQ(dump.At(uint32_t(p.x), uint32_t(p.y)), p.want) << p.x << ", " << p.y;
  }
}

// A new background picture takes the display's text cursor back to its top left with margins at
// its own edges, and the sprites and the clip region of the old picture are gone, also when it
// comes back.
TEST(E2eDisplay, ANewPictureStartsWithoutTheOldOnesCursorAndSprites) {
  PlayerDir d;
  constexpr double kBrush = 3, kSprite = 32, kOnScreen = 23, kCursorX = 21, kCursorY = 22, kMarginLeft = 52,
                   kMarginRight = 53;
  PlayerResult r = RunLines(d, {
      {false, "CreateBrush", {1, 10, 10, 0xFF}},
      {false, "CreateSprite", {1, kBrush, 1}},
      {false, "DisplaySprite", {1, 20, 20}},
      {false, "CreateClipRegion", {1, 14, 0.0, 0.0, 10, 10}},
      {false, "SetClipRegion", {1}},
      {false, "SetMargins", {5, 100}},
      {false, "Locate", {10, 12}},
      {false, "CreateBGPic", {3, 50, 40}},
      {false, "DisplayBGPic", {3}},
      {true, "GetAttribute", {kSprite, 1, kOnScreen}},
      {true, "GetAttribute", {kDisplayType, 1, kCursorX}},
      {true, "GetAttribute", {kDisplayType, 1, kCursorY}},
      {true, "GetAttribute", {kDisplayType, 1, kMarginLeft}},
      {true, "GetAttribute", {kDisplayType, 1, kMarginRight}},
      {false, "DisplayBGPic", {1}},
      {true, "GetAttribute", {kSprite, 1, kOnScreen}},
      {true, "GetAttribute", {kDisplayType, 1, kMarginRight}},
      {false, "Plot", {30, 30, 0xFF00}},  // outside the old clip region
      {true, "ReadPixel", {30, 30}},
  });
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "0\n0\n0\n0\n49\n0\n639\n65280\n");
}

// A minimised window is shown nothing: what the script draws while its display is hidden must
// reach the window when ShowDisplay restores it, with layers or not, double-buffered (the frame
// flipped while hidden) and scaled as a whole or layer by layer. Under the dummy driver the
// window snapshot is the window's own content, so it shows exactly what was presented to it.
TEST(E2eDisplay, WhatIsDrawnWhileHiddenIsShownAtShowDisplay) {
  const struct {
    const char *name;
    double scaleMode;  // 0: a 160 x 120 window; 1 and 2: the 160 x 120 display in a 320 x 240 one
    bool layers, doubleBuffer;
  } cases[] = {{"plain", 0, false, false},
               {"layers on", 0, true, false},
               {"double-buffered, flipped while hidden", 0, false, true},
               {"scaled as a whole", 1, false, false},
               {"scaled as a whole, double-buffered", 1, false, true},
               {"layers scaled one by one", 2, false, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PlayerDir d;
    const std::string shot = d / "shot.bmp";
    std::vector<ScriptLine> lines = {{false, "ChangeDisplaySize", {160, 120}}};
    if (c.scaleMode > 0)
      lines.push_back({false, "SetDisplayAttributes",
                       {ScriptArg::Table({{"scalemode", c.scaleMode}, {"scalewidth", 320}, {"scaleheight", 240}})}});
    if (c.layers) lines.push_back({false, "EnableLayers", {}});
    lines.push_back({false, "CreateBrush", {1, 10, 10, double(0x00FF00)}});
    lines.push_back({false, "CreateBrush", {2, 20, 10, double(0xFF0000)}});
    if (c.doubleBuffer) lines.push_back({false, "BeginDoubleBuffer", {}});
    lines.push_back({false, "DisplayBrush", {1, 10, 10}});
    if (c.doubleBuffer) lines.push_back({false, "Flip", {}});
    lines.push_back({false, "HideDisplay", {}});
    lines.push_back({false, "DisplayBrush", {2, 100, 50}});
    if (c.doubleBuffer) lines.push_back({false, "Flip", {}});
    lines.push_back({false, "ShowDisplay", {}});
    lines.push_back({false, "SaveSnapshot", {shot}});
    lines.push_back({false, "DebugPrint", {"saved"}});
    qmtools::WriteBytes(d / "h.qma", AppletOf(ScriptOf(lines)));
    const PlayerResult r = d.Run({"-QUIET", d / "h.qma"}, {"SDL_VIDEODRIVER=dummy"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "saved\n");
    PeerPicture got;
    ASSERT_TRUE(PeerDecode(shot, shot + ".ref", &got));
    const int s = c.scaleMode > 0 ? 2 : 1;
    ASSERT_EQ(got.width, 160 * s);
    ASSERT_EQ(got.height, 120 * s);
    EXPECT_TRUE(PixelsAsModel(got, [s](int x, int y) {
      const int lx = x / s, ly = y / s;
      const bool green = lx >= 10 && lx < 20 && ly >= 10 && ly < 20;
      const bool red = lx >= 100 && lx < 120 && ly >= 50 && ly < 60;
      return red ? 0xFF0000u : green ? 0x00FF00u : 0u;
    }));
  }
}

namespace {

// Runs the set-up lines, then the drawing straight into the display and a window snapshot
// (direct), then the same drawing into a double buffer, Flip and a second snapshot (flipped).
void RunDirectAndFlipped(const PlayerDir &d, std::vector<ScriptLine> lines, const std::vector<ScriptLine> &drawing,
                         const std::string &direct, const std::string &flipped) {
  lines.insert(lines.end(), drawing.begin(), drawing.end());
  lines.push_back({false, "SaveSnapshot", {direct}});
  lines.push_back({false, "BeginDoubleBuffer", {}});
  lines.insert(lines.end(), drawing.begin(), drawing.end());
  lines.push_back({false, "Flip", {}});
  lines.push_back({false, "SaveSnapshot", {flipped}});
  lines.push_back({false, "DebugPrint", {"saved"}});
  qmtools::WriteBytes(d / "s.qma", AppletOf(ScriptOf(lines)));
  const PlayerResult r = d.Run({"-QUIET", d / "s.qma"}, {"SDL_VIDEODRIVER=dummy"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(r.out, "saved\n");
}

}  // namespace

// A display scaled as a whole shows its picture in the window by one rule whether it is drawn
// directly or into a double buffer and flipped: nearest neighbour as the bitmap scaler does it
// (ScaledColumns, ScaledRows). The window snapshot under the dummy driver is what was
// presented. Before, the direct present sampled at pixel centres: at 1.5x a box at x 10 began
// at window x 15 directly but at 16 after Flip.
TEST(E2eDisplay, ADirectAndAFlippedPictureLandOnTheSameWindowPixels) {
  const struct {
    const char *name;
    int width, height;  // the window of the 320 x 240 picture
  } cases[] = {
      {"1.5x", 480, 360}, {"0.5x", 160, 120}, {"uneven, enlarged", 700, 333}, {"uneven, reduced", 213, 171}};
  // Boxes (x, y, w, h, colour) with odd edges, one a single pixel wide and high.
  const int boxes[][5] = {{10, 10, 40, 30, 0xFF0000}, {101, 51, 3, 7, 0x00FF00}, {201, 121, 1, 1, 0x0000FF},
                          {250, 200, 69, 39, 0xFFFF00}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PlayerDir d;
    const std::string direct = d / "direct.bmp", flipped = d / "flipped.bmp";
    const std::vector<ScriptLine> lines = {
        {false, "ChangeDisplaySize", {320, 240}},
        {false, "SetDisplayAttributes",
         {ScriptArg::Table({{"scalemode", 1}, {"scalewidth", c.width}, {"scaleheight", c.height}})}},
        {false, "SetFillStyle", {1}},
        {false, "Cls", {0.0}}};
    std::vector<ScriptLine> drawing;
    for (const auto &b : boxes)
      drawing.push_back({false, "Box", {double(b[0]), double(b[1]), double(b[2]), double(b[3]), double(b[4])}});
    RunDirectAndFlipped(d, lines, drawing, direct, flipped);
    if (::testing::Test::HasFatalFailure()) return;

    // The model: which picture column and row each window pixel shows.
    const std::vector<int> column = ScaledColumns(320, c.width), row = ScaledRows(240, c.height);
    auto model = [&](int x, int y) {
      const int px = column[size_t(x)], py = row[size_t(y)];
      uint32_t colour = 0;
      for (const auto &b : boxes)
        if (px >= b[0] && px < b[0] + b[2] && py >= b[1] && py < b[1] + b[3]) colour = uint32_t(b[4]);
      return colour;
    };
    for (const std::string &shot : {direct, flipped}) {
      SCOPED_TRACE(shot);
      PeerPicture got;
      ASSERT_TRUE(PeerDecode(shot, shot + ".ref", &got));
      ASSERT_EQ(got.width, c.width);
      ASSERT_EQ(got.height, c.height);
      EXPECT_TRUE(PixelsAsModel(got, model));
    }
  }
}

// SetDisplayAttributes that makes a hidden display's window anew (a new size, frame, scaling or
// picture) leaves it hidden: its state stays minimised, ShowDisplay then brings it back, at the
// new size and with what was drawn meanwhile.
TEST(E2eDisplay, AHiddenDisplayStaysHiddenThroughNewAttributes) {
  constexpr double kStateAttr = 40;
  const struct {
    const char *name;
    ScriptArg tags;
    int width, height, scale;
  } cases[] = {{"a new size", ScriptArg::Table({{"width", 200}, {"height", 100}}), 200, 100, 1},
               {"a frame taken away", ScriptArg::Table({{"borderless", 1}}), 160, 120, 1},
               {"scaled as a whole", ScriptArg::Table({{"scalemode", 1}, {"scalewidth", 320}, {"scaleheight", 240}}),
                160, 120, 2},
               {"a new picture", ScriptArg::Table({{"bgpic", 9}}), 180, 90, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PlayerDir d;
    const std::string shot = d / "shot.bmp";
    const std::vector<ScriptLine> lines = {
        {false, "ChangeDisplaySize", {160, 120}},
        {false, "CreateBGPic", {9, 180, 90, 0.0}},
        {false, "CreateBrush", {1, 10, 10, double(0xFF0000)}},
        {false, "HideDisplay", {}},
        {false, "SetDisplayAttributes", {c.tags}},
        {true, "GetAttribute", {kDisplayType, 1, kStateAttr}},
        {false, "DisplayBrush", {1, 40, 30}},
        {false, "ShowDisplay", {}},
        {true, "GetAttribute", {kDisplayType, 1, kStateAttr}},
        {false, "SaveSnapshot", {shot}},
    };
    qmtools::WriteBytes(d / "h.qma", AppletOf(ScriptOf(lines)));
    const PlayerResult r = d.Run({"-QUIET", d / "h.qma"}, {"SDL_VIDEODRIVER=dummy"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "2\n1\n");
    PeerPicture got;
    ASSERT_TRUE(PeerDecode(shot, shot + ".ref", &got));
    ASSERT_EQ(got.width, c.width * c.scale);
    ASSERT_EQ(got.height, c.height * c.scale);
    auto at = [&](int x, int y) { return got.Rgb(x, y); };
    const int s = c.scale;
    EXPECT_EQ(at(40 * s, 30 * s), 0xFF0000u);
    EXPECT_EQ(at(50 * s - 1, 40 * s - 1), 0xFF0000u);
    EXPECT_EQ(at(50 * s, 40 * s), 0u);
    EXPECT_EQ(at(40 * s - 1, 30 * s - 1), 0u);
  }
}

// A display that goes from one scale mode to another starts the new one from its logical
// picture. A 320 x 240 display with a 40 x 30 layer at 100, 100, taken through a chain of scale
// modes: the display's own picture (SaveSnapshot of the display) is the logical one under
// whole-display scaling or none, and the one rendered at the window's size under layer scaling;
// the window shows it at the scale size, the layer where the factor puts it.
TEST(E2eDisplay, AScaleModeLeftGivesTheNextOneTheLogicalPicture) {
  const ScriptArg toLayer = ScriptArg::Table({{"scalemode", 2}, {"scalewidth", 640}, {"scaleheight", 480}});
  const ScriptArg toWhole = ScriptArg::Table({{"scalemode", 1}, {"scalewidth", 640}, {"scaleheight", 480}});
  const struct {
    const char *name;
    std::vector<ScriptArg> tags;
    int mode, window, picture;  // the last mode, the window's factor, the display picture's factor
    bool layers;                // layers switched on before the brush is shown
  } cases[] = {
      {"layer scaling, then the whole display", {toLayer, ScriptArg::Table({{"scalemode", 1}})}, 1, 2, 1, true},
      {"the whole display, then layer scaling", {toWhole, ScriptArg::Table({{"scalemode", 2}})}, 2, 2, 2, true},
      {"layer scaling, none, the whole display",
       {toLayer, ScriptArg::Table({{"scalemode", 0}}), toWhole}, 1, 2, 1, true},
      {"layer scaling, then the whole display at a new size",
       {toLayer, ScriptArg::Table({{"scalemode", 1}, {"scalewidth", 960}, {"scaleheight", 720}})}, 1, 3, 1, true},
      {"layer scaling, then none", {toLayer, ScriptArg::Table({{"scalemode", 0}})}, 0, 1, 1, true},
      {"the whole display, then none, layers off", {toWhole, ScriptArg::Table({{"scalemode", 0}})}, 0, 1, 1, false},
  };
  constexpr double kScaleMode = 43, kScaleWidth = 44, kScaleHeight = 45;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PlayerDir d;
    std::vector<ScriptLine> lines = {{false, "ChangeDisplaySize", {320, 240}}};
    if (c.layers) lines.push_back({false, "EnableLayers", {}});
    lines.push_back({false, "CreateBrush", {1, 40, 30, double(0xFF0000)}});
    lines.push_back({false, "DisplayBrush", {1, 100, 100}});
    for (const ScriptArg &t : c.tags) lines.push_back({false, "SetDisplayAttributes", {t}});
    for (double attr : {0.0, kAttrHeight, kScaleMode, kScaleWidth, kScaleHeight})
      lines.push_back({true, "GetAttribute", {kDisplayType, 1, attr}});
    lines.push_back({false, "SaveSnapshot", {d / "window.bmp"}});
    lines.push_back({false, "SaveSnapshot", {d / "picture.bmp", 1}});
    const PlayerResult r = RunLines(d, lines);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const int sw = 320 * c.window, sh = 240 * c.window;
    EXPECT_EQ(r.out, "320\n240\n" + std::to_string(c.mode) + "\n" + std::to_string(c.mode ? sw : 320) + "\n" +
                         std::to_string(c.mode ? sh : 240) + "\n");
    const struct {
      const char *file;
      int factor;
    } shots[] = {{"window.bmp", c.window}, {"picture.bmp", c.picture}};
    for (const auto &s : shots) {
      SCOPED_TRACE(s.file);
      PeerPicture got;
      ASSERT_TRUE(PeerDecode(d / s.file, d / (std::string(s.file) + ".ref"), &got));
      ASSERT_EQ(got.width, 320 * s.factor);
      ASSERT_EQ(got.height, 240 * s.factor);
      std::string first;
      EXPECT_EQ(CountDiffering(got, s.factor,
                               [](int x, int y) { return x >= 100 && x < 140 && y >= 100 && y < 130 ? 0xFF0000u : 0u; },
                               &first),
                0)
          << first;
    }
  }
}

// Layer scaling needs layers: where EnableLayers would be refused (a sprite shown, double
// buffering) the table is refused with the same error, and the display stays as it was.
TEST(E2eDisplay, LayerScalingIsRefusedWhereLayersCannotBeSwitchedOn) {
  const ScriptArg toLayer = ScriptArg::Table({{"scalemode", 2}, {"scalewidth", 640}, {"scaleheight", 480}});
  constexpr double kScaleMode = 43, kScaleWidth = 44, kLayersOn = 69;
  const struct {
    const char *name;
    std::vector<ScriptLine> before;
    const char *code, *message;
  } cases[] = {
      {"a sprite shown",
       {{false, "CreateBrush", {1, 20, 20, double(0x00FF00)}},
        {false, "CreateSprite", {1, 3, 1}},
        {false, "DisplaySprite", {1, 50, 50}}},
       "1224", "Please remove all sprites first!"},
      {"double buffering", {{false, "BeginDoubleBuffer", {}}}, "1229", "Please end double buffering first!"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PlayerDir d;
    std::vector<ScriptLine> lines = {{false, "ChangeDisplaySize", {320, 240}}, {false, "ExitOnError", {0.0}}};
    lines.insert(lines.end(), c.before.begin(), c.before.end());
    lines.push_back({false, "SetDisplayAttributes", {toLayer}});
    lines.push_back({true, "GetLastError", {}});
    for (double attr : {kScaleMode, kScaleWidth, kLayersOn}) lines.push_back({true, "GetAttribute", {kDisplayType, 1, attr}});
    lines.push_back({false, "ExitOnError", {1}});
    lines.push_back({false, "SetDisplayAttributes", {toLayer}});
    const PlayerResult r = RunLines(d, lines);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, std::string(c.code) + "\n0\n320\n0\nf.qms:" + std::to_string(lines.size()) + ": " +
                         c.message + "\n");
  }
}

// EnableLayers keeps what is on the display: a brush drawn with layers off stays under the
// layers that follow, in the window and in the display's picture, unscaled and scaled as a whole.
TEST(E2eDisplay, WhatWasDrawnBeforeLayersStaysUnderThem) {
  for (const int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    PlayerDir d;
    std::vector<ScriptLine> lines = {{false, "ChangeDisplaySize", {160, 120}}};
    if (scale > 1)
      lines.push_back({false, "SetDisplayAttributes",
                       {ScriptArg::Table({{"scalemode", 1}, {"scalewidth", 320}, {"scaleheight", 240}})}});
    lines.push_back({false, "CreateBrush", {1, 10, 10, double(0x00FF00)}});
    lines.push_back({false, "CreateBrush", {2, 20, 10, double(0xFF0000)}});
    lines.push_back({false, "DisplayBrush", {1, 10, 10}});
    lines.push_back({false, "EnableLayers", {}});
    lines.push_back({false, "DisplayBrush", {2, 100, 50}});
    lines.push_back({false, "SaveSnapshot", {d / "window.bmp"}});
    lines.push_back({false, "SaveSnapshot", {d / "picture.bmp", 1}});
    const PlayerResult r = RunLines(d, lines);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto model = [](int x, int y) {
      if (x >= 100 && x < 120 && y >= 50 && y < 60) return 0xFF0000u;
      return x >= 10 && x < 20 && y >= 10 && y < 20 ? 0x00FF00u : 0u;
    };
    for (const auto &[file, factor] : {std::pair<std::string, int>{"window.bmp", scale}, {"picture.bmp", 1}}) {
      SCOPED_TRACE(file);
      PeerPicture got;
      ASSERT_TRUE(PeerDecode(d / file, d / (file + ".ref"), &got));
      ASSERT_EQ(got.width, 160 * factor);
      ASSERT_EQ(got.height, 120 * factor);
      std::string first;
      EXPECT_EQ(CountDiffering(got, factor, model, &first), 0) << first;
    }
  }
}

// A display scaled as a whole with smoothscale shows its picture interpolated, drawn directly as
// well as flipped from a double buffer: where red meets blue the window has pixels of both,
// while without smoothscale every window pixel is one of the picture's. Both paths land on the
// same window pixels.
TEST(E2eDisplay, SmoothScaleInterpolatesTheWindowsPictureBothWays) {
  for (const int smooth : {1, 0}) {
    SCOPED_TRACE(smooth ? "smoothscale" : "nearest");
    PlayerDir d;
    const std::string direct = d / "direct.bmp", flipped = d / "flipped.bmp";
    const std::vector<ScriptLine> lines = {
        {false, "ChangeDisplaySize", {40, 20}},
        {false, "SetDisplayAttributes",
         {ScriptArg::Table({{"scalemode", 1}, {"scalewidth", 80}, {"scaleheight", 40}, {"smoothscale", smooth}})}},
        {false, "SetFillStyle", {1}}};
    RunDirectAndFlipped(d, lines,
                        {{false, "Box", {0.0, 0.0, 20, 20, 0xFF0000}}, {false, "Box", {20.0, 0.0, 20, 20, 0x0000FF}}},
                        direct, flipped);
    if (::testing::Test::HasFatalFailure()) return;
    PeerPicture a, b;
    ASSERT_TRUE(PeerDecode(direct, direct + ".ref", &a));
    ASSERT_TRUE(PeerDecode(flipped, flipped + ".ref", &b));
    ASSERT_EQ(a.width, 80);
    ASSERT_EQ(a.height, 40);
    EXPECT_EQ(a.rgba, b.rgba);
    int mixed = 0;
    for (int x = 0; x < 80; x++) {
      const auto *p = reinterpret_cast<const uint8_t *>(a.rgba.data()) + 4 * (size_t(20) * 80 + size_t(x));
      if (p[0] && p[2]) mixed++;
      // Far from the edge the picture's own colours.
      if (x < 30) {
        EXPECT_EQ(p[0], 255) << x;
      }
      if (x >= 50) {
        EXPECT_EQ(p[2], 255) << x;
      }
    }
    if (smooth) {
      EXPECT_GT(mixed, 0);
    } else {
      EXPECT_EQ(mixed, 0);
    }
  }
}
