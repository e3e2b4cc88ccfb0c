/*
 * Turns a filled image-layer request into a layer on the scene's background picture, and also
 * creates text layers, removes layers, draws text layers at a new scale and builds text borders.
 * LayersAddTextLayer copies the text request and hands it to LayersAddImageLayer, whose layer
 * state then owns it; FreeLayerTextRequest releases it. After AddLayer, a transformed or
 * display-scaled layer is looked up again by its state and rendered through RenderLayerImage, then
 * refreshed.
 */
#include "layers/objectlayers.h"

#include <cmath>

#include "display/display.h"
#include "display/displaytags.h"
#include "display/imagecore.h"
#include "display/scene.h"
#include "graphics/transform.h"
#include "graphics/vectorrender.h"
#include "layers/layerimage.h"
#include "layers/layerops.h"
#include "layers/layerscale.h"
#include "layers/redraw.h"
#include "platform/memory.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "runtime/objlist.h"
#include "runtime/objtypes.h"
#include "text/textobject.h"

uint32_t LayersAddImageLayer(qmScene *scene, qmImageLayer *r) {
  // On every failure path here the request's planes are freed, so the caller must not free them
  // again after an error.
  auto *state = static_cast<qmLayerState *>(MemAlloc(sizeof(qmLayerState), 1));
  qmPlaneSet planes{r->bitmap, r->mask, r->alpha};
  if (!state) {
    FreePlaneSet(&planes);
    // The text request is freed through a throwaway state because FreeLayerTextRequest only works
    // on a state.
    qmLayerState request{};
    request.textRequest = r->textRequest;
    FreeLayerTextRequest(&request);
    return ERR_MEM;
  }
  // What a text layer or a line keeps beside its picture.
  state->textRequest = r->textRequest;
  state->lineX1 = r->lineEnds[0], state->lineY1 = r->lineEnds[1];
  state->lineX2 = r->lineEnds[2], state->lineY2 = r->lineEnds[3];
  state->requestedX = r->requestedX, state->requestedY = r->requestedY;
  state->objectWidth = r->objectWidth, state->objectHeight = r->objectHeight;
  state->partX = r->partX, state->partY = r->partY;
  state->shapeData = r->shapeData, state->fillStyle = r->fillStyle, state->shapeColor = r->shapeColor;
  state->frame = r->frame, state->frameCount = r->frameCount, state->frameDelay = r->frameDelay;
  // Path and shape data are deep-copied; a failed copy frees the half-built state along with the
  // planes.
  if (r->path && CopyPathLayerData(r->path, &state->path)) {
    FreePlaneSet(&planes);
    FreeLayerState(scene->objects, state);
    return ERR_MEM;
  }
  if (r->shape) {
    if (CopyShapeData(r->shape, &state->shape)) {
      FreePlaneSet(&planes);
      FreeLayerState(scene->objects, state);
      return ERR_MEM;
    }
  }
  uint32_t flags = 0;
  // Only the hidden and insert bits carry over, translated into AddLayer's own flag values.
  if (r->flags & IMGCORE_HIDDEN) flags |= ADDLAYER_HIDDEN;
  if (r->flags & IMGCORE_INSERT) flags |= ADDLAYER_INSERT;
  // AddLayer places the picture at x minus the anchor's share of the object's size; a line's
  // picture stands where its ends put it, whatever its anchor.
  const bool anchored = r->transform && r->kind != QMTYPE_LINE;
  const double ax = anchored ? r->transform->anchorX : 0, ay = anchored ? r->transform->anchorY : 0;
  // Example: x 40, objectWidth 100, anchorX 0.5 gives 90, so subtracting AddLayer's anchor share
  // of 50 puts the picture back at 40.
  const int32_t x = r->x + int32_t(r->objectWidth * ax), y = r->y + int32_t(r->objectHeight * ay);
  if (uint32_t code = AddLayer(scene, int32_t(r->kind), &r->id, x, y, r->width, r->height, r->transform, r->tags, planes,
                               state, r->position, flags))
    return code;
  // A missing transform or an identity matrix needs no render unless the display scales picture
  // layers.
  const bool transformed = r->transform && !IsIdentityMatrix(r->transform->matrix);
  const bool scaled = (r->flags & IMGCORE_RENDERSCALED) && DisplayScalesPictureLayers(scene->current, scene->picture);
  if (!transformed && !scaled) return 0;
  // The layer keeps the untouched picture and shows it through its transform, or at the
  // display's scale (the transform's rendering brings that one along).
  qmLayer *layer = LastLayer(scene->picture);
  while (layer && layer->base != state) layer = LayerBelow(layer);
  if (!layer) return 0;
  int32_t before[4];
  // The bounds are read before rendering so that the area the untransformed picture covered is
  // also refreshed.
  GetLayerBounds(scene->current, layer, layer->current, &before[0], &before[1], &before[2], &before[3]);
  const uint32_t mode = (r->flags & IMGCORE_INSERT) ? LRENDERMODE_SCALED | LRENDERMODE_FOLLOW | LRENDERMODE_KEEPCURRENT
                                                    : LRENDERMODE_SCALED | LRENDERMODE_KEEPCURRENT;
  // A transformed layer is rendered with mode 0; only the scaled-only case passes the scaled
  // modes, adding FOLLOW when the layer was inserted.
  const uint32_t code = RenderLayerImage(scene, layer, transformed ? 0 : mode);
  if (!layer->hidden) {
    RefreshRect(scene, before[0], before[1], before[2], before[3]);
    RefreshLayer(scene, layer);
  }
  return code;
}

