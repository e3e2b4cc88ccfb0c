// The player's vector plug-in: path command streams measured and drawn by cairo, straight into
// the player's 8-bit coverage planes, and text outlines through cairo's FreeType faces.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "graphics/vector_requests.h"
#include "graphics/vectorpath.h"
#include "player/plugin_api.h"
#include "player/vectorcairo/cairo_library.h"
#include "player/vectorcairo/path_stream.h"

#define QM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// cairo, once a request has needed it; null before, and where cairo is missing. The process's:
// the library is mapped once, like the plug-in that holds it.
const qmCairoFunctions *gCairo;

// Opens cairo for the request that needs it first: whether it is there.
bool CairoReady() {
  if (!gCairo) gCairo = CairoLibrary();
  return gCairo != nullptr;
}

// Vector fonts are handed out as small numbers: the stream keeps them in 32-bit words.
constexpr int kFontSlots = 256;
// The plug-in is loaded once per process and draws for whichever run holds it.
cairo_font_face_t *gFonts[kFontSlots + 1];  // slot 0 unused

// Each vector font opens its own FreeType face from its own copy of the font file's bytes, so
// that it outlives the player's font: cairo keeps faces in its caches after they are released,
// and frees the face with its last use. The library is the process's, since cairo's caches
// outlive every run.
FT_Library gFreeType;
struct OwnFace {
  FT_Face face;
  unsigned char *bytes;
};
const cairo_user_data_key_t kOwnFaceKey{};

void DropOwnFace(void *data) {
  auto *own = static_cast<OwnFace *>(data);
  FT_Done_Face(own->face);
  delete[] own->bytes;
  delete own;
}

// The source's face, opened from a copy of its bytes; null when they hold no such face.
OwnFace *OpenOwnFace(const qmVectorFontSource *source) {
  if (!source->bytes || source->size == 0 || source->size > uint64_t(LONG_MAX) || source->faceIndex < 0) return nullptr;
  if (!gFreeType && FT_Init_FreeType(&gFreeType)) return nullptr;
  auto *own = new (std::nothrow) OwnFace{};
  if (own) own->bytes = new (std::nothrow) unsigned char[source->size];
  if (!own || !own->bytes) {
    delete own;
    return nullptr;
  }
  std::memcpy(own->bytes, source->bytes, source->size);
  if (FT_New_Memory_Face(gFreeType, own->bytes, FT_Long(source->size), FT_Long(source->faceIndex), &own->face)) {
    delete[] own->bytes;
    delete own;
    return nullptr;
  }
  return own;
}

void RoundedBox(cairo_t *cr, double x, double y, double w, double h, const uint32_t level[4]) {
  if (w < 0) x += w, w = -w;
  if (h < 0) y += h, h = -h;
  // Levels are per cent of half the shorter side: top-left, bottom-left, bottom-right, top-right.
  double r[4];
  for (int i = 0; i < 4; i++) r[i] = std::min(level[i], 100u) / 100.0 * std::min(w, h) / 2;
  const double quarter = M_PI / 2;
  gCairo->cairo_new_sub_path(cr);
  gCairo->cairo_move_to(cr, x + r[0], y);
  if (r[3] > 0) gCairo->cairo_arc(cr, x + w - r[3], y + r[3], r[3], -quarter, 0);
  else gCairo->cairo_line_to(cr, x + w, y);
  if (r[2] > 0) gCairo->cairo_arc(cr, x + w - r[2], y + h - r[2], r[2], 0, quarter);
  else gCairo->cairo_line_to(cr, x + w, y + h);
  if (r[1] > 0) gCairo->cairo_arc(cr, x + r[1], y + h - r[1], r[1], quarter, 2 * quarter);
  else gCairo->cairo_line_to(cr, x, y + h);
  if (r[0] > 0) gCairo->cairo_arc(cr, x + r[0], y + r[0], r[0], 2 * quarter, 3 * quarter);
  else gCairo->cairo_line_to(cr, x, y);
  gCairo->cairo_close_path(cr);
}

