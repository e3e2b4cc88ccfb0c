/*
 * Forwards display, layer and button work to records of function pointers kept on the scene. Each
 * wrapper calls the entry when both the record and the entry exist; otherwise it falls back to a
 * small local behaviour or to a neutral result. It also holds a per-display queue of window
 * updates. Other threads append to the queue under the display's updateLock and set its
 * updatesQueued flag, and the main thread clears that flag atomically, then presents and frees the
 * whole list under the same lock.
 */
#include "display/displayops.h"

#include <algorithm>

#include "display/asyncdraw.h"
#include "display/bgpic.h"
#include "display/display.h"
#include "display/scene.h"
#include "graphics/bitmap.h"
#include "graphics/blit.h"
#include "platform/memory.h"
#include "platform/mutex.h"
#include "runtime/errcodes.h"

namespace {

// Frees a whole chain by following next, each bitmap before its node; a null chain does nothing.
// Callers detach the chain from the display first.
void FreeUpdates(qmDisplayUpdate *node) {
  while (node) {
    qmDisplayUpdate *next = node->next;
    FreeBitmap(node->bitmap);
    MemFree(node);
    node = next;
  }
}

// A null scene gives a null record, so every wrapper takes its fallback.
const qmDisplayOps *OpsOf(const qmScene *scene) { return scene ? scene->displayOps : nullptr; }
const qmLayerHooks *LayerHooksOf(const qmScene *scene) { return scene ? scene->layerHooks : nullptr; }
const qmButtonHooks *ButtonHooksOf(const qmScene *scene) { return scene ? scene->buttonHooks : nullptr; }

}  // namespace

uint32_t ResizeDisplay(qmScene *scene, qmDisplay *display, int32_t x, int32_t y, int32_t width, int32_t height,
                       uint32_t flags, uint32_t scaleMode) {
  const qmDisplayOps *ops = OpsOf(scene);
  // When the entry exists it replaces the whole fallback below.
  if (ops && ops->resize) return ops->resize(scene, display, x, y, width, height, flags, scaleMode);
  // kKeepPosition as x or y keeps that coordinate, while the size is always taken. The right text
  // margin becomes the last column, e.g. 639 for a width of 640.
  if (x != kKeepPosition) display->x = x;
  if (y != kKeepPosition) display->y = y;
  display->width = width;
  display->height = height;
  display->textMarginRight = width - 1;
  return 0;
}

uint32_t ApplyScreenMode(qmScene *scene, uint32_t mode, int32_t width, int32_t height) {
  const qmDisplayOps *ops = OpsOf(scene);
  if (ops && ops->applyScreenMode) return ops->applyScreenMode(scene, mode, width, height);
  // Any nonzero mode counts as full screen.
  if (scene) scene->fullScreen = mode ? 1 : 0;
  return 0;
}

void RedrawDisplayRect(qmScene *scene, qmDisplay *display, int32_t x, int32_t y, int32_t width, int32_t height) {
  const qmDisplayOps *ops = OpsOf(scene);
  if (ops && ops->redrawRect) {
    ops->redrawRect(scene, display, x, y, width, height);
    return;
  }
  // Copies the same rectangle, at the same coordinates, from the background copy into the layer
  // buffer; it does nothing unless both bitmaps exist.
  if (display->backgroundCopy && display->layerBuffer)
    BltBitmap(display->backgroundCopy, x, y, display->layerBuffer, x, y, width, height);
}

void ComposeDisplayPicture(qmScene *scene, qmDisplay *display, qmBitmap *dst) {
  const qmDisplayOps *ops = OpsOf(scene);
  if (ops && ops->composePicture) {
    ops->composePicture(scene, display, dst);
    return;
  }
  const qmBitmap *background = display->backgroundCopy;
  // The copy is clipped to the smaller of the two sizes: an 800x600 background copied into a
  // 640x480 dst copies 640x480 from the top left.
  if (background)
    BltBitmap(background, 0, 0, dst, 0, 0, std::min(background->width, dst->width),
              std::min(background->height, dst->height));
}

