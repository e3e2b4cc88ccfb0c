/*
 * Works out which objects the layers of background pictures still hold, and frees flagged objects
 * that no layer holds any more. Queries walk each background picture's layers from the bottom up
 * and match a layer in one of two ways: by type and id through Shows, or, when the type is a
 * brush, also by a texture fill in the layer's base path or in any of its states.
 * RebindLayerObjects retargets those same matches. SweepUnusedObjects asks IsObjectInAnyLayer
 * about each flagged brush, so a brush goes only once nothing matches it.
 */
#include "layers/sweep.h"

#include "display/bgpic.h"
#include "display/scene.h"
#include "display/brush.h"
#include "graphics/draw_style.h"
#include "graphics/vectorrender.h"
#include "layers/animlayer.h"
#include "media/animcore/anim.h"
#include "platform/memory.h"
#include "runtime/context.h"
#include "runtime/objlist.h"
#include "runtime/objtypes.h"

namespace {

// type is the kind being asked about, not the layer's own type. Asking about QMTYPE_BRUSHPART
// matches only brush-part layers, and NOOBJECT layers.
bool ShowsType(const qmLayer *l, int32_t type) {
  return l->type == type || (type == QMTYPE_BRUSH && l->type == QMTYPE_BRUSHPART) || l->type == QMTYPE_NOOBJECT;
}

bool Shows(const qmLayer *l, int32_t type, const qmObjectId *id) {
  // Both id and handle must agree, so a numbered object and a handle-addressed one with the same
  // id number never match each other.
  return ShowsType(l, type) && l->object.id == id->id && l->object.handle == id->handle;
}

bool SameId(const qmObjectId &a, const qmObjectId *b) { return a.id == b->id && a.handle == b->handle; }

// The style fills from the brush: a shape or path layer draws from it again whenever it is drawn
// anew (scaled, turned, restyled), so it holds the brush as a layer showing it does.
bool FillsFrom(const qmDrawStyle &style, const qmObjectId *id) {
  return style.fillStyle == DRAWFILL_TEXTURE && SameId(style.texture, id);
}

bool UsesTexture(qmLayer *l, const qmObjectId *id) {
  // The base path is checked, and then each layer state. A state counts only when it has shape
  // data and its style fills from the brush.
  bool uses = l->base && l->base->path && FillsFrom(l->base->path->style, id);
  ForEachLayerState(l, [&](qmLayerState *s) { uses = uses || (s->shapeData && FillsFrom(s->shape.style, id)); });
  return uses;
}

void RebindTexture(qmLayer *l, const qmObjectId *from, const qmObjectId *to) {
  // Changes exactly the places UsesTexture looks at, so a layer is rebound just when it was found
  // to use the old brush.
  if (l->base && l->base->path && FillsFrom(l->base->path->style, from)) l->base->path->style.texture = *to;
  ForEachLayerState(l, [&](qmLayerState *s) {
    if (s->shapeData && FillsFrom(s->shape.style, from)) s->shape.style.texture = *to;
  });
}

// Shows the object, or (a brush) fills a shape or path with it.
bool Holds(qmLayer *l, int32_t type, const qmObjectId *id) {
  return Shows(l, type, id) || (type == QMTYPE_BRUSH && UsesTexture(l, id));
}

template <typename Fn> void ForEachLayer(const qmObjectRegistry *objects, Fn fn) {
  // A false return from fn stops the whole walk, not just the current picture's layers.
  for (qmObjectHeader *h = FirstObject(objects, QMTYPE_BGPIC); h; h = h->next)
    for (qmLayer *l = FirstLayer(reinterpret_cast<qmBGPic *>(h)); l; l = LayerAbove(l))
      if (!fn(l)) return;
}

qmObjectId IdOf(const qmObjectHeader *h) { return {h->id, h->handle}; }

}  // namespace

uint32_t SweepFlagOfLayerType(int32_t type) {
  switch (type) {
  case QMTYPE_BRUSH:
  case QMTYPE_BRUSHPART: return SWEEP_BRUSHES;
  // A shape or path may fill from a brush the script freed.
  case QMTYPE_BOX:
  case QMTYPE_CIRCLE:
  case QMTYPE_ELLIPSE:
  case QMTYPE_LINE:
  case QMTYPE_POLYGON:
  case QMTYPE_ARC:
  case QMTYPE_VECTORPATH: return SWEEP_BRUSHES;
  case QMTYPE_ANIM: return SWEEP_ANIMS;
  case QMTYPE_TEXTOBJECT: return SWEEP_TEXTOBJECTS;
  case QMTYPE_BGPICPART: return SWEEP_BGPICS;
  default: return 0;
  }
}

bool IsObjectInAnyLayer(const qmObjectRegistry *objects, int32_t type, const qmObjectId *id, const qmLayer *ignore) {
  bool found = false;
  ForEachLayer(objects, [&](qmLayer *l) {
    // found holds the answer for the last layer visited. The walk stops on true, so it ends true
    // only for a match on a layer other than ignore.
    found = l != ignore && Holds(l, type, id);
    return !found;
  });
  return found;
}

int32_t CountLayersShowing(const qmBGPic *pic, int32_t type, const qmObjectId *id) {
  int32_t n = 0;
  for (const qmLayer *l = FirstLayer(pic); l; l = LayerAbove(l)) n += Shows(l, type, id) ? 1 : 0;
  return n;
}

void VisitLayerObjects(const qmBGPic *pic, int32_t type, void (*visit)(void *context, const qmObjectId *id),
                       void *context) {
  for (const qmLayer *l = FirstLayer(pic); l; l = LayerAbove(l))
    if (ShowsType(l, type)) visit(context, &l->object);
}

int32_t RebindLayerObjects(const qmObjectRegistry *objects, int32_t type, const qmObjectId *from,
                           const qmObjectId *to) {
  int32_t n = 0;
  ForEachLayer(objects, [&](qmLayer *l) {
    // A layer that both fills from the brush and shows it counts twice, once for each change.
    if (type == QMTYPE_BRUSH && UsesTexture(l, from)) RebindTexture(l, from, to), n++;
    if (!Shows(l, type, from)) return true;
    l->object = *to, n++;
    // A frame lent by the anim left behind must not outlive it.
    FollowLentFrame(objects, l);
    return true;
  });
  return n;
}

void SweepUnusedObjects(qmScene *scene, uint32_t flags) {
  if (flags & SWEEP_BRUSHES) {
    // The next header is read first because the brush may be freed in this pass.
    for (qmObjectHeader *h = FirstObject(scene->objects, QMTYPE_BRUSH); h;) {
      auto *b = reinterpret_cast<qmBrush *>(h);
      h = h->next;
      const qmObjectId id = IdOf(&b->header);
      // Only brushes flagged deleted are candidates. Each goes only when no layer shows it or
      // fills from it.
      if (!b->deleted || IsObjectInAnyLayer(scene->objects, QMTYPE_BRUSH, &id, nullptr)) continue;
      RemoveObject(scene->objects, &b->header);
      FreeBrushContents(scene->objects, b);
      MemFree(b);
    }
  }
  // Anims, pictures and text objects are swept by their own code, chosen by their flag bits.
  if (flags & SWEEP_ANIMS) PurgeFreedAnims(scene);
  if (flags & SWEEP_BGPICS) FreeMarkedBGPics(scene);
  if ((flags & SWEEP_TEXTOBJECTS) && scene->context && scene->context->sweepTextObjects)
    scene->context->sweepTextObjects(scene);
}
