// Display windows on a real X server (Xvfb), with and without a window manager (openbox) that
// frames them: where the whole window stands, the frame the script reads, and a window sized
// from the corner of its content. What the server shows is read with xwininfo and xprop, the
// pointer driven with xdotool.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/xvfb_server.h"
#include "tests/player/e2e_util.h"
// After the test framework: Xlib's macros clash with it.
#include <dlfcn.h>
#include <X11/Xlib.h>

namespace {

constexpr double kDisplayType = 21;
constexpr double kAttrWidth = 0, kAttrMaxWidth = 2, kAttrMaxHeight = 3, kAttrX = 7, kAttrY = 8;
constexpr double kAttrBorderLeft = 24, kAttrBorderTop = 25, kAttrBorderRight = 26, kAttrBorderBottom = 27;
constexpr int kScreenW = 1024, kScreenH = 768;
const char kScreen[] = "1024x768x24";

std::string Output(const std::string &command) {
  std::string out;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

// The number after the label in xwininfo's listing, or -1.
int Field(const std::string &listing, const std::string &label) {
  const size_t at = listing.find(label);
  return at == std::string::npos ? -1 : std::atoi(listing.c_str() + at + label.size());
}

// The content of the window with that title, on the screen, as the server has it.
struct Content {
  int x = -1, y = -1, width = -1, height = -1;
};

Content ContentOf(const std::string &display, const std::string &title) {
  const std::string l = Output("xwininfo -display " + display + " -name " + title + " 2>/dev/null");
  return {Field(l, "Absolute upper-left X:"), Field(l, "Absolute upper-left Y:"), Field(l, "Width:"),
          Field(l, "Height:")};
}

// The frame the window manager tells on the window (left, right, top, bottom); empty when none.
std::vector<int> FrameExtentsOf(const std::string &display, const std::string &title) {
  const std::string p = Output("xprop -display " + display + " -name " + title + " _NET_FRAME_EXTENTS 2>/dev/null");
  int v[4];
  const size_t eq = p.find("= ");
  if (eq == std::string::npos || std::sscanf(p.c_str() + eq + 2, "%d, %d, %d, %d", &v[0], &v[1], &v[2], &v[3]) != 4)
    return {};
  return {v[0], v[1], v[2], v[3]};
}

// What the tests read the server with and drive the pointer by.
constexpr std::initializer_list<const char *> kTools = {"/usr/bin/xwininfo", "/usr/bin/xprop", "/usr/bin/xdotool"};

std::vector<uint8_t> AppletOfLines(const std::vector<ScriptLine> &lines) { return AppletOf(ScriptOf(lines)); }

// Runs the body once under openbox and once without a window manager, each time on a server of
// its own, skipping where the server or the tools cannot start.
void UnderOpenboxAndWithout(const std::function<void(const OwnXServer &server, bool framed)> &body) {
  for (const bool framed : {true, false}) {
    SCOPED_TRACE(framed ? "under openbox" : "without a window manager");
    OwnXServer server;
    if (const std::string why = server.Start(kScreen, framed, kTools); !why.empty()) GTEST_SKIP() << why;
    body(server, framed);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

size_t LineCount(const std::string &s) {
  size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

}  // namespace

// A display opened at 192, 144 and another moved to 100, 50: the whole window, frame included,
// stands there, the script reads that place and the frame's widths, and the largest display is
// the screen less the frame. The applet's own 640 x 480 display, opened before any window told
// its frame, is centred with its frame on the screen. Without a window manager there is no frame and the content itself
// stands there.
TEST(E2eWindowUnderX, TheWholeWindowStandsAtTheDisplaysPlace) {
  UnderOpenboxAndWithout([](const OwnXServer &server, bool framed) {
    const std::string &display = server.display;
    PlayerDir d;
    std::vector<ScriptLine> lines = {
        {true, "GetAttribute", {kDisplayType, 1, kAttrX}},
        {true, "GetAttribute", {kDisplayType, 1, kAttrY}},
        {false, "CreateDisplay", {2, ScriptArg::Table({{"x", 192}, {"y", 144}, {"width", 320}, {"height", 240},
                                                       {"title", "two"}})}},
        {false, "OpenDisplay", {2}},
    };
    for (double attr : {kAttrBorderLeft, kAttrBorderTop, kAttrBorderRight, kAttrBorderBottom, kAttrMaxWidth,
                        kAttrMaxHeight, kAttrX, kAttrY})
      lines.push_back({true, "GetAttribute", {kDisplayType, 2, attr}});
    lines.push_back({false, "CreateDisplay", {3, ScriptArg::Table({{"x", 500}, {"y", 300}, {"width", 200},
                                                                    {"height", 100}, {"title", "three"}})}});
    lines.push_back({false, "OpenDisplay", {3}});
    lines.push_back({false, "MoveDisplay", {100, 50}});
    lines.push_back({true, "GetAttribute", {kDisplayType, 3, kAttrX}});
    lines.push_back({true, "GetAttribute", {kDisplayType, 3, kAttrY}});
    lines.push_back({false, "Wait", {1500}});  // ended by the test once it has looked
    qmtools::WriteBytes(d / "w.qma", AppletOfLines(lines));

    std::vector<int> extents;
    Content two, three;
    auto looked = [&] {
      if (LineCount(ReadWholeFile(d / "stdout.txt")) < 12) return false;
      extents = framed ? FrameExtentsOf(display, "two") : std::vector<int>{0, 0, 0, 0};
      if (extents.size() != 4) return false;
      two = ContentOf(display, "two");
      three = ContentOf(display, "three");
      // Settled once both stand where they were put.
      return two.x == 192 + extents[0] && two.y == 144 + extents[2] && three.x == 100 + extents[0] &&
             three.y == 50 + extents[2];
    };
    const PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "w.qma"}, server.PlayerEnv(), "", looked);
    ASSERT_EQ(extents.size(), 4u) << r.err;
    const int left = extents[0], right = extents[1], top = extents[2], bottom = extents[3];
    if (framed) {
      EXPECT_GT(top, 0) << "openbox gives its windows a title bar";
    }
    EXPECT_EQ(r.out, std::to_string((kScreenW - 640 - left - right) / 2) + "\n" +
                         std::to_string((kScreenH - 480 - top - bottom) / 2) + "\n" + std::to_string(left) + "\n" + std::to_string(top) + "\n" + std::to_string(right) + "\n" +
                         std::to_string(bottom) + "\n" + std::to_string(kScreenW - left - right) + "\n" +
                         std::to_string(kScreenH - top - bottom) + "\n192\n144\n100\n50\n")
        << r.err;
    EXPECT_EQ(two.x, 192 + left);
    EXPECT_EQ(two.y, 144 + top);
    EXPECT_EQ(two.width, 320);
    EXPECT_EQ(three.x, 100 + left);
    EXPECT_EQ(three.y, 50 + top);
  });
}

// CreateDisplay(2, {x = 192, y = 144, width = 320, height = 240, title = "two", sizeable = 1})
// OpenDisplay(2)
// DebugPrint(GetAttribute(DISPLAY, 2, ATTRWIDTH))
// repeat Wait(1) until GetAttribute(DISPLAY, 2, ATTRWIDTH) == 520
// DebugPrint(IsLeftMouse()) DebugPrint(IsRightMouse())
// Wait(1500) -- ended by the test once it has read the two lines
const char kSizedTwice[] = R"(
.func source="s.qms" maxstack=16
  .k "createdisplay" 2 "x" 192 "y" 144 "width" 320 "height" 240 "title" "two" "sizeable" 1 "opendisplay" "debugprint" "getattribute" 21 0 "wait" 520 "isleftmouse" "isrightmouse" 1500
      GETGLOBAL 0 k0 @1
      LOADK 1 k1
      NEWTABLE 2 0 0
      SETTABLE 2 k2 k3
      SETTABLE 2 k4 k5
      SETTABLE 2 k6 k7
      SETTABLE 2 k8 k9
      SETTABLE 2 k10 k11
      SETTABLE 2 k12 k13
      CALL 0 3 1
      GETGLOBAL 0 k14 @2
      LOADK 1 k1
      CALL 0 2 1
      GETGLOBAL 0 k15 @3
      GETGLOBAL 1 k16
      LOADK 2 k17
      LOADK 3 k1
      LOADK 4 k18
      CALL 1 4 0
      CALL 0 0 1
loop: GETGLOBAL 0 k19 @4
      LOADK 1 k13
      CALL 0 2 1
      GETGLOBAL 0 k16 @5
      LOADK 1 k17
      LOADK 2 k1
      LOADK 3 k18
      CALL 0 4 2
      EQ 1 0 k20
      JMP done
      JMP loop
done: GETGLOBAL 0 k15 @6
      GETGLOBAL 1 k21
      CALL 1 1 0
      CALL 0 0 1
      GETGLOBAL 0 k15 @7
      GETGLOBAL 1 k22
      CALL 1 1 0
      CALL 0 0 1
      GETGLOBAL 0 k19 @8
      LOADK 1 k23
      CALL 0 2 1
      RETURN 0 1 @9
.end
)";

// Under a window manager, a press with the left or the right button in the bottom-right 20 x 20
// pixels of a sizeable display's content, dragged 100 pixels right and down, makes the window
// 100 pixels wider and higher, and the display as large. The presses are on the region's first
// pixel (x = width - 20, y = height - 20). The window manager takes the drag and its release:
// no button stays down for the script.
TEST(E2eWindowUnderX, APressInTheCornerOfASizeableDisplaySizesIt) {
  OwnXServer server;
  if (const std::string why = server.Start(kScreen, true, kTools); !why.empty()) GTEST_SKIP() << why;
  const std::string &display = server.display;
  PlayerDir d;
  qmtools::WriteBytes(d / "s.qma", AppletOf(kSizedTwice));
  auto run = [&](const std::string &args) { return std::system(("DISPLAY=" + display + " xdotool " + args).c_str()); };
  // Drags with the button from (x, y) of the content to 100 pixels right and down, moving the
  // pointer there until the window has the size wanted (the window manager takes the pointer
  // some time after the press), then lets go: the size the window reached.
  auto drag = [&](const Content &at, int button, int x, int y, int wantW, int wantH) {
    const int tx = at.x + x + 100, ty = at.y + y + 100;
    const std::string b = std::to_string(button);
    // The pointer comes to the press from a pixel away, as a hand brings it: the window hears of
    // it there (it heard nothing while the window manager had the pointer).
    const std::string px = std::to_string(at.x + x), py = std::to_string(at.y + y);
    run("mousemove " + std::to_string(at.x + x - 1) + " " + std::to_string(at.y + y - 1) + " mousemove " + px + " " +
        py + " mousedown " + b);
    Content now;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      run("mousemove " + std::to_string(tx - 1) + " " + std::to_string(ty - 1) + " mousemove " + std::to_string(tx) +
          " " + std::to_string(ty));
      now = ContentOf(display, "two");
      if (now.width == wantW && now.height == wantH) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between looks at the size
    }
    run("mouseup " + b);
    return now;
  };
  Content first, second;
  bool dragged = false;
  // The script tells the buttons' states once it has seen the second size.
  auto dragOnce = [&] {
    if (!dragged) {
      if (ReadWholeFile(d / "stdout.txt") != "320\n") return false;
      const Content at = ContentOf(display, "two");
      if (at.width != 320) return false;
      dragged = true;
      first = drag(at, 1, 300, 220, 420, 340);
      second = drag(at, 3, 400, 320, 520, 440);
    }
    return LineCount(ReadWholeFile(d / "stdout.txt")) >= 3;
  };
  const PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "s.qma"}, server.PlayerEnv(), "", dragOnce);
  EXPECT_EQ(r.out, "320\n0\n0\n") << r.err;
  EXPECT_EQ(first.width, 420);
  EXPECT_EQ(first.height, 340);
  EXPECT_EQ(second.width, 520);
  EXPECT_EQ(second.height, 440);
}

