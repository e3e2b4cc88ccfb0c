// Display sizes: script and window size changes under the three scale modes, fitting to the
// screen with letterbox bars, and the refresh that brings the window up to date.
#include <algorithm>
#include <cstdio>

#include "display/bgpic.h"
#include "display/display/displaylib.h"
#include "display/displayops.h"
#include "display/doublebuffer.h"
#include "display/scene.h"
#include "runtime/context.h"
#include "graphics/blit.h"
#include "graphics/bitmapops.h"
#include "display/safeblt.h"
#include "platform/desktop.h"
#include "platform/window.h"
#include "display/displaywindow.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "runtime/errmessages.h"
#include "runtime/pollbands.h"

namespace {

bool Shaped(const qmBGPic *pic) { return pic && (pic->shown.mask || pic->shown.alpha); }

void NotifySatellites(qmDisplay *d) {
  int32_t size[2] = {d->width, d->height};
  for (qmDisplayHook *h = d->satellites; h; h = h->next)
    if (h->function) h->function(h, 4, size, h->userData);
}

// A double buffer's present buffer at the size the window shows, holding the draw buffer's
// picture (scaled when the display scales).
uint32_t FitPresentBuffer(qmDisplay *d) {
  if (!d->doubleBuffer || !d->backBuffer1 || !d->backBuffer2) return 0;
  qmBitmap *draw = d->backBuffer2;
  const bool scaled = DisplayScales(d);
  const int32_t w = scaled ? d->scaleWidth : draw->width, h = scaled ? d->scaleHeight : draw->height;
  if (d->backBuffer1->width != w || d->backBuffer1->height != h)
    if (uint32_t code = ResizePresentBuffer(d, w, h)) return code;
  DropHeldBackBuffer(d, d->backBuffer1);  // written whole below
  if (!scaled) {
    BltBitmap(draw, 0, 0, d->backBuffer1, 0, 0, w, h);
    return 0;
  }
  return ScaleBitmap(draw, nullptr, nullptr, 0, 0, d->backBuffer1, draw->width, draw->height, w, h,
                     int32_t(d->smoothScale), nullptr);
}

}  // namespace

qmLetterbox LetterboxSplit(int32_t W, int32_t H, int32_t w, int32_t h, bool keep) {
  qmLetterbox l{W, H, 0, 0, 0, 0};
  if (!keep || w < 1 || h < 1) return l;
  l.scaleWidth = W;
  l.scaleHeight = int32_t(double(h) / w * W);
  if (H < l.scaleHeight) {
    l.scaleWidth = int32_t(double(w) / h * H);
    l.scaleHeight = H;
  }
  l.left = (W - l.scaleWidth) / 2;
  l.right = W - l.scaleWidth - l.left;
  l.top = (H - l.scaleHeight) / 2;
  l.bottom = H - l.scaleHeight - l.top;
  return l;
}

namespace {

// The display's picture takes the scaled size and the bars around it.
void ApplyLetterbox(qmDisplay *d, const qmLetterbox &l) {
  d->scaleWidth = l.scaleWidth;
  d->scaleHeight = l.scaleHeight;
  d->marginLeft = l.left;
  d->marginTop = l.top;
  d->marginRight = l.right;
  d->marginBottom = l.bottom;
}

// Shows the display's new picture in its window: with layers on, the layer buffer composed
// anew over it, else the background. A display that stretches the picture to its scaled size is
// shown in one pass that polls cancel between its bands of rows; else in bands of some 16 MB of
// pixels with cancel polled before each. Either way a quit (the close box as well as a signal)
// cuts the show of a huge picture between two bands (the window's surface is a gigabyte at
// 16384 x 16384). 0 or the poll's code.
uint32_t ShowResizedPicture(VmState *L, qmDisplay *d, qmBGPic *pic, const qmCancel &cancel) {
  const bool layered = d->layersOn && d->layerBuffer;
  const qmBitmap *source = layered ? d->layerBuffer : d->backgroundCopy;
  if (!source) return 0;
  const int32_t w = pic->shownWidth, h = pic->shownHeight;
  if (d->scaleWidth && d->scaleHeight && (d->scaleWidth != source->width || d->scaleHeight != source->height)) {
    return BltToDisplay(GetBGPicRefreshSource(GetScene(L), d, pic), 0, 0, d, 0, 0, w, h, 1, cancel);
  }
  return PollInBands(cancel, uint64_t(std::max(h, 0)), uint64_t(PollBandRows(source)), [&](uint64_t row, uint64_t rows) {
    if (layered) RedrawDisplayRect(GetScene(L), d, 0, int32_t(row), w, int32_t(rows));
    BltToDisplay(source, 0, int32_t(row), d, 0, int32_t(row), w, int32_t(rows), 0);
    return uint32_t(0);
  });
}

}  // namespace

