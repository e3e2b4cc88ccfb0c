// Areas filled from something other than one colour: gradients and tiled textures.
#pragma once
#include <cstdint>

#include "graphics/bitmap.h"
#include "graphics/gradient_kernels.h"

// Paints the gradient over the rectangle; the parts outside the bitmap are cut off without
// moving the gradient. cancel is heard between bands of rows. 0, ERR_LOCKBMAP, ERR_MEM or the
// code of the cancel's poll that stopped it (the rectangle then painted in part).
uint32_t DrawGradient(qmBitmap *bitmap, int32_t x, int32_t y, int32_t width, int32_t height,
                      const qmGradientFill *gradient, const qmCancel &cancel = {});

// Covers the rectangle with tiles of the texture's top-left tileWidth x tileHeight pixels; the
// first row and column start inside the tile at the offsets (taken modulo the tile size).
void TileBitmap(qmBitmap *bitmap, int32_t x, int32_t y, int32_t width, int32_t height, const qmBitmap *texture,
                int32_t offsetX, int32_t offsetY, int32_t tileWidth, int32_t tileHeight);

// The texture of a texture fill for a drawing under the 2x2 matrix m (x' = m0 x + m2 y,
// y' = m1 x + m3 y; null: upright): the texture itself, or, when m scales it (|m0| or |m3| not
// 1), a copy scaled by those factors (smoothly with the flag) that *scaled also holds for the
// caller to free. 0, or ERR_MEM (also for a copy beyond the largest picture) or ERR_LOCKBMAP.
uint32_t TextureForMatrix(const qmBitmap *texture, const double *m, int32_t smooth, const qmBitmap **out,
                          qmBitmap **scaled);
