// Effect wrappers on bitmaps: the chains of kernels against the Python reference, the
// parameter rules of each wrapper, and distortions refused before anything is allocated.
#include "graphics/bitmap_effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "effects_ref.h"
#include "graphics/alpha_kernels.h"
#include "graphics/distort.h"
#include "graphics/effect_kernels.h"
#include "graphics/pixelformat.h"
#include "graphics/warp_kernels.h"
#include "platform/memory.h"
#include "runtime/errcodes.h"

using fxtest::Fixture;
using fxtest::RunReference;

namespace {

struct Pic {
  qmBitmap *b;
  Pic(const std::vector<uint32_t> &canonical, int32_t w, int32_t h) : b(AllocBitmap(w, h)) {
    for (int32_t y = 0; y < h; y++)
      for (int32_t x = 0; x < w; x++) Row(y)[x] = CanonicalToPixel(b->pixelFormat, canonical[size_t(y) * w + x]);
  }
  ~Pic() { FreeBitmap(b); }
  uint32_t *Row(int32_t y) const { return b->pixels + int64_t(y) * (b->bytesPerRow / 4); }
  std::vector<int64_t> Canonical() const {
    std::vector<int64_t> out;
    for (int32_t y = 0; y < b->height; y++)
      for (int32_t x = 0; x < b->width; x++) out.push_back(PixelToCanonical(b->pixelFormat, Row(y)[x]));
    return out;
  }
};

TEST(BitmapEffects, ChainsMatchReference) {
  const int32_t w = 14, h = 10;
  const auto src = Fixture(w, h, 31);
  for (int32_t t : {0, 204}) {
    Pic p(src, w, h);
    ASSERT_EQ(SepiaToneBitmap(p.b, w, h, t), 0u);
    EXPECT_EQ(p.Canonical(), RunReference("sepiatone " + std::to_string(t), w, h, src)) << t;
  }
  for (auto [radius, sigma] : {std::pair{0.0, 1.0}, std::pair{1.0, 1.0}, std::pair{-2.0, 0.5}}) {
    Pic p(src, w, h);
    ASSERT_EQ(CharcoalBitmap(p.b, nullptr, w, h, radius, sigma), 0u);
    char op[64];
    std::snprintf(op, sizeof op, "charcoal %.17g %.17g", radius, sigma);
    EXPECT_EQ(p.Canonical(), RunReference(op, w, h, src)) << radius;
  }
}

TEST(BitmapEffects, ParameterRules) {
  const int32_t w = 6, h = 4;
  // Modulate with all factors 1.0 leaves even a grey of 33 alone (the round trip would give 32).
  Pic grey(std::vector<uint32_t>(w * h, 0x212121), w, h);
  ASSERT_EQ(ModulateBitmap(grey.b, w, h, 1.0, 1.0, 1.0), 0u);
  EXPECT_EQ(grey.Canonical(), std::vector<int64_t>(w * h, 0x212121));
  ASSERT_EQ(ModulateBitmap(grey.b, w, h, 1.0, 1.0, 1.5), 0u);
  EXPECT_EQ(grey.Canonical(), std::vector<int64_t>(w * h, 0x202020));

  // Gamma: 1.0 keeps a channel, 0 clears it, 2 takes 255 sqrt(i / 255) rounded (64 -> 128).
  Pic g(std::vector<uint32_t>(w * h, 0x404040), w, h);
  ASSERT_EQ(GammaBitmap(g.b, w, h, 1.0, 0.0, 2.0), 0u);
  EXPECT_EQ(g.Canonical()[0], 0x400080);

  // Solarize clamps its threshold: -5 counts as 0, so every non-zero channel turns.
  Pic s(std::vector<uint32_t>(w * h, 0x00FF01), w, h);
  ASSERT_EQ(SolarizeBitmap(s.b, w, h, -5), 0u);
  EXPECT_EQ(s.Canonical()[0], 0x0000FE);

  // Pixelate with blocks of 1 changes nothing; contrast with no repeats neither.
  const auto src = Fixture(w, h, 2);
  Pic px(src, w, h);
  ASSERT_EQ(PixelateBitmap(px.b, nullptr, nullptr, w, h, 1), 0u);
  ASSERT_EQ(ContrastBitmap(px.b, w, h, 1, 0, nullptr), 0u);
  EXPECT_EQ(px.Canonical(), std::vector<int64_t>(src.begin(), src.end()));

  // Tint keeps its rectangle inside the picture.
  Pic t(std::vector<uint32_t>(w * h, 0), w, h);
  ASSERT_EQ(TintBitmap(t.b, 4, -2, 100, 4, 0xFFFFFF, 255), 0u);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) EXPECT_EQ(t.Canonical()[y * w + x], (x >= 4 && y < 2) ? 0xFEFEFE : 0) << x << "," << y;
}