uint32_t ResizeDisplayCore(VmState *L, qmDisplay *d, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags,
                           int32_t smooth) {
  qmBGPic *pic = d->bgpic;
  if (!pic) return ERR_WRONGUSAGE;
  if (w < 1 || h < 1) return ERR_BADDIMENSIONS;
  if (w > QM_MAX_PICTURE_SIDE || h > QM_MAX_PICTURE_SIDE) return ERR_MEM;
  const bool script = flags & RESIZE_SCRIPT, noWindow = flags & RESIZE_NOWINDOW;
  const int32_t oldW = d->width, oldH = d->height;
  const bool scaleSize = d->scaleWidth && d->scaleHeight;
  bool autoShape = false;

  if (script && d->scaleLayer && scaleSize) {
    // The logical size changes; the window keeps its size.
    if (w != pic->unscaledWidth || h != pic->unscaledHeight) {
      if (uint32_t code = SetBGPicSize(pic, w, h, smooth, CommandCancel(L))) return code;
      if (uint32_t code = ScaleBGPicForDisplay(GetScene(L), d, pic)) return code;
      if (uint32_t code = PrepareDisplayBuffers(d, pic, 1)) return code;
      if (!noWindow) RefreshDisplayCore(L, d, 0);
    }
  } else {
    bool placed = false;
    if (script) {
      if (!(d->scaleAuto && scaleSize)) {
        // A size no window can have is refused before the display takes it.
        if (!Shaped(pic) && !IsDisplaySizeSupported(w, h)) {
          char size[32];
          std::snprintf(size, sizeof size, "%dx%d", w, h);
          SetErrorArgument(size);
          return ERR_DISPLAYSIZE;
        }
        if (x != kKeepPosition) d->x = x;
        if (y != kKeepPosition) d->y = y;
        d->width = w;
        d->height = h;
        ResolveDisplayPosition(L, d);
        placed = true;
      }
    } else {
      d->width = w;
      d->height = h;
      if (d->scaleAuto || d->scaleLayer) {
        const qmLetterbox l = LetterboxSplit(w, h, pic->unscaledWidth, pic->unscaledHeight,
                                             (d->flags & DISPF_KEEPPROPORTIONS) && !Shaped(pic));
        ApplyLetterbox(d, l);
      }
    }
    if (!Shaped(pic) && placed) {
      if (!noWindow) {
        SetPlatformWindowBounds(d);
        PrepareDisplayRegions(d);
        UpdatePlatformWindow(d);
      }
    }
    if (!script && d->scaleLayer) {
      if (d->scaleWidth == pic->unscaledWidth && d->scaleHeight == pic->unscaledHeight) ResetBGPicScale(GetScene(L), d, pic);
      else if (uint32_t code = ScaleBGPicForDisplay(GetScene(L), d, pic)) return code;
    } else if (!script && d->scaleAuto) {
      autoShape = true;
      FreeMask(d->scaledMask);
      FreeAlphaChannel(d->scaledAlpha);
      d->scaledMask = d->scaledAlpha = nullptr;
      d->scaleX = double(d->scaleWidth) / pic->unscaledWidth;
      d->scaleY = double(d->scaleHeight) / pic->unscaledHeight;
      // At exactly 1.0 nothing is scaled; a shaped picture's window shape is scaled with it.
      if ((d->scaleX != 1.0 || d->scaleY != 1.0) && Shaped(pic)) {
        qmScaleOutputs o{};
        if (uint32_t code = ScaleBitmap(pic->shown.bitmap, pic->shown.mask, pic->shown.alpha, 0, 0, nullptr,
                                        pic->shownWidth, pic->shownHeight, d->scaleWidth, d->scaleHeight,
                                        int32_t(d->smoothScale), &o))
          return code;
        FreeBitmap(o.bitmap);
        d->scaledMask = o.mask;
        d->scaledAlpha = o.alpha;
      }
    } else {
      // A picture of 16384 x 16384 is a gigabyte to have and scale: a quit is heard meanwhile
      // (not while the pump itself resizes a window).
      if (uint32_t code = SetBGPicSize(pic, w, h, smooth, script ? CommandCancel(L) : qmCancel{})) return code;
      if (d->scaleAuto && scaleSize) {
        d->scaleX = double(d->scaleWidth) / pic->unscaledWidth;
        d->scaleY = double(d->scaleHeight) / pic->unscaledHeight;
      }
    }
    if (!autoShape || !d->backgroundCopy) {
      // Two more pictures of that size to make: not for a script that is to end.
      if (script)
        if (uint32_t code = PollCancel(CommandCancel(L))) return code;
      if (uint32_t code = PrepareDisplayBuffers(d, pic, 1)) return code;
    }
    // Showing a large picture is the last long step; a script that is to end need not wait.
    if (script)
      if (uint32_t code = PollCancel(CommandCancel(L))) return code;
    // The scale size as it stands now: a window change may have given the display its first.
    if (d->doubleBuffer && d->scaleAuto && d->scaleWidth && d->scaleHeight)
      if (uint32_t code = ResizePresentBuffer(d, d->scaleWidth, d->scaleHeight)) return code;
    if (!noWindow && d->state == DISPSTATE_OPEN) {
      if (Shaped(pic)) {
        CloseDisplayWindow(L, d);
        if (uint32_t code = OpenDisplayWindow(L, d, int32_t(d->activateOnOpen))) return code;
      } else {
        DrawLetterboxBars(GetScene(L), d);
        if (d->doubleBuffer) PresentDoubleBuffer(d, 1, 64);
        else if (uint32_t code = ShowResizedPicture(L, d, pic, script ? CommandCancel(L) : qmCancel{})) return code;
      }
    }
  }
  if (script || !(d->scaleAuto || d->scaleLayer)) ResetTextCursor(d);
  // Placed again at the new scale, and drawn again over the picture just shown.
  TellVideosOfDisplay(L, d, DISPVIDEO_RESCALE);
  if (!(flags & RESIZE_NONOTIFY) && (d->width != oldW || d->height != oldH)) NotifySatellites(d);
  return 0;
}

