// Window events a script hears under a real X server with a window manager (Xvfb + openbox): a
// window that goes to the dock and comes back, whether the script or the user sends it there.
#include <string>
#include <vector>

#include "tests/platform/xvfb_server.h"
#include "tests/player/e2e_util.h"
// Last: it brings Xlib's macros.
#include "tests/player/e2e_xplayer.h"

namespace {

// A script whose "hidewindow" and "showwindow" handlers print the message's action; body is
// assembly run after they are installed, with k4 "ready", k5 "waitevent", k6 "hidedisplay",
// k7 "showdisplay", k8 "done" and k3 "debugprint".
std::string PrintingWindowEvents(const std::string &body) {
  return ".func source=\"w.qms\" maxstack=8\n"
         "  .k \"installeventhandler\" \"hidewindow\" \"showwindow\" \"debugprint\" \"ready\" \"waitevent\"\n"
         "  .k \"hidedisplay\" \"showdisplay\" \"done\"\n"
         "      GETGLOBAL 0 k0 @1\n"
         "      NEWTABLE 1 0 0\n"
         "      CLOSURE 2 p0\n"
         "      SETTABLE 1 k1 2\n"
         "      SETTABLE 1 k2 2\n"
         "      CALL 0 2 1\n" +
         body +
         "      GETGLOBAL 0 k3\n"
         "      LOADK 1 k8\n"
         "      CALL 0 2 1\n"
         "      RETURN 0 1\n"
         "  .func line=1 maxstack=4 params=1\n"
         "    .k \"debugprint\" \"action\"\n"
         "      GETGLOBAL 1 k0\n"
         "      GETTABLE 2 0 k1\n"
         "      CALL 1 2 1\n"
         "      RETURN 0 1\n"
         "  .end\n"
         ".end\n";
}

std::string Call(const std::string &k) { return "      GETGLOBAL 0 " + k + "\n      CALL 0 1 1\n"; }

// HideWindow when the window goes, ShowWindow when it comes back: by HideDisplay and
// ShowDisplay, and by the user (minimised, then brought back by the window manager). ShowDisplay
// opens the display before the window system reports the window back, which must not swallow
// the event.
TEST(E2eWindowEvents, HidingAndShowingTheWindowReachTheScript) {
  struct Case {
    const char *name;
    bool byScript;
  };
  for (const Case &c : {Case{"HideDisplay and ShowDisplay", true}, Case{"the user minimises and restores", false}}) {
    SCOPED_TRACE(c.name);
    XPlayer x;
    const std::string body = c.byScript ? Call("k6") + Call("k5") + Call("k7") + Call("k5")
                                        : "      GETGLOBAL 0 k3\n      LOADK 1 k4\n      CALL 0 2 1\n" + Call("k5") +
                                              Call("k5");
    if (const std::string why = x.Start(PrintingWindowEvents(body), {}, true); !why.empty()) GTEST_SKIP() << why;
    if (!c.byScript) {
      ASSERT_TRUE(x.Saw("ready\n", 30000)) << x.Out() << x.Err();
      const Window w = x.PlayerWindow();
      ASSERT_NE(w, Window(0));
      x.Xdo("windowminimize");
      ASSERT_TRUE(x.Saw("HideWindow\n", 30000)) << x.Out() << x.Err();
      x.Shell("xdotool windowactivate " + std::to_string(w));
    }
    ASSERT_TRUE(x.Saw("done\n", 30000)) << x.Out() << x.Err();
    EXPECT_EQ(x.Out(), std::string(c.byScript ? "" : "ready\n") + "HideWindow\nShowWindow\ndone\n");
  }
}

}  // namespace
