// Whether a window manager runs on the X server: one names its check window on the root
// window, and that window names itself the same way. Without one the server honours no
// full-screen request; it maps a window where and as large as it was made.
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <poll.h>

#include <cstring>

#include <vector>

#include "platform/process.h"
#include "platform/sdl/sdl_internal.h"

namespace {

// The 32-bit items of win's property when it holds items of that type, at most `most` of them;
// none when it is missing or of another type or format. Xlib hands such items as longs.
std::vector<long> PropertyItems(Display *display, Window win, Atom property, Atom type, long most) {
  Atom gotType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  std::vector<long> items;
  if (XGetWindowProperty(display, win, property, 0, most, False, type, &gotType, &format, &count, &after, &data) ==
          Success &&
      gotType == type && format == 32 && data) {
    const auto *v = reinterpret_cast<const long *>(data);
    items.assign(v, v + count);
  }
  if (data) XFree(data);
  return items;
}

// The window that the property names on win, or None.
Window CheckWindowOf(Display *display, Window win, Atom property) {
  const std::vector<long> items = PropertyItems(display, win, property, XA_WINDOW, 1);
  return items.size() == 1 ? Window(items[0]) : None;
}

int IgnoreErrors(Display *, XErrorEvent *) { return 0; }

// Whether a window manager runs on the display: the root's check window names itself. A stale
// property names a window that is gone: asking it fails (the error is passed over here) and the
// answer is None.
bool ManagerRunsOn(Display *display) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  XSync(display, False);
  const XErrorHandler previous = XSetErrorHandler(IgnoreErrors);
  const Window child = CheckWindowOf(display, DefaultRootWindow(display), check);
  const bool runs = child != None && CheckWindowOf(display, child, check) == child;
  XSync(display, False);
  XSetErrorHandler(previous);
  return runs;
}

}  // namespace

bool WindowManagerRuns(SDL_Window *window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // Other window systems place full-screen windows themselves.
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  return ManagerRunsOn(info.info.x11.display);
}

// The frame a window manager puts around its windows, as it tells it on each window it frames
// (_NET_FRAME_EXTENTS: left, right, top, bottom). It may tell it some time after the window is
// mapped; a window manager that says it tells frames is waited for, up to a bound.

namespace {

constexpr uint64_t kFrameWaitMicros = 2000000;  // a window manager on a busy machine is slow to frame
constexpr uint64_t kMoveWaitMicros = 2000000;   // and slow to move a window it frames

struct X11Window {
  Display *display = nullptr;
  Window window = None;
};

X11Window X11Of(SDL_Window *window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {};
  return {info.info.x11.display, info.info.x11.window};
}

// Left, right, top, bottom from the window's property: false while it has none.
bool ReadFrameExtents(Display *display, Window win, int32_t extents[4]) {
  const Atom property = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  const std::vector<long> v = PropertyItems(display, win, property, XA_CARDINAL, 4);
  if (v.size() != 4) return false;
  for (int i = 0; i < 4; i++) extents[i] = v[i] >= 0 && v[i] < 4096 ? int32_t(v[i]) : 0;
  return true;
}

// Whether the running window manager lists the atom among what it supports.
bool ManagerSupports(Display *display, const char *name) {
  const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
  const Atom wanted = XInternAtom(display, name, False);
  for (long atom : PropertyItems(display, DefaultRootWindow(display), supported, XA_ATOM, 4096))
    if (Atom(atom) == wanted) return true;
  return false;
}

// Reads the frame of win, waiting while a window manager that tells frames has not told it yet.
// Only the property is looked at: the connection's events stay queued for their reader.
bool WaitFrameExtents(Display *display, Window win, int32_t extents[4]) {
  if (ReadFrameExtents(display, win, extents)) return true;
  if (!ManagerRunsOn(display) || !ManagerSupports(display, "_NET_FRAME_EXTENTS")) return false;
  const uint64_t start = DesktopMicros();
  while (DesktopMicros() - start < kFrameWaitMicros) {
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    poll(&p, 1, 10);  // woken by what the server sends; the property is read again either way
    XSync(display, False);
    if (ReadFrameExtents(display, win, extents)) return true;
  }
  return false;
}

// Asks the window manager to tell the frame it would give win before win is shown.
void RequestFrameExtents(Display *display, Window win) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = win;
  e.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  e.xclient.format = 32;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(display);
}

}  // namespace

