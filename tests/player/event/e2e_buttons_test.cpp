// The real player on a real X server (Xvfb): an applet with a declared button and key handler
// (label jumps) and a button it makes itself, clicked and typed at with xdotool.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "tests/platform/xvfb_server.h"
#include "tests/player/e2e_util.h"
// Xlib's macros (None, Status, ...) would clash with the test framework's names: after it.
#include <X11/Xlib.h>

namespace {

// MakeButton(2, SIMPLEBUTTON, 100, 100, 50, 50, {onmousedown = pressed})
// DebugPrint("ready")
// loop: WaitEvent() goto loop
// ONBUTTONCLICK1: DebugPrint("click") Return
// ONKEYDOWN1: DebugPrint("key") End()
// pressed(msg): DebugPrint(msg.action, msg.id)
const char kButtons[] = R"(
.func source="buttons.qms" maxstack=10
  .k "makebutton" 2 0 100 50 "onmousedown" "debugprint" "ready" "waitevent" "click" "key" "end"
      GETGLOBAL 0 k0        @1
      LOADK     1 k1
      LOADK     2 k2
      LOADK     3 k3
      LOADK     4 k3
      LOADK     5 k4
      LOADK     6 k4
      NEWTABLE  7 0 1
      CLOSURE   8 p0
      SETTABLE  7 k5 8
      CALL      0 8 1
      GETGLOBAL 0 k6        @2
      LOADK     1 k7
      CALL      0 2 1
loop: GETGLOBAL 0 k8        @3
      CALL      0 1 1
      JMP       loop
      GETGLOBAL 0 k6        @4
      LOADK     1 k9
      CALL      0 2 1
      RETURN    0 1 1
      GETGLOBAL 0 k6        @5
      LOADK     1 k10
      CALL      0 2 1
      GETGLOBAL 0 k11
      CALL      0 1 1
      RETURN    0 1
  .func params=1 maxstack=4 line=6
    .k "debugprint" "action" "id"
      GETGLOBAL 1 k0        @7
      GETTABLE  2 0 k1
      GETTABLE  3 0 k2
      CALL      1 3 1
      RETURN    0 1
  .end
.end
)";
constexpr uint32_t kClickLabel = 17, kKeyLabel = 21;  // instruction indices of the two routines

std::vector<uint8_t> ButtonApplet() {
  qmtools::AppletBuilder b;
  qmtools::AppletBuilder button;
  for (int16_t v : {10, 10, 49, 49}) button.I16(v);
  std::vector<uint8_t> rect(button.Bytes().begin() + 4, button.Bytes().end());
  qmtools::AppletDecl declaredButton{5, 1, "", false, 0, 0, 0, 0, 1, rect};
  qmtools::AppletDecl declaredKey{6, 1, "a", true, 0, 0, 0, 0, 1, {}};
  b.Version(5, 2).Declarations({declaredButton, declaredKey});
  b.Includes({{1, 10, 0, "buttons.qms"}});
  b.Labels({{"ONBUTTONCLICK1", kClickLabel}, {"ONKEYDOWN1", kKeyLabel}});
  b.Bytecode(ChunkOf(kButtons));
  return b.Bytes();
}

