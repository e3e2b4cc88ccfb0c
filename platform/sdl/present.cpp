#include "platform/present.h"

#include <algorithm>
#include <cstring>

#include "platform/desktop.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/sdl/present_kernels.h"
#include "platform/sdl/sdl_internal.h"

namespace {
// A present of more than 64 MB of pixels takes long enough that a quit must cut it; a smaller
// one goes out whole.
bool LargePresent(int32_t w, int32_t h) { return int64_t(w) * h > (int64_t(16) << 20); }

struct Rect {
  int32_t x, y, w, h;
};

// Where a large present stops for a quit: the signal is looked at before each row, the caller's
// cancel (which may hear the close box too) before each band of some 16 MB of rows.
struct QuitCut {
  bool large;
  int32_t band;
  const qmCancel &cancel;
  bool stopped = false;
  uint32_t code = 0;  // the cancel's code, when it stopped the present

  QuitCut(const Rect &vis, const qmCancel &c)
      : large(LargePresent(vis.w, vis.h)), band(int32_t(std::max<int64_t>(1, (int64_t(16) << 20) / (int64_t(vis.w) * 4)))),
        cancel(c) {}
  bool Stops(int32_t row) {
    if (!large) return false;
    if (IsQuitRequested() || (row % band == 0 && (code = PollCancel(cancel)) != 0)) stopped = true;
    return stopped;
  }
};

// Intersects r with the rectangle (x, y, w, h), which may reach past the 32-bit range; false
// when nothing is left.
bool CutTo(Rect &r, int64_t x, int64_t y, int64_t w, int64_t h) {
  const int64_t x0 = std::max<int64_t>(r.x, x), y0 = std::max<int64_t>(r.y, y);
  const int64_t x1 = std::min<int64_t>(int64_t(r.x) + r.w, x + w), y1 = std::min<int64_t>(int64_t(r.y) + r.h, y + h);
  if (x1 <= x0 || y1 <= y0) return false;
  r = {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
  return true;
}

void AddPending(qmPlatformWindow *pw, const Rect &r) {
  if (pw->pendingCount < kMaxPendingRects) {
    pw->pending[pw->pendingCount++] = {r.x, r.y, r.w, r.h};
    return;
  }
  // Full: the last entry grows to cover the new one.
  qmPlatformRect &last = pw->pending[kMaxPendingRects - 1];
  int32_t x0 = last.x < r.x ? last.x : r.x, y0 = last.y < r.y ? last.y : r.y;
  int32_t x1 = last.x + last.width > r.x + r.w ? last.x + last.width : r.x + r.w;
  int32_t y1 = last.y + last.height > r.y + r.h ? last.y + last.height : r.y + r.h;
  last = {x0, y0, x1 - x0, y1 - y0};
}

qmPlatformWindow *OpenWindowOf(qmPlatformWindow *pw) { return pw && pw->window ? pw : nullptr; }

// The surface for a write of anything but held pixels, which go back first: the write may cover
// them, and taking the surface may make it anew.
SDL_Surface *SurfaceOf(qmPlatformWindow *pw) {
  RestoreHeldPixels(pw);
  return SDL_GetWindowSurface(pw->window);
}

// A picture written over the whole surface: from now on the surface holds what the window shows.
void NoteWritten(qmPlatformWindow *pw, const SDL_Surface *s, const Rect &written) {
  if (written.x <= 0 && written.y <= 0 && int64_t(written.x) + written.w >= s->w && int64_t(written.y) + written.h >= s->h)
    pw->surfaceLost = 0;
}

bool Inside(const Rect &inner, const Rect &outer) {
  return inner.x >= outer.x && inner.y >= outer.y && int64_t(inner.x) + inner.w <= int64_t(outer.x) + outer.w &&
         int64_t(inner.y) + inner.h <= int64_t(outer.y) + outer.h;
}

// Whether the window holds pixels of `keep` placed as src goes to dst.
bool HoldsAlike(const qmHeldPixels &h, const uint32_t *keep, int32_t keepPitch, const Rect &src, const Rect &dst) {
  return h.pixels == keep && h.pitch == keepPitch && h.windowX - h.x == dst.x - src.x && h.windowY - h.y == dst.y - src.y;
}

// Surfaces of other layouts go through SDL's converter, row by row.
void ConvertRowOther(const uint32_t *src, void *dst, int32_t n, const SDL_Surface *s) {
  SDL_ConvertPixels(n, 1, SDL_PIXELFORMAT_BGRX8888, src, n * 4, s->format->format, dst, n * s->format->BytesPerPixel);
}

int32_t FillOf(const SDL_Surface *s) {
  if (s->format->format == SDL_PIXELFORMAT_RGB888) return 0;
  if (s->format->format == SDL_PIXELFORMAT_ARGB8888) return int32_t(0xFF000000u);
  return -1;  // another layout
}

void WriteRow(SDL_Surface *s, int32_t x, int32_t y, const uint32_t *src, int32_t n) {
  auto *row = static_cast<uint8_t *>(s->pixels) + int64_t(y) * s->pitch;
  int32_t fill = FillOf(s);
  if (fill != -1) ConvertXrgbRow(src, reinterpret_cast<uint32_t *>(row) + x, n, uint32_t(fill));
  else ConvertRowOther(src, row + int64_t(x) * s->format->BytesPerPixel, n, s);
}

void PushWindow(qmPlatformWindow *pw, uint64_t now, bool paced = true) {
  if (!pw->window || pw->pendingCount == 0) return;
  // Frames faster than the screen are paced but only the newest is shown, once per refresh.
  if (paced && FrameRateLimitOn() && GetCurrentFrameRate() > GetRefreshRate() && pw->lastShown &&
      now - pw->lastShown < uint64_t(1000000 / GetRefreshRate()))
    return;
  SDL_Rect rects[kMaxPendingRects];
  for (int32_t i = 0; i < pw->pendingCount; i++)
    rects[i] = {pw->pending[i].x, pw->pending[i].y, pw->pending[i].width, pw->pending[i].height};
  SDL_UpdateWindowSurfaceRects(pw->window, rects, pw->pendingCount);
  pw->pendingCount = 0;
  pw->lastShown = now ? now : 1;
}

void FillSurfaceRect(qmPlatformWindow *pw, int32_t offsetX, int32_t offsetY, Rect r, uint32_t rgb) {
  SDL_Surface *s = SurfaceOf(pw);
  if (!s) return;
  r.x += offsetX;
  r.y += offsetY;
  if (!CutTo(r, 0, 0, s->w, s->h)) return;
  SDL_Rect sr{r.x, r.y, r.w, r.h};
  SDL_FillRect(s, &sr, SDL_MapRGB(s->format, uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)));
  AddPending(pw, r);
}
}  // namespace