uint32_t FitDisplayToScreen(VmState *L, qmDisplay *d) {
  if (!d->scaleAuto && !d->scaleLayer) return 0;
  int32_t winW = d->scaleWidth, winH = d->scaleHeight;
  if (d->flags & DISPF_FITSCALE) {
    int32_t area[4];
    if ((d->flags & DISPF_BORDERLESS) && d->private1) {
      area[0] = area[1] = 0;
      area[2] = GetPlatformAttr(nullptr, 14);
      area[3] = GetPlatformAttr(nullptr, 15);
    } else {
      GetPlatformAttr(area, 23);
    }
    d->x = area[0];
    d->y = area[1];
    // The frame the window will get: a display fitted before its window first opens has none
    // measured yet, and its framed window would reach past the area.
    GetWindowFrameWidths(d);
    const int32_t W = area[2] - d->frameWidth, H = area[3] - d->frameHeight;
    const bool keep = (d->flags & DISPF_KEEPPROPORTIONS) && !Shaped(d->bgpic);
    const qmLetterbox l = LetterboxSplit(W, H, d->bgpic->unscaledWidth, d->bgpic->unscaledHeight, keep);
    ApplyLetterbox(d, l);
    winW = keep ? W : l.scaleWidth;
    winH = keep ? H : l.scaleHeight;
  }
  if (d->scaleWidth < 1 || d->scaleHeight < 1 || winW < 1 || winH < 1) return 0;
  return ResizeDisplayCore(L, d, 0, 0, winW, winH, RESIZE_NOWINDOW, int32_t(d->smoothScale));
}

