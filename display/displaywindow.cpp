/*
 * Connects each display record to its platform window through the handle in display->platform,
 * which CreatePlatformWindowRecord fills (OpenPlatformWindow does so on first use) and which every
 * other call here forwards to. Opening records the content margins and frame widths on the
 * display, and later presents, fills, lines and position reads offset by them. Presenting, filling
 * and line drawing route through OutsideMovies, which splits a rectangle into non-overlapping
 * pieces around the display's video rectangles using the display's moviePieces array as a work
 * stack. Pointer, title, bounds and screen-grab calls mostly pass straight through, many of them
 * guarded against a null display.
 */
#include "display/displaywindow.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "display/display.h"
#include "graphics/bitmap.h"
#include "graphics/blit.h"
#include "platform/desktop.h"
#include "platform/imagecodec.h"
#include "platform/memory.h"
#include "platform/pointer.h"
#include "platform/present.h"
#include "platform/window.h"
#include "runtime/errcodes.h"

// Pictures the platform decodes must fit in a bitmap.
static_assert(kMaxImageSide == QM_MAX_PLANE_SIDE);

namespace {

// Only these five display flags reach the platform; any other display flag has no window
// counterpart here.
uint32_t WindowFlags(const qmDisplay *d) {
  uint32_t flags = 0;
  if (d->flags & DISPF_BORDERLESS) flags |= WINDOW_BORDERLESS;
  if (d->flags & DISPF_SIZEABLE) flags |= WINDOW_SIZEABLE;
  if (d->flags & DISPF_KEEPSCREENON) flags |= WINDOW_KEEPSCREENON;
  if (d->flags & DISPF_FIXED) flags |= WINDOW_FIXED;
  if (d->flags & DISPF_NOHIDE) flags |= WINDOW_NOHIDE;
  return flags;
}

qmWindowPlace PlaceOf(const qmDisplay *d) { return {d->x, d->y, d->width, d->height, d->frameLeft, d->frameTop}; }

// Region-hit callback for the platform: the owner is the display handed to NewSystemWindow in
// CreatePlatformWindowRecord.
int32_t RegionHitOfOwner(void *owner, int32_t x, int32_t y) {
  return DisplayRegionHit(static_cast<const qmDisplay *>(owner), x, y);
}

// Rectangles are half-open: a region at x 0 with width 10 takes x 0 to 9, not 10.
bool InRegions(const qmDisplayRegion *regions, int32_t count, int32_t x, int32_t y) {
  for (int32_t i = 0; i < count; i++) {
    const qmDisplayRegion &r = regions[i];
    if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height) return true;
  }
  return false;
}

// Null for a null display or one not in the open state, so drawing calls on such a display do
// nothing.
qmPlatformWindow *OpenWindowOf(const qmDisplay *d) {
  return d && d->state == DISPSTATE_OPEN ? d->platform : nullptr;
}

