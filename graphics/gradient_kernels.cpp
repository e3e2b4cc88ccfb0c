/*
 * Paints gradients into a rectangle of 32-bit pixels. A linear gradient without stops takes
 * PlainLinear's integer path; every other case builds a 16.16 stop list and, at each pixel centre,
 * derives a 16.16 position t (projection onto a turned axis for linear, distance over a radius for
 * radial, angle for any other type) that GradientColorAt turns into a colour for ColorToPixel.
 * Both loops poll the cancel every GradientRowsPerPoll rows and return its code at once, leaving
 * the remaining rows untouched.
 */
#include "graphics/gradient_kernels.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "graphics/pixelformat.h"

namespace {

int32_t Channel(uint32_t c, int shift) { return int32_t((c >> shift) & 0xFF); }

// The two-colour linear gradient walks integer accumulators, so every row costs additions only.
uint32_t PlainLinear(const qmGradientRequest *req) {
  const qmGradientFill *g = req->gradient;
  const int64_t W = req->width, H = req->height;
  const int32_t a = ((g->angle % 360) + 360) % 360;
  const double rad = a * M_PI / 180.0;
  const int64_t S = int64_t(255 * std::sin(rad)), K = int64_t(-255 * std::cos(rad));
  int64_t base, v, sign, first;
  if (a <= 90) base = 0, v = H, sign = 1, first = 0;
  else if (a <= 180) base = 0, v = -H, sign = -1, first = H;
  else if (a <= 270) base = H, v = H, sign = -1, first = H;
  else base = H, v = -H, sign = 1, first = 0;
  // Example: angle 0 gives S 0, K -255, D 255H and N 255rH on row r, so t = r and each row moves
  // 1/H of the way from start to end colour; angle 90 makes K 0 and t = xH/W, running left to
  // right.
  const int64_t D = W * S - K * v, N0 = base * W * S;
  // A zero divisor paints nothing and still reports success.
  if (D == 0) return 0;
  const int32_t s[3] = {Channel(g->startColor, 16), Channel(g->startColor, 8), Channel(g->startColor, 0)};
  const int32_t e[3] = {Channel(g->endColor, 16), Channel(g->endColor, 8), Channel(g->endColor, 0)};
  const int32_t band = GradientRowsPerPoll(req->width);
  for (int64_t r = 0; r < H; r++) {
    if (r % band == 0)
      if (uint32_t code = PollCancel(req->cancel)) return code;
    uint32_t *row = req->pixels + (req->y + r) * req->pitch + req->x;
    int64_t N = N0 - (first + sign * r) * v * K;
    for (int64_t x = 0; x < W; x++, N += sign * S * v) {
      const int64_t t = N / D;
      uint32_t rgb = 0;
      // t can leave 0..H at other angles; the clamp keeps each channel in 0..255.
      for (int c = 0; c < 3; c++) rgb = (rgb << 8) | uint32_t(std::clamp<int64_t>(s[c] + ((e[c] - s[c]) * t) / H, 0, 255));
      row[x] = ColorToPixel(rgb, req->format);
    }
  }
  return 0;
}

} // namespace

// Repeat keeps the low 16 bits; reflect runs odd periods backwards, so 0x18000 becomes 0x8000.
// Outside the stops SPREAD_NONE gives 0 and the others the end colour; with one stop the two end
// tests catch every t.
uint32_t GradientColorAt(const int32_t *positions, const uint32_t *colors, int32_t count, int32_t spread, int64_t t) {
  if (count < 1) return 0;
  if (spread == SPREAD_REPEAT) t &= 0xFFFF;
  if (spread == SPREAD_REFLECT) t = (t & 0x10000) ? 0x10000 - (t & 0xFFFF) : (t & 0xFFFF);
  if (t < positions[0]) return spread == SPREAD_NONE ? 0 : colors[0];
  if (t >= positions[count - 1]) return spread == SPREAD_NONE && t > positions[count - 1] ? 0 : colors[count - 1];
  // i ends at the last segment whose start is at most t, never past count - 2.
  int32_t i = 0;
  while (i + 2 < count && t >= positions[i + 1]) i++;
  const int64_t left = positions[i], w = positions[i + 1] - left;
  const uint32_t lc = colors[i], rc = colors[i + 1];
  // stepper is 2^24 / w rounded, so weight is about 256 x (t - left) / w: w 65536 gives stepper
  // 256, and t - left 32768 gives weight 128, halfway. Equal colours or a zero-width segment skip
  // the division.
  const int64_t stepper = (lc == rc || w == 0) ? 0 : ((int64_t(1) << 24) + w / 2) / w;
  const int32_t weight = int32_t(((t - left) * stepper) >> 16);  // 0..256
  uint32_t out = 0;
  for (int shift = 16; shift >= 0; shift -= 8) {
    int32_t l = Channel(lc, shift), r = Channel(rc, shift);
    out |= uint32_t(std::clamp(l + (((r - l) * weight) >> 8), 0, 255)) << shift;
  }
  return out;
}

