#include "graphics/stroke_coverage.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "runtime/errcodes.h"

namespace {

// How far a round part's polygon may lie inside its circle, in pixels. One chord takes at most
// about 1.4 times this from a pixel's area: a third of a level, so that with rounding a level
// stays within one of the true stroke's.
constexpr double kRoundTolerance = 0.0008;

struct Vec {
  double x, y;
};
Vec Plus(Vec p, Vec v, double sign) { return {p.x + sign * v.x, p.y + sign * v.y}; }
double Cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }

// One side of a piece of the stroke, running down: x at yTop, growing by slope per unit of y.
struct Edge {
  double yTop, yBottom, xTop, slope;
  int dir;  // +1: the piece lies to the right of it (larger x); -1: to its left
  double X(double y) const { return xTop + (y - yTop) * slope; }
};

// A level side of a piece: no area of its own to add, but the pieces' cover changes across it.
struct Flat {
  double y, left, right;
};

// The polygon of a circle of radius r has a corner every 2 pi / n: enough that it stays within
// kRoundTolerance of the circle, and a multiple of four, so that a corner lies on each axis and
// the round parts reach a level or upright stroke's sides exactly.
int CircleCorners(double r) {
  int n = 8;
  if (r > kRoundTolerance) n = std::max(n, int(std::ceil(M_PI / std::acos(1.0 - kRoundTolerance / r))));
  return std::min((n + 3) / 4 * 4, 16384);
}

// The unit circle's corners for n, kept per thread between calls (a stroke's width rarely
// changes from one call to the next); the ones on the axes exact.
const std::vector<Vec> &UnitCircle(int n) {
  thread_local std::vector<Vec> unit;
  thread_local int made = 0;
  if (made != n) {
    made = 0;
    unit.resize(size_t(n));
    for (int k = 0; k < n; k++) {
      const int q = (4 * k) % n == 0 ? (4 * k) / n : -1;
      const double a = 2 * M_PI * k / n;
      unit[size_t(k)] = {q == 0 ? 1 : q == 2 ? -1 : q >= 0 ? 0 : std::cos(a),
                         q == 1 ? 1 : q == 3 ? -1 : q >= 0 ? 0 : std::sin(a)};
    }
    made = n;
  }
  return unit;
}

// One segment of the polyline: its direction (unit), its length and the offset of its sides
// (radius long, to the left of the direction: rot90(direction) * r).
struct Segment {
  Vec d, n;
  double length;
};

// Where two segments meet: the turn's sine (signed: > 0 turning towards +n) and cosine, and how
// far along each segment the overlap of the two sides' rectangles reaches on the inner side.
struct Joint {
  double sine, cosine, trim;
  int side;  // the inner side: +1 (+n), -1 (-n), 0 straight on or straight back
};

// The stroke's pieces as edges. Pieces are polygons; each is added in the same turning sense, so
// that the winding number of any point counts the pieces covering it.
class Pieces {
 public:
  Pieces(std::vector<Edge> &edges, std::vector<Flat> &flats, std::vector<Vec> &corners, std::vector<Vec> &chain,
         double r)
      : edges_(edges), flats_(flats), scratch_(corners), chain_(chain), r_(r), corners_(CircleCorners(r)) {}

  // A polygon, or two loops (the first split corners long) bounding what lies between them.
  void Polygon(const std::vector<Vec> &v, size_t split = 0) {
    const size_t n = v.size();
    if (split == 0 || split >= n) split = n;
    const auto following = [&](size_t i) { return i + 1 == split ? 0 : i + 1 == n ? split : i + 1; };
    double area = 0;
    for (size_t i = 0; i < n; i++) area += Cross(v[i], v[following(i)]);
    const int sense = area < 0 ? -1 : 1;
    for (size_t i = 0; i < n; i++) {
      const Vec a = v[i], b = v[following(i)];
      // A side this close to level adds no area worth a level (and would not give a slope).
      if (std::fabs(a.y - b.y) < 1e-9) {
        flats_.push_back({a.y, std::min(a.x, b.x), std::max(a.x, b.x)});
        continue;
      }
      // Running down in a piece of positive area, an edge has the inside on its left.
      if (a.y < b.y) edges_.push_back({a.y, b.y, a.x, (b.x - a.x) / (b.y - a.y), -sense});
      else edges_.push_back({b.y, a.y, b.x, (a.x - b.x) / (a.y - b.y), sense});
    }
  }

