// The smallest drawing operations on bitmaps, masks and alpha planes. Callers pass
// rectangles inside every record; as a safety net each operation still clamps to
// the records' sizes, so nothing is ever written outside a picture.
#pragma once
#include <cstdint>

#include "graphics/bitmap.h"
#include "platform/linewalk.h"
#include "runtime/cancel.h"

// Mask rectangles: `mode` is one of MASKVISIBLE..MASKOR; other values change nothing.
void CopyMaskRect(const qmMask *src, int32_t srcX, int32_t srcY, qmMask *dst, int32_t dstX, int32_t dstY, int32_t width,
                  int32_t height, int32_t mode);
void FillMaskRect(qmMask *mask, int32_t x, int32_t y, int32_t width, int32_t height, int32_t mode);

// Single pixels: a bitmap pixel as 0x00RRGGBB (its alpha byte is neither read nor written),
// a mask bit as 0/1 (writing applies `value` as a mask mode). Outside the record: 0 / nothing.
uint32_t GetBitmapPixel(const void *record, int32_t x, int32_t y, int32_t isMask);
void SetBitmapPixel(void *record, int32_t x, int32_t y, uint32_t value, int32_t isMask);
// A one-pixel line including both end points, in the colour's whole word as a fill writes it.
// Its pixels are those of the whole line wherever it is cut (the walk of platform/linewalk.h,
// the plot kernel's one-pixel line): only those inside the clip (the whole bitmap when null) and
// the bitmap are written. Whether any was; *drawn (when given) gets the rectangle around them,
// all 0 when none was.
bool DrawBitmapLine(qmBitmap *bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t rgb,
                    const qmLineClip *clip = nullptr, qmLineClip *drawn = nullptr);

void BltBitmap(const qmBitmap *src, int32_t srcX, int32_t srcY, qmBitmap *dst, int32_t dstX, int32_t dstY,
               int32_t width, int32_t height);
// BltBitmap in bands of rows (PollBandRows of dst) with cancel polled before each: 0, or the
// poll's code with the rectangle copied in part (its top rows).
uint32_t BltBitmapInBands(const qmBitmap *src, int32_t srcX, int32_t srcY, qmBitmap *dst, int32_t dstX, int32_t dstY,
                          int32_t width, int32_t height, const qmCancel &cancel);
// The mask lies over the source: the bit of source pixel (x, y) decides.
void BltMask(const qmBitmap *src, int32_t srcX, int32_t srcY, qmBitmap *dst, int32_t dstX, int32_t dstY,
             int32_t width, int32_t height, const qmMask *mask);
void BltTemplate(const qmMask *templ, int32_t srcX, int32_t srcY, qmBitmap *dst, int32_t dstX, int32_t dstY,
                 int32_t width, int32_t height, uint32_t rgb);
// cancel is polled between bands of rows (PollBandRows): 0, or the poll's code with the
// rectangle filled in part.
uint32_t FillBitmapRect(qmBitmap *bitmap, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t rgb,
                        const qmCancel &cancel = {});
// The rows of a band that a long fill or copy of the bitmap does between two polls of its
// cancel: some megabytes, so that a quit is heard within a fraction of a second.
int32_t PollBandRows(const qmBitmap *bitmap);
// Has the system back a new bitmap's pages a band at a time, polling between bands: the faults
// of a fresh picture of gigabytes are most of the cost of the first pass over it. 0 or the
// poll's code.
uint32_t PopulateBitmap(qmBitmap *bitmap, const qmCancel &cancel);

// Whole-bitmap conversion to a new dense array of 0xAARRGGBB words (free with MemFree), or null
// (also when cancel answers, which it is asked between bands of rows).
uint32_t *BitmapToArgb(const qmBitmap *bitmap, int32_t width, int32_t height, const qmCancel &cancel = {});
// New bitmap from 0xAARRGGBB words, with a colour-key mask unless key is 0xFFFFFFFF: 0, ERR_MEM
// or the code of cancel, polled between bands of converted rows (then nothing is made).
int32_t BitmapFromArgb(const uint32_t *pixels, uint32_t key, int32_t width, int32_t height, int32_t srcPitch,
                       int32_t hardware, qmBitmap **bitmapOut, qmMask **maskOut, const qmCancel &cancel = {});

// One stored pixel to 0xAARRGGBB and back, for the formats 4, 10, 11, 12 and 13.
uint32_t StoredToArgb(int32_t format, uint32_t p);
uint32_t ArgbToStored(int32_t format, uint32_t v);