// Contrast repeated n times equals n single passes; a count far beyond the pass where every
// colour settled gives that settled picture (and ends, whatever the count).
TEST(BitmapEffects, ContrastRepeatsAsPassAfterPass) {
  const int32_t w = 16, h = 9;
  const auto src = Fixture(w, h, 3);
  for (int32_t sharpen : {0, 1}) {
    Pic onePass(src, w, h);
    int32_t passes = 0;
    for (int32_t repeat : {1, 2, 7, 40, 300}) {
      for (; passes < repeat; passes++) ASSERT_EQ(ContrastBitmap(onePass.b, w, h, sharpen, 1, nullptr), 0u);
      Pic repeated(src, w, h);
      ASSERT_EQ(ContrastBitmap(repeated.b, w, h, sharpen, repeat, nullptr), 0u);
      EXPECT_EQ(repeated.Canonical(), onePass.Canonical()) << sharpen << " x" << repeat;
    }
    const auto settled = onePass.Canonical();
    ASSERT_EQ(ContrastBitmap(onePass.b, w, h, sharpen, 1, nullptr), 0u);
    ASSERT_EQ(onePass.Canonical(), settled) << "the fixture settles within 300 passes";
    Pic many(src, w, h);
    ASSERT_EQ(ContrastBitmap(many.b, w, h, sharpen, 2000000000, nullptr), 0u);
    EXPECT_EQ(many.Canonical(), settled) << sharpen;
  }
}

TEST(BitmapEffects, BlurOfAnAlphaChannelAlone) {
  qmAlphaChannel *a = AllocAlphaChannel(9, 5, 1);
  for (int32_t y = 0; y < 5; y++)
    for (int32_t x = 5; x < 9; x++) a->memory[y * a->bytesPerRow + x] = 255;
  // A negative radius counts as 0, which takes sigma 1.0 whatever is given.
  ASSERT_EQ(ConvolveBitmap(CONVOLVE_BLUR, nullptr, a, 9, 5, -3, 0, nullptr), 0u);
  EXPECT_EQ(a->memory[0], 0);
  EXPECT_GT(a->memory[4], 0);
  EXPECT_LT(a->memory[5], 255);
  EXPECT_EQ(a->memory[a->bytesPerRow + 1], a->memory[1]); // rows stay alike
  FreeAlphaChannel(a);
}

TEST(BitmapEffects, DistortionPlanesAndRefusals) {
  const int32_t w = 8, h = 6;
  const auto src = Fixture(w, h, 9);
  Pic p(src, w, h);
  const double identity[4] = {0, 0, 0, 1};
  qmDistortOutputs out;
  ASSERT_EQ(DistortBitmap(p.b, nullptr, nullptr, w, h, DISTORT_BARREL, 4, identity, 0, &out), 0u);
  ASSERT_NE(out.mask, nullptr); // point sampling of a picture without planes: a mask
  EXPECT_EQ(out.alpha, nullptr);
  EXPECT_EQ(out.width, w);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      EXPECT_EQ(out.bitmap->pixels[y * (out.bitmap->bytesPerRow / 4) + x], p.Row(y)[x]);
      EXPECT_TRUE(GetMaskBit(out.mask->memory + y * out.mask->bytesPerRow, x));
    }
  FreeBitmap(out.bitmap);
  FreeMask(out.mask);
  ASSERT_EQ(DistortBitmap(p.b, nullptr, nullptr, w, h, DISTORT_BARREL, 4, identity, 1, &out), 0u);
  EXPECT_EQ(out.mask, nullptr); // smooth: an alpha channel
  ASSERT_NE(out.alpha, nullptr);
  FreeBitmap(out.bitmap);
  FreeAlphaChannel(out.alpha);

  // Refused sizes and parameters allocate nothing at all.
  const double huge[16] = {0, 0, 0, 0, 8, 0, 1e6, 0, 8, 6, 1e6, 1e6, 0, 6, 0, 1e6};
  const double five[5] = {0, 0, 0, 1, 0};
  struct Case {
    int32_t method, count;
    const double *params;
    uint32_t err;
  } cases[] = {{DISTORT_PERSPECTIVE, 16, huge, ERR_MEM}, {DISTORT_BARREL, 5, five, ERR_WRONGUSAGE}, {DISTORT_ARC, 1, five, ERR_WRONGUSAGE}};
  for (const Case &c : cases) {
    SetMemAllocFailure(1);
    EXPECT_EQ(DistortBitmap(p.b, nullptr, nullptr, w, h, c.method, c.count, c.params, 0, &out), c.err);
    EXPECT_FALSE(MemAllocFailureUsed());
    SetMemAllocFailure(0);
    EXPECT_EQ(out.bitmap, nullptr);
  }
  // Without memory for the result: ERR_MEM and nothing kept.
  SetMemAllocFailure(2);
  EXPECT_EQ(DistortBitmap(p.b, nullptr, nullptr, w, h, DISTORT_BARREL, 4, identity, 0, &out), uint32_t(ERR_MEM));
  SetMemAllocFailure(0);
  EXPECT_EQ(out.bitmap, nullptr);
}

} // namespace