  // The circle's corners strictly between the directions from and to (unit vectors), turning
  // by increasing angle (turn +1) or decreasing (turn -1), onto v.
  void Arc(std::vector<Vec> &v, Vec centre, Vec from, Vec to, int turn) {
    const std::vector<Vec> &unit = UnitCircle(corners_);
    const double step = 2 * M_PI / corners_, a0 = std::atan2(from.y, from.x), a1 = std::atan2(to.y, to.x);
    double span = turn > 0 ? a1 - a0 : a0 - a1;
    while (span <= 0) span += 2 * M_PI;
    while (span > 2 * M_PI) span -= 2 * M_PI;
    // A join turns less than half round and an end exactly half: more is a turn too slight to
    // measure the right way round.
    if (span > M_PI + 1e-6) return;
    constexpr double kNear = 1e-9;  // a corner this close to an end would only add a sliver
    const int64_t first = int64_t(std::floor(a0 / step)) - turn;
    for (int64_t k = first;; k += turn) {
      const double along = turn > 0 ? double(k) * step - a0 : a0 - double(k) * step;
      if (along <= kNear) continue;
      if (along >= span - kNear) break;
      const int64_t i = ((k % corners_) + corners_) % corners_;
      v.push_back(Plus(centre, unit[size_t(i)], r_));
    }
  }

  void Disc(Vec centre) {
    const std::vector<Vec> &unit = UnitCircle(corners_);
    scratch_.clear();
    for (const Vec &u : unit) scratch_.push_back(Plus(centre, u, r_));
    Polygon(scratch_);
  }

  // The rectangle of the segment from s to e, its sides at +-n; an open end carries its half
  // disc.
  void Side(Vec s, Vec e, const Segment &g, bool openStart, bool openEnd) {
    std::vector<Vec> &v = scratch_;
    v.clear();
    const Vec un{g.n.x / r_, g.n.y / r_}, back{-un.x, -un.y};
    v.push_back(Plus(s, g.n, 1));
    v.push_back(Plus(e, g.n, 1));
    if (openEnd) Arc(v, e, un, back, -1);
    v.push_back(Plus(e, g.n, -1));
    v.push_back(Plus(s, g.n, -1));
    if (openStart) Arc(v, s, back, un, -1);
    Polygon(v);
  }

  // Where the stroke's side (+1: along +n, -1: along -n) passes the joint at p: on the inner side
  // of a turn, the one corner where the two segments' sides cross; on the outer side, round.
  void Corner(std::vector<Vec> &v, Vec p, const Segment &previous, const Segment &next, const Joint &j, int side) {
    if (j.side == side) {
      v.push_back(Plus(Plus(p, previous.n, side), previous.d, -j.trim));
      return;
    }
    v.push_back(Plus(p, previous.n, side));
    if (j.side != 0)
      Arc(v, p, {side * previous.n.x / r_, side * previous.n.y / r_}, {side * next.n.x / r_, side * next.n.y / r_},
          j.side);
    v.push_back(Plus(p, next.n, side));
  }

  // The outline of a stroke whose parts nowhere overlap: one loop round an open polyline (its
  // +n side, the far end, its -n side backwards, the near end), or a closed one's two sides, the
  // second backwards, so that the stroke is what lies between them.
  void Outline(const std::vector<Vec> &p, const std::vector<Segment> &seg, const std::vector<Joint> &joint,
               bool closed) {
    std::vector<Vec> &v = scratch_, &back = chain_;
    v.clear(), back.clear();
    const size_t m = p.size(), segments = seg.size();
    const size_t first = closed ? 0 : 1, last = closed ? m : m - 1;  // the joints
    const Segment &g0 = seg[0], &g1 = seg[segments - 1];
    if (!closed) v.push_back(Plus(p[0], g0.n, 1));
    for (size_t i = first; i < last; i++) {
      const Segment &before = seg[(i + segments - 1) % segments], &after = seg[i % segments];
      Corner(v, p[i], before, after, joint[i], 1);
      Corner(back, p[i], before, after, joint[i], -1);
    }
    std::reverse(back.begin(), back.end());
    size_t split = 0;
    if (closed) {
      split = v.size();
      v.insert(v.end(), back.begin(), back.end());
    } else {
      const Vec u1{g1.n.x / r_, g1.n.y / r_}, u0{g0.n.x / r_, g0.n.y / r_};
      v.push_back(Plus(p[m - 1], g1.n, 1));
      Arc(v, p[m - 1], u1, {-u1.x, -u1.y}, -1);
      v.push_back(Plus(p[m - 1], g1.n, -1));
      v.insert(v.end(), back.begin(), back.end());
      v.push_back(Plus(p[0], g0.n, -1));
      Arc(v, p[0], {-u0.x, -u0.y}, u0, -1);
    }
    Polygon(v, split);
  }

