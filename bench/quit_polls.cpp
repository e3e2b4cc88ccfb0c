// What listening for a quit costs the long picture work: the swirl (its copy of the picture and
// its rows) and a picture turned and scaled, each run with a cancel that polls as the player's
// does (a call through the cancel to a flag that stays down) and with none, alternating round by
// round (bench/side_by_side.h; "peer" is the run without polls).
#include <benchmark/benchmark.h>

#include <atomic>

#include "bench/side_by_side.h"
#include "display/imagecore.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_effects.h"
#include "runtime/cancel.h"

namespace {

std::atomic<int> gPolls{0};  // the process's one counter of polls, read once per benchmark

uint32_t CountPoll(void *) {
  gPolls.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

qmBitmap *Picture(int32_t side) {
  qmBitmap *b = AllocBitmap(side, side);
  if (!b) return nullptr;
  for (int32_t y = 0; y < side; y++)
    for (int32_t x = 0; x < side; x++) b->pixels[int64_t(y) * b->bytesPerRow / 4 + x] = uint32_t(x * 31 ^ y * 17);
  return b;
}

void SwirlWithAndWithoutPolls(benchmark::State &state) {
  qmBitmap *b = Picture(int32_t(state.range(0)));
  if (!b) {
    state.SkipWithError("no memory");
    return;
  }
  const qmCancel listen{CountPoll, nullptr};
  gPolls = 0;
  qmSideBySide s;
  for (auto _ : state)
    s.Round(
        state, [&] { SwirlBitmap(b, nullptr, nullptr, b->width, b->height, 180, listen); },
        [&] { SwirlBitmap(b, nullptr, nullptr, b->width, b->height, 180); });
  state.counters["polls_per_run"] = double(gPolls.load()) / double(state.iterations());
  s.Report(state, "no_polls");
  FreeBitmap(b);
}

void TurnWithAndWithoutPolls(benchmark::State &state) {
  qmBitmap *b = Picture(100);
  if (!b) {
    state.SkipWithError("no memory");
    return;
  }
  const double scale = double(state.range(0)) / 100.0;
  const double m[4] = {scale * 0.7071067811865476, scale * 0.7071067811865476, -scale * 0.7071067811865476,
                       scale * 0.7071067811865476};
  const qmCancel listen{CountPoll, nullptr};
  auto turn = [&](const qmCancel &cancel) {
    qmTransformedImage t{};
    if (TransformImageBitmaps(nullptr, TFKIND_PIXEL, b, nullptr, nullptr, 0, 0, 0, 0, 100, 100, 0, 0, m, 1, &t, cancel))
      return;
    FreeBitmap(t.bitmap);
    FreeMask(t.mask);
    FreeAlphaChannel(t.alpha);
  };
  gPolls = 0;
  qmSideBySide s;
  for (auto _ : state) s.Round(state, [&] { turn(listen); }, [&] { turn({}); });
  state.counters["polls_per_run"] = double(gPolls.load()) / double(state.iterations());
  s.Report(state, "no_polls");
  FreeBitmap(b);
}

}  // namespace

BENCHMARK(SwirlWithAndWithoutPolls)->Arg(8000)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(TurnWithAndWithoutPolls)->Arg(8000)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
