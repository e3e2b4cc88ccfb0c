/*
 * Converts a 0xRRGGBB colour to the pixel word of a format code, packing 5- or 6-bit fields for
 * the 16-bit codes and reordering bytes for the 24- and 32-bit ones.
 */
#include "graphics/pixelformat.h"

namespace {

uint32_t Swap16(uint32_t v) { return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF); }

} // namespace

uint32_t ColorToPixel(uint32_t rgb, int32_t format) {
  uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  switch (format) {
  // Keeps the top five bits of each channel: 0xFF8040 gives 31, 16 and 8, so 0x7C00 | 0x200 | 8 =
  // 0x7E08.
  case 0: return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
  case 1: return ((b >> 3) << 10) | ((g >> 3) << 5) | (r >> 3);
  case 2: return Swap16(ColorToPixel(rgb, 0));
  case 3: return Swap16(ColorToPixel(rgb, 1));
  case 4: return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
  case 5: return ((b >> 3) << 11) | ((g >> 2) << 5) | (r >> 3);
  case 6: return Swap16(ColorToPixel(rgb, 4));
  case 7: return Swap16(ColorToPixel(rgb, 5));
  case 8:
  case 10: return rgb & 0xFFFFFF;
  case 9:
  case 13: return (b << 16) | (g << 8) | r;
  case 11: return (b << 24) | (g << 16) | (r << 8);
  case 12: return (r << 24) | (g << 16) | (b << 8);
  default: return 0;
  }
}
