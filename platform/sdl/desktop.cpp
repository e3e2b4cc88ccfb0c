#include "platform/desktop.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include "platform/joystick.h"
#include "platform/present.h"
#include "platform/process.h"
#include "platform/sdl/sdl_internal.h"
#include "platform/timers.h"
#include "platform/window.h"
#include "runtime/errcodes.h"

namespace {

// The process's one SDL session (sdl_internal.h).
qmSdlState gSdl;

// Without an absolute runtime folder (or socket path) the Wayland client library can reach no
// compositor, and says so on standard error while the drivers are probed: unless the user
// named a driver, the others are tried in their usual order without it.
void SkipUnreachableWayland() {
  const char *chosen = SDL_GetHint(SDL_HINT_VIDEODRIVER);  // the environment's, when set
  if (chosen && *chosen) return;
  const char *runtime = std::getenv("XDG_RUNTIME_DIR"), *socket = std::getenv("WAYLAND_DISPLAY");
  if ((runtime && runtime[0] == '/') || (socket && socket[0] == '/')) return;
  std::string drivers;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); i++) {
    const char *name = SDL_GetVideoDriver(i);
    if (!name || SDL_strcasecmp(name, "wayland") == 0) continue;
    if (!drivers.empty()) drivers += ',';
    drivers += name;
  }
  // Over an empty SDL_VIDEODRIVER, which would otherwise win and mean "probe them all".
  if (!drivers.empty()) SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, drivers.c_str(), SDL_HINT_OVERRIDE);
}
// Xlib's own handler ends the process on any protocol error. A wake-up or message sent to one
// of our windows just as it is being destroyed (another thread's event on the way out) fails
// with BadWindow: the window is gone and there is nothing left to tell it, so that one error
// is passed over; every other error goes on to the handler that was there before, which
// Xlib keeps one of per process.
XErrorHandler gPreviousXErrorHandler = nullptr;
int PassOverVanishedWindows(Display *dpy, XErrorEvent *e) {
  if (e->error_code == BadWindow && e->request_code == X_SendEvent) return 0;
  return gPreviousXErrorHandler ? gPreviousXErrorHandler(dpy, e) : 0;
}
}  // namespace

qmSdlState &SdlState() { return gSdl; }

uint32_t InitDesktop() {
  qmSdlState &sdl = SdlState();
  if (sdl.desktop.started) return 0;
  // The close box of the last window must reach the script as a close event, not as a quit.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // A press on a window that does not have the focus yet is a press like any other: the window
  // manager gives it the focus and the script still gets its button event. Left alone, the X11
  // backend drops a press that comes with the focus, so the first click on another display
  // would be lost.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // The player makes every picture itself: a window's pixels go to the window system as they
  // are (shared memory on X11), not through a GL texture. That would load a GL driver only to
  // copy the same pixels; without a graphics card it is a software renderer with a compiler and
  // threads of its own, some 75 MB more for every applet that opens a window. The user's own
  // setting of the same name still wins.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SkipUnreachableWayland();
  // Before the video driver starts, so that its own safety net passes errors on to this one.
  if (!gPreviousXErrorHandler) gPreviousXErrorHandler = XSetErrorHandler(PassOverVanishedWindows);
  if (InitSdlSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return ERR_XDISPLAY;
  uint32_t type = SDL_RegisterEvents(1);
  if (type == UINT32_MAX) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    return ERR_XDISPLAY;
  }
  sdl.desktop.wakeEventType = type;
  sdl.desktop.started = true;
  sdl.pumpThread = SDL_ThreadID();
  SDL_StartTextInput();
  WatchDropPoints(true);
  return 0;
}

void ShutdownDesktop() {
  qmSdlState &sdl = SdlState();
  FreeAllPlatformTimers();
  ReleaseJoysticks();
  if (sdl.desktop.started) {
    FreeStandardPointers();
    // Closing the video takes every window's surface with it.
    for (qmPlatformWindow *pw = sdl.windows; pw; pw = pw->next) RestoreHeldPixels(pw);
    WatchDropPoints(false);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  }
  sdl.desktop = {false, 0, 0, 0, 1, 60, 0, false, {}};
  sdl.stickyQuit = 0;
  sdl.wakePending = 0;
}

bool DesktopStarted() { return SdlState().desktop.started; }

