/*
 * Keeps display records: creates one with its defaults and update lock, frees it, links it into or
 * out of the scene's display list under that list's lock (when the scene has one), grows the
 * single block that holds movie rectangles and their work list, and resets input, the text cursor
 * or the shown picture. ReserveMovieRects must succeed before the video library writes more
 * rectangles than movieRectRoom.
 */
#include "display/display.h"

#include <algorithm>
#include <cstring>

#include "display/asyncdraw.h"
#include "display/bgpic.h"
#include "display/displayops.h"
#include "display/doublebuffer.h"
#include "display/outputselect.h"
#include "display/scene.h"
#include "platform/hooks.h"
#include "platform/memory.h"
#include "platform/mutex.h"
#include "runtime/errcodes.h"


namespace {
// The position that centres the window on that axis, the same value the attribute code uses.
constexpr int32_t kCenter = -100000;
}

qmDisplay *NewDisplayRecord(uint32_t id) {
  auto *d = static_cast<qmDisplay *>(MemAlloc(sizeof(qmDisplay), 1));
  if (!d) return nullptr;
  d->updateLock = MutexCreate();
  // Without its lock the record is useless, so it is freed and creation fails as a whole.
  if (!d->updateLock) {
    MemFree(d);
    return nullptr;
  }
  d->id = id;
  d->outputType = DISPOUT_DISPLAY;
  d->x = kCenter;
  d->y = kCenter;
  d->width = 640;
  d->height = 480;
  std::strcpy(d->title, "Quenmoor");
  d->scaleX = 1.0;
  d->scaleY = 1.0;
  // The right text margin is the last column of the default 640-pixel width: 639.
  d->textMarginRight = d->width - 1;
  for (auto &slot : d->handlers) slot = {kNoHandler, kNoHandler};
  return d;
}

void FreeDisplayRecord(qmDisplay *display) {
  if (!display) return;
  DiscardDisplayUpdates(display);
  MutexFree(display->updateLock);
  MemFree(display->movieRects);
  MemFree(display);
}

uint32_t ReserveMovieRects(qmDisplay *display, int32_t count) {
  // Enough room (or a count of zero or less) returns at once with the list untouched.
  if (count <= display->movieRectRoom) return 0;
  // Grown by half again at least, so that videos played one after another copy the list
  // a few times only.
  int64_t room = std::max<int64_t>({count, int64_t(display->movieRectRoom) * 3 / 2, 8});
  // Example: room 10 asked for 12 gives max(12, 15, 8) = 15 rectangles, 46 pieces, 15 * 20 + 46 *
  // 20 = 1220 bytes.
  const int64_t pieces = room * kMoviePiecesPerRect + 1;
  const int64_t bytes = room * int64_t(sizeof(qmDisplayRegion)) + pieces * int64_t(sizeof(qmMoviePiece));
  // Checked before the narrowing casts below, so neither size can wrap.
  if (room > INT32_MAX || bytes > UINT32_MAX) return ERR_MEM;
  auto *block = static_cast<uint8_t *>(MemAlloc(uint32_t(bytes), 0));
  if (!block) return ERR_MEM;
  auto *rects = reinterpret_cast<qmDisplayRegion *>(block);
  // Only the rectangles are copied; the pieces are scratch space for each walk.
  if (display->movieRectCount > 0)
    std::memcpy(rects, display->movieRects, size_t(display->movieRectCount) * sizeof(qmDisplayRegion));
  MemFree(display->movieRects);
  display->movieRects = rects;
  // The pieces begin right after room rectangles, whatever movieRectCount is.
  display->moviePieces = reinterpret_cast<qmMoviePiece *>(block + room * int64_t(sizeof(qmDisplayRegion)));
  display->movieRectRoom = int32_t(room);
  return 0;
}

void LinkDisplay(qmScene *scene, qmDisplay *display) {
  if (scene->displaysLock) MutexLock(scene->displaysLock);
  display->type = QMTYPE_DISPLAY;
  display->next = nullptr;
  // A backdrop display, or the first one, goes to the head; every other display goes to the tail.
  if (display->private1 || !scene->displays) {
    display->next = scene->displays;
    scene->displays = display;
  } else {
    qmDisplay *last = scene->displays;
    while (last->next) last = last->next;
    last->next = display;
  }
  if (scene->displaysLock) MutexUnlock(scene->displaysLock);
}

void UnlinkDisplay(qmScene *scene, qmDisplay *display) {
  if (scene->displaysLock) MutexLock(scene->displaysLock);
  // Walking the links themselves removes the head like any other; a record not in the list changes
  // nothing.
  for (qmDisplay **p = &scene->displays; *p; p = &(*p)->next) {
    if (*p == display) {
      *p = display->next;
      display->next = nullptr;
      break;
    }
  }
  if (scene->displaysLock) MutexUnlock(scene->displaysLock);
}

void ResetDisplayInput(const qmScene *scene, qmDisplay *display) {
  if (!display) return;
  std::memset(display->keyStates, 0, sizeof display->keyStates);
  display->leftButton = 0;
  display->rightButton = 0;
  display->middleButton = 0;
  FlushPlatformInput(display);
  ResetDisplayButtonStates(scene, display);
}

bool IsSoleDisplay(const qmScene *scene, const qmDisplay *display) {
  const qmDisplay *first = scene->displays;
  if (!first) return false;
  if (first == display && !display->next) return true;
  // With the backdrop first, the display must be the second and last one.
  return first->private1 && first->next == display && !display->next;
}

void ResetTextCursor(qmDisplay *d) {
  const int32_t right = (d->bgpic ? d->bgpic->unscaledWidth : d->width) - 1;
  // While a Select* runs, the cursor it gives back is reset.
  if (d->selectSave[0]) {
    d->selectSave[1] = d->selectSave[2] = d->selectSave[3] = 0;
    d->selectSave[4] = uint32_t(right);
    return;
  }
  d->cursorX = d->cursorY = d->textMarginLeft = 0;
  d->textMarginRight = right;
}

void SwitchDisplayBGPic(qmScene *scene, qmDisplay *d, qmBGPic *pic) {
  qmBGPic *old = d->bgpic;
  // Double buffering and a Select* end before the old picture's sprites go; old must not be null.
  if (d->doubleBuffer) EndDoubleBufferCore(scene, d);
  if (d->outputType != DISPOUT_DISPLAY) EndSelectCore(scene, d, 1);
  FreeBGPicSpriteList(old);
  EndDisplayAsyncDraws(scene, d);
  old->activeClip = nullptr;
  d->bgpic = pic;
  ResetTextCursor(d);
  d->ownsBGPic = 0;
  ResetBGPicScale(scene, nullptr, old);
  // The scene's picture follows only when this is the current display.
  if (d == scene->current) scene->picture = pic;
}
