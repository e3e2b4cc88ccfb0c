// The coverage module: OpenCV reaches the process only when a shape needs the rasterisers, and
// the module is refused when it cannot serve.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/coverage.h"
#include "graphics/coverage_module.h"
#include "tests/graphics/counting_cancel.h"

namespace {

std::string Output(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

std::string Maps() {
  std::ifstream in("/proc/self/maps");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CoverageModule, OpenCVIsMappedOnlyOnceAShapeNeedsIt) {
  // This program links what the player links. (The shell's own /proc/self would be ldd's.)
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string linked = Output(std::string("ldd '") + self + "'");
  ASSERT_NE(linked.find("libc.so"), std::string::npos) << linked;
  EXPECT_EQ(linked.find("opencv"), std::string::npos);
  EXPECT_EQ(linked.find("libtbb"), std::string::npos);

  qmAlphaChannel *plane = AllocAlphaChannel(20, 10, 1);
  ASSERT_EQ(DrawCoverageLine(plane, 2, 5, 17, 5, 3, 1), 0u);
  EXPECT_EQ(plane->memory[5 * plane->bytesPerRow + 10], 255);
  EXPECT_EQ(plane->memory[0], 0);
  FreeAlphaChannel(plane);
  const std::string maps = Maps();
  EXPECT_NE(maps.find(QM_COVERAGE_MODULE), std::string::npos);
  EXPECT_NE(maps.find("libopencv_imgproc"), std::string::npos);
}

TEST(CoverageModule, RefusesWhatCannotServe) {
  EXPECT_EQ(OpenCoverageModule("/nonexistent/" QM_COVERAGE_MODULE), nullptr);
  EXPECT_EQ(OpenCoverageModule("libm.so.6"), nullptr) << "a shared object without the entry";
  const qmCoverageTable *table = CoverageTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->version, kCoverageTableVersion);
}

}  // namespace

// A wide stroke drawn with a cancel is drawn in bands of rows, each a view of its rows with the
// points moved up: the picture is the one call's to the last level, whatever the rasteriser (hard
// or anti-aliased, odd width in one call or even in bands, a line or a closed outline, parts
// beyond the plane).
TEST(CoverageModule, WideStrokesDrawnInBandsAreTheOneCallPicture) {
  // A polygon of n corners on a circle of radius r about (cx, cy), in whole pixels.
  const auto ring = [](int cx, int cy, int r, int n) {
    std::vector<int32_t> p;
    for (int i = 0; i < n; i++) {
      const double a = 2 * 3.14159265358979 * i / n;
      p.push_back(int32_t(std::lround(cx + r * std::cos(a)))), p.push_back(int32_t(std::lround(cy + r * std::sin(a))));
    }
    return p;
  };
  const std::vector<int32_t> box = {40, 60, 980, 60, 980, 3900, 40, 3900};
  const std::vector<int32_t> star = {512, 100, 760, 3800, 60, 1400, 980, 1400, 260, 3800};
  const std::vector<int32_t> beyond = {-300, -500, 1300, 1800, 200, 4600};
  const struct {
    const char *name;
    std::vector<int32_t> points;  // two points and line: a line, else a closed outline
    bool line;
    int32_t width, aa;
  } rows[] = {
      {"box, even width, hard", box, false, 600, 0},
      {"box, odd width, hard", box, false, 601, 0},
      {"box, anti-aliased", box, false, 201, 1},
      {"circle of 720 corners, even width, hard", ring(512, 2048, 1900, 720), false, 300, 0},
      {"circle of 720 corners, odd width, hard", ring(512, 2048, 1900, 720), false, 301, 0},
      {"circle of 720 corners, anti-aliased", ring(512, 2048, 1900, 720), false, 300, 1},
      {"star crossing itself, anti-aliased", star, false, 90, 1},
      {"star crossing itself, hard", star, false, 91, 0},
      {"outline beyond the plane, anti-aliased", beyond, false, 400, 1},
      {"outline beyond the plane, hard", beyond, false, 400, 0},
      {"steep line, hard", {100, -20, 900, 4100}, true, 250, 0},
      {"steep line, odd, hard", {100, -20, 900, 4100}, true, 251, 0},
      {"shallow line, anti-aliased", {-100, 1900, 1200, 2300}, true, 1001, 1},
      {"thin line, anti-aliased", {3, 5, 1000, 4000}, true, 3, 1},
      {"thin outline, hard", box, false, 1, 0},
  };
  int polls = 0;
  const qmCancel counting = CountingCancel(&polls);
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    qmAlphaChannel *one = AllocAlphaChannel(1024, 4096, 1), *banded = AllocAlphaChannel(1024, 4096, 1);
    ASSERT_TRUE(one && banded);
    const int32_t *p = r.points.data(), n = int32_t(r.points.size() / 2);
    polls = 0;
    if (r.line) {
      ASSERT_EQ(DrawCoverageLine(one, p[0], p[1], p[2], p[3], r.width, r.aa), 0u);
      ASSERT_EQ(DrawCoverageLine(banded, p[0], p[1], p[2], p[3], r.width, r.aa, counting), 0u);
    } else {
      ASSERT_EQ(DrawCoverageOutline(one, p, n, r.width, r.aa), 0u);
      ASSERT_EQ(DrawCoverageOutline(banded, p, n, r.width, r.aa, counting), 0u);
    }
    // Thin strokes and hard ones of an odd width are one call; the others a band of 1024 rows at
    // most each, over the rows they reach.
    if (r.width >= 64 && (r.aa || r.width % 2 == 0)) EXPECT_GE(polls, 2);
    else EXPECT_EQ(polls, 0);
    int differ = 0, covered = 0;
    for (int y = 0; y < 4096; y++)
      for (int x = 0; x < 1024; x++) {
        const uint8_t a = one->memory[y * one->bytesPerRow + x], b = banded->memory[y * banded->bytesPerRow + x];
        differ += a != b, covered += a != 0;
      }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(covered, 1000);
    FreeAlphaChannel(one);
    FreeAlphaChannel(banded);
  }
}

// A quit heard between two bands ends the stroke with the poll's code, the rows below the bands
// drawn left untouched.
TEST(CoverageModule, AWideStrokeStopsAtTheBandWhereTheCancelAnswers) {
  qmAlphaChannel *plane = AllocAlphaChannel(1024, 4096, 1);
  ASSERT_NE(plane, nullptr);
  int polls = 0;
  const qmCancel stop{[](void *ud) { return ++*static_cast<int *>(ud) == 2 ? uint32_t(12345) : uint32_t(0); }, &polls};
  EXPECT_EQ(DrawCoverageLine(plane, 512, 0, 512, 4095, 300, 1, stop), 12345u);
  EXPECT_EQ(polls, 2);
  EXPECT_EQ(plane->memory[10 * plane->bytesPerRow + 512], 255) << "the first band is drawn";
  EXPECT_EQ(plane->memory[4000 * plane->bytesPerRow + 512], 0) << "nothing after the quit";
  FreeAlphaChannel(plane);
}