// Under a window manager, a borderless display at 10, 40 that gets a frame (the table gives no
// place) keeps its content where it was: the whole window now stands the frame's left and top
// widths further up and left.
TEST(E2eWindowUnderX, AFrameThatComesGoesRoundTheContent) {
  OwnXServer server;
  if (const std::string why = server.Start(kScreen, true, kTools); !why.empty()) GTEST_SKIP() << why;
  const std::string &display = server.display;
  PlayerDir d;
  qmtools::WriteBytes(d / "b.qma", AppletOfLines({
      {false, "CreateDisplay", {2, ScriptArg::Table({{"x", 10}, {"y", 40}, {"width", 320}, {"height", 240},
                                                     {"title", "two"}, {"borderless", 1}})}},
      {false, "OpenDisplay", {2}},
      {false, "SetDisplayAttributes", {ScriptArg::Table({{"borderless", 0}})}},
      {true, "GetAttribute", {kDisplayType, 2, kAttrX}},
      {true, "GetAttribute", {kDisplayType, 2, kAttrY}},
      {false, "Wait", {1500}},  // ended by the test once it has looked
  }));
  std::vector<int> extents;
  Content two;
  auto looked = [&] {
    if (LineCount(ReadWholeFile(d / "stdout.txt")) < 2) return false;
    extents = FrameExtentsOf(display, "two");
    two = ContentOf(display, "two");
    return extents.size() == 4 && extents[2] > 0 && two.x == 10 && two.y == 40;
  };
  const PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "b.qma"}, server.PlayerEnv(), "", looked);
  ASSERT_EQ(extents.size(), 4u) << r.err;
  EXPECT_GT(extents[2], 0) << "openbox gives its windows a title bar";
  EXPECT_EQ(r.out, std::to_string(10 - extents[0]) + "\n" + std::to_string(40 - extents[2]) + "\n") << r.err;
  EXPECT_EQ(two.x, 10);
  EXPECT_EQ(two.y, 40);
}

