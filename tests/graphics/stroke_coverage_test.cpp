// Anti-aliased stroke coverage against each pixel's exact area inside the stroke, worked out here
// another way: the stroke as true discs and rectangles, integrated down finely spaced vertical
// lines (the rasteriser sums cells along rows, with polygons for the discs).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/stroke_coverage.h"

namespace {

// Checks StrokeCoverage against an independent reference. Each case allocates a kW by kH alpha
// plane, strokes its points into it, and compares every byte with ExactArea's fraction scaled to
// 255. ExactArea turns each segment into a quadrilateral offset by half the width and each point
// into a disc, then sweeps vertical sample lines, merging the pieces' spans so that overlaps count
// once. A case passes only with no pixel off by more than 1 and at least one covered pixel; both
// grids are row-major, indexed y * kW + x.
constexpr int kW = 64, kH = 48;

// Each pixel's area inside the union of a disc of radius width / 2 at every point and a
// rectangle width across along every segment (the closing one too when closed). Along each
// vertical line, the pieces' spans are merged and shared out over the rows they cross.
std::vector<double> ExactArea(const std::vector<double> &pts, bool closed, double width) {
  constexpr int kLines = 512;  // vertical lines per pixel column
  const double r = width / 2;
  const size_t n = pts.size() / 2;
  std::vector<std::vector<std::pair<double, double>>> rects;
  // Open strokes get n - 1 segments, and closed ones add the segment from the last point back to
  // the first through % n; a single closed point gives one segment from the point to itself, which
  // the zero-length check drops.
  for (size_t i = 0; i + 1 < n + (closed ? 1 : 0); i++) {
    const double ax = pts[2 * i], ay = pts[2 * i + 1], bx = pts[2 * ((i + 1) % n)], by = pts[2 * ((i + 1) % n) + 1];
    const double length = std::hypot(bx - ax, by - ay);
    if (length == 0) continue;
    // (nx, ny) is the segment's direction turned a quarter and scaled to r; for (0,0) to (4,0)
    // with r = 2 it is (0, 2), giving corners (0,2), (4,2), (4,-2), (0,-2).
    const double nx = -(by - ay) / length * r, ny = (bx - ax) / length * r;
    rects.push_back({{ax + nx, ay + ny}, {bx + nx, by + ny}, {bx - nx, by - ny}, {ax - nx, ay - ny}});
  }
  std::vector<double> area(size_t(kW) * kH, 0.0);
  std::vector<std::pair<double, double>> spans;
  for (int column = 0; column < kW; column++)
    for (int k = 0; k < kLines; k++) {
      // Samples sit at the middle of each of the kLines equal strips, so each line stands for a
      // strip 1/kLines wide.
      const double x = column + (k + 0.5) / kLines;
      spans.clear();
      for (size_t i = 0; i < n; i++) {
        const double dx = x - pts[2 * i];
        // The test is strict, so a line exactly tangent to a disc adds no zero-height span.
        if (std::fabs(dx) < r) {
          const double h = std::sqrt(r * r - dx * dx);
          spans.push_back({pts[2 * i + 1] - h, pts[2 * i + 1] + h});
        }
      }
      for (const auto &q : rects) {
        double low = HUGE_VAL, high = -HUGE_VAL;
        for (size_t e = 0; e < 4; e++) {
          const auto [x0, y0] = q[e];
          const auto [x1, y1] = q[(e + 1) % 4];
          // A vertical edge (x0 == x1) never passes this half-open test, so the division below
          // never meets a zero. A line missing the quadrilateral leaves low above high, and the
          // span is skipped.
          if ((x0 <= x && x < x1) || (x1 <= x && x < x0)) {
            const double y = y0 + (x - x0) / (x1 - x0) * (y1 - y0);
            low = std::min(low, y), high = std::max(high, y);
          }
        }
        if (low < high) spans.push_back({low, high});
      }
      // Sorting by top lets a single pass merge: a span joins the current run while its top is no
      // lower than the run's bottom.
      std::sort(spans.begin(), spans.end());
      for (size_t i = 0; i < spans.size();) {
        double top = spans[i].first, bottom = spans[i].second;
        for (i++; i < spans.size() && spans[i].first <= bottom; i++) bottom = std::max(bottom, spans[i].second);
        // Clamping keeps rows inside the plane; a span wholly above or below leaves no row
        // satisfying the loop condition.
        top = std::max(top, 0.0), bottom = std::min(bottom, double(kH));
        // Each row gains its overlap with the span times the strip width; a span from 2.3 to 3.5
        // adds 0.7/512 to row 2 and 0.5/512 to row 3.
        for (int row = int(std::floor(top)); row < bottom; row++)
          area[size_t(row) * kW + size_t(column)] +=
              (std::min(bottom, row + 1.0) - std::max(top, double(row))) / kLines;
      }
    }
  return area;
}

struct StrokeCase {
  const char *name;
  std::vector<double> points;
  bool closed;
  double width;
};

TEST(StrokeCoverage, EachPixelIsItsExactAreaInsideTheStroke) {
  const StrokeCase cases[] = {
      {"level", {4.5, 10.5, 50.5, 10.5}, false, 5},
      {"level, even width on pixel borders", {4, 20, 50, 20}, false, 4},
      {"upright", {30.5, 3.5, 30.5, 44.5}, false, 3},
      {"upright, drawn upwards", {20, 40, 20, 6}, false, 6},
      {"45 degrees", {5.5, 5.5, 40.5, 40.5}, false, 5},
      {"shallow", {3, 20, 60, 24.3}, false, 3},
      {"steep", {31, 2, 35.2, 45}, false, 2.5},
      {"sub-pixel ends", {5.3, 7.7, 40.9, 31.2}, false, 2.6},
      {"thin", {6.2, 40.1, 58.7, 12.4}, false, 1},
      {"thin, 1.5", {2.5, 3.5, 61.5, 30.25}, false, 1.5},
      {"thin, 2", {10, 44, 55, 3}, false, 2},
      {"wide", {14, 20, 46, 28}, false, 19},
      {"a dot", {30.4, 22.6}, false, 7},
      {"a dot, thin", {30.4, 22.6, 30.4, 22.6}, false, 1},
      {"partly off every side", {-10, -6, 70, 55}, false, 9},
      {"off the left, ending inside", {-30, 25, 20, 25.5}, false, 6},
      {"off the right, starting inside", {40, 10, 100, 30}, false, 5},
      {"triangle outline", {8, 6, 56, 12, 20, 42}, true, 4},
      {"concave star outline", {32, 4, 38, 18, 58, 20, 42, 29, 48, 44, 32, 34, 16, 44, 22, 29, 6, 20, 26, 18}, true, 3},
      {"box outline", {10, 8, 54, 8, 54, 40, 10, 40}, true, 5},
      {"box outline thicker than the box", {28, 20, 34, 20, 34, 25, 28, 25}, true, 8},
      {"outline partly off the plane", {-8, 30, 40, -9, 75, 30, 40, 60}, true, 6},
      {"open polyline, sharp turn", {5, 10, 58, 14, 8, 20}, false, 4},
      {"open polyline, straight back", {10, 24, 50, 24, 30, 24}, false, 5},
      {"open polyline, straight on", {6, 30, 20, 30, 44, 30}, false, 3},
      // In line, though rounding gives the directions a turn either way.
      {"open polyline, straight on, slanting", {54.07, 43.10, 7.82, 37.13, -15.305, 34.145}, false, 2.17},
      {"short segments of a curve",
       {10, 30, 11.5, 26, 13.5, 22.5, 16, 19.5, 19, 17, 22.5, 15.2, 26, 14.2, 30, 14, 34, 15, 37, 17}, false, 5},
      {"zig-zag of segments shorter than the width",
       {10, 30, 12, 22, 14, 31, 15, 21, 19, 32, 20, 20.5, 21, 33},
       false,
       7},
      {"closed ring of whole-pixel points a pixel apart",
       {32, 14, 35, 15, 37, 16, 38, 18, 39, 21, 38, 24, 37, 26, 35, 27, 32, 28, 29, 27, 27, 26, 26, 24, 25, 21, 26, 18,
        27, 16, 29, 15},
       true, 5},
      {"closed, crossing itself", {8, 8, 56, 40, 56, 8, 8, 40}, true, 3},
      {"closed, two points", {12, 12, 50, 36}, true, 4},
  };
  for (const StrokeCase &c : cases) {
    SCOPED_TRACE(c.name);
    qmAlphaChannel *plane = AllocAlphaChannel(kW, kH, 1);
    ASSERT_NE(plane, nullptr);
    // The point count is half the coordinate count, and a zero return is taken as success.
    ASSERT_EQ(StrokeCoverage(plane, c.points.data(), int32_t(c.points.size() / 2), c.closed, c.width), 0u);
    const std::vector<double> exact = ExactArea(c.points, c.closed, c.width);
    int wrong = 0, covered = 0;
    double worst = 0;
    std::string where;
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++) {
        // A fully covered pixel's reference is 255, so the tolerance below is one alpha step.
        const double want = exact[size_t(y) * kW + size_t(x)] * 255;
        const int got = plane->memory[y * plane->bytesPerRow + x];
        covered += got > 0;
        const double off = std::fabs(got - want);
        if (off > 1) wrong++;
        // Only the single worst pixel is kept, for the failure message.
        if (off > worst) worst = off, where = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got) +
                                              " for " + std::to_string(want);
      }
    EXPECT_EQ(wrong, 0) << "worst at " << where;
    // Requires some drawn coverage, so that an empty plane cannot pass merely by agreeing with
    // small reference areas.
    EXPECT_GT(covered, 0);
    FreeAlphaChannel(plane);
  }
}

}  // namespace