uint32_t RenderGradient(const qmGradientRequest *req) {
  const qmGradientFill *g = req->gradient;
  // Anything but 4 bytes per pixel, an empty rectangle or no gradient returns 0 with nothing
  // painted.
  if (req->bytesPerPixel != 4 || req->width < 1 || req->height < 1 || !g) return 0;
  if (g->type == GRADIENT_LINEAR && g->stopCount == 0) return PlainLinear(req);

  std::vector<int32_t> pos;
  std::vector<uint32_t> col;
  if (g->stopCount > 0 && g->stops) {
    for (int32_t i = 0; i < g->stopCount; i++) {
      pos.push_back(int32_t(g->stops[i].position * 65536));
      col.push_back(g->stops[i].color & 0xFFFFFF);
    }
  } else if (g->type == GRADIENT_CONICAL) {
    // The start colour closes the circle.
    pos = {0, int32_t(g->conicalEnd * 65536), 65536};
    col = {g->startColor, g->endColor, g->startColor};
  } else {
    pos = {0, 65536};
    col = {g->startColor, g->endColor};
  }
  const int32_t spread = g->type == GRADIENT_CONICAL ? SPREAD_REFLECT : SPREAD_PAD;
  const double W = req->width, H = req->height;

  // Linear: the end points are the top-left corner and the bottom-left pixel turned about the centre.
  double p1x = 0, p1y = 0, dx = 0, dy = 0, len2 = 0;
  if (g->type == GRADIENT_LINEAR) {
    const int32_t cx = req->width / 2, cy = req->height / 2;
    // The constant is pi / 180. Turned points are truncated to whole pixels before scaling to
    // 16.16; angle 0 gives p1 (0, 0) and p2 (0, H - 1), so t runs from top to bottom.
    const double rot = (360 - (((g->angle % 360) + 360) % 360)) * 0.017453292519943295;
    const double c = std::cos(rot), s = std::sin(rot);
    auto turn = [&](double x, double y, double *ox, double *oy) {
      *ox = double(int32_t(cx + x * c - y * s)) * 65536;
      *oy = double(int32_t(cy + x * s + y * c)) * 65536;
    };
    double p2x, p2y;
    turn(-cx, -cy, &p1x, &p1y);
    turn(-cx, req->height - 1 - cy, &p2x, &p2y);
    dx = p2x - p1x, dy = p2y - p1y, len2 = dx * dx + dy * dy;
  }
  const double cx = g->centerX * W, cy = g->centerY * H;
  // A factor of 1 would give radius 0, so it shrinks to 0.01 instead. The base radius is half the
  // diagonal, grown by the centre's offset: W 30, H 40 and a central centre give 25.
  const double shrink = g->radialShrink == 1.0 ? 0.01 : 1.0 - g->radialShrink;
  const double radius =
      (0.5 + std::max(std::fabs(0.5 - g->centerX), std::fabs(0.5 - g->centerY))) * std::sqrt(W * W + H * H) * shrink;
  const double start = g->angle * M_PI / 180.0;

  const int32_t band = GradientRowsPerPoll(req->width);
  for (int32_t y = 0; y < req->height; y++) {
    if (y % band == 0)
      if (uint32_t code = PollCancel(req->cancel)) return code;
    uint32_t *row = req->pixels + int64_t(req->y + y) * req->pitch + req->x;
    for (int32_t x = 0; x < req->width; x++) {
      const double px = x + 0.5, py = y + 0.5;
      double t;
      if (g->type == GRADIENT_LINEAR) {
        t = len2 > 0 ? ((px * 65536 - p1x) * dx + (py * 65536 - p1y) * dy) / len2 * 65536 : 0;
      } else if (g->type == GRADIENT_RADIAL) {
        t = radius > 0 ? std::hypot(px - cx, py - cy) / radius * 65536 : 0;
      } else {
        // The pixel's angle plus the start, wrapped to 0..2pi, gives t = (1 - a / 2pi) x 65536,
        // falling from 65536 as the angle grows.
        double a = std::fmod(std::atan2(py - cy, px - cx) + 2 * M_PI + start, 2 * M_PI);
        t = (a / (-2 * M_PI) + 1) * 65536;
      }
      t = std::clamp(t, -2147483648.0, 2147483647.0);
      row[x] = ColorToPixel(GradientColorAt(pos.data(), col.data(), int32_t(pos.size()), spread, int64_t(t)), req->format);
    }
  }
  return 0;
}