// Every distortion hears its cancel before each row of its result, by point and smooth: one
// that never answers changes no pixel of the result; the first answer ends it with the poll's
// code and nothing kept.
TEST(BitmapEffects, ADistortionHearsAStopBetweenRows) {
  constexpr uint32_t kStop = 0x5151;
  const int32_t w = 24, h = 16;
  const auto src = Fixture(w, h, 5);
  Pic p(src, w, h);
  const double perspective[16] = {0, 0, 2, 1, 24, 0, 30, 3, 24, 16, 26, 20, 0, 16, 1, 18};
  const double arc[4] = {120, 10, 30, 12}, polar[2] = {14, 3}, barrel[4] = {0.1, -0.05, 0.02, 0.9};
  const struct {
    const char *name;
    int32_t method, count;
    const double *params;
  } rows[] = {{"perspective", DISTORT_PERSPECTIVE, 16, perspective},
              {"arc", DISTORT_ARC, 4, arc},
              {"polar", DISTORT_POLAR, 2, polar},
              {"barrel", DISTORT_BARREL, 4, barrel}};
  struct Count {
    int polls = 0, stopAt = 0;  // 0: never
  };
  const auto poll = [](void *ud) {
    auto *c = static_cast<Count *>(ud);
    return ++c->polls == c->stopAt ? kStop : 0u;
  };
  for (const auto &row : rows)
    for (int32_t smooth : {0, 1}) {
      SCOPED_TRACE(std::string(row.name) + (smooth ? ", smooth" : ", by point"));
      qmDistortOutputs plain{}, heard{}, cut{};
      ASSERT_EQ(DistortBitmap(p.b, nullptr, nullptr, w, h, row.method, row.count, row.params, smooth, &plain), 0u);
      Count never;
      ASSERT_EQ(DistortBitmap(p.b, nullptr, nullptr, w, h, row.method, row.count, row.params, smooth, &heard,
                              qmCancel{poll, &never}),
                0u);
      EXPECT_EQ(never.polls, plain.height) << "one poll a row";
      ASSERT_EQ(heard.width, plain.width);
      ASSERT_EQ(heard.height, plain.height);
      for (int32_t y = 0; y < plain.height; y++) {
        const size_t pitch = plain.bitmap->bytesPerRow / 4;
        EXPECT_EQ(std::memcmp(plain.bitmap->pixels + y * pitch, heard.bitmap->pixels + y * pitch, size_t(plain.width) * 4), 0)
            << "row " << y;
      }
      if (const qmAlphaChannel *a = smooth ? plain.alpha : nullptr) {
        EXPECT_EQ(std::memcmp(a->memory, heard.alpha->memory, size_t(a->bytesPerRow) * plain.height), 0);
      }
      Count third{0, 3};
      EXPECT_EQ(DistortBitmap(p.b, nullptr, nullptr, w, h, row.method, row.count, row.params, smooth, &cut,
                              qmCancel{poll, &third}),
                kStop);
      EXPECT_EQ(third.polls, 3) << "the stop ends it at once";
      EXPECT_EQ(cut.bitmap, nullptr);
      for (qmDistortOutputs *o : {&plain, &heard}) {
        FreeBitmap(o->bitmap);
        if (o->mask) FreeMask(o->mask);
        if (o->alpha) FreeAlphaChannel(o->alpha);
      }
    }
}