void PresentWindowPixels(qmPlatformWindow *window, const qmPixelView *view, const qmPresentRect *rect,
                         int32_t offsetX, int32_t offsetY) {
  PresentWindowPixelsPolling(window, view, rect, offsetX, offsetY, nullptr, {});
}

void PresentWindowPixelsPart(qmPlatformWindow *window, const qmPixelView *view, const qmPresentRect *rect,
                             int32_t offsetX, int32_t offsetY, const qmPresentPart *part) {
  PresentWindowPixelsPolling(window, view, rect, offsetX, offsetY, part, {});
}

uint32_t PresentWindowPixelsPolling(qmPlatformWindow *window, const qmPixelView *view, const qmPresentRect *rect,
                                    int32_t offsetX, int32_t offsetY, const qmPresentPart *part,
                                    const qmCancel &cancel) {
  qmPlatformWindow *pw = OpenWindowOf(window);
  const int32_t srcX = rect->srcX, srcY = rect->srcY, dstX = rect->dstX, dstY = rect->dstY;
  const int32_t width = rect->width, height = rect->height;
  const int32_t scaledWidth = rect->scaledWidth, scaledHeight = rect->scaledHeight;
  if (!pw || !view || !view->pixels || view->format != PIXELS_XRGB_BYTES || width <= 0 || height <= 0) return 0;
  SDL_Surface *s = SurfaceOf(pw);
  if (!s || SDL_MUSTLOCK(s)) return 0;
  const int32_t pitch = view->pitch / 4;
  // Where writes may go: the surface, cut to the part.
  Rect area{0, 0, s->w, s->h};
  if (part && !CutTo(area, int64_t(part->x) + offsetX, int64_t(part->y) + offsetY, part->width, part->height)) return 0;

  if (scaledWidth > 0 && scaledHeight > 0) {
    Rect dst{offsetX, offsetY, scaledWidth, scaledHeight};
    Rect vis = dst;
    if (!CutTo(vis, area.x, area.y, area.w, area.h)) return 0;
    auto *cols = static_cast<int32_t *>(MemAlloc(uint32_t(vis.w) * 4, 0));
    auto *row = static_cast<uint32_t *>(MemAlloc(uint32_t(vis.w) * 4, 0));
    uint32_t code = 0;
    if (cols && row) {
      // Nearest neighbour by the bitmap scaler's rule, so that a picture scaled here and one
      // scaled into a buffer first (a double buffer's Flip) land on the same window pixels:
      // columns step in 16.16 from the rectangle's left edge, rows follow a single-precision sum
      // that starts at its top.
      const int64_t xstep = int64_t(float(width) / float(scaledWidth) * 65536.0f);
      const float ystep = float(height) / float(scaledHeight);
      for (int32_t i = 0; i < vis.w; i++) {
        int64_t dx = vis.x - dst.x + i;
        int64_t sx = srcX + std::min<int64_t>((dx * xstep) >> 16, width - 1);
        cols[i] = int32_t(sx < 0 ? 0 : sx >= view->width ? view->width - 1 : sx);
      }
      // The sum is run from the top even when the visible part starts lower: its rounding is
      // part of which row each window row shows.
      float acc = 0.0f;
      for (int32_t k = 0; k < vis.y - dst.y; k++) acc += ystep;
      // A quit leaves the rest of a picture of many megabytes unshown; a smaller one is shown
      // whole, as the last picture a quit leaves.
      QuitCut cut(vis, cancel);
      for (int32_t j = 0; j < vis.h && !cut.Stops(j); j++, acc += ystep) {
        int64_t sy = srcY + std::min<int64_t>(int64_t(acc), height - 1);
        if (sy < 0) sy = 0;
        if (sy >= view->height) sy = view->height - 1;
        const uint32_t *srow = view->pixels + sy * pitch;
        for (int32_t i = 0; i < vis.w; i++) row[i] = srow[cols[i]];
        WriteRow(s, vis.x, vis.y + j, row, vis.w);
      }
      if (!cut.stopped) NoteWritten(pw, s, vis);
      AddPending(pw, vis);
      code = cut.code;
    }
    MemFree(cols);
    MemFree(row);
    return code;
  }

  // Clip the source to the bitmap and carry the cut over to the destination, then the other way.
  Rect src{srcX, srcY, width, height};
  if (!CutTo(src, 0, 0, view->width, view->height)) return 0;
  Rect dst{dstX + offsetX + (src.x - srcX), dstY + offsetY + (src.y - srcY), src.w, src.h};
  Rect vis = dst;
  if (!CutTo(vis, area.x, area.y, area.w, area.h)) return 0;
  src.x += vis.x - dst.x;
  src.y += vis.y - dst.y;
  QuitCut cut(vis, cancel);
  for (int32_t j = 0; j < vis.h && !cut.Stops(j); j++)
    WriteRow(s, vis.x, vis.y + j, view->pixels + int64_t(src.y + j) * pitch + src.x, vis.w);
  if (!cut.stopped) NoteWritten(pw, s, vis);
  AddPending(pw, vis);
  return cut.code;
}