qmDesktopFit CaptureDesktopFit(const qmDisplay *d) {
  return {0,
          d->flags,
          d->scaleAuto,
          d->scaleMode,
          d->width,
          d->height,
          d->scaleWidth,
          d->scaleHeight,
          d->marginLeft,
          d->marginTop,
          d->marginRight,
          d->marginBottom,
          d->scaleX,
          d->scaleY};
}

uint32_t FitDisplayToDesktop(VmState *L, qmDisplay *d, const qmDesktopFit &before, int32_t W, int32_t H) {
  if (!d->bgpic) return 0;
  d->desktopFit = before;
  d->desktopFit.active = 1;
  // The platform may have centred an unscaled picture; the split below places it instead.
  d->marginLeft = d->marginTop = d->marginRight = d->marginBottom = 0;
  if (!d->scaleAuto && !d->scaleLayer) {
    d->scaleAuto = 1;
    d->scaleMode = 1;
    d->flags |= DISPF_SCALEAUTO;
  }
  d->flags |= DISPF_KEEPPROPORTIONS;
  // As when the user sizes the window: the split, the scale factors, the refresh buffers.
  if (uint32_t code = ResizeDisplayCore(L, d, 0, 0, W, H, RESIZE_NOWINDOW | RESIZE_NONOTIFY, int32_t(d->smoothScale)))
    return code;
  return FitPresentBuffer(d);
}

void RestoreDisplayFromDesktop(VmState *L, qmDisplay *d) {
  if (!d->desktopFit.active) return;
  const qmDesktopFit f = d->desktopFit;
  d->desktopFit.active = 0;
  const bool wasScaled = f.scaleAuto || d->scaleLayer;
  d->flags = f.flags;
  d->scaleAuto = f.scaleAuto;
  d->scaleMode = f.scaleMode;
  if (wasScaled) {
    // The window goes back to its size and the display's own split follows from it.
    ResizeDisplayCore(L, d, 0, 0, f.width, f.height, RESIZE_NOWINDOW | RESIZE_NONOTIFY, int32_t(d->smoothScale));
  } else {
    FreeMask(d->scaledMask);
    FreeAlphaChannel(d->scaledAlpha);
    d->scaledMask = d->scaledAlpha = nullptr;
  }
  d->width = f.width;
  d->height = f.height;
  d->scaleWidth = f.scaleWidth;
  d->scaleHeight = f.scaleHeight;
  d->marginLeft = f.marginLeft;
  d->marginTop = f.marginTop;
  d->marginRight = f.marginRight;
  d->marginBottom = f.marginBottom;
  d->scaleX = f.scaleX;
  d->scaleY = f.scaleY;
  FitPresentBuffer(d);
}

void DrawLetterboxBars(const qmScene *scene, qmDisplay *d) {
  const int32_t l = d->marginLeft, t = d->marginTop, r = d->marginRight, b = d->marginBottom;
  const int32_t W = d->width, H = d->height;
  // A full screen shows the backfill in the bars; it is made at the window's size.
  const qmBitmap *fill = scene && scene->fullScreen ? scene->backfillPicture : nullptr;
  if (fill && fill->width == W && fill->height == H) {
    const int32_t bars[4][4] = {{0, 0, l, H}, {0, 0, W, t}, {W - r, 0, r, H}, {0, H - b, W, b}};
    for (const auto &bar : bars)
      if (bar[2] > 0 && bar[3] > 0)
        PresentBackBuffer(fill, bar[0], bar[1], d, bar[0] - l, bar[1] - t, bar[2], bar[3], 0, 0, 0);
    return;
  }
  if (l) FillPlatformRect(d, -l, -t, l, H, 0);
  if (t) FillPlatformRect(d, -l, -t, W, t, 0);
  if (r) FillPlatformRect(d, W - l - r, -t, r, H, 0);
  if (b) FillPlatformRect(d, -l, H - t - b, W, b, 0);
}

