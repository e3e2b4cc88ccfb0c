#include "display/imagecore.h"

#include <algorithm>

#include "display/filters.h"

#include "display/bgpic.h"
#include "display/brush.h"
#include "display/display.h"
#include "display/outputselect.h"
#include "display/scene.h"
#include "graphics/blit.h"
#include "graphics/alphaops.h"
#include "graphics/bitmapops.h"
#include "display/position.h"
#include "display/safeblt.h"
#include "graphics/geometry.h"
#include "graphics/transform.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "runtime/objlist.h"
#include "runtime/objtypes.h"

namespace {

// The picture being drawn: the object's own planes, or a private copy that this call owns.
struct qmWorkPicture {
  qmBitmap *bitmap = nullptr;
  qmMask *mask = nullptr;
  qmAlphaChannel *alpha = nullptr;
  bool owned = false;
  // Alpha channel made for this drawing alone, beside planes that are the object's.
  qmAlphaChannel *ownAlpha = nullptr;

  ~qmWorkPicture() {
    FreeAlphaChannel(ownAlpha);
    if (!owned) return;
    FreeBitmap(bitmap);
    FreeMask(mask);
    FreeAlphaChannel(alpha);
  }
};

// One drawing as the core works it out, stage by stage, beside the request it serves.
struct qmImageDrawing {
  qmScene *scene;
  qmDisplay *display;  // the current one
  const qmImageRequest *req;
  // The object: its planes and their size, and whether it is a hardware brush.
  qmPlaneSet source{};
  int32_t srcWidth = 0, srcHeight = 0;
  uint32_t hardware = 0;
  qmBGPic *bgpic = nullptr;  // a background-picture part's picture
  // The position asked for (a background-picture part's -1 made its source position).
  int32_t reqX = 0, reqY = 0;
  // The tags, finished for the object's size.
  qmTransform transform{};
  qmDisplayTags tags{};
  // The anchored position and size of the picture drawn, and where its rectangle starts in the
  // planes drawn from (0, 0 in a copy of its own).
  int32_t x = 0, y = 0, width = 0, height = 0, srcX = 0, srcY = 0;
  // Where the rectangle lies in the object, whatever copy it is drawn from.
  int32_t partX = 0, partY = 0;
  bool whole = false;     // the object entire (a brush, an anim frame), not a part of it
  bool identity = true;   // the matrix leaves the picture as it is
  bool asLayer = false;   // the picture becomes a layer of the current picture
  qmWorkPicture pic{};    // what is drawn: the object's planes or a private copy
};

// The top-left corner of a picture of that size whose anchor point lies at (x, y).
void AnchoredCorner(int32_t x, int32_t y, int32_t width, int32_t height, const qmTransform &t, int32_t *left,
                    int32_t *top) {
  *left = ClampedPosition(int64_t(x) - int64_t(width * t.anchorX));
  *top = ClampedPosition(int64_t(y) - int64_t(height * t.anchorY));
}

bool SelectedIsBrush(const qmScene *scene, const qmDisplay *d, const qmObjectId *id) {
  const uint32_t out = d->outputType;
  if (out != DISPOUT_BRUSH && out != DISPOUT_MASK && out != DISPOUT_ALPHA) return false;
  if (d->doubleBuffer && scene->picture == d->doubleBufferBGPic) return false;
  const qmBGPic *sel = d->selectBGPic;
  return sel && sel->selectedType == QMTYPE_BRUSH && sel->selectedId.id == id->id &&
         sel->selectedId.handle == id->handle;
}

// The object the request names: its planes, its size and, for a brush or an anim frame, the
// size drawn. Drawing the brush that is being drawn into ends that selection first.
uint32_t FindPicture(qmImageDrawing *w) {
  const qmImageRequest *req = w->req;
  qmScene *scene = w->scene;
  qmDisplay *d = w->display;
  w->width = req->width, w->height = req->height;
  w->reqX = req->x, w->reqY = req->y;
  if (req->kind == QMTYPE_BGPICPART) {
    qmBGPic *pic = nullptr;
    // -1 is the current display's own picture, even one freed while it is shown.
    if (!req->id.handle && req->id.id == 0xFFFFFFFFu) {
      pic = d->bgpic;
      if (!pic) return MissingObjectError(&req->id, ERR_FINDBGPIC);
    } else if (uint32_t code = FindBGPic(scene->objects, &req->id, &pic, 0)) {
      return code;
    }
    w->bgpic = pic;
    w->source = pic->unscaled;
    w->srcWidth = pic->unscaledWidth;
    w->srcHeight = pic->unscaledHeight;
    if (w->reqX == -1) w->reqX = req->srcX;
    if (w->reqY == -1) w->reqY = req->srcY;
    return 0;
  }
  if (req->kind == QMTYPE_ANIM) {
    w->source = {req->frame.bitmap, req->frame.mask, req->frame.alpha};
    w->srcWidth = w->width = req->width;
    w->srcHeight = w->height = req->height;
    return 0;
  }
  if (SelectedIsBrush(scene, d, &req->id))
    if (uint32_t code = EndSelectCore(scene, d, 0)) return code;
  int32_t findFlags = (req->flags & IMGCORE_REPLACE) ? FINDBRUSH_DELETED : 0;
  if (d->doubleBuffer && d->hardwareDoubleBuffer) findFlags |= FINDBRUSH_HARDWARE;
  qmBrush *brush = nullptr;
  if (uint32_t code = FindBrush(scene->objects, &req->id, &brush, findFlags)) return code;
  if (req->kind == QMTYPE_BRUSHPART && brush->kind == BRUSHKIND_VECTOR) return ERR_BRUSHTYPE;
  if (d->layersOn && brush->kind == BRUSHKIND_VECTOR && brush->transformed) return ERR_TFVBRUSH;
  w->source = {brush->bitmap, brush->mask, brush->alpha};
  w->srcWidth = brush->width;
  w->srcHeight = brush->height;
  w->hardware = brush->hardware;
  if (req->kind == QMTYPE_BRUSH) w->width = w->srcWidth, w->height = w->srcHeight;
  return 0;
}

// The handler's tags (or the scene's defaults), finished for the object's size. A bad tags
// table's code comes after the object's own checks.
uint32_t FinishTags(qmImageDrawing *w) {
  const qmImageRequest *req = w->req;
  if (req->tagsError) return req->tagsError;
  if (req->transform) w->transform = *req->transform;
  else InitDefaultDrawTags(w->scene, &w->transform, nullptr, 0, 0, 0, 0);
  if (req->tags) w->tags = *req->tags;
  else CopyDefaultDisplayTags(w->scene, &w->tags);
  FinishDisplayTags(w->scene->picture, w->width, w->height, &w->transform, &w->tags);
  return 0;
}

// Where the picture goes (position constants and the anchor resolved) and the rectangle of the
// source drawn, cut to the source.
uint32_t ResolvePlace(qmImageDrawing *w) {
  const qmImageRequest *req = w->req;
  qmScene *scene = w->scene;
  w->x = ResolvePositionX(scene, w->reqX, w->width, 0, w->transform.anchorX);
  w->y = ResolvePositionY(scene, w->reqY, w->height, 0, w->transform.anchorY);
  w->whole = req->kind == QMTYPE_BRUSH || req->kind == QMTYPE_ANIM;
  w->srcX = w->whole ? 0 : ResolvePositionX(scene, req->srcX, w->width, w->srcWidth, 0);
  w->srcY = w->whole ? 0 : ResolvePositionY(scene, req->srcY, w->height, w->srcHeight, 0);
  if (w->srcX < 0 || w->srcY < 0) return ERR_NEGCOORDS;
  if (w->srcX >= w->srcWidth || w->srcY >= w->srcHeight) return ERR_COORDSRANGE;
  if (int64_t(w->srcX) + w->width > w->srcWidth) w->width = w->srcWidth - w->srcX;
  if (int64_t(w->srcY) + w->height > w->srcHeight) w->height = w->srcHeight - w->srcY;
  w->partX = w->whole ? 0 : w->srcX;
  w->partY = w->whole ? 0 : w->srcY;
  return 0;
}

// A background-picture part asked for with the picture's layers drawn in: the rectangle so
// composed becomes the picture drawn, a private copy at 0, 0 with no mask or alpha.
uint32_t TakeFromLayers(qmImageDrawing *w) {
  qmBitmap *b = nullptr;
  if (uint32_t code = RedrawBGPicInto(w->scene, w->bgpic, w->srcX, w->srcY, w->width, w->height, &b)) return code;
  w->source = {b, nullptr, nullptr};
  w->srcWidth = w->width, w->srcHeight = w->height;
  w->srcX = w->srcY = 0;
  w->pic.bitmap = b, w->pic.mask = nullptr, w->pic.alpha = nullptr, w->pic.owned = true;
  return 0;
}

// Scales or turns an opaque or alpha picture with no mask straight onto the picture the drawing
// lands in, where nothing but that picture and the window change: the same pixels as the changed
// copy blended there, without the copy. False, with nothing done, where the copy must be made.
bool TransformOntoPicture(const qmImageDrawing &w) {
  qmScene *scene = w.scene;
  qmDisplay *d = w.display;
  const qmImageRequest *req = w.req;
  const qmTransform *transform = &w.transform;
  const qmPlaneSet &source = w.source;
  const int32_t width = w.width, height = w.height;
  const double *m = transform->matrix;
  // Pure scales take the scaler's sampling and size, turns the turn's.
  const bool scaled = m[1] == 0 && m[2] == 0 && m[0] >= 0 && m[3] >= 0;
  if (req->pictureOut || req->flags & (IMGCORE_REPLACE | IMGCORE_HIDDEN | IMGCORE_INSERT)) return false;
  if (source.mask || !source.bitmap || source.bitmap->bytesPerPixel != 4 || w.srcX || w.srcY) return false;
  if (d->outputType != DISPOUT_DISPLAY || d->layersOn || d->outputMask || d->outputAlpha) return false;
  // A scaled display keeps a scaled copy that the blit would fill from the source.
  if (d->scaleMode || d->scaleLayer) return false;
  if (int64_t(width) > source.bitmap->width || int64_t(height) > source.bitmap->height) return false;
  if (source.alpha && (AlphaPlaneWidth(source.alpha) < width || PlaneHeight(source.alpha) < height)) return false;
  qmTransformedImage placed{};
  int32_t left0, top0;
  AnchoredCorner(w.x, w.y, width, height, *transform, &left0, &top0);
  if (TransformImageBitmaps(d, TFKIND_GEOMETRY, nullptr, nullptr, nullptr, 0, 0, left0, top0, width, height,
                            transform->anchorX, transform->anchorY, m, transform->smooth, &placed))
    return false;
  int32_t tw = placed.width, th = placed.height;
  if (!scaled) {
    double ox = 0, oy = 0;
    GetTransformedSize(m, width, height, &tw, &th, &ox, &oy);
    tw = std::max(tw, 1), th = std::max(th, 1);
    if (tw > QM_MAX_PICTURE_SIDE || th > QM_MAX_PICTURE_SIDE) return false;
  }
  const qmBGPic *target = scene->picture;
  const int32_t targetWidth = target ? target->unscaledWidth : d->width;
  const int32_t targetHeight = target ? target->unscaledHeight : d->height;
  // The blit of the whole changed box, for its target and clipped rectangle; its source is only a size.
  qmBitmap box{};
  box.width = tw, box.height = th, box.bytesPerPixel = 4;
  qmSafeBlt blt{&box, 0, 0, d->outputBitmap, placed.x, placed.y, tw, th, tw, th, targetWidth, targetHeight,
                SAFEBLT_BACKGROUND | SAFEBLT_REDRAWLAYERS, nullptr, nullptr, target ? target->activeClip : nullptr};
  qmBlitRect r;
  qmBitmap *into = SafeBltPixelTarget(scene, &blt, &r);
  if (!into) {
    // Wholly outside the picture or its clip, the copy's blit would draw nothing: none is made.
    qmBlitRect seen{0, 0, placed.x, placed.y, tw, th};
    if (ClipBlitRect(blt.clip, &seen, tw, th, targetWidth, targetHeight, blt.clip != nullptr)) return false;
    return true;
  }
  const uint32_t drawn =
      scaled ? ScaleBitmapOnto(source.bitmap, source.alpha, width, height, tw, th, transform->smooth, into, &r)
             : TransformBitmapOnto(source.bitmap, source.alpha, width, height, m, transform->smooth, into, &r);
  if (drawn) return false;
  // The pixels are in place; the blit presents them.
  blt.src = into;
  blt.srcX = blt.dstX = r.dstX;
  blt.srcY = blt.dstY = r.dstY;
  blt.width = r.width, blt.height = r.height;
  blt.srcWidth = into->width, blt.srcHeight = into->height;
  blt.flags |= SAFEBLT_INTARGET;
  SafeBlt(scene, &blt);
  return true;
}

// A scaled or turned picture that is no layer, in a private copy: position and size become the
// changed picture's, anchored at the same point of the object as the untouched one.
uint32_t TransformIntoCopy(qmImageDrawing *w) {
  qmWorkPicture &pic = w->pic;
  const qmTransform &t = w->transform;
  qmTransformedImage changed{};
  int32_t left0, top0;
  AnchoredCorner(w->x, w->y, w->width, w->height, t, &left0, &top0);
  if (uint32_t code = TransformImageBitmaps(w->display, TFKIND_PIXEL, pic.bitmap, pic.mask, pic.alpha, w->srcX, w->srcY,
                                            left0, top0, w->width, w->height, t.anchorX, t.anchorY, t.matrix, t.smooth,
                                            &changed, w->req->cancel))
    return code;
  if (pic.owned) FreeBitmap(pic.bitmap), FreeMask(pic.mask), FreeAlphaChannel(pic.alpha);
  pic.bitmap = changed.bitmap, pic.mask = changed.mask, pic.alpha = changed.alpha, pic.owned = true;
  w->x = changed.x + int32_t(changed.width * t.anchorX);
  w->y = changed.y + int32_t(changed.height * t.anchorY);
  w->width = changed.width, w->height = changed.height;
  w->srcX = w->srcY = 0;
  return 0;
}

// The tags' filters over a private copy of the rectangle (made here when there is none yet). A
// stop leaves the copy filtered in part; it is freed undrawn.
uint32_t FilterCopy(qmImageDrawing *w) {
  qmWorkPicture &pic = w->pic;
  if (w->hardware) return ERR_HWBRUSHFUNC;
  if (!pic.owned) {
    qmBitmap *b = nullptr;
    qmMask *m = nullptr;
    qmAlphaChannel *a = nullptr;
    if (uint32_t code = CopyBitmap(pic.bitmap, pic.mask, pic.alpha, w->srcX, w->srcY, w->width, w->height, 0, &b, &m,
                                   &a, w->req->cancel))
      return code;
    pic.bitmap = b, pic.mask = m, pic.alpha = a, pic.owned = true;
    w->srcX = w->srcY = 0;
  }
  return ApplyFilters(w->tags.filters, pic.bitmap, pic.mask, pic.alpha, w->width, w->height, w->req->cancel);
}

// The untouched picture (a copy of the rectangle) handed to the layer engine as a layer of the
// current picture: the engine renders its transform, filters and transparency when it composes,
// and again when a style changes.
uint32_t AddAsLayer(qmImageDrawing *w) {
  const qmImageRequest *req = w->req;
  qmWorkPicture &pic = w->pic;
  qmImageLayer layer{};
  if (pic.owned) {
    layer.bitmap = pic.bitmap, layer.mask = pic.mask, layer.alpha = pic.alpha;
    pic.owned = false;
  } else if (uint32_t code = CopyBitmap(pic.bitmap, pic.mask, pic.alpha, w->srcX, w->srcY, w->width, w->height, 0,
                                        &layer.bitmap, pic.mask ? &layer.mask : nullptr,
                                        pic.alpha ? &layer.alpha : nullptr, req->cancel)) {
    return code;
  }
  layer.kind = req->kind;
  layer.id = req->id;
  layer.requestedX = w->x, layer.requestedY = w->y;
  layer.objectWidth = w->width, layer.objectHeight = w->height;
  layer.partX = w->partX, layer.partY = w->partY;
  layer.frame = req->frameNumber, layer.frameCount = req->frameCount, layer.frameDelay = req->frameDelay;
  AnchoredCorner(w->x, w->y, w->width, w->height, w->transform, &layer.x, &layer.y);
  layer.width = w->width, layer.height = w->height;
  layer.transform = &w->transform;
  layer.tags = &w->tags;
  layer.position = req->layerPosition ? req->layerPosition : -1;
  // A display that scales layers shows the layer rendered again at its scale.
  layer.flags = (req->flags & (IMGCORE_HIDDEN | IMGCORE_INSERT)) | IMGCORE_RENDERSCALED;
  return w->scene->context->addImageLayer(w->scene, &layer);
}

// Whether a picture that became a layer is also drawn at once: only an untouched one on top.
// Otherwise the layer engine refreshed what it had to.
bool LayerAlsoDrawn(const qmImageDrawing &w) {
  return !(w.req->flags & (IMGCORE_HIDDEN | IMGCORE_INSERT) || w.tags.hidden || w.tags.transparency || !w.identity ||
           HasFilters(w.tags.filters));
}

// The tags' transparency as an alpha channel for this drawing alone: a private copy's own planes
// are changed; beside the object's planes a new channel lies over the source like them, and the
// object's mask is not used.
uint32_t ApplyTransparency(qmImageDrawing *w) {
  qmWorkPicture &pic = w->pic;
  if (w->hardware) return ERR_HWBRUSHFUNC;
  const int32_t strength = 255 - w->tags.transparency;
  if (pic.owned) {
    qmDisplayTags only{};
    only.transparency = w->tags.transparency;
    ApplyDisplayTagEffects(&only, pic.bitmap, &pic.mask, &pic.alpha, w->width, w->height);
    return 0;
  }
  const int32_t aw = w->srcX == 0 && w->srcY == 0 ? w->width : w->srcWidth;
  const int32_t ah = w->srcX == 0 && w->srcY == 0 ? w->height : w->srcHeight;
  pic.ownAlpha = AllocAlphaChannel(aw, ah, 1);
  if (!pic.ownAlpha) return ERR_MEM;
  if (pic.alpha) {
    CombineAlphaRect(pic.alpha, 0, 0, pic.ownAlpha, 0, 0, aw, ah, 0, 0);
    ScaleAlphaChannel(pic.ownAlpha, pic.ownAlpha, ah, strength);
  } else if (pic.mask) {
    MaskToAlphaRect(pic.mask, 0, 0, pic.ownAlpha, 0, 0, aw, ah, uint8_t(strength));
  } else {
    FillAlphaRect(pic.ownAlpha, 0, 0, aw, ah, uint8_t(strength));
  }
  pic.alpha = pic.ownAlpha;
  pic.mask = nullptr;
  return 0;
}

// The picture handed to the caller that asked for it, which owns it from here on: a private
// copy as it is, the object's own planes when they are the picture, else a copy of the
// rectangle.
uint32_t HandPictureOut(qmImageDrawing *w) {
  qmWorkPicture &pic = w->pic;
  qmPictureOut &o = *w->req->pictureOut;
  if (pic.owned) {
    o = qmPictureOut{pic.bitmap, pic.mask, pic.alpha, w->x, w->y, w->width, w->height, 1};
    pic.owned = false;
  } else if (pic.ownAlpha || w->srcX || w->srcY || w->width != w->srcWidth || w->height != w->srcHeight) {
    // Planes lie over the source, so the rectangle is copied from the same place in each.
    qmBitmap *b = nullptr;
    qmMask *m = nullptr;
    qmAlphaChannel *a = nullptr;
    if (uint32_t code =
            CopyBitmap(pic.bitmap, pic.mask, pic.alpha, w->srcX, w->srcY, w->width, w->height, 0, &b, &m, &a))
      return code;
    o = qmPictureOut{b, m, a, w->x, w->y, w->width, w->height, 1};
  } else {
    o = qmPictureOut{pic.bitmap, pic.mask, pic.alpha, w->x, w->y, w->width, w->height, 0};
  }
  return 0;
}

// The blit into the current output, where one is due: not for a hidden, inserted or replacing
// drawing, one under the picture's layers, a picture selected with layers (the layer refresh
// shows it) or a display whose layers are scaled. The tags' "hidden" hides a layer; with layers
// off there is none, and the picture is drawn as every other drawing command draws it.
void BlitPicture(const qmImageDrawing &w) {
  const qmImageRequest *req = w.req;
  qmScene *scene = w.scene;
  const qmDisplay *d = w.display;
  if (req->flags & (IMGCORE_REPLACE | IMGCORE_HIDDEN | IMGCORE_INSERT)) return;
  if (d->layersOn && InsertsBelowLayers(scene->picture, &w.tags)) return;
  int32_t left, top;
  AnchoredCorner(w.x, w.y, w.width, w.height, w.transform, &left, &top);
  if (d->outputType == DISPOUT_BGPIC) return;
  if (d->outputType == DISPOUT_DISPLAY && d->scaleLayer && d->scaleWidth && d->scaleHeight &&
      !(d->scaleX == 1.0 && d->scaleY == 1.0))
    return;
  const qmBGPic *target = scene->picture;
  const int32_t targetWidth = target ? target->unscaledWidth : d->width;
  const int32_t targetHeight = target ? target->unscaledHeight : d->height;
  const qmWorkPicture &pic = w.pic;
  const qmSafeBlt blt{pic.bitmap,
                      w.srcX,
                      w.srcY,
                      d->outputBitmap,
                      left,
                      top,
                      w.width,
                      w.height,
                      pic.bitmap->width,
                      pic.bitmap->height,
                      targetWidth,
                      targetHeight,
                      SAFEBLT_BACKGROUND | SAFEBLT_REDRAWLAYERS,
                      pic.mask,
                      pic.alpha,
                      target ? target->activeClip : nullptr};
  SafeBlt(scene, &blt);
}

}  // namespace

