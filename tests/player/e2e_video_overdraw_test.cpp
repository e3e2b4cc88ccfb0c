// A paused video keeps its picture in the window: drawing that overlaps its rectangle changes
// the window only around it. Read back from a real X server (Xvfb) with xwd.
#include <unistd.h>

#include <cmath>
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

// The first window column (or row, with rows set) that shows picture column p or one past it,
// of a picture `size` wide (or high) shown scaled s times by the bitmap scaler's nearest-neighbour
// rule: columns step by trunc(size / shown * 65536) in single precision in 16.16 fixed point,
// rows follow the truncated single-precision sum of size / shown per row. The picture's size
// itself gives the shown size.
int Shown(int p, double s, int size, bool rows) {
  const int shown = int(std::floor(size * s));
  if (p >= size) return shown;
  const int64_t step = int64_t(float(size) / float(shown) * 65536.0f);
  float sum = 0;
  for (int w = 0; w < shown; w++, sum += float(size) / float(shown))
    if ((rows ? int64_t(sum) : (w * step) >> 16) >= p) return w;
  return shown;
}

// Five copies of a red clip play in five columns and are paused; then each column gets one
// drawing command over its video. The window must show each command beside the video and the
// video's picture unchanged: a filled box presented past the videos' rectangles turned the
// overlap white. With a scale the display's picture (500 x 60) is shown scaled by that much,
// the videos at their scaled rectangles, and every present is the whole picture scaled.
void DrawOverPausedVideos(double scale) {
  XPlayer x;
  PlayerDir d;
  const std::string clip = d / "red.mkv";
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=32x16:r=10:d=60 -c:v ffv1 " + clip)
                            .c_str()),
            0);
  const size_t rows = std::size(kRows);
  std::vector<ScriptLine> lines;
  if (scale != 1)
    lines.push_back({false, "SetDisplayAttributes",
                     {ScriptArg::Table({{"width", 500}, {"height", 60}, {"scalemode", 1},
                                        {"scalewidth", std::floor(500 * scale)}, {"scaleheight", std::floor(60 * scale)}})}});
  const std::vector<ScriptLine> setup = {
      {false, "SetFillStyle", {1}},
      {false, "SetFontColor", {double(kWhite)}},
      {false, "CreateBrush", {1, 40, 30, double(kWhite)}},
  };
  lines.insert(lines.end(), setup.begin(), setup.end());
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

  // A video's rectangle in the window: its place and size scaled, each cut to a whole pixel.
  const int movieW = int(kMovieW * scale), movieH = int(kMovieH * scale);
  auto movieX = [&](size_t row) { return int((int(row) * kCell + kMovieX) * scale); };
  const int movieY = int(kMovieY * scale);
  const std::string path = d / "window.xwd";
  WindowDump dump;
  auto look = [&] {
    x.Shell("xwd -silent -name Quenmoor -out " + path);
    return dump.Read(path) && dump.width >= uint32_t(rows * kCell * scale) && dump.height >= uint32_t(60 * scale);
  };
  auto moviePixel = [&](size_t row, int px, int py) { return dump.At(uint32_t(movieX(row) + px), uint32_t(movieY + py)); };
  // Every video shows red whole before anything is drawn.
  auto allRed = [&] {
    if (!look()) return false;
    for (size_t i = 0; i < rows; i++)
      for (int py = 0; py < movieH; py++)
        for (int px = 0; px < movieW; px++)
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
    const int column = int(i) * kCell;
    if (row.probeX >= 0)
      return dump.At(uint32_t(Shown(column + row.probeX, scale, 500, false)),
                     uint32_t(Shown(row.probeY, scale, 60, true))) == kWhite;
    for (int wy = 0; wy < Shown(60, scale, 60, true); wy++)
      for (int wx = Shown(column, scale, 500, false); wx < Shown(column + kCell, scale, 500, false); wx++) {
        const bool inMovie = wx >= movieX(i) && wx < movieX(i) + movieW && wy >= movieY && wy < movieY + movieH;
        if (!inMovie && dump.At(uint32_t(wx), uint32_t(wy)) == kWhite) return true;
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
    for (int py = 0; py < movieH; py++)
      for (int px = 0; px < movieW; px++) changed += IsRed(moviePixel(i, px, py)) ? 0 : 1;
    EXPECT_EQ(changed, 0) << kRows[i].name << " drew over the paused video";
  }
}

}  // namespace

TEST(E2eVideoOverdraw, DrawingOverAPausedVideoLeavesItsPicture) { DrawOverPausedVideos(1); }

// The same on a display shown 1.5 times its size, where the window's picture is the whole picture
// scaled, presented around the videos' scaled rectangles.
TEST(E2eVideoOverdraw, DrawingOverAPausedVideoOnAScaledDisplayLeavesItsPicture) { DrawOverPausedVideos(1.5); }