void SetDesktopClock(void (*now)(qmTimeval *out), void (*sleepMicros)(uint32_t us)) {
  qmSdlState &sdl = SdlState();
  sdl.clock = now;
  sdl.sleep = sleepMicros;
}

bool DesktopClockIsReal() { return SdlState().clock == nullptr; }

uint64_t DesktopMicros() {
  qmSdlState &sdl = SdlState();
  if (sdl.clock) {
    qmTimeval t;
    sdl.clock(&t);
    return uint64_t(t.seconds) * 1000000u + t.microseconds;
  }
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

uint64_t DesktopClockMicros() { return DesktopMicros(); }

void DesktopSleepMicros(uint32_t us) {
  qmSdlState &sdl = SdlState();
  if (sdl.sleep) {
    sdl.sleep(us);
    return;
  }
  // A quit cuts the sleep short: a frame paced at one a second must not hold the player.
  SleepUnlessQuit(us);
}

void SetPlatformAttr(int32_t selector, int32_t value) {
  qmSdlState &sdl = SdlState();
  switch (selector) {
  case PLATATTR_CTRLCQUIT: sdl.desktop.ctrlCQuit = value != 0; break;
  case PLATATTR_LEFTMOUSEQUIT: sdl.desktop.leftMouseQuit = value != 0; break;
  case PLATATTR_ESCAPEQUIT: sdl.desktop.escapeQuit = value != 0; break;
  case PLATATTR_FRAMERATE: sdl.desktop.frameLimit = value > 0 ? value : 0; break;
  default: break;
  }
}

// Before a window has told the screen's rate it counts as unknown.
int32_t GetRefreshRate() { return SdlState().desktop.refreshRate > 0 ? SdlState().desktop.refreshRate : 60; }
int32_t GetCurrentFrameRate() {
  const qmDesktopState &d = SdlState().desktop;
  return d.frameLimit ? d.frameLimit : GetRefreshRate();
}
bool FrameRateLimitOn() { return SdlState().desktop.frameLimit != 0; }
void SetRefreshRate(int32_t hz) { SdlState().desktop.refreshRate = hz > 0 ? hz : 60; }

uint32_t GetQualifierKeys() {
  uint32_t q = 0x80000000u;
  if (!SdlState().desktop.started) return q;
  SDL_Keymod m = SDL_GetModState();
  if (m & KMOD_SHIFT) q |= 0x10000;
  if (m & KMOD_ALT) q |= 0x40000;
  if (m & KMOD_GUI) q |= 0x100000;
  if (m & KMOD_CTRL) q |= 0x400000;
  return q;
}

int32_t GetPlatformAttr(void *object, int32_t selector) {
  qmSdlState &sdl = SdlState();
  SDL_DisplayMode mode{};
  bool haveMode = sdl.desktop.started && SDL_GetDesktopDisplayMode(0, &mode) == 0;
  switch (selector) {
  case 5: return haveMode && SDL_BITSPERPIXEL(mode.format) <= 16 ? 16 : 32;
  case 6:
  case 7: {
    const qmPlatformWindow *pw = sdl.windows;
    while (pw && (!object || pw->owner != object)) pw = pw->next;
    if (!pw) return 0;
    return selector == 6 ? pw->pointerX : pw->pointerY;
  }
  case 12:
  case 13: return 16;
  case 14: return haveMode ? mode.w : 0;
  case 15: return haveMode ? mode.h : 0;
  case 16: return GetCurrentFrameRate();
  case 20: return 1;
  case 22: {
    int32_t r[4];
    GetWorkArea(r);
    return r[1];
  }
  case 23:
    if (object) GetWorkArea(static_cast<int32_t *>(object));
    return 0;
  default: return 0;
  }
}

int32_t WindowsOnReadableScreen() {
  const char *driver = SdlState().desktop.started ? SDL_GetCurrentVideoDriver() : nullptr;
  return driver && std::strcmp(driver, "x11") == 0 ? 1 : 0;
}

// Here rather than beside the X reader, so that every program holding the desktop layer has it.
// Drawing reaches a window's surface at once but the screen only at the next event pump (or
// frame end): the windows are pushed first, so a grab right after drawing shows that drawing.
uint32_t *ReadScreenPixels(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (WindowsOnReadableScreen()) PushAllWindowUpdatesNow();
  return GrabX11Pixels(x, y, width, height);
}
