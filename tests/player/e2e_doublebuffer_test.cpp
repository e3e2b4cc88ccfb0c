// Drawing while double buffering, seen in the window: every drawing command draws into the draw
// buffer, Flip shows what changed, and the X server's screen (read back with xwd, which knows
// nothing of the player) must show each command's colour where it drew.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

constexpr int kCell = 64;         // each command draws in a cell of its own
constexpr int kColumns = 10;      // of the 640 x 480 display
constexpr uint32_t kCls = 0x203040;  // what the first Cls leaves everywhere

// One drawing command (with what it needs just before it) in cell `cell`, and the colour that
// must show somewhere inside the probed square of that cell after Flip.
struct Row {
  std::string name;
  std::vector<ScriptLine> lines;
  uint32_t colour;
  int probeX, probeY, probeSize;  // relative to the cell
  bool flip = true;               // a transition ends double buffering itself: no Flip after it
};

int CellX(size_t cell) { return int(cell % kColumns) * kCell; }
int CellY(size_t cell) { return int(cell / kColumns) * kCell; }

// The rows, cell i for row i. The objects they draw are made before double buffering begins.
std::vector<Row> Rows() {
  std::vector<Row> rows;
  auto add = [&](const std::string &name, uint32_t colour, int px, int py, int size,
                 const std::function<std::vector<ScriptLine>(double, double)> &make, bool flip = true) {
    const size_t cell = rows.size();
    rows.push_back({name, make(CellX(cell), CellY(cell)), colour, px, py, size, flip});
  };
  const double fill = 1, gradient = 2, texture = 3, linear = 2;
  add("Cls", kCls, 30, 30, 1, [](double, double) { return std::vector<ScriptLine>{{false, "Cls", {double(kCls)}}}; });
  add("Box", 0xFF0000, 30, 30, 1, [&](double x, double y) {
    return std::vector<ScriptLine>{{false, "SetFillStyle", {fill}}, {false, "Box", {x + 8, y + 8, 48, 48, 0xFF0000}}};
  });
  add("Box outline", 0xFF8000, 8, 8, 48, [&](double x, double y) {
    return std::vector<ScriptLine>{{false, "SetFillStyle", {0.0}}, {false, "Box", {x + 8, y + 8, 48, 48, 0xFF8000}},
                                   {false, "SetFillStyle", {fill}}};
  });
  add("Box turned", 0x00FF00, 30, 30, 1, [&](double x, double y) {
    return std::vector<ScriptLine>{{false, "Box", {x + 12, y + 12, 40, 40, 0x00FF00, 0.0, 30}}};
  });
  add("Circle", 0x0000FF, 30, 30, 1, [&](double x, double y) {
    return std::vector<ScriptLine>{{false, "Circle", {x + 12, y + 12, 20, 0x0000FF}}};
  });
  add("Circle anti-aliased", 0x00FFFF, 30, 30, 1, [&](double x, double y) {
    return std::vector<ScriptLine>{{false, "SetFormStyle", {16}}, {false, "Circle", {x + 12, y + 12, 20, 0x00FFFF}},
                                   {false, "SetFormStyle", {1}}};
  });
  add("Ellipse", 0xFF00FF, 30, 30, 1, [&](double x, double y) {
    return std::vector<ScriptLine>{{false, "Ellipse", {x + 8, y + 18, 24, 14, 0xFF00FF}}};
  });
  add("Arc", 0xFFFF00, 4, 4, 56, [&](double x, double y) {
    return std::vector<ScriptLine>{{false, "Arc", {x + 8, y + 8, 24, 24, 0.0, 270, 0xFFFF00}}};
  });
  add("Line", 0x80FF80, 8, 30, 48, [&](double x, double y) {
    return std::vector<ScriptLine>{{false, "Line", {x + 8, y + 32, x + 56, y + 32, 0x80FF80}}};
  });
  add("Line thick", 0x8080FF, 8, 28, 48, [&](double x, double y) {
    return std::vector<ScriptLine>{{false, "Line", {x + 8, y + 32, x + 56, y + 32, 0x8080FF, 6}}};
  });
  add("Plot", 0xFF8080, 10, 10, 1, [&](double x, double y) {
    return std::vector<ScriptLine>{{false, "Plot", {x + 10, y + 10, 0xFF8080}}};
  });
  add("Box with gradient fill", 0x408000, 30, 30, 1, [&](double x, double y) {
    return std::vector<ScriptLine>{{false, "SetFillStyle", {gradient, linear, 0x408000, 0x408000}},
                                   {false, "Box", {x + 8, y + 8, 48, 48}},
                                   {false, "SetFillStyle", {fill}}};
  });
  add("Box with texture fill", 0xC08040, 30, 30, 1, [&](double x, double y) {
    return std::vector<ScriptLine>{
        {false, "SetFillStyle", {texture, 1}}, {false, "Box", {x + 8, y + 8, 48, 48}}, {false, "SetFillStyle", {fill}}};
  });
  add("DisplayBrush", 0xC08040, 20, 20, 1,
      [&](double x, double y) { return std::vector<ScriptLine>{{false, "DisplayBrush", {1, x + 4, y + 4}}}; });
  add("DisplayBrush scaled", 0xC08040, 30, 30, 1, [&](double x, double y) {
    return std::vector<ScriptLine>{
        {false, "DisplayBrush", {1, x + 4, y + 4, ScriptArg::Table({{"width", 56}, {"height", 56}})}}};
  });
  add("DisplayBrush turned", 0xC08040, 30, 30, 1, [&](double x, double y) {
    return std::vector<ScriptLine>{{false, "DisplayBrush", {1, x + 12, y + 12, ScriptArg::Table({{"rotate", 30}})}}};
  });
  add("DisplayBrushPart", 0xC08040, 20, 20, 1, [&](double x, double y) {
    return std::vector<ScriptLine>{{false, "DisplayBrushPart", {1, 0.0, 0.0, x + 4, y + 4, 40, 40}}};
  });
  add("DisplayBGPicPart", 0x6040A0, 20, 20, 1, [&](double x, double y) {
    return std::vector<ScriptLine>{{false, "DisplayBGPicPart", {2, 0.0, 0.0, 40, 40, x + 4, y + 4}}};
  });
  add("DisplayAnimFrame", 0xC08040, 10, 10, 1, [&](double x, double y) {
    return std::vector<ScriptLine>{{false, "DisplayAnimFrame", {3, x + 4, y + 4, 1}}};
  });
  add("DisplayTextObject", 0xFFFFFF, 0, 0, kCell, [&](double x, double y) {
    return std::vector<ScriptLine>{{false, "DisplayTextObject", {4, x + 4, y + 4}}};
  });
  add("TextOut", 0xFFFFFF, 0, 0, kCell,
      [&](double x, double y) { return std::vector<ScriptLine>{{false, "TextOut", {x + 4, y + 4, "HHHH"}}}; });
  add("Print", 0xFFFFFF, 0, 0, kCell, [&](double x, double y) {
    return std::vector<ScriptLine>{{false, "Locate", {x + 4, y + 4}}, {false, "Print", {"HHHH"}}};
  });
  add("DrawPath", 0xA0A0FF, 30, 30, 1,
      [&](double x, double y) { return std::vector<ScriptLine>{{false, "DrawPath", {5, x + 8, y + 8, 0xA0A0FF}}}; });
  add("DisplayBrush with an alpha channel", 0x40C080, 20, 20, 1,
      [&](double x, double y) { return std::vector<ScriptLine>{{false, "DisplayBrush", {6, x + 4, y + 4}}}; });
  // The brush's left half is masked out.
  add("DisplayBrush with a mask", 0x408080, 40, 20, 1,
      [&](double x, double y) { return std::vector<ScriptLine>{{false, "DisplayBrush", {8, x + 4, y + 4}}}; });
  add("TextOut turned", 0xFFFFFF, 0, 0, kCell, [&](double x, double y) {
    return std::vector<ScriptLine>{{false, "TextOut", {x + 12, y + 12, "HHHH", ScriptArg::Table({{"rotate", 30}})}}};
  });
  // A selection suspends double buffering; EndSelect brings the draw buffer back.
  add("SelectBrush, then EndSelect", 0xFF8080, 20, 20, 1, [&](double x, double y) {
    return std::vector<ScriptLine>{{false, "SelectBrush", {7}},
                                   {false, "Box", {8, 8, 32, 32, 0xFF8080}},
                                   {false, "EndSelect", {}},
                                   {false, "DisplayBrush", {7, x + 4, y + 4}}};
  });
  // An asynchronous transition made before double buffering began (see the test): its first
  // frame draws the first column of each 16-pixel cell.
  add("AsyncDrawFrame of a transition", 0x20A0E0, 4, 20, 2, [&](double, double) {
    return std::vector<ScriptLine>{{false, "AsyncDrawFrame", {ScriptArg::Global("fx")}}};
  });
  // An asynchronous move made before double buffering began: its first frame.
  add("AsyncDrawFrame of a move", 0xE02060, 16, 24, 4, [&](double, double) {
    return std::vector<ScriptLine>{{false, "AsyncDrawFrame", {ScriptArg::Global("move")}}};
  });
  // A transition ends double buffering first and draws on the display itself.
  add("DisplayBrushFX", 0xC08040, 20, 20, 1, [&](double x, double y) {
    return std::vector<ScriptLine>{{false, "DisplayBrushFX", {1, x + 4, y + 4, ScriptArg::Table({{"type", 1}, {"speed", 100}})}}};
  }, false);
  return rows;
}

}  // namespace

