/*
 * Keeps brush records in the object registry and manages their planes. Records are built from
 * given planes, a solid colour, ARGB words or a copy of another brush, and each of these paths
 * frees its own planes when a later step fails. Brushes loaded while the declarations ran hold
 * decoded pixels until RealizeBrush turns them into a bitmap and mask: all at once through
 * RealizePreloadedBrushes, or one at a time on lookup through FindBrush. Layers showing a brush
 * are shielded: FindBrushToModify hands them a flagged copy before a change, and FreeBrushNode
 * keeps a freed record alive under its own address while layers still name it.
 */
#include "display/brush.h"

#include <cstring>

#include "display/bgpic.h"
#include "display/display.h"
#include "display/displayops.h"
#include "graphics/alpha_kernels.h"
#include "graphics/blit.h"
#include "media/image/imagewriter.h"
#include "media/image/pluginimage.h"
#include "graphics/alphaops.h"
#include "graphics/bitmapops.h"
#include "display/outputselect.h"
#include "display/scene.h"
#include "platform/memory.h"
#include "runtime/errcodes.h"
#include "runtime/objdata.h"
#include "runtime/objlist.h"
#include "runtime/objtypes.h"

// Callers pass whichever planes exist; in CreateBrushNode's failure path the mask and alpha may
// still be null, and so may the bitmap.
void FreePlanes(qmBitmap *bitmap, qmMask *mask, qmAlphaChannel *alpha) {
  FreeBitmap(bitmap);
  FreeMask(mask);
  FreeAlphaChannel(alpha);
}

namespace {
// The bitmap (and the colour-key mask) of a brush kept as decoded pixels.
uint32_t RealizeBrush(qmBrush *b) {
  qmBitmap *bitmap = nullptr;
  qmMask *mask = nullptr;
  // The brush's transparent colour keys the mask, and the preloaded rows are read at sourcePitch
  // words each, which may be longer than the width.
  if (BitmapFromArgb(b->preloadPixels, b->transparentColor, b->width, b->height, b->sourcePitch, 0, &bitmap, &mask))
    return ERR_MEM;
  // The pixels are freed only after the planes exist, so a failed attempt leaves the brush as it
  // was and a later lookup tries again.
  MemFree(b->preloadPixels);
  b->preloadPixels = nullptr;
  b->bitmap = bitmap;
  b->mask = mask;
  // The new planes are not read at the preloaded pitch, so sourcePitch follows the rule of brushes
  // made here: the width.
  b->sourcePitch = b->width;
  return 0;
}
}  // namespace

// Brushes are realized in list order, and the loop stops at the first failure. Earlier brushes
// stay realized; later ones keep their pixels.
uint32_t RealizePreloadedBrushes(const qmObjectRegistry *objects, int32_t *failedLine) {
  for (qmObjectHeader *h = FirstObject(objects, QMTYPE_BRUSH); h; h = h->next) {
    auto *b = reinterpret_cast<qmBrush *>(h);
    if (b->preloadPixels)
      if (uint32_t code = RealizeBrush(b)) {
        if (failedLine) *failedLine = b->declLine;
        return code;
      }
  }
  return 0;
}

// The order of the checks decides which error wins. For example, a locked vector brush looked up
// with FINDBRUSH_NOVECTOR | FINDBRUSH_MODIFY gives ERR_BRUSHTYPE, not ERR_LOCKEDOBJ.
uint32_t FindBrush(const qmObjectRegistry *objects, const qmObjectId *id, qmBrush **out, int32_t flags) {
  // A flagged record keeps only its own handle, so no number finds it.
  auto *b = reinterpret_cast<qmBrush *>(FindObject(objects, QMTYPE_BRUSH, id));
  if (!b) return MissingObjectError(id, ERR_FINDBRUSH);
  if ((flags & FINDBRUSH_NOVECTOR) && b->kind == BRUSHKIND_VECTOR) return ERR_BRUSHTYPE;
  if (!(flags & FINDBRUSH_HARDWARE) && b->hardware) return ERR_HWBRUSH;
  if (b->deleted && !(flags & FINDBRUSH_DELETED)) return MissingObjectError(id, ERR_FINDBRUSH);
  if ((flags & FINDBRUSH_MODIFY) && b->lock) return ERR_LOCKEDOBJ;
  // Realizing on lookup means every caller that gets 0 sees a brush with a bitmap; when realizing
  // fails, *out is not written.
  if (b->preloadPixels)
    if (uint32_t code = RealizeBrush(b)) return code;
  *out = b;
  return 0;
}