uint32_t LayersAddTextLayer(qmScene *scene, const qmTextRequest *request, qmImageLayer *layer) {
  auto *copy = static_cast<qmTextRequest *>(MemAlloc(sizeof(qmTextRequest), 1));
  // A null allocation and a failed copy both end here; the copy is freed whether or not it was
  // allocated.
  if (!copy || CopyTextRequest(request, copy)) {
    MemFree(copy);
    // The planes were handed over: they go with the refusal.
    FreeBitmap(layer->bitmap), FreeMask(layer->mask), FreeAlphaChannel(layer->alpha);
    layer->bitmap = nullptr, layer->mask = nullptr, layer->alpha = nullptr;
    return ERR_MEM;
  }
  layer->textRequest = copy;
  // From here the copy belongs to the layer request, and LayersAddImageLayer frees it if it fails.
  return LayersAddImageLayer(scene, layer);
}

void FreeLayerTextRequest(qmLayerState *state) {
  // A state without a request is left as it is; the pointer is cleared after freeing so a second
  // call does nothing.
  if (!state->textRequest) return;
  FreeTextRequest(state->textRequest);
  MemFree(state->textRequest);
  state->textRequest = nullptr;
}

uint32_t LayersRemoveAllLayers(qmScene *scene) {
  qmDisplay *d = scene->current;
  qmBGPic *pic = scene->picture;
  // With no display or picture there is nothing to remove, and that counts as success.
  if (!d || !pic) return 0;
  // A layer an asynchronous draw object still draws may not go: then none goes.
  if (IsAnyLayerInAsyncDraw(scene, pic)) return ERR_REMADLAYER;
  const bool selected = d->outputType == DISPOUT_BGPIC;
  while (qmLayer *layer = FirstLayer(pic)) DestroyLayer(scene, layer, !selected || layer->hidden, nullptr, nullptr);
  pic->layersChanged = 1;
  return 0;
}

uint32_t LayersRemoveLastLayer(qmScene *scene, int32_t type) {
  qmBGPic *pic = scene->picture;
  const qmObjectId none{0, 0};
  // A zero id with the final 1 looks up the topmost layer of this type; finding none still returns
  // 0.
  qmLayer *layer = pic ? FindObjectLayer(pic, type, &none, 1) : nullptr;
  if (!layer) return 0;
  DestroyLayer(scene, layer, 0, nullptr, nullptr);
  pic->layersChanged = 1;
  return 0;
}

uint32_t DrawTextLayerObject(qmScene *scene, qmLayer *layer, qmLayerState *N, const qmTransform *transform,
                             const double m[4], uint32_t flags, int32_t *drawn) {
  *drawn = 0;
  const qmLayerState *base = layer->base;
  qmTextRequest *request = base->textRequest;
  // A text object layer holds the object's request only while the object is shown as made.
  const int32_t type = layer->type;
  // Returning 0 with drawn left at 0 tells the caller to transform the stored picture instead.
  if (!IsTextType(type) || !request || !request->text || !request->style.font || !request->style.font->scalable)
    return 0;
  double sx, sy;
  // The font carries the matrix's scale, so the text is rendered again at that size rather than
  // stretched.
  if (!FontScaleOfMatrix(m, &sx, &sy)) return 0;
  qmTextBox box{};
  int32_t fontScaled = 0;
  if (uint32_t code = RenderTextAtScale(request, type, sx, sy, scene->context ? scene->context->tagConstant : nullptr, scene, 0,
                                        &box, &fontScaled, scene->cancel)) {
    FreeTextBox(&box);
    return code;
  }
  if (!fontScaled || !box.bitmap) {
    FreeTextBox(&box);
    return 0;
  }
  // What is left of the matrix once the font carries the scale: a turn or a mirror.
  const double divided[4] = {m[0] / sx, m[1] / sx, m[2] / sy, m[3] / sy};
  double rest[4];
  SnapMatrixNoise(divided, rest);
  // The anchor point stays where the unscaled picture has it; the new picture is laid around it.
  const double ax = layer->anchorX, ay = layer->anchorY;
  const bool scaled = flags & LRENDER_SCALED;
  const double px = (scaled ? N->x : base->x) + base->width * ax, py = (scaled ? N->y : base->y) + base->height * ay;
  // Example: x 10, width 100, anchorX 0.5 gives px 60; a 200-wide box then starts at cx -40.
  const auto cx = int32_t(std::lround(px - box.width * ax)), cy = int32_t(std::lround(py - box.height * ay));
  qmTransformedImage t{};
  const qmDisplay *display = scene->current;
  const uint32_t code = TransformImageBitmaps(display, TFKIND_PIXEL, box.bitmap, box.mask, box.alpha, 0, 0, cx, cy,
                                              box.width, box.height, ax, ay, rest, transform->smooth, &t,
                                              scene->cancel);
  FreeTextBox(&box);
  if (code) return code;
  // N takes the transformed planes and their bounds; the text box's own planes were freed above.
  N->transformed = {t.bitmap, t.mask, t.alpha};
  N->x = t.x, N->y = t.y;
  N->width = t.width, N->height = t.height;
  *drawn = 1;
  return 0;
}

bool BuildTextLayerBorder(const qmLayer *layer, const qmLayerState *state, uint32_t rgb, int32_t size,
                          qmPlaneSet *out, uint32_t *code) {
  // False means no text border is built here, so code is left unset; borders of size 8 or more are
  // declined.
  if (!IsTextType(layer->type) || size >= 8) return false;
  const qmPlaneSet *img = StatePicture(state, 0, 1);
  if (!img || (!img->mask && !img->alpha)) return false;
  *out = {};
  *code = MakeTextLayerBorder(img->mask, img->alpha, state->width, state->height, rgb, size, &out->bitmap, &out->mask,
                              &out->alpha);
  // True means a build was attempted, and its result is in code.
  return true;
}
