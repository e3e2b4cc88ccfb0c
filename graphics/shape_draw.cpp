/*
 * Turns a style, a placement (position, anchor and 2x2 matrix) and shape parameters into a
 * qmShapeRequest for a box, circle, ellipse, arc or polygon, then hands it to the renderer. Public
 * entry points forward to an *As helper with DrawAs::kShape, while RenderShapeOutline builds its
 * own style and uses DrawAs::kBorder. Render is the shared tail: for shapes it scales line width
 * and shadow by the matrix's scale and validates the style before RenderShapeImage, while borders
 * go to RenderShapeEdgeImage with their style unchanged. Lines take a separate path, where
 * TurnLineEnds maps their ends through the matrix about an anchor point. Sizes above
 * QM_MAX_PICTURE_SIDE give ERR_MEM.
 */
#include "graphics/shape_draw.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "graphics/geometry.h"
#include "graphics/transform.h"
#include "runtime/errcodes.h"
#include "runtime/objtypes.h"

namespace {

// Zeroes the request first, so fields a shape type does not set stay zero.
void InitShape(qmShapeRequest *req, int32_t type, const qmDrawStyle *style, const qmShapePlacement *at,
               uint32_t color) {
  *req = {};
  req->type = type;
  req->x = at->x, req->y = at->y;
  req->color = color;
  req->anchorX = at->anchorX, req->anchorY = at->anchorY;
  req->style = *style;
  std::copy(at->matrix, at->matrix + 4, req->matrix);
  // The matrix is snapped in place, so every later MatrixScale reads the snapped values.
  SnapMatrixNoise(req->matrix, req->matrix);
}

// A length scaled with the matrix, at least 1 (line widths and shadow sizes).
int32_t ScaledStroke(int32_t v, double s) { return std::max(1, int32_t(std::lround(std::min(v * s, 1e6)))); }

// What a request becomes: the shape itself, or the outline a layer's border is made of, whose
// style its maker sets: its line width in output pixels, its edge growing the shape before the
// matrix as a shape's edge does, nothing of it cut to the style's ranges. Both go through the
// matrix, a mere stretch included.
enum class DrawAs { kShape, kBorder };

// Output is cleared first, so every early return leaves an empty image.
uint32_t Render(qmShapeRequest *req, double styleScale, const qmBitmap *texture, DrawAs as, qmShapeImage *out) {
  *out = {};
  if (req->width < 1 || req->height < 1) return ERR_WRONGUSAGE;
  if (as == DrawAs::kBorder) return RenderShapeEdgeImage(req, out);
  // Scaling comes before validation, so the range checks see the scaled widths.
  ScaleShapeStyle(&req->style, styleScale);
  ValidateDrawStyle(&req->style);
  return RenderShapeImage(req, texture, out);
}

// Length of the matrix's first column, meaning how far a unit x step stretches. For example, {2,
// 0, 0, 2} gives 2 and a quarter turn {0, 1, -1, 0} gives 1, while a y-only stretch {1, 0, 0, 3}
// still gives 1.
double MatrixScale(const double m[4]) { return std::hypot(m[0], m[1]); }

// The box of polygon vertices relative to it: from 0 to the largest coordinates, rounded.
void PolygonBox(const double *vertices, int32_t count, int32_t *width, int32_t *height) {
  double x1 = 0, y1 = 0;
  // Negative coordinates never widen the box, because both maxima start at 0; for example, a
  // farthest vertex at (10.4, 5.6) gives width 11 and height 7.
  for (int32_t i = 0; i < count; i++) x1 = std::max(x1, vertices[2 * i]), y1 = std::max(y1, vertices[2 * i + 1]);
  *width = int32_t(std::nearbyint(x1)) + 1, *height = int32_t(std::nearbyint(y1)) + 1;
}

// The radii and the box they make; the style grows with the matrix.
uint32_t PlaceRadii(qmShapeRequest *req, int32_t ra, int32_t rb, double *styleScale) {
  int32_t w, h;
  // A radius of 10 gives a side of 21, the centre pixel plus 10 on each side.
  if (uint32_t code = SideFromRadius(ra, &w)) return code;
  if (uint32_t code = SideFromRadius(rb, &h)) return code;
  req->radiusX = ra, req->radiusY = rb;
  req->width = w, req->height = h;
  *styleScale = MatrixScale(req->matrix);
  return 0;
}

}  // namespace

uint32_t SideFromRadius(int32_t radius, int32_t *side) {
  if (radius < 1) return ERR_WRONGUSAGE;
  // Computed in 64 bits, so a radius near INT32_MAX cannot overflow before the limit check.
  const int64_t s = 2 * int64_t(radius) + 1;
  if (s > QM_MAX_PICTURE_SIDE) return ERR_MEM;
  *side = int32_t(s);
  return 0;
}

