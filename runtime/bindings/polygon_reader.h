// The reader of a polygon's point table, shared by the Polygon command and by the vertices of a
// polygon layer's style.
#pragma once
#include <cstdint>
#include <vector>

struct VmState;

// Most points a polygon takes from the script; with the closing point its outline fits the
// draw library's work tables.
inline constexpr int32_t kPolygonPointMax = 999;

// The polygon of the table at index t: count x, y pairs from index 1 (x1, y1, x2, y2 ...), or,
// with count 0, the pairs up to the first missing x, from index 0 when the table has an entry 0
// (as GetLayerStyle gives its "vertices") and else from index 1; that way the 999th pair is
// ERR_INTERNAL. A missing entry counts as 0. The polygon is closed (the first point appended
// when the last differs) and moved so that its box starts at (0, 0). Out: the points as x, y
// doubles, their count with the closing point, the box's size and the rounded smallest x and y.
// 0 or ERR_NUMTABLEARG (a value that is no number; the message names "polygon"),
// ERR_WRONGUSAGE (a point that is no finite number), ERR_INTERNAL, ERR_MEM (a point or a box
// beyond any picture, or no memory).
uint32_t ReadPolygonTable(VmState *L, int t, int32_t count, std::vector<double> *points, int32_t *outCount,
                          int32_t *width, int32_t *height, int32_t *minX, int32_t *minY);
