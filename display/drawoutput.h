// Where a drawing command's pixels go: the current output picture as a draw target cut to its
// clip, the window refresh after drawing straight into it, and the one blit of a finished
// shape image.
#pragma once
#include <cstdint>

#include "graphics/shape_render.h"

struct qmScene;
struct qmDisplay;
struct qmClipRegion;

struct qmDrawOutput {
  qmDisplay *display;
  qmDrawTarget target;
  int32_t width, height;      // the picture drawn into
  const qmClipRegion *clip;   // its active clip region, or null
  bool onDisplay;             // the display's background copy and window
};

// 0 with out filled, or an error of preparing a selected mask or alpha channel; nothing to
// draw into gives ERR_WRONGUSAGE.
uint32_t GetDrawOutput(qmScene *scene, qmDrawOutput *out);
// A bitmap selected together with its mask or alpha channel (combo mode). A shape's picture
// reaches it through the blitter, whose compose switch (the combo value) decides what the
// planes get where the picture is transparent; drawing straight through the coverage would
// always leave them as they were there.
bool PlanesSelectedWithBitmap(const qmDrawOutput &o);
// After drawing straight into the target: the window shows the rectangle, or double buffering
// notes it for the next Flip.
void ShowDrawnRect(qmScene *scene, const qmDrawOutput &o, int64_t x, int64_t y, int64_t w, int64_t h);
// A one-pixel line in an opaque colour, hard-edged, straight into a target that is a picture
// alone (no mask, alpha channel or clip region's mask), cut to its clip rectangle: on the display
// into its background copy and the window (or, shown scaled or under a sprite, the rectangle
// is shown anew), under double buffering noted for the next Flip. The pixels are those the plot
// kernel gives the same line. False, with nothing drawn, for any other target.
bool DrawPlainLine(qmScene *scene, const qmDrawOutput &o, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                   uint32_t rgb);
// After one pixel was drawn straight into the target: on the display shown unscaled and clear
// of sprites the window gets the pixel's new colour itself, anywhere else as ShowDrawnRect.
void ShowDrawnPixel(qmScene *scene, const qmDrawOutput &o, int32_t x, int32_t y);
// The image into the output through the one blit that knows every kind of output.
// In bands of rows, each shown as it goes in, with the cancel polled between two: 0, or its code
// (the rows before it drawn).
uint32_t BlitShapeImage(qmScene *scene, const qmDrawOutput &o, const qmShapeImage &img, const qmCancel &cancel = {});
