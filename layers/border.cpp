#include "layers/border.h"

#include <algorithm>

#include "display/display.h"
#include "graphics/blit.h"
#include "graphics/shape_draw.h"
#include "graphics/shape_render.h"
#include "graphics/alphaops.h"
#include "graphics/bitmap_effects.h"
#include "graphics/geometry.h"
#include "graphics/transform.h"
#include "graphics/vectorrender.h"
#include "layers/layerimage.h"
#include "layers/objectlayers.h"
#include "runtime/errcodes.h"
#include "runtime/objtypes.h"

namespace {

bool ShowsPicture(int32_t type) {
  return type == QMTYPE_BRUSH || type == QMTYPE_BRUSHPART || type == QMTYPE_BGPICPART || type == QMTYPE_ANIM;
}

// The state the display's scale was rendered into: its geometry is the layer's at that scale.
bool IsScaledState(const qmDisplay *display, const qmLayer *layer, const qmLayerState *s) {
  return display && s == layer->current && s != layer->unscaled;
}

// The layer's matrix, times the display's scale for the display's scaled state.
void LayerMatrix(const qmDisplay *display, const qmLayer *layer, const qmLayerState *s, double m[4]) {
  std::copy(layer->transform.matrix, layer->transform.matrix + 4, m);
  if (IsScaledState(display, layer, s)) {
    m[0] *= display->scaleX, m[1] *= display->scaleX;
    m[2] *= display->scaleY, m[3] *= display->scaleY;
  }
}

// A turned picture without mask or alpha is a rectangle: its border is that of a filled,
// anti-aliased box of the picture's size under the picture's matrix.
uint32_t BuildTurnedFrame(const qmDisplay *display, const qmLayer *layer, const qmLayerState *s, uint32_t rgb,
                          int32_t size, int32_t *offsetX, int32_t *offsetY, qmPlaneSet *out) {
  const qmLayerState *base = layer->base;
  qmShapeLayerData box{};
  box.style.fillStyle = DRAWFILL_COLOR;
  box.style.formStyle = FORM_ANTIALIAS;
  const int32_t w = std::max(base->width, 1), h = std::max(base->height, 1);
  // The box stands where the picture does before it turns: at the layer's corner, or for the
  // display's scaled state at that corner taken to the display's scale about the anchor.
  qmShapePlacement at{base->x, base->y, {}, layer->anchorX, layer->anchorY};
  if (IsScaledState(display, layer, s)) {
    at.x = ScaledCorner(base->x, base->width * layer->anchorX, display->scaleX);
    at.y = ScaledCorner(base->y, base->height * layer->anchorY, display->scaleY);
  }
  LayerMatrix(display, layer, s, at.matrix);
  qmShapeImage img;
  if (uint32_t code = RenderShapeOutline(QMTYPE_BOX, &at, &box, w, h, rgb, size, &img)) return code;
  if (!img.bitmap) return ERR_MEM;
  *offsetX = s->x - img.x, *offsetY = s->y - img.y;
  *out = {img.bitmap, img.mask, img.alpha};
  return 0;
}

// A shape's border is drawn from the shape's own record at the geometry the state was drawn
// at; the offsets place it against the layer's picture of that state.
uint32_t BuildShapeOutline(const qmDisplay *display, const qmLayer *layer, const qmLayerState *s, uint32_t rgb,
                           int32_t size, int32_t *offsetX, int32_t *offsetY, qmPlaneSet *out) {
  const qmLayerState *base = layer->base;
  // A state shown untransformed was drawn without the matrix.
  const bool transformed = s->transformed.bitmap != nullptr;
  double m[4] = {1, 0, 0, 1};
  if (transformed) LayerMatrix(display, layer, s, m);
  qmShapePlacement at;
  ShapeLayerPlacement(display, layer, transformed && IsScaledState(display, layer, s), m, &at);
  qmShapeImage img;
  if (uint32_t code = RenderShapeOutline(layer->type, &at, &base->shape, base->objectWidth, base->objectHeight, rgb,
                                         size, &img))
    return code;
  if (!img.bitmap) return ERR_MEM;
  *offsetX = s->x - img.x, *offsetY = s->y - img.y;
  *out = {img.bitmap, img.mask, img.alpha};
  return 0;
}

// A path layer's border is its path stroked as wide as the border, drawn through the same
// matrix as the state's picture (the display's scale included for the scaled state). false
// when the plug-in cannot be reached: the border is then made from the picture.
bool BuildPathOutline(const qmDisplay *display, const qmLayer *layer, const qmLayerState *s, uint32_t rgb,
                      int32_t size, int32_t *offsetX, int32_t *offsetY, qmPlaneSet *out, uint32_t *code) {
  const qmPathLayerData *path = layer->type == QMTYPE_VECTORPATH ? layer->base->path : nullptr;
  qmVectorEngine engine{};
  if (!path || !path->commands || !path->findEngine || !path->findEngine(&engine)) return false;
  double m[4] = {1, 0, 0, 1};
  if (s->transformed.bitmap) {
    double t[4] = {layer->transform.matrix[0], layer->transform.matrix[1], layer->transform.matrix[2],
                   layer->transform.matrix[3]};
    if (display && s == layer->current && s != layer->unscaled) {
      t[0] *= display->scaleX, t[1] *= display->scaleX;
      t[2] *= display->scaleY, t[3] *= display->scaleY;
    }
    SnapMatrixNoise(t, m);
  }
  const qmPathPicture p{&engine, path->commands, &path->settings, &path->style, path->color, nullptr, m,
                        layer->anchorX, layer->anchorY, {}, path->framed ? path->frame : nullptr};
  qmShapeImage img{};
  *code = RenderPathOutline(&p, rgb, size, &img);
  if (*code) return true;
  *offsetX = img.x, *offsetY = img.y;
  *out = {img.bitmap, img.mask, img.alpha};
  return true;
}

}  // namespace

