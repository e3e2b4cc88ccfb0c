// Quits heard under a real X server with a window manager: the close box (as the window manager
// sends it) and SIGTERM end the player promptly behind a huge window's redraws, and while
// Execute waits for a program, which then runs on by itself; the close box is heard in the
// middle of a long command, or left for the script's close-window handler.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/media/videocore/cdxl_fixture.h"
#include "tests/player/e2e_util.h"
#include "tests/player/event/event_script.h"
// After the test framework and the helpers: it brings Xlib's macros.
#include "tests/player/e2e_xplayer.h"

namespace {

// ChangeDisplaySize(side, side); StartTimer(1); DebugPrint("ready")
// while GetTimer(1) < 600000 do CheckEvent(); Wait(1) end; DebugPrint("done")
// The window is larger than the screen: each time the window system uncovers a part of it, only
// that part is to be drawn again, not the whole picture (a gigabyte at 16384 x 16384).
std::string WideWindow(int side) {
  return R"(
.func source="wide.qms" maxstack=8
  .k "changedisplaysize" )" + std::to_string(side) + R"( "starttimer" 1 "debugprint" "ready" "gettimer" 600000 "checkevent" "wait" "done"
      GETGLOBAL 0 k0        @1
      LOADK     1 k1
      LOADK     2 k1
      CALL      0 3 1
      GETGLOBAL 0 k2        @2
      LOADK     1 k3
      CALL      0 2 1
      GETGLOBAL 0 k4        @3
      LOADK     1 k5
      CALL      0 2 1
      JMP       test
body: GETGLOBAL 0 k8        @4
      CALL      0 1 1
      GETGLOBAL 0 k9
      LOADK     1 k3
      CALL      0 2 1
test: GETGLOBAL 0 k6        @4
      LOADK     1 k3
      CALL      0 2 2
      LT        1 0 k7
      JMP       body
      GETGLOBAL 0 k4        @5
      LOADK     1 k10
      CALL      0 2 1
      RETURN    0 1
.end
)";
}

// A program for Execute that tells it runs, then waits for the test's "go" (two minutes at most)
// and writes "after": it can only write it once the test has seen the player end.
std::string WaitingProgram(const XPlayer &x) {
  const std::string path = x.File("program.sh");
  std::ofstream(path) << "echo running > '" << x.File("running") << "'\n"
                      << "n=0\nwhile [ ! -e '" << x.File("go") << "' ] && [ $n -lt 2400 ]; do sleep 0.05; n=$((n+1)); done\n"
                      << "echo after > '" << x.File("after") << "'\n";
  return path;
}

bool Exists(const std::string &path) { return std::ifstream(path).good(); }

// Asks the player to end by its close box or by SIGTERM: whether it ended within the tries
// that XPlayer gives a quit, with its status.
bool QuitEnds(XPlayer &x, bool closeBox, int *status) {
  return x.EndedAfter(
      [&] {
        if (closeBox) x.CloseBox();
        else x.Signal(SIGTERM);
      },
      6000, status);
}

}  // namespace

