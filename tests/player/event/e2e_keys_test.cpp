// The real player on a real X server (Xvfb): keys typed with xdotool reach the script's key
// handlers as the portable codes, Control silences keys, and Escape ends the script only once
// the script asked for it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/player/event/event_script.h"
#include "tests/player/message_fields.h"
// After the test framework and the message fields: it brings Xlib's macros.
#include "tests/player/e2e_xplayer.h"

namespace {

using namespace event_script;

// Handlers that print the message's action, or its action and key.
const Handler kShowAction = Prints({Field("action")});
const Handler kShowKey = Prints({Field("action"), Field("key")});

// The scripts below wait for events after their lines unless they say otherwise.
// Each key's press and release print its action and key; the key e turns EscapeQuit on.
std::string KeysScript() {
  Handler key = kShowKey;
  key.quitKey = "e";
  return EventScript({Install({{"onkeydown", key}, {"onkeyup", key}}), kReady});
}

TEST(E2eKeys, TypedKeysUnderXAndTheEscapeSwitch) {
  XPlayer x;
  if (const std::string why = x.Start(KeysScript()); !why.empty()) GTEST_SKIP() << why;
  bool ready = x.Saw("ready\n", 15000);
  ASSERT_TRUE(ready) << x.Err();
  // Each input, then the text that shows it arrived. Keys typed under Control post nothing,
  // so the x after them shows that the a before it was swallowed, not late. An Escape while
  // the switch is off is an ordinary key, and turning the switch on afterwards does not quit
  // for that old press (the y still arrives).
  struct Step {
    std::string input, text;
  } steps[] = {{"key adiaeresis", "OnKeyDown \xE4\nOnKeyUp \xE4\n"},
               {"keydown ctrl key a keyup ctrl key x", "OnKeyDown x\nOnKeyUp x\n"},
               {"key Escape", "OnKeyDown ESC\nOnKeyUp ESC\n"},
               {"key e", "OnKeyUp e\n"},
               {"key y", "OnKeyUp y\n"}};
  for (const Step &step : steps) EXPECT_TRUE(x.TypeUntil(step.input, step.text)) << step.input << "\n" << x.Out();
  EXPECT_EQ(x.Out().find(" a\n"), std::string::npos) << x.Out();

  // With the switch on, Escape ends the script as a user abort: status 0 and no report.
  int status = 0;
  bool gone = false;
  for (int attempt = 0; attempt < 5 && !gone; attempt++) {
    x.Type("key Escape");
    gone = x.Ended(4000, &status);
  }
  ASSERT_TRUE(gone) << "Escape with EscapeQuit on did not end the player";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << x.Err();
  EXPECT_EQ(x.Err(), "");
  EXPECT_EQ(x.Out().find("rror"), std::string::npos) << x.Out();
}

// A mode switch and a key's release print their action.
std::string ModesScript() {
  return EventScript({Install({{"modeswitch", kShowAction}, {"onkeyup", kShowAction}}), kReady});
}

// Alt+Return switches the screen mode and tells the script, the toggle before the key's
// release, both ways; the switch with its fades takes longer than the event time-out.
TEST(E2eKeys, AltReturnTogglesTheScreenModeAndTellsTheScript) {
  XPlayer x;
  if (const std::string why = x.Start(ModesScript()); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(x.Saw("ready\n", 15000)) << x.Err();
  auto toggles = [&x] {
    size_t n = 0;
    std::string out = x.Out();
    for (size_t at = out.find("ModeSwitch\nOnKeyUp\n"); at != std::string::npos; at = out.find("ModeSwitch\nOnKeyUp\n", at + 1)) n++;
    return n;
  };
  for (int round = 1; round <= 2; round++) {
    size_t before = toggles();
    bool seen = false;
    for (int attempt = 0; attempt < 5 && !seen; attempt++) {
      x.Type("keydown alt key Return keyup alt");
      seen = XPlayer::Within(6000, [&] { return toggles() > before; });
    }
    EXPECT_TRUE(seen) << "round " << round << "\n" << x.Out();
  }
}

// EscapeQuit on, then a minute of counting without a wait, and "done"; the script then ends.
std::string BusyLoopScript() {
  return EventScript(
      {{"EscapeQuit", {1}}, {"StartTimer", {1}}, kReady, CountWhileTimerBelow(60000), {"DebugPrint", {"done"}}},
      false);
}

// A script that never waits still ends at once on a quit request: Escape under EscapeQuit, and
// the close box of a display without a close handler. The loop would run for a minute; its
// only edge is the jump back taken by its test, as a compiled while loop has it.
TEST(E2eKeys, ALoopThatNeverWaitsEndsOnEscapeAndOnTheCloseBox) {
  for (const bool closeBox : {false, true}) {
    XPlayer x;
    if (const std::string why = x.Start(BusyLoopScript()); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(x.Saw("ready\n", 15000)) << x.Err();
    int status = 0;
    const bool gone = x.EndedAfter(
        [&] {
          if (closeBox) x.CloseBox();
          else x.Type("key Escape");
        },
        4000, &status);
    ASSERT_TRUE(gone) << (closeBox ? "the close box" : "Escape") << " did not end the loop";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << x.Err();
    EXPECT_EQ(x.Out(), "ready\n") << "the loop ran to its end";
  }
}

// A command that plays frame after frame at one frame a second (a transition, an anim, a move)
// ends at once on the close box, however many window events came before it: the long rest of
// each frame is waited out with the pump running. 60 keys are typed first, whose presses,
// releases and text would keep the close box waiting some 180 frames (three minutes) if each
// frame took one event only. Each command would run for many minutes.
TEST(E2eKeys, TheCloseBoxEndsACommandThatPlaysSlowly) {
  const struct {
    const char *name;
    std::vector<ScriptLine> lines;
  } rows[] = {
      {"DisplayTransitionFX", {{false, "CreateBGPic", {2, 640, 480}}, {false, "DisplayTransitionFX", {2, 115, 1}}}},
      {"PlayAnim",
       {{false, "CreateBrush", {1, 32, 16}},
        {false, "CreateAnim", {1, 1, 16, 16, 2, 2}},
        {false, "PlayAnim", {1, 0.0, 0.0, ScriptArg::Table({{"times", 1000}})}}}},
      {"MoveBrush", {{false, "CreateBrush", {1, 32, 16}}, {false, "MoveBrush", {1, 0.0, 0.0, 600, 400, 1}}}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<ScriptLine> lines = {{false, "SetFPSLimit", {1}}, {false, "DebugPrint", {"ready"}}};
    lines.insert(lines.end(), row.lines.begin(), row.lines.end());
    lines.push_back({false, "DebugPrint", {"done"}});
    XPlayer x;
    if (const std::string why = x.Start(ScriptOf(lines)); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(x.Saw("ready\n", 15000)) << x.Err();
    x.Type("type " + std::string(60, 'a'));
    int status = 0;
    ASSERT_TRUE(x.EndedAfter([&x] { x.CloseBox(); }, 6000, &status)) << "the close box did not end the command";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << x.Err();
    EXPECT_EQ(x.Out(), "ready\n");
  }
}

// A key's press prints its action and key while the script polls events for a minute, until z
// and the left button are held together ("held"); the script then ends.
std::string PollingScript() {
  return EventScript(
      {Install({{"onkeydown", kShowKey}}), {"StartTimer", {1}}, kReady, PollWhileTimerBelow(60000, "z")}, false);
}

// In full screen without a window manager the backdrop display takes the keyboard focus when it
// is clicked, and nothing gives it back: keys typed there reach the display in front.
TEST(E2eKeys, KeysTypedAtTheBackdropReachTheDisplayInFront) {
  XPlayer x;
  if (const std::string why = x.Start(KeysScript(), {"-FULLSCREEN"}); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(x.Saw("ready\n", 15000)) << x.Err();
  EXPECT_TRUE(x.TypeUntil("key q", "OnKeyDown q\nOnKeyUp q\n", true)) << x.Out() << x.Err();
}

// CheckEvent in a loop that never waits: a key and the left button held meanwhile reach the
// key handler and the input queries.
TEST(E2eKeys, CheckEventInALoopWithoutWaitSeesKeysAndButtons) {
  XPlayer x;
  if (const std::string why = x.Start(PollingScript()); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(x.Saw("ready\n", 15000)) << x.Err();
  bool held = false;
  for (int attempt = 0; attempt < 5 && !held; attempt++) {
    x.Type("mousemove --window %1 100 100 keydown z mousedown 1");
    held = x.Saw("held\n", 3000);
    if (!held) x.Type("keyup z mouseup 1");  // once seen, the script and its window are gone
  }
  ASSERT_TRUE(held) << x.Out();
  EXPECT_EQ(x.Out().rfind("ready\nOnKeyDown z\n", 0), 0u) << x.Out();
  int status = 0;
  EXPECT_TRUE(x.Ended(20000, &status)) << "the loop ends once both were seen";
}

// A key prints its action and key and whether LSHIFT and RSHIFT are down; a window's loss and
// gain of the focus and its resize print their action.
std::string WindowKeysScript() {
  const Handler key = Prints({Field("action"), Field("key"), KeyDown("LSHIFT"), KeyDown("RSHIFT")});
  return EventScript({Install({{"onkeydown", key},
                               {"onkeyup", key},
                               {"inactivewindow", kShowAction},
                               {"activewindow", kShowAction},
                               {"sizewindow", kShowAction}}),
                      kReady});
}

// The qualifier mask tells shift without its side, in LSHIFT's bit: either shift key reads as
// LSHIFT, none as RSHIFT. A key held while the window loses the focus is up afterwards, and no
// release reaches the script for it.
TEST(E2eKeys, ShiftReadsAsLeftAndAFocusLossReleasesNoKey) {
  XPlayer x;
  if (const std::string why = x.Start(WindowKeysScript()); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(x.Saw("ready\n", 15000)) << x.Err();
  EXPECT_TRUE(x.TypeUntil("keydown Shift_R key a keyup Shift_R", "OnKeyDown A 1 0\nOnKeyUp A 1 0\n")) << x.Out();
  EXPECT_TRUE(x.TypeUntil("keydown Shift_L key b keyup Shift_L", "OnKeyDown B 1 0\nOnKeyUp B 1 0\n")) << x.Out();
  ASSERT_TRUE(x.TypeUntil("keydown z", "OnKeyDown z 0 0\n")) << x.Out();
  // The focus goes to the root window with z still down, and z is released there.
  bool inactive = false;
  for (int attempt = 0; attempt < 5 && !inactive; attempt++) {
    x.FocusRoot();
    inactive = x.Saw("InactiveWindow\n", 3000);
  }
  ASSERT_TRUE(inactive) << x.Out();
  x.Xdo("keyup z");
  EXPECT_TRUE(x.TypeUntil("key y", "OnKeyUp y 0 0\n")) << x.Out();
  EXPECT_EQ(x.Out().find("OnKeyUp z"), std::string::npos) << x.Out();
}

// A key held until the server repeats it, then shift pressed while it repeats: its repeats and
// its release still name the key that went down, and no key reads as down once all are up.
TEST(E2eKeys, AKeyRepeatingUnderAShiftPressedLaterIsUpAfterItsRelease) {
  XPlayer x;
  const Handler key = Prints({Field("action"), Field("key"), KeyDown("a"), KeyDown("A"), KeyDown("LSHIFT")});
  if (const std::string why = x.Start(EventScript({Install({{"onkeydown", key}, {"onkeyup", key}}), kReady}));
      !why.empty())
    GTEST_SKIP() << why;
  ASSERT_TRUE(x.Saw("ready\n", 15000)) << x.Err();
  ASSERT_TRUE(x.TypeUntil("keydown a", "OnKeyDown a 1 0 0\n")) << x.Out();
  x.Xdo("keydown Shift_R");
  // The server repeats the held key; a repeat that comes with shift down is the sign.
  const bool repeated = XPlayer::Within(20000, [&] {
    const std::string out = x.Out();
    return out.find("OnKeyDown a 1 0 1\n") != std::string::npos || out.find("OnKeyDown A 1 1 1\n") != std::string::npos;
  });
  ASSERT_TRUE(repeated) << x.Out();
  x.Xdo("keyup a");
  x.Xdo("keyup Shift_R");
  EXPECT_TRUE(x.TypeUntil("key y", "OnKeyUp y 0 0 0\n")) << x.Out();
  EXPECT_NE(x.Out().find("OnKeyUp a 0 0 1\n"), std::string::npos) << x.Out();
  EXPECT_EQ(x.Out().find("OnKeyDown A"), std::string::npos) << x.Out();
}

// Two resizes of the window by its user reach the script as two SizeWindow events, unless the
// display scales its picture to the window.
TEST(E2eKeys, ResizesReachTheScriptUnlessTheDisplayScales) {
  for (const bool scaled : {false, true}) {
    XPlayer x;
    std::vector<std::string> options = {"-SIZEABLE"};
    if (scaled) options.push_back("-AUTOSCALE");
    if (const std::string why = x.Start(WindowKeysScript(), options); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(x.Saw("ready\n", 15000)) << x.Err();
    x.Xdo("windowsize --sync %1 700 500");
    x.Xdo("windowsize --sync %1 720 540");
    // A key typed after them arrives after their events.
    ASSERT_TRUE(x.TypeUntil("key y", "OnKeyUp y 0 0\n")) << x.Out();
    std::string out = x.Out();
    size_t sizes = 0;
    for (size_t at = out.find("SizeWindow\n"); at != std::string::npos; at = out.find("SizeWindow\n", at + 1)) sizes++;
    EXPECT_EQ(sizes, scaled ? 0u : 2u) << (scaled ? "scaled" : "plain") << "\n" << out;
  }
}

}  // namespace

// The window's messages under X, each read by the names a script uses: a key, a press on the
// display, a move of the pointer, a release over a button, a resize, a move, the close box and
// the switch to full screen.
// The button's message gives its rectangle and its states after the release; the resize the
// display's new size; the move the display's new position.
TEST(E2eKeys, WindowMessagesCarryTheirFields) {
  using namespace message_fields;
  const std::vector<FieldRow> rows = {
      {"OnKeyDown", {{"action", "OnKeyDown"}, {"key", "a"}, {"id", "1"}}},
      {"OnMouseDown", {{"action", "OnMouseDown"}, {"id", "1"}}},
      {"OnMouseMove", {{"action", "OnMouseMove"}, {"x", ""}, {"y", ""}, {"id", "1"}}},
      {"OnMouseUp",
       {{"id", "7"}, {"action", "OnMouseUp"}, {"x", "10"}, {"y", "20"}, {"width", "50"}, {"height", "40"},
        {"mousedown", "0"}, {"rightmousedown", "0"}, {"midmousedown", "0"}, {"display", "1"}}},
      {"SizeWindow", {{"action", "SizeWindow"}, {"width", "700"}, {"height", "500"}, {"id", "1"}}},
      {"MoveWindow", {{"action", "MoveWindow"}, {"x", "30"}, {"y", "40"}, {"id", "1"}}},
      {"CloseWindow", {{"action", "CloseWindow"}, {"id", "1"}}},
      {"ModeSwitch", {{"action", "ModeSwitch"}, {"mode", "2"}, {"id", "1"}}},
  };
  const std::vector<SetupCall> setup = {
      {"MakeButton", {"7", "0", "10", "20", "50", "40", "<onmouseup>"}},
      {"DebugPrint", {Quoted("ready")}},
  };
  const std::string script =
      FieldsScript(rows, {"onkeydown", "onmousedown", "onmousemove", "sizewindow", "movewindow", "closewindow", "modeswitch"}, setup);
  XPlayer x;
  if (const std::string why = x.Start(script, {"-SIZEABLE"}); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(x.Saw("ready\n", 15000)) << x.Err();
  ASSERT_TRUE(x.TypeUntil("key a", "OnKeyDown id")) << x.Out() << x.Err();
  x.Xdo("mousemove --sync --window %1 5 5");
  x.Xdo("mousemove --sync --window %1 30 40 click 1");
  ASSERT_TRUE(x.Saw("OnMouseUp display", 10000)) << x.Out() << x.Err();
  x.Xdo("windowsize --sync %1 700 500");
  x.Xdo("windowmove --sync %1 30 40");
  ASSERT_TRUE(x.Saw("MoveWindow id", 10000)) << x.Out() << x.Err();
  x.CloseBox();
  ASSERT_TRUE(x.Saw("CloseWindow id", 10000)) << x.Out() << x.Err();
  // Last, as the full screen brings a backdrop window of the same name.
  ASSERT_TRUE(x.TypeUntil("keydown alt key Return keyup alt", "ModeSwitch id")) << x.Out() << x.Err();
  int status = -1;
  ASSERT_TRUE(x.Ended(30000, &status)) << x.Out() << x.Err();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << x.Out() << x.Err();
  ExpectFields(rows, x.Out(), x.Err());
}

namespace {

// With keptMinute the event time-out is set to a minute, else left at its start value. Keys and
// the window's events print their action (and key); after "ready" the script holds until 9 is
// down, then is busy for two seconds (Wait(100)) and says "waiting".
std::string BurstScript(bool keptMinute) {
  std::vector<Call> lines = {Install({{"onkeydown", kShowKey},
                                      {"onkeyup", kShowKey},
                                      {"activewindow", kShowAction},
                                      {"inactivewindow", kShowAction},
                                      {"movewindow", kShowAction},
                                      {"sizewindow", kShowAction},
                                      {"showwindow", kShowAction},
                                      {"hidewindow", kShowAction}}),
                             kReady,
                             UntilKeyDown("9"),
                             {"Wait", {100}},
                             {"DebugPrint", {"waiting"}}};
  if (keptMinute) lines.insert(lines.begin(), Call{"SetEventTimeout", {60000}});
  return EventScript(lines);
}

// A drop prints its action, display, place and count of files, then the first two files, and
// ends the script.
std::string DropScript() {
  Handler show{{{Field("action"), Field("id"), Field("x"), Field("y"), Field("numdropfiles")},
                {Field("dropfiles", 0)},
                {Field("dropfiles", 1)}}};
  show.ends = true;
  return EventScript({Install({{"ondropfile", show}}), kReady});
}

}  // namespace

// 300 keys typed in one go, with 9 held after them as the sign that the window handler took all
// of them (it takes them one by one, in order), while the script polls the 9 key and then waits
// two seconds: the queue keeps the
// first 256 events in the order they came (window events among them) and loses the rest, and a
// key typed once the script waits for events still arrives. With the event time-out at its start
// value the whole burst is older than it by then and none of it is delivered.
TEST(E2eKeys, ABurstOfKeysFillsTheQueueAndAgesOutOfIt) {
  const char *letters = "abcdefghijklmnopqrstuvwxy";
  std::string burst = "key --delay 0";
  std::vector<std::string> typed;  // what each queued key event shows, in order
  for (int i = 0; i < 300; i++) {
    const char c = letters[i % 25];
    burst += std::string(" ") + c;
    typed.push_back(std::string("OnKeyDown ") + c);
    typed.push_back(std::string("OnKeyUp ") + c);
  }
  for (bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "time-out of a minute" : "time-out at its start value");
    XPlayer x;
    if (const std::string why = x.Start(BurstScript(kept)); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(x.Saw("ready\n", 15000)) << x.Err();
    x.NoAutoRepeat();
    x.Type(burst + " keydown 9");
    ASSERT_TRUE(x.Saw("waiting\n", 30000)) << x.Out() << x.Err();
    x.Input("keyup 9 key z");
    ASSERT_TRUE(x.Saw("OnKeyUp z\n", 15000)) << x.Out() << x.Err();
    std::vector<std::string> lines;
    const std::string out = x.Out();
    size_t at = out.find("waiting\n") + 8;
    for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) lines.push_back(out.substr(at, end - at));
    // The press of 9 found the queue full, or aged out of it; its release came later.
    ASSERT_GE(lines.size(), 3u) << out;
    EXPECT_EQ(lines[lines.size() - 3], "OnKeyUp 9") << out;
    EXPECT_EQ(lines[lines.size() - 2], "OnKeyDown z") << out;
    lines.resize(lines.size() - 3);
    std::vector<std::string> keys;
    for (const std::string &line : lines)
      if (line.rfind("OnKey", 0) == 0) keys.push_back(line);
    if (kept) {
      EXPECT_EQ(lines.size(), 256u) << out;
      ASSERT_LE(keys.size(), typed.size());
      EXPECT_GE(keys.size(), 250u) << out;
      EXPECT_TRUE(std::equal(keys.begin(), keys.end(), typed.begin())) << out;
    } else {
      EXPECT_TRUE(lines.empty()) << out;
    }
  }
}

// Two files dropped by a drag source on the display: the handler's message names the display,
// the place of the drop in the display's content and the files, as paths, under 0 and 1.
TEST(E2eKeys, FilesDroppedReachTheDropHandlerWithTheirFields) {
  XPlayer x;
  if (const std::string why = x.Start(DropScript()); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(x.Saw("ready\n", 15000)) << x.Err();
  ASSERT_TRUE(x.DropFiles(100, 50, "file:///tmp/a%20b.txt\r\nfile:///tmp/c.txt\r\n")) << x.Out() << x.Err();
  int status = -1;
  ASSERT_TRUE(x.Ended(30000, &status)) << x.Out() << x.Err();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << x.Out() << x.Err();
  EXPECT_EQ(x.Out(), "ready\nOnDropFile 1 100 50 2\n/tmp/a b.txt\n/tmp/c.txt\n") << x.Err();
}

// The script's own clipboard writes tell its clipboard handler: SetClipboard and ClearClipboard
// each post the change to the display that has the handler, and the message names the display.
TEST(E2eKeys, ClipboardWritesReachTheClipboardHandler) {
  using namespace message_fields;
  const std::vector<FieldRow> rows = {{"ClipboardChange", {{"action", "ClipboardChange"}, {"id", "1"}}}};
  for (const char *write : {"SetClipboard", "ClearClipboard"}) {
    SCOPED_TRACE(write);
    std::vector<SetupCall> setup = {{write, {}}};
    if (std::string(write) == "SetClipboard") setup[0].args = {"1", Quoted("copied")};
    XPlayer x;
    if (const std::string why = x.Start(FieldsScript(rows, {"clipboardchange"}, setup)); !why.empty())
      GTEST_SKIP() << why;
    int status = -1;
    ASSERT_TRUE(x.Ended(30000, &status)) << x.Out() << x.Err();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << x.Out() << x.Err();
    ExpectFields(rows, x.Out(), x.Err());
  }
}

// The quit switches for Control-C (on unless the script turns it off) and the left button (off
// unless turned on): with the switch on the input ends the script as a user abort (status 0,
// nothing reported, no later key seen); with it off the script goes on and sees the next key.
TEST(E2eKeys, ControlCAndLeftClickQuitOnlyWithTheirSwitchOn) {
  using namespace message_fields;
  const std::vector<FieldRow> rows = {{"OnKeyDown", {{"key", "x"}}}};
  const std::string click = "mousemove --sync --window %1 50 50 click 1";
  struct Case {
    const char *name;
    std::vector<SetupCall> switches;
    std::string input;
    bool quits;
  } cases[] = {
      {"Control-C by default", {}, "key ctrl+c", true},
      {"Control-C switched off", {{"CtrlCQuit", {"0"}}}, "key ctrl+c", false},
      {"left click by default", {}, click, false},
      {"left click switched on", {{"LeftMouseQuit", {"1"}}}, click, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SetupCall> setup = c.switches;
    setup.push_back({"DebugPrint", {Quoted("ready")}});
    XPlayer x;
    if (const std::string why = x.Start(FieldsScript(rows, {"onkeydown"}, setup)); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(x.Saw("ready\n", 15000)) << x.Err();
    int status = -1;
    if (c.quits) {
      // A busy machine may give the window its focus late: the input is sent again.
      bool gone = false;
      for (int attempt = 0; attempt < 5 && !gone; attempt++) {
        x.Type(c.input);
        gone = x.Ended(4000, &status);
      }
      ASSERT_TRUE(gone) << x.Out() << x.Err();
      EXPECT_EQ(x.Out(), "ready\n");
    } else {
      x.Type(c.input);
      ASSERT_TRUE(x.TypeUntil("key x", "OnKeyDown key x")) << x.Out() << x.Err();
      ASSERT_TRUE(x.Ended(30000, &status)) << x.Out() << x.Err();
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << x.Out() << x.Err();
    EXPECT_EQ(x.Err(), "");
  }
}

// Keys that are no characters reach the key handler by their names in the key table; Return
// and the keypad's Enter as a line feed, Tab as eight blanks, the space bar as one blank. The
// keypad's Enter, Pause and Print are held down under their names while the handler runs. (F13
// to F16 and Help are left out: the test server's keyboard map has no key for them, and a key
// xdotool maps for the moment is not one the window system's key table knows.) Each key's lines
// are looked for among those printed after it was typed.
TEST(E2eKeys, SpecialKeysReachTheScriptByTheirNames) {
  const Handler down = Prints({Field("action"), Field("key"), KeyDown("ENTER"), KeyDown("PAUSE"), KeyDown("PRINT")});
  XPlayer x;
  if (const std::string why = x.Start(EventScript({Install({{"onkeydown", down}, {"onkeyup", kShowKey}}), kReady}));
      !why.empty())
    GTEST_SKIP() << why;
  ASSERT_TRUE(x.Saw("ready\n", 15000)) << x.Err();
  struct Row {
    const char *key, *name, *held;  // held: what IsKeyDown says of ENTER, PAUSE and PRINT
  };
  const Row keys[] = {
      {"Up", "UP", "0 0 0"},         {"Down", "DOWN", "0 0 0"},        {"Right", "RIGHT", "0 0 0"},
      {"Left", "LEFT", "0 0 0"},     {"BackSpace", "BACKSPACE", "0 0 0"}, {"Delete", "DEL", "0 0 0"},
      {"F1", "F1", "0 0 0"},         {"F10", "F10", "0 0 0"},          {"F11", "F11", "0 0 0"},
      {"F12", "F12", "0 0 0"},       {"Home", "HOME", "0 0 0"},        {"End", "END", "0 0 0"},
      {"Prior", "PAGEUP", "0 0 0"},  {"Next", "PAGEDOWN", "0 0 0"},    {"Return", "\n", "0 0 0"},
      {"KP_Enter", "\n", "1 0 0"},   {"Tab", "        ", "0 0 0"},     {"space", " ", "0 0 0"},
      {"Pause", "PAUSE", "0 1 0"},   {"Print", "PRINT", "0 0 1"},
  };
  for (const Row &k : keys) {
    const std::string lines = std::string("OnKeyDown ") + k.name + " " + k.held + "\nOnKeyUp " + k.name + "\n";
    const size_t before = x.Out().size();
    bool seen = false;
    for (int attempt = 0; attempt < 5 && !seen; attempt++) {
      x.Type(std::string("key ") + k.key);
      seen = XPlayer::Within(3000, [&] { return x.Out().find(lines, before) != std::string::npos; });
    }
    EXPECT_TRUE(seen) << k.key << "\n" << x.Out().substr(before);
  }
}

// Under a window manager: the window activated, minimised and restored reaches the handlers of
// the three window events, each message naming the display.
TEST(E2eKeys, MinimiseAndRestoreReachTheWindowHandlers) {
  using namespace message_fields;
  const std::vector<FieldRow> rows = {
      {"ActiveWindow", {{"action", "ActiveWindow"}, {"id", "1"}}},
      {"HideWindow", {{"action", "HideWindow"}, {"id", "1"}}},
      {"ShowWindow", {{"action", "ShowWindow"}, {"id", "1"}}},
  };
  XPlayer x;
  const std::vector<SetupCall> setup = {{"DebugPrint", {Quoted("ready")}}};
  const std::string script = FieldsScript(rows, {"activewindow", "hidewindow", "showwindow"}, setup);
  if (const std::string why = x.Start(script, {}, true); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(x.Saw("ready\n", 15000)) << x.Err();
  const Window w = x.PlayerWindow();
  ASSERT_NE(w, Window(0));
  ASSERT_TRUE(x.TypeUntil("windowactivate --sync %1", "ActiveWindow id")) << x.Out() << x.Err();
  x.Xdo("windowminimize --sync %1");
  ASSERT_TRUE(x.Saw("HideWindow id", 10000)) << x.Out() << x.Err();
  x.Shell("xdotool windowactivate --sync " + std::to_string(w));
  int status = -1;
  ASSERT_TRUE(x.Ended(30000, &status)) << x.Out() << x.Err();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << x.Out() << x.Err();
  ExpectFields(rows, x.Out(), x.Err());
}

namespace {

// The event time-out set to timeout ms; a move prints its action and place, a press and
// release of the button and a key's release their action. After "ready" the script holds until
// 8 is down ("focused"), then until 9 is down, then is busy for two seconds (Wait(100)) and says
// "waiting".
std::string PointerScript(double timeout) {
  const Handler move = Prints({Field("action"), Field("x"), Field("y")});
  return EventScript({{"SetEventTimeout", {timeout}},
                      Install({{"onmousemove", move},
                               {"onmousedown", kShowAction},
                               {"onmouseup", kShowAction},
                               {"onkeyup", kShowAction}}),
                      kReady,
                      UntilKeyDown("8"),
                      {"DebugPrint", {"focused"}},
                      UntilKeyDown("9"),
                      {"Wait", {100}},
                      {"DebugPrint", {"waiting"}}});
}

// The lines printed after the first `from` in the output.
std::vector<std::string> LinesAfter(const std::string &out, const std::string &from) {
  std::vector<std::string> lines;
  size_t at = out.find(from);
  if (at == std::string::npos) return lines;
  at += from.size();
  for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) lines.push_back(out.substr(at, end - at));
  return lines;
}

}  // namespace

// Moves of the pointer reach the script as OnMouseMove with the pointer's place at the time of
// the call, one for all the moves since the last report. While the script is busy a burst of
// moves and a click wait: the move is reported first, then the click, as long as the move is no
// older than the event time-out; with a shorter time-out the move and the click are both too old
// by the time the script waits for them. A fresh move is reported at once either way.
TEST(E2eKeys, PointerMovesAreReportedOnceForABurstAndAgeOut) {
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "time-out of a minute" : "time-out of 700 ms");
    XPlayer x;
    if (const std::string why = x.Start(PointerScript(kept ? 60000 : 700)); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(x.Saw("ready\n", 15000)) << x.Err();
    x.NoAutoRepeat();
    // 8 held tells that the window has the keyboard; 9 held, after the moves and the click,
    // that the window system handed all of them over. Neither is let go.
    ASSERT_TRUE(x.TypeUntil("keydown 8", "focused\n")) << x.Out() << x.Err();
    x.Xdo("mousemove --window %1 10 10 mousemove --window %1 20 15 mousemove --window %1 30 20 click 1 "
          "mousemove --window %1 100 50 keydown 9");
    ASSERT_TRUE(x.Saw("waiting\n", 30000)) << x.Out() << x.Err();
    // A fresh move, sent again at another place should the script have taken it in passing.
    std::string fresh;
    for (int attempt = 0; attempt < 5 && fresh.empty(); attempt++) {
      const std::string place = std::to_string(60 + attempt) + " 70";
      x.Xdo("mousemove --sync --window %1 " + place);
      if (x.Saw("OnMouseMove " + place + "\n", 3000)) fresh = "OnMouseMove " + place;
    }
    ASSERT_FALSE(fresh.empty()) << x.Out() << x.Err();
    std::vector<std::string> lines = LinesAfter(x.Out(), "waiting\n");
    while (!lines.empty() && lines.back() != fresh) lines.pop_back();
    // The fresh moves of earlier attempts may show late: they are not what this looks at.
    std::erase_if(lines, [](const std::string &l) { return l.rfind("OnMouseMove 6", 0) == 0 && l.ends_with(" 70"); });
    const std::vector<std::string> want =
        kept ? std::vector<std::string>{"OnMouseMove 100 50", "OnMouseDown", "OnMouseUp"}
             : std::vector<std::string>{};
    EXPECT_EQ(lines, want) << x.Out();
    if (!kept) continue;

    // A burst while the script waits: forty moves along the diagonal with a click at the 20th.
    // Each report names a place the pointer passed, in the order passed; none tells of a place
    // after the click before the click itself.
    std::string burst;
    for (int i = 1; i <= 40; i++) {
      burst += "mousemove --window %1 " + std::to_string(i) + " " + std::to_string(i) + " ";
      if (i == 20) burst += "click 1 ";
    }
    x.Xdo(burst);
    // A key typed after the burst is the sign that the script has had all of it.
    auto keyed = [&] {
      for (const std::string &l : LinesAfter(x.Out(), fresh + "\n"))
        if (l == "OnKeyUp") return true;
      return false;
    };
    for (int attempt = 0; attempt < 5 && !keyed(); attempt++) {
      x.Type("key e");
      XPlayer::Within(3000, keyed);
    }
    ASSERT_TRUE(keyed()) << x.Out() << x.Err();
    lines = LinesAfter(x.Out(), fresh + "\n");
    lines.resize(std::find(lines.begin(), lines.end(), "OnKeyUp") - lines.begin());
    int last = 0, moves = 0, downAt = -1, upAt = -1;
    for (size_t i = 0; i < lines.size(); i++) {
      int px = 0, py = 0;
      if (std::sscanf(lines[i].c_str(), "OnMouseMove %d %d", &px, &py) == 2) {
        moves++;
        EXPECT_EQ(px, py) << lines[i] << " is no place the pointer passed";
        EXPECT_GE(px, last) << lines[i] << " after a later place";
        EXPECT_LE(px, 40) << lines[i];
        if (downAt < 0) EXPECT_LE(px, 20) << lines[i] << " before the click";
        else EXPECT_GE(px, 20) << lines[i] << " after the click";
        last = px;
      } else if (lines[i] == "OnMouseDown") {
        EXPECT_EQ(downAt, -1) << "one press";
        downAt = int(i);
      } else if (lines[i] == "OnMouseUp") {
        EXPECT_EQ(upAt, -1) << "one release";
        upAt = int(i);
      }
    }
    EXPECT_GE(moves, 1) << x.Out();
    EXPECT_GE(downAt, 0) << x.Out();
    EXPECT_GT(upAt, downAt) << x.Out();
  }
}