bool DisplayRectCovered(const qmScene *scene, qmDisplay *display, int32_t x, int32_t y, int32_t width,
                        int32_t height) {
  const qmDisplayOps *ops = OpsOf(scene);
  // Without the entry nothing counts as covered; any nonzero answer from the entry becomes true.
  return ops && ops->coveredRect && ops->coveredRect(display, x, y, width, height) != 0;
}

void RefreshDisplay(qmScene *scene, qmDisplay *display, uint32_t mode) {
  const qmDisplayOps *ops = OpsOf(scene);
  if (ops && ops->refresh) ops->refresh(scene, display, mode);
}

uint32_t RefreshDisplayPart(qmScene *scene, qmDisplay *display, int32_t x, int32_t y, int32_t width, int32_t height,
                            qmCancel cancel) {
  const qmDisplayOps *ops = OpsOf(scene);
  // Without the entry it returns 0, as for a refresh that was not cut short.
  return ops && ops->refreshPart ? ops->refreshPart(scene, display, x, y, width, height, cancel) : 0;
}

void ResetDisplayButtonStates(const qmScene *scene, qmDisplay *display) {
  const qmDisplayOps *ops = OpsOf(scene);
  const qmButtonHooks *buttons = ButtonHooksOf(scene);
  // The display entry takes precedence. The button hooks act only as a fallback and only for a
  // display that has a background picture.
  if (ops && ops->resetButtonStates) ops->resetButtonStates(display);
  else if (buttons && display && display->bgpic) buttons->resetStates(display->bgpic);
}

void RemovePictureLayerButton(qmScene *scene, qmBGPic *pic, const void *layer) {
  const qmButtonHooks *buttons = ButtonHooksOf(scene);
  if (buttons && buttons->removeLayer && pic) buttons->removeLayer(scene, pic, layer);
}

void FreePictureButtons(qmScene *scene, qmBGPic *pic) {
  const qmButtonHooks *buttons = ButtonHooksOf(scene);
  if (buttons && pic) buttons->freeAll(scene, pic);
}

void FreePictureLayers(qmScene *scene, qmBGPic *pic, int32_t sweep) {
  const qmLayerHooks *layers = LayerHooksOf(scene);
  if (layers && pic) layers->freeAll(scene, pic, sweep);
}

void ShowDeferredLayers(const qmScene *scene, qmBGPic *pic) {
  const qmLayerHooks *layers = LayerHooksOf(scene);
  if (layers && pic) layers->showDeferred(pic);
}

int32_t RebindLayerObjectId(qmScene *scene, int32_t type, const qmObjectId *from, const qmObjectId *to) {
  const qmLayerHooks *layers = LayerHooksOf(scene);
  return layers && layers->rebindObject ? layers->rebindObject(scene, type, from, to) : 0;
}

int32_t CountPictureLayersShowing(const qmScene *scene, const qmBGPic *pic, int32_t type, const qmObjectId *id) {
  const qmLayerHooks *layers = LayerHooksOf(scene);
  return layers && layers->countShowing && pic ? layers->countShowing(pic, type, id) : 0;
}

void VisitPictureLayerObjects(const qmScene *scene, const qmBGPic *pic, int32_t type,
                              void (*visit)(void *context, const qmObjectId *id), void *context) {
  const qmLayerHooks *layers = LayerHooksOf(scene);
  if (layers && layers->visitShown && pic) layers->visitShown(pic, type, visit, context);
}

uint32_t SetPictureLayerFrame(qmScene *scene, void *layer, int32_t frame) {
  const qmLayerHooks *layers = LayerHooksOf(scene);
  // ERR_NOLAYERS is returned both without the layer engine and for a null layer.
  return layers && layers->setAnimFrame && layer ? layers->setAnimFrame(scene, layer, frame) : uint32_t(ERR_NOLAYERS);
}