// Each drawing command under BeginDoubleBuffer, then Flip: the window shows what it drew. The
// first Cls makes the whole picture dirty, so a command whose rectangle Flip misses leaves its
// cell showing Cls's colour.
TEST(E2eDoubleBuffer, EveryDrawingCommandReachesTheWindowAfterFlip) {
  OwnXServer server;
  if (const std::string why = server.Start(kXvfbScreen, false, kScreenReaders); !why.empty()) GTEST_SKIP() << why;
  const std::string &display = server.display;
  PlayerDir d;
  std::filesystem::copy_file(QM_VECTOR_PLUGIN, d / "vectorcairo.qmp");
  const std::vector<Row> rows = Rows();
  std::vector<ScriptLine> lines = {
      {false, "ExitOnError", {1}},
      {false, "CreateBrush", {1, 48, 48, 0xC08040}},
      {false, "CreateBGPic", {2, 48, 48, 0x6040A0}},
      {false, "CreateAnim", {3, 1, 24, 24, 2, 2}},
      {false, "SetFontColor", {0xFFFFFF}},
      {false, "CreateTextObject", {4, "HHHH"}},
      {false, "StartPath", {5}},
      {false, "AddBoxToPath", {5, 0.0, 0.0, 48, 48}},
      {false, "SetFillStyle", {1}},
      {false, "CreateBrush", {6, 48, 48, 0x40C080, ScriptArg::Table({{"alphachannel", 1}})}},
      {false, "CreateBrush", {7, 48, 48, 0.0}},
      {false, "CreateBrush", {8, 48, 48, 0x408080}},
      {false, "SelectMask", {8}},
      {false, "SetMaskMode", {1}},
      {false, "Box", {0.0, 0.0, 24, 48}},
      {false, "EndSelect", {}},
      {false, "SetMaskMode", {0.0}},
      {false, "CreateBrush", {9, 48, 48, 0x20A0E0}},
      {false, "CreateBrush", {10, 16, 16, 0xE02060}},
  };
  for (size_t i = 0; i < rows.size(); i++)
    if (rows[i].name == "AsyncDrawFrame of a transition")
      lines.push_back({false, "DisplayBrushFX", {9, double(CellX(i) + 4), double(CellY(i) + 4),
                                                 ScriptArg::Table({{"type", 28}, {"speed", -2}, {"async", 1}})},
                       "fx"});
    else if (rows[i].name == "AsyncDrawFrame of a move")
      lines.push_back({false, "MoveBrush", {10, double(CellX(i) + 4), double(CellY(i) + 20), double(CellX(i) + 44),
                                            double(CellY(i) + 20), ScriptArg::Table({{"speed", 8}, {"async", 1}})},
                       "move"});
  lines.insert(lines.end(), {
      {false, "BeginDoubleBuffer", {}},
  });
  for (const Row &row : rows) {
    lines.insert(lines.end(), row.lines.begin(), row.lines.end());
    if (row.flip) lines.push_back({false, "Flip", {}});
  }
  lines.push_back({true, "StrLen", {"drawn"}});
  lines.push_back({false, "Wait", {250}});  // 5 s, ended by the test once the screen shows every row
  qmtools::WriteBytes(d / "f.qma", AppletOf(ScriptOf(lines)));

  WindowDump dump;
  int left = -1, top = -1;
  std::vector<bool> seen(rows.size());
  // Whether the row's colour lies in its probed square of the last dump.
  auto shows = [&](size_t i) {
    const Row &row = rows[i];
    for (int y = 0; y < row.probeSize; y++)
      for (int x = 0; x < row.probeSize; x++)
        if (dump.At(uint32_t(left + CellX(i) + row.probeX + x), uint32_t(top + CellY(i) + row.probeY + y)) == row.colour)
          return true;
    return false;
  };
  auto looked = [&] {
    if (ReadWholeFile(d / "stdout.txt").find("5\n") == std::string::npos) return false;
    if (left < 0) {
      // The display's window, where the server placed it (no window manager here).
      const std::string tree = WindowTree(display);
      const size_t at = tree.rfind("640x480+");
      if (at != std::string::npos) std::sscanf(tree.c_str() + at, "640x480+%d+%d", &left, &top);
      if (left < 0) return false;
    }
    if (!DumpScreen(display, d / "screen.xwd", &dump) || dump.width < uint32_t(left + 640) ||
        dump.height < uint32_t(top + 480))
      return false;
    // A row once seen stays seen: the last look may come as the window closes.
    bool all = true;
    for (size_t i = 0; i < rows.size(); i++) all = (seen[i] = seen[i] || shows(i)) && all;
    return all;
  };
  const PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "f.qma"}, server.PlayerEnv(), "", looked);
  EXPECT_EQ(r.out, "5\n") << r.err;
  ASSERT_GE(left, 0) << "the display's window was not found";
  for (size_t i = 0; i < rows.size(); i++) EXPECT_TRUE(seen[i]) << rows[i].name << " is not in the window after Flip";
}

