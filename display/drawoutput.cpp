/*
 * Turns the scene's current output picture into a draw target, made of the picture's bitmap and,
 * off the display, its mask and alpha planes, with a clip rectangle cut to the sizes of those
 * records. It then gets the changed pixels shown after a command draws into that target.
 * GetDrawOutput fills the qmDrawOutput record that every other function here reads. On the
 * display, the target is the background copy. A plain line or a single pixel goes straight into
 * the window when the window shows that copy unscaled and no sprite covers it; otherwise the
 * rectangle is refreshed. Shape images go through SafeBlt in bands of rows.
 */
#include "display/drawoutput.h"

#include <algorithm>

#include "display/bgpic.h"
#include "display/dirtyrects.h"
#include "display/display.h"
#include "display/displayops.h"
#include "display/displaywindow.h"
#include "display/output.h"
#include "display/outputselect.h"
#include "display/safeblt.h"
#include "display/scene.h"
#include "graphics/alpha_kernels.h"
#include "graphics/alphaops.h"
#include "graphics/clipregion.h"
#include "graphics/blit.h"
#include "runtime/errcodes.h"
#include "runtime/pollbands.h"

// Fills out from the scene's current display and its output picture. out is zeroed first, so after
// an error the caller holds an empty record, and on the display the mask and alpha fields stay
// null.
uint32_t GetDrawOutput(qmScene *scene, qmDrawOutput *out) {
  *out = {};
  qmDisplay *d = scene->current;
  qmOutputPicture pic{};
  if (!d || !GetOutputPicture(scene, &pic)) return ERR_WRONGUSAGE;
  // Runs before the display's output planes are read below, and any error it gives is returned as
  // it is.
  if (uint32_t code = PrepareMaskOrAlphaOutput(scene)) return code;
  out->display = d;
  out->width = pic.width, out->height = pic.height;
  out->clip = *pic.activeClip;
  out->onDisplay = d->outputType == DISPOUT_DISPLAY;
  qmDrawTarget &t = out->target;
  if (out->onDisplay) {
    // On the display, drawing goes into the background copy alone; mask and alpha keep the null
    // values set by the zeroing.
    t.bitmap = d->backgroundCopy;
  } else {
    t.bitmap = d->outputBitmap, t.mask = d->outputMask, t.alpha = d->outputAlpha;
  }
  if (out->clip) {
    t.clipX = out->clip->x, t.clipY = out->clip->y;
    t.clipWidth = out->clip->width, t.clipHeight = out->clip->height;
    t.clipMask = out->clip->mask;
  } else {
    // Without a clip region the clip is the whole picture, with its origin left at 0, 0.
    t.clipWidth = pic.width, t.clipHeight = pic.height;
  }
  // Never past the records themselves, whatever the picture claims.
  auto cut = [&](int32_t w, int32_t h) {
    // Right and bottom edges are cut in 64 bits. For example, clipX 10 with clipWidth 100 on a
    // bitmap 50 wide gives min(110, 50) - 10 = 40, and an origin past the edge gives 0.
    t.clipWidth = int32_t(std::max<int64_t>(0, std::min<int64_t>(int64_t(t.clipX) + t.clipWidth, w) - t.clipX));
    t.clipHeight = int32_t(std::max<int64_t>(0, std::min<int64_t>(int64_t(t.clipY) + t.clipHeight, h) - t.clipY));
  };
  if (t.bitmap) cut(t.bitmap->width, t.bitmap->height);
  if (t.mask) cut(MaskPlaneWidth(t.mask), PlaneHeight(t.mask));
  if (t.alpha) cut(AlphaPlaneWidth(t.alpha), PlaneHeight(t.alpha));
  // A negative origin is moved to 0 only after the cut, and the size shrinks by the same amount:
  // clipX -5 with clipWidth 20 becomes clipX 0 with width 15.
  if (t.clipX < 0) t.clipWidth += t.clipX, t.clipX = 0;
  if (t.clipY < 0) t.clipHeight += t.clipY, t.clipY = 0;
  // A mask selected together with a bitmap is drawn in copy mode.
  t.maskMode = t.bitmap ? int32_t(MASKVANILLACOPY) : int32_t(GetOutputMaskMode(scene));
  const uint32_t alphaValue = GetOutputAlphaValue(scene);
  // No alpha value becomes -1; any other value is capped, so 300 gives 255.
  t.alphaValue = alphaValue == kNoAlphaValue ? -1 : int32_t(std::min<uint32_t>(alphaValue, 255));
  return 0;
}

bool PlanesSelectedWithBitmap(const qmDrawOutput &o) {
  return !o.onDisplay && o.target.bitmap && (o.target.mask || o.target.alpha);
}