void ScaleShapeStyle(qmDrawStyle *style, double scale) {
  // Skips scale 1 and NaN or infinite scales. Otherwise ScaledStroke rounds half away from zero,
  // caps at 1e6 and raises to at least 1: width 3 at 1.5 becomes 5, and a zero shadow becomes 1.
  if (scale == 1 || !std::isfinite(scale)) return;
  style->shadowSize = ScaledStroke(style->shadowSize, scale);
  style->lineWidth = ScaledStroke(style->lineWidth, scale);
}

namespace {

uint32_t BoxAs(DrawAs as, const qmDrawStyle *style, const qmShapePlacement *at, int32_t width, int32_t height,
               uint32_t color, const int32_t corners[4], const qmBitmap *texture, qmShapeImage *out) {
  qmShapeRequest req;
  InitShape(&req, QMTYPE_BOX, style, at, color);
  req.width = width, req.height = height;
  std::copy(corners, corners + 4, req.corners);
  ClampCornerLevels(req.corners);
  // The style scale for a box always comes from the matrix, because a box has no radii to place.
  return Render(&req, MatrixScale(req.matrix), texture, as, out);
}

uint32_t EllipseAs(DrawAs as, int32_t type, const qmDrawStyle *style, const qmShapePlacement *at, int32_t radiusA,
                   int32_t radiusB, uint32_t color, const qmBitmap *texture, qmShapeImage *out) {
  *out = {};
  qmShapeRequest req;
  InitShape(&req, type, style, at, color);
  double styleScale = 1;
  // A failed radius returns its error before anything is rendered, leaving out empty.
  if (uint32_t code = PlaceRadii(&req, radiusA, radiusB, &styleScale)) return code;
  return Render(&req, styleScale, texture, as, out);
}

uint32_t ArcAs(DrawAs as, const qmDrawStyle *style, const qmShapePlacement *at, int32_t radiusA, int32_t radiusB,
               int32_t startAngle, int32_t endAngle, int32_t clockwise, uint32_t color,
               const qmBitmap *texture, qmShapeImage *out) {
  *out = {};
  // Negative angles are rejected, while equal angles draw nothing and still succeed.
  if (startAngle < 0 || endAngle < 0) return ERR_WRONGUSAGE;
  if (startAngle == endAngle) return 0;
  qmShapeRequest req;
  InitShape(&req, QMTYPE_ARC, style, at, color);
  req.startAngle = startAngle, req.endAngle = endAngle;
  req.clockwise = clockwise != 0;
  double styleScale = 1;
  if (uint32_t code = PlaceRadii(&req, radiusA, radiusB, &styleScale)) return code;
  return Render(&req, styleScale, texture, as, out);
}

uint32_t PolygonAs(DrawAs as, const qmDrawStyle *style, const qmShapePlacement *at, const double *vertices,
                   int32_t count, uint32_t color, const qmBitmap *texture, qmShapeImage *out) {
  *out = {};
  if (!vertices || count < 2) return ERR_WRONGUSAGE;
  qmShapeRequest req;
  InitShape(&req, QMTYPE_POLYGON, style, at, color);
  const double styleScale = MatrixScale(req.matrix);
  std::vector<double> points;
  // Copying the vertices can throw on allocation; the catch turns that into ERR_MEM.
  try {
    points.assign(vertices, vertices + 2 * size_t(count));
    // The outline is closed, as the polygon command closes it.
    if (points[0] != points[2 * size_t(count) - 2] || points[1] != points[2 * size_t(count) - 1]) {
      points.push_back(points[0]);
      points.push_back(points[1]);
    }
  } catch (...) {
    return ERR_MEM;
  }
  count = int32_t(points.size() / 2);
  double x1 = 0, y1 = 0;
  for (int32_t i = 0; i < count; i++) x1 = std::max(x1, points[2 * i]), y1 = std::max(y1, points[2 * i + 1]);
  const double w = std::nearbyint(x1) + 1, h = std::nearbyint(y1) + 1;
  // Written as a negated comparison, so a NaN coordinate also fails with ERR_MEM.
  if (!(w <= QM_MAX_PICTURE_SIDE && h <= QM_MAX_PICTURE_SIDE)) return ERR_MEM;
  // req.points points into the local vector, which stays alive until Render below has returned.
  req.points = points.data(), req.pointCount = count;
  req.width = int32_t(w), req.height = int32_t(h);
  return Render(&req, styleScale, texture, as, out);
}

uint32_t OfTypeAs(DrawAs as, int32_t type, const qmDrawStyle *style, const qmShapePlacement *at,
                  const qmShapeLayerData *shape, int32_t width, int32_t height, uint32_t color,
                  const qmBitmap *texture, qmShapeImage *out) {
  *out = {};
  switch (type) {
  case QMTYPE_BOX: return BoxAs(as, style, at, width, height, color, shape->corners, texture, out);
  // A circle passes radiusA for both radii.
  case QMTYPE_CIRCLE: return EllipseAs(as, type, style, at, shape->radiusA, shape->radiusA, color, texture, out);
  case QMTYPE_ELLIPSE: return EllipseAs(as, type, style, at, shape->radiusA, shape->radiusB, color, texture, out);
  case QMTYPE_POLYGON:
    return PolygonAs(as, style, at, shape->vertices, shape->vertexCount, color, texture, out);
  case QMTYPE_ARC:
    return ArcAs(as, style, at, shape->radiusA, shape->radiusB, shape->startAngle, shape->endAngle, shape->clockwise,
                 color, texture, out);
  // Width and height reach only the box case; any unknown type is a usage error.
  default: return ERR_WRONGUSAGE;
  }
}

}  // namespace

