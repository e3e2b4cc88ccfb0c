// Whether a window manager runs on the X server: one names its check window on the root
// window, and that window names itself the same way. Without one the server honours no
// full-screen request; it maps a window where and as large as it was made.
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/sdl/sdl_internal.h"

namespace {

// The window that the property names on win, or None.
Window CheckWindowOf(Display *display, Window win, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  Window found = None;
  if (XGetWindowProperty(display, win, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
          Success &&
      type == XA_WINDOW && format == 32 && count == 1 && data)
    found = *reinterpret_cast<Window *>(data);
  if (data) XFree(data);
  return found;
}

int IgnoreErrors(Display *, XErrorEvent *) { return 0; }

}  // namespace

bool WindowManagerRuns(SDL_Window *window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // Other window systems place full-screen windows themselves.
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  Display *display = info.info.x11.display;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  // A stale property names a window that is gone: asking it fails (the error is passed over
  // here) and the answer is None.
  XSync(display, False);
  const XErrorHandler previous = XSetErrorHandler(IgnoreErrors);
  const Window child = CheckWindowOf(display, DefaultRootWindow(display), check);
  const bool runs = child != None && CheckWindowOf(display, child, check) == child;
  XSync(display, False);
  XSetErrorHandler(previous);
  return runs;
}