  // The round join on the outer side of a turn at p, from the previous segment's side to the
  // next one's.
  void Wedge(Vec p, const Segment &previous, const Segment &next, const Joint &j) {
    std::vector<Vec> &v = scratch_;
    v.clear();
    const double outer = -j.side;
    v.push_back(p);
    v.push_back(Plus(p, previous.n, outer));
    Arc(v, p, {outer * previous.n.x / r_, outer * previous.n.y / r_}, {outer * next.n.x / r_, outer * next.n.y / r_},
        j.side);
    v.push_back(Plus(p, next.n, outer));
    Polygon(v);
  }

 private:
  std::vector<Edge> &edges_;
  std::vector<Flat> &flats_;
  std::vector<Vec> &scratch_, &chain_;  // one polygon's corners; a side's, run backwards
  double r_;
  int corners_;
};

double PointSegmentDistance(Vec p, Vec a, Vec b) {
  const Vec ab{b.x - a.x, b.y - a.y}, ap{p.x - a.x, p.y - a.y};
  const double l2 = Dot(ab, ab);
  const double t = l2 > 0 ? std::clamp(Dot(ap, ab) / l2, 0.0, 1.0) : 0.0;
  return std::hypot(ap.x - t * ab.x, ap.y - t * ab.y);
}

double SegmentDistance(Vec a, Vec b, Vec c, Vec d) {
  const Vec ab{b.x - a.x, b.y - a.y}, cd{d.x - c.x, d.y - c.y};
  const double s1 = Cross(ab, {c.x - a.x, c.y - a.y}), s2 = Cross(ab, {d.x - a.x, d.y - a.y});
  const double s3 = Cross(cd, {a.x - c.x, a.y - c.y}), s4 = Cross(cd, {b.x - c.x, b.y - c.y});
  if (((s1 < 0 && s2 > 0) || (s1 > 0 && s2 < 0)) && ((s3 < 0 && s4 > 0) || (s3 > 0 && s4 < 0))) return 0;
  return std::min(std::min(PointSegmentDistance(a, c, d), PointSegmentDistance(b, c, d)),
                  std::min(PointSegmentDistance(c, a, b), PointSegmentDistance(d, a, b)));
}

// One row's cells: each cell's value is the running sum of cover over the cells before it plus
// its own area; a piece of a side adds to the cells it crosses what lies right of it, signed.
class Cells {
 public:
  // Cells for the plane's columns; x of the pieces is relative to column originX.
  void Open(int32_t columns, int64_t originX) {
    if (area_.size() < size_t(columns) + 1) area_.resize(size_t(columns) + 1), cover_.resize(size_t(columns) + 1);
    columns_ = columns, origin_ = originX;
    left_ = double(-originX), right_ = double(columns - originX);
    runs_.clear();
    low_ = columns, high_ = -1;
  }
  // Forgets everything added (after a failure part way through a row).
  void Clear() {
    std::fill(area_.begin(), area_.end(), 0.0), std::fill(cover_.begin(), cover_.end(), 0.0);
    runs_.clear();
    low_ = columns_, high_ = -1;
  }