// The close box and SIGTERM each end the player, with the script's loop unfinished, while the
// window system uncovers parts of its huge window (mapping it, framing it, sizing it to what it
// allows): a part may be many times the screen, and its redraw stops for the quit.
TEST(E2eQuitX, AHugeWindowsRedrawsDoNotHoldBackAQuit) {
  for (const bool closeBox : {true, false}) {
    SCOPED_TRACE(closeBox ? "the close box" : "SIGTERM");
    XPlayer x;
    if (const std::string why = x.Start(WideWindow(16384), {}, true); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(x.Saw("ready\n", 180000)) << x.Err();
    int status = 0;
    ASSERT_TRUE(QuitEnds(x, closeBox, &status)) << "the quit was not heard";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << x.Err();
    EXPECT_EQ(x.Out(), "ready\n");
  }
}

// Execute's program runs while a quit comes: the player ends without waiting for it, the script
// goes no further, and the program runs on (it finishes its work once the player has gone).
TEST(E2eQuitX, AQuitEndsExecutesWaitAndLeavesTheProgramRunning) {
  for (const bool closeBox : {true, false}) {
    SCOPED_TRACE(closeBox ? "the close box" : "SIGTERM");
    XPlayer x;
    const std::string program = WaitingProgram(x);
    if (const std::string why = x.Start(ScriptOf({{false, "DebugPrint", {"ready"}},
                                                  {false, "Execute", {"/bin/sh " + program}},
                                                  {false, "DebugPrint", {"done"}}}),
                                        {}, true);
        !why.empty())
      GTEST_SKIP() << why;
    ASSERT_TRUE(x.Saw("ready\n", 30000)) << x.Err();
    ASSERT_TRUE(XPlayer::Within(30000, [&] { return Exists(x.File("running")); })) << "the program did not start";
    int status = 0;
    ASSERT_TRUE(QuitEnds(x, closeBox, &status)) << "the quit was not heard while the program ran";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << x.Err();
    EXPECT_EQ(x.Out(), "ready\n") << "the script went on past Execute";
    EXPECT_FALSE(Exists(x.File("after"))) << "the player waited for its program";
    std::ofstream(x.File("go")) << "go\n";
    EXPECT_TRUE(XPlayer::Within(60000, [&] { return Exists(x.File("after")); })) << "the program did not run on";
  }
}

namespace {

// A brush of 8000 x 8000 in rings from black to white (every grey and many colours of the
// quantizer's), saved in the format: seconds to reduce, compress and write.
constexpr double kSide = 8000, kNoTransparency = 4294967295.0;
const ScriptLine kRings{false, "CreateGradientBrush", {1.0, kSide, kSide, 3.0, 0.0, 16777215.0}};

// The player held still once the file has appeared (the command writes it), the close box sent
// meanwhile, then let go: the request waits for it in the middle of the command, however busy
// the machine. False when the file never appeared.
bool CloseWhileWriting(XPlayer &x, const std::string &file) {
  if (!XPlayer::Within(300000, [&] { return Exists(file); })) return false;
  x.Hold();
  x.CloseBox();
  x.Release();
  return true;
}

// Holds the player still, sends the close box and lets it go: with no close-window handler the
// command in progress stops and the player ends with status 0, the script having printed only
// "ready".
void CloseBoxEndsTheScript(XPlayer &x) {
  x.Hold();
  x.CloseBox();
  x.Release();
  int status = 0;
  ASSERT_TRUE(x.Ended(120000, &status)) << "the close box was not heard";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << x.Err();
  EXPECT_EQ(x.Out(), "ready\n") << "the script went on past the command";
}


// Runs lines (a script that prints "ready" before its long command and "done" after it) and,
// once the command has grown signKiB past what the player held at "ready", holds the player,
// sends the close box and lets it go: the command stops, the script ends with it (status 0,
// "done" never printed), and the player grows less than afterKiB after the close box.
void CloseBoxStopsTheGrowth(const std::vector<ScriptLine> &lines, long signKiB, long afterKiB) {
  XPlayer x;
  if (const std::string why = x.Start(ScriptOf(lines), {}, true); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(x.Saw("ready\n", 300000)) << x.Err();
  const long base = x.HighWaterKiB();
  ASSERT_TRUE(XPlayer::Within(300000, [&] { return x.HighWaterKiB() > base + signKiB; })) << "the command never grew";
  x.Hold();
  const long atStop = x.HighWaterKiB();
  x.CloseBox();
  long seen = atStop;
  x.Release();
  int status = 0;
  ASSERT_TRUE(XPlayer::Within(120000, [&] {
    seen = std::max(seen, x.HighWaterKiB());
    return x.Ended(20, &status);
  })) << "the close box was not heard";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << x.Err();
  EXPECT_EQ(x.Out(), "ready\n") << "the script went on past the command";
  EXPECT_LT(seen - atStop, afterKiB) << atStop << " KiB at the close box, " << seen << " KiB last seen";
}

}  // namespace

// The close box in the middle of a command that writes a large picture, with no close-window
// handler: the command stops, the script ends with it and the player with status 0, and the
// file cut short goes.
TEST(E2eQuitX, TheCloseBoxEndsACommandInTheMiddleOfItsWork) {
  const struct {
    const char *name;
    double format;
  } rows[] = {{"SaveBrush as GIF, while it compresses", 3}, {"SaveBrush as JPEG", 2}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    XPlayer x;
    const std::string file = x.File("big.pic");
    if (const std::string why = x.Start(ScriptOf({kRings,
                                                  {false, "DebugPrint", {"ready"}},
                                                  {false, "SaveBrush", {1.0, file, kNoTransparency, row.format}},
                                                  {false, "DebugPrint", {"done"}}}),
                                        {}, true);
        !why.empty())
      GTEST_SKIP() << why;
    ASSERT_TRUE(x.Saw("ready\n", 300000)) << x.Err();
    ASSERT_TRUE(CloseWhileWriting(x, file)) << "the file was never begun";
    int status = 0;
    ASSERT_TRUE(x.Ended(120000, &status)) << "the close box was not heard";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << x.Err();
    EXPECT_EQ(x.Out(), "ready\n") << "the script went on past the command";
    EXPECT_FALSE(Exists(file)) << "a file cut short stays behind";
  }
}

// With a close-window handler the close box is an event for later: the command in whose middle
// it comes writes its file whole, and the handler then hears it (and ends the script).
TEST(E2eQuitX, AHandledCloseBoxWaitsForTheCommandAndReachesItsHandler) {
  using namespace event_script;
  XPlayer x;
  const std::string file = x.File("big.gif");
  Handler closed = Prints({Text("closed")});
  closed.ends = true;
  const std::string script = EventScript({Install({{"closewindow", closed}}),
                                          {"CreateGradientBrush", {1, kSide, kSide, 3, 0, 16777215}},
                                          kReady,
                                          {"SaveBrush", {1, file.c_str(), kNoTransparency, 3}},
                                          {"DebugPrint", {"saved"}}});
  if (const std::string why = x.Start(script, {}, true); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(x.Saw("ready\n", 300000)) << x.Err();
  ASSERT_TRUE(CloseWhileWriting(x, file)) << "the file was never begun";
  int status = 0;
  ASSERT_TRUE(x.Ended(120000, &status)) << "the handler never heard the close box: " << x.Out();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << x.Err();
  EXPECT_EQ(x.Out(), "ready\nsaved\nclosed\n");
  // The whole GIF: its head with the picture's size, and the trailer.
  const std::string gif = ReadWholeFile(file);
  ASSERT_GT(gif.size(), 13u);
  EXPECT_EQ(gif.substr(0, 6), "GIF89a");
  EXPECT_EQ(uint8_t(gif[6]) | uint8_t(gif[7]) << 8, int(kSide));
  EXPECT_EQ(uint8_t(gif[8]) | uint8_t(gif[9]) << 8, int(kSide));
  EXPECT_EQ(gif.back(), '\x3B');
}

// The close box in the middle of WriteString of a text of 512 MB into a file the script opened
// (no close-window handler): the command stops, the script ends with it, and the file keeps
// nothing of the text.
TEST(E2eQuitX, TheCloseBoxEndsWriteStringAndLeavesNothingOfTheText) {
  XPlayer x;
  const std::string file = x.File("t.bin");
  if (const std::string why = x.Start(ScriptOf({{false, "RepeatStr", {"0123456789abcdef", 33554432.0}, "s"},
                                                {false, "OpenFile", {1.0, file, 1006.0}},
                                                {false, "DebugPrint", {"ready"}},
                                                {false, "WriteString", {1.0, ScriptArg::Global("s")}},
                                                {false, "DebugPrint", {"done"}}}),
                                      {}, true);
      !why.empty())
    GTEST_SKIP() << why;
  ASSERT_TRUE(x.Saw("ready\n", 300000)) << x.Err();
  // Held once the file holds 32 MB of the text; the close box waits for it meanwhile.
  auto size = [&] {
    struct stat st {};
    return stat(file.c_str(), &st) == 0 ? long(st.st_size) : -1L;
  };
  ASSERT_TRUE(XPlayer::Within(300000, [&] { return size() >= (32L << 20); })) << "the text was never begun";
  ASSERT_NO_FATAL_FAILURE(CloseBoxEndsTheScript(x));
  EXPECT_EQ(size(), 0) << "the text cut short stays in the file";
}

// The close box while GetVideoFrame decodes its way to the last picture of a CDXL of 2,400,000
// pictures of 320 x 256 (200 GB: two frames, then a hole): minutes of work. Once the player has
// read 64 MB of the file it is held, the close box sent and the player let go: the command stops
// and the player ends with the script, long before the command could have got there.
TEST(E2eQuitX, TheCloseBoxEndsGetVideoFrameOnItsWayToAFarPicture) {
  XPlayer x;
  const double frames = 2400000;
  const std::string file = x.File("long.cdxl");
  ASSERT_TRUE(WriteLongCdxl(file, uint64_t(frames)));
  if (const std::string why = x.Start(ScriptOf({{false, "OpenVideo", {1.0, file}},
                                                {false, "DebugPrint", {"ready"}},
                                                {false, "GetVideoFrame", {1.0, 1.0, frames}},
                                                {false, "DebugPrint", {"done"}}}),
                                      {}, true);
      !why.empty())
    GTEST_SKIP() << why;
  ASSERT_TRUE(x.Saw("ready\n", 300000)) << x.Err();
  const long long atReady = x.BytesRead();
  ASSERT_TRUE(XPlayer::Within(300000, [&] { return x.BytesRead() > atReady + (64 << 20); })) << "no picture was read";
  ASSERT_NO_FATAL_FAILURE(CloseBoxEndsTheScript(x));
}

// The close box in the middle of a command that makes or shows a huge picture, with no
// close-window handler: the player is held once the command has touched signKiB, the close box
// sent meanwhile; let go, the command hears it within a band of rows, and the player ends with
// status 0, the script going no further. One that does not hear it touches hundreds of megabytes
// more.
// ScaleAnim and CreateBGPic make a picture of 20000 x 20000 (1.6 GB). ChangeDisplaySize to
// 16384 x 16384 makes its picture (a gigabyte) and then shows it: past 1200 MB the window's
// shared-memory surface (another gigabyte) is being written, which a show in one pass would
// finish before it heard anything.
TEST(E2eQuitX, TheCloseBoxEndsAPictureCommandThatGrows) {
  const struct {
    const char *name;
    std::vector<ScriptLine> pre;
    ScriptLine command;
    long signKiB, afterKiB;
  } rows[] = {
      {"ScaleAnim smoothly to 20000 x 20000",
       {{false, "CreateBrush", {1.0, 100.0, 100.0}}, {false, "CreateAnim", {1.0, 1.0, 100.0, 100.0, 1.0, 1.0}}},
       {false, "ScaleAnim", {1.0, 20000.0, 20000.0, 1.0}},
       320 * 1024,
       768 * 1024},
      {"CreateBGPic of 20000 x 20000", {}, {false, "CreateBGPic", {1.0, 20000.0, 20000.0, 255.0}}, 320 * 1024,
       768 * 1024},
      {"ChangeDisplaySize to 16384 x 16384, while the new picture is shown",
       {},
       {false, "ChangeDisplaySize", {16384.0, 16384.0}},
       1200 * 1024,
       512 * 1024},
      // The window stays 12000 x 12000 and the new picture is stretched into it: past 1100 MB
      // (the picture made) the stretch is writing the window's surface, 576 MB.
      {"ChangeDisplaySize to 16384 x 16384 on a display shown stretched to 12000 x 12000, while it is shown",
       {{false, "SetDisplayAttributes",
         {ScriptArg::Table({{"scalemode", 1.0}, {"scalewidth", 12000.0}, {"scaleheight", 12000.0}})}}},
       {false, "ChangeDisplaySize", {16384.0, 16384.0}},
       1100 * 1024,
       256 * 1024},
      // Two black buffers of a gigabyte each, whose pages are had before the first Flip.
      {"BeginDoubleBuffer on a 16384 x 16384 display, while its buffers are made",
       {{false, "ChangeDisplaySize", {16384.0, 16384.0}}},
       {false, "BeginDoubleBuffer", {}},
       320 * 1024,
       512 * 1024},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<ScriptLine> lines = row.pre;
    lines.push_back({false, "DebugPrint", {"ready"}});
    lines.push_back(row.command);
    lines.push_back({false, "DebugPrint", {"done"}});
    ASSERT_NO_FATAL_FAILURE(CloseBoxStopsTheGrowth(lines, row.signKiB, row.afterKiB));
    if (IsSkipped()) return;
  }
}

// The close box while a stroke thousands of pixels wide is drawn on an 8000 x 8000 display, with
// no close-window handler: the player is held once the stroke has touched 32 MB of its work
// plane (10000 x 10000 for the box), the close box sent meanwhile. Let go, the stroke stops within
// a band and the plane is given back as it is: clearing it, as a finished stroke does, would touch
// the rest of its hundred megabytes after the quit was heard.
TEST(E2eQuitX, TheCloseBoxEndsAWideStrokeWithoutClearingItsWorkPlane) {
  constexpr long kSignKiB = 32 * 1024, kAfterKiB = 48 * 1024;
  const struct {
    const char *name;
    std::vector<ScriptLine> pre;
    ScriptLine command;
  } rows[] = {
      {"Box outline 2000 pixels wide", {{false, "SetLineWidth", {2000.0}}},
       {false, "Box", {0.0, 0.0, 8000.0, 8000.0, 16711680.0}}},
      {"Line 4000 pixels thick", {}, {false, "Line", {0.0, 0.0, 7999.0, 7999.0, 16711680.0, 4000.0}}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<ScriptLine> lines = {{false, "ChangeDisplaySize", {8000.0, 8000.0}}};
    lines.insert(lines.end(), row.pre.begin(), row.pre.end());
    lines.push_back({false, "DebugPrint", {"ready"}});
    lines.push_back(row.command);
    lines.push_back({false, "DebugPrint", {"done"}});
    ASSERT_NO_FATAL_FAILURE(CloseBoxStopsTheGrowth(lines, kSignKiB, kAfterKiB));
    if (IsSkipped()) return;
  }
}
