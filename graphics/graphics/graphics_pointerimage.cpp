/*
 * Keeps the script's pointer images in the object list: it makes them from ARGB pictures or as
 * standard kinds, looks them up, and frees them with care for the displays that show them. Every
 * new record goes through ListPointer, which first releases an older pointer listed under the same
 * number. Releasing a pointer that some display still shows re-lists it under its own address with
 * freed set, so FindPointerImage no longer finds it. PurgeReleasedPointers destroys such records
 * later, once no display names them as the owner of its platform pointer. DestroyPointerImage puts
 * any display still showing the image back to the system pointer before freeing anything.
 */
#include "graphics/graphics/graphics_pointerimage.h"

#include "display/display.h"
#include "display/scene.h"
#include "platform/memory.h"
#include "platform/pointer.h"
#include "display/displaywindow.h"
#include "runtime/cmdargs.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "runtime/objdata.h"
#include "runtime/objlist.h"
#include "runtime/vm/vm_api.h"

namespace {

// True when any display of the scene names p as the owner of its platform pointer. This test
// decides whether a released pointer is destroyed now or kept.
bool ShownByAnyDisplay(const qmScene *scene, const qmPointerImage *p) {
  for (qmDisplay *d = scene->displays; d; d = d->next)
    if (PlatformPointerOwner(d) == p) return true;
  return false;
}

// The displays drop the image before its platform image is freed, so no display is left pointing
// at a freed picture.
void DestroyPointerImage(VmState *L, qmPointerImage *p) {
  for (qmDisplay *d = GetScene(L)->displays; d; d = d->next)
    if (PlatformPointerOwner(d) == p) SetPlatformPointer(d, nullptr, PLATPTR_SYSTEM, nullptr);
  RemoveObject(L, &p->header);
  FreePlatformPointer(p->platformImage);
  FreeObjectDataList(L, static_cast<qmObjectData *>(p->header.userData));
  MemFree(p);
}

// Lists the new record under id; a pointer of the same number goes first.
uint32_t ListPointer(VmState *L, const qmObjectId *id, qmPointerImage *p) {
  // Only a numbered id can replace an older pointer; an automatic id (a handle) is always new.
  if (!id->handle) {
    qmPointerImage *old = nullptr;
    if (FindPointerImage(L, id, &old) == 0) ReleasePointerImage(L, old);
  }
  SetObjectHeader(&p->header, QMTYPE_POINTER, id);
  // If listing fails, the new record and its platform image are freed here and the code is
  // returned. An older pointer of that number has already been released by then.
  if (uint32_t code = AddObject(L, &p->header)) {
    FreePlatformPointer(p->platformImage);
    MemFree(p);
    return code;
  }
  if (id->handle) {
    vm_pushlightuserdata(L, p);
    return 1;
  }
  return 0;
}

}  // namespace

// A negative coordinate means the middle, and a coordinate past the edge is cut to the last pixel.
// Example: a 32x16 picture with hotspot (-1, 40) gives (16, 15).
void PointerHotspot(int32_t width, int32_t height, int32_t *x, int32_t *y) {
  if (*x < 0) *x = width / 2;
  if (*y < 0) *y = height / 2;
  if (*x > width - 1) *x = width - 1;
  if (*y > height - 1) *y = height - 1;
}

uint32_t CreatePointerFromArgb(VmState *L, const qmObjectId *id, const uint32_t *argb, int32_t width,
                               int32_t height, int32_t hotX, int32_t hotY) {
  PointerHotspot(width, height, &hotX, &hotY);
  void *image = nullptr;
  if (uint32_t code = CreatePlatformPointer(argb, width, height, hotX, hotY, &image)) return code;
  auto *p = static_cast<qmPointerImage *>(MemAlloc(sizeof(qmPointerImage), 1));
  if (!p) {
    FreePlatformPointer(image);
    return ERR_MEM;
  }
  p->width = width;
  p->height = height;
  p->platformImage = image;
  p->kind = STDPTR_CUSTOM;
  return ListPointer(L, id, p);
}

uint32_t CreateStandardPointer(VmState *L, const qmObjectId *id, int32_t kind) {
  // Only the arrow and busy kinds are accepted here; custom pointers come from
  // CreatePointerFromArgb.
  if (kind != STDPTR_SYSTEM && kind != STDPTR_BUSY) return ERR_WRONGUSAGE;
  auto *p = static_cast<qmPointerImage *>(MemAlloc(sizeof(qmPointerImage), 1));
  if (!p) return ERR_MEM;
  p->width = p->height = kPlatformPointerSize;
  p->kind = kind;
  return ListPointer(L, id, p);
}

uint32_t FindPointerImage(VmState *L, const qmObjectId *id, qmPointerImage **out) {
  auto *p = reinterpret_cast<qmPointerImage *>(FindObject(L, QMTYPE_POINTER, id));
  // A released record that is still listed has freed set and is reported as missing.
  if (!p || p->freed) return MissingObjectError(id, ERR_FINDPOINTER);
  *out = p;
  return 0;
}

void ReleasePointerImage(VmState *L, qmPointerImage *p) {
  if (!ShownByAnyDisplay(GetScene(L), p)) {
    DestroyPointerImage(L, p);
    return;
  }
  // Listed again under its own address, so that its number is free for a new pointer at once.
  RemoveObject(L, &p->header);
  // With id 0 and its own address as handle, the record gets a key that no number can take.
  p->header.id = 0;
  p->header.handle = reinterpret_cast<uintptr_t>(p);
  p->freed = 1;
  // If re-listing fails, the pointer is destroyed even while shown; DestroyPointerImage first
  // resets the displays that show it.
  if (AddObject(L, &p->header) != 0) DestroyPointerImage(L, p);
}

void PurgeReleasedPointers(VmState *L) {
  for (qmObjectHeader *h = FirstObject(L, QMTYPE_POINTER); h;) {
    auto *p = reinterpret_cast<qmPointerImage *>(h);
    // The next link is read before the record can be destroyed and unlinked.
    h = h->next;
    if (p->freed && !ShownByAnyDisplay(GetScene(L), p)) DestroyPointerImage(L, p);
  }
}

void FreeAllPointerImages(VmState *L) {
  for (qmObjectHeader *h = FirstObject(L, QMTYPE_POINTER); h;) {
    auto *p = reinterpret_cast<qmPointerImage *>(h);
    h = h->next;
    DestroyPointerImage(L, p);
  }
}