void ShowDrawnRect(qmScene *scene, const qmDrawOutput &o, int64_t x, int64_t y, int64_t w, int64_t h) {
  // The rectangle is intersected with the target's clip in 64 bits, so large sizes cannot wrap.
  // For example, x -3 and w 10 against a clip of 0 to 100 gives x 0 and width 7. An empty result
  // shows nothing.
  const int64_t x0 = std::max<int64_t>(x, o.target.clipX), y0 = std::max<int64_t>(y, o.target.clipY);
  const int64_t x1 = std::min<int64_t>(x + w, int64_t(o.target.clipX) + o.target.clipWidth);
  const int64_t y1 = std::min<int64_t>(y + h, int64_t(o.target.clipY) + o.target.clipHeight);
  if (x0 >= x1 || y0 >= y1) return;
  const int32_t rx = int32_t(x0), ry = int32_t(y0), rw = int32_t(x1 - x0), rh = int32_t(y1 - y0);
  // Every non-empty cut rectangle is noted, whether or not the target is the display.
  NoteDrawnRect(o.display, o.target.bitmap, rx, ry, rw, rh);
  if (!o.onDisplay) return;
  qmDisplay *d = o.display;
  // A display shown scaled presents from its layer buffer, which gets the new pixels too.
  if (d->scaleMode && d->layerBuffer && d->backgroundCopy)
    BltBitmap(d->backgroundCopy, rx, ry, d->layerBuffer, rx, ry, rw, rh);
  RefreshDisplayRect(scene, rx, ry, d, rx, ry, rw, rh);
}

namespace {

// The window shows the display's background copy as it stands, pixel for pixel, over the
// rectangle: the display is not shown scaled and no sprite lies over it.
bool WindowShowsBackground(qmScene *scene, qmDisplay *d, int32_t x, int32_t y, int32_t w, int32_t h) {
  // A scale mode, or both scaled sizes set, means the window's pixels do not match the background
  // copy one for one.
  if (d->scaleMode || (d->scaleWidth && d->scaleHeight)) return false;
  return !DisplayRectCovered(scene, d, x, y, w, h);
}

}  // namespace

bool DrawPlainLine(qmScene *scene, const qmDrawOutput &o, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                   uint32_t rgb) {
  const qmDrawTarget &t = o.target;
  // Any mask, alpha channel or clip mask, or a colour with a non-zero top byte, answers false so
  // that the caller takes another path.
  if (!t.bitmap || t.mask || t.alpha || t.clipMask || (rgb >> 24)) return false;
  const qmLineClip clip{t.clipX, t.clipY, t.clipWidth, t.clipHeight};
  qmLineClip drawn;
  // drawn receives the rectangle that is shown afterwards. When DrawBitmapLine answers false
  // nothing is shown, but the call still returns true.
  if (!DrawBitmapLine(t.bitmap, x1, y1, x2, y2, rgb, &clip, &drawn)) return true;
  qmDisplay *d = o.display;
  if (o.onDisplay && d->state == DISPSTATE_OPEN &&
      WindowShowsBackground(scene, d, drawn.x, drawn.y, drawn.width, drawn.height)) {
    // The window draws the same line with the same ends and the same clip, so it matches the
    // background copy without a refresh.
    DrawPlatformLine(d, x1, y1, x2, y2, rgb, &clip);
    return true;
  }
  ShowDrawnRect(scene, o, drawn.x, drawn.y, drawn.width, drawn.height);
  return true;
}

void ShowDrawnPixel(qmScene *scene, const qmDrawOutput &o, int32_t x, int32_t y) {
  const qmDrawTarget &t = o.target;
  qmDisplay *d = o.display;
  // The test is done in 64 bits so that clipX + clipWidth cannot overflow.
  const bool inside = int64_t(x) >= t.clipX && int64_t(y) >= t.clipY && int64_t(x) < int64_t(t.clipX) + t.clipWidth &&
                      int64_t(y) < int64_t(t.clipY) + t.clipHeight;
  if (o.onDisplay && inside && t.bitmap && d->state == DISPSTATE_OPEN && WindowShowsBackground(scene, d, x, y, 1, 1)) {
    // The colour is read back from the target, so the window shows exactly what the drawing left
    // there.
    PlotPlatformPixel(d, x, y, GetBitmapPixel(t.bitmap, x, y, 0));
    return;
  }
  ShowDrawnRect(scene, o, x, y, 1, 1);
}

uint32_t BlitShapeImage(qmScene *scene, const qmDrawOutput &o, const qmShapeImage &img, const qmCancel &cancel) {
  qmSafeBlt b{};
  b.src = img.bitmap;
  // On the display, SafeBlt gets no destination bitmap and the background flag. srcX stays 0 from
  // the zeroing, so each band copies whole rows of the image.
  b.dst = o.onDisplay ? nullptr : o.target.bitmap;
  b.dstX = img.x;
  b.width = b.srcWidth = img.bitmap->width;
  b.srcHeight = img.bitmap->height;
  b.dstWidth = o.width, b.dstHeight = o.height;
  b.flags = o.onDisplay ? uint32_t(SAFEBLT_BACKGROUND) : 0u;
  b.mask = img.mask, b.alpha = img.alpha;
  b.clip = o.clip;
  // Some 16 MB of the image's pixels a band: a shape of a huge display's size takes seconds to
  // blend in and show.
  return PollInBands(cancel, uint64_t(img.bitmap->height), uint64_t(PollBandRows(img.bitmap)), [&](uint64_t row, uint64_t rows) {
    // Each band moves srcY and dstY together, with dstY summed in 64 bits before the cast. The
    // callback always answers 0, so only the cancel can end the bands early.
    b.srcY = int32_t(row);
    b.dstY = int32_t(int64_t(img.y) + int64_t(row));
    b.height = int32_t(rows);
    SafeBlt(scene, &b);
    return uint32_t(0);
  });
}