int32_t X11WindowFrame(SDL_Window *window, int32_t extents[4], bool wait) {
  const X11Window x = X11Of(window);
  if (!x.display) return -1;
  return (wait ? WaitFrameExtents(x.display, x.window, extents) : ReadFrameExtents(x.display, x.window, extents)) ? 1
                                                                                                                  : 0;
}

bool X11PointerInWindow(SDL_Window *window, int32_t *x, int32_t *y) {
  const X11Window w = X11Of(window);
  if (!w.display) return false;
  Window root, child;
  int rootX, rootY, winX, winY;
  unsigned int mask;
  if (!XQueryPointer(w.display, w.window, &root, &child, &rootX, &rootY, &winX, &winY, &mask)) return false;
  *x = winX;
  *y = winY;
  return true;
}

bool ProbeX11Frame(int32_t extents[4], bool sizeable) {
  Display *display = XOpenDisplay(nullptr);
  if (!display) return false;
  bool got = false;
  if (ManagerRunsOn(display) && ManagerSupports(display, "_NET_REQUEST_FRAME_EXTENTS")) {
    const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 16, 16, 0, 0, 0);
    if (!sizeable) {
      XSizeHints hints{};
      hints.flags = PMinSize | PMaxSize;
      hints.min_width = hints.max_width = hints.min_height = hints.max_height = 16;
      XSetWMNormalHints(display, probe, &hints);
    }
    XSelectInput(display, probe, PropertyChangeMask);
    RequestFrameExtents(display, probe);
    got = WaitFrameExtents(display, probe, extents);
    XDestroyWindow(display, probe);
  }
  XCloseDisplay(display);
  return got;
}

bool X11WindowOrigin(SDL_Window *window, int32_t *x, int32_t *y) {
  const X11Window w = X11Of(window);
  if (!w.display) return false;
  // Moves go to the server (and through the window manager) without waiting for their answer:
  // the server is asked where the content stands now.
  XSync(w.display, False);
  int rootX = 0, rootY = 0;
  Window child = None;
  if (!XTranslateCoordinates(w.display, w.window, DefaultRootWindow(w.display), 0, 0, &rootX, &rootY, &child))
    return false;
  *x = rootX, *y = rootY;
  return true;
}

namespace {

// Waits until a move asked of the window has landed: the content stands where the frame's
// corner at x, y puts it, or it has left its place at all (a window manager may keep it on the
// screen, and a window it does not frame goes to x, y itself). A window manager that refuses
// the move is waited for up to the bound only. What the server sends wakes the wait; its events
// stay queued for their reader.
void WaitMoveLanded(SDL_Window *window, const X11Window &w, int32_t x, int32_t y, int32_t fromX, int32_t fromY) {
  int32_t extents[4] = {0, 0, 0, 0};
  ReadFrameExtents(w.display, w.window, extents);
  const int32_t wantX = x + extents[0], wantY = y + extents[2];
  if (wantX == fromX && wantY == fromY) return;
  const uint64_t start = DesktopMicros();
  int32_t atX = fromX, atY = fromY;
  // A quit ends the wait at once: the move no longer matters to a player about to end.
  const int quitFd = QuitWaitHandle();
  while (!IsQuitRequested() && X11WindowOrigin(window, &atX, &atY) && atX == fromX && atY == fromY &&
         DesktopMicros() - start < kMoveWaitMicros) {
    pollfd p[2] = {{ConnectionNumber(w.display), POLLIN, 0}, {quitFd, POLLIN, 0}};
    poll(p, quitFd >= 0 ? 2 : 1, 10);
  }
}

}  // namespace

void RestrictX11WindowActions(SDL_Window *window, bool noMove, bool noMinimise) {
  if (!noMove && !noMinimise) return;
  const X11Window x = X11Of(window);
  if (!x.display) return;
  // The window manager hints of the old toolkit that window managers still read: flags,
  // functions, decorations, input mode, status. The functions are given as the list of those
  // allowed (some window managers read no other form): resize, move, minimise, maximise, close.
  constexpr long kFunctionsGiven = 1, kResize = 2, kMove = 4, kMinimise = 8, kMaximise = 16, kClose = 32;
  const Atom hints = XInternAtom(x.display, "_MOTIF_WM_HINTS", False);
  std::vector<long> v = PropertyItems(x.display, x.window, hints, hints, 5);
  v.resize(5, 0);
  v[0] |= kFunctionsGiven;
  v[1] = kResize | kMaximise | kClose | (noMove ? 0 : kMove) | (noMinimise ? 0 : kMinimise);
  XChangeProperty(x.display, x.window, hints, hints, 32, PropModeReplace, reinterpret_cast<unsigned char *>(v.data()),
                  5);
  XFlush(x.display);
}

