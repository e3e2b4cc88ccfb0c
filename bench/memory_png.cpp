// The in-memory PNG reader (the clipboard's pictures) on a picture of 8000 x 8000 made here by
// our PNG writer:
// - next to libpng's whole-picture reader (its simplified interface, which read these pictures
//   before the rows were read one by one), alternating round by round, after a check that the
//   two give the same pixels;
// - the time from a SIGTERM to the reader's end with the abort code: a second thread sends the
//   signal once the reader has written 64 MB of rows (the process's resident size tells), and
//   the main thread takes the time from then to the return.
#include <benchmark/benchmark.h>
#include <png.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/side_by_side.h"
#include "platform/imagecodec.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "runtime/errcodes.h"

namespace {

constexpr int32_t kSide = 8000;

// A photograph-like picture: smooth ramps with a fine pattern over them, so that inflating it is
// real work.
const qmImageData &Picture() {
  static qmImageData png = [] {
    std::vector<uint32_t> pixels(size_t(kSide) * kSide);
    for (int32_t y = 0; y < kSide; y++)
      for (int32_t x = 0; x < kSide; x++)
        pixels[size_t(y) * kSide + x] =
            uint32_t((x * 255 / kSide) << 16 | (y * 255 / kSide) << 8 | ((x * 7 ^ y * 13) & 63));
    qmImageData out{};
    if (EncodeImageData(nullptr, pixels.data(), kSide, kSide, kSide * 4, IMAGETYPE_PNG, 0, 100, 0, &out))
      out = {};
    return out;
  }();
  return png;
}

uint32_t *ReadOurs(const qmImageData &png) {
  int32_t w = 0, h = 0, alpha = 0;
  uint32_t *pixels = nullptr;
  return DecodeImageMemory(png.bytes, png.length, &w, &h, &pixels, &alpha, nullptr) ? nullptr : pixels;
}

std::vector<uint32_t> ReadWhole(const qmImageData &png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::vector<uint32_t> pixels;
  if (png_image_begin_read_from_memory(&image, png.bytes, png.length)) {
    image.format = PNG_FORMAT_BGRA;
    pixels.resize(size_t(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), int32_t(image.width) * 4, nullptr)) pixels.clear();
  }
  png_image_free(&image);
  return pixels;
}

void RowsVersusWholePicture(benchmark::State &state) {
  const qmImageData &png = Picture();
  uint32_t *ours = png.bytes ? ReadOurs(png) : nullptr;
  std::vector<uint32_t> whole = png.bytes ? ReadWhole(png) : std::vector<uint32_t>{};
  bool same = ours && whole.size() == size_t(kSide) * kSide;
  for (size_t i = 0; same && i < whole.size(); i++) same = ours[i] == (whole[i] & 0xFFFFFFu);
  MemFree(ours);
  if (!same) {
    state.SkipWithError("the two readers do not give the same pixels");
    return;
  }
  qmSideBySide s;
  for (auto _ : state)
    s.Round(
        state, [&] { MemFree(ReadOurs(png)); }, [&] { benchmark::DoNotOptimize(ReadWhole(png)); });
  s.Report(state, "whole_picture");
}

long ResidentKiB() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmRSS:") return (in >> value) ? value : 0;
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

void SignalToAbort(benchmark::State &state) {
  const qmImageData &png = Picture();
  for (auto _ : state) {
    InitPlatform();  // SIGTERM becomes a quit request, once
    std::atomic<bool> done{false};
    std::atomic<int64_t> sentAt{0};
    const long before = ResidentKiB();
    std::thread signaller([&] {
      while (!done.load() && ResidentKiB() < before + 64 * 1024) std::this_thread::yield();
      if (done.load()) return;
      sentAt.store(std::chrono::steady_clock::now().time_since_epoch().count());
      kill(getpid(), SIGTERM);
    });
    int32_t w = 0, h = 0, alpha = 0;
    uint32_t *pixels = nullptr;
    const uint32_t code = DecodeImageMemory(png.bytes, png.length, &w, &h, &pixels, &alpha, nullptr);
    const int64_t end = std::chrono::steady_clock::now().time_since_epoch().count();
    done.store(true);
    signaller.join();
    MemFree(pixels);
    ShutdownPlatform();
    if (code != ERR_USERABORT || !sentAt.load()) {
      state.SkipWithError("the reader did not stop on the signal");
      break;
    }
    state.SetIterationTime(double(end - sentAt.load()) * 1e-9);
  }
}

}  // namespace

BENCHMARK(RowsVersusWholePicture)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(SignalToAbort)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
