/*
 * Allocates and frees bitmaps, masks and alpha planes through MemAlloc and MemFree. Every size
 * passes through one 64-bit check that limits each side and the total bytes. Masks and alpha
 * planes share a record whose borrowed flag tells FreePlane whether the memory belongs to the
 * record or to the caller who wrapped or supplied it.
 */
#include "graphics/bitmap.h"

#include "platform/memory.h"

namespace {

// Sizes are computed in 64 bits so that a huge request fails instead of wrapping
// into a small buffer; 0 means "no picture".
uint32_t PlaneBytes(int32_t width, int32_t height, int64_t bytesPerRow) {
  // Example: 65540 bytes per row times 70000 rows is 4,587,800,000, which is over UINT32_MAX and
  // gives 0 instead of a wrapped small size.
  if (width <= 0 || height <= 0 || width > QM_MAX_PLANE_SIDE || height > QM_MAX_PLANE_SIDE) return 0;
  int64_t total = bytesPerRow * height;
  return uint64_t(total) > QM_MAX_PLANE_BYTES ? 0 : static_cast<uint32_t>(total);
}

qmMask *AllocPlane(int32_t width, int32_t height, int32_t bytesPerRow, int32_t clear) {
  uint32_t size = PlaneBytes(width, height, bytesPerRow);
  if (size == 0) return nullptr;
  // The record is requested cleared, so borrowed starts at 0 and the plane owns its memory.
  auto *plane = static_cast<qmMask *>(MemAlloc(sizeof(qmMask), 1));
  if (!plane) return nullptr;
  plane->memory = static_cast<uint8_t *>(MemAlloc(size, clear));
  if (!plane->memory) {
    // The record is released when its memory cannot be had, so a failure leaves nothing allocated.
    MemFree(plane);
    return nullptr;
  }
  plane->width = width;
  plane->height = height;
  plane->bytesPerRow = bytesPerRow;
  return plane;
}

void FreePlane(qmMask *plane) {
  if (!plane) return;
  // Borrowed memory is left to its owner; only the record goes.
  if (!plane->borrowed) MemFree(plane->memory);
  MemFree(plane);
}

qmMask *WrapPlane(uint8_t *memory, int32_t width, int32_t height, int32_t bytesPerRow) {
  auto *plane = static_cast<qmMask *>(MemAlloc(sizeof(qmMask), 1));
  if (!plane) return nullptr;
  plane->memory = memory;
  plane->width = width;
  plane->height = height;
  plane->bytesPerRow = bytesPerRow;
  // Marked borrowed so FreePlane and SetMaskMemory never free the caller's memory.
  plane->borrowed = 1;
  return plane;
}

qmBitmap *AllocBitmapMemory(int32_t width, int32_t height, int32_t clear) {
  // The width is checked before BitmapPitchPixels adds to it. Width 10 gives a pitch of 12 pixels,
  // 48 bytes per row.
  if (width > QM_MAX_PLANE_SIDE) return nullptr;
  uint32_t size = PlaneBytes(width, height, int64_t(BitmapPitchPixels(width)) * 4);
  if (size == 0) return nullptr;
  // The cleared record leaves platform null.
  auto *bitmap = static_cast<qmBitmap *>(MemAlloc(sizeof(qmBitmap), 1));
  if (!bitmap) return nullptr;
  bitmap->pixels = static_cast<uint32_t *>(MemAlloc(size, clear));
  if (!bitmap->pixels) {
    MemFree(bitmap);
    return nullptr;
  }
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bytesPerRow = BitmapPitchPixels(width) * 4;
  bitmap->bytesPerPixel = 4;
  bitmap->pixelFormat = QM_BITMAP_FORMAT;
  return bitmap;
}

}  // namespace

qmBitmap *AllocBitmap(int32_t width, int32_t height) { return AllocBitmapMemory(width, height, 0); }

// Large blocks come from fresh zero pages, which cost nothing until a row is touched.
qmBitmap *AllocClearedBitmap(int32_t width, int32_t height) { return AllocBitmapMemory(width, height, 1); }

qmBitmap *AllocHardwareBitmap(int32_t width, int32_t height) { return AllocBitmap(width, height); }

void FreeBitmap(qmBitmap *bitmap) {
  if (!bitmap) return;
  MemFree(bitmap->pixels);
  MemFree(bitmap);
}

int32_t LockBitmap(const qmBitmap *bitmap, qmBitmapView *view) {
  // A null bitmap yields an all-zero view and the result 0.
  if (!bitmap) {
    *view = qmBitmapView{};
    return 0;
  }
  view->base = bitmap->pixels;
  view->valid = 1;
  view->pixelFormat = bitmap->pixelFormat;
  view->bytesPerPixel = bitmap->bytesPerPixel;
  // The pitch is given in pixels; a bytesPerPixel of 0 gives pitch 0 instead of dividing by zero.
  view->pitch = bitmap->bytesPerPixel ? bitmap->bytesPerRow / bitmap->bytesPerPixel : 0;
  view->width = bitmap->width;
  view->height = bitmap->height;
  return 1;
}

// LockBitmap takes nothing, so there is nothing to undo.
void UnlockBitmap() {}

qmMask *AllocMask(int32_t width, int32_t height, int32_t clear) {
  if (width > QM_MAX_PLANE_SIDE) return nullptr;
  // Width 20 gives 3 bytes per row.
  return AllocPlane(width, height, MaskBytesPerRow(width), clear);
}

void FreeMask(qmMask *mask) { FreePlane(mask); }

qmMask *WrapMask(uint8_t *bits, int32_t bytesPerRow) { return WrapPlane(bits, 0, 0, bytesPerRow); }

void SetMaskMemory(qmMask *mask, uint8_t *bits, int32_t bytesPerRow) {
  // The plane's own memory is freed first. Afterwards it is borrowed, and width and height stay as
  // they were.
  if (!mask->borrowed) MemFree(mask->memory);
  mask->memory = bits;
  mask->bytesPerRow = bytesPerRow;
  mask->borrowed = 1;
}

qmAlphaChannel *AllocAlphaChannel(int32_t width, int32_t height, int32_t clear) {
  if (width > QM_MAX_PLANE_SIDE) return nullptr;
  // Rows are rounded up to 4 bytes: width 5 gives 8.
  return AllocPlane(width, height, AlphaBytesPerRow(width), clear);
}

void FreeAlphaChannel(qmAlphaChannel *alpha) { FreePlane(alpha); }

void SetAlphaChannelMemory(qmAlphaChannel *alpha, uint8_t *memory, int32_t bytesPerRow) {
  SetMaskMemory(alpha, memory, bytesPerRow);
}

void FreeImagePixels(void *pixels) { MemFree(pixels); }