  // A piece of a side running between x = xa and x = xb over h of the row's height (signed: + for
  // a side with the inside to its right). What lies right of a straight piece in a cell depends
  // only on the x it spans, not on which end is higher.
  void Add(double xa, double xb, double h) {
    if (h == 0) return;
    if (xa > xb) std::swap(xa, xb);
    if (xb <= left_) return Upright(left_, h);
    if (xa >= right_) return;
    if (xa == xb) return Upright(xa, h);
    if (xa < left_ || xb > right_) {
      const double k = h / (xb - xa);
      if (xa < left_) Upright(left_, k * (left_ - xa)), xa = left_;
      if (xb > right_) xb = right_;
      h = k * (xb - xa);
    }
    const double fa = Floor(xa);
    double fb = Floor(xb);
    if (fb == xb && fb > fa) fb -= 1;  // ends on a cell border: the last cell is the one before it
    const int64_t ca = int64_t(fa) + origin_, cb = int64_t(fb) + origin_;
    Touch(ca, cb);
    double *__restrict area = area_.data(), *__restrict cover = cover_.data();
    if (ca == cb) {
      area[ca] += h * (1 - (xa - fa + xb - fa) / 2);
      cover[ca] += h;
      return;
    }
    const double k = h / (xb - xa);  // height per unit of x
    const double first = k * (fa + 1 - xa), last = k * (xb - fb);
    area[ca] += first * (fa + 1 - xa) / 2;
    cover[ca] += first;
    for (int64_t c = ca + 1; c < cb; c++) area[c] += k / 2, cover[c] += k;
    area[cb] += last * (1 - (xb - fb) / 2);
    cover[cb] += last;
  }

  // Writes the row's levels (each pixel keeping the larger) and clears what the row touched.
  // Between the runs of cells that pieces touched every cell has the same level, the running
  // sum's (inside a stroke's loop, or nothing between its two sides).
  void Finish(uint8_t *line) {
    if (runs_.empty()) return;
    // Many runs (pieces overlapping) mostly cover the row between them: one run, unsorted.
    if (runs_.size() > 8) runs_.assign(1, {low_, high_});
    for (size_t i = 1; i < runs_.size(); i++)  // a few, mostly in order
      for (size_t j = i; j > 0 && runs_[j].first < runs_[j - 1].first; j--) std::swap(runs_[j], runs_[j - 1]);
    double *__restrict area = area_.data(), *__restrict cover = cover_.data();
    double sum = 0;
    int64_t c = runs_[0].first;
    for (size_t i = 0; i < runs_.size();) {
      // One run: this one and every run that reaches into or right after it.
      int64_t end = runs_[i].second + 1;
      for (i++; i < runs_.size() && runs_[i].first <= end; i++) end = std::max(end, runs_[i].second + 1);
      end = std::min<int64_t>(end, columns_);
      for (; c < end; c++) {
        const int level = Level(sum + area[c]);
        sum += cover[c];
        area[c] = cover[c] = 0;
        line[c] = uint8_t(std::max<int>(line[c], level));
      }
      const int64_t next = i < runs_.size() ? std::min<int64_t>(runs_[i].first, columns_) : columns_;
      if (const int level = Level(sum))
        for (; c < next; c++) line[c] = uint8_t(std::max<int>(line[c], level));
      c = next;
    }
    runs_.clear();
    low_ = columns_, high_ = -1;
  }

 private:
  static int Level(double v) { return int(std::min(std::max(v, 0.0), 1.0) * 255 + 0.5); }
  // floor() without the library call: x lies well within the range of int64_t.
  static double Floor(double x) {
    const double t = double(int64_t(x));
    return t > x ? t - 1 : t;
  }
  void Touch(int64_t a, int64_t b) {
    runs_.push_back({a, b});
    low_ = std::min(low_, a), high_ = std::max(high_, b);
  }
  void Upright(double x, double h) {
    const double f = Floor(x);
    const int64_t c = int64_t(f) + origin_;
    if (c >= columns_) return;
    Touch(c, c);
    area_[size_t(c)] += h * (1 - (x - f));
    cover_[size_t(c)] += h;
  }

  std::vector<double> area_, cover_;
  int32_t columns_ = 0;
  int64_t origin_ = 0, low_ = 0, high_ = -1;  // the first and last cell touched in this row
  std::vector<std::pair<int64_t, int64_t>> runs_;  // the cells pieces touched in this row, first and last
  double left_ = 0, right_ = 0;
};

// An edge clipped to one row, for the union of overlapping pieces: where it starts and ends in
// the row and the x it spans there.
struct RowPiece {
  const Edge *edge;
  double top, bottom, left, right;
};