// Hands `draw` the pieces of (x, y, w, h) that lie outside the display's movie rectangles; the
// pieces do not overlap, so nothing is drawn twice. Each rectangle that meets a piece cuts it
// into the parts above and below it and left and right of it in the band it covers, which the
// rectangles after it cut in turn. The pieces still to be cut wait in the display's work list,
// which holds as many as the walk can leave waiting, so any number of videos takes no stack.
template <class Draw>
void OutsideMovies(const qmDisplay *d, int64_t x, int64_t y, int64_t w, int64_t h, const Draw &draw) {
  // Kept inside the 32-bit range the pieces are handed on in.
  const int64_t x1 = std::min<int64_t>(x + w, INT32_MAX), y1 = std::min<int64_t>(y + h, INT32_MAX);
  // Clamping keeps every piece inside int32_t; a start below INT32_MIN moves up to it, and a
  // rectangle that clamps to nothing draws nothing.
  x = std::max<int64_t>(x, INT32_MIN), y = std::max<int64_t>(y, INT32_MIN);
  if (x >= x1 || y >= y1) return;
  // The count is capped at the room of the rectangle array, so a count larger than the array never
  // reads past it.
  const int32_t count = d->movieRects ? std::min(d->movieRectCount, d->movieRectRoom) : 0;
  if (count <= 0) {
    draw(int32_t(x), int32_t(y), int32_t(x1 - x), int32_t(y1 - y));
    return;
  }
  qmMoviePiece *work = d->moviePieces;
  int32_t waiting = 0;
  // A piece's first field is the index of the first movie rectangle it still has to be tested
  // against; the whole rectangle starts at 0.
  work[waiting++] = {0, int32_t(x), int32_t(y), int32_t(x1 - x), int32_t(y1 - y)};
  while (waiting > 0) {
    const qmMoviePiece p = work[--waiting];
    const int64_t px1 = int64_t(p.x) + p.width, py1 = int64_t(p.y) + p.height;
    // Rectangles between `from` and the first overlapping one miss this piece, so they also miss
    // its sub-pieces, which is why those start at i + 1.
    int32_t i = p.from;
    int64_t mx0 = 0, my0 = 0, mx1 = 0, my1 = 0;
    for (; i < count; i++) {
      const qmDisplayRegion &m = d->movieRects[i];
      mx0 = std::max<int64_t>(p.x, m.x), my0 = std::max<int64_t>(p.y, m.y);
      mx1 = std::min<int64_t>(px1, int64_t(m.x) + m.width), my1 = std::min<int64_t>(py1, int64_t(m.y) + m.height);
      if (mx0 < mx1 && my0 < my1) break;
    }
    // No rectangle from `from` on meets the piece, so it lies outside every movie and is drawn
    // whole.
    if (i == count) {
      draw(p.x, p.y, p.width, p.height);
      continue;
    }
    // Above, below, and left and right of the movie in the band it covers.
    const qmMoviePiece parts[] = {{i + 1, p.x, p.y, p.width, int32_t(my0 - p.y)},
                                  {i + 1, p.x, int32_t(my1), p.width, int32_t(py1 - my1)},
                                  {i + 1, p.x, int32_t(my0), int32_t(mx0 - p.x), int32_t(my1 - my0)},
                                  {i + 1, int32_t(mx1), int32_t(my0), int32_t(px1 - mx1), int32_t(my1 - my0)}};
    // Empty parts are not pushed. Example: piece (0, 0, 100, 100) and movie (20, 30, 40, 10) give
    // above (0, 0, 100, 30), below (0, 40, 100, 60), left (0, 30, 20, 10) and right (60, 30, 40,
    // 10), covering 9,600 of the 10,000 pixels.
    for (const qmMoviePiece &part : parts)
      if (part.width > 0 && part.height > 0) work[waiting++] = part;
  }
}

}  // namespace

// Returns the platform's error code, 0 on success, and stores the new window handle in
// display->platform.
uint32_t CreatePlatformWindowRecord(qmDisplay *display) {
  return NewSystemWindow(display, RegionHitOfOwner, &display->platform);
}

// Closes the window before freeing its record; a display without a record is left alone.
void FreePlatformWindowRecord(qmDisplay *display) {
  if (!display->platform) return;
  ClosePlatformWindow(display);
  FreeSystemWindow(display->platform);
  display->platform = nullptr;
}

void GetPlatformPointer(const qmDisplay *display, int32_t *x, int32_t *y) {
  GetSystemWindowPointer(display->platform, x, y);
}

// Falls back to the display's stored position when the platform reports none; otherwise the frame
// offsets are taken off, so a window at x 108 with frameLeft 8 gives a content x of 100.
void GetPlatformWindowPosition(const qmDisplay *display, int32_t *x, int32_t *y) {
  *x = display->x, *y = display->y;
  int32_t wx = 0, wy = 0;
  if (!GetSystemWindowPosition(display->platform, &wx, &wy)) return;
  *x = wx - display->frameLeft, *y = wy - display->frameTop;
}