bool InsertsBelowLayers(const qmBGPic *picture, const qmDisplayTags *tags) {
  const int32_t n = CountPictureLayers(picture);
  return tags && tags->insertPosition > 0 && tags->insertPosition <= n;
}

uint32_t DisplayImageCore(qmScene *scene, const qmImageRequest *req) {
  qmDisplay *d = scene->current;
  if (!d) return ERR_WRONGUSAGE;
  qmImageDrawing w{scene, d, req};
  if (uint32_t code = FindPicture(&w)) return code;
  if (w.width < 1 || w.height < 1) return ERR_BADDIMENSIONS;
  if (uint32_t code = FinishTags(&w)) return code;
  if (uint32_t code = ResolvePlace(&w)) return code;
  // A selected mask or alpha channel is made ready before the first drawing into it.
  if (d->outputType == DISPOUT_BRUSH || d->outputType == DISPOUT_MASK || d->outputType == DISPOUT_ALPHA)
    if (uint32_t code = PrepareMaskOrAlphaOutput(scene)) return code;

  w.pic.bitmap = w.source.bitmap;
  w.pic.mask = w.source.mask;
  w.pic.alpha = w.source.alpha;
  if (req->kind == QMTYPE_BGPICPART && req->fromLayers)
    if (uint32_t code = TakeFromLayers(&w)) return code;
  w.identity = IsIdentityMatrix(w.transform.matrix);
  // With layers on the layer keeps the untouched picture.
  const qmPlayerContext *ctx = scene->context;
  w.asLayer = d->layersOn && !req->pictureOut && !(req->flags & IMGCORE_REPLACE) && ctx && ctx->addImageLayer &&
              (d->outputType == DISPOUT_DISPLAY || d->outputType == DISPOUT_BGPIC);
  const bool filtered = HasFilters(w.tags.filters);
  if (!w.identity && !w.asLayer) {
    // Going straight onto the display's picture the changed picture is blended there a row at a
    // time; otherwise it is made in a private copy.
    if (!filtered && !w.tags.transparency && !w.hardware && TransformOntoPicture(w)) return 0;
    if (uint32_t code = TransformIntoCopy(&w)) return code;
  }
  if (filtered && !w.asLayer)
    if (uint32_t code = FilterCopy(&w)) return code;
  if (w.asLayer) {
    if (uint32_t code = AddAsLayer(&w)) return code;
    if (!LayerAlsoDrawn(w)) return 0;
  }
  if (w.tags.transparency)
    if (uint32_t code = ApplyTransparency(&w)) return code;
  if (req->pictureOut) return HandPictureOut(&w);
  BlitPicture(w);
  return 0;
}