uint32_t FindBrushToModify(qmScene *scene, const qmObjectId *id, qmBrush **out, int32_t flags) {
  qmBrush *b = nullptr;
  if (uint32_t code = FindBrush(scene->objects, id, &b, flags | FINDBRUSH_MODIFY)) return code;
  // The brush's present id and handle, used both to count the layers and as the old id when they
  // are rebound.
  const qmObjectId self{b->header.id, b->header.handle};
  // Pointing the layers at the id they use already changes nothing and counts them.
  if (!(flags & FINDBRUSH_NOCOPY) && RebindLayerObjectId(scene, QMTYPE_BRUSH, &self, &self) > 0) {
    qmObjectId copyId{0, 1};
    qmBrush *copy = nullptr;
    // The copy's handle may be filled in by NewBrushRecord, and the updated copyId is what the
    // layers are then pointed to. If the copy fails, the layers are untouched.
    if (uint32_t code = CopyBrushRecord(scene->objects, b, &copyId, 0, &copy)) return code;
    // Flagged, the copy is skipped by lookups without FINDBRUSH_DELETED, so only the layers reach
    // it.
    copy->deleted = 1;
    RebindLayerObjectId(scene, QMTYPE_BRUSH, &self, &copyId);
  }
  *out = b;
  return 0;
}

uint32_t NewBrushRecord(qmObjectRegistry *objects, qmObjectId *id, uint32_t kind, int32_t width, int32_t height,
                        int32_t sourcePitch, uint32_t transformed, void *sourceImage, qmBitmap *bitmap,
                        uint32_t transparentColor, qmMask *mask, qmAlphaChannel *alpha, qmBrush **out) {
  auto *b = static_cast<qmBrush *>(MemAlloc(sizeof(qmBrush), 1));
  if (!b) return ERR_MEM;
  SetObjectHeader(&b->header, QMTYPE_BRUSH, id);
  b->kind = kind;
  b->width = width;
  b->height = height;
  b->sourcePitch = sourcePitch;
  b->transformed = transformed;
  b->sourceImage = sourceImage;
  b->bitmap = bitmap;
  b->mask = mask;
  b->alpha = alpha;
  b->transparentColor = transparentColor;
  // The record is listed only after every field is set. On failure the planes are not freed here;
  // they are the caller's again.
  if (uint32_t code = ListNewObject(objects, &b->header, b, id)) return code;
  if (out) *out = b;
  return 0;
}

uint32_t CreateBrushNode(qmObjectRegistry *objects, qmObjectId *id, int32_t width, int32_t height, uint32_t color,
                         int32_t withMask, int32_t withAlpha, int32_t clearPlanes, int32_t noFill, qmBrush **out,
                         const qmCancel &cancel) {
  qmBitmap *bitmap = AllocBitmap(width, height);
  qmMask *mask = nullptr;
  qmAlphaChannel *alpha = nullptr;
  bool ok = bitmap != nullptr;
  // Each allocation runs only while the earlier ones succeeded, so one FreePlanes call undoes
  // whatever was made.
  if (ok && withMask) ok = (mask = AllocMask(width, height, 1)) != nullptr;
  if (ok && withAlpha) ok = (alpha = AllocAlphaChannel(width, height, 1)) != nullptr;
  if (!ok) {
    FreePlanes(bitmap, mask, alpha);
    return ERR_MEM;
  }
  if (!noFill)
    if (uint32_t code = FillBitmapRect(bitmap, 0, 0, width, height, color & 0xFFFFFF, cancel)) {
      FreePlanes(bitmap, mask, alpha);
      return code;
    }
  if (mask && !clearPlanes) FillMaskRect(mask, 0, 0, width, height, 0);
  if (alpha && !clearPlanes) FillAlphaRect(alpha, 0, 0, width, height, 255);
  // A mask made here is not keyed from a colour, so the record gets the own-mask word; without a
  // mask it gets no colour.
  const uint32_t key = mask ? kOwnMaskColor : kNoTransparentColor;
  if (uint32_t code = NewBrushRecord(objects, id, BRUSHKIND_PIXEL, width, height, width, 0, nullptr, bitmap, key, mask,
                                     alpha, out)) {
    FreePlanes(bitmap, mask, alpha);
    return code;
  }
  return 0;
}