struct SlabEdge {
  double xTop, xBottom, middle;
  int dir;
};

// The union over one cluster of a row's pieces (pieces[first, end), sorted by left): the cluster
// is cut at every end and crossing of its edges into slabs in which no two edges cross; in each,
// the edges are taken left to right and only those where the count of covering pieces goes from
// none to some, or back, bound the stroke.
void UnionCluster(Cells &cells, const RowPiece *pieces, size_t count, double rowTop, int base,
                  std::vector<double> &cuts, std::vector<SlabEdge> &slab) {
  cuts.clear();
  cuts.push_back(rowTop), cuts.push_back(rowTop + 1);
  for (size_t i = 0; i < count; i++) {
    const RowPiece &a = pieces[i];
    if (a.top > rowTop) cuts.push_back(a.top);
    if (a.bottom < rowTop + 1) cuts.push_back(a.bottom);
    // Edges whose spans across do not meet cannot cross.
    for (size_t j = i + 1; j < count && pieces[j].left <= a.right; j++) {
      const RowPiece &b = pieces[j];
      const double top = std::max(a.top, b.top), bottom = std::min(a.bottom, b.bottom);
      if (bottom <= top) continue;
      const double d0 = a.edge->X(top) - b.edge->X(top), d1 = a.edge->X(bottom) - b.edge->X(bottom);
      if ((d0 < 0 && d1 > 0) || (d0 > 0 && d1 < 0)) cuts.push_back(top + (bottom - top) * (d0 / (d0 - d1)));
    }
  }
  std::sort(cuts.begin(), cuts.end());
  for (size_t k = 0; k + 1 < cuts.size(); k++) {
    const double top = cuts[k], bottom = cuts[k + 1];
    if (bottom <= top) continue;
    slab.clear();
    for (size_t i = 0; i < count; i++) {
      const RowPiece &p = pieces[i];
      if (p.top > top || p.bottom < bottom) continue;
      const double xt = p.edge->X(top), xb = p.edge->X(bottom);
      // In order of the middle across, by insertion: the pieces come nearly in that order.
      const SlabEdge e{xt, xb, xt + xb, p.edge->dir};
      size_t at = slab.size();
      slab.push_back(e);
      for (; at > 0 && slab[at - 1].middle > e.middle; at--) slab[at] = slab[at - 1];
      slab[at] = e;
    }
    int winding = base;
    for (const SlabEdge &e : slab) {
      const int before = winding;
      winding += e.dir;
      if ((before == 0) != (winding == 0)) cells.Add(e.xTop, e.xBottom, (bottom - top) * (winding != 0 ? 1 : -1));
    }
  }
}

// One row where pieces may overlap: its pieces in clusters that share no x, each on its own. No
// side, level or not, crosses the gap between two clusters inside the row, so the count of pieces
// covering the gap is the same all the way down it: that of the edges left of it that cross the
// row's middle.
void UnionRow(Cells &cells, const std::vector<const Edge *> &active, const Flat *flats, size_t flatCount,
              double rowTop, std::vector<RowPiece> &pieces, std::vector<std::pair<double, double>> &spans,
              std::vector<double> &cuts, std::vector<SlabEdge> &slab) {
  const double rowBottom = rowTop + 1;
  pieces.clear(), spans.clear();
  for (const Edge *e : active) {
    const double top = std::max(e->yTop, rowTop), bottom = std::min(e->yBottom, rowBottom);
    if (bottom <= top) continue;
    const double xt = e->X(top), xb = e->X(bottom);
    pieces.push_back({e, top, bottom, std::min(xt, xb), std::max(xt, xb)});
    spans.push_back({pieces.back().left, pieces.back().right});
  }
  for (size_t f = 0; f < flatCount; f++)
    if (flats[f].y > rowTop && flats[f].y < rowBottom) spans.push_back({flats[f].left, flats[f].right});
  std::sort(pieces.begin(), pieces.end(), [](const RowPiece &a, const RowPiece &b) { return a.left < b.left; });
  std::sort(spans.begin(), spans.end());
  const double middle = rowTop + 0.5;
  int base = 0;
  size_t i = 0, k = 0;
  while (i < pieces.size()) {
    // The cluster's right end: where the spans from here on first leave a gap.
    while (k < spans.size() && spans[k].second < pieces[i].left) k++;
    // Spans that meet at a corner may miss each other by rounding: only a clear gap parts them.
    constexpr double kGap = 1e-6;
    double right = pieces[i].right;
    for (; k < spans.size() && spans[k].first <= right + kGap; k++) right = std::max(right, spans[k].second);
    size_t end = i + 1;
    while (end < pieces.size() && pieces[end].left <= right + kGap) end++;
    UnionCluster(cells, pieces.data() + i, end - i, rowTop, base, cuts, slab);
    for (; i < end; i++)
      if (pieces[i].top <= middle && middle < pieces[i].bottom) base += pieces[i].edge->dir;
  }
}