// How far an arc turns from start to end (degrees) in its direction: an end behind the start
// counts from the start's next turn, and more than one turn draws one turn, so that the work
// does not grow with the numbers.
double ArcSweep(double start, double end, bool clockwise) {
  double sweep = clockwise ? end - start : start - end;
  if (sweep < 0) {
    sweep = std::fmod(sweep, 360.0);
    if (sweep < 0) sweep += 360;
  }
  return std::min(sweep, 360.0);
}

// cairo keeps points in 24.8 fixed point, +-2^23 pixels, and wraps what lies beyond; the steps
// it splits a round shape into grow without bound with its size in pixels (an arc's or a round
// pen's). Points past +-2^22 pixels and round shapes past 2^22 pixels across are refused rather
// than drawn wrongly or forever (an arc about a point in range then stays in range).
constexpr double kLargestRound = 1 << 22;

// Whether the user-space points land within cairo's range.
bool InRange(cairo_t *cr, const double *v, int n) {
  for (int i = 0; i + 1 < n; i += 2) {
    double x = v[i], y = v[i + 1];
    gCairo->cairo_user_to_device(cr, &x, &y);
    if (!(std::fabs(x) <= kLargestRound && std::fabs(y) <= kLargestRound)) return false;
  }
  return true;
}

// How far the current matrix stretches a unit length at most (its norm, never below the
// largest stretch).
double MatrixStretch(cairo_t *cr) {
  cairo_matrix_t m;
  gCairo->cairo_get_matrix(cr, &m);
  return std::sqrt(m.xx * m.xx + m.xy * m.xy + m.yx * m.yx + m.yy * m.yy);
}

// False when the arc's radii make no drawable scale.
bool EllipticArc(cairo_t *cr, double cx, double cy, double rx, double ry, double start, double end, bool clockwise,
                 bool joinCurrent) {
  if (!(rx > 0 && ry > 0)) return true;
  if (!std::isfinite(rx * ry)) return false;
  if (!(rx * ry > 0)) return true;  // too small to be seen
  const double sweep = ArcSweep(start, end, clockwise);
  // The start brought into one turn: far angles keep their place, and the sum below stays exact
  // enough.
  start = std::fmod(start, 360.0);
  end = clockwise ? start + sweep : start - sweep;
  if (!joinCurrent) gCairo->cairo_new_sub_path(cr);
  gCairo->cairo_save(cr);
  gCairo->cairo_translate(cr, cx, cy);
  gCairo->cairo_scale(cr, rx, ry);
  if (!(MatrixStretch(cr) <= kLargestRound)) {
    gCairo->cairo_restore(cr);
    return false;
  }
  // Angles in degrees; with y growing downwards cairo's positive direction turns clockwise.
  const double a = start * M_PI / 180, b = end * M_PI / 180;
  if (clockwise) gCairo->cairo_arc(cr, 0, 0, 1, a, b);
  else gCairo->cairo_arc_negative(cr, 0, 0, 1, a, b);
  gCairo->cairo_restore(cr);
  return true;
}

// Font sizes past this draw nothing: no font of the player is that large.
constexpr uint32_t kLargestFontSize = 32767;

// False when the text's letters would be too large for cairo's range.
bool TextOutline(cairo_t *cr, uint32_t font, uint32_t size, const char *text) {
  if (font == 0 || font > uint32_t(kFontSlots) || !gFonts[font]) return true;
  if (size == 0 || size > kLargestFontSize) return true;
  if (!(MatrixStretch(cr) * size <= kLargestRound)) return false;
  gCairo->cairo_set_font_face(cr, gFonts[font]);
  gCairo->cairo_set_font_size(cr, size);
  // Outlines are not fitted to the pixel grid: the path may be moved, scaled or turned later.
  cairo_font_options_t *options = gCairo->cairo_font_options_create();
  gCairo->cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  gCairo->cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  gCairo->cairo_set_font_options(cr, options);
  gCairo->cairo_font_options_destroy(options);
  if (!gCairo->cairo_has_current_point(cr)) {
    cairo_font_extents_t fe;
    gCairo->cairo_font_extents(cr, &fe);
    gCairo->cairo_move_to(cr, 0, fe.ascent);
  }
  gCairo->cairo_text_path(cr, text);
  return true;
}