uint32_t RenderBox(const qmDrawStyle *style, const qmShapePlacement *at, int32_t width, int32_t height,
                   uint32_t color, const int32_t corners[4], const qmBitmap *texture, qmShapeImage *out) {
  return BoxAs(DrawAs::kShape, style, at, width, height, color, corners, texture, out);
}

uint32_t DrawEllipseShape(int32_t type, const qmDrawStyle *style, const qmShapePlacement *at, int32_t radiusA,
                          int32_t radiusB, uint32_t color, const qmBitmap *texture, qmShapeImage *out) {
  return EllipseAs(DrawAs::kShape, type, style, at, radiusA, radiusB, color, texture, out);
}

uint32_t DrawArcShape(const qmDrawStyle *style, const qmShapePlacement *at, int32_t radiusA, int32_t radiusB,
                      int32_t startAngle, int32_t endAngle, int32_t clockwise, uint32_t color,
                      const qmBitmap *texture, qmShapeImage *out) {
  return ArcAs(DrawAs::kShape, style, at, radiusA, radiusB, startAngle, endAngle, clockwise, color, texture, out);
}

uint32_t DrawPolygonShape(const qmDrawStyle *style, const qmShapePlacement *at, const double *vertices,
                          int32_t count, uint32_t color, const qmBitmap *texture, qmShapeImage *out) {
  return PolygonAs(DrawAs::kShape, style, at, vertices, count, color, texture, out);
}

uint32_t RenderLine(const qmShapePlacement *at, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t thickness,
                    uint32_t color, int32_t antialias, const qmLineView *view, qmShapeImage *out) {
  *out = {};
  int32_t ends[4] = {x1, y1, x2, y2};
  // With an identity matrix the thickness is unchanged, so zero or negative values reach the max
  // below and draw 1 pixel wide.
  TurnLineEnds(at, ends, &thickness);
  if (thickness > QM_MAX_PICTURE_SIDE) return ERR_MEM;
  return RenderLineImage(ends[0], ends[1], ends[2], ends[3], color, std::max(thickness, 1), antialias, view, out);
}

void LineAnchorPoint(const int32_t ends[4], double anchorX, double anchorY, int64_t *x, int64_t *y) {
  // The box is inclusive, and the anchor is a fraction of it from the top-left corner. For
  // example, ends (10,20) and (30,10) at 0.5, 0.5 give w = 21 and h = 11, so the anchor is (20,
  // 15) after truncation.
  const int64_t w = std::llabs(int64_t(ends[2]) - ends[0]) + 1, h = std::llabs(int64_t(ends[3]) - ends[1]) + 1;
  *x = std::min(ends[0], ends[2]) + int64_t(double(w) * anchorX);
  *y = std::min(ends[1], ends[3]) + int64_t(double(h) * anchorY);
}