bool MoveX11Window(SDL_Window *window, int32_t x, int32_t y) {
  const X11Window w = X11Of(window);
  if (!w.display) return false;
  int32_t fromX = 0, fromY = 0;
  const bool known = X11WindowOrigin(window, &fromX, &fromY);
  // The window gives no gravity of its own, so a window manager puts its frame's corner there;
  // without one the window itself goes there.
  XMoveWindow(w.display, w.window, x, y);
  XFlush(w.display);
  // The move goes through the window manager, which carries it out in its own time: until then
  // the server has the window at its old place, and a grab of the screen would be taken there.
  if (known) WaitMoveLanded(window, w, x, y, fromX, fromY);
  return true;
}

bool StartX11Resize(SDL_Window *window, int32_t button, int32_t x, int32_t y) {
  const X11Window w = X11Of(window);
  if (!w.display || !ManagerSupports(w.display, "_NET_WM_MOVERESIZE")) return false;
  int rootX = 0, rootY = 0;
  Window child = None;
  XTranslateCoordinates(w.display, w.window, DefaultRootWindow(w.display), x, y, &rootX, &rootY, &child);
  // The press's own grab would keep the pointer from the window manager.
  XUngrabPointer(w.display, CurrentTime);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w.window;
  e.xclient.message_type = XInternAtom(w.display, "_NET_WM_MOVERESIZE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = rootX;
  e.xclient.data.l[1] = rootY;
  e.xclient.data.l[2] = 4;  // from the bottom-right corner
  e.xclient.data.l[3] = button;
  e.xclient.data.l[4] = 1;  // asked by an application
  XSendEvent(w.display, DefaultRootWindow(w.display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  // The window manager takes the rest of the drag, its release too: the window hears of the
  // release now, so that no button stays down for it (and for SDL, which would let the next
  // press of that button pass unheard).
  XEvent up{};
  up.xbutton.type = ButtonRelease;
  up.xbutton.display = w.display;
  up.xbutton.window = w.window;
  up.xbutton.root = DefaultRootWindow(w.display);
  up.xbutton.time = CurrentTime;
  up.xbutton.x = x;
  up.xbutton.y = y;
  up.xbutton.x_root = rootX;
  up.xbutton.y_root = rootY;
  up.xbutton.state = Button1Mask << (button - 1);
  up.xbutton.button = unsigned(button);
  up.xbutton.same_screen = True;
  XSendEvent(w.display, w.window, False, ButtonReleaseMask, &up);
  XFlush(w.display);
  return true;
}

namespace {
// The connection that holds the screen saver off, null while nothing holds it.
Display *gSaverHold = nullptr;
}  // namespace

// The hold is the server's per connection: closing the connection lifts it, whatever else the
// desktop library did or failed to do on its own connection. The extension's library is opened
// when first needed, so that the player runs without it (and then leaves the saver alone).
bool HoldX11ScreenSaver(bool hold) {
  if (!hold && gSaverHold) {
    XCloseDisplay(gSaverHold);
    gSaverHold = nullptr;
    return true;
  }
  const char *driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return false;
  if (!hold || gSaverHold) return true;
  static void *xss = dlopen("libXss.so.1", RTLD_NOW | RTLD_LOCAL);
  using Query = Bool (*)(Display *, int *, int *);
  using Version = Status (*)(Display *, int *, int *);
  using Suspend = void (*)(Display *, Bool);
  auto query = xss ? reinterpret_cast<Query>(dlsym(xss, "XScreenSaverQueryExtension")) : nullptr;
  auto version = xss ? reinterpret_cast<Version>(dlsym(xss, "XScreenSaverQueryVersion")) : nullptr;
  auto suspend = xss ? reinterpret_cast<Suspend>(dlsym(xss, "XScreenSaverSuspend")) : nullptr;
  if (!query || !version || !suspend) return false;
  Display *display = XOpenDisplay(nullptr);
  if (!display) return false;
  int event = 0, error = 0, major = 0, minor = 0;
  // Suspending came with version 1.1 of the extension.
  if (!query(display, &event, &error) || !version(display, &major, &minor) || major < 1 ||
      (major == 1 && minor < 1)) {
    XCloseDisplay(display);
    return false;
  }
  suspend(display, True);
  XResetScreenSaver(display);
  XFlush(display);
  gSaverHold = display;
  return true;
}