bool AllFinite(const double *v, int n) {
  for (int i = 0; i < n; i++)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// The stream as cairo's current path, every coordinate moved by (dx, dy). False for an opcode
// it does not know, or a number that is NaN or infinite (cairo's own checks would abort the
// process on some of them).
bool BuildPath(cairo_t *cr, const uint8_t *commands, double dx, double dy) {
  gCairo->cairo_new_path(cr);
  if (!std::isfinite(dx) || !std::isfinite(dy)) return false;
  qmPathCursor at{const_cast<uint8_t *>(commands)};
  uint32_t previous = PATHOP_END;
  for (qmPathCommand c; NextPathCommand(&at, &c); previous = c.op) {
    if (c.op == PATHOP_END) return true;
    // Points count from (dx, dy); a relative command's from the current point, when there is one.
    double bx = dx, by = dy;
    if (c.relative && gCairo->cairo_has_current_point(cr)) gCairo->cairo_get_current_point(cr, &bx, &by);
    double *v = c.numbers;
    for (int i = 0; i + 1 < c.pointCount; i += 2) v[i] += bx, v[i + 1] += by;
    if (!AllFinite(v, c.numberCount) || !InRange(cr, v, c.pointCount)) return false;
    switch (c.op) {
    case PATHOP_MOVE: gCairo->cairo_move_to(cr, v[0], v[1]); break;
    case PATHOP_LINE: gCairo->cairo_line_to(cr, v[0], v[1]); break;
    case PATHOP_CURVE: gCairo->cairo_curve_to(cr, v[0], v[1], v[2], v[3], v[4], v[5]); break;
    case PATHOP_SUBPATH: gCairo->cairo_new_sub_path(cr); break;
    case PATHOP_CLOSE: gCairo->cairo_close_path(cr); break;
    case PATHOP_ARC:
      // A move just before joins the arc to it (a pie slice); otherwise the arc starts apart.
      if (!EllipticArc(cr, v[0], v[1], v[2], v[3], v[4], v[5], c.words[0] != 0, previous == PATHOP_MOVE)) return false;
      break;
    case PATHOP_BOX: {
      const double corners[8] = {v[0], v[1], v[0] + v[2], v[1], v[0] + v[2], v[1] + v[3], v[0], v[1] + v[3]};
      if (!AllFinite(corners, 8) || !InRange(cr, corners, 8)) return false;
      RoundedBox(cr, v[0], v[1], v[2], v[3], c.words);
      break;
    }
    case PATHOP_TEXT:
      if (!TextOutline(cr, c.words[0], c.words[1], c.text)) return false;
      break;
    }
  }
  return false;
}

bool DashesUsable(const qmVectorStyle *s) {
  if (s->dashCount <= 0 || !s->dashes) return false;
  bool any = false;
  for (int32_t i = 0; i < s->dashCount; i++) {
    if (!(s->dashes[i] >= 0) || !std::isfinite(s->dashes[i])) return false;
    any = any || s->dashes[i] > 0;
  }
  return any;
}

// The style's settings, each brought into what cairo takes. False when the pen, through the
// current matrix, is too large to draw.
bool ApplyStyle(cairo_t *cr, const qmVectorStyle *s, int32_t lineWidth) {
  gCairo->cairo_set_line_join(cr, cairo_line_join_t(std::clamp(s->join, 0, 2)));
  gCairo->cairo_set_line_cap(cr, cairo_line_cap_t(std::clamp(s->cap, 0, 2)));
  gCairo->cairo_set_fill_rule(cr, cairo_fill_rule_t(std::clamp(s->fillRule, 0, 1)));
  gCairo->cairo_set_line_width(cr, std::max(lineWidth, 1));
  gCairo->cairo_set_antialias(cr, s->antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  if (DashesUsable(s)) gCairo->cairo_set_dash(cr, s->dashes, s->dashCount, std::isfinite(s->dashOffset) ? s->dashOffset : 0);
  return MatrixStretch(cr) * std::max(lineWidth, 1) <= kLargestRound;
}

// A context for measuring: a surface of one pixel, which no drawing touches.
struct Measure {
  cairo_surface_t *surface = gCairo->cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t *cr = gCairo->cairo_create(surface);
  ~Measure() {
    gCairo->cairo_destroy(cr);
    gCairo->cairo_surface_destroy(surface);
  }
  bool Ok() const { return gCairo->cairo_status(cr) == CAIRO_STATUS_SUCCESS; }
};

}  // namespace

QM_EXPORT int InitPlugin(qmPluginInfo *info, const qmHostTable *, const char *) {
  info->features = PLUGINFEAT_VECTOR;
  info->version = 1;
  info->revision = 0;
  info->name = "vectorcairo";
  info->info1 = "Quenmoor team";
  info->info2to8[0] = "Vector paths drawn by cairo";
  return 1;
}

QM_EXPORT void ClosePlugin(void) {
  if (!gCairo) return;  // no font was made without it
  for (cairo_font_face_t *&f : gFonts) {
    if (f) gCairo->cairo_font_face_destroy(f);
    f = nullptr;
  }
}

QM_EXPORT int32_t GetPathExtents(qmPathExtentsRequest *q) {
  if (!q || !q->commands || !q->style || !CairoReady()) return 0;
  Measure m;
  if (!m.Ok()) return 0;
  if (!ApplyStyle(m.cr, q->style, q->lineWidth)) return 0;
  if (!BuildPath(m.cr, q->commands, q->offsetX, q->offsetY)) return 0;
  if (q->fill) gCairo->cairo_fill_extents(m.cr, &q->x1, &q->y1, &q->x2, &q->y2);
  else gCairo->cairo_stroke_extents(m.cr, &q->x1, &q->y1, &q->x2, &q->y2);
  const double box[4] = {q->x1, q->y1, q->x2, q->y2};
  return m.Ok() && AllFinite(box, 4) ? 1 : 0;
}

QM_EXPORT int32_t DrawPath(qmDrawPathRequest *q) {
  if (!q || !q->commands || !q->style || !q->alpha || !q->matrix) return 0;
  if (q->width < 1 || q->height < 1 || q->bytesPerRow < q->width || q->bytesPerRow % 4) return 0;
  const double place[6] = {q->offsetX, q->offsetY, q->originX, q->originY, q->matrix[4], q->matrix[5]};
  if (!AllFinite(q->matrix, 4) || !AllFinite(place, 6) || !CairoReady()) return 0;
  cairo_surface_t *surface =
      gCairo->cairo_image_surface_create_for_data(q->alpha, CAIRO_FORMAT_A8, q->width, q->height, q->bytesPerRow);
  cairo_t *cr = gCairo->cairo_create(surface);
  const double *m = q->matrix;
  cairo_matrix_t mx;
  gCairo->cairo_matrix_init(&mx, m[0], m[1], m[2], m[3], m[4] + q->offsetX, m[5] + q->offsetY);
  gCairo->cairo_set_matrix(cr, &mx);
  gCairo->cairo_translate(cr, -q->originX, -q->originY);
  bool ok = ApplyStyle(cr, q->style, q->lineWidth);
  // The colour's top byte is its transparency.
  gCairo->cairo_set_source_rgba(cr, 0, 0, 0, (255 - (q->color >> 24)) / 255.0);
  ok = ok && BuildPath(cr, q->commands, 0, 0);
  if (ok) {
    if (q->fill) gCairo->cairo_fill(cr);
    else gCairo->cairo_stroke(cr);
  }
  ok = ok && gCairo->cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  gCairo->cairo_destroy(cr);
  gCairo->cairo_surface_flush(surface);
  gCairo->cairo_surface_destroy(surface);
  return ok ? 1 : 0;
}

namespace {

// One pass of TranslatePath over the stream: with apply false it only checks that every moved
// coordinate stays a number (so that a refused move leaves the stream as it was).
bool MoveStream(uint8_t *commands, double dx, double dy, bool apply) {
  qmPathCursor at{commands};
  bool hasPoint = false;
  for (qmPathCommand c; NextPathCommand(&at, &c);) {
    if (c.op == PATHOP_END) return true;
    // A relative command moves with the path only where it counts from the origin.
    if (!c.relative || !hasPoint) {
      for (int i = 0; i + 1 < c.pointCount; i += 2) {
        const double p[2] = {c.numbers[i] + dx, c.numbers[i + 1] + dy};
        if (!AllFinite(p, 2)) return false;
        if (apply) std::memcpy(c.numberPlaces[i], &p[0], 8), std::memcpy(c.numberPlaces[i + 1], &p[1], 8);
      }
    }
    // Every command but these two leaves a current point.
    if (c.op == PATHOP_SUBPATH) hasPoint = false;
    else if (c.op != PATHOP_CLOSE) hasPoint = true;
  }
  return false;
}

}  // namespace

QM_EXPORT int32_t TranslatePath(qmTranslatePathRequest *q) {
  if (!q || !q->commands || !std::isfinite(q->dx) || !std::isfinite(q->dy)) return 0;
  if (!MoveStream(q->commands, q->dx, q->dy, false)) return 0;
  return MoveStream(q->commands, q->dx, q->dy, true) ? 1 : 0;
}

QM_EXPORT int32_t GetCurrentPoint(const uint8_t *commands, const qmVectorStyle *style, double *x, double *y) {
  if (!commands || !style || !x || !y || !CairoReady()) return 0;
  Measure m;
  if (!m.Ok() || !BuildPath(m.cr, commands, 0, 0)) return 0;
  *x = *y = 0;
  if (gCairo->cairo_has_current_point(m.cr)) gCairo->cairo_get_current_point(m.cr, x, y);
  return std::isfinite(*x) && std::isfinite(*y) ? 1 : 0;
}

QM_EXPORT void *CreateVectorFont(const qmVectorFontSource *source) {
  if (!source || !CairoReady()) return nullptr;
  int slot = 1;
  while (slot <= kFontSlots && gFonts[slot]) slot++;
  if (slot > kFontSlots) return nullptr;
  OwnFace *own = OpenOwnFace(source);
  if (!own) return nullptr;
  cairo_font_face_t *f = gCairo->cairo_ft_font_face_create_for_ft_face(own->face, 0);
  if (gCairo->cairo_font_face_status(f) != CAIRO_STATUS_SUCCESS ||
      gCairo->cairo_font_face_set_user_data(f, &kOwnFaceKey, own, DropOwnFace) != CAIRO_STATUS_SUCCESS) {
    gCairo->cairo_font_face_destroy(f);
    DropOwnFace(own);
    return nullptr;
  }
  gFonts[slot] = f;
  return reinterpret_cast<void *>(uintptr_t(slot));
}

QM_EXPORT void FreeVectorFont(void *font) {
  const auto slot = uintptr_t(font);
  if (slot == 0 || slot > uintptr_t(kFontSlots) || !gFonts[slot]) return;
  gCairo->cairo_font_face_destroy(gFonts[slot]);
  gFonts[slot] = nullptr;
}

// The text library opens and closes its fonts itself.
QM_EXPORT void *OpenFont(const char *, int32_t) { return nullptr; }
QM_EXPORT void CloseFont(void *) {}
