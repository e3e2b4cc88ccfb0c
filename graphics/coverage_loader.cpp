// The rasterisers of coverage.h, reached through the coverage module's table. The module is
// opened on the first call, beside the running program or else where the build made it, and
// stays loaded for the life of the process. Without it every call fails with ERR_OPENLIB, naming
// the module, so that a user who copied the player without it learns what is missing.
#include "graphics/coverage.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "graphics/coverage_module.h"
#include "platform/path.h"
#include "runtime/errcodes.h"
#include "runtime/errmessages.h"

const qmCoverageTable *OpenCoverageModule(const char *path) {
  void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  using Entry = const qmCoverageTable *(*)();
  auto entry = reinterpret_cast<Entry>(dlsym(handle, QM_COVERAGE_ENTRY));
  const qmCoverageTable *table = entry ? entry() : nullptr;
  if (!table || table->version != kCoverageTableVersion) {
    dlclose(handle);
    return nullptr;
  }
  return table;
}

namespace {

// The module beside the program: the program's own path with its file name replaced. The path
// stays in the system's spelling from end to end (and takes no allocation).
const qmCoverageTable *OpenBesideProgram() {
  char path[kMaxPathLength + 1];
  const ssize_t n = readlink("/proc/self/exe", path, kMaxPathLength);
  if (n <= 0) return nullptr;
  path[n] = 0;
  char *slash = std::strrchr(path, '/');
  if (!slash || size_t(slash + 1 - path) + sizeof(QM_COVERAGE_MODULE) > sizeof(path)) return nullptr;
  std::memcpy(slash + 1, QM_COVERAGE_MODULE, sizeof(QM_COVERAGE_MODULE));
  return OpenCoverageModule(path);
}

const qmCoverageTable *LoadTable() {
  if (const qmCoverageTable *table = OpenBesideProgram()) return table;
#ifdef QM_COVERAGE_BUILD_PATH
  // Tests and benchmarks run from their own folders of the build tree.
  return OpenCoverageModule(QM_COVERAGE_BUILD_PATH);
#else
  return nullptr;
#endif
}

// The module is mapped once for the process, as plug-ins are, and its table is read-only.
std::once_flag gCoverageLoaded;
std::atomic<const qmCoverageTable *> gCoverageTable{nullptr};

uint32_t ModuleMissing() {
  SetErrorArgument(QM_COVERAGE_MODULE);
  return ERR_OPENLIB;
}

}  // namespace

// Loaded once, whichever thread asks first.
const qmCoverageTable *CoverageTable() {
  std::call_once(gCoverageLoaded, [] { gCoverageTable = LoadTable(); });
  return gCoverageTable;
}

void SetCoverageTable(const qmCoverageTable *table) {
  CoverageTable();
  gCoverageTable = table;
}

uint32_t FillCoveragePolygon(qmAlphaChannel *plane, const int32_t *points, int32_t count, int32_t antialias) {
  const qmCoverageTable *t = CoverageTable();
  return t ? t->fillPolygon(plane, points, count, antialias) : ModuleMissing();
}