void TurnLineEnds(const qmShapePlacement *at, int32_t ends[4], int32_t *thickness) {
  double m[4] = {at->matrix[0], at->matrix[1], at->matrix[2], at->matrix[3]};
  SnapMatrixNoise(m, m);
  // An identity matrix leaves both the ends and the thickness exactly as given.
  if (IsIdentityMatrix(m)) return;
  int64_t ax = 0, ay = 0;
  LineAnchorPoint(ends, at->anchorX, at->anchorY, &ax, &ay);
  for (int k = 0; k < 4; k += 2) {
    const double dx = double(ends[k] - ax), dy = double(ends[k + 1] - ay);
    // Each end is taken relative to the anchor, multiplied by the matrix, truncated toward zero,
    // and moved so the anchor lands on the placement's x and y.
    const double nx = at->x + std::trunc(m[0] * dx + m[2] * dy), ny = at->y + std::trunc(m[1] * dx + m[3] * dy);
    // Clamped before the conversion, so far-off results saturate at the int32 limits.
    ends[k] = int32_t(std::clamp(nx, double(INT32_MIN), double(INT32_MAX)));
    ends[k + 1] = int32_t(std::clamp(ny, double(INT32_MIN), double(INT32_MAX)));
  }
  *thickness = ScaledStroke(*thickness, MatrixScale(m));
}

// Fills in the shape's untransformed box. For a box the caller's width and height are only
// checked.
uint32_t ShapeBoxSize(int32_t type, const qmShapeLayerData *shape, int32_t *width, int32_t *height) {
  switch (type) {
  case QMTYPE_BOX: return *width >= 1 && *height >= 1 ? 0u : uint32_t(ERR_WRONGUSAGE);
  case QMTYPE_CIRCLE:
  case QMTYPE_ELLIPSE:
  case QMTYPE_ARC:
    if (uint32_t code = SideFromRadius(shape->radiusA, width)) return code;
    return SideFromRadius(type == QMTYPE_CIRCLE ? shape->radiusA : shape->radiusB, height);
  case QMTYPE_POLYGON: {
    if (!shape->vertices || shape->vertexCount < 2) return ERR_WRONGUSAGE;
    // The closing point is the first vertex, so the box matches PolygonAs without closing the
    // outline.
    PolygonBox(shape->vertices, shape->vertexCount, width, height);
    return 0;
  }
  default: return ERR_WRONGUSAGE;
  }
}

uint32_t RenderShapeOfType(int32_t type, const qmDrawStyle *style, const qmShapePlacement *at,
                           const qmShapeLayerData *shape, int32_t width, int32_t height, uint32_t color,
                           const qmBitmap *texture, qmShapeImage *out) {
  return OfTypeAs(DrawAs::kShape, type, style, at, shape, width, height, color, texture, out);
}

uint32_t RenderShapeOutline(int32_t type, const qmShapePlacement *at, const qmShapeLayerData *shape, int32_t width,
                            int32_t height, uint32_t rgb, int32_t size, qmShapeImage *out) {
  *out = {};
  // Only the antialias bit of the layer's form style is kept, and the colour is reduced to its low
  // 24 bits below.
  if (size < 1) return ERR_WRONGUSAGE;
  rgb &= 0xFFFFFF;
  qmDrawStyle style{};
  style.formStyle = shape->style.formStyle & FORM_ANTIALIAS;
  style.edgeColor = rgb;
  style.edgeSize = style.shadowSize = style.lineWidth = 1;
  // Fill styles above DRAWFILL_TEXTURE are treated like no fill.
  if (shape->style.fillStyle == DRAWFILL_NONE || uint32_t(shape->style.fillStyle) > DRAWFILL_TEXTURE) {
    // An outline has no inside to grow: the outline itself is stroked, reaching past it on
    // either side as far as the box grown by twice the border reaches beyond the turned box.
    int32_t w = width, h = height;
    // The untransformed box is needed to measure how far the grown, turned box reaches.
    if (uint32_t code = ShapeBoxSize(type, shape, &w, &h)) return code;
    double m[4];
    SnapMatrixNoise(at->matrix, m);
    style.fillStyle = DRAWFILL_NONE;
    if (shape->outlineWidth >= 2) {
      // An outline that became the border, while the border keeps the size it gave, is stroked
      // as the outline drawn without layers is: its own width grown with the matrix (half an
      // odd width, doubled, would lose a pixel).
      style.lineWidth = ScaledStroke(shape->outlineWidth, MatrixScale(m));
    } else {
      // Twice the border is capped at the picture limit, and the resulting width is kept at 2 or
      // more.
      const int32_t grow = int32_t(std::min<int64_t>(2 * int64_t(size), QM_MAX_PICTURE_SIDE));
      style.lineWidth = std::max(2, GetTransformedEdgeOffset(m, w, h, grow));
    }
  } else {
    // A filled shape's border is its edge outline at the border size, the inside included: the
    // layer is drawn over it.
    style.fillStyle = DRAWFILL_COLOR;
    // The border shape is filled and edged at `size`, so it covers the shape's area plus the edge.
    style.formStyle |= FORM_EDGE;
    style.edgeSize = size;
  }
  return OfTypeAs(DrawAs::kBorder, type, &style, at, shape, width, height, rgb, nullptr, out);
}
