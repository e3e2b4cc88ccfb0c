// The asynchronous-draw commands as a program sees them in the player: no objects are counted
// before any is made, and an id that names none stops the program with the command's message
// and the line.
#include "tests/player/e2e_util.h"

namespace {

// DebugPrint(GetAttribute(#ASYNCDRAW, 0, #ATTRCOUNT)), then AsyncDrawFrame(5) on line 2.
const char kScript[] =
    ".func source=\"a.qms\" maxstack=8\n"
    "  .k \"debugprint\" \"getattribute\" 37 0 60 \"asyncdrawframe\" 5\n"
    "      GETGLOBAL 0 k0 @1\n"
    "      GETGLOBAL 1 k1\n"
    "      LOADK 2 k2\n"
    "      LOADK 3 k3\n"
    "      LOADK 4 k4\n"
    "      CALL 1 4 2\n"
    "      CALL 0 2 1\n"
    "      GETGLOBAL 0 k5 @2\n"
    "      LOADK 1 k6\n"
    "      CALL 0 2 1\n"
    "      RETURN 0 1 @3\n"
    ".end\n";

}  // namespace

TEST(E2eAsyncDraw, CountAndAMissingObject) {
  PlayerDir d;
  qmtools::WriteBytes(d / "a.qma", AppletOf(kScript));
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "a.qma"}, {"SDL_VIDEODRIVER=dummy"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "0\na.qms:2: Could not find async draw object 5!\n");
}

// Closing a display keeps its asynchronous drawing: the object is still counted, FreeDisplay
// waits for it (1380), a frame still draws into the closed display's picture, and once the
// script finishes it the display can be freed.
TEST(E2eAsyncDraw, AnObjectOutlivesTheClosingOfItsDisplay) {
  constexpr double kAsyncDraw = 37, kCount = 60, kCrossfade = 115;
  const std::vector<ScriptLine> lines = {
      {false, "ExitOnError", {0.0}},
      {false, "CreateBrush", {20, 50, 50, 0xFF0000}},
      {false, "CreateDisplay", {2, ScriptArg::Table({{"width", 200}, {"height", 100}})}},
      {false, "OpenDisplay", {2}},
      {false, "DisplayBrushFX", {20, 0.0, 0.0, ScriptArg::Table({{"type", kCrossfade}, {"async", 1}})}, "ad"},
      {false, "CloseDisplay", {2}},
      {true, "GetAttribute", {kAsyncDraw, 0.0, kCount}},
      {false, "SelectDisplay", {1}},
      {false, "FreeDisplay", {2}},
      {true, "GetLastError", {}},
      {false, "SelectDisplay", {2}},
      {true, "AsyncDrawFrame", {ScriptArg::Global("ad")}},
      {false, "FinishAsyncDraw", {ScriptArg::Global("ad")}},
      {true, "GetAttribute", {kAsyncDraw, 0.0, kCount}},
      {true, "ReadPixel", {25.0, 25.0}},
      {false, "SelectDisplay", {1}},
      {false, "FreeDisplay", {2}},
      {true, "GetLastError", {}},
  };
  PlayerDir d;
  qmtools::WriteBytes(d / "c.qma", AppletOf(ScriptOf(lines)));
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "c.qma"}, {"SDL_VIDEODRIVER=dummy"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "1\n1380\nfalse\n0\n16711680\n0\n");
}
