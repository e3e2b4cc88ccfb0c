/*
 * Keeps a background picture's layers in a doubly linked list whose header serves as both sentinel
 * nodes, and frees what layers and their state records hold. Positions count from 1 at the first
 * (bottom) layer, and walks go FirstLayer then LayerAbove. A header that was only zeroed must go
 * through Prepare before anything is linked into it. A layer's base, unscaled and current states
 * may be one record, so frees go through ForEachLayerState, and a lent own picture is only
 * forgotten, never freed.
 */
#include "layers/layer.h"

#include <cstring>

#include "display/asyncdraw.h"
#include "display/displayops.h"
#include "display/scene.h"
#include "graphics/bitmap.h"
#include "graphics/bitmapops.h"
#include "graphics/clipregion.h"
#include "graphics/vectorrender.h"
#include "layers/objectlayers.h"
#include "platform/memory.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "runtime/objdata.h"
#include "runtime/objlist.h"
#include "runtime/objtypes.h"
#include "runtime/strutil.h"

namespace {

// The header read as the two sentinel nodes: {first, end word} and {end word, last}.
struct qmNode {
  // The same two leading words as qmLayer, so layers and header words can both be cast to it.
  qmNode *next, *pred;
};

// Read at the head word, the node's next is the first layer and its pred is the tail word, which
// stays null.
qmNode *HeadNode(qmBGPic *pic) { return reinterpret_cast<qmNode *>(&pic->layers.head); }
// Read at the tail word, the node's next is that null word and its pred is the last layer; a node
// whose next is null is therefore the end.
qmNode *EndNode(qmBGPic *pic) { return reinterpret_cast<qmNode *>(&pic->layers.tail); }

// A header that was only zeroed becomes a proper empty list.
void Prepare(qmBGPic *pic) {
  // An empty list: the head points at the end node and tailPred points at the head node.
  if (!pic->layers.head) {
    pic->layers.head = &pic->layers.tail;
    pic->layers.tail = nullptr;
    pic->layers.tailPred = &pic->layers.head;
  }
}

// after must be linked, since its next is dereferenced; node is placed between after and its old
// successor.
void Insert(qmNode *after, qmNode *node) {
  qmNode *before = after->next;
  node->next = before;
  node->pred = after;
  before->pred = node;
  after->next = node;
}

}  // namespace

bool LayerListEmpty(const qmBGPic *pic) {
  const auto *first = static_cast<const qmNode *>(pic->layers.head);
  // A first node whose next is null is the end node itself.
  return !first || !first->next;
}

qmLayer *FirstLayer(const qmBGPic *pic) {
  return LayerListEmpty(pic) ? nullptr : static_cast<qmLayer *>(pic->layers.head);
}

qmLayer *LastLayer(const qmBGPic *pic) {
  return LayerListEmpty(pic) ? nullptr : static_cast<qmLayer *>(pic->layers.tailPred);
}

void LinkLayerAtHead(qmBGPic *pic, qmLayer *layer) {
  Prepare(pic);
  Insert(HeadNode(pic), reinterpret_cast<qmNode *>(layer));
}

void LinkLayerAtTail(qmBGPic *pic, qmLayer *layer) {
  Prepare(pic);
  // The end node's pred is the last layer, or the head node when the list is empty, so this
  // appends in both cases.
  Insert(EndNode(pic)->pred, reinterpret_cast<qmNode *>(layer));
}

void LinkLayerAfter(qmLayer *after, qmLayer *layer) {
  Insert(reinterpret_cast<qmNode *>(after), reinterpret_cast<qmNode *>(layer));
}

void UnlinkLayer(qmLayer *layer) {
  auto *n = reinterpret_cast<qmNode *>(layer);
  n->pred->next = n->next;
  n->next->pred = n->pred;
  // The links are nulled, so the layer must be linked again before it is unlinked a second time.
  n->next = n->pred = nullptr;
}

int32_t CountLayers(const qmBGPic *pic) {
  int32_t n = 0;
  if (!pic) return 0;
  for (qmLayer *l = FirstLayer(pic); l; l = LayerAbove(l)) n++;
  return n;
}