namespace {

// A stroke narrower than this is drawn in one call: its work grows with its length alone.
constexpr int32_t kBandedStrokeWidth = 64;

// The strokes whose pixels do not depend on where the plane cuts them: the anti-aliased ones and
// the hard ones of an even width, both made of coverage. A hard stroke of an odd width is
// OpenCV's own thick polyline, whose edges are lines walked from where the plane cuts them:
// it is drawn in one call (its work, a polygon fill per segment, is a plain fill of its rows).
bool CutsAlike(int32_t width, int32_t antialias) { return antialias || width % 2 == 0; }
// Pixels of the plane a band of a wide stroke spans: a fraction of a second of the rasteriser's
// work on a busy machine.
constexpr int64_t kStrokeBandPixels = int64_t(1) << 20;

// A wide stroke drawn in bands of the plane's rows, with the cancel polled before each band:
// each band is a view of its rows, the points moved up by the band's first row, so that the
// rasteriser cuts the stroke to the band. The rasterisers place a stroke moved by whole pixels
// to the same pixels and levels, and cut it to the plane without moving its pixels, so the
// bands make the picture of one call. draw(plane, points) draws into a view; 0 or its code, or
// the poll's, the bands before it drawn.
template <class Draw>
uint32_t StrokeInBands(qmAlphaChannel *plane, const int32_t *points, int32_t count, int32_t width,
                       const qmCancel &cancel, Draw draw) {
  if (!cancel.poll || width < kBandedStrokeWidth || !plane || !plane->memory || plane->width < 1 ||
      plane->height < 1 || count < 1)
    return draw(plane, points);
  // Only the rows the stroke can reach: the points' rows grown by the width on each side.
  int64_t top = points[1], bottom = top;
  for (int32_t i = 1; i < count; i++)
    top = std::min<int64_t>(top, points[2 * i + 1]), bottom = std::max<int64_t>(bottom, points[2 * i + 1]);
  top = std::max<int64_t>(top - width - 4, 0), bottom = std::min<int64_t>(bottom + width + 5, plane->height);
  if (top >= bottom) return 0;
  const int64_t band = std::max<int64_t>(16, kStrokeBandPixels / plane->width);
  std::vector<int32_t> moved;
  try {
    moved.assign(points, points + 2 * size_t(count));
  } catch (const std::bad_alloc &) {
    return ERR_MEM;
  }
  for (int64_t row = top; row < bottom; row += band) {
    if (uint32_t code = PollCancel(cancel)) return code;
    qmAlphaChannel view = *plane;
    view.memory = plane->memory + row * plane->bytesPerRow;
    view.height = int32_t(std::min(band, bottom - row));
    view.borrowed = 1;
    for (int32_t i = 0; i < count; i++) moved[2 * size_t(i) + 1] = int32_t(int64_t(points[2 * i + 1]) - row);
    if (uint32_t code = draw(&view, moved.data())) return code;
  }
  return 0;
}

}  // namespace

uint32_t DrawCoverageOutline(qmAlphaChannel *plane, const int32_t *points, int32_t count, int32_t width,
                             int32_t antialias, const qmCancel &cancel) {
  const qmCoverageTable *t = CoverageTable();
  if (!t) return ModuleMissing();
  return StrokeInBands(plane, points, count, width, CutsAlike(width, antialias) ? cancel : qmCancel{},
                       [&](qmAlphaChannel *view, const int32_t *p) {
    return t->drawOutline(view, p, count, width, antialias);
  });
}

uint32_t FillBitmapPolygon(qmBitmap *bitmap, const int32_t *points, int32_t count, uint32_t pixel) {
  const qmCoverageTable *t = CoverageTable();
  return t ? t->fillBitmapPolygon(bitmap, points, count, pixel) : ModuleMissing();
}

uint32_t DrawBitmapOutline(qmBitmap *bitmap, const int32_t *points, int32_t count, int32_t width, uint32_t pixel) {
  const qmCoverageTable *t = CoverageTable();
  return t ? t->drawBitmapOutline(bitmap, points, count, width, pixel) : ModuleMissing();
}

uint32_t DrawCoverageLine(qmAlphaChannel *plane, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t thickness,
                          int32_t antialias, const qmCancel &cancel) {
  const qmCoverageTable *t = CoverageTable();
  if (!t) return ModuleMissing();
  const int32_t ends[4] = {x1, y1, x2, y2};
  return StrokeInBands(plane, ends, 2, thickness, CutsAlike(thickness, antialias) ? cancel : qmCancel{},
                       [&](qmAlphaChannel *view, const int32_t *p) {
    return t->drawLine(view, p[0], p[1], p[2], p[3], thickness, antialias);
  });
}