// Everything a stroke works in, kept per thread between calls so that a stroke does not allocate
// anew; nothing in it outlives a call (the cells are left cleared).
struct Scratch {
  std::vector<Vec> relative, corners, chain;
  std::vector<Segment> segments;
  std::vector<Joint> joints;
  std::vector<size_t> order;
  std::vector<Edge> edges, sorted;
  std::vector<size_t> starts;
  std::vector<Flat> flats;
  std::vector<std::pair<double, double>> spans;
  std::vector<const Edge *> active;
  std::vector<RowPiece> pieces;
  std::vector<double> cuts;
  std::vector<SlabEdge> slab;
  Cells cells;
};

// Out of line, so that the compiler keeps the record's address rather than looking the thread's
// variable up again inside the loops.
__attribute__((noinline)) Scratch &ThreadScratch() {
  thread_local Scratch scratch;
  return scratch;
}

// The pieces' edges scanned row by row into the plane; where pieces may overlap, through their
// union, otherwise summed as they are.
void Scan(qmAlphaChannel *plane, Scratch &w, int64_t ox, int64_t oy, bool overlapping) {
  if (w.edges.empty()) return;
  double top = w.edges[0].yTop, bottom = top;
  for (const Edge &e : w.edges) top = std::min(top, e.yTop), bottom = std::max(bottom, e.yBottom);
  // The rows worked out in double first: a stroke may reach far beyond the plane.
  const double height = plane->height;
  const int64_t firstRow = int64_t(std::clamp(std::floor(top) + double(oy), 0.0, height));
  const int64_t endRow = int64_t(std::clamp(std::ceil(bottom) + double(oy), 0.0, height));
  if (firstRow >= endRow) return;
  // The edges in order of the row they start in (those above the plane in the first, below it
  // in the last): the order within a row does not matter.
  std::vector<Edge> &edges = w.sorted;
  std::vector<size_t> &starts = w.starts;
  const size_t rows = size_t(endRow - firstRow);
  starts.assign(rows + 2, 0);
  const auto rowOf = [&](const Edge &e) {
    return size_t(std::clamp(std::floor(e.yTop) + double(oy - firstRow), 0.0, double(rows)));
  };
  for (const Edge &e : w.edges) starts[rowOf(e) + 1]++;
  for (size_t r = 1; r < starts.size(); r++) starts[r] += starts[r - 1];
  edges.resize(w.edges.size());
  for (const Edge &e : w.edges) edges[starts[rowOf(e)]++] = e;
  Cells &cells = w.cells;
  std::vector<const Edge *> &active = w.active;
  cells.Open(plane->width, ox);
  active.clear();
  try {
    size_t next = 0, flatFirst = 0, flatEnd = 0;
    std::vector<Flat> &flats = w.flats;
    if (overlapping) std::sort(flats.begin(), flats.end(), [](const Flat &a, const Flat &b) { return a.y < b.y; });
    for (int64_t row = firstRow; row < endRow; row++) {
      const double rowTop = double(row - oy), rowBottom = rowTop + 1;
      while (next < edges.size() && edges[next].yTop < rowBottom) active.push_back(&edges[next++]);
      active.erase(std::remove_if(active.begin(), active.end(), [&](const Edge *e) { return e->yBottom <= rowTop; }),
                   active.end());
      if (active.empty()) continue;
      if (overlapping) {
        while (flatFirst < flats.size() && flats[flatFirst].y <= rowTop) flatFirst++;
        flatEnd = std::max(flatEnd, flatFirst);
        while (flatEnd < flats.size() && flats[flatEnd].y < rowBottom) flatEnd++;
        UnionRow(cells, active, flats.data() + flatFirst, flatEnd - flatFirst, rowTop, w.pieces, w.spans, w.cuts,
                 w.slab);
      } else {
        for (const Edge *e : active) {
          const double a = std::max(e->yTop, rowTop), b = std::min(e->yBottom, rowBottom);
          if (b > a) cells.Add(e->X(a), e->X(b), (b - a) * e->dir);
        }
      }
      cells.Finish(plane->memory + row * plane->bytesPerRow);
    }
  } catch (...) {
    cells.Clear();
    throw;
  }
}

}  // namespace

