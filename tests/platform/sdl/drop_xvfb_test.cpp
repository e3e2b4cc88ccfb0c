// Files dropped on a real window (Xvfb) by a drag source speaking the X drag-and-drop protocol:
// the drop event carries the place the source named, not the pointer's last place in the window.
#include <poll.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "xvfb_fixture.h"
// Xlib's macros (None, Status, ...) would clash with the test framework's names: after it.
#include <SDL_syswm.h>

#include "tests/platform/xdnd_source.h"

namespace sdltest {
namespace {

class XvfbDropTest : public XvfbDesktopTest {};

TEST_F(XvfbDropTest, DropEventCarriesTheDropPoint) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(pw->window, &info)) << SDL_GetError();
  ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
  // The drop reaches the queue only for a display that handles it.
  display->handlers[DISPH_ONDROPFILE].function = 1;
  int wx = 0, wy = 0;
  SDL_GetWindowPosition(pw->window, &wx, &wy);
  // The pointer was last seen elsewhere in the window.
  pw->pointerX = 5;
  pw->pointerY = 6;
  struct Case {
    int x, y;
  } cases[] = {{100, 50}, {17, 180}};
  for (const Case &c : cases) {
    bool dropped = false;
    std::thread source([&] { dropped = DropFileAt(info.info.x11.window, wx + c.x, wy + c.y, "file:///tmp/a.txt\r\n"); });
    std::vector<Ev> seen;
    const double end = GetTimeSeconds() + 60;
    while (GetTimeSeconds() < end && seen.empty()) {
      Wait(20);
      for (const Ev &e : TakeEvents())
        if (e.type == 14) seen.push_back(e);
    }
    source.join();
    EXPECT_TRUE(dropped) << c.x << "," << c.y;
    ASSERT_EQ(seen.size(), 1u) << c.x << "," << c.y;
    EXPECT_EQ(seen[0], (Ev{14, uint32_t(c.x), uint32_t(c.y), 0}));
  }
  display->handlers[DISPH_ONDROPFILE].function = kNoHandler;
}

}  // namespace
}  // namespace sdltest