qmLayer *GetNthLayer(const qmBGPic *pic, int32_t n) {
  if (!pic || n < 1) return nullptr;
  // With n = 3, the third layer visited brings n to 0.
  for (qmLayer *l = FirstLayer(pic); l; l = LayerAbove(l))
    if (--n == 0) return l;
  return nullptr;
}

int32_t FindLayerIndex(const qmBGPic *pic, const qmLayer *layer) {
  int32_t i = 1;
  if (!pic) return -1;
  for (qmLayer *l = FirstLayer(pic); l; l = LayerAbove(l), i++)
    if (l == layer) return i;
  return -1;
}

int32_t FindLayerByName(const qmBGPic *pic, const char *name) {
  int32_t i = 1;
  // Unlike FindLayerIndex, absence gives 0 here.
  if (!pic || !name) return 0;
  for (qmLayer *l = FirstLayer(pic); l; l = LayerAbove(l), i++)
    if (l->name && Stricmp(l->name, name) == 0) return i;
  return 0;
}

uint32_t SetLayerNameChecked(const qmBGPic *pic, qmLayer *layer, const char *name) {
  const size_t len = std::strlen(name);
  // A name of exactly kMaxLayerName characters is accepted.
  if (len > size_t(kMaxLayerName)) return ERR_NAMETOOLONG;
  for (qmLayer *l = pic ? FirstLayer(pic) : nullptr; l; l = LayerAbove(l)) {
    if (l == layer) continue;
    // The name may not match another layer's name or another layer's group; the layer's own name
    // and group are skipped.
    if ((l->name && Stricmp(l->name, name) == 0) || Stricmp(l->group, name) == 0) return ERR_NAMEUSED;
  }
  char *copy = static_cast<char *>(MemAlloc(uint32_t(len + 1), 0));
  if (!copy) return ERR_MEM;
  std::memcpy(copy, name, len + 1);
  layer->name = copy;
  return 0;
}

// Example with A B C D: moving B (position 2) to z = 4 gives A C D B, and moving D to z = 2 gives
// A D B C.
int32_t MoveLayerToPos(qmBGPic *pic, qmLayer *layer, int32_t z) {
  if (z == 1) {
    if (FirstLayer(pic) == layer) return 0;
    UnlinkLayer(layer);
    LinkLayerAtHead(pic, layer);
    return 1;
  }
  if (z == 0) {
    if (LastLayer(pic) == layer) return 0;
    UnlinkLayer(layer);
    LinkLayerAtTail(pic, layer);
    return 1;
  }
  const int32_t p = FindLayerIndex(pic, layer);
  if (p == z) return 0;  // already there: nothing to refresh
  qmLayer *target = GetNthLayer(pic, z);
  // A position past the end places the layer on top.
  if (!target) {
    if (LastLayer(pic) == layer) return 0;
    UnlinkLayer(layer);
    LinkLayerAtTail(pic, layer);
    return 1;
  }
  // Moving up, taking the layer out shifts the target down one place, so linking after the target
  // lands the layer at z.
  if (p < z) {
    UnlinkLayer(layer);
    LinkLayerAfter(target, layer);
  } else {
    // The target's lower neighbour is read before the unlink; the layer lies above the target, so
    // this neighbour is never the layer itself.
    qmLayer *below = LayerBelow(target);
    UnlinkLayer(layer);
    if (below) LinkLayerAfter(below, layer);
    else LinkLayerAtHead(pic, layer);
  }
  return 1;
}

bool AllocClearedPlanes(int32_t width, int32_t height, bool withMask, bool withAlpha, qmPlaneSet *out) {
  qmPlaneSet p{AllocClearedBitmap(width, height), nullptr, nullptr};
  if (p.bitmap && withMask) p.mask = AllocMask(width, height, 1);
  if (p.bitmap && withAlpha) p.alpha = AllocAlphaChannel(width, height, 1);
  // Whatever was made is freed, leaving *out empty.
  if (!p.bitmap || (withMask && !p.mask) || (withAlpha && !p.alpha)) {
    FreePlaneSet(&p);
    *out = {};
    return false;
  }
  *out = p;
  return true;
}

void DropDerivedImages(qmLayerState *s) {
  FreePlaneSet(&s->filtered);
  FreePlaneSet(&s->border);
  FreeAlphaChannel(s->shadowAlpha);
  s->shadowAlpha = nullptr;
}