void *PictureLayerAt(const qmScene *scene, const qmBGPic *pic, int32_t position) {
  const qmLayerHooks *layers = LayerHooksOf(scene);
  return layers && layers->layerAt && pic ? layers->layerAt(pic, position) : nullptr;
}

int32_t DescribePictureLayer(const qmScene *scene, const qmBGPic *pic, const void *layer, const char **name,
                             int32_t *hidden) {
  *name = "";
  *hidden = 0;
  const qmLayerHooks *layers = LayerHooksOf(scene);
  if (!layers || !layers->describeLayer) return -1;
  return layers->describeLayer(pic, layer, name, hidden);
}

int32_t HitPictureLayer(const qmScene *scene, const void *layer, int32_t x, int32_t y, int32_t pixelExact) {
  const qmLayerHooks *layers = LayerHooksOf(scene);
  return layers && layers->hitLayer ? layers->hitLayer(layer, x, y, pixelExact) : 0;
}

uint32_t SelectPictureLayer(qmScene *scene, int32_t position, int32_t frame, qmPlaneSet *planes, int32_t *width,
                            int32_t *height, void **layer) {
  const qmLayerHooks *layers = LayerHooksOf(scene);
  // Without the hook the answer is ERR_LAYERRANGE, the same as when no layer exists at the
  // position.
  if (!layers || !layers->selectLayer) return ERR_LAYERRANGE;
  return layers->selectLayer(scene, position, frame, planes, width, height, layer);
}

void EndSelectPictureLayer(qmScene *scene, void *layer, int32_t planeOutput) {
  const qmLayerHooks *layers = LayerHooksOf(scene);
  if (layers && layers->endSelectLayer) layers->endSelectLayer(scene, layer, planeOutput);
}

uint32_t PreparePictureLayerPlane(qmScene *scene, void *layer, int32_t frame, uint32_t outputType,
                                  qmPlaneSet *planes) {
  const qmLayerHooks *layers = LayerHooksOf(scene);
  if (!layers || !layers->preparePlane) return ERR_LAYERRANGE;
  return layers->preparePlane(scene, layer, frame, outputType, planes);
}

uint32_t RerenderPictureLayers(qmScene *scene, qmDisplay *display, qmBGPic *pic) {
  const qmLayerHooks *layers = LayerHooksOf(scene);
  if (!layers || !layers->rerender || !pic) return 0;
  return layers->rerender(scene, display, pic);
}

void ResetPictureLayerScale(qmScene *scene, qmBGPic *pic) {
  const qmLayerHooks *layers = LayerHooksOf(scene);
  if (layers && layers->resetScale && pic) layers->resetScale(scene, pic);
}

void ComposePictureRect(qmScene *scene, qmDisplay *display, qmBGPic *pic, qmBitmap *dst, int32_t x, int32_t y,
                        int32_t width, int32_t height) {
  const qmLayerHooks *layers = LayerHooksOf(scene);
  if (layers && layers->composeUnscaled) return layers->composeUnscaled(scene, display, pic, dst, x, y, width, height);
  // The fallback copies the rectangle at the same coordinates, from the display's background copy
  // when a display is given and otherwise from the picture's unscaled bitmap.
  BltBitmap(display ? display->backgroundCopy : pic->unscaled.bitmap, x, y, dst, x, y, width, height);
}

bool PictureLayerBounds(const qmScene *scene, const void *layer, int32_t *x, int32_t *y, int32_t *width,
                        int32_t *height) {
  const qmLayerHooks *layers = LayerHooksOf(scene);
  if (!layers || !layers->layerBounds || !layer) return false;
  layers->layerBounds(layer, x, y, width, height);
  // True only means the hook ran; the hook itself writes the outputs.
  return true;
}