// MovePointer puts the pointer at a place of the display's content, and MouseX and MouseY read
// the pointer where it is, also outside the window (left of it, below it, above it), with and
// without a frame round the window. The last place is checked against the server's own
// pointer.
TEST(E2eWindowUnderX, MouseReadsThePointerAlsoOutsideTheWindow) {
  UnderOpenboxAndWithout([](const OwnXServer &server, bool) {
    const std::string &display = server.display;
    PlayerDir d;
    const int places[][2] = {{100, 50}, {700, -20}, {-5, 600}};
    std::vector<ScriptLine> lines;
    std::string expected;
    for (const auto &p : places) {
      lines.push_back({false, "MovePointer", {double(p[0]), double(p[1])}});
      lines.push_back({true, "MouseX", {}});
      lines.push_back({true, "MouseY", {}});
      expected += std::to_string(p[0]) + "\n" + std::to_string(p[1]) + "\n";
    }
    lines.push_back({false, "Wait", {1500}});  // ended by the test once it has looked
    qmtools::WriteBytes(d / "m.qma", AppletOfLines(lines));
    Content content;
    std::string pointer;
    auto looked = [&] {
      if (LineCount(ReadWholeFile(d / "stdout.txt")) < 6) return false;
      content = ContentOf(display, "Quenmoor");
      pointer = Output("DISPLAY=" + display + " xdotool getmouselocation --shell 2>/dev/null | head -n 2 | tr '\\n' ' '");
      return content.x >= 0;
    };
    const PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "m.qma"}, server.PlayerEnv(), "", looked);
    EXPECT_EQ(r.out, expected) << r.err;
    EXPECT_EQ(pointer, "X=" + std::to_string(content.x - 5) + " Y=" + std::to_string(content.y + 600) + " ");
  });
}

