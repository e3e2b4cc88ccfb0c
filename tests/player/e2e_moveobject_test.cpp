// Object moves through the real player: the wave and arc paths of a horizontal move, stepped
// frame by frame with AsyncDrawFrame and read back where the object stands, against a model of
// the paths written from their rules.
#include <cmath>
#include <utility>
#include <vector>

#include "tests/player/e2e_util.h"

namespace {

using Points = std::vector<std::pair<int, int>>;

// The positions after each step of a horizontal move from (x1, y) to (x2, y) at the given
// speed (pixels per step) along path 4 (a sine of amplitude 50 around the start height), 5 (the
// same with half the picture's height as amplitude), 6 or 7 (half a sine of height 150 below or
// above the line). The wave runs over a table of 79 heights y + a sin(0.08 (k + 1)), starting at
// index 79 - (steps x wave step) mod 79 so that it comes back to the start height at the end;
// the arcs climb through pi over the whole distance.
Points HorizontalPath(int fx, int speed, int x1, int y, int x2, int pictureHeight) {
  Points out;
  const int sign = x2 > x1 ? 1 : -1, distance = std::abs(x2 - x1);
  int x = x1;
  auto clamp = [&] {
    if ((sign > 0 && x > x2) || (sign < 0 && x < x2)) x = x2;
  };
  if (fx == 4 || fx == 5) {
    const int amplitude = fx == 4 ? 50 : pictureHeight / 2;
    const int waveStep = std::max(speed / 4, 1);
    const int steps = (distance + speed - 1) / speed;
    int index = (79 - (steps * waveStep) % 79) % 79;
    bool last = false;
    for (;;) {
      x += sign * speed;
      const int height = int(std::trunc(y + amplitude * std::sin(0.08 * (index + 1))));
      index = (index + waveStep) % 79;
      clamp();
      if (last) {
        out.push_back({x, y});  // the end of a wave comes back to the line
        return out;
      }
      last = x == x2;
      out.push_back({x, height});
    }
  }
  const double angleStep = M_PI / distance;
  int travelled = 0;
  for (;;) {
    x += sign * speed;
    travelled += speed;
    const int offset = int(std::trunc(std::sin((travelled + 1) * angleStep) * 150));
    clamp();
    if (x == x2) {
      out.push_back({x, y});
      return out;
    }
    out.push_back({x, fx == 6 ? y + offset : y - offset});
  }
}

}  // namespace

// Each object kind moved along each wave and arc path, right and left, at several speeds: the
// async move is stepped one frame at a time, and after each the object stands where the model
// says (its layer's position with layers on; the shown sprite's with layers off). A start the
// table index wraps at (395 pixels at speed 5: 79 steps of one) and a big sine on a picture
// 333 pixels tall are among the rows.
TEST(E2eMoveObject, WaveAndArcPathsPassThroughTheirPoints) {
  struct Row {
    const char *name;
    const char *command;
    int fx, speed, x1, y, x2;
    int pictureHeight;  // 0: the display's own 640 x 480 picture
  } rows[] = {
      {"brush, sine right", "MoveBrush", 4, 10, 0, 100, 200, 0},
      {"brush, sine left, speed 3", "MoveBrush", 4, 3, 400, 200, 320, 0},
      {"brush, sine whose index starts at the table's end", "MoveBrush", 4, 5, 0, 100, 395, 0},
      {"layer, big sine", "MoveLayer", 5, 10, 0, 166, 250, 333},
      {"layer, big sine left at 17", "MoveLayer", 5, 17, 600, 166, 0, 333},
      {"anim, lower curve left at 7", "MoveAnim", 6, 7, 400, 150, 13, 0},
      {"brush, upper curve at 15", "MoveBrush", 7, 15, 20, 300, 400, 0},
      {"sprite, sine", "MoveSprite", 4, 10, 0, 100, 200, 0},
      {"sprite, lower curve", "MoveSprite", 6, 10, 300, 100, 60, 0},
      {"sprite, upper curve, one pixel a step", "MoveSprite", 7, 1, 0, 200, 50, 0},
  };
  for (const Row &row : rows) {
    const bool sprite = std::string(row.command) == "MoveSprite";
    std::vector<ScriptLine> lines;
    if (row.pictureHeight) {
      lines.push_back({false, "CreateBGPic", {9, 640, double(row.pictureHeight), 0.0}});
      lines.push_back({false, "DisplayBGPic", {9}});
    }
    if (!sprite) lines.push_back({false, "EnableLayers", {}});
    const std::string command = row.command;
    if (command == "MoveAnim") {
      lines.push_back({false, "CreateBrush", {1, 40, 10, double(0xFF0000)}});
      lines.push_back({false, "CreateAnim", {1, 1, 20, 10, 2, 2}});
    } else {
      lines.push_back({false, "CreateBrush", {1, 20, 10, double(0xFF0000)}});
    }
    if (sprite) lines.push_back({false, "CreateSprite", {1, 3, 1}});
    if (command == "MoveLayer") lines.push_back({false, "DisplayBrush", {1, 0.0, 0.0}});
    const ScriptArg options = ScriptArg::Table({{"fx", double(row.fx)}, {"speed", double(row.speed)}, {"async", 1.0}});
    lines.push_back(
        {false, row.command, {1, double(row.x1), double(row.y), double(row.x2), double(row.y), options}, "h"});
    const Points want = HorizontalPath(row.fx, row.speed, row.x1, row.y, row.x2, row.pictureHeight);
    const double type = sprite ? 32 : 22;
    for (size_t i = 0; i < want.size(); i++) {
      lines.push_back({false, "AsyncDrawFrame", {ScriptArg::Global("h")}});
      lines.push_back({true, "GetAttribute", {type, 1, 7}});
      lines.push_back({true, "GetAttribute", {type, 1, 8}});
    }
    // The frame after the last step ends the move.
    lines.push_back({true, "AsyncDrawFrame", {ScriptArg::Global("h")}});
    PlayerDir d;
    qmtools::WriteBytes(d / "a.qma", AppletOf(ScriptOf(lines)));
    PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "a.qma"});
    ASSERT_EQ(r.status, 0) << row.name << "\n" << r.out << r.err;
    std::string expected;
    for (const auto &[x, y] : want) expected += std::to_string(x) + "\n" + std::to_string(y) + "\n";
    EXPECT_EQ(r.out, expected + "true\n") << row.name;
  }
}

