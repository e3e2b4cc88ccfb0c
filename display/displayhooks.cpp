/*
 * Keeps satellites, the hooks a caller attaches to a display, in a singly linked list on each
 * display (its satellites field). Attaching finds the display by object id, refuses a background
 * picture that is not opaque, and appends the node. Every later call finds the display that holds
 * the node by scanning each display's list for that pointer, so a detached or unknown node finds
 * no display and the call does nothing or returns ERR_FINDDISPLAY. Input reports record button,
 * key and pointer state on that display and post the matching event on it.
 */
#include "display/displayhooks.h"

#include "display/bgpic.h"
#include "display/display.h"
#include "display/displayops.h"
#include "display/scene.h"
#include "platform/desktop.h"
#include "platform/memory.h"
#include "runtime/errcodes.h"
#include "runtime/eventqueue.h"
#include "runtime/rttags.h"

qmDisplay *DisplayOfId(const qmScene *scene, const qmObjectId *id) {
  if (!scene || !id) return nullptr;
  for (qmDisplay *d = scene->displays; d; d = d->next)
    if (id->handle ? d->handle == id->handle : (d->handle == 0 && d->id == id->id)) return d;
  return nullptr;
}

qmDisplayHook *AttachDisplayHook(qmScene *scene, const qmObjectId *id, qmDisplayHookFunction function, void *userData,
                                 qmTagItem *tags) {
  if (!scene || !id || scene->videoRecording) return nullptr;
  qmDisplay *d = DisplayOfId(scene, id);
  if (!d || !d->bgpic) return nullptr;
  // A satellite draws over the window as it is: a picture it could show through is refused.
  const qmBGPic *pic = d->bgpic;
  if (pic->transparentColor != kNoTransparency || pic->shown.mask || pic->shown.alpha) return nullptr;
  auto *node = static_cast<qmDisplayHook *>(MemAlloc(sizeof(qmDisplayHook), 1));
  if (!node) return nullptr;
  node->function = function;
  node->userData = userData;
  // Appending at the tail keeps satellites in the order they were attached.
  qmDisplayHook **tail = &d->satellites;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
  // The tag list ends at a zero tag; tags with a null value pointer and unknown tags are skipped,
  // and tags 1 and 2 receive the picture's unscaled size.
  for (qmTagItem *t = tags; t && t->tag; t++) {
    auto *out = reinterpret_cast<int32_t *>(t->value);
    if (!out) continue;
    if (t->tag == 1) *out = pic->unscaledWidth;
    if (t->tag == 2) *out = pic->unscaledHeight;
  }
  return node;
}

qmDisplay *DisplayOfHook(const qmScene *scene, const qmDisplayHook *node) {
  if (!scene || !node) return nullptr;
  for (qmDisplay *d = scene->displays; d; d = d->next)
    for (qmDisplayHook *h = d->satellites; h; h = h->next)
      if (h == node) return d;
  return nullptr;
}

void DetachDisplayHook(qmScene *scene, qmDisplayHook *node) {
  qmDisplay *d = DisplayOfHook(scene, node);
  if (!d) return;
  // Walking the link pointers unlinks the head and an inner node the same way; the node is freed,
  // so the caller must not use it afterwards.
  for (qmDisplayHook **p = &d->satellites; *p; p = &(*p)->next)
    if (*p == node) {
      *p = node->next;
      MemFree(node);
      return;
    }
}

void RefreshHookedDisplay(qmScene *scene, qmDisplayHook *node) {
  if (qmDisplay *d = DisplayOfHook(scene, node)) RefreshDisplay(scene, d, 2);
}

uint32_t ResizeHookedDisplay(qmScene *scene, qmDisplayHook *node, int32_t width, int32_t height) {
  qmDisplay *d = DisplayOfHook(scene, node);
  if (!d) return ERR_FINDDISPLAY;
  // The position is kept and the display's own scale mode is reused; kResizeNoNotify keeps the
  // satellites from being told.
  if (uint32_t code = ResizeDisplay(scene, d, kKeepPosition, kKeepPosition, width, height, kResizeNoNotify,
                                    d->scaleMode))
    return code;
  // The event carries the display's width and height as they stand after the resize.
  PostEvent(d, EVENT_RESIZED, uint32_t(d->width), uint32_t(d->height), 0, nullptr);
  return 0;
}

void PostHookedDisplayEvent(qmScene *scene, qmDisplayHook *node, uint32_t kind, uint32_t data1, uint32_t data2,
                            uint32_t data3) {
  // A null node means the scene's first display; a null node with a null scene means no display,
  // so nothing happens.
  qmDisplay *d = node ? DisplayOfHook(scene, node) : scene ? scene->displays : nullptr;
  if (!d) return;
  switch (kind) {
    case 0: {
      // On the desktop's clock, as the window system's moves are and as the dispatcher ages them.
      const uint64_t now = DesktopClockMicros();
      d->pointerMoved = 1;
      // The microseconds are split into seconds and the remainder, e.g. 5,250,000 gives {5,
      // 250000}. A move only marks the display and posts no event.
      d->pointerMoveTime = {uint32_t(now / 1000000u), uint32_t(now % 1000000u)};
      break;
    }
    case 1:
      d->leftButton = data3;
      PostEvent(d, EVENT_LEFTBUTTON, data1, data2, data3, nullptr);
      break;
    case 2:
      d->rightButton = data3;
      PostEvent(d, EVENT_RIGHTBUTTON, data1, data2, data3, nullptr);
      break;
    case 3:
      d->middleButton = data3;
      PostEvent(d, EVENT_MIDDLEBUTTON, data1, data2, data3, nullptr);
      break;
    // A data3 of 0 is up; any other value is down.
    case 4: PostEvent(d, data3 == 0 ? EVENT_WHEELUP : EVENT_WHEELDOWN, data1, data2, 0, nullptr); break;
    case 5:
      // Codes beyond the key table change no state but are still posted.
      if (data1 < uint32_t(kKeyStateCount)) d->keyStates[data1] = uint8_t(data2);
      // The event carries the state and the character first and the key code third.
      PostEvent(d, EVENT_KEY, data2, data3, data1, nullptr);
      break;
    default: break;
  }
}