// The desktop's message box stands over the window of the display that has the focus, here moved
// away from the middle of the screen: centred across that window (the message box library
// chooses the height). Under a window manager, which gives the new window the focus.
TEST(E2eWindowUnderX, AMessageBoxStandsOverTheFocusedWindow) {
  OwnXServer server;
  if (const std::string why = server.Start(kScreen, true, kTools); !why.empty()) GTEST_SKIP() << why;
  const std::string &display = server.display;
  PlayerDir d;
  qmtools::WriteBytes(d / "m.qma", AppletOfLines({{false, "MoveDisplay", {30, 40}},
                                                  {false, "Wait", {10}},
                                                  {false, "SystemRequest", {"PlacedBox", "A box over its window", "OK"}}}));
  Content window, box;
  // The box may be read before the window manager has placed it: the sign is the box standing
  // across the window, and one that never does fails on the last reading.
  auto looked = [&] {
    window = ContentOf(display, "Quenmoor");
    box = ContentOf(display, "PlacedBox");
    return window.x >= 0 && box.x >= 0 && box.width > 0 &&
           std::abs((box.x + box.width / 2) - (window.x + window.width / 2)) <= 2;
  };
  const PlayerResult r = d.Run({"-QUIET", d / "m.qma"}, server.PlayerEnv(), "", looked);
  ASSERT_GE(box.x, 0) << "no box was seen\n" << r.err;
  EXPECT_NEAR(box.x + box.width / 2, window.x + window.width / 2, 2) << "across the window at " << window.x;
}