TEST(E2eButtons, DeclaredButtonKeyHandlerAndMadeButtonUnderX) {
  int number = 0;
  pid_t xvfb = StartXvfb(&number);
  if (xvfb < 0) GTEST_SKIP() << "Xvfb cannot start here";
  if (access("/usr/bin/xdotool", X_OK) != 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    GTEST_SKIP() << "no xdotool";
  }
  std::string display = ":" + std::to_string(number);
  PlayerDir d;
  ASSERT_TRUE(qmtools::WriteBytes(d / "buttons.qma", ButtonApplet()));

  std::string player = d.player(), applet = d / "buttons.qma", quiet = "-QUIET";
  char *argv[] = {player.data(), quiet.data(), applet.data(), nullptr};
  // The X libraries keep allocations to the end of the process: their leaks are not ours to
  // report here (the headless runs check the player's own).
  std::vector<std::string> envStore = PlayerEnvironment(
      {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11", "TMPDIR=" + (d / "tmp"), "ASAN_OPTIONS=detect_leaks=0"});
  std::vector<char *> envp;
  for (auto &e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string outPath = d / "out.txt", errPath = d / "err.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, player.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Waits until the output holds the line; false after the time given.
  auto sawLine = [&](const std::string &line, int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
      if (ReadWholeFile(outPath).find(line + "\n") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  // The made button, then the declared one, then the key: each is a line of output. A busy
  // machine may map the window late, so an input that left no line is sent again.
  bool ready = sawLine("ready", 15000);
  EXPECT_TRUE(ready) << ReadWholeFile(errPath);
  std::string window = "DISPLAY=" + display + " timeout 10 xdotool search --sync --onlyvisible --name Quenmoor ";
  struct Step {
    std::string input, line;
  } steps[] = {{"mousemove --window %1 120 120 sleep 0.1 click 1", "OnMouseDown 2"},
               {"mousemove --window %1 20 20 sleep 0.1 click 1", "click"},
               {"key a", "key"}};
  for (const Step &step : steps) {
    if (!ready) break;
    bool seen = false;
    for (int attempt = 0; attempt < 5 && !seen; attempt++) {
      std::string cmd = window + "windowfocus --sync %1 " + step.input + " >/dev/null 2>&1";
      // Its status is not looked at: the last key ends the player, and its window, under it.
      (void)!system(cmd.c_str());
      seen = sawLine(step.line, 2000);
    }
    EXPECT_TRUE(seen) << step.line;
  }

  int status = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "the player did not end";
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadWholeFile(outPath) << ReadWholeFile(errPath);
  std::string out = ReadWholeFile(outPath);
  EXPECT_EQ(out.rfind("ready\nOnMouseDown 2\n", 0), 0u) << out;
  EXPECT_NE(out.find("\nclick\n"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 4), "key\n") << out;
}

// The player on its own X server, started with an applet; the test reads what it prints.
class XPlayer {
 public:
  // False (and the test skipped by the caller) when there is no X server or no xdotool here.
  bool Start(const std::string &script) { return StartApplet(AppletOf(script)); }
  bool StartApplet(const std::vector<uint8_t> &applet) {
    if (access("/usr/bin/xdotool", X_OK) != 0) return false;
    int number = 0;
    xvfb_ = StartXvfb(&number);
    if (xvfb_ < 0) return false;
    display_ = ":" + std::to_string(number);
    EXPECT_TRUE(qmtools::WriteBytes(dir_ / "x.qma", applet));
    std::string player = dir_.player(), applet = dir_ / "x.qma", quiet = "-QUIET";
    char *argv[] = {player.data(), quiet.data(), applet.data(), nullptr};
    std::vector<std::string> envStore = PlayerEnvironment({"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11",
                                                           "TMPDIR=" + (dir_ / "tmp"), "ASAN_OPTIONS=detect_leaks=0"});
    std::vector<char *> envp;
    for (auto &e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    out_ = dir_ / "out.txt";
    err_ = dir_ / "err.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(posix_spawn(&pid_, player.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return true;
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
  size_t Count(const std::string &line) const {
    const std::string out = "\n" + Out();
    size_t n = 0;
    for (size_t at = out.find("\n" + line + "\n"); at != std::string::npos; at = out.find("\n" + line + "\n", at + 1))
      n++;
    return n;
  }
  // Waits until the line was printed more than `before` times; false after the time given.
  bool SawMore(const std::string &line, size_t before, int ms) const {
    for (int waited = 0; waited < ms; waited += 20) {
      if (Count(line) > before) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between looks at the sign
    }
    return false;
  }
  // xdotool steps on the player's window (%1), e.g. "mousemove --window %1 5 5 click 1".
  void Send(const std::string &steps) const {
    std::string cmd = "DISPLAY=" + display_ + " timeout 10 xdotool search --sync --onlyvisible --name Quenmoor " +
                      "windowfocus --sync %1 " + steps + " >/dev/null 2>&1";
    (void)!system(cmd.c_str());
  }
  // Held keys then stay one press each: the server repeats none.
  void NoAutoRepeat() const {
    if (Display *dpy = XOpenDisplay(display_.c_str())) {
      XAutoRepeatOff(dpy);
      XSync(dpy, False);
      XCloseDisplay(dpy);
    }
  }
  // xdotool steps on the whole screen, e.g. "mousemove 20 20 click 1"; true when they ran.
  bool SendToScreen(const std::string &steps) const {
    std::string cmd = "DISPLAY=" + display_ + " timeout 10 xdotool " + steps + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
  }
  // The steps, sent again while `line` does not show once more (a busy machine may map the
  // window late); only for steps that may be repeated harmlessly.
  bool SendUntil(const std::string &steps, const std::string &line) const {
    const size_t before = Count(line);
    for (int attempt = 0; attempt < 5; attempt++) {
      Send(steps);
      if (SawMore(line, before, 3000)) return true;
    }
    return false;
  }
  // A quit request ends the script's WaitEvent; true when the player then ended by itself.
  bool Quit() {
    kill(pid_, SIGINT);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status);
  }

 private:
  PlayerDir dir_;
  pid_t xvfb_ = -1, pid_ = -1;
  std::string display_, out_, err_;
};

std::string At(int x, int y) { return "mousemove --window %1 " + std::to_string(x) + " " + std::to_string(y) + " "; }

// SetDisplayAttributes({scalemode = 1, scalewidth = 1280, scaleheight = 960})   (scaled runs only)
// MakeButton(7, SIMPLEBUTTON, 5, 5, 1, 1, {onmousedown = pressed})
// InstallEventHandler({onmousedown = displaypressed})
// DebugPrint("ready"); loop: WaitEvent() goto loop
// pressed(msg): DebugPrint(msg.action, msg.id)      displaypressed(msg): DebugPrint("display")
const char kOnePixelButton[] = R"(
.func source="hit.qms" maxstack=12
  .k "makebutton" 7 0 5 1 "onmousedown" "debugprint" "ready" "waitevent" "installeventhandler" "setdisplayattributes" "scalemode" "scalewidth" "scaleheight" 1280 960
      GETGLOBAL 0 k10 @1
      NEWTABLE 1 0 3
      SETTABLE 1 k11 k4
      SETTABLE 1 k12 k14
      SETTABLE 1 k13 k15
      CALL 0 2 1
      GETGLOBAL 0 k0 @2
      LOADK 1 k1
      LOADK 2 k2
      LOADK 3 k3
      LOADK 4 k3
      LOADK 5 k4
      LOADK 6 k4
      NEWTABLE 7 0 1
      CLOSURE 8 p0
      SETTABLE 7 k5 8
      CALL 0 8 1
      GETGLOBAL 0 k9 @3
      NEWTABLE 1 0 1
      CLOSURE 2 p1
      SETTABLE 1 k5 2
      CALL 0 2 1
      GETGLOBAL 0 k6 @4
      LOADK 1 k7
      CALL 0 2 1
loop: GETGLOBAL 0 k8 @5
      CALL 0 1 1
      JMP loop
      RETURN 0 1
  .func params=1 maxstack=4 line=6
    .k "debugprint" "action" "id"
      GETGLOBAL 1 k0 @7
      GETTABLE 2 0 k1
      GETTABLE 3 0 k2
      CALL 1 3 1
      RETURN 0 1
  .end
  .func params=1 maxstack=4 line=8
    .k "debugprint" "display"
      GETGLOBAL 1 k0 @9
      LOADK 2 k1
      CALL 1 2 1
      RETURN 0 1
  .end
.end
)";

// A 1 x 1 button at picture pixel (5, 5), clicked around and on, on a plain display and on one
// scaled by 2 (window pixels 10 and 11 are picture pixel 5, 9 and 12 are not). Every click
// reaches the display's own handler first, which is the sign that the click was handled; only
// the clicks on the pixel reach the button, and always after the display's handler.
TEST(E2eButtons, OnePixelButtonHitOnPlainAndScaledDisplayUnderX) {
  struct Case {
    bool scaled;
    std::vector<std::pair<int, int>> misses, hits;  // window pixels
  } cases[] = {{false, {{4, 5}, {6, 5}, {5, 4}, {5, 6}}, {{5, 5}}},
               {true, {{9, 9}, {12, 12}, {12, 10}, {10, 12}, {9, 11}}, {{10, 10}, {11, 11}}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scaled ? "scaled by 2" : "plain");
    std::string script = kOnePixelButton;
    if (!c.scaled) {
      // Without the first line the display keeps its own size.
      size_t from = script.find("      GETGLOBAL 0 k10 @1"), to = script.find("      GETGLOBAL 0 k0 @2");
      script.erase(from, to - from);
    }
    XPlayer x;
    if (!x.Start(script)) GTEST_SKIP() << "no Xvfb or xdotool here";
    ASSERT_TRUE(x.SawMore("ready", 0, 15000)) << x.Err();
    for (auto [px, py] : c.misses) EXPECT_TRUE(x.SendUntil(At(px, py) + "click 1", "display")) << px << "," << py;
    EXPECT_EQ(x.Count("OnMouseDown 7"), 0u) << x.Out();
    for (size_t i = 0; i < c.hits.size(); i++) {
      auto [px, py] = c.hits[i];
      EXPECT_TRUE(x.SendUntil(At(px, py) + "click 1", "display")) << px << "," << py;
      EXPECT_TRUE(x.SawMore("OnMouseDown 7", i, 10000)) << px << "," << py;
    }
    EXPECT_TRUE(x.Quit()) << x.Err();
    const std::string out = x.Out();
    EXPECT_EQ(x.Count("OnMouseDown 7"), c.hits.size()) << out;
    // The display's handler always comes first: each button line follows a "display" line.
    for (size_t at = out.find("OnMouseDown 7\n"); at != std::string::npos; at = out.find("OnMouseDown 7\n", at + 1))
      EXPECT_EQ(out.compare(at - 8, 8, "display\n"), 0) << out;
  }
}

// MakeButton(1, SIMPLEBUTTON, 10, 10, 20, 20, {onmousedown = said, onmouseup = said})
// MakeButton(2, SIMPLEBUTTON, 50, 10, 20, 20, {onmouseover = said})
// MakeButton(3, SIMPLEBUTTON, 90, 10, 20, 20, {onmousedown = disables, onmouseup = said})
// InstallEventHandler({onmousedown = "down", onmouseup = "up", onmousemove = "move"} printed)
// DebugPrint("ready"); loop: WaitEvent() goto loop
// said(msg): DebugPrint(msg.action, msg.id)   disables(msg): said(msg); DisableButton(3)
const char kPressedButtons[] = R"(
.func source="press.qms" maxstack=14
  .k "makebutton" 1 0 10 20 "onmousedown" "onmouseup" 2 50 "onmouseover" 3 90 "installeventhandler" "onmousemove" "debugprint" "ready" "waitevent"
      GETGLOBAL 0 k0 @1
      LOADK 1 k1
      LOADK 2 k2
      LOADK 3 k3
      LOADK 4 k3
      LOADK 5 k4
      LOADK 6 k4
      NEWTABLE 7 0 2
      CLOSURE 8 p0
      SETTABLE 7 k5 8
      SETTABLE 7 k6 8
      CALL 0 8 1
      GETGLOBAL 0 k0 @2
      LOADK 1 k7
      LOADK 2 k2
      LOADK 3 k8
      LOADK 4 k3
      LOADK 5 k4
      LOADK 6 k4
      NEWTABLE 7 0 1
      CLOSURE 8 p0
      SETTABLE 7 k9 8
      CALL 0 8 1
      GETGLOBAL 0 k0 @3
      LOADK 1 k10
      LOADK 2 k2
      LOADK 3 k11
      LOADK 4 k3
      LOADK 5 k4
      LOADK 6 k4
      NEWTABLE 7 0 2
      CLOSURE 8 p4
      SETTABLE 7 k5 8
      CLOSURE 8 p0
      SETTABLE 7 k6 8
      CALL 0 8 1
      GETGLOBAL 0 k12 @4
      NEWTABLE 1 0 3
      CLOSURE 2 p1
      SETTABLE 1 k5 2
      CLOSURE 2 p2
      SETTABLE 1 k6 2
      CLOSURE 2 p3
      SETTABLE 1 k13 2
      CALL 0 2 1
      GETGLOBAL 0 k14 @5
      LOADK 1 k15
      CALL 0 2 1
loop: GETGLOBAL 0 k16 @6
      CALL 0 1 1
      JMP loop
      RETURN 0 1
  .func params=1 maxstack=4 line=7
    .k "debugprint" "action" "id"
      GETGLOBAL 1 k0 @7
      GETTABLE 2 0 k1
      GETTABLE 3 0 k2
      CALL 1 3 1
      RETURN 0 1
  .end
  .func params=1 maxstack=3 line=8
    .k "debugprint" "down"
      GETGLOBAL 1 k0 @8
      LOADK 2 k1
      CALL 1 2 1
      RETURN 0 1
  .end
  .func params=1 maxstack=3 line=9
    .k "debugprint" "up"
      GETGLOBAL 1 k0 @9
      LOADK 2 k1
      CALL 1 2 1
      RETURN 0 1
  .end
  .func params=1 maxstack=3 line=10
    .k "debugprint" "move"
      GETGLOBAL 1 k0 @10
      LOADK 2 k1
      CALL 1 2 1
      RETURN 0 1
  .end
  .func params=1 maxstack=4 line=11
    .k "debugprint" "action" "id" "disablebutton" 3
      GETGLOBAL 1 k0 @11
      GETTABLE 2 0 k1
      GETTABLE 3 0 k2
      CALL 1 3 1
      GETGLOBAL 1 k3 @12
      LOADK 2 k4
      CALL 1 2 1
      RETURN 0 1
  .end
.end
)";

// Presses and releases on the real player: a button held down keeps the buttons the mouse then
// passes over from hearing of it; a release elsewhere forgets the press, so a later release over
// the button (pressed outside) says nothing; a button disabled while pressed says nothing on the
// release. The display's own "up" is the sign that a release was handled.
TEST(E2eButtons, PressesReleasesAndHoverUnderX) {
  XPlayer x;
  if (!x.Start(kPressedButtons)) GTEST_SKIP() << "no Xvfb or xdotool here";
  ASSERT_TRUE(x.SawMore("ready", 0, 15000)) << x.Err();
  // The window is mapped and takes input once a move is reported (each try moves elsewhere).
  bool moved = false;
  for (int attempt = 0; attempt < 5 && !moved; attempt++) {
    x.Send(At(14 - attempt, 14));
    moved = x.SawMore("move", 0, 3000);
  }
  ASSERT_TRUE(moved) << x.Err();
  x.Send(At(15, 15) + "mousedown 1");
  ASSERT_TRUE(x.SawMore("OnMouseDown 1", 0, 10000)) << x.Out();
  // Held over button 2 for two moves, then released outside every button.
  for (int dx : {0, 1}) {
    const size_t moves = x.Count("move");
    x.Send(At(55 + dx, 15 + dx));
    EXPECT_TRUE(x.SawMore("move", moves, 10000));
  }
  x.Send(At(130, 60) + "mouseup 1");
  ASSERT_TRUE(x.SawMore("up", 0, 10000)) << x.Out();
  EXPECT_EQ(x.Count("OnMouseOver 2"), 0u) << x.Out();
  EXPECT_EQ(x.Count("OnMouseUp 1"), 0u) << x.Out();
  // Nothing held now: button 2 hears the mouse come over it.
  x.Send(At(55, 15));
  EXPECT_TRUE(x.SawMore("OnMouseOver 2", 0, 10000)) << x.Out();
  // Pressed outside, released over button 1.
  x.Send(At(130, 60) + "mousedown 1");
  EXPECT_TRUE(x.SawMore("down", 1, 10000)) << x.Out();
  x.Send(At(15, 15) + "mouseup 1");
  EXPECT_TRUE(x.SawMore("up", 1, 10000)) << x.Out();
  // Button 3 disables itself when pressed.
  x.Send(At(95, 15) + "mousedown 1");
  EXPECT_TRUE(x.SawMore("OnMouseDown 3", 0, 10000)) << x.Out();
  x.Send("mouseup 1");
  EXPECT_TRUE(x.SawMore("up", 2, 10000)) << x.Out();
  EXPECT_TRUE(x.Quit()) << x.Err();
  EXPECT_EQ(x.Count("OnMouseUp 1"), 0u) << x.Out();
  EXPECT_EQ(x.Count("OnMouseUp 3"), 0u) << x.Out();
  EXPECT_EQ(x.Count("OnMouseDown 1"), 1u) << x.Out();
}

// ExitOnError(False)
// MakeButton(1, SIMPLEBUTTON, 0, 0, 10, 10, {onmousedown = f}) twice; DumpButtons()
// MakeButton(2, SIMPLEBUTTON, 0, 0, 5, 5, {onmouseout = f}); DebugPrint(GetLastError())
// MakeButton(3, SIMPLEBUTTON, 0, 0, 5, 5, {}); DebugPrint(GetLastError())
// MakeButton(4, SIMPLEBUTTON, 0, 0, 5, 5, {OnMouseDown = f}); DebugPrint(GetLastError())
// DumpButtons()
const char kMadeButtons[] = R"(
.func source="mb.qms" maxstack=14
  .k "exitonerror" 0 "makebutton" 1 10 "onmousedown" "dumpbuttons" 2 5 "onmouseout" "debugprint" "getlasterror" 3 4 "OnMouseDown"
      GETGLOBAL 0 k0 @1
      LOADK 1 k1
      CALL 0 2 1
      GETGLOBAL 0 k2 @2
      LOADK 1 k3
      LOADK 2 k1
      LOADK 3 k1
      LOADK 4 k1
      LOADK 5 k4
      LOADK 6 k4
      NEWTABLE 7 0 1
      CLOSURE 8 p0
      SETTABLE 7 k5 8
      CALL 0 8 1
      GETGLOBAL 0 k2 @3
      LOADK 1 k3
      LOADK 2 k1
      LOADK 3 k1
      LOADK 4 k1
      LOADK 5 k4
      LOADK 6 k4
      NEWTABLE 7 0 1
      CLOSURE 8 p0
      SETTABLE 7 k5 8
      CALL 0 8 1
      GETGLOBAL 0 k6 @4
      CALL 0 1 1
      GETGLOBAL 0 k2 @5
      LOADK 1 k7
      LOADK 2 k1
      LOADK 3 k1
      LOADK 4 k1
      LOADK 5 k8
      LOADK 6 k8
      NEWTABLE 7 0 1
      CLOSURE 8 p0
      SETTABLE 7 k9 8
      CALL 0 8 1
      GETGLOBAL 0 k10 @6
      GETGLOBAL 1 k11
      CALL 1 1 0
      CALL 0 0 1
      GETGLOBAL 0 k2 @7
      LOADK 1 k12
      LOADK 2 k1
      LOADK 3 k1
      LOADK 4 k1
      LOADK 5 k8
      LOADK 6 k8
      NEWTABLE 7 0 0
      CALL 0 8 1
      GETGLOBAL 0 k10 @8
      GETGLOBAL 1 k11
      CALL 1 1 0
      CALL 0 0 1
      GETGLOBAL 0 k2 @9
      LOADK 1 k13
      LOADK 2 k1
      LOADK 3 k1
      LOADK 4 k1
      LOADK 5 k8
      LOADK 6 k8
      NEWTABLE 7 0 1
      CLOSURE 8 p0
      SETTABLE 7 k14 8
      CALL 0 8 1
      GETGLOBAL 0 k10 @10
      GETGLOBAL 1 k11
      CALL 1 1 0
      CALL 0 0 1
      GETGLOBAL 0 k6 @11
      CALL 0 1 1
      RETURN 0 1 @12
  .func params=1 maxstack=2 line=13
      RETURN 0 1 @13
  .end
.end
)";

// The same number made twice leaves one button; a table with only "onmouseout" makes one; an
// empty table, or one whose key is written "OnMouseDown", names no handler and is refused.
TEST(E2eButtons, MakeButtonReplacesAndMatchesHandlerNamesExactly) {
  PlayerDir d;
  ASSERT_TRUE(qmtools::WriteBytes(d / "mb.qma", AppletOf(kMadeButtons)));
  PlayerResult r = d.Run({"-QUIET", d / "mb.qma"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto dump = [](int n) { return "sizeof(qmBGPicButton): 100\nButtons: " + std::to_string(n) + "\n"; };
  const std::string out = r.out;
  const size_t first = out.find(dump(1) + "(1) Type: 0 - X1: 0 - Y1: 0 - X2: 9 - Y2: 9\n0\n1055\n1055\n");
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find(dump(2) + "(1) Type: 0 - X1: 0 - Y1: 0 - X2: 4 - Y2: 4\n(2) Type: 0 - X1: 0 - Y1: 0 - X2: 9 - Y2: 9\n"),
            std::string::npos)
      << out;
}

// InstallEventHandler({onmousemove = "move", onmousedown = "down"} printed)
// SetEventTimeout(100); DebugPrint("busy"); Wait(200); DebugPrint("waiting")
// loop: WaitEvent() goto loop
const char kMoveWhileBusy[] = R"(
.func source="stale.qms" maxstack=10
  .k "installeventhandler" "onmousemove" "onmousedown" "seteventtimeout" 100 "debugprint" "busy" "wait" "waiting" "waitevent" 200
      GETGLOBAL 0 k0 @1
      NEWTABLE 1 0 2
      CLOSURE 2 p0
      SETTABLE 1 k1 2
      CLOSURE 2 p1
      SETTABLE 1 k2 2
      CALL 0 2 1
      GETGLOBAL 0 k3 @2
      LOADK 1 k4
      CALL 0 2 1
      GETGLOBAL 0 k5 @3
      LOADK 1 k6
      CALL 0 2 1
      GETGLOBAL 0 k7 @4
      LOADK 1 k10
      CALL 0 2 1
      GETGLOBAL 0 k5 @5
      LOADK 1 k8
      CALL 0 2 1
loop: GETGLOBAL 0 k9 @6
      CALL 0 1 1
      JMP loop
      RETURN 0 1
  .func params=1 maxstack=3 line=7
    .k "debugprint" "move"
      GETGLOBAL 1 k0 @7
      LOADK 2 k1
      CALL 1 2 1
      RETURN 0 1
  .end
  .func params=1 maxstack=3 line=8
    .k "debugprint" "down"
      GETGLOBAL 1 k0 @8
      LOADK 2 k1
      CALL 1 2 1
      RETURN 0 1
  .end
.end
)";

// The mouse moved while the script is busy (four seconds of Wait) and clicked once it waits for
// events: with a time-out of 100 ms the move is too old to be reported, with one of a minute it
// is reported before the click.
TEST(E2eEventsUnderX, AMouseMoveOlderThanTheTimeOutIsNotReported) {
  for (int timeout : {100, 60000}) {
    SCOPED_TRACE(timeout);
    std::string script = kMoveWhileBusy;
    script.replace(script.find("\"seteventtimeout\" 100"), std::strlen("\"seteventtimeout\" 100"),
                   "\"seteventtimeout\" " + std::to_string(timeout));
    XPlayer x;
    if (!x.Start(script)) GTEST_SKIP() << "no Xvfb or xdotool here";
    ASSERT_TRUE(x.SawMore("busy", 0, 15000)) << x.Err();
    x.Send(At(30, 30));
    ASSERT_TRUE(x.SawMore("waiting", 0, 15000)) << x.Err();
    x.Send("click 1");
    ASSERT_TRUE(x.SawMore("down", 0, 10000)) << x.Out();
    EXPECT_TRUE(x.Quit()) << x.Err();
    const std::string out = x.Out();
    if (timeout == 100) EXPECT_EQ(out, "busy\nwaiting\ndown\n");
    else EXPECT_EQ(out, "busy\nwaiting\nmove\ndown\n");
  }
}

// SetEventTimeout(60000); CreateBGPic(2, 200, 100, $0000FF)
// CreateDisplay(2, {bgpic = 2, title = "Second", x = 0, y = 0}); OpenDisplay(2)
// SelectDisplay(2); InstallEventHandler({onmousedown = "two" printed})
// SelectDisplay(1); InstallEventHandler({onmousedown = "one" printed})
// DebugPrint("busy"); Wait(200); CloseDisplay(2); FreeDisplay(2); DebugPrint("waiting")
// loop: WaitEvent() goto loop
const char kSecondDisplay[] = R"(
.func source="two.qms" maxstack=12
  .k "createbgpic" 2 200 100 255 "createdisplay" "bgpic" "title" "Second" "x" 300 "opendisplay" "selectdisplay" "installeventhandler" "onmousedown" 1 "debugprint" "busy" "wait" "freedisplay" "waiting" "waitevent" "closedisplay" "y" 0 "seteventtimeout" 60000
      GETGLOBAL 0 k25 @1
      LOADK 1 k26
      CALL 0 2 1
      GETGLOBAL 0 k0
      LOADK 1 k1
      LOADK 2 k2
      LOADK 3 k3
      LOADK 4 k4
      CALL 0 5 1
      GETGLOBAL 0 k5 @2
      LOADK 1 k1
      NEWTABLE 2 0 5
      SETTABLE 2 k6 k1
      SETTABLE 2 k7 k8
      SETTABLE 2 k9 k24
      SETTABLE 2 k23 k24
      CALL 0 3 1
      GETGLOBAL 0 k11 @3
      LOADK 1 k1
      CALL 0 2 1
      GETGLOBAL 0 k12 @4
      LOADK 1 k1
      CALL 0 2 1
      GETGLOBAL 0 k13 @5
      NEWTABLE 1 0 1
      CLOSURE 2 p0
      SETTABLE 1 k14 2
      CALL 0 2 1
      GETGLOBAL 0 k12 @6
      LOADK 1 k15
      CALL 0 2 1
      GETGLOBAL 0 k13 @7
      NEWTABLE 1 0 1
      CLOSURE 2 p1
      SETTABLE 1 k14 2
      CALL 0 2 1
      GETGLOBAL 0 k16 @8
      LOADK 1 k17
      CALL 0 2 1
      GETGLOBAL 0 k18 @9
      LOADK 1 k3
      CALL 0 2 1
      GETGLOBAL 0 k22 @10
      LOADK 1 k1
      CALL 0 2 1
      GETGLOBAL 0 k19 @11
      LOADK 1 k1
      CALL 0 2 1
      GETGLOBAL 0 k16 @12
      LOADK 1 k20
      CALL 0 2 1
loop: GETGLOBAL 0 k21 @13
      CALL 0 1 1
      JMP loop
      RETURN 0 1
  .func params=1 maxstack=3 line=14
    .k "debugprint" "two"
      GETGLOBAL 1 k0 @14
      LOADK 2 k1
      CALL 1 2 1
      RETURN 0 1
  .end
  .func params=1 maxstack=3 line=15
    .k "debugprint" "one"
      GETGLOBAL 1 k0 @15
      LOADK 2 k1
      CALL 1 2 1
      RETURN 0 1
  .end
.end
)";

// A click on a second display while the script is busy (four seconds of Wait), taken before
// the script waits for events: reported when the display is still there, dropped when the script
// freed the display first; the main display's click comes through in both cases. The main
// window lies at (80, 60), the second one at (0, 0) on the screen, apart where they are clicked.
TEST(E2eEventsUnderX, AClickOnAFreedDisplayIsDropped) {
  for (bool freed : {false, true}) {
    SCOPED_TRACE(freed ? "freed" : "kept");
    std::string script = kSecondDisplay;
    if (!freed) {
      size_t from = script.find("      GETGLOBAL 0 k22 @10"), to = script.find("      GETGLOBAL 0 k16 @12");
      script.erase(from, to - from);
    }
    XPlayer x;
    if (!x.Start(script)) GTEST_SKIP() << "no Xvfb or xdotool here";
    ASSERT_TRUE(x.SawMore("busy", 0, 15000)) << x.Err();
    EXPECT_TRUE(x.SendToScreen("search --sync --onlyvisible --name Second"));
    x.SendToScreen("mousemove 20 20 click 1");
    ASSERT_TRUE(x.SawMore("waiting", 0, 15000)) << x.Err();
    x.SendToScreen("mousemove 400 300 click 1");
    ASSERT_TRUE(x.SawMore("one", 0, 10000)) << x.Out();
    EXPECT_TRUE(x.Quit()) << x.Err();
    // The kept display's click may come too early on a busy machine and outlive the event
    // time-out; a freed display's click must never come.
    if (freed) EXPECT_EQ(x.Out(), "busy\nwaiting\none\n");
    else EXPECT_TRUE(x.Out() == "busy\nwaiting\ntwo\none\n" || x.Out() == "busy\nwaiting\none\n") << x.Out();
  }
}

}  // namespace

// CreateKeyDown(1, "c"); InstallEventHandler({onkeydown = key, onkeyup = key}); DebugPrint("ready")
// hold: if IsKeyDown("9") <> 1 then goto hold
// DebugPrint("waiting")
// loop: WaitEvent() goto loop
// ONKEYDOWN1: DebugPrint("label") Return
// key(msg): DebugPrint(msg.action, msg.key)
const char kKeyLabelQueue[] = R"(
.func source="keylabel.qms" maxstack=10
  .k "createkeydown" 1 "c" "installeventhandler" "onkeydown" "onkeyup" "debugprint" "ready" "iskeydown" "9" "waiting" "waitevent" "label"
      GETGLOBAL 0 k0        @1
      LOADK     1 k1
      LOADK     2 k2
      CALL      0 3 1
      GETGLOBAL 0 k3        @2
      NEWTABLE  1 0 2
      CLOSURE   2 p0
      SETTABLE  1 k4 2
      SETTABLE  1 k5 2
      CALL      0 2 1
      GETGLOBAL 0 k6        @3
      LOADK     1 k7
      CALL      0 2 1
hold: GETGLOBAL 0 k8        @4
      LOADK     1 k9
      CALL      0 2 2
      EQ        0 0 k1
      JMP       hold
      GETGLOBAL 0 k6        @5
      LOADK     1 k10
      CALL      0 2 1
loop: GETGLOBAL 0 k11       @6
      CALL      0 1 1
      JMP       loop
      GETGLOBAL 0 k6        @7
      LOADK     1 k12
      CALL      0 2 1
      RETURN    0 1 1
  .func params=1 maxstack=4 line=8
    .k "debugprint" "action" "key"
      GETGLOBAL 1 k0        @8
      GETTABLE  2 0 k1
      GETTABLE  3 0 k2
      CALL      1 3 1
      RETURN    0 1
  .end
.end
)";
constexpr uint32_t kKeyLabelQueueLabel = 24;  // instruction index of the ONKEYDOWN1 routine