void RefreshDisplayCore(VmState *L, qmDisplay *d, uint32_t flags) {
  DrawLetterboxBars(GetScene(L), d);
  if (!d->doubleBuffer && !d->doubleBufferPaused) {
    qmBGPic *pic = d->bgpic;
    if (!pic || !d->layerBuffer) return;
    const int32_t w = pic->shownWidth, h = pic->shownHeight;
    const bool stretched = d->scaleWidth && d->scaleHeight &&
                           (d->scaleWidth != d->layerBuffer->width || d->scaleHeight != d->layerBuffer->height);
    if (stretched) {
      RedrawDisplayRect(GetScene(L), d, 0, 0, w, h);
      BltToDisplay(d->layerBuffer, 0, 0, d, 0, 0, w, h, flags | 9, CommandCancel(L));
    } else {
      // Bands of some 16 MB of pixels: a quit (which the poll notes for the script) stops the
      // redraw of a huge display between two.
      PollInBands(CommandCancel(L), uint64_t(std::max(h, 0)), uint64_t(PollBandRows(d->layerBuffer)),
                  [&](uint64_t row, uint64_t rows) {
                    RedrawDisplayRect(GetScene(L), d, 0, int32_t(row), w, int32_t(rows));
                    BltToDisplay(d->layerBuffer, 0, int32_t(row), d, 0, int32_t(row), w, int32_t(rows), flags | 9);
                    return uint32_t(0);
                  });
    }
  } else {
    PresentDoubleBuffer(d, 1, flags);
  }
  TellVideosOfDisplay(L, d, DISPVIDEO_REDRAW);
}

uint32_t RefreshDisplayPartCore(VmState *L, qmDisplay *d, int32_t x, int32_t y, int32_t width, int32_t height,
                                qmCancel cancel) {
  const bool doubled = d->doubleBuffer || d->doubleBufferPaused;
  const qmBGPic *pic = d->bgpic;
  if (!doubled && (!pic || !d->layerBuffer)) return 0;
  const bool stretched = doubled ? DisplayScales(d)
                                 : d->scaleWidth && d->scaleHeight &&
                                       (d->scaleWidth != d->layerBuffer->width || d->scaleHeight != d->layerBuffer->height);
  if (stretched) {
    RefreshDisplayCore(L, d, 2);
    return 0;
  }
  DrawLetterboxBars(GetScene(L), d);
  // The part on the picture, whose top left lies at the margins.
  const int64_t x0 = std::max<int64_t>(int64_t(x) - d->marginLeft, 0), y0 = std::max<int64_t>(int64_t(y) - d->marginTop, 0);
  if (doubled) {
    PresentDoubleBufferPart(d, int32_t(std::min<int64_t>(x0, INT32_MAX)), int32_t(std::min<int64_t>(y0, INT32_MAX)),
                            int32_t(std::min<int64_t>(int64_t(x) + width - d->marginLeft - x0, INT32_MAX)),
                            int32_t(std::min<int64_t>(int64_t(y) + height - d->marginTop - y0, INT32_MAX)), 2);
    TellVideosOfDisplay(L, d, DISPVIDEO_REDRAW);
    return 0;
  }
  const int64_t x1 = std::min<int64_t>(int64_t(x) + width - d->marginLeft, pic->shownWidth);
  const int64_t y1 = std::min<int64_t>(int64_t(y) + height - d->marginTop, pic->shownHeight);
  if (x1 > x0 && y1 > y0) {
    // Bands of some 16 MB of pixels: a quit waiting behind the redraw cuts it between two.
    const int32_t w = int32_t(x1 - x0);
    const int32_t band = std::max<int32_t>(1, int32_t((int64_t(4) << 20) / w));
    for (int32_t row = int32_t(y0); row < y1; row += band) {
      if (row > y0)
        if (const uint32_t code = PollCancel(cancel)) return code;
      const int32_t rows = int32_t(std::min<int64_t>(band, y1 - row));
      RedrawDisplayRect(GetScene(L), d, int32_t(x0), row, w, rows);
      BltToDisplay(d->layerBuffer, int32_t(x0), row, d, int32_t(x0), row, w, rows, 11);
    }
  }
  TellVideosOfDisplay(L, d, DISPVIDEO_REDRAW);
  return 0;
}