namespace {

// The X server's screen saver as its extension tells it: On, and the idle time in ms, through
// libXss opened here (the test links no more than Xlib).
struct SaverState {
  bool known = false, on = false;
  unsigned long idleMs = 0;
};

SaverState SaverOf(Display *dpy) {
  struct Info {  // XScreenSaverInfo
    Window window;
    int state, kind;
    unsigned long tilOrSince, idle, eventMask;
  };
  static void *xss = dlopen("libXss.so.1", RTLD_NOW);
  if (!xss) return {};
  using Query = int (*)(Display *, Drawable, Info *);
  auto query = reinterpret_cast<Query>(dlsym(xss, "XScreenSaverQueryInfo"));
  Info info{};
  if (!query || !query(dpy, DefaultRootWindow(dpy), &info)) return {};
  return {true, info.state == 1, info.idle};
}

// Starts an X server of the test's own and opens a connection to it that reads its screen
// saver (*dpy, for the caller to close); skips where the saver cannot be asked.
void OpenSaverServer(OwnXServer &server, Display **dpy) {
  if (const std::string why = server.Start(kScreen, false, kTools); !why.empty()) GTEST_SKIP() << why;
  *dpy = XOpenDisplay(server.display.c_str());
  ASSERT_NE(*dpy, nullptr);
  if (!SaverOf(*dpy).known) {
    XCloseDisplay(*dpy);
    *dpy = nullptr;
    GTEST_SKIP() << "the server's screen saver cannot be asked here";
  }
}

}  // namespace

// A display that keeps the screen on holds the server's screen saver off while its window is
// open, long past the saver's time-out without input; a display that does not lets it come.
TEST(E2eWindowUnderX, AKeepScreenOnDisplayHoldsTheScreenSaverOff) {
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "keepscreenon" : "plain");
    OwnXServer server;
    Display *dpy = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenSaverServer(server, &dpy));
    if (IsSkipped()) return;
    PlayerDir d;
    qmtools::WriteBytes(d / "k.qma", AppletOfLines({
        {false, "CreateDisplay",
         {2, ScriptArg::Table({{"width", 200}, {"height", 100}, {"keepscreenon", kept ? 1 : 0}, {"title", "kept"}})}},
        {false, "OpenDisplay", {2}},
        {false, "DebugPrint", {"ready"}},
        {false, "Wait", {60000, 1}},  // milliseconds; ended by the test once it has looked
    }));
    bool timed = false, on = false;
    unsigned long idleWhileOff = 0;
    auto looked = [&] {
      if (ReadWholeFile(d / "stdout.txt").find("ready\n") == std::string::npos) return false;
      if (!timed) {  // a saver due after one second without input
        XSetScreenSaver(dpy, 1, 0, DontPreferBlanking, AllowExposures);
        XSync(dpy, False);
        timed = true;
      }
      const SaverState s = SaverOf(dpy);
      if (s.on) on = true;
      else idleWhileOff = std::max(idleWhileOff, s.idleMs);
      return on || idleWhileOff > 3000;
    };
    const PlayerResult r = d.Run({"-QUIET", d / "k.qma"}, server.PlayerEnv(), "", looked);
    XCloseDisplay(dpy);
    EXPECT_EQ(on, !kept) << "idle " << idleWhileOff << " ms\n" << r.out << r.err;
  }
}

