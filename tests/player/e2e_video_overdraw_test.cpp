// A paused video keeps its picture in the window: drawing that overlaps its rectangle changes
// the window only around it. Read back from a real X server (Xvfb) with xwd.
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "tests/display/display/window_dump.h"
#include "tests/platform/xvfb_server.h"
#include "tests/player/e2e_util.h"
// Last: it brings Xlib's macros.
#include "tests/player/e2e_xplayer.h"

namespace {

constexpr int kCell = 100;                        // each row has a column of its own
constexpr int kMovieX = 20, kMovieY = 20;         // where its video plays in the column
constexpr int kMovieW = 32, kMovieH = 16;         // the clip's size
constexpr uint32_t kWhite = 0xFFFFFF;

// A drawing command that overlaps its column's video, and a pixel beside the video it turns
// white (the sign that it reached the window).
struct Row {
  const char *name;
  std::vector<ScriptLine> (*lines)(double x);
  int probeX, probeY;  // in the column
};

const Row kRows[] = {
    {"Box filled",
     [](double x) { return std::vector<ScriptLine>{{false, "Box", {x + 10, 10, 30, 20, double(kWhite)}}}; }, 12, 12},
    {"Line",
     [](double x) { return std::vector<ScriptLine>{{false, "Line", {x, 28, x + 70, 28, double(kWhite)}}}; }, 5, 28},
    {"Plot",
     [](double x) {
       return std::vector<ScriptLine>{{false, "Plot", {x + 30, 25, double(kWhite)}},
                                      {false, "Plot", {x + 5, 5, double(kWhite)}}};
     },
     5, 5},
    {"TextOut", [](double x) { return std::vector<ScriptLine>{{false, "TextOut", {x + 4, 16, "HHHHHHHH"}}}; }, -1, -1},
    {"DisplayBrush", [](double x) { return std::vector<ScriptLine>{{false, "DisplayBrush", {1, x + 8, 8}}}; }, 10,
     10},
};

bool IsRed(uint32_t rgb) { return (rgb >> 16) > 0xC0 && ((rgb >> 8) & 0xFF) < 0x40 && (rgb & 0xFF) < 0x40; }

}  // namespace

// Five copies of a red clip play in five columns and are paused; then each column gets one
// drawing command over its video. The window must show each command beside the video and the
// video's picture unchanged: a filled box presented past the videos' rectangles turned the
// overlap white.
TEST(E2eVideoOverdraw, DrawingOverAPausedVideoLeavesItsPicture) {
  XPlayer x;
  PlayerDir d;
  const std::string clip = d / "red.mkv";
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=32x16:r=10:d=60 -c:v ffv1 " + clip)
                            .c_str()),
            0);
  const size_t rows = std::size(kRows);
  std::vector<ScriptLine> lines = {
      {false, "SetFillStyle", {1}},
      {false, "SetFontColor", {double(kWhite)}},
      {false, "CreateBrush", {1, 40, 30, double(kWhite)}},
  };
  for (size_t i = 0; i < rows; i++) {
    lines.push_back({false, "OpenVideo", {double(i + 1), clip}});
    lines.push_back({false, "PlayVideo", {double(i + 1), double(int(i) * kCell + kMovieX), double(kMovieY)}});
  }
  lines.push_back({false, "WaitKeyDown", {"a"}});
  for (size_t i = 0; i < rows; i++) lines.push_back({false, "PauseVideo", {double(i + 1)}});
  lines.push_back({false, "DebugPrint", {"paused"}});
  lines.push_back({false, "WaitKeyDown", {"b"}});
  for (size_t i = 0; i < rows; i++) {
    const std::vector<ScriptLine> row = kRows[i].lines(double(int(i) * kCell));
    lines.insert(lines.end(), row.begin(), row.end());
  }
  lines.push_back({false, "DebugPrint", {"drawn"}});
  lines.push_back({false, "Wait", {1500}});  // 30 s, ended by the test once it has looked
  if (const std::string why = x.Start(AppletOf(ScriptOf(lines))); !why.empty()) GTEST_SKIP() << why;
  if (access("/usr/bin/xwd", X_OK) != 0) GTEST_SKIP() << "no xwd";

  const std::string path = d / "window.xwd";
  WindowDump dump;
  auto look = [&] {
    x.Shell("xwd -silent -name Quenmoor -out " + path);
    return dump.Read(path) && dump.width >= uint32_t(rows * kCell) && dump.height >= 60;
  };
  auto moviePixel = [&](size_t row, int px, int py) {
    return dump.At(uint32_t(int(row) * kCell + kMovieX + px), uint32_t(kMovieY + py));
  };
  // Every video shows red whole before anything is drawn.
  auto allRed = [&] {
    if (!look()) return false;
    for (size_t i = 0; i < rows; i++)
      for (int py = 0; py < kMovieH; py++)
        for (int px = 0; px < kMovieW; px++)
          if (!IsRed(moviePixel(i, px, py))) return false;
    return true;
  };
  ASSERT_TRUE(XPlayer::Within(30000, allRed)) << "the videos did not show\n" << x.Out() << x.Err();
  ASSERT_TRUE(x.TypeUntil("key a", "paused\n")) << x.Out() << x.Err();
  ASSERT_TRUE(x.TypeUntil("key b", "drawn\n")) << x.Out() << x.Err();
  // The sign that the drawing reached the window: each row's probe turned white (for text,
  // some white pixel in the column below the video).
  auto reached = [&](size_t i) {
    const Row &row = kRows[i];
    if (row.probeX >= 0) return dump.At(uint32_t(int(i) * kCell + row.probeX), uint32_t(row.probeY)) == kWhite;
    for (int py = 0; py < 60; py++)
      for (int px = 0; px < kCell; px++) {
        const bool inMovie = px >= kMovieX && px < kMovieX + kMovieW && py >= kMovieY && py < kMovieY + kMovieH;
        if (!inMovie && dump.At(uint32_t(int(i) * kCell + px), uint32_t(py)) == kWhite) return true;
      }
    return false;
  };
  auto allReached = [&] {
    if (!look()) return false;
    for (size_t i = 0; i < rows; i++)
      if (!reached(i)) return false;
    return true;
  };
  ASSERT_TRUE(XPlayer::Within(30000, allReached)) << "the drawing did not reach the window\n" << x.Err();
  for (size_t i = 0; i < rows; i++) {
    int changed = 0;
    for (int py = 0; py < kMovieH; py++)
      for (int px = 0; px < kMovieW; px++) changed += IsRed(moviePixel(i, px, py)) ? 0 : 1;
    EXPECT_EQ(changed, 0) << kRows[i].name << " drew over the paused video";
  }
}