uint32_t StrokeCoverage(qmAlphaChannel *plane, const double *points, int32_t count, bool closed, double width) {
  if (!plane || !plane->memory || plane->width < 1 || plane->height < 1 || count < 1 || !(width > 0)) return 0;
  try {
    Scratch &w = ThreadScratch();
    // Everything is worked out relative to the whole pixel of the first point, so that the same
    // stroke moved by whole pixels gets the same levels to the last bit.
    const double fx = std::floor(points[0]), fy = std::floor(points[1]);
    if (!std::isfinite(fx) || !std::isfinite(fy) || std::fabs(fx) > 1e15 || std::fabs(fy) > 1e15) return 0;
    const int64_t ox = int64_t(fx), oy = int64_t(fy);
    std::vector<Vec> &p = w.relative;
    p.clear();
    for (int32_t i = 0; i < count; i++) {
      const Vec v{points[2 * i] - fx, points[2 * i + 1] - fy};
      if (!std::isfinite(v.x) || !std::isfinite(v.y)) return 0;
      if (p.empty() || v.x != p.back().x || v.y != p.back().y) p.push_back(v);
    }
    while (closed && p.size() > 1 && p.back().x == p.front().x && p.back().y == p.front().y) p.pop_back();
    const double r = width / 2;
    w.edges.clear(), w.flats.clear();
    Pieces pieces(w.edges, w.flats, w.corners, w.chain, r);
    const size_t m = p.size();
    if (m == 1) {
      pieces.Disc(p[0]);
      Scan(plane, w, ox, oy, false);
      return 0;
    }
    if (m == 2) closed = false;  // there and back again: the same stroke
    const size_t segments = closed ? m : m - 1;
    std::vector<Segment> &seg = w.segments;
    std::vector<Joint> &joint = w.joints;  // joint[i]: at point i, between segments i - 1 and i
    seg.resize(segments), joint.assign(m, Joint{0, 1, 0, 0});
    for (size_t s = 0; s < segments; s++) {
      const Vec a = p[s], b = p[(s + 1) % m];
      const double dx = b.x - a.x, dy = b.y - a.y, length = std::hypot(dx, dy);
      // Level and upright segments keep their sides exactly on the offset.
      const Vec d{dy == 0 ? (dx > 0 ? 1.0 : -1.0) : dx / length, dx == 0 ? (dy > 0 ? 1.0 : -1.0) : dy / length};
      seg[s] = {d, {-d.y * r, d.x * r}, length};
      if (dx == 0) seg[s].n.x = dy > 0 ? -r : r, seg[s].n.y = 0;
      if (dy == 0) seg[s].n.y = dx > 0 ? r : -r, seg[s].n.x = 0;
    }
    bool overlapping = false;
    for (size_t i = 0; i < m; i++) {
      if (!closed && (i == 0 || i == m - 1)) continue;
      const size_t before = (i + segments - 1) % segments;
      const Vec a = seg[before].d, b = seg[i].d;
      // Points exactly in line make no turn; otherwise the turn is that of the unit directions,
      // which the sides' offsets follow.
      const Vec u{p[i].x - p[(i + m - 1) % m].x, p[i].y - p[(i + m - 1) % m].y};
      const Vec w{p[(i + 1) % m].x - p[i].x, p[(i + 1) % m].y - p[i].y};
      Joint &j = joint[i];
      j.sine = Cross(u, w) == 0 ? 0 : Cross(a, b), j.cosine = Dot(a, b);
      j.side = j.sine > 0 ? 1 : j.sine < 0 ? -1 : 0;
      if (j.side == 0 && j.cosine < 0) overlapping = true;  // straight back
      j.trim = j.side == 0 ? 0 : 1 + j.cosine > 1e-12 ? r * std::fabs(j.sine) / (1 + j.cosine) : HUGE_VAL;
    }
    // The stroke is the segments' rectangles (the first and last carrying the open ends' half
    // discs) and the round joins on the outer side of each turn. These only touch, once the inner
    // corner where two rectangles overlap is taken from one of them, and the stroke is then
    // bounded by its two sides alone, when every segment is at least half the width long (its rectangle then covers
    // the half of each end's disc on its side), the inner corner of each turn fits both segments,
    // and nothing but neighbours comes within the width of each other.
    for (size_t s = 0; s < segments && !overlapping; s++) {
      const double ends = joint[s].trim + joint[(s + 1) % m].trim;
      overlapping = seg[s].length < r || !(ends <= seg[s].length);
    }
    // A point's disc against the segments next but one to it.
    for (size_t i = 0; i < m && !overlapping; i++)
      for (int64_t offset : {int64_t(1), int64_t(-2)}) {
        int64_t t = int64_t(i) + offset;
        if (closed) t = (t % int64_t(m) + int64_t(m)) % int64_t(m);
        else if (t < 0 || t >= int64_t(segments)) continue;
        const size_t u = size_t(t);
        if (u == i || (u + 1) % m == i) continue;
        if (PointSegmentDistance(p[i], p[u], p[(u + 1) % m]) < 2 * r) overlapping = true;
      }
    if (!overlapping && segments >= 3) {
      // Segments that share no point, by their boxes grown by the width first.
      std::vector<size_t> &order = w.order;
      order.resize(segments);
      for (size_t s = 0; s < segments; s++) order[s] = s;
      const auto low = [&](size_t s) { return std::min(p[s].y, p[(s + 1) % m].y); };
      const auto high = [&](size_t s) { return std::max(p[s].y, p[(s + 1) % m].y); };
      std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return low(a) < low(b); });
      for (size_t i = 0; i < segments && !overlapping; i++)
        for (size_t k = i + 1; k < segments && !overlapping; k++) {
          const size_t a = order[i], b = order[k];
          if (low(b) >= high(a) + 2 * r) break;
          if ((a + 1) % m == b || (b + 1) % m == a) continue;
          const double ax0 = std::min(p[a].x, p[(a + 1) % m].x), ax1 = std::max(p[a].x, p[(a + 1) % m].x);
          const double bx0 = std::min(p[b].x, p[(b + 1) % m].x), bx1 = std::max(p[b].x, p[(b + 1) % m].x);
          if (bx0 >= ax1 + 2 * r || ax0 >= bx1 + 2 * r) continue;
          if (SegmentDistance(p[a], p[(a + 1) % m], p[b], p[(b + 1) % m]) < 2 * r) overlapping = true;
        }
    }
    if (!overlapping) {
      pieces.Outline(p, seg, joint, closed);
      Scan(plane, w, ox, oy, false);
      return 0;
    }
    // The rectangles (the open ends' half discs on the first and last) and the round joins on
    // the outer side of each turn; their union is the stroke, however short the segments: a
    // point of a join's disc outside both rectangles and the join lies beyond the far end of
    // one of them, and so nearer that end's point, inside its disc; and so on, ever nearer,
    // until a rectangle or join holds it. Where a segment turns straight back, the half disc
    // there is the join.
    for (size_t s = 0; s < segments; s++)
      pieces.Side(p[s], p[(s + 1) % m], seg[s], !closed && s == 0, !closed && s == segments - 1);
    for (size_t i = 0; i < m; i++) {
      if (!closed && (i == 0 || i == m - 1)) continue;
      const size_t before = (i + segments - 1) % segments, after = i % segments;
      const Joint &j = joint[i];
      if (j.side != 0) pieces.Wedge(p[i], seg[before], seg[after], j);
      else if (j.cosine < 0) pieces.Disc(p[i]);
    }
    Scan(plane, w, ox, oy, overlapping);
    return 0;
  } catch (const std::bad_alloc &) {
    return ERR_MEM;
  }
}