// Closing the display that kept the screen on lets the screen saver come again while the player
// runs on: held off while the window is open (four seconds, past a one-second time-out), on soon
// after CloseDisplay, whether another display stays open or the closed one was the last window.
TEST(E2eWindowUnderX, ClosingAKeepScreenOnDisplayLetsTheScreenSaverCome) {
  for (const bool last : {true, false}) {
    SCOPED_TRACE(last ? "the last window" : "another window stays");
    OwnXServer server;
    Display *dpy = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenSaverServer(server, &dpy));
    if (IsSkipped()) return;
    PlayerDir d;
    // The last window: the first display itself is made to keep the screen on, and closed.
    std::vector<ScriptLine> lines;
    const double id = last ? 1 : 2;
    if (last) {
      lines.push_back({false, "SetDisplayAttributes", {ScriptArg::Table({{"keepscreenon", 1}})}});
    } else {
      lines.push_back({false, "CreateDisplay",
                       {2, ScriptArg::Table({{"width", 200}, {"height", 100}, {"keepscreenon", 1}, {"title", "kept"}})}});
      lines.push_back({false, "OpenDisplay", {2}});
    }
    lines.push_back({false, "DebugPrint", {"open"}});
    lines.push_back({false, "Wait", {4000, 1}});  // milliseconds
    lines.push_back({false, "CloseDisplay", {id}});
    lines.push_back({false, "DebugPrint", {"closed"}});
    lines.push_back({false, "Wait", {60000, 1}});  // ended by the test once it has looked
    qmtools::WriteBytes(d / "k.qma", AppletOfLines(lines));
    bool timed = false, onWhileOpen = false, onAfterClose = false;
    auto sign = [&] {
      const std::string out = ReadWholeFile(d / "stdout.txt");
      if (out.find("open\n") == std::string::npos) return false;
      if (!timed) {  // a saver due after one second without input
        XSetScreenSaver(dpy, 1, 0, DontPreferBlanking, AllowExposures);
        XSync(dpy, False);
        timed = true;
      }
      const bool on = SaverOf(dpy).on;
      if (out.find("closed\n") == std::string::npos) {
        onWhileOpen = onWhileOpen || on;
        return false;
      }
      onAfterClose = on;
      return on;
    };
    const PlayerResult r = d.Run({"-QUIET", d / "k.qma"}, server.PlayerEnv(), "", sign);
    XCloseDisplay(dpy);
    EXPECT_FALSE(onWhileOpen) << r.out << r.err;
    EXPECT_TRUE(onAfterClose) << r.out << r.err;
  }
}

// HideDisplay and ShowDisplay back to back under a window manager: the window manager carries
// out the minimise after the player has asked for the window back, and the window must come back
// all the same. The test waits until openbox has handled a request of its own sent after the
// player's (it puts the window above the others), then reads the window's state.
TEST(E2eWindowUnderX, ShowDisplayRightAfterHideDisplayBringsTheWindowBack) {
  OwnXServer server;
  if (const std::string why = server.Start(kScreen, true, kTools); !why.empty()) GTEST_SKIP() << why;
  const std::string &display = server.display;
  PlayerDir d;
  qmtools::WriteBytes(d / "h.qma", AppletOfLines({
      {false, "CreateDisplay", {2, ScriptArg::Table({{"width", 200}, {"height", 100}, {"title", "back"}})}},
      {false, "OpenDisplay", {2}},
      {false, "HideDisplay", {}},
      {false, "ShowDisplay", {}},
      // A grab of the window answers only after everything the player sent before it arrived.
      {false, "SaveSnapshot", {std::string(d / "grab.bmp")}},
      {false, "DebugPrint", {"shown"}},
      {false, "Wait", {60000, 1}},  // milliseconds; ended by the test once it has looked
  }));
  Display *dpy = XOpenDisplay(display.c_str());
  ASSERT_NE(dpy, nullptr);
  const Atom netState = XInternAtom(dpy, "_NET_WM_STATE", False);
  const Atom above = XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False);
  bool asked = false;
  std::string state;
  auto looked = [&] {
    if (ReadWholeFile(d / "stdout.txt").find("shown\n") == std::string::npos) return false;
    const Window w = Window(std::strtoul(
        Output("xwininfo -display " + display + " -name back 2>/dev/null | sed -n 's/.*Window id: \\(0x[0-9a-f]*\\).*/\\1/p'")
            .c_str(),
        nullptr, 16));
    if (!w) return false;
    if (!asked) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = w;
      e.xclient.message_type = netState;
      e.xclient.format = 32;
      e.xclient.data.l[0] = 1;  // add
      e.xclient.data.l[1] = long(above);
      e.xclient.data.l[3] = 1;  // from an application
      XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
      XSync(dpy, False);
      asked = true;
    }
    state = Output("xprop -display " + display + " -name back WM_STATE _NET_WM_STATE 2>/dev/null");
    return state.find("_NET_WM_STATE_ABOVE") != std::string::npos;
  };
  const PlayerResult r = d.Run({"-QUIET", d / "h.qma"}, server.PlayerEnv(), "", looked);
  XCloseDisplay(dpy);
  ASSERT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state << r.out << r.err;
  EXPECT_NE(state.find("window state: Normal"), std::string::npos) << state;
  EXPECT_EQ(state.find("_NET_WM_STATE_HIDDEN"), std::string::npos) << state;
}