// A swirl stopped by its cancel ends with the poll's code. Its copy of the picture (8 MB here)
// is polled as it is made, in bands of about 4 MB, before any row changes: a stop there leaves
// the picture as it was. After it the rows are polled a million pixels apart: the first poll
// that finds a row swirled stops it with the rows below untouched. With a mask the planes' row
// loop, and the mask's own copy, stop the same way.
TEST(BitmapEffects, ASwirlStopsAtItsCancel) {
  constexpr int32_t w = 256, h = 8192, pollRow = (1 << 20) / w;  // rows above it are one poll's work
  constexpr uint32_t kStop = 0x5151;
  struct Watch {
    const qmBitmap *b;
    int polls = 0, stopAt = 0;  // stopAt 0: at the first poll that finds row pollRow - 1 moved
    int unchangedPolls = 0;     // polls before row pollRow - 1 moved
  };
  auto original = [](int32_t x, int32_t y) { return uint32_t(y * w + x); };
  // Whether row y no longer holds its numbered pixels.
  static constexpr auto rowMoved = [](const qmBitmap *b, int32_t y) {
    for (int32_t x = 0; x < w; x++)
      if (b->pixels[int64_t(y) * b->bytesPerRow / 4 + x] != uint32_t(y * w + x)) return true;
    return false;
  };
  for (bool masked : {false, true})
    for (int stopAt : {1, 2, 0}) {
      SCOPED_TRACE(std::string(masked ? "with a mask" : "pixels alone") + ", stop at poll " + std::to_string(stopAt));
      qmBitmap *b = AllocBitmap(w, h);
      qmMask *m = masked ? AllocMask(w, h, 1) : nullptr;
      ASSERT_NE(b, nullptr);
      for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) b->pixels[int64_t(y) * b->bytesPerRow / 4 + x] = original(x, y);
      Watch watch{b};
      watch.stopAt = stopAt;
      const qmCancel stop{[](void *ud) {
                            auto *c = static_cast<Watch *>(ud);
                            ++c->polls;
                            const bool changed = rowMoved(c->b, pollRow - 1);
                            if (!changed) c->unchangedPolls++;
                            return (c->stopAt ? c->polls >= c->stopAt : changed) ? kStop : 0u;
                          },
                          &watch};
      EXPECT_EQ(SwirlBitmap(b, m, nullptr, w, h, 90, stop), kStop);
      bool below = true;
      for (int32_t y = pollRow; y < h && below; y++) below = !rowMoved(b, y);
      EXPECT_TRUE(below) << "rows past the stop are left as they were";
      if (stopAt) {
        bool any = false;
        for (int32_t y = 0; y < pollRow && !any; y++) any = rowMoved(b, y);
        EXPECT_FALSE(any) << "a stop while the copy is made changes nothing";
      } else {
        // The copy heard the cancel more than once (its two bands, and the mask's) before the
        // rows above the stop were swirled.
        EXPECT_GE(watch.unchangedPolls, masked ? 3 : 2);
        EXPECT_EQ(watch.polls, watch.unchangedPolls + 1) << "the first poll after the rows moved stops it";
        EXPECT_TRUE(rowMoved(b, pollRow - 1));
      }
      FreeMask(m);
      FreeBitmap(b);
    }
}

