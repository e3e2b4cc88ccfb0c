/*
 * Mirrors a picture's pixels, mask and alpha plane in place, top to bottom or left to right.
 * FlipSteps gives the number of steps. FlipPixelSteps runs any range of them, so a caller can flip
 * in bands, and FlipPixels runs them all at once.
 */
#include "graphics/flip.h"

#include <algorithm>
#include <cstring>

#include "graphics/alpha_kernels.h"

namespace {

template <typename T> void SwapRows(T *a, T *b, int32_t count) {
  std::swap_ranges(a, a + count, b);
}

} // namespace

int32_t FlipSteps(const qmFlipRequest *req) {
  const qmPictureView &p = req->pic;
  if (p.width < 1 || p.height < 1) return 0;
  // With an odd height the middle row has no partner: h = 5 gives 2 steps and leaves row 2 as it
  // is.
  return req->direction == 0 ? p.height / 2 : p.height;
}

void FlipPixels(const qmFlipRequest *req) { FlipPixelSteps(req, 0, FlipSteps(req)); }

void FlipPixelSteps(const qmFlipRequest *req, int32_t first, int32_t count) {
  const qmPictureView &p = req->pic;
  const int32_t w = p.width, h = p.height;
  if (w < 1 || h < 1) return;
  const bool movePixels = req->bytesPerPixel == 4 && p.pixels;
  if (req->direction == 0) {
    for (int32_t j = first; j < first + count; j++) {
      // Since j stays below h / 2, k is always above j, so no pair is swapped twice.
      int32_t k = h - 1 - j;
      if (movePixels) SwapRows(p.pixels + int64_t(j) * p.pitch, p.pixels + int64_t(k) * p.pitch, w);
      // Whole mask rows are swapped, padding bytes included.
      if (p.mask)
        SwapRows(p.mask + int64_t(j) * p.maskBytesPerRow, p.mask + int64_t(k) * p.maskBytesPerRow,
                 p.maskBytesPerRow);
      if (p.alpha)
        SwapRows(p.alpha + int64_t(j) * p.alphaBytesPerRow, p.alpha + int64_t(k) * p.alphaBytesPerRow, w);
    }
    return;
  }
  for (int32_t j = first; j < first + count; j++) {
    if (movePixels) std::reverse(p.pixels + int64_t(j) * p.pitch, p.pixels + int64_t(j) * p.pitch + w);
    if (p.alpha) std::reverse(p.alpha + int64_t(j) * p.alphaBytesPerRow, p.alpha + int64_t(j) * p.alphaBytesPerRow + w);
    // Without scratch the mask is not mirrored horizontally.
    if (p.mask && req->scratch) {
      // Rewritten bit by bit from a copy, so the padding bits past the width stay where they are.
      uint8_t *row = p.mask + int64_t(j) * p.maskBytesPerRow;
      std::memcpy(req->scratch, row, size_t(p.maskBytesPerRow));
      // Bit i takes bit w - 1 - i of the copy: with w = 10, bit 0 gets bit 9.
      for (int32_t i = 0; i < w; i++) SetMaskBit(row, i, GetMaskBit(req->scratch, w - 1 - i));
    }
  }
}
