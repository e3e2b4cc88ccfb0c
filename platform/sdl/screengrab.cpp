// Reading the desktop's pixels: the X server's root window, read directly through Xlib (the
// SDL backend offers no screen reading). Without an X server there is nothing to read.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>

#include "platform/memory.h"
#include "platform/sdl/sdl_internal.h"

namespace {

// The shift that brings the top bit of a channel mask to bit 7.
int ShiftOf(unsigned long mask) {
  int top = 63 - __builtin_clzl(mask);
  return top - 7;
}

uint32_t Channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  const int shift = ShiftOf(mask);
  const unsigned long v = pixel & mask;
  return uint32_t((shift >= 0 ? v >> shift : v << -shift) & 0xFF);
}

// The root of the screen the player's windows stand on. A server may have several screens, and
// the windows need not be on the one the display name chose (SDL opens them on its first
// screen): the grab reads the screen of the first window that the X server shows, else the
// default one.
Window RootOfWindows(Display *dpy) {
  for (const qmPlatformWindow *pw = SdlState().windows; pw; pw = pw->next) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!pw->window || !SDL_GetWindowWMInfo(pw->window, &info) || info.subsystem != SDL_SYSWM_X11) continue;
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attrs) || !attrs.screen) continue;
    const int screen = XScreenNumberOfScreen(attrs.screen);
    if (screen >= 0 && screen < ScreenCount(dpy)) return RootWindow(dpy, screen);
  }
  return DefaultRootWindow(dpy);
}

}  // namespace

// What lies off the screen has nothing to show: it reads black, and the part on the screen
// stands at its own place in the rectangle.
uint32_t *GrabX11Pixels(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (width < 1 || height < 1 || uint64_t(width) * uint64_t(height) * 4u > UINT32_MAX) return nullptr;
  Display *dpy = XOpenDisplay(nullptr);
  if (!dpy) return nullptr;
  const Window root = RootOfWindows(dpy);
  XWindowAttributes attrs{};
  uint32_t *pixels = nullptr;
  if (XGetWindowAttributes(dpy, root, &attrs))
    pixels = static_cast<uint32_t *>(MemAlloc(uint32_t(width) * uint32_t(height) * 4u, 1));
  // The part of the rectangle on the screen.
  const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  const int64_t right = std::min<int64_t>(int64_t(x) + width, attrs.width);
  const int64_t bottom = std::min<int64_t>(int64_t(y) + height, attrs.height);
  if (pixels && left < right && top < bottom) {
    XImage *image = XGetImage(dpy, root, int(left), int(top), unsigned(right - left), unsigned(bottom - top),
                              AllPlanes, ZPixmap);
    if (!image) {
      MemFree(pixels);
      pixels = nullptr;
    }
    for (int64_t row = top; image && row < bottom; row++)
      for (int64_t col = left; col < right; col++) {
        const unsigned long p = XGetPixel(image, int(col - left), int(row - top));
        const uint32_t rgb = Channel(p, image->red_mask) << 16 | Channel(p, image->green_mask) << 8 |
                             Channel(p, image->blue_mask);
        pixels[size_t(row - y) * size_t(width) + size_t(col - x)] = rgb;
      }
    if (image) XDestroyImage(image);
  }
  XCloseDisplay(dpy);
  return pixels;
}
