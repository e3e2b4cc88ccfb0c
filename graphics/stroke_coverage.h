// Anti-aliased strokes as coverage: a polyline, open or closed, stroked width across with round
// joins and round ends, added into an 8-bit coverage plane. Each pixel's level is the part of its
// area inside the stroke, exact in both directions (the cells' areas are summed, not sampled),
// times 255 and rounded; the round parts are polygons within a thousandth of a pixel of their
// circles, so a level stays within one of the true stroke's area.
#pragma once
#include <cstdint>

#include "graphics/bitmap.h"

// Points are count {x, y} pairs in the plane's continuous coordinates: the pixel (column, row)
// covers [column, column + 1) x [row, row + 1). Each pixel keeps the larger of its own level and
// the stroke's; nothing outside the plane is written. Returns 0, or ERR_MEM.
uint32_t StrokeCoverage(qmAlphaChannel *plane, const double *points, int32_t count, bool closed, double width);
