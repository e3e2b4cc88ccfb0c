// Four turned curved shapes, as the draw commands take them and as the peer (cv_peer.py) fills
// them from points made through the matrix: an ellipse, a circle, a round box and a pie, each
// turned about its top-left corner. The draw library's own tests and the player's run the same
// commands against the same peer picture.
#ifndef QM_TESTS_GRAPHICS_DRAW_TURNED_SHAPES_H
#define QM_TESTS_GRAPHICS_DRAW_TURNED_SHAPES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace turned_shapes {

// A turn by degrees as the draw library's tags give it: (x, y) goes to (x cos a + y sin a,
// y cos a - x sin a), counter-clockwise on the screen.
inline void Turn(double degrees, double m[4]) {
  const double a = degrees * M_PI / 180;
  m[0] = std::cos(a), m[1] = -std::sin(a), m[2] = std::sin(a), m[3] = std::cos(a);
}

// The points of an ellipse arc of whole radii (rx, ry) about (cx, cy), made through m: every
// point from the angle tables (the angle t at cos(360 - t), sin(360 - t)) in 16.16, turned, then
// rounded and floored to the pixel; repeats dropped. Angles already ordered within 0..360.
inline std::vector<std::pair<int, int>> ArcThrough(const double m[4], int start, int end, int step, int cx, int cy,
                                                   int rx, int ry) {
  std::vector<std::pair<int, int>> out;
  for (int t = start; t < end + step; t += step) {
    const int i = std::min(t, end);
    const double X = rx * 65536.0 * std::cos((360 - i) * M_PI / 180), Y = ry * 65536.0 * std::sin((360 - i) * M_PI / 180);
    const int64_t fx = std::llround(m[0] * X + m[2] * Y + cx * 65536.0), fy = std::llround(m[1] * X + m[3] * Y + cy * 65536.0);
    const std::pair<int, int> p{int(fx >> 16), int(fy >> 16)};
    if (out.empty() || out.back() != p) out.push_back(p);
  }
  return out;
}

// p turned about o, each component truncated.
inline std::pair<int, int> TurnedAbout(const double m[4], int px, int py, int ox, int oy) {
  return {ox + int(m[0] * (px - ox) + m[2] * (py - oy)), oy + int(m[1] * (px - ox) + m[3] * (py - oy))};
}

inline std::string PeerFill(uint32_t color, const std::vector<std::pair<int, int>> &pts, int x, int y) {
  std::ostringstream s;
  s << "fill " << color << " 0";
  for (auto [px, py] : pts) s << ' ' << px + x << ' ' << py + y;
  return s.str() + '\n';
}

// What the peer draws from the shapes (one per line, see cv_peer.py) on a picture of w x h in
// the background colour, as 0xRRGGBB words, rows top-down.
inline std::vector<uint32_t> PeerPicture(int w, int h, uint32_t background, const std::string &shapes) {
  char path[] = "/tmp/qm_draw_peerXXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  FILE *f = fdopen(fd, "w");
  std::fprintf(f, "size %d %d %u\n%s", w, h, background, shapes.c_str());
  std::fclose(f);
  const std::string cmd = std::string("/usr/bin/python3 " QM_SOURCE_DIR "/tests/graphics/draw/cv_peer.py < ") + path;
  FILE *p = popen(cmd.c_str(), "r");
  std::vector<uint32_t> out;
  unsigned v;
  while (p && std::fscanf(p, "%x", &v) == 1) out.push_back(v);
  if (p) pclose(p);
  std::remove(path);
  EXPECT_EQ(out.size(), size_t(w) * size_t(h)) << "the peer ran: python3-opencv is installed";
  return out;
}

// One draw command with its arguments: name, x, y, sizes, colour, the rest, the turn last.
struct Shape {
  const char *command;
  std::vector<double> args;
};

// The four shapes at (x, y) + their own places (within 64 x 48), filled in colour (SetFillStyle
// 1), and the peer's lines for them.
inline std::vector<Shape> Shapes(int x, int y) {
  return {
      {"Ellipse", {double(x + 2), double(y + 14), 12, 5, 0xFFFFFF, 30}},
      {"Circle", {double(x + 40), double(y + 27), 10, 0x00FF00, 115}},
      {"Box", {double(x + 30), double(y + 36), 22, 14, 0xFF0000, 50, 200}},
      {"Arc", {double(x + 44), double(y + 27), 10, 6, 30, 200, 0x0000FF, 1, 333}},
  };
}

inline std::string PeerLines(int x, int y) {
  std::ostringstream peer;
  double m[4];
  // An ellipse 25 x 11 at 30 degrees: the chords of 18 degrees about its centre, the whole moved
  // so that the corner stays put (the centre turned about the corner against the centre).
  Turn(30, m);
  {
    auto pts = ArcThrough(m, 0, 360, 18, 12, 5, 12, 5);
    const auto c = TurnedAbout(m, 12, 5, 0, 0);
    for (auto &p : pts) p.first += c.first - 12, p.second += c.second - 5;
    peer << PeerFill(0xFFFFFF, pts, x + 2, y + 14);
  }
  // A circle of radius 10 at 115 degrees.
  Turn(115, m);
  {
    auto pts = ArcThrough(m, 0, 360, 18, 10, 10, 10, 10);
    const auto c = TurnedAbout(m, 10, 10, 0, 0);
    for (auto &p : pts) p.first += c.first - 10, p.second += c.second - 10;
    peer << PeerFill(0x00FF00, pts, x + 40, y + 27);
  }
  // A box 22 x 14 with every corner at level 50 (radius 3) at 200 degrees: each corner's centre
  // turns about the box middle (11, 7) and its arc comes turned; then the box moves so that it
  // turns about its top-left corner.
  Turn(200, m);
  {
    std::vector<std::pair<int, int>> pts;
    const int r = 3, w = 22, h = 14;
    const int centres[4][2] = {{r, r}, {r, h - 1 - r}, {w - 1 - r, h - 1 - r}, {w - 1 - r, r}};
    const int from[4] = {90, 180, 270, 0};
    for (int i = 0; i < 4; i++) {
      const auto c = TurnedAbout(m, centres[i][0], centres[i][1], 11, 7);
      for (auto p : ArcThrough(m, from[i], from[i] + 90, 30, c.first, c.second, r, r)) pts.push_back(p);
    }
    const auto mid = TurnedAbout(m, 11, 7, 0, 0);
    for (auto &p : pts) p.first += mid.first - 11, p.second += mid.second - 7;
    peer << PeerFill(0xFF0000, pts, x + 30, y + 36);
  }
  // A pie from 30 to 200 degrees clockwise on a 21 x 13 ellipse at 333 degrees: the generator
  // runs from -200 to -30, that is 160 to 330, and ends at the centre.
  Turn(333, m);
  {
    auto pts = ArcThrough(m, 160, 330, 18, 10, 6, 10, 6);
    pts.push_back({10, 6});
    const auto c = TurnedAbout(m, 10, 6, 0, 0);
    for (auto &p : pts) p.first += c.first - 10, p.second += c.second - 6;
    peer << PeerFill(0x0000FF, pts, x + 44, y + 27);
  }
  return peer.str();
}

}  // namespace turned_shapes

#endif
