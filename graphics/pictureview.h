// A picture of 32-bit words with its optional planes, as the picture operations that work in
// place or from one picture into another are handed it (distortions, mirroring).
#pragma once
#include <cstdint>

struct qmPictureView {
  uint32_t *pixels;
  int32_t width, height;
  int32_t pitch; // in pixels
  uint8_t *mask; // or null
  int32_t maskBytesPerRow;
  uint8_t *alpha; // or null
  int32_t alphaBytesPerRow;
};