namespace {

// The unscaled rectangle to the window and either copied to `keep` or held by the window for
// it; 0, with nothing done, unless it lies whole in the view and the window.
int32_t PresentKeepingOrHolding(qmPlatformWindow *window, const qmPixelView *view, const qmPresentRect *rect,
                                int32_t offsetX, int32_t offsetY, uint32_t *keep, int32_t keepPitch, bool hold) {
  qmPlatformWindow *pw = OpenWindowOf(window);
  if (!pw || !view || !view->pixels || !keep || view->format != PIXELS_XRGB_BYTES || rect->scaledWidth ||
      rect->scaledHeight || rect->width <= 0 || rect->height <= 0)
    return 0;
  // While pixels are held their surface is the window's.
  qmHeldPixels &held = pw->held;
  SDL_Surface *s = held.pixels ? held.surface : SurfaceOf(pw);
  if (!s || SDL_MUSTLOCK(s) || FillOf(s) == -1) return 0;
  const Rect src{rect->srcX, rect->srcY, rect->width, rect->height};
  const Rect dst{rect->dstX + offsetX, rect->dstY + offsetY, src.w, src.h};
  if (!Inside(src, {0, 0, view->width, view->height}) || !Inside(dst, {0, 0, s->w, s->h})) return 0;

  // Inside what is held for `keep`, only the window changes; what is held and wholly written
  // again needs no bringing back; a held rectangle that the new one continues right below (a
  // picture held a band of rows at a time) grows by it; anything else held goes back before it
  // is written over.
  bool windowOnly = hold, grows = false;
  if (held.pixels) {
    const Rect heldRect{held.x, held.y, held.width, held.height};
    const bool alike = HoldsAlike(held, keep, keepPitch, src, dst);
    if (alike && Inside(src, heldRect)) {
      windowOnly = true;
    } else if (alike && Inside(heldRect, src)) {
      held = {};
    } else if (hold && alike && src.x == held.x && src.w == held.width && src.y == int64_t(held.y) + held.height) {
      grows = true;
    } else {
      RestoreHeldPixels(pw);
    }
  }
  const uint32_t fill = uint32_t(FillOf(s));
  const uint32_t *from = view->pixels + int64_t(src.y) * (view->pitch / 4) + src.x;
  auto *to = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(s->pixels) + int64_t(dst.y) * s->pitch) + dst.x;
  uint32_t *kept = keep + int64_t(src.y) * (keepPitch / 4) + src.x;
  const int64_t fromStep = view->pitch / 4, toStep = s->pitch / 4, keptStep = keepPitch / 4;
  if (windowOnly) {
    for (int32_t j = 0; j < src.h; j++, from += fromStep, to += toStep) ConvertXrgbRow(from, to, src.w, fill);
  } else {
    for (int32_t j = 0; j < src.h; j++, from += fromStep, to += toStep, kept += keptStep)
      ConvertXrgbRowKeeping(from, to, kept, src.w, fill);
  }
  if (grows) held.height += src.h;
  if (hold && !held.pixels) held = {keep, keepPitch, src.x, src.y, src.w, src.h, dst.x, dst.y, s};
  // The bands of a held picture together may cover the surface.
  NoteWritten(pw, s, grows ? Rect{held.windowX, held.windowY, held.width, held.height} : dst);
  AddPending(pw, dst);
  return 1;
}

}  // namespace