void DropOwnPicture(qmLayerState *s) {
  // The anim keeps lent planes, so the state only forgets them.
  if (s->ownLent) s->own = {};
  else FreePlaneSet(&s->own);
  s->ownLent = 0;
}

uint32_t CopyLentPicture(qmLayerState *s) {
  if (!s->ownLent) return 0;
  const qmPlaneSet &lent = s->own;
  qmPlaneSet copy{};
  if (lent.bitmap) {
    const int32_t w = lent.bitmap->width, h = lent.bitmap->height;
    // When the copy fails, the code is returned and the state keeps its lent planes.
    if (uint32_t code = CopyBitmap(lent.bitmap, lent.mask, lent.alpha, 0, 0, w, h, 0, &copy.bitmap,
                                   lent.mask ? &copy.mask : nullptr, lent.alpha ? &copy.alpha : nullptr))
      return code;
  }
  // A lent set without a bitmap becomes an empty own picture.
  s->own = copy;
  s->ownLent = 0;
  return 0;
}

void FreeLayerStateImages(qmLayerState *s) {
  DropOwnPicture(s);
  FreePlaneSet(&s->transformed);
  DropDerivedImages(s);
  // A transformed copy belongs to the state; the picture's regions are only referred to.
  if (s->clip && s->clip->transformedCopy) {
    FreeMask(s->clip->mask);
    MemFree(s->clip);
  }
  s->clip = nullptr;
  MemFree(s->shape.vertices);
  s->shape.vertices = nullptr;
  s->shape.vertexCount = 0;
}

uint32_t CopyShapeData(const qmShapeLayerData *from, qmShapeLayerData *to) {
  *to = *from;
  // to never shares from's array, even when the copy fails.
  to->vertices = nullptr, to->vertexCount = 0;
  if (!from->vertices || from->vertexCount < 1) return 0;
  // Two doubles per vertex, so 3 vertices take 48 bytes.
  const size_t bytes = 2 * sizeof(double) * size_t(from->vertexCount);
  auto *v = static_cast<double *>(MemAlloc(uint32_t(bytes), 0));
  if (!v) return ERR_MEM;
  std::memcpy(v, from->vertices, bytes);
  to->vertices = v, to->vertexCount = from->vertexCount;
  return 0;
}

void ReleaseLayerClip(qmObjectRegistry *objects, qmLayerState *s) {
  qmClipRegion *c = s->clip;
  if (!c || c->transformedCopy) return;  // a private copy goes with the state's images
  // The count does not go below zero.
  if (c->layerUses > 0) c->layerUses--;
  // Freed by the script (or at the end) while layers still used it: the last one frees it.
  if (c->deleted && c->layerUses == 0) DestroyClipRegion(objects, c);
  s->clip = nullptr;
}

void FreeLayerState(qmObjectRegistry *objects, qmLayerState *s) {
  // This runs before FreeLayerStateImages, which nulls the clip pointer; in the other order a
  // shared region's count would never go down.
  ReleaseLayerClip(objects, s);
  FreeLayerStateImages(s);
  FreeLayerTextRequest(s);
  FreePathLayerData(s->path);
  MemFree(s);
}

void FreeLayerContents(qmObjectRegistry *objects, qmLayer *layer) {
  // Records shared between base, unscaled and current are freed only once.
  ForEachLayerState(layer, [objects](qmLayerState *s) { FreeLayerState(objects, s); });
  layer->base = layer->unscaled = layer->current = nullptr;
  MemFree(layer->name);
  layer->name = nullptr;
  FreeObjectDataList(objects, layer->userData);
  layer->userData = nullptr;
}

void FreeBGPicLayers(qmScene *scene, qmBGPic *pic) {
  while (qmLayer *l = FirstLayer(pic)) {
    // Async draws are told while the layer's memory is still valid.
    BroadcastAsyncDraws(scene, ADOP_LAYERGONE, reinterpret_cast<intptr_t>(l));
    // NOOBJECT layers skip this step, so their states and name are not freed here.
    if (l->type != QMTYPE_NOOBJECT) FreeLayerContents(scene->objects, l);
    RemovePictureLayerButton(scene, pic, l);  // a layer button must not outlive its layer
    UnlinkLayer(l);
    MemFree(l);
  }
}
