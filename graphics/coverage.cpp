// The coverage module: the rasterisers of coverage.h drawn through OpenCV, built as a shared
// object of its own and reached through its table (coverage_module.h).
#include "graphics/coverage_module.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/errcodes.h"

namespace {

// The plane's bytes seen as an image, without a copy.
cv::Mat PlaneImage(qmAlphaChannel *plane) {
  return cv::Mat(plane->height, plane->width, CV_8UC1, plane->memory, size_t(plane->bytesPerRow));
}

// The points as OpenCV's, in a list each thread keeps between calls: scratch that holds nothing
// from one call to the next, kept so that a shape does not allocate its list anew.
const cv::Point *PointList(const int32_t *points, int32_t count) {
  thread_local std::vector<cv::Point> list;
  list.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; i++) list[size_t(i)] = cv::Point(points[2 * i], points[2 * i + 1]);
  return list.data();
}

// OpenCV reports failures by exception; none may travel further than this file.
template <class F> uint32_t Guarded(F &&draw) {
  try {
    draw();
    return 0;
  } catch (...) {
    return ERR_MEM;
  }
}

// A 32-bit bitmap seen as a four-channel image, and its stored pixel word as a colour of it.
cv::Mat BitmapImage(qmBitmap *bitmap) {
  return cv::Mat(bitmap->height, bitmap->width, CV_8UC4, bitmap->pixels, size_t(bitmap->bytesPerRow));
}
cv::Scalar PixelScalar(uint32_t pixel) {
  const uint8_t *b = reinterpret_cast<const uint8_t *>(&pixel);
  return cv::Scalar(b[0], b[1], b[2], b[3]);
}

// Anti-aliased strokes are rasterised here from their exact outline rather than by OpenCV,
// whose anti-aliased thick lines reach half a pixel further across one direction than the
// other and add a soft fringe beyond the stroke. A stroke of width w is the union of one
// rectangle per segment (w across, centred on the segment) and a disc of diameter w at every
// point (round joins and ends, as the hard-edged strokes have). Each pixel's coverage is the
// part of its area inside that union: exact across x, sampled on kStrokeRows rows per pixel
// down y; a level or upright stroke therefore covers exactly w pixels across, wholly.
constexpr int kStrokeRows = 8;

struct StrokeEdge {
  double yTop, yBottom, x, slope;  // x at yTop; x grows by slope per unit of y
  int winding;                     // +1 downwards, -1 upwards
};

// Adds a closed polygon's edges, always in the same turning sense, so that overlapping pieces
// add up instead of cancelling and the union is where the winding is not zero.
void AddStrokePiece(std::vector<StrokeEdge> &edges, const double *xy, int n) {
  double area = 0;
  for (int i = 0; i < n; i++) {
    const int j = (i + 1) % n;
    area += xy[2 * i] * xy[2 * j + 1] - xy[2 * j] * xy[2 * i + 1];
  }
  const int sense = area < 0 ? -1 : 1;
  for (int i = 0; i < n; i++) {
    const int j = (i + 1) % n;
    const double x0 = xy[2 * i], y0 = xy[2 * i + 1], x1 = xy[2 * j], y1 = xy[2 * j + 1];
    if (y0 == y1) continue;
    const int down = y1 > y0 ? 1 : -1;
    const double slope = (x1 - x0) / (y1 - y0);
    if (down > 0) edges.push_back({y0, y1, x0, slope, sense});
    else edges.push_back({y1, y0, x1, slope, -sense});
  }
}