int32_t PresentWindowPixelsKeeping(qmPlatformWindow *window, const qmPixelView *view, const qmPresentRect *rect,
                                   int32_t offsetX, int32_t offsetY, uint32_t *keep, int32_t keepPitch) {
  return PresentKeepingOrHolding(window, view, rect, offsetX, offsetY, keep, keepPitch, false);
}

int32_t PresentWindowPixelsHeld(qmPlatformWindow *window, const qmPixelView *view, const qmPresentRect *rect,
                                int32_t offsetX, int32_t offsetY, uint32_t *keep, int32_t keepPitch) {
  return PresentKeepingOrHolding(window, view, rect, offsetX, offsetY, keep, keepPitch, true);
}

uint32_t *ReadWindowContent(qmPlatformWindow *window, int32_t *width, int32_t *height) {
  *width = *height = 0;
  qmPlatformWindow *pw = OpenWindowOf(window);
  // The surface holds what the window shows, the held pixels among it: only read here.
  SDL_Surface *s = pw ? SDL_GetWindowSurface(pw->window) : nullptr;
  if (!s || s->w < 1 || s->h < 1) return nullptr;
  auto *pixels = static_cast<uint32_t *>(MemAlloc(size_t(s->w) * size_t(s->h) * 4u, 0));
  if (!pixels) return nullptr;
  const bool locked = SDL_MUSTLOCK(s) && SDL_LockSurface(s) == 0;
  const int converted = SDL_ConvertPixels(s->w, s->h, s->format->format, s->pixels, s->pitch, SDL_PIXELFORMAT_RGB888,
                                          pixels, s->w * 4);
  if (locked) SDL_UnlockSurface(s);
  if (converted != 0) {
    MemFree(pixels);
    return nullptr;
  }
  // The unused byte reads 0, as the screen reader gives it.
  for (size_t i = 0, n = size_t(s->w) * size_t(s->h); i < n; i++) pixels[i] &= 0xFFFFFFu;
  *width = s->w, *height = s->h;
  return pixels;
}

