/*
 * Blends into 32-bit pixels: BlendAlphaPixels mixes a source rectangle into a destination through
 * a per-pixel alpha plane, and AlphaCoveragePixels lays a colour or texture through a coverage
 * plane in one of the coverage modes. Blended words go through the canonical form of the request's
 * format, so BlendCanonical sees one channel order; full-weight writes copy the source word as it
 * is.
 */
#include "graphics/blend_kernels.h"

#include "graphics/cpu.h"
#include "graphics/pixelformat.h"

#ifdef QM_HAVE_AVX2
void BlendAlphaPixelsAvx2(const qmBlendRequest *req);
#endif

void BlendAlphaPixelsScalar(const qmBlendRequest *req) {
  if (req->width < 1 || req->height < 1) return;
  // The 64-bit cast keeps row times pitch from overflowing 32 bits on large pictures.
  const uint32_t *src = req->srcBase + int64_t(req->srcY) * req->srcPitch + req->srcX;
  uint32_t *dst = req->dstBase + int64_t(req->dstY) * req->dstPitch + req->dstX;
  const uint8_t *alpha = req->alpha + int64_t(req->alphaY) * req->alphaBytesPerRow + req->alphaX;
  const int32_t fmt = req->format;
  for (int32_t y = 0; y < req->height; y++) {
    for (int32_t x = 0; x < req->width; x++) {
      int32_t a = alpha[x];
      if (a == 0) continue;
      // Full alpha copies the source word unconverted, so its fourth byte survives, unlike blended
      // words.
      if (a == 255) {
        dst[x] = src[x];
        continue;
      }
      uint32_t s = PixelToCanonical(fmt, src[x]), d = PixelToCanonical(fmt, dst[x]);
      dst[x] = CanonicalToPixel(fmt, BlendCanonical(d, s, a));
    }
    src += req->srcPitch;
    dst += req->dstPitch;
    alpha += req->alphaBytesPerRow;
  }
}

void BlendAlphaPixels(const qmBlendRequest *req) {
  // QM_AVX2_RETURN may hand the request to the AVX2 kernel; otherwise the scalar loop runs.
  QM_AVX2_RETURN(BlendAlphaPixelsAvx2(req));
  BlendAlphaPixelsScalar(req);
}

void AlphaCoveragePixels(const qmCoverageRequest *req) {
  if (req->width < 1 || req->height < 1) return;
  const int32_t fmt = req->format;
  // The colour is converted once per call, with its top byte dropped.
  const uint32_t colorWord = CanonicalToPixel(fmt, req->color & 0xFFFFFF);
  const bool wide = req->mode == QM_COVER_ALPHA16;
  // Wide (16-bit) coverage ignores any texture and always paints the plain colour.
  const bool useTexture = req->texture && !wide;
  const bool stencil = req->mode != QM_COVER_BLEND && req->mode != QM_COVER_ALPHA && !wide &&
                       req->mode != QM_COVER_BLEND64;
  for (int32_t y = 0; y < req->height; y++) {
    uint32_t *dst = req->dstBase + int64_t(req->dstY + y) * req->dstPitch + req->dstX;
    uint8_t *dstAlpha = req->dstAlpha ? req->dstAlpha + int64_t(req->dstY + y) * req->dstAlphaBytesPerRow + req->dstX
                                      : nullptr;
    const uint32_t *tex =
        useTexture ? req->texture + int64_t(req->textureY + y) * req->texturePitch + req->textureX : nullptr;
    const uint8_t *cov8 =
        wide ? nullptr : req->coverage + int64_t(req->coverageY + y) * req->coverageBytesPerRow + req->coverageX;
    const uint16_t *cov16 =
        wide ? req->coverage16 + int64_t(req->coverage16Y + y) * req->coverage16RowLength + req->coverage16X : nullptr;
    // A textured stencil skips this shortcut and copies texels through the default case below.
    if (stencil && !tex) {
      // The plain stencil: covered pixels take the colour.
      for (int32_t x = 0; x < req->width; x++)
        if (cov8[x]) dst[x] = colorWord;
      continue;
    }
    for (int32_t x = 0; x < req->width; x++) {
      // 16-bit entries above 255 clamp, e.g. 300 gives 255.
      int32_t c = wide ? (cov16[x] > 255 ? 255 : int32_t(cov16[x])) : cov8[x];
      if (c == 0) continue;
      // 10 becomes 40; 64 would give 256, hence the clamp to 255.
      if (req->mode == QM_COVER_BLEND64) c = c >= 64 ? 255 : c * 4; // 64 and above: full
      uint32_t srcWord = tex ? tex[x] : colorWord;
      switch (req->mode) {
      case QM_COVER_BLEND:
      case QM_COVER_BLEND64:
        if (c == 255)
          dst[x] = srcWord;
        else
          dst[x] = CanonicalToPixel(fmt, BlendCanonical(PixelToCanonical(fmt, dst[x]), PixelToCanonical(fmt, srcWord), c));
        break;
      case QM_COVER_ALPHA:
      case QM_COVER_ALPHA16: {
        // Without an alpha plane the target counts as opaque and no alpha is written.
        int32_t share;
        // Example: no alpha plane (255), level 255, c 128 gives share 128 and alpha 255.
        const int32_t a = CoverAlpha(dstAlpha ? dstAlpha[x] : 255, req->level, c, &share);
        if (share == 255)
          dst[x] = srcWord;
        else if (share)
          dst[x] = CanonicalToPixel(fmt, BlendCanonical(PixelToCanonical(fmt, dst[x]), PixelToCanonical(fmt, srcWord), share));
        if (dstAlpha) dstAlpha[x] = uint8_t(a);
        break;
      }
      default: dst[x] = srcWord; break;
      }
    }
  }
}