// The pixel (column, row) spans [column, column + 1) x [row, row + 1); a point p of the
// caller's lies at the pixel centre p + 0.5. An odd width is centred there; an even width lies
// half a pixel further right and down, so that its edges fall on pixel borders too.
void StrokeAntialiased(cv::Mat &image, const int32_t *points, int32_t count, bool closed, int32_t width) {
  if (width < 1) width = 1;
  const double r = width / 2.0, shift = width % 2 ? 0.5 : 1.0;
  // Scratch each thread keeps between calls, so that a stroke does not allocate anew; it holds
  // nothing from one call to the next.
  thread_local std::vector<StrokeEdge> edges;
  edges.clear();
  // Discs: a polygon inscribed in the circle, a corner on each axis (so the disc reaches the
  // stroke's sides exactly and no further), sides close enough that the circle stays within
  // a twentieth of a pixel of it.
  int corners = 8;
  if (r > 0.05) corners = std::max(corners, int(std::ceil(M_PI / std::acos(1.0 - 0.05 / r))));
  corners = std::min((corners + 3) / 4 * 4, 256);
  std::vector<double> piece(2 * size_t(std::max(corners, 4)));
  // Everything is worked out relative to the first point, so that the same stroke drawn into
  // another plane, moved by whole pixels, gets the same coverage bytes to the last bit.
  const int64_t ox = points[0], oy = points[1];
  const auto point = [&](int32_t i, double &x, double &y) {
    x = double(points[2 * i] - ox) + shift, y = double(points[2 * i + 1] - oy) + shift;
  };
  for (int32_t i = 0; i < count; i++) {
    double cx, cy;
    point(i, cx, cy);
    for (int k = 0; k < corners; k++) {
      const double a = 2 * M_PI * k / corners;
      const int q = (4 * k) % corners == 0 ? (4 * k) / corners : -1;  // a quarter turn: exact
      const double c = q == 0 ? 1 : q == 2 ? -1 : q >= 0 ? 0 : std::cos(a);
      const double s = q == 1 ? 1 : q == 3 ? -1 : q >= 0 ? 0 : std::sin(a);
      piece[2 * size_t(k)] = cx + r * c, piece[2 * size_t(k) + 1] = cy + r * s;
    }
    AddStrokePiece(edges, piece.data(), corners);
  }
  const int32_t segments = closed ? count : count - 1;
  for (int32_t i = 0; i < segments; i++) {
    double x0, y0, x1, y1;
    point(i, x0, y0);
    point((i + 1) % count, x1, y1);
    const double dx = x1 - x0, dy = y1 - y0, length = std::hypot(dx, dy);
    if (length == 0) continue;
    // Level and upright segments keep their sides exactly on the offset.
    const double nx = dx == 0 ? (dy > 0 ? -r : r) : dy == 0 ? 0 : -dy / length * r;
    const double ny = dy == 0 ? (dx > 0 ? r : -r) : dx == 0 ? 0 : dx / length * r;
    const double quad[8] = {x0 + nx, y0 + ny, x1 + nx, y1 + ny, x1 - nx, y1 - ny, x0 - nx, y0 - ny};
    AddStrokePiece(edges, quad, 4);
  }
  if (edges.empty()) return;
  std::sort(edges.begin(), edges.end(), [](const StrokeEdge &a, const StrokeEdge &b) { return a.yTop < b.yTop; });
  double top = edges[0].yTop, bottom = top;
  for (const StrokeEdge &e : edges) bottom = std::max(bottom, e.yBottom);
  const int64_t firstRow = std::max<int64_t>(0, int64_t(std::floor(top)) + oy);
  const int64_t endRow = std::min<int64_t>(image.rows, int64_t(std::ceil(bottom)) + oy);
  const int32_t columns = image.cols;
  // The row's coverage, the sample row's crossings and the edges that reach the row: scratch as
  // above, kept per thread between calls and holding nothing from one call to the next.
  thread_local std::vector<double> cover;
  thread_local std::vector<std::pair<double, int>> crossings;
  thread_local std::vector<const StrokeEdge *> active;
  active.clear();
  size_t next = 0;
  const double weight = 1.0 / kStrokeRows;
  // The plane's columns, relative.
  const double left = double(-ox), right = double(columns - ox);
  // One row's coverage; only the cells a row touched are cleared after it.
  cover.assign(size_t(columns) + 1, 0.0);
  for (int64_t row = firstRow; row < endRow; row++) {
    const double rel = double(row - oy);
    // The edges that reach into this row.
    while (next < edges.size() && edges[next].yTop < rel + 1) active.push_back(&edges[next++]);
    active.erase(std::remove_if(active.begin(), active.end(), [&](const StrokeEdge *e) { return e->yBottom <= rel; }),
                 active.end());
    if (active.empty()) continue;
    int64_t low = columns, high = 0;
    for (int sub = 0; sub < kStrokeRows; sub++) {
      const double y = rel + (sub + 0.5) * weight;
      crossings.clear();
      for (const StrokeEdge *e : active)
        if (e->yTop <= y && y < e->yBottom) crossings.push_back({e->x + (y - e->yTop) * e->slope, e->winding});
      std::sort(crossings.begin(), crossings.end());
      int winding = 0;
      double start = 0;
      for (const auto &[x, w] : crossings) {
        const int before = winding;
        winding += w;
        if (before == 0 && winding != 0) start = x;
        if (before == 0 || winding != 0) continue;
        // The span [start, x) lies inside the stroke on this sample row.
        const double a = std::max(start, left), b = std::min(x, right);
        if (a >= b) continue;
        const double fa = std::floor(a), fb = std::floor(b);
        const int64_t ia = int64_t(fa) + ox, ib = int64_t(fb) + ox;  // plane columns
        low = std::min(low, ia), high = std::max(high, ib + 1);
        if (ia == ib) {
          cover[size_t(ia)] += (b - a) * weight;
          continue;
        }
        cover[size_t(ia)] += (fa + 1 - a) * weight;
        for (int64_t i = ia + 1; i < ib; i++) cover[size_t(i)] += weight;
        cover[size_t(ib)] += (b - fb) * weight;
      }
    }
    if (low >= high) continue;
    uint8_t *line = image.ptr<uint8_t>(row);
    for (int64_t i = low; i < std::min<int64_t>(columns, high); i++) {
      const int level = int(std::lround(std::min(1.0, cover[size_t(i)]) * 255));
      line[i] = uint8_t(std::max<int>(line[i], level));
    }
    std::fill(cover.begin() + low, cover.begin() + std::min<int64_t>(columns, high) + 1, 0.0);
  }
}