// Under a window manager a fixed display's window offers no move (the window manager's list of
// what the user may do with it), while a plain one does, and the script itself still moves the
// fixed window where it asks. A nohide window the user minimises comes straight back, where a
// plain one stays down.
TEST(E2eWindowUnderX, FixedAndNoHideWindowsKeepTheirPlace) {
  OwnXServer server;
  if (const std::string why = server.Start(kScreen, true, kTools); !why.empty()) GTEST_SKIP() << why;
  const std::string &display = server.display;
  auto opened = [](double id, const char *title, const char *flag) {
    std::vector<std::pair<std::string, ScriptArg>> tags = {{"width", 160}, {"height", 90}, {"title", title}};
    if (flag) tags.push_back({flag, 1});
    return std::vector<ScriptLine>{{false, "CreateDisplay", {id, ScriptArg::Table(tags)}}, {false, "OpenDisplay", {id}}};
  };
  std::vector<ScriptLine> lines;
  for (auto part : {opened(2, "fixedwin", "fixed"), opened(3, "nohidewin", "nohide"), opened(4, "plainwin", nullptr)})
    lines.insert(lines.end(), part.begin(), part.end());
  lines.push_back({false, "SelectDisplay", {2}});
  lines.push_back({false, "MoveDisplay", {300, 250}});
  lines.push_back({false, "DebugPrint", {"shown"}});
  lines.push_back({false, "Wait", {60000, 1}});  // milliseconds; ended by the test once it has looked
  PlayerDir d;
  qmtools::WriteBytes(d / "f.qma", AppletOfLines(lines));
  std::string fixed, plain, nohideState, plainState;
  Content moved;
  bool minimised = false;
  auto state = [&](const char *title) { return Output("xprop -display " + display + " -name " + title + " WM_STATE 2>/dev/null"); };
  auto looked = [&] {
    if (ReadWholeFile(d / "stdout.txt").find("shown\n") == std::string::npos) return false;
    if (!minimised) {
      auto actions = [&](const char *title) {
        return Output("xprop -display " + display + " -name " + title + " _NET_WM_ALLOWED_ACTIONS 2>/dev/null");
      };
      fixed = actions("fixedwin"), plain = actions("plainwin");
      moved = ContentOf(display, "fixedwin");
      if (plain.find("_NET_WM_ACTION_MOVE") == std::string::npos || moved.x < 300) return false;
      // In this order: once the plain window is down, the window manager has taken both asks.
      for (const char *title : {"nohidewin", "plainwin"})
        std::system(("DISPLAY=" + display + " xdotool search --name " + title + " windowminimize >/dev/null 2>&1").c_str());
      minimised = true;
      return false;
    }
    nohideState = state("nohidewin"), plainState = state("plainwin");
    return plainState.find("Iconic") != std::string::npos && nohideState.find("Normal") != std::string::npos;
  };
  const PlayerResult r = d.Run({"-QUIET", d / "f.qma"}, server.PlayerEnv(), "", looked);
  ASSERT_NE(plain.find("_NET_WM_ACTION_MOVE"), std::string::npos) << plain << r.out << r.err;
  EXPECT_EQ(fixed.find("_NET_WM_ACTION_MOVE"), std::string::npos) << fixed;
  EXPECT_NE(fixed.find("_NET_WM_ACTION_MINIMIZE"), std::string::npos) << fixed;
  // The frame's corner stands at 300, 250: the content lies within the frame's widths of it.
  EXPECT_GE(moved.x, 300);
  EXPECT_LT(moved.x, 340);
  EXPECT_GE(moved.y, 250);
  EXPECT_LT(moved.y, 300);
  EXPECT_NE(plainState.find("Iconic"), std::string::npos) << plainState;
  EXPECT_NE(nohideState.find("Normal"), std::string::npos) << nohideState;
}
