// Kernels that blend into 32-bit pixels: through an alpha plane, and a colour
// (or texture) through a coverage plane.
#pragma once
#include <cstdint>

struct qmBlendRequest {
  const uint32_t *srcBase;
  int32_t srcX, srcY;
  uint32_t *dstBase;
  int32_t dstX, dstY;
  int32_t width, height;
  int32_t srcPitch, dstPitch; // in pixels
  const uint8_t *alpha;
  int32_t alphaX, alphaY;
  int32_t alphaBytesPerRow;
  int32_t format;
};

// Alpha 0 keeps the destination, 255 copies the source word, anything else blends
// each channel as d + (((s - d) * a) >> 8); blended words have the fourth byte 0.
void BlendAlphaPixels(const qmBlendRequest *req);
void BlendAlphaPixelsScalar(const qmBlendRequest *req);

struct qmCoverageRequest {
  const uint8_t *coverage;
  int32_t coverageX, coverageY;
  int32_t coverageBytesPerRow;
  const uint16_t *coverage16; // mode 3: entries 0..255
  int32_t coverage16X, coverage16Y;
  int32_t coverage16RowLength; // in entries
  uint32_t *dstBase;
  int32_t dstX, dstY;
  int32_t dstPitch;
  uint8_t *dstAlpha; // or null
  int32_t dstAlphaBytesPerRow;
  const uint32_t *texture; // or null: the plain colour is the source
  int32_t textureX, textureY;
  int32_t texturePitch;
  int32_t width, height;
  uint32_t color; // 0xRRGGBB
  int32_t mode;
  int32_t level; // 0..255, scales the alpha written in modes 2 and 3
  int32_t format;
};

// Paint of opacity level laid by coverage c (0..255) over a pixel of alpha a, as a picture with an
// alpha plane takes it: the alpha moves toward the level by the coverage, and *share (0..255) is
// the part of the colour the paint gives, its weight level * c against what the coverage leaves of
// the pixel, a * (255 - c). Opaque paint over an opaque pixel mixes by the coverage itself and
// keeps the pixel opaque; paint of level 0 cuts the alpha and leaves the colour.
inline int32_t CoverAlpha(int32_t a, int32_t level, int32_t c, int32_t *share) {
  if (c == 255 || a == 0) {  // the paint alone: wholly, or nothing under it
    *share = level ? 255 : 0;
    return c == 255 ? level : level * c / 255;
  }
  const int32_t paint = level * c, kept = a * (255 - c);
  *share = paint + kept ? (paint * 255 + (paint + kept) / 2) / (paint + kept) : 0;
  return a + (level - a) * c / 255;
}

// Coverage modes.
enum : int32_t {
  QM_COVER_STENCIL = 0, // any mode not listed: covered pixels become the source
  QM_COVER_BLEND = 1,
  QM_COVER_ALPHA = 2,
  QM_COVER_ALPHA16 = 3,
  QM_COVER_BLEND64 = 4, // coverage in 0..64
};

void AlphaCoveragePixels(const qmCoverageRequest *req);