void RestoreHeldPixels(qmPlatformWindow *window) {
  if (!window || !window->held.pixels) return;
  const qmHeldPixels h = window->held;
  window->held = {};
  for (int32_t j = 0; j < h.height; j++) {
    const auto *from = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(h.surface->pixels) +
                                                          int64_t(h.windowY + j) * h.surface->pitch) + h.windowX;
    RestoreXrgbRow(from, h.pixels + int64_t(h.y + j) * (h.pitch / 4) + h.x, h.width);
  }
}

void DropHeldPixels(qmPlatformWindow *window, const uint32_t *keep) {
  if (window && keep && window->held.pixels == keep) window->held = {};
}

int32_t RepushHeldPixels(qmPlatformWindow *window, const uint32_t *keep, const qmPresentRect *rect, int32_t offsetX,
                         int32_t offsetY) {
  qmPlatformWindow *pw = OpenWindowOf(window);
  if (!pw || !keep || !pw->held.pixels || rect->scaledWidth || rect->scaledHeight || rect->width <= 0 ||
      rect->height <= 0)
    return 0;
  const qmHeldPixels &h = pw->held;
  const Rect src{rect->srcX, rect->srcY, rect->width, rect->height};
  const Rect dst{rect->dstX + offsetX, rect->dstY + offsetY, src.w, src.h};
  if (!HoldsAlike(h, keep, h.pitch, src, dst) || !Inside(src, {h.x, h.y, h.width, h.height})) return 0;
  AddPending(pw, dst);
  return 1;
}

namespace {
uint32_t FrameMicrosLeftAt(const qmPlatformWindow *pw, uint64_t now) {
  uint64_t last = uint64_t(pw->lastPresent.seconds) * 1000000u + pw->lastPresent.microseconds;
  uint64_t elapsed = now > last ? now - last : 0;
  uint64_t frame = 1000000u / uint64_t(GetCurrentFrameRate());
  // A frame that took longer, or a pause of a second or more, sleeps nothing.
  return elapsed < 1000000u && elapsed < frame ? uint32_t(frame - elapsed) : 0;
}
}  // namespace