// The colour effects go over a large picture in bands of about a million pixels, the cancel
// heard before each: a picture of 256 x 12000 is three bands. A cancel that never stops hears
// more than one poll and changes nothing in the result (the whole picture in one pass of the
// kernel for the plain ones); a stop at the second poll ends the effect with the poll's code,
// the rows of the last band as they were.
TEST(BitmapEffects, TheColourEffectsHearAStopBetweenBands) {
  constexpr int32_t w = 256, h = 12000;
  constexpr uint32_t kStop = 0x5151;
  struct Count {
    int polls = 0, stopAt = 0;  // 0: never
  };
  const auto poll = [](void *ud) {
    auto *c = static_cast<Count *>(ud);
    return ++c->polls == c->stopAt ? kStop : 0u;
  };
  qmBitmap *second = AllocBitmap(w, h);
  ASSERT_NE(second, nullptr);
  qmAlphaChannel *alpha = AllocAlphaChannel(w, h, 0);
  ASSERT_NE(alpha, nullptr);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      second->pixels[int64_t(y) * second->bytesPerRow / 4 + x] = uint32_t(x * 977 + y * 131) & 0xFFFFFF;
      alpha->memory[int64_t(y) * alpha->bytesPerRow + x] = uint8_t(x + y);
    }
  const struct {
    const char *name;
    std::function<uint32_t(qmBitmap *, const qmCancel &)> effect;
    std::function<void(qmBitmap *)> onePass;  // the kernel over the whole picture, or null
  } rows[] = {
      {"solarize", [](qmBitmap *b, const qmCancel &c) { return SolarizeBitmap(b, w, h, 100, c); },
       [](qmBitmap *b) { SolarizePixels(b->pixels, w, h, b->bytesPerRow / 4, b->pixelFormat, 100); }},
      {"contrast three times", [](qmBitmap *b, const qmCancel &c) { return ContrastBitmap(b, w, h, 1, 3, nullptr, c); },
       [](qmBitmap *b) { ContrastPixelsRepeated(b->pixels, w, h, b->bytesPerRow / 4, b->pixelFormat, 1, 3); }},
      {"modulate", [](qmBitmap *b, const qmCancel &c) { return ModulateBitmap(b, w, h, 1.2, 0.8, 1.5, c); },
       [](qmBitmap *b) {
         qmModulateRequest req{b->pixels, w, h, b->bytesPerRow / 4, b->pixelFormat, 120, 80, 150};
         ModulatePixels(&req);
       }},
      {"sepia", [](qmBitmap *b, const qmCancel &c) { return SepiaToneBitmap(b, w, h, 200, c); }, nullptr},
      {"gamma", [](qmBitmap *b, const qmCancel &c) { return GammaBitmap(b, w, h, 0.5, 1.5, 2.0, c); }, nullptr},
      {"monochrome, dithered", [](qmBitmap *b, const qmCancel &c) { return MonochromeBitmap(b, w, h, 1, c); }, nullptr},
      {"pixelate by 7", [](qmBitmap *b, const qmCancel &c) { return PixelateBitmap(b, nullptr, nullptr, w, h, 7, c); },
       [](qmBitmap *b) {
         qmPixelateRequest req{b->pixels, b->pixels, nullptr, nullptr, nullptr, nullptr, b->bytesPerRow / 4,
                               b->bytesPerRow / 4, 0, 0, 0, 0, w, h, 7};
         PixelatePixels(&req);
       }},
      {"mix", [&](qmBitmap *b, const qmCancel &c) { return MixBitmap(b, second, nullptr, 0, 0, 0, 0, w, h, 100, nullptr, c); },
       nullptr},
      {"mix through an alpha channel",
       [&](qmBitmap *b, const qmCancel &c) { return MixBitmap(b, second, nullptr, 0, 0, 0, 0, w, h, 100, alpha, c); },
       nullptr},
  };
  auto fresh = [] {
    qmBitmap *b = AllocBitmap(w, h);
    for (int32_t y = 0; b && y < h; y++)
      for (int32_t x = 0; x < w; x++) b->pixels[int64_t(y) * b->bytesPerRow / 4 + x] = uint32_t(x * 40503 + y * 7) & 0xFFFFFF;
    return b;
  };
  auto same = [](const qmBitmap *a, const qmBitmap *b, int32_t from) {
    for (int32_t y = from; y < h; y++)
      if (std::memcmp(a->pixels + int64_t(y) * a->bytesPerRow / 4, b->pixels + int64_t(y) * b->bytesPerRow / 4,
                      size_t(w) * 4))
        return false;
    return true;
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    qmBitmap *plain = fresh(), *heard = fresh(), *cut = fresh(), *original = fresh();
    ASSERT_TRUE(plain && heard && cut && original);
    ASSERT_EQ(row.effect(plain, {}), 0u);
    Count never;
    ASSERT_EQ(row.effect(heard, qmCancel{poll, &never}), 0u);
    EXPECT_GE(never.polls, 2) << "heard between bands";
    EXPECT_TRUE(same(plain, heard, 0)) << "a cancel that never stops changes the result";
    if (row.onePass) {
      qmBitmap *whole = fresh();
      row.onePass(whole);
      EXPECT_TRUE(same(whole, plain, 0)) << "the bands give what one pass gives";
      FreeBitmap(whole);
    }
    Count atSecond{0, 2};
    EXPECT_EQ(row.effect(cut, qmCancel{poll, &atSecond}), kStop);
    EXPECT_EQ(atSecond.polls, 2) << "the stop ends it at once";
    EXPECT_TRUE(same(cut, original, h - 1000)) << "the last rows are left as they were";
    for (qmBitmap *b : {plain, heard, cut, original}) FreeBitmap(b);
  }
  FreeAlphaChannel(alpha);
  FreeBitmap(second);
}