void QueueDisplayUpdate(qmDisplay *display, qmDisplayUpdate *update) {
  // Clearing next makes the node the list end. Appending at the tail under the lock keeps the
  // queue order across threads, and the release store of the flag inside the lock follows the
  // link.
  update->next = nullptr;
  MutexLock(display->updateLock);
  qmDisplayUpdate **tail = &display->pendingUpdates;
  while (*tail) tail = &(*tail)->next;
  *tail = update;
  __atomic_store_n(&display->updatesQueued, uint8_t(1), __ATOMIC_RELEASE);
  MutexUnlock(display->updateLock);
}

void FlushDisplayUpdatesOf(const qmScene *scene, qmDisplay *display) {
  // The presenter is read once. Without one the loop shows nothing, but the list is still freed
  // and the queue emptied.
  const qmUpdatePresenter present = scene ? scene->presentUpdate : nullptr;
  MutexLock(display->updateLock);
  // The list is detached and presented while the lock is held, so a QueueDisplayUpdate from
  // another thread waits until this flush ends.
  qmDisplayUpdate *list = display->pendingUpdates;
  display->pendingUpdates = nullptr;
  for (qmDisplayUpdate *n = list; n && present; n = n->next) present(n->bitmap, display, n->x, n->y, n->width, n->height);
  FreeUpdates(list);
  MutexUnlock(display->updateLock);
}

void FlushDisplayUpdates(const qmScene *scene) {
  if (!scene) return;
  for (qmDisplay *d = scene->displays; d; d = d->next)
    if (__atomic_exchange_n(&d->updatesQueued, uint8_t(0), __ATOMIC_ACQ_REL)) FlushDisplayUpdatesOf(scene, d);
}

void DiscardDisplayUpdates(qmDisplay *display) {
  MutexLock(display->updateLock);
  // updatesQueued is left as it is, so a later flush may find an empty list, which does nothing.
  FreeUpdates(display->pendingUpdates);
  display->pendingUpdates = nullptr;
  MutexUnlock(display->updateLock);
}

void DiscardDisplayUpdatesOf(qmDisplay *display, const void *owner) {
  MutexLock(display->updateLock);
  // Walks the link pointers, so nothing is skipped. A matching node is unlinked and its next
  // cleared so that FreeUpdates frees it alone, and the same link is checked again. For example,
  // with A(o1) B(o2) C(o1) and owner o1, only B remains.
  for (qmDisplayUpdate **link = &display->pendingUpdates; *link;) {
    qmDisplayUpdate *n = *link;
    if (n->owner != owner) {
      link = &n->next;
      continue;
    }
    *link = n->next;
    n->next = nullptr;
    FreeUpdates(n);
  }
  MutexUnlock(display->updateLock);
}

bool DisplayUpdatesPending(const qmScene *scene) {
  for (const qmDisplay *d = scene ? scene->displays : nullptr; d; d = d->next)
    if (__atomic_load_n(&d->updatesQueued, __ATOMIC_ACQUIRE)) return true;
  return false;
}

uint32_t LayersSwitchRefusal(const qmScene *scene, const qmDisplay *d) {
  // The first reason found wins: a double-buffered display that also shows sprites gets
  // ERR_ENDDOUBLEBUFFER.
  if (IsDisplayInAsyncDraw(scene, d)) return ERR_LAYERSWITCH;
  if (d->doubleBuffer || d->doubleBufferPaused) return ERR_ENDDOUBLEBUFFER;
  if (d->outputType != DISPOUT_DISPLAY) return ERR_LAYERSON;
  if (d->bgpic && d->bgpic->shownSprites) return ERR_NOSPRITES;
  return 0;
}

uint32_t SwitchLayersOn(const qmScene *scene, qmDisplay *d) {
  if (uint32_t code = LayersSwitchRefusal(scene, d)) return code;
  // layersOn is set only when nothing refused the switch, and nothing else changes.
  d->layersOn = 1;
  return 0;
}