uint32_t NewBrushFromArgb(qmObjectRegistry *objects, qmObjectId *id, const uint32_t *argb, int32_t width,
                          int32_t height, int32_t hasAlpha, qmBrush **out) {
  qmBitmap *bitmap = nullptr;
  qmMask *mask = nullptr;
  qmAlphaChannel *alpha = nullptr;
  // No key colour is given, so any mask comes from BitmapFromArgb alone; the alpha bytes go to a
  // separate channel below.
  if (BitmapFromArgb(argb, kNoTransparentColor, width, height, width, 0, &bitmap, &mask) != 0) return ERR_MEM;
  if (hasAlpha) {
    alpha = AllocAlphaChannel(width, height, 0);
    if (!alpha) {
      FreePlanes(bitmap, mask, nullptr);
      return ERR_MEM;
    }
    // The channel is read from the high byte of each word, in rows of width words.
    ArgbToAlphaChannel(argb, width, height, width, alpha->memory, alpha->bytesPerRow);
  }
  if (uint32_t code = NewBrushRecord(objects, id, BRUSHKIND_PIXEL, width, height, width, 0, nullptr, bitmap,
                                     kNoTransparentColor, mask, alpha, out)) {
    FreePlanes(bitmap, mask, alpha);
    return code;
  }
  return 0;
}

uint32_t *BrushToArgb(const qmBrush *brush, int32_t *hasAlpha) {
  *hasAlpha = brush->mask || brush->alpha;
  return BitmapToArgbMasked(brush->bitmap, brush->width, brush->height, brush->mask, brush->alpha, 0xFFFFFFFFu, 1);
}

uint32_t RenderVectorBrushPlanes(const qmBrush *b, const double values[6], int32_t width, int32_t height, bool turned,
                                 qmBitmap **bitmapOut, qmMask **maskOut, qmAlphaChannel **alphaOut, int32_t *ownMask) {
  *bitmapOut = nullptr, *maskOut = nullptr, *alphaOut = nullptr, *ownMask = 0;
  const auto *source = static_cast<const qmPluginImage *>(b->sourceImage);
  if (b->kind != BRUSHKIND_VECTOR || !source) return ERR_BRUSHTYPE;
  uint32_t *pixels = nullptr;
  if (uint32_t code = TransformPluginImage(source, values, width, height, &pixels)) return code;
  qmBitmap *bitmap = nullptr;
  qmMask *mask = nullptr;
  qmAlphaChannel *alpha = nullptr;
  // A colour key keyed into the old mask keys the new one.
  const uint32_t key = b->mask && b->transparentColor != kOwnMaskColor ? b->transparentColor : kNoTransparentColor;
  uint32_t code = uint32_t(BitmapFromArgb(pixels, key, width, height, width, 0, &bitmap, &mask));
  // Only a turned brush with neither an alpha channel nor a keyed mask hides its outside. It uses
  // the rendered alpha bytes as a temporary source for a one-bit mask, so it ends with a mask and
  // no alpha.
  const bool hideOutside = turned && !b->alpha && !mask;
  if (!code && (b->alpha || hideOutside)) {
    if ((alpha = AllocAlphaChannel(width, height, 0)) != nullptr)
      ArgbToAlphaChannel(pixels, width, height, width, alpha->memory, alpha->bytesPerRow);
    else
      code = ERR_MEM;
  }
  if (!code && hideOutside) {
    mask = AllocMask(width, height, 1);
    if (mask) MaskFromAlphaRect(alpha, 0, 0, mask, 0, 0, width, height, MASKVANILLACOPY);
    else code = ERR_MEM;
    FreeAlphaChannel(alpha);
    alpha = nullptr;
  }
  // The plug-in's pixels are freed on every path once the planes are made or have failed.
  FreeImagePixels(pixels);
  if (code) {
    FreePlanes(bitmap, mask, alpha);
    return code;
  }
  *bitmapOut = bitmap, *maskOut = mask, *alphaOut = alpha;
  *ownMask = hideOutside ? 1 : 0;
  return 0;
}

