// The coverage module: the rasterisers of coverage.h drawn through OpenCV, built as a shared
// object of its own and reached through its table (coverage_module.h).
#include "graphics/coverage_module.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "graphics/stroke_coverage.h"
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

// Anti-aliased strokes are our own (graphics/stroke_coverage.h) rather than OpenCV's, whose
// anti-aliased thick lines reach half a pixel further across one direction than the other and
// add a soft fringe beyond the stroke. A point p of the caller's lies at the pixel centre
// p + 0.5. An odd width is centred there; an even width lies half a pixel further right and
// down, so that its edges fall on pixel borders too: a level or upright stroke of width w
// covers exactly w pixels across, wholly.
uint32_t StrokeAntialiased(qmAlphaChannel *plane, const int32_t *points, int32_t count, bool closed, int32_t width) {
  if (width < 1) width = 1;
  const double shift = width % 2 ? 0.5 : 1.0;
  // Scratch each thread keeps between calls, so that a stroke does not allocate its list anew;
  // it holds nothing from one call to the next.
  thread_local std::vector<double> list;
  try {
    list.resize(2 * static_cast<size_t>(count));
  } catch (...) {
    return ERR_MEM;
  }
  for (size_t i = 0; i < list.size(); i++) list[i] = double(points[i]) + shift;
  return StrokeCoverage(plane, list.data(), count, closed, double(width));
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
  if (antialias) return StrokeAntialiased(plane, points, count, true, width);
  return Guarded([&] {
    cv::Mat image = PlaneImage(plane);
    StrokePolyline(image, points, count, true, width, cv::Scalar(255));
  });
}

uint32_t DrawCoverageLine(qmAlphaChannel *plane, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t thickness,
                          int32_t antialias) {
  if (!Usable(plane)) return 0;
  // A line is a stroke of two points, as wide as an outline of the same width.
  const int32_t ends[4] = {x1, y1, x2, y2};
  if (antialias) return StrokeAntialiased(plane, ends, 2, false, thickness);
  return Guarded([&] {
    cv::Mat image = PlaneImage(plane);
    StrokePolyline(image, ends, 2, false, thickness, cv::Scalar(255));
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
