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
