// Mirroring a bitmap with its mask and alpha plane, in place.
#pragma once
#include <cstdint>

#include "graphics/pictureview.h"

struct qmFlipRequest {
  qmPictureView pic;     // its pixels are left alone (null) unless bytesPerPixel is 4
  int32_t direction;     // 0: rows swap top to bottom; other: columns swap left to right
  int32_t bytesPerPixel; // pixels move only when 4; the planes always
  uint8_t *scratch;      // at least maskBytesPerRow bytes, for the horizontal mask flip
};

void FlipPixels(const qmFlipRequest *req);
// The part of FlipPixels for count of its steps from first: pairs of rows swapped (direction
// 0, h / 2 steps) or rows mirrored (h steps), so that a long flip can be done in bands.
int32_t FlipSteps(const qmFlipRequest *req);
void FlipPixelSteps(const qmFlipRequest *req, int32_t first, int32_t count);