// The platform fills frame[] as left, top, total width and total height of the frame for the
// window's style.
void GetWindowFrameWidths(qmDisplay *display) {
  int32_t frame[4];
  GetSystemWindowFrame(display->platform, WindowFlags(display), frame);
  display->frameLeft = frame[0];
  display->frameTop = frame[1];
  display->frameWidth = frame[2];
  display->frameHeight = frame[3];
}

// The window's shape at the content's size: a brush mask's set bits, or an alpha plane's
// values; nothing outside the plane shows. Null when out of memory.
static uint8_t *ShapeOfPlanes(const qmMask *mask, const qmAlphaChannel *alpha, int32_t width, int32_t height) {
  // One byte per content pixel, sized by the content, not the plane.
  auto *shape = static_cast<uint8_t *>(MemAlloc(uint32_t(width) * uint32_t(height), 1));
  if (!shape) return nullptr;
  // When both are given the alpha plane wins.
  const qmMask *plane = alpha ? alpha : mask;
  // A wrapped plane tells no size of its own: it covers the content.
  const int32_t w = plane->width ? std::min(width, plane->width) : width;
  const int32_t h = plane->height ? std::min(height, plane->height) : height;
  for (int32_t y = 0; y < h; y++) {
    const uint8_t *row = plane->memory + size_t(y) * size_t(plane->bytesPerRow);
    uint8_t *out = shape + size_t(y) * size_t(width);
    // Mask bits are read most significant first: x 10 reads byte 1 under bit 0x20, giving 255 when
    // set and 0 when clear.
    for (int32_t x = 0; x < w; x++) out[x] = alpha ? row[x] : (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
  }
  return shape;
}

uint32_t OpenPlatformWindow(qmDisplay *display, int32_t show, qmBitmap *shapeBrush, qmMask *shapeAlpha,
                            int32_t fullScreen) {
  // The desktop and the window record are made on first open only.
  if (!display->platform) {
    if (uint32_t err = InitDesktop()) return err;
    if (uint32_t err = CreatePlatformWindowRecord(display)) return err;
  }
  // An already open window returns success with nothing changed.
  if (SystemWindowOpen(display->platform)) return 0;
  qmWindowOpening opening{};
  opening.place = PlaceOf(display);
  opening.flags = WindowFlags(display);
  opening.title = display->title;
  opening.fullScreen = fullScreen ? 1 : 0;
  opening.show = show;
  // The platform may centre the window only when the display is unscaled and has no margins.
  opening.mayCentre = display->scaleWidth == 0 && display->marginLeft == 0 && display->marginTop == 0;
  // The shape comes as the picture's mask (handed over in place of a brush) or alpha plane.
  uint8_t *shape = nullptr;
  // Full-screen windows take no shape.
  if ((shapeBrush || shapeAlpha) && !fullScreen) {
    shape = ShapeOfPlanes(reinterpret_cast<const qmMask *>(shapeBrush), shapeAlpha, display->width, display->height);
    if (!shape) return ERR_MEM;
  }
  opening.shape = shape;
  const uint32_t err = OpenSystemWindow(display->platform, &opening, &display->marginLeft, &display->marginTop);
  // The shape is freed right after the call whether opening succeeded or failed.
  MemFree(shape);
  if (err) return err;
  // Frame widths are read only after a successful open, for the window's flags.
  GetWindowFrameWidths(display);
  return 0;
}

void ClosePlatformWindow(qmDisplay *display) {
  // Margins go back to 0 only when the platform reports that it closed a window.
  if (CloseSystemWindow(display->platform)) display->marginLeft = display->marginTop = 0;
}

void SetPlatformWindowBounds(qmDisplay *display) {
  const qmWindowPlace place = PlaceOf(display);
  SetSystemWindowBounds(display->platform, &place);
}

void MovePlatformWindow(qmDisplay *display) {
  const qmWindowPlace place = PlaceOf(display);
  MoveSystemWindow(display->platform, &place);
}

void SetPlatformWindowTitle(qmDisplay *display) { SetSystemWindowTitle(display->platform, display->title); }

uint32_t MinimizePlatformWindow(qmDisplay *display, int32_t minimize) {
  return MinimizeSystemWindow(display->platform, minimize);
}

void ActivatePlatformWindow(qmDisplay *display) { ActivateSystemWindow(display->platform); }
uint32_t SetDropTarget(qmDisplay *display) { return SetSystemWindowDropTarget(display->platform); }
void UpdatePlatformWindow(qmDisplay *display) { UpdateSystemWindow(display->platform); }

int32_t GetDesktopFullScreenSize(const qmDisplay *display, int32_t *width, int32_t *height) {
  return GetSystemWindowDesktopSize(display->platform, width, height);
}

int32_t DisplayRegionHit(const qmDisplay *d, int32_t x, int32_t y) {
  // Returns 1 for a drag region, 2 for a size region and 0 otherwise; windows with a border always
  // get 0.
  if (!(d->flags & DISPF_BORDERLESS)) return 0;
  // Without regions of the script's the top 15 rows drag and the bottom-right 10 x 10 sizes.
  qmDisplayRegion drag{0, 0, 0, d->width, 15};
  // For a 640 x 480 display the default size region is the 10 x 10 square at (630, 470).
  qmDisplayRegion size{0, d->width - 10, d->height - 10, 10, 10};
  if (!(d->flags & DISPF_FIXED)) {
    // Fixed windows never drag; the script's drag regions, when there are any, replace the default
    // top strip entirely.
    if (d->dragRegionCount > 0 ? InRegions(d->dragRegions, d->dragRegionCount, x, y) : InRegions(&drag, 1, x, y))
      return 1;
  }
  if (d->flags & DISPF_SIZEABLE) {
    if (d->sizeRegionCount > 0 ? InRegions(d->sizeRegions, d->sizeRegionCount, x, y) : InRegions(&size, 1, x, y))
      return 2;
  }
  return 0;
}

uint32_t PresentBackBuffer(const qmBitmap *bitmap, int32_t srcX, int32_t srcY, qmDisplay *display, int32_t dstX,
                           int32_t dstY, int32_t width, int32_t height, int32_t scaledWidth, int32_t scaledHeight,
                           uint32_t flags, const qmCancel &cancel) {
  // A missing display or bitmap presents nothing and reports success.
  if (!display || !bitmap) return 0;
  if (!(flags & PRESENT_EVEN_IF_CLOSED) && display->state != DISPSTATE_OPEN) return 0;
  const qmPixelView view{bitmap->pixels, bitmap->width, bitmap->height, bitmap->bytesPerRow, PIXELS_XRGB_BYTES};
  const qmPresentRect rect{srcX, srcY, dstX, dstY, width, height, scaledWidth, scaledHeight};
  // Without videos, or when asked not to clip, the whole rectangle is presented in one call.
  if ((flags & PRESENT_NO_MOVIE_CLIP) || display->movieRectCount == 0)
    return PresentWindowPixelsPolling(display->platform, &view, &rect, display->marginLeft, display->marginTop,
                                      nullptr, cancel);
  // The videos shown on the display keep their pictures: only what lies around them is written,
  // each piece as the whole present writes it. A scaled picture covers its scaled size at the
  // picture offset, where the videos' rectangles are scaled too.
  const bool scaled = scaledWidth > 0 && scaledHeight > 0;
  // A scaled present is split in the scaled space starting at the origin, since the movie
  // rectangles are scaled too.
  const int64_t x = scaled ? 0 : dstX, y = scaled ? 0 : dstY;
  const int64_t w = scaled ? scaledWidth : width, h = scaled ? scaledHeight : height;
  uint32_t code = 0;
  // The first failing piece's code is kept and the pieces after it are skipped.
  OutsideMovies(display, x, y, w, h, [&](int32_t px, int32_t py, int32_t pw, int32_t ph) {
    const qmPresentPart part{px, py, pw, ph};
    if (!code)
      code = PresentWindowPixelsPolling(display->platform, &view, &rect, display->marginLeft, display->marginTop,
                                        &part, cancel);
  });
  return code;
}

namespace {

// PresentBackBufferKeeping, or with `hold` PresentBackBufferHeld.
bool PresentKeepingOrHolding(const qmBitmap *bitmap, qmDisplay *display, int32_t x, int32_t y, int32_t width,
                             int32_t height, qmBitmap *keep, bool hold) {
  // The rectangle must lie wholly inside the keep bitmap and start at non-negative coordinates;
  // otherwise nothing is presented.
  if (!display || !bitmap || !keep || display->state != DISPSTATE_OPEN || x < 0 || y < 0 ||
      int64_t(x) + width > keep->width || int64_t(y) + height > keep->height)
    return false;
  const qmPixelView view{bitmap->pixels, bitmap->width, bitmap->height, bitmap->bytesPerRow, PIXELS_XRGB_BYTES};
  const qmPresentRect rect{x, y, x, y, width, height, 0, 0};
  // Both variants take the same arguments and differ only in the platform call chosen.
  auto present = hold ? PresentWindowPixelsHeld : PresentWindowPixelsKeeping;
  return present(display->platform, &view, &rect, display->marginLeft, display->marginTop, keep->pixels,
                 keep->bytesPerRow) != 0;
}

}  // namespace

bool PresentBackBufferKeeping(const qmBitmap *bitmap, qmDisplay *display, int32_t x, int32_t y, int32_t width,
                              int32_t height, qmBitmap *keep) {
  return PresentKeepingOrHolding(bitmap, display, x, y, width, height, keep, false);
}

bool PresentBackBufferHeld(const qmBitmap *bitmap, qmDisplay *display, int32_t x, int32_t y, int32_t width,
                           int32_t height, qmBitmap *keep) {
  return PresentKeepingOrHolding(bitmap, display, x, y, width, height, keep, true);
}

void RestoreHeldBackBuffer(qmDisplay *display) {
  if (display) RestoreHeldPixels(display->platform);
}

void DropHeldBackBuffer(qmDisplay *display, const qmBitmap *keep) {
  if (display && keep) DropHeldPixels(display->platform, keep->pixels);
}

bool RepushHeldBackBuffer(qmDisplay *display, const qmBitmap *keep, int32_t x, int32_t y, int32_t width,
                          int32_t height) {
  // Unlike the present calls this does not check the rectangle against the keep bitmap's size.
  if (!display || !keep || display->state != DISPSTATE_OPEN) return false;
  const qmPresentRect rect{x, y, x, y, width, height, 0, 0};
  return RepushHeldPixels(display->platform, keep->pixels, &rect, display->marginLeft, display->marginTop) != 0;
}

void PresentDisplayUpdate(qmBitmap *bitmap, qmDisplay *display, int32_t x, int32_t y, int32_t width, int32_t height) {
  // A plain unscaled update of the display's area that ignores video rectangles.
  PresentBackBuffer(bitmap, 0, 0, display, x, y, width, height, 0, 0, PRESENT_NO_MOVIE_CLIP);
}

void FlushDisplayWindow(qmDisplay *display) {
  if (display) FlushWindowFrame(display->platform);
}

void FillPlatformRect(qmDisplay *display, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t rgb) {
  qmPlatformWindow *w = OpenWindowOf(display);
  if (!w) return;
  // The fill reaches only the parts outside the videos, one call per piece.
  OutsideMovies(display, x, y, width, height, [&](int32_t px, int32_t py, int32_t pw, int32_t ph) {
    FillWindowRect(w, display->marginLeft, display->marginTop, px, py, pw, ph, rgb);
  });
}

void PlotPlatformPixel(qmDisplay *display, int32_t x, int32_t y, uint32_t rgb) {
  // A 1 x 1 fill, so a pixel inside a video is skipped like any fill.
  FillPlatformRect(display, x, y, 1, 1, rgb);
}

void DrawPlatformLine(qmDisplay *display, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t rgb,
                      const qmLineClip *clip) {
  qmPlatformWindow *w = OpenWindowOf(display);
  if (!w) return;
  if (display->movieRectCount == 0) {
    DrawWindowLine(w, display->marginLeft, display->marginTop, x1, y1, x2, y2, rgb, clip);
    return;
  }
  // The same walk once per piece of the clip around the videos: each pixel lies in one piece.
  const int64_t whole = int64_t(INT32_MAX) / 2;
  const int64_t cx = clip ? clip->x : -whole, cy = clip ? clip->y : -whole;
  const int64_t cw = clip ? clip->width : 2 * whole, ch = clip ? clip->height : 2 * whole;
  OutsideMovies(display, cx, cy, cw, ch, [&](int32_t px, int32_t py, int32_t pw, int32_t ph) {
    const qmLineClip piece{px, py, pw, ph};
    DrawWindowLine(w, display->marginLeft, display->marginTop, x1, y1, x2, y2, rgb, &piece);
  });
}

void SetPlatformPointer(qmDisplay *display, void *image, int32_t kind, void *owner) {
  if (display) SetPlatformPointer(display->platform, image, kind, owner);
}

void ShowPlatformPointer(qmDisplay *display) {
  if (display) ShowPlatformPointer(display->platform);
}

void HidePlatformPointer(qmDisplay *display) {
  if (display) HidePlatformPointer(display->platform);
}

void MovePointerTo(qmDisplay *display, int32_t x, int32_t y) {
  if (display) MovePointerTo(display->platform, x, y);
}

int32_t PlatformPointerHidden(const qmDisplay *display) {
  return display ? PlatformPointerHidden(display->platform) : 0;
}

void *PlatformPointerImage(const qmDisplay *display) { return display ? PlatformPointerImage(display->platform) : nullptr; }

void *PlatformPointerOwner(const qmDisplay *display) { return display ? PlatformPointerOwner(display->platform) : nullptr; }

// The display is ignored; the attribute is set for the platform as a whole.
void SetPlatformAttr(qmDisplay *, int32_t selector, int32_t value) { SetPlatformAttr(selector, value); }

namespace {
// Takes ownership of the row-major words and frees them even when the bitmap cannot be made, in
// which case it returns null.
qmBitmap *BitmapOfWords(uint32_t *rgb, int32_t width, int32_t height) {
  if (!rgb) return nullptr;
  qmBitmap *bitmap = AllocBitmap(width, height);
  for (int32_t row = 0; bitmap && row < height; row++)
    for (int32_t col = 0; col < width; col++)
      SetBitmapPixel(bitmap, col, row, rgb[size_t(row) * size_t(width) + size_t(col)], 0);
  MemFree(rgb);
  return bitmap;
}
}  // namespace

qmBitmap *GrabScreenPixels(int32_t x, int32_t y, int32_t width, int32_t height) {
  return BitmapOfWords(ReadScreenPixels(x, y, width, height), width, height);
}

qmBitmap *GrabWindowPixels(const qmDisplay *display) {
  if (!display || !SystemWindowOpen(display->platform)) return nullptr;
  // Where windows cannot be read off the screen the platform hands back the window's own content
  // and reports its size.
  if (!WindowsOnReadableScreen()) {
    int32_t w = 0, h = 0;
    uint32_t *rgb = ReadWindowContent(display->platform, &w, &h);
    return BitmapOfWords(rgb, w, h);
  }
  int32_t x = 0, y = 0;
  GetPlatformWindowPosition(display, &x, &y);
  // The grab's size adds the frame widths to the content size; an empty size grabs nothing.
  const int32_t w = display->width + display->frameWidth, h = display->height + display->frameHeight;
  return w > 0 && h > 0 ? GrabScreenPixels(x, y, w, h) : nullptr;
}