uint32_t WindowFrameMicrosLeft(const qmPlatformWindow *pw) { return pw ? FrameMicrosLeftAt(pw, DesktopMicros()) : 0; }

void FlushWindowFrame(qmPlatformWindow *pw) {
  if (!pw) return;
  uint64_t now = DesktopMicros();
  PushWindow(pw, now);
  if (const uint32_t left = FrameMicrosLeftAt(pw, now)) DesktopSleepMicros(left);
  now = DesktopMicros();
  pw->lastPresent = {uint32_t(now / 1000000u), uint32_t(now % 1000000u)};
}

void PushPendingWindowUpdates() {
  uint64_t now = 0;
  for (qmPlatformWindow *pw = SdlState().windows; pw; pw = pw->next) {
    if (!pw->pendingCount) continue;
    if (!now) now = DesktopMicros();
    PushWindow(pw, now);
  }
}

void PushAllWindowUpdatesNow() {
  const uint64_t now = DesktopMicros();
  for (qmPlatformWindow *pw = SdlState().windows; pw; pw = pw->next) PushWindow(pw, now, false);
}

void FillWindowRect(qmPlatformWindow *window, int32_t offsetX, int32_t offsetY, int32_t x, int32_t y,
                    int32_t width, int32_t height, uint32_t rgb) {
  qmPlatformWindow *pw = OpenWindowOf(window);
  if (pw) FillSurfaceRect(pw, offsetX, offsetY, {x, y, width, height}, rgb);
}

void DrawWindowLine(qmPlatformWindow *window, int32_t offsetX, int32_t offsetY, int32_t x1, int32_t y1, int32_t x2,
                    int32_t y2, uint32_t rgb, const qmLineClip *clip) {
  qmPlatformWindow *pw = OpenWindowOf(window);
  if (!pw) return;
  SDL_Surface *s = SurfaceOf(pw);
  if (!s || SDL_MUSTLOCK(s)) return;
  // The walk runs in the picture's coordinates, cut to the clip and to the part of the picture
  // the window's surface holds.
  int64_t x0 = -int64_t(offsetX), y0 = -int64_t(offsetY);
  int64_t xe = x0 + s->w, ye = y0 + s->h;
  if (clip) {
    x0 = std::max<int64_t>(x0, clip->x), y0 = std::max<int64_t>(y0, clip->y);
    xe = std::min<int64_t>(xe, int64_t(clip->x) + clip->width), ye = std::min<int64_t>(ye, int64_t(clip->y) + clip->height);
  }
  if (xe <= x0 || ye <= y0 || x0 < INT32_MIN || y0 < INT32_MIN || xe > INT32_MAX || ye > INT32_MAX) return;
  const qmLineClip cut{int32_t(x0), int32_t(y0), int32_t(xe - x0), int32_t(ye - y0)};
  const uint32_t pixel = SDL_MapRGB(s->format, uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
  const int32_t bpp = s->format->BytesPerPixel;
  auto *base = static_cast<uint8_t *>(s->pixels);
  int64_t count = 0;
  int64_t fx = 0, fy = 0, lx = 0, ly = 0;
  WalkLine(x1, y1, x2, y2, cut, [&](int32_t x, int32_t y) {
    const int64_t px = int64_t(x) + offsetX, py = int64_t(y) + offsetY;
    std::memcpy(base + py * s->pitch + px * bpp, &pixel, size_t(bpp));
    if (!count++) fx = px, fy = py;
    lx = px, ly = py;
  });
  // The walk moves one way along each axis: its first and last pixels span what changed.
  if (count)
    AddPending(pw, {int32_t(std::min(fx, lx)), int32_t(std::min(fy, ly)), int32_t((fx > lx ? fx - lx : lx - fx) + 1),
                    int32_t((fy > ly ? fy - ly : ly - fy) + 1)});
}