// A hard-edged polyline (closed or open) stroked width pixels across. OpenCV's thick line of
// thickness t reaches t / 2 (odd t: (t + 1) / 2) from its centre line, pixel centres on the edge
// included, so a stroke along pixel centres always spans an odd count of whole pixels,
// 2 ceil(t / 2) + 1: an odd width is drawn with thickness width - 1. An even width lies between
// the pixel centres, half a pixel further right and down, with its edges on pixel borders: there
// the hard rasteriser would take the pixels on both edges too, so the stroke keeps the pixels
// that OpenCV's anti-aliased stroke covers wholly.
void StrokePolyline(cv::Mat &image, const int32_t *points, int32_t count, bool closed, int32_t width,
                    const cv::Scalar &color) {
  if (width <= 1 || width % 2) {
    const cv::Point *list = PointList(points, count);
    cv::polylines(image, &list, &count, 1, closed, color, width <= 1 ? 1 : width - 1, cv::LINE_8);
    return;
  }
  // The stroke's coverage over the part of the image that the points' box grown by the width
  // reaches (a stroke far wider than the image is cut to it), then its whole pixels.
  int64_t x0 = points[0], y0 = points[1], x1 = x0, y1 = y0;
  for (int32_t i = 1; i < count; i++) {
    x0 = std::min<int64_t>(x0, points[2 * i]), x1 = std::max<int64_t>(x1, points[2 * i]);
    y0 = std::min<int64_t>(y0, points[2 * i + 1]), y1 = std::max<int64_t>(y1, points[2 * i + 1]);
  }
  const int64_t left = std::max<int64_t>(x0 - width - 2, 0), top = std::max<int64_t>(y0 - width - 2, 0);
  const int64_t right = std::min<int64_t>(x1 + width + 3, image.cols), bottom = std::min<int64_t>(y1 + width + 3, image.rows);
  if (left >= right || top >= bottom) return;
  const cv::Rect inside(int(left), int(top), int(right - left), int(bottom - top));
  // Coordinates with one fraction bit (2 v + 1 is v + 0.5), relative to that part's corner, in
  // scratch each thread keeps between calls (nothing in it outlives the call).
  thread_local std::vector<cv::Point> half;
  half.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; i++)
    half[size_t(i)] = cv::Point(int(2 * (points[2 * i] - left) + 1), int(2 * (points[2 * i + 1] - top) + 1));
  const cv::Point *list = half.data();
  cv::Mat coverage = cv::Mat::zeros(inside.height, inside.width, CV_8UC1);
  cv::polylines(coverage, &list, &count, 1, closed, cv::Scalar(255), width, cv::LINE_AA, 1);
  const cv::Mat whole = coverage == 255;
  image(inside).setTo(color, whole);
}