uint32_t TransformImageBitmaps(const qmDisplay *display, int32_t kind, const qmBitmap *bitmap, const qmMask *mask, const qmAlphaChannel *alpha,
                               int32_t srcX, int32_t srcY, int32_t x, int32_t y, int32_t width, int32_t height,
                               double anchorX, double anchorY, const double m[4], int32_t smooth,
                               qmTransformedImage *out, const qmCancel &cancel) {
  int64_t w64 = 0, h64 = 0;
  PredictTransformedSize(display, m, width, height, &w64, &h64);
  // Sizes from script numbers are refused before anything is allocated.
  if (w64 > QM_MAX_PICTURE_SIDE || h64 > QM_MAX_PICTURE_SIDE) return ERR_MEM;
  qmTransformedImage r{};
  int32_t bw = 0, bh = 0;
  GetTransformedRect(x, y, width, height, anchorX, anchorY, m, &r.x, &r.y, &bw, &bh);
  r.width = int32_t(w64);
  r.height = int32_t(h64);
  if (kind == TFKIND_GEOMETRY) {
    *out = r;
    return 0;
  }
  if (kind == TFKIND_VECTOR) return ERR_BRUSHTYPE;
  if (IsIdentityMatrix(m)) {
    if (uint32_t code =
            CopyBitmap(bitmap, mask, alpha, srcX, srcY, width, height, 0, &r.bitmap, &r.mask, &r.alpha, cancel))
      return code;
  } else if (m[1] == 0 && m[2] == 0 && m[0] >= 0 && m[3] >= 0) {
    qmScaleOutputs o{};
    if (uint32_t code = ScaleBitmap(bitmap, mask, alpha, srcX, srcY, nullptr, width, height, r.width, r.height, smooth,
                                    &o, cancel))
      return code;
    if (!o.bitmap) return ERR_MEM;
    r.bitmap = o.bitmap, r.mask = o.mask, r.alpha = o.alpha;
  } else {
    qmTransformOutputs o{};
    if (uint32_t code = TransformBitmap(bitmap, mask, alpha, srcX, srcY, width, height, m, smooth, &o, cancel))
      return code;
    r.bitmap = o.bitmap, r.mask = o.mask, r.alpha = o.alpha;
    r.width = o.bitmap ? o.bitmap->width : r.width;
    r.height = o.bitmap ? o.bitmap->height : r.height;
  }
  *out = r;
  return 0;
}