// Keys a, b, c and d typed while the script holds (9 held after them is the sign that they all
// reached the queue: the window handler takes them one by one, in order): the key-down label's jump for c takes the queued events up to and including
// c's press out of the queue, so a and b never reach the key handler, while c's release, d and
// a key typed later do, in order.
TEST(E2eEventsUnderX, AKeyLabelJumpTakesTheQueueUpToItsKey) {
  qmtools::AppletBuilder b;
  b.Version(5, 2);
  b.Includes({{1, 10, 0, "keylabel.qms"}});
  b.Labels({{"ONKEYDOWN1", kKeyLabelQueueLabel}});
  b.Bytecode(ChunkOf(kKeyLabelQueue));
  XPlayer x;
  if (!x.StartApplet(b.Bytes())) GTEST_SKIP() << "no Xvfb or xdotool here";
  ASSERT_TRUE(x.SawMore("ready", 0, 15000)) << x.Err();
  x.NoAutoRepeat();
  x.Send("key --delay 0 a b c d keydown 9");
  ASSERT_TRUE(x.SawMore("waiting", 0, 30000)) << x.Out() << x.Err();
  x.SendToScreen("keyup 9 key z");
  ASSERT_TRUE(x.SawMore("OnKeyUp z", 0, 15000)) << x.Out() << x.Err();
  EXPECT_EQ(x.Out(), "ready\nwaiting\nlabel\nOnKeyUp c\nOnKeyDown d\nOnKeyUp d\nOnKeyDown 9\nOnKeyUp 9\nOnKeyDown z\nOnKeyUp z\n");
}