bool Usable(const qmAlphaChannel *plane) {
  return plane && plane->memory && plane->width > 0 && plane->height > 0;
}

uint32_t FillCoveragePolygon(qmAlphaChannel *plane, const int32_t *points, int32_t count, int32_t antialias) {
  if (!Usable(plane) || count < 1) return 0;
  return Guarded([&] {
    cv::Mat image = PlaneImage(plane);
    const cv::Point *list = PointList(points, count);
    cv::fillPoly(image, &list, &count, 1, cv::Scalar(255), antialias ? cv::LINE_AA : cv::LINE_8);
  });
}

uint32_t DrawCoverageOutline(qmAlphaChannel *plane, const int32_t *points, int32_t count, int32_t width,
                             int32_t antialias) {
  if (!Usable(plane) || count < 1) return 0;
  return Guarded([&] {
    cv::Mat image = PlaneImage(plane);
    if (antialias) StrokeAntialiased(image, points, count, true, width);
    else StrokePolyline(image, points, count, true, width, cv::Scalar(255));
  });
}

uint32_t DrawCoverageLine(qmAlphaChannel *plane, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t thickness,
                          int32_t antialias) {
  if (!Usable(plane)) return 0;
  return Guarded([&] {
    // A line is a stroke of two points, as wide as an outline of the same width.
    cv::Mat image = PlaneImage(plane);
    const int32_t ends[4] = {x1, y1, x2, y2};
    if (antialias) StrokeAntialiased(image, ends, 2, false, thickness);
    else StrokePolyline(image, ends, 2, false, thickness, cv::Scalar(255));
  });
}

uint32_t FillBitmapPolygon(qmBitmap *bitmap, const int32_t *points, int32_t count, uint32_t pixel) {
  if (!bitmap || !bitmap->pixels || bitmap->bytesPerPixel != 4 || count < 1) return 0;
  return Guarded([&] {
    cv::Mat image = BitmapImage(bitmap);
    const cv::Point *list = PointList(points, count);
    cv::fillPoly(image, &list, &count, 1, PixelScalar(pixel), cv::LINE_8);
  });
}

uint32_t DrawBitmapOutline(qmBitmap *bitmap, const int32_t *points, int32_t count, int32_t width, uint32_t pixel) {
  if (!bitmap || !bitmap->pixels || bitmap->bytesPerPixel != 4 || count < 1) return 0;
  return Guarded([&] {
    cv::Mat image = BitmapImage(bitmap);
    StrokePolyline(image, points, count, true, width, PixelScalar(pixel));
  });
}

} // namespace

extern "C" __attribute__((visibility("default"))) const qmCoverageTable *QmCoverageTable() {
  static const qmCoverageTable table = {kCoverageTableVersion, FillCoveragePolygon, DrawCoverageOutline,
                                        FillBitmapPolygon,     DrawBitmapOutline,  DrawCoverageLine};
  return &table;
}
