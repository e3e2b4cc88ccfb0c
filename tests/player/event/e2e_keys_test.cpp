// The real player on a real X server (Xvfb): keys typed with xdotool reach the script's key
// handlers as the portable codes, Control silences keys, and Escape ends the script only once
// the script asked for it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "tests/platform/xvfb_server.h"
#include "tests/player/e2e_util.h"
#include "tests/player/message_fields.h"
// Xlib's macros (None, Status, ...) would clash with the test framework's names: after it.
#include <X11/Xlib.h>

#include "tests/platform/xdnd_source.h"

namespace {

// InstallEventHandler({onkeydown = key, onkeyup = key}); DebugPrint("ready")
// loop: WaitEvent() goto loop
// key(msg): DebugPrint(msg.action, msg.key); if msg.key == "e" then EscapeQuit(1) end
const char kKeys[] = R"(
.func source="keys.qms" maxstack=8
  .k "installeventhandler" "onkeydown" "onkeyup" "debugprint" "ready" "waitevent"
      GETGLOBAL 0 k0        @1
      NEWTABLE  1 0 2
      CLOSURE   2 p0
      SETTABLE  1 k1 2
      SETTABLE  1 k2 2
      CALL      0 2 1
      GETGLOBAL 0 k3        @2
      LOADK     1 k4
      CALL      0 2 1
loop: GETGLOBAL 0 k5        @3
      CALL      0 1 1
      JMP       loop
      RETURN    0 1
  .func params=1 maxstack=8 line=4
    .k "debugprint" "action" "key" "e" "escapequit" 1
      GETGLOBAL 1 k0        @5
      GETTABLE  2 0 k1
      GETTABLE  3 0 k2
      CALL      1 3 1
      GETTABLE  1 0 k2      @6
      EQ        0 1 k3
      JMP       done
      GETGLOBAL 1 k4
      LOADK     2 k5
      CALL      1 2 1
done: RETURN    0 1         @7
  .end
.end
)";

