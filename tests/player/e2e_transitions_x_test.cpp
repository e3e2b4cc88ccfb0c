// Background-picture transitions seen on the screen of a real X server (read back with xwd, an
// independent reader): where the window with the new picture stands, and which effect a
// ClearScreen plays, told from a frame in the middle of it.
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/display/display/window_dump.h"
#include "tests/platform/xvfb_server.h"
#include "tests/player/e2e_util.h"
// Last: it brings Xlib's macros.
#include "tests/player/e2e_xplayer.h"

namespace {

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00;

ScriptArg Options(std::vector<std::pair<std::string, ScriptArg>> keys) { return ScriptArg::Table(std::move(keys)); }

// The screen dumped until want says it shows what it should, a look every 100 ms for 5 s (the
// window shows the last frame a moment after the script went on); the last dump is left in dump.
bool ScreenShows(const XPlayer &x, const std::string &path, WindowDump *dump,
                 const std::function<bool(const WindowDump &)> &want) {
  for (int look = 0; look < 50; look++) {
    x.Shell("xwd -root -silent -out " + path);
    if (dump->Read(path) && want(*dump)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // between looks at the screen
  }
  return false;
}

// Whether the rectangle of the screen shows the colour all over, and the pixels just outside it
// (where they lie on the screen) do not.
bool ShowsAt(const WindowDump &d, int x, int y, int w, int h, uint32_t colour) {
  auto is = [&](int px, int py) {
    return px >= 0 && py >= 0 && uint32_t(px) < d.width && uint32_t(py) < d.height &&
           d.At(uint32_t(px), uint32_t(py)) == colour;
  };
  for (int py = y; py < y + h; py++)
    for (int px = x; px < x + w; px++)
      if (!is(px, py)) return false;
  return !is(x - 1, y) && !is(x + w, y) && !is(x, y - 1) && !is(x, y + h);
}

}  // namespace

// DisplayTransitionFX and ClearScreen with the keys "x" and "y" put the window, and with it the
// new picture, at that place of the screen (no window manager: the content's corner is the
// window's), a smaller picture, one of the same size, with layers on, and on a display that
// scales its picture (the window keeps its scaled size). The transitions left the window where it
// stood, or centred it for a picture of another size.
TEST(E2eTransitionsUnderX, TheNewPictureLandsWhereTheKeysPlaceIt) {
  constexpr int kBlue = 0x0000FF, kYellow = 0xFFFF00;
  struct Row {
    const char *name;
    std::vector<ScriptLine> before;
    ScriptLine show;
    int x, y, w, h;  // where the picture must be seen on the screen
    uint32_t colour;
  };
  auto fx = [](int x, int y) { return Options({{"type", 0.0}, {"speed", 1000}, {"x", double(x)}, {"y", double(y)}}); };
  const Row rows[] = {
      {"a smaller picture", {}, {false, "DisplayTransitionFX", {3, fx(300, 200)}}, 300, 200, 200, 100, kGreen},
      {"a picture of the same size", {}, {false, "DisplayTransitionFX", {4, fx(40, 350)}}, 40, 350, 320, 240, kBlue},
      {"ClearScreen", {}, {false, "ClearScreen", {7, double(kYellow), fx(450, 30)}}, 450, 30, 320, 240, kYellow},
      {"layers on", {{false, "EnableLayers", {}}}, {false, "DisplayTransitionFX", {3, fx(500, 420)}}, 500, 420, 200,
       100, kGreen},
      {"ClearScreen on a display scaled to twice its size",
       {{false, "SetDisplayAttributes", {Options({{"scalemode", 1}, {"scalewidth", 640}, {"scaleheight", 480}})}}},
       {false, "ClearScreen", {0.0, double(kYellow), fx(100, 60)}}, 100, 60, 640, 480, kYellow},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<ScriptLine> lines = {
        {false, "CreateBGPic", {2, 320, 240, double(kRed)}},
        {false, "CreateBGPic", {3, 200, 100, double(kGreen)}},
        {false, "CreateBGPic", {4, 320, 240, double(kBlue)}},
        {false, "DisplayBGPic", {2, Options({{"x", 10}, {"y", 10}})}},
    };
    lines.insert(lines.end(), row.before.begin(), row.before.end());
    lines.push_back(row.show);
    lines.push_back({true, "StrLen", {"shown"}});
    lines.push_back({false, "Wait", {1500}});  // 30 s, ended by the test once it has looked
    XPlayer x;
    if (const std::string why = x.Start(AppletOf(ScriptOf(lines))); !why.empty()) GTEST_SKIP() << why;
    if (access("/usr/bin/xwd", X_OK) != 0) GTEST_SKIP() << "no xwd";
    ASSERT_TRUE(x.Saw("5\n", 60000)) << x.Out() << x.Err();
    PlayerDir d;
    WindowDump dump;
    EXPECT_TRUE(ScreenShows(x, d / "screen.xwd", &dump,
                            [&](const WindowDump &s) { return ShowsAt(s, row.x, row.y, row.w, row.h, row.colour); }))
        << "the picture is not seen at " << row.x << ", " << row.y << " (" << row.w << " x " << row.h << ")";
  }
}

// ClearScreen's first argument names the effect, also when an options table gives a "type": a
// frame in the middle, caught on the screen while the transition runs at 10 frames a second,
// tells a curtain opening from the middle (every row alike, the new colour one span about the
// centre) from vertical stripes (the columns revealed downward and upward: rows differ). The
// colour argument is the new colour; the old one stays outside what was revealed.
TEST(E2eTransitionsUnderX, ClearScreensFirstArgumentNamesTheEffectItPlays) {
  constexpr int kW = 320, kH = 240;
  constexpr int kVOpenCurtain = 24, kVStripes = 7;
  struct Row {
    const char *name;
    ScriptLine clear;
    bool curtain;  // the effect that must be seen: the curtain, else stripes
  };
  const Row rows[] = {
      {"the curtain first, stripes in the table",
       {false, "ClearScreen", {double(kVOpenCurtain), double(kGreen), Options({{"type", double(kVStripes)}, {"speed", 1}})}},
       true},
      {"stripes first, the curtain in the table",
       {false, "ClearScreen",
        {double(kVStripes), double(kGreen), Options({{"type", double(kVOpenCurtain)}, {"speed", 1}, {"parameter", 16}})}},
       false},
      {"the curtain, positionally", {false, "ClearScreen", {double(kVOpenCurtain), double(kGreen), 1}}, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<ScriptLine> lines = {
        {false, "CreateBGPic", {2, double(kW), double(kH), double(kRed)}},
        {false, "DisplayBGPic", {2, Options({{"x", 0.0}, {"y", 0.0}})}},
        {false, "SetFPSLimit", {10}},
        {true, "StrLen", {"clearing"}},
        row.clear,
        {true, "StrLen", {"cleared"}},
        {false, "Wait", {1500}},
    };
    XPlayer x;
    if (const std::string why = x.Start(AppletOf(ScriptOf(lines))); !why.empty()) GTEST_SKIP() << why;
    if (access("/usr/bin/xwd", X_OK) != 0) GTEST_SKIP() << "no xwd";
    ASSERT_TRUE(x.Saw("8\n", 60000)) << x.Out() << x.Err();
    PlayerDir d;
    WindowDump dump;
    // A frame with both colours in the window, and none other.
    bool middle = false;
    for (int look = 0; look < 600 && !middle && x.Count("7") == 0; look++) {
      x.Shell("xwd -root -silent -out " + (d / "screen.xwd"));
      if (!dump.Read(d / "screen.xwd") || dump.width < uint32_t(kW) || dump.height < uint32_t(kH)) continue;
      int red = 0, green = 0, other = 0;
      for (int py = 0; py < kH; py += 4)
        for (int px = 0; px < kW; px++) {
          const uint32_t c = dump.At(uint32_t(px), uint32_t(py));
          (c == kRed ? red : c == kGreen ? green : other)++;
        }
      middle = red > 0 && green > 0 && other == 0;
    }
    ASSERT_TRUE(middle) << "no frame of the transition was caught on the screen";
    // The new colour along the top and the bottom row, and whether every row is the same.
    auto span = [&](int py) {
      std::string s;
      for (int px = 0; px < kW; px++) s += dump.At(uint32_t(px), uint32_t(py)) == kGreen ? 'g' : 'r';
      return s;
    };
    bool rowsAlike = true;
    for (int py = 1; py < kH; py++) rowsAlike = rowsAlike && span(py) == span(0);
    const std::string top = span(0);
    const size_t first = top.find('g'), last = top.rfind('g');
    const bool oneSpanAboutTheMiddle = first != std::string::npos && first > 0 && last < size_t(kW - 1) &&
                                       top.find('r', first) > last && first < size_t(kW / 2) && last >= size_t(kW / 2);
    if (row.curtain) {
      EXPECT_TRUE(rowsAlike && oneSpanAboutTheMiddle) << "the top row: " << top << "\nthe bottom row: " << span(kH - 1);
    } else {
      EXPECT_FALSE(rowsAlike) << "every row alike, as a curtain leaves it: " << top;
    }
  }
}
