/*
 * Turns a source's decoded picture of A, R, G, B bytes into the engine's frame: copied row by row
 * when the sizes match, otherwise scaled through ScalePixels with tables that stay in scale
 * between calls. DecodeSourcePicture decodes a packet and then converts it through the same
 * source's operation table.
 */
#include "media/videocore/sourcepicture.h"

#include <cstring>

#include "graphics/pixelformat.h"

int PutSourcePicture(const uint8_t *pixels, int32_t width, int32_t height, int32_t bytesPerRow, qmDecodedFrame *f,
                     qmScaleBuffers *scale) {
  // Equal sizes need no scale tables; only width * 4 bytes of each row are copied, so the two row
  // lengths may differ.
  if (f->width == width && f->height == height) {
    for (int32_t y = 0; y < height; y++)
      std::memcpy(f->pixels + int64_t(y) * f->bytesPerRow, pixels + int64_t(y) * bytesPerRow, size_t(width) * 4);
    return 0;
  }
  return ScaleVideoPicture(pixels, width, height, bytesPerRow, f->pixels, f->width, f->height, f->bytesPerRow,
                           int32_t(f->smooth), scale, f->cancel);
}

int DecodeSourcePicture(const qmVideoSourceOps *ops, void *source, const qmVideoPacket *packet, qmDecodedFrame *f) {
  // The picture is converted only after decodeVideo reports one; a failed decode skips putPicture.
  if (ops->decodeVideo(source, packet, f)) return -1;
  return ops->putPicture(source, f);
}

int ScaleVideoPicture(const uint8_t *pixels, int32_t width, int32_t height, int32_t bytesPerRow, uint8_t *to,
                      int32_t toWidth, int32_t toHeight, int32_t toBytesPerRow, int32_t smooth, qmScaleBuffers *scale,
                      const qmCancel &cancel) {
  // The tables are sized for the destination size.
  if (EnsureScaleBuffers(scale, toWidth, toHeight)) return -1;
  qmScaleRequest q{};
  q.srcPixels = reinterpret_cast<const uint32_t *>(pixels);
  q.dstPixels = reinterpret_cast<uint32_t *>(to);
  q.srcWidth = width, q.srcHeight = height;
  q.dstWidth = toWidth, q.dstHeight = toHeight;
  // Pitches count 32-bit words: a row of 2560 bytes gives 640.
  q.srcPitch = bytesPerRow / 4, q.dstPitch = toBytesPerRow / 4;
  q.smooth = smooth;
  q.format = PIXFMT_BGRX;  // A, R, G, B bytes: the word's low byte carries no colour
  q.bytesPerPixel = 4;
  q.buffers = scale;
  q.cancel = cancel;
  return ScalePixels(&q) ? -1 : 0;
}