// One run of the real player on its own X server, typed at with xdotool.
class XPlayer {
 public:
  // False (and a reason) when the machine has no X server or xdotool to offer.
  // managed: a window manager (openbox) runs on the server.
  bool Start(const char *assembly, std::string *why, const std::vector<std::string> &options = {},
             bool managed = false) {
    int number = 0;
    xvfb_ = StartXvfb(&number);
    if (xvfb_ < 0) return *why = "Xvfb cannot start here", false;
    if (access("/usr/bin/xdotool", X_OK) != 0) return *why = "no xdotool", false;
    display_ = ":" + std::to_string(number);
    if (managed && !wm_.Start(display_)) return *why = "no window manager to start", false;
    if (!qmtools::WriteBytes(d_ / "run.qma", AppletOf(assembly))) return *why = "cannot write the applet", false;
    std::vector<std::string> args = {d_.player(), "-QUIET"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(d_ / "run.qma");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string player = d_.player();
    // The X libraries keep allocations to the end of the process: their leaks are not ours to
    // report here (the headless runs check the player's own).
    std::vector<std::string> envStore = PlayerEnvironment(
        {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "TMPDIR=" + (d_ / "tmp"), "ASAN_OPTIONS=detect_leaks=0"});
    std::vector<char *> envp;
    for (auto &e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int rc = posix_spawn(&pid_, player.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
    return pid_ > 0 || (*why = "cannot start the player", false);
  }
  ~XPlayer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
  }
  std::string Out() const { return ReadWholeFile(out_); }
  std::string Err() const { return ReadWholeFile(err_); }
  bool Saw(const std::string &text, int ms) const {
    for (int waited = 0; waited < ms; waited += 20) {
      if (Out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Focuses the player's window and types; its status is not looked at (an input may end the
  // player, and its window, under it). In full screen the backdrop display bears the same name
  // and lies below the applet's window, which is the last one found; %1 in the input names it.
  // backdrop: the first window found (the backdrop display in full screen) takes the input.
  void Type(std::string input, bool backdrop = false) const {
    for (size_t at = input.find("%1"); at != std::string::npos; at = input.find("%1", at)) input.replace(at, 2, "$w");
    std::string cmd = "export DISPLAY=" + display_ + "; w=$(timeout 10 xdotool search --sync --onlyvisible --name Quenmoor" +
                      (backdrop ? " | head -n 1" : " | tail -n 1") + ") && timeout 10 xdotool windowfocus --sync $w " +
                      input + " >/dev/null 2>&1";
    (void)!system(cmd.c_str());
  }
  // Runs xdotool on the player's server after finding its window, which the arguments name %1.
  void Xdo(const std::string &args) const {
    std::string cmd = "DISPLAY=" + display_ + " timeout 10 xdotool search --sync --onlyvisible --name Quenmoor " + args +
                      " >/dev/null 2>&1";
    (void)!system(cmd.c_str());
  }
  // Runs xdotool on the player's server as it stands: the input goes to the focused window,
  // and no window is searched for or focused first.
  void Input(const std::string &input) const {
    std::string cmd = "DISPLAY=" + display_ + " timeout 20 xdotool " + input + " >/dev/null 2>&1";
    (void)!system(cmd.c_str());
  }
  // The player's window (the last one of its name), 0 when there is none.
  Window PlayerWindow() const {
    std::string cmd = "DISPLAY=" + display_ + " timeout 10 xdotool search --sync --onlyvisible --name Quenmoor 2>/dev/null";
    Window w = 0;
    if (FILE *p = popen(cmd.c_str(), "r")) {
      unsigned long id = 0;
      while (fscanf(p, "%lu", &id) == 1) w = Window(id);
      pclose(p);
    }
    return w;
  }
  // Runs a command on the player's server.
  void Shell(const std::string &command) const {
    (void)!system(("DISPLAY=" + display_ + " timeout 10 " + command + " >/dev/null 2>&1").c_str());
  }
  // What a window manager sends when the user clicks the window's close box.
  void CloseBox() const {
    Display *dpy = XOpenDisplay(display_.c_str());
    if (!dpy) return;
    if (Window w = PlayerWindow()) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = w;
      e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(dpy, w, False, NoEventMask, &e);
      XSync(dpy, False);
    }
    XCloseDisplay(dpy);
  }
  // Held keys then stay one press each: the server repeats none.
  void NoAutoRepeat() const {
    if (Display *dpy = XOpenDisplay(display_.c_str())) {
      XAutoRepeatOff(dpy);
      XSync(dpy, False);
      XCloseDisplay(dpy);
    }
  }
  // Drops the files of the URI list on the player's window at (x, y) of its content, as a drag
  // source does; false when the window or an answer of the drop did not come.
  bool DropFiles(int x, int y, const std::string &uris) const {
    const Window w = PlayerWindow();
    Display *dpy = w ? XOpenDisplay(display_.c_str()) : nullptr;
    if (!dpy) return false;
    int rootX = 0, rootY = 0;
    Window child;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), x, y, &rootX, &rootY, &child);
    XCloseDisplay(dpy);
    return DropFileAt(w, rootX, rootY, uris, display_.c_str());
  }
  // The keyboard focus leaves the player's window for the root window.
  void FocusRoot() const {
    if (Display *dpy = XOpenDisplay(display_.c_str())) {
      XSetInputFocus(dpy, DefaultRootWindow(dpy), RevertToPointerRoot, CurrentTime);
      XSync(dpy, False);
      XCloseDisplay(dpy);
    }
  }
  // A busy machine may take the window's focus or xdotool's remapped key late, so an input
  // that left no text is sent again (a repeat only adds the same lines).
  bool TypeUntil(const std::string &input, const std::string &text, bool backdrop = false) const {
    for (int attempt = 0; attempt < 5; attempt++) {
      Type(input, backdrop);
      if (Saw(text, 3000)) return true;
    }
    return false;
  }
  // Waits for the player's end; its exit status, or -1 when it had to be killed.
  bool Ended(int ms, int *status) {
    for (int waited = 0; waited < ms; waited += 20) {
      if (waitpid(pid_, status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  PlayerDir d_;
  std::string out_ = d_ / "out.txt", err_ = d_ / "err.txt", display_;
  pid_t xvfb_ = -1, pid_ = -1;
  WindowManager wm_;
};

TEST(E2eKeys, TypedKeysUnderXAndTheEscapeSwitch) {
  XPlayer x;
  std::string why;
  if (!x.Start(kKeys, &why)) GTEST_SKIP() << why;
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

// InstallEventHandler({modeswitch = show, onkeyup = show}); DebugPrint("ready")
// loop: WaitEvent() goto loop
// show(msg): DebugPrint(msg.action)
const char kModes[] = R"(
.func source="modes.qms" maxstack=8
  .k "installeventhandler" "modeswitch" "onkeyup" "debugprint" "ready" "waitevent"
      GETGLOBAL 0 k0        @1
      NEWTABLE  1 0 2
      CLOSURE   2 p0
      SETTABLE  1 k1 2
      SETTABLE  1 k2 2
      CALL      0 2 1
      GETGLOBAL 0 k3        @2
      LOADK     1 k4
      CALL      0 2 1
loop: GETGLOBAL 0 k5        @3
      CALL      0 1 1
      JMP       loop
      RETURN    0 1
  .func params=1 maxstack=8 line=4
    .k "debugprint" "action"
      GETGLOBAL 1 k0        @5
      GETTABLE  2 0 k1
      CALL      1 2 1
      RETURN    0 1
  .end
.end
)";

// Alt+Return switches the screen mode and tells the script, the toggle before the key's
// release, both ways; the switch with its fades takes longer than the event time-out.
TEST(E2eKeys, AltReturnTogglesTheScreenModeAndTellsTheScript) {
  XPlayer x;
  std::string why;
  if (!x.Start(kModes, &why)) GTEST_SKIP() << why;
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
      for (int waited = 0; waited < 6000 && !seen; waited += 20) {
        seen = toggles() > before;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    EXPECT_TRUE(seen) << "round " << round << "\n" << x.Out();
  }
}

// EscapeQuit(1); StartTimer(1); DebugPrint("ready")
// while GetTimer(1) < 60000 do n = n + 1 end; DebugPrint("done")
const char kBusyLoop[] = R"(
.func source="busy.qms" maxstack=8
  .k "escapequit" 1 "starttimer" "debugprint" "ready" "gettimer" 60000 "done" 0
      LOADK     0 k8        @1
      GETGLOBAL 1 k0
      LOADK     2 k1
      CALL      1 2 1
      GETGLOBAL 1 k2        @2
      LOADK     2 k1
      CALL      1 2 1
      GETGLOBAL 1 k3        @3
      LOADK     2 k4
      CALL      1 2 1
      JMP       test
body: ADD       0 0 k1      @4
test: GETGLOBAL 1 k5        @4
      LOADK     2 k1
      CALL      1 2 2
      LT        1 1 k6
      JMP       body
      GETGLOBAL 1 k3        @5
      LOADK     2 k7
      CALL      1 2 1
      RETURN    0 1
.end
)";

// A script that never waits still ends at once on a quit request: Escape under EscapeQuit, and
// the close box of a display without a close handler. The loop would run for a minute; its
// only edge is the jump back taken by its test, as a compiled while loop has it.
TEST(E2eKeys, ALoopThatNeverWaitsEndsOnEscapeAndOnTheCloseBox) {
  for (const bool closeBox : {false, true}) {
    XPlayer x;
    std::string why;
    if (!x.Start(kBusyLoop, &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(x.Saw("ready\n", 15000)) << x.Err();
    int status = 0;
    bool gone = false;
    for (int attempt = 0; attempt < 5 && !gone; attempt++) {
      if (closeBox) x.CloseBox();
      else x.Type("key Escape");
      gone = x.Ended(4000, &status);
    }
    ASSERT_TRUE(gone) << (closeBox ? "the close box" : "Escape") << " did not end the loop";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << x.Err();
    EXPECT_EQ(x.Out(), "ready\n") << "the loop ran to its end";
  }
}

// InstallEventHandler({onkeydown = show}); StartTimer(1); DebugPrint("ready")
// while GetTimer(1) < 60000 do
//   CheckEvent()
//   if IsKeyDown("z") + IsLeftMouse() == 2 then DebugPrint("held") break end
// end
// show(msg): DebugPrint(msg.action, msg.key)
const char kPolling[] = R"(
.func source="poll.qms" maxstack=10
  .k "installeventhandler" "onkeydown" "starttimer" 1 "debugprint" "ready" "gettimer" 60000 "checkevent" "iskeydown" "z" "isleftmouse" 2 "held"
      GETGLOBAL 2 k0        @1
      NEWTABLE  3 0 1
      CLOSURE   4 p0
      SETTABLE  3 k1 4
      CALL      2 2 1
      GETGLOBAL 2 k2        @2
      LOADK     3 k3
      CALL      2 2 1
      GETGLOBAL 2 k4        @3
      LOADK     3 k5
      CALL      2 2 1
loop: GETGLOBAL 2 k6        @4
      LOADK     3 k3
      CALL      2 2 2
      LT        0 2 k7
      JMP       out
      GETGLOBAL 2 k8        @5
      CALL      2 1 1
      GETGLOBAL 2 k9        @6
      LOADK     3 k10
      CALL      2 2 2
      GETGLOBAL 3 k11
      CALL      3 1 2
      ADD       2 2 3
      EQ        0 2 k12
      JMP       loop
      GETGLOBAL 2 k4        @7
      LOADK     3 k13
      CALL      2 2 1
out:  RETURN    0 1         @8
  .func params=1 maxstack=6 line=9
    .k "debugprint" "action" "key"
      GETGLOBAL 1 k0        @10
      GETTABLE  2 0 k1
      GETTABLE  3 0 k2
      CALL      1 3 1
      RETURN    0 1
  .end
.end
)";

// In full screen without a window manager the backdrop display takes the keyboard focus when it
// is clicked, and nothing gives it back: keys typed there reach the display in front.
TEST(E2eKeys, KeysTypedAtTheBackdropReachTheDisplayInFront) {
  XPlayer x;
  std::string why;
  if (!x.Start(kKeys, &why, {"-FULLSCREEN"})) GTEST_SKIP() << why;
  ASSERT_TRUE(x.Saw("ready\n", 15000)) << x.Err();
  EXPECT_TRUE(x.TypeUntil("key q", "OnKeyDown q\nOnKeyUp q\n", true)) << x.Out() << x.Err();
}

// CheckEvent in a loop that never waits: a key and the left button held meanwhile reach the
// key handler and the input queries.
TEST(E2eKeys, CheckEventInALoopWithoutWaitSeesKeysAndButtons) {
  XPlayer x;
  std::string why;
  if (!x.Start(kPolling, &why)) GTEST_SKIP() << why;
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

// InstallEventHandler({onkeydown = key, onkeyup = key, inactivewindow = window,
//                      activewindow = window, sizewindow = window}); DebugPrint("ready")
// loop: WaitEvent() goto loop
// key(msg): DebugPrint(msg.action, msg.key, IsKeyDown("LSHIFT"), IsKeyDown("RSHIFT"))
// window(msg): DebugPrint(msg.action)
const char kWindowKeys[] = R"(
.func source="winkeys.qms" maxstack=8
  .k "installeventhandler" "onkeydown" "onkeyup" "inactivewindow" "activewindow" "sizewindow" "debugprint" "ready" "waitevent"
      GETGLOBAL 0 k0        @1
      NEWTABLE  1 0 5
      CLOSURE   2 p0
      SETTABLE  1 k1 2
      SETTABLE  1 k2 2
      CLOSURE   2 p1
      SETTABLE  1 k3 2
      SETTABLE  1 k4 2
      SETTABLE  1 k5 2
      CALL      0 2 1
      GETGLOBAL 0 k6        @2
      LOADK     1 k7
      CALL      0 2 1
loop: GETGLOBAL 0 k8        @3
      CALL      0 1 1
      JMP       loop
      RETURN    0 1
  .func params=1 maxstack=8 line=4
    .k "debugprint" "action" "key" "iskeydown" "LSHIFT" "RSHIFT"
      GETGLOBAL 1 k0        @5
      GETTABLE  2 0 k1
      GETTABLE  3 0 k2
      GETGLOBAL 4 k3
      LOADK     5 k4
      CALL      4 2 2
      GETGLOBAL 5 k3
      LOADK     6 k5
      CALL      5 2 2
      CALL      1 5 1
      RETURN    0 1
  .end
  .func params=1 maxstack=4 line=6
    .k "debugprint" "action"
      GETGLOBAL 1 k0        @7
      GETTABLE  2 0 k1
      CALL      1 2 1
      RETURN    0 1
  .end
.end
)";

// The qualifier mask tells shift without its side, in LSHIFT's bit: either shift key reads as
// LSHIFT, none as RSHIFT. A key held while the window loses the focus is up afterwards, and no
// release reaches the script for it.
TEST(E2eKeys, ShiftReadsAsLeftAndAFocusLossReleasesNoKey) {
  XPlayer x;
  std::string why;
  if (!x.Start(kWindowKeys, &why)) GTEST_SKIP() << why;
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

// Two resizes of the window by its user reach the script as two SizeWindow events, unless the
// display scales its picture to the window.
TEST(E2eKeys, ResizesReachTheScriptUnlessTheDisplayScales) {
  for (const bool scaled : {false, true}) {
    XPlayer x;
    std::string why;
    std::vector<std::string> options = {"-SIZEABLE"};
    if (scaled) options.push_back("-AUTOSCALE");
    if (!x.Start(kWindowKeys, &why, options)) GTEST_SKIP() << why;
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
  std::string why;
  if (!x.Start(script.c_str(), &why, {"-SIZEABLE"})) GTEST_SKIP() << why;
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

// SetEventTimeout(60000)
// InstallEventHandler({onkeydown = key, onkeyup = key, activewindow = window, inactivewindow = window,
//                      movewindow = window, sizewindow = window, showwindow = window, hidewindow = window})
// DebugPrint("ready")
// hold: if IsKeyDown("9") <> 1 then goto hold
// Wait(100); DebugPrint("waiting")
// loop: WaitEvent() goto loop
// key(msg): DebugPrint(msg.action, msg.key)     window(msg): DebugPrint(msg.action)
const char kBurst[] = R"(
.func source="full.qms" maxstack=12
  .k "seteventtimeout" 60000 "installeventhandler" "onkeydown" "onkeyup" "activewindow" "inactivewindow" "movewindow" "sizewindow" "showwindow" "hidewindow" "debugprint" "ready" "iskeydown" "9" "wait" 100 "waiting" "waitevent" 1
      GETGLOBAL 0 k0 @1
      LOADK 1 k1
      CALL 0 2 1
      GETGLOBAL 0 k2 @2
      NEWTABLE 1 0 8
      CLOSURE 2 p0
      SETTABLE 1 k3 2
      SETTABLE 1 k4 2
      CLOSURE 2 p1
      SETTABLE 1 k5 2
      SETTABLE 1 k6 2
      SETTABLE 1 k7 2
      SETTABLE 1 k8 2
      SETTABLE 1 k9 2
      SETTABLE 1 k10 2
      CALL 0 2 1
      GETGLOBAL 0 k11 @3
      LOADK 1 k12
      CALL 0 2 1
hold: GETGLOBAL 0 k13 @4
      LOADK 1 k14
      CALL 0 2 2
      EQ 0 0 k19
      JMP hold
      GETGLOBAL 0 k15 @5
      LOADK 1 k16
      CALL 0 2 1
      GETGLOBAL 0 k11 @6
      LOADK 1 k17
      CALL 0 2 1
loop: GETGLOBAL 0 k18 @7
      CALL 0 1 1
      JMP loop
      RETURN 0 1
  .func params=1 maxstack=8 line=8
    .k "debugprint" "action" "key"
      GETGLOBAL 1 k0 @8
      GETTABLE 2 0 k1
      GETTABLE 3 0 k2
      CALL 1 3 1
      RETURN 0 1
  .end
  .func params=1 maxstack=8 line=9
    .k "debugprint" "action"
      GETGLOBAL 1 k0 @9
      GETTABLE 2 0 k1
      CALL 1 2 1
      RETURN 0 1
  .end
.end
)";

// InstallEventHandler({ondropfile = show}); DebugPrint("ready")
// loop: WaitEvent() goto loop
// show(msg): DebugPrint(msg.action, msg.id, msg.x, msg.y, msg.numdropfiles)
//            DebugPrint(msg.dropfiles[0]); DebugPrint(msg.dropfiles[1]); End()
const char kDrop[] = R"(
.func source="drop.qms" maxstack=8
  .k "installeventhandler" "ondropfile" "debugprint" "ready" "waitevent"
      GETGLOBAL 0 k0        @1
      NEWTABLE  1 0 1
      CLOSURE   2 p0
      SETTABLE  1 k1 2
      CALL      0 2 1
      GETGLOBAL 0 k2        @2
      LOADK     1 k3
      CALL      0 2 1
loop: GETGLOBAL 0 k4        @3
      CALL      0 1 1
      JMP       loop
      RETURN    0 1
  .func params=1 maxstack=10 line=4
    .k "debugprint" "action" "id" "x" "y" "numdropfiles" "dropfiles" 0 1 "end"
      GETGLOBAL 1 k0        @5
      GETTABLE  2 0 k1
      GETTABLE  3 0 k2
      GETTABLE  4 0 k3
      GETTABLE  5 0 k4
      GETTABLE  6 0 k5
      CALL      1 6 1
      GETTABLE  7 0 k6      @6
      GETGLOBAL 1 k0
      GETTABLE  2 7 k7
      CALL      1 2 1
      GETGLOBAL 1 k0
      GETTABLE  2 7 k8
      CALL      1 2 1
      GETGLOBAL 1 k9        @7
      CALL      1 1 1
      RETURN    0 1
  .end
.end
)";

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
    std::string script = kBurst;
    if (!kept) {  // the call then prints its argument instead of setting the time-out
      const std::string from = "\"seteventtimeout\" 60000", to = "\"debugprint\" 60000";
      script.replace(script.find(from), from.size(), to);
    }
    XPlayer x;
    std::string why;
    if (!x.Start(script.c_str(), &why)) GTEST_SKIP() << why;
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
  std::string why;
  if (!x.Start(kDrop, &why)) GTEST_SKIP() << why;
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
    std::string why;
    if (!x.Start(FieldsScript(rows, {"clipboardchange"}, setup).c_str(), &why)) GTEST_SKIP() << why;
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
    std::string why;
    if (!x.Start(FieldsScript(rows, {"onkeydown"}, setup).c_str(), &why)) GTEST_SKIP() << why;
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
// and the keypad's Enter as a line feed, Tab as eight blanks, the space bar as one blank. (F13
// to F16 and Help are left out: the test server's keyboard map has no key for them, and a key
// xdotool maps for the moment is not one the window system's key table knows.)
TEST(E2eKeys, SpecialKeysReachTheScriptByTheirNames) {
  XPlayer x;
  std::string why;
  if (!x.Start(kKeys, &why)) GTEST_SKIP() << why;
  ASSERT_TRUE(x.Saw("ready\n", 15000)) << x.Err();
  const std::pair<const char *, const char *> keys[] = {
      {"Up", "UP"},         {"Down", "DOWN"},       {"Right", "RIGHT"},     {"Left", "LEFT"},
      {"BackSpace", "BACKSPACE"}, {"Delete", "DEL"}, {"F1", "F1"},          {"F10", "F10"},
      {"F11", "F11"},       {"F12", "F12"},         {"Home", "HOME"},       {"End", "END"},
      {"Prior", "PAGEUP"},  {"Next", "PAGEDOWN"},   {"Return", "\n"},       {"KP_Enter", "\n"},
      {"Tab", "        "},  {"space", " "},
  };
  for (const auto &[key, name] : keys)
    EXPECT_TRUE(x.TypeUntil(std::string("key ") + key, std::string("OnKeyDown ") + name + "\nOnKeyUp " + name + "\n"))
        << key << "\n" << x.Out();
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
  std::string why;
  const std::vector<SetupCall> setup = {{"DebugPrint", {Quoted("ready")}}};
  if (!x.Start(FieldsScript(rows, {"activewindow", "hidewindow", "showwindow"}, setup).c_str(), &why, {}, true))
    GTEST_SKIP() << why;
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

// SetEventTimeout(60000)
// InstallEventHandler({onmousemove = move, onmousedown = show, onmouseup = show, onkeyup = show})
// DebugPrint("ready")
// focus: if IsKeyDown("8") <> 1 then goto focus
// DebugPrint("focused")
// hold: if IsKeyDown("9") <> 1 then goto hold
// Wait(100); DebugPrint("waiting")     (100 ticks: two seconds)
// loop: WaitEvent() goto loop
// move(msg): DebugPrint(msg.action, msg.x, msg.y)     show(msg): DebugPrint(msg.action)
const char kPointer[] = R"(
.func source="pointer.qms" maxstack=8
  .k "seteventtimeout" 60000 "installeventhandler" "onmousemove" "onmousedown" "onmouseup" "onkeyup" "debugprint" "ready" "iskeydown" "9" "wait" 100 "waiting" "waitevent" 1 "8" "focused"
      GETGLOBAL 0 k0        @1
      LOADK     1 k1
      CALL      0 2 1
      GETGLOBAL 0 k2        @2
      NEWTABLE  1 0 4
      CLOSURE   2 p0
      SETTABLE  1 k3 2
      CLOSURE   2 p1
      SETTABLE  1 k4 2
      SETTABLE  1 k5 2
      SETTABLE  1 k6 2
      CALL      0 2 1
      GETGLOBAL 0 k7        @3
      LOADK     1 k8
      CALL      0 2 1
focus: GETGLOBAL 0 k9       @4
      LOADK     1 k16
      CALL      0 2 2
      EQ        0 0 k15
      JMP       focus
      GETGLOBAL 0 k7        @5
      LOADK     1 k17
      CALL      0 2 1
hold: GETGLOBAL 0 k9        @6
      LOADK     1 k10
      CALL      0 2 2
      EQ        0 0 k15
      JMP       hold
      GETGLOBAL 0 k11       @7
      LOADK     1 k12
      CALL      0 2 1
      GETGLOBAL 0 k7        @8
      LOADK     1 k13
      CALL      0 2 1
loop: GETGLOBAL 0 k14       @9
      CALL      0 1 1
      JMP       loop
      RETURN    0 1
  .func params=1 maxstack=8 line=10
    .k "debugprint" "action" "x" "y"
      GETGLOBAL 1 k0        @11
      GETTABLE  2 0 k1
      GETTABLE  3 0 k2
      GETTABLE  4 0 k3
      CALL      1 4 1
      RETURN    0 1
  .end
  .func params=1 maxstack=8 line=12
    .k "debugprint" "action"
      GETGLOBAL 1 k0        @13
      GETTABLE  2 0 k1
      CALL      1 2 1
      RETURN    0 1
  .end
.end
)";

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
    std::string script = kPointer;
    if (!kept) script.replace(script.find(" 60000 "), 7, " 700 ");
    XPlayer x;
    std::string why;
    if (!x.Start(script.c_str(), &why)) GTEST_SKIP() << why;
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
      for (int waited = 0; waited < 3000 && !keyed(); waited += 20) std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