// A display that scales automatically but has no scale size yet (the applet's own, with
// -AUTOSCALE) double-buffers at its picture's size; when its user then sizes the window, the
// window size becomes the scale size, and the present buffer must follow it: the next Flip
// shows the draw buffer scaled over the whole window. The green quarter of the 640 x 480
// picture then covers the top-left 360 x 270 of a 720 x 540 window; a present buffer left at
// the old size showed it at 320 x 240 with black beside it.
TEST(E2eDoubleBuffer, AWindowSizedWhileDoubleBufferingShowsTheScaledPicture) {
  const std::vector<ScriptLine> lines = {
      {false, "SetFillStyle", {1}},
      {false, "BeginDoubleBuffer", {}},
      {false, "Box", {0.0, 0.0, 320, 240, 0x00FF00}},
      {false, "Flip", {}},
      {true, "StrLen", {"ready"}},
      {false, "WaitKeyDown", {"SPACE"}},
      {false, "Flip", {}},
      {true, "StrLen", {"flipped"}},
      {false, "Wait", {500}},  // 10 s, ended by the test once it has looked
  };
  XPlayer x;
  if (const std::string why = x.Start(AppletOf(ScriptOf(lines)), {"-SIZEABLE", "-AUTOSCALE"}); !why.empty())
    GTEST_SKIP() << why;
  ASSERT_TRUE(x.Saw("5\n", 15000)) << x.Err();
  x.Xdo("windowsize --sync %1 720 540");
  ASSERT_TRUE(x.TypeUntil("key space", "7\n")) << x.Out() << x.Err();
  PlayerDir d;
  const std::string path = d / "window.xwd";
  WindowDump dump;
  // (probe x, probe y, colour): inside the scaled quarter, and beside it.
  const int probes[][3] = {{10, 10, 0x00FF00}, {340, 255, 0x00FF00}, {355, 265, 0x00FF00}, {380, 290, 0}, {700, 10, 0}};
  auto shows = [&] {
    x.Shell("xwd -silent -name Quenmoor -out " + path);
    if (!dump.Read(path) || dump.width != 720 || dump.height != 540) return false;
    for (const auto &p : probes)
      if (dump.At(uint32_t(p[0]), uint32_t(p[1])) != uint32_t(p[2])) return false;
    return true;
  };
  // A few looks apart: the window may show the last Flip a moment after the script went on.
  for (int look = 0; look < 50; look++) {
    if (shows()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // between looks at the window
  }
  ASSERT_EQ(dump.width, 720u) << "the window was not sized";
  ASSERT_EQ(dump.height, 540u);
  for (const auto &p : probes)
    EXPECT_EQ(dump.At(uint32_t(p[0]), uint32_t(p[1])), uint32_t(p[2])) << "at " << p[0] << ", " << p[1];
}