uint32_t BuildBorderImage(const qmDisplay *display, const qmLayer *layer, const qmLayerState *s, uint32_t color,
                          int32_t size, int32_t *offsetX, int32_t *offsetY, int32_t *width, int32_t *height,
                          qmPlaneSet *out) {
  *out = {};
  const int32_t opacity = 255 - int32_t(color >> 24);
  const uint32_t rgb = color & 0xFFFFFF;
  // The unfiltered picture of the state at the state's size: its transformed image, else its
  // own picture (for parts that holds only the part, so the outline is read from (0, 0)).
  static const qmPlaneSet kNone{};
  const qmPlaneSet *held = StatePicture(s, 0, 1);
  const qmPlaneSet &img = held ? *held : kNone;
  if (s->width < 1 || s->height < 1 || size < 1 || size > QM_MAX_PICTURE_SIDE) return ERR_MEM;
  const int32_t w = s->width, h = s->height;

  qmPlaneSet border{};
  int32_t ox = 0, oy = 0;
  const qmPlaneSet &baseImg = layer->base->own;
  const double *m = layer->transform.matrix;
  uint32_t textCode = 0, pathCode = 0;
  // A line's border is made from its picture like any other.
  if (IsShapeLayer(layer) && layer->type != QMTYPE_LINE) {
    if (uint32_t code = BuildShapeOutline(display, layer, s, rgb, size, &ox, &oy, &border)) return code;
  } else if (BuildPathOutline(display, layer, s, rgb, size, &ox, &oy, &border, &pathCode)) {
    if (pathCode) return pathCode;
  } else if (BuildTextLayerBorder(layer, s, rgb, size, &border, &textCode)) {
    if (textCode) return textCode;
    ox = oy = size;
  } else if (ShowsPicture(layer->type) && !baseImg.mask && !baseImg.alpha && (m[1] != 0 || m[2] != 0)) {
    if (uint32_t code = BuildTurnedFrame(display, layer, s, rgb, size, &ox, &oy, &border)) return code;
  } else {
    if (!img.bitmap) return ERR_MEM;
    double sm[4] = {m[0], m[1], m[2], m[3]};
    if (const qmDisplay *d = display) {
      sm[0] *= d->scaleX, sm[1] *= d->scaleX;
      sm[2] *= d->scaleY, sm[3] *= d->scaleY;
    }
    int32_t e = IsIdentityMatrix(sm) ? size : GetTransformedEdgeOffset(sm, w, h, size);
    e = std::clamp(e, 1, int32_t(QM_MAX_PICTURE_SIDE));
    const int64_t bw = int64_t(w) + 2 * e, bh = int64_t(h) + 2 * e;
    if (bw > QM_MAX_PICTURE_SIDE || bh > QM_MAX_PICTURE_SIDE) return ERR_MEM;
    border.bitmap = AllocBitmap(int32_t(bw), int32_t(bh));
    if (!border.bitmap) return ERR_MEM;
    FillBitmapRect(border.bitmap, 0, 0, int32_t(bw), int32_t(bh), rgb);
    if (img.mask || img.alpha) {
      border.alpha = CreateShadowAlpha(img.alpha, img.mask, 0, 0, w, h, e, e / 3.0, 255, 1, size > 3);
      if (!border.alpha) {
        FreePlaneSet(&border);
        return ERR_MEM;
      }
    }
    ox = oy = e;
  }

  const int32_t fw = border.bitmap->width, fh = border.bitmap->height;
  if (opacity < 255) {
    if (border.alpha) {
      ScaleAlphaChannel(border.alpha, border.alpha, fh, opacity);
    } else {
      border.alpha = AllocAlphaChannel(fw, fh, 1);
      if (!border.alpha) {
        FreePlaneSet(&border);
        return ERR_MEM;
      }
      if (border.mask) {
        MaskToAlphaRect(border.mask, 0, 0, border.alpha, 0, 0, fw, fh, uint8_t(opacity));
        FreeMask(border.mask);
        border.mask = nullptr;
      } else {
        FillAlphaRect(border.alpha, 0, 0, fw, fh, uint8_t(opacity));
      }
    }
  }
  *offsetX = ox, *offsetY = oy, *width = fw, *height = fh;
  *out = border;
  return 0;
}

bool EnsureBorderImage(const qmDisplay *display, const qmLayer *layer, qmLayerState *s) {
  if (s->border.bitmap) return true;
  qmPlaneSet img;
  int32_t ox, oy, w, h;
  if (BuildBorderImage(display, layer, s, layer->border.color, layer->border.size, &ox, &oy, &w, &h, &img))
    return false;
  s->border = img;
  s->borderOffsetX = ox, s->borderOffsetY = oy;
  s->borderWidth = w, s->borderHeight = h;
  return true;
}