// A layer moved out through LEFTOUT or TOPOUT leaves the window wholly, and one moved in from
// there ends where it was sent, on a display that draws its layers at half or one and a half
// times the size too: the move runs in the script's pixels. A 30 x 20 red brush layer at 100, 100
// on a blue 320 x 240 display; afterwards the window's edge beside the layer holds only blue, and
// the layer moved back shows red at its middle.
TEST(E2eMoveObject, ALayerSentOutsideLeavesTheWindowAtAnyLayerScale) {
  for (const double scale : {0.5, 1.5, 1.0}) {
    for (const bool vertical : {false, true}) {
      const std::string name = "scale " + std::to_string(scale) + (vertical ? ", TOPOUT" : ", LEFTOUT");
      const double out = vertical ? -30000 : -50000;  // TOPOUT, LEFTOUT
      std::vector<ScriptLine> lines = {
          {false, "CreateBGPic", {2, 320, 240, double(0x000080)}},
          {false, "DisplayBGPic", {2}},
          {false, "EnableLayers", {}},
          {false, "CreateBrush", {1, 30, 20, double(0xFF0000)}},
          {false, "DisplayBrush", {1, 100, 100}},
      };
      if (scale != 1.0)
        lines.push_back({false, "SetDisplayAttributes",
                         {ScriptArg::Table({{"scalemode", 2}, {"scalewidth", 320 * scale}, {"scaleheight", 240 * scale}})}});
      if (vertical) lines.push_back({false, "MoveLayer", {1, 100, 100, 100, out, 40}});
      else lines.push_back({false, "MoveLayer", {1, 100, 100, out, 100, 40}});
      lines.push_back({false, "SaveSnapshot", {"s.bmp"}});  // the window as it shows
      lines.push_back({false, "LoadBrush", {90, "s.bmp"}});
      for (int i = 0; i < 20; i++) {
        if (vertical) lines.push_back({true, "ReadBrushPixel", {90, std::floor((100 + i) * scale), 0.0}});
        else lines.push_back({true, "ReadBrushPixel", {90, 0.0, std::floor((100 + i) * scale)}});
      }
      if (vertical) lines.push_back({false, "MoveLayer", {1, 100, out, 100, 100, 40}});
      else lines.push_back({false, "MoveLayer", {1, out, 100, 100, 100, 40}});
      lines.push_back({false, "SaveSnapshot", {"t.bmp"}});
      lines.push_back({false, "LoadBrush", {91, "t.bmp"}});
      lines.push_back({true, "ReadBrushPixel", {91, std::floor(115 * scale), std::floor(110 * scale)}});
      lines.push_back({true, "ReadBrushPixel", {91, std::floor(140 * scale), std::floor(110 * scale)}});
      PlayerDir d;
      qmtools::WriteBytes(d / "a.qma", AppletOf(ScriptOf(lines)));
      PlayerResult r = d.Run({"-QUIET", d / "a.qma"});
      ASSERT_EQ(r.status, 0) << name << r.err;
      const std::string blue = std::to_string(0x000080) + " -1\n";
      std::string want;
      for (int i = 0; i < 20; i++) want += blue;
      want += std::to_string(0xFF0000) + " -1\n" + blue;
      EXPECT_EQ(r.out, want) << name;
    }
  }
}
