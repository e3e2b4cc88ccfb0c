/*
 * Reads a polygon's x, y list from a script table into a vector of doubles, closing the outline
 * and moving it so its bounding box starts at the origin.
 */
#include "runtime/bindings/polygon_reader.h"

#include <algorithm>
#include <cmath>

#include "graphics/bitmap.h"
#include "runtime/errcodes.h"
#include "runtime/errmessages.h"
#include "runtime/vm/vm_api.h"

namespace {

bool HasEntry(VmState *L, int t, int32_t index) {
  vm_rawgeti(L, t, index);
  const bool present = vm_type(L, -1) != VM_TNIL;
  vm_pop(L, 1);
  return present;
}

}  // namespace

uint32_t ReadPolygonTable(VmState *L, int t, int32_t count, std::vector<double> *points, int32_t *outCount,
                          int32_t *width, int32_t *height, int32_t *minX, int32_t *minY) {
  SetErrorArgument("polygon");
  int32_t first = 1;
  if (count == 0) {
    // Counting starts at 0 when entry 0 exists; pairs are counted while their x is present.
    first = HasEntry(L, t, 0) ? 0 : 1;
    while (HasEntry(L, t, first + 2 * count))
      if (++count >= kPolygonPointMax) return ERR_INTERNAL;
    // A polygon needs two points, as the Polygon command asks; an empty list has none to close.
    if (count < 2) return ERR_WRONGUSAGE;
  }
  try {
    // This leaves room for one more pair, the closing point.
    points->assign(2 * (size_t(count) + 1), 0.0);
  } catch (...) {
    return ERR_MEM;
  }
  double *p = points->data();
  for (int32_t k = 0; k < 2 * count; k++) {
    vm_rawgeti(L, t, first + k);
    const int type = vm_type(L, -1);
    if (type != VM_TNIL && !vm_isnumber(L, -1)) {
      vm_pop(L, 1);
      return ERR_NUMTABLEARG;
    }
    p[k] = type == VM_TNIL ? 0 : vm_tonumber(L, -1);
    vm_pop(L, 1);
    // A point that is no number lies nowhere; one beyond any picture has no outline to draw.
    if (!std::isfinite(p[k])) return ERR_WRONGUSAGE;
    if (std::fabs(p[k]) > 1e9) return ERR_MEM;
  }
  int32_t n = count;
  // Closes the outline: (0,0),(10,0),(10,10) gets (0,0) appended, so n becomes 4.
  if (p[2 * (n - 1)] != p[0] || p[2 * (n - 1) + 1] != p[1]) p[2 * n] = p[0], p[2 * n + 1] = p[1], n++;
  double x0 = p[0], y0 = p[1], x1 = p[0], y1 = p[1];
  for (int32_t i = 1; i < n; i++) {
    x0 = std::min(x0, p[2 * i]), x1 = std::max(x1, p[2 * i]);
    y0 = std::min(y0, p[2 * i + 1]), y1 = std::max(y1, p[2 * i + 1]);
  }
  // The shift uses the unrounded minimum, so points keep their fractions.
  for (int32_t i = 0; i < n; i++) p[2 * i] -= x0, p[2 * i + 1] -= y0;
  points->resize(2 * size_t(n));
  *outCount = n;
  *minX = int32_t(std::nearbyint(x0)), *minY = int32_t(std::nearbyint(y0));
  // The box spans the rounded extremes: x from 2.4 to 7.6 gives minX 2 and width 8 - 2 + 1 = 7.
  const int64_t w = int64_t(std::nearbyint(x1)) - *minX + 1, h = int64_t(std::nearbyint(y1)) - *minY + 1;
  if (w > QM_MAX_PICTURE_SIDE || h > QM_MAX_PICTURE_SIDE) return ERR_MEM;
  *width = int32_t(w), *height = int32_t(h);
  return 0;
}