uint32_t CopyBrushRecord(qmObjectRegistry *objects, const qmBrush *src, qmObjectId *newId, int32_t, qmBrush **out,
                         const qmCancel &cancel) {
  // Hardware copies are software copies here: the platform has no video-memory bitmaps.
  qmBitmap *bitmap = nullptr;
  qmMask *mask = nullptr;
  qmAlphaChannel *alpha = nullptr;
  // The whole picture from (0, 0), with all three planes copied in one call.
  if (uint32_t code = CopyBitmap(src->bitmap, src->mask, src->alpha, 0, 0, src->width, src->height, 0, &bitmap, &mask,
                                 &alpha, cancel))
    return code;
  qmObjectData *data = nullptr;
  uint32_t code = 0;
  // User data is copied only when the source has some; data stays null otherwise.
  if (src->header.userData)
    code = CopyObjectDataList(objects, static_cast<const qmObjectData *>(src->header.userData), &data);
  qmBrush *b = nullptr;
  if (!code)
    code = NewBrushRecord(objects, newId, src->kind, src->width, src->height, src->width, src->transformed,
                          src->sourceImage, bitmap, src->transparentColor, mask, alpha, &b);
  // The plug-in image is retained only once the record exists. The new brush then owns one
  // reference, which FreeBrushContents releases.
  if (!code) RetainPluginImage(static_cast<qmPluginImage *>(src->sourceImage));
  // On failure the planes and any copied data list are freed, and the source's image reference
  // count is unchanged.
  if (code) {
    FreePlanes(bitmap, mask, alpha);
    FreeObjectDataList(objects, data);
    return code;
  }
  b->header.userData = data;
  if (out) *out = b;
  return 0;
}

void FreeBrushContents(qmObjectRegistry *objects, qmBrush *b) {
  FreePlanes(b->bitmap, b->mask, b->alpha);
  b->bitmap = nullptr;
  b->mask = nullptr;
  b->alpha = nullptr;
  // Balances the reference taken when the brush was copied.
  ReleasePluginImage(static_cast<qmPluginImage *>(b->sourceImage));
  b->sourceImage = nullptr;
  // Covers a brush that was never realized and still holds its preloaded pixels.
  MemFree(b->preloadPixels);
  b->preloadPixels = nullptr;
  FreeObjectDataList(objects, static_cast<qmObjectData *>(b->header.userData));
  b->header.userData = nullptr;
}

uint32_t FreeBrushNode(qmScene *scene, const qmObjectId *id, int32_t reportMissing) {
  qmObjectRegistry *objects = scene->objects;
  // The order of the checks matters: a selected output is refused before the lookup, and a locked
  // brush is refused after it.
  if (uint32_t code = CheckNotSelectedOutput(scene, QMTYPE_BRUSH, id)) return code;
  qmBrush *b = nullptr;
  // FINDBRUSH_HARDWARE lets hardware brushes be freed. Flagged brushes are not found by this
  // lookup.
  if (uint32_t code = FindBrush(objects, id, &b, FINDBRUSH_HARDWARE)) return reportMissing ? code : 0;
  if (b->lock) return ERR_LOCKEDOBJ;
  // A brush that layers show lives on for them under its own address, flagged, until the last
  // of them goes; the id is free for a new brush at once.
  const qmObjectId was{b->header.id, b->header.handle}, self{0, reinterpret_cast<uintptr_t>(b)};
  // The record is unlisted before the layers are rebound, so its id is free for a new brush
  // whatever happens next.
  RemoveObject(objects, &b->header);
  // The layers move from the old id to {0, address}, the id form that flagged records keep.
  if (RebindLayerObjectId(scene, QMTYPE_BRUSH, &was, &self) > 0) {
    b->header.id = 0;
    b->header.handle = self.handle;
    b->deleted = 1;
    // Relisted under its address, the record stays until the layers let it go; a failed relisting
    // falls through to freeing it.
    if (AddObject(objects, &b->header) == 0) return 0;
    // Not listed again: the layers keep their own pictures, so the record may go now.
  }
  FreeBrushContents(objects, b);
  MemFree(b);
  return 0;
}

void FreeAllBrushes(qmObjectRegistry *objects) {
  // Each brush is unlisted before it is freed, so each pass takes the new first brush. Locks are
  // not consulted.
  while (qmObjectHeader *h = FirstObject(objects, QMTYPE_BRUSH)) {
    auto *b = reinterpret_cast<qmBrush *>(h);
    RemoveObject(objects, h);
    FreeBrushContents(objects, b);
    MemFree(b);
  }
}

int32_t GetBrushInfo(const qmObjectRegistry *objects, const qmObjectId *id, qmBitmap **bitmap, qmMask **mask,
                     qmAlphaChannel **alpha, int32_t *width, int32_t *height) {
  qmBrush *b = nullptr;
  // Any lookup error gives 0: vector brushes, hardware brushes (no FINDBRUSH_HARDWARE) and flagged
  // brushes alike.
  if (FindBrush(objects, id, &b, FINDBRUSH_NOVECTOR) != 0) return 0;
  if (bitmap) *bitmap = b->bitmap;
  if (mask) *mask = b->mask;
  if (alpha) *alpha = b->alpha;
  if (width) *width = b->width;
  if (height) *height = b->height;
  return 1;
}

void ReplaceBrushPlanes(qmBrush *b, qmBitmap *bitmap, qmMask *mask, qmAlphaChannel *alpha, int32_t width,
                        int32_t height) {
  // A plane is freed only when it is replaced by a different one, so a caller may pass the brush's
  // own plane back to keep it.
  if (b->bitmap != bitmap) FreeBitmap(b->bitmap);
  if (b->mask != mask) FreeMask(b->mask);
  if (b->alpha != alpha) FreeAlphaChannel(b->alpha);
  b->bitmap = bitmap;
  b->mask = mask;
  b->alpha = alpha;
  b->width = width;
  b->height = height;
  b->sourcePitch = width;
}

uint32_t CropArgbPixels(const uint32_t *pixels, const qmAlphaChannel *alpha, int32_t x, int32_t y, int32_t width,
                        int32_t height, int32_t fullWidth, int32_t fullHeight, const uint32_t **pixelsOut,
                        const qmAlphaChannel **alphaOut) {
  *pixelsOut = pixels;
  *alphaOut = alpha;
  // For the whole picture the inputs come back themselves, so the caller frees the outputs only
  // when they differ from the inputs.
  if (x == 0 && y == 0 && width == fullWidth && height == fullHeight) return 0;
  // The size is worked out in 64 bits, since 50000 x 50000 pixels need 10^10 bytes, more than 32
  // bits can hold.
  const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
  auto *copy = static_cast<uint32_t *>(bytes <= SIZE_MAX ? MemAlloc(size_t(bytes), 0) : nullptr);
  if (!copy) return ERR_MEM;
  for (int32_t row = 0; row < height; row++)
    std::memcpy(copy + size_t(row) * width, pixels + (size_t(y) + row) * fullWidth + x, size_t(width) * 4);
  if (alpha) {
    qmAlphaChannel *a = AllocAlphaChannel(width, height, 0);
    if (!a) {
      // The pixel copy is freed when the alpha copy fails, so nothing is left behind.
      MemFree(copy);
      return ERR_MEM;
    }
    CombineAlphaRect(alpha, x, y, a, 0, 0, width, height, 0, 0);
    *alphaOut = a;
  }
  *pixelsOut = copy;
  return 0;
}
