#include "player/vectorcairo/path_stream.h"

#include <cstring>

#include "graphics/vectorpath.h"

namespace {

// The operands of each opcode, in stream order: r the relative flag (a word), p a number that is
// a coordinate of a point, n any other number, w a word, s a string. In step with the opcodes of
// graphics/vectorpath.h; no layout has more numbers or words than qmPathCommand holds.
struct Layout {
  uint32_t op;
  const char *operands;
};
constexpr Layout kLayouts[] = {
    {PATHOP_END, ""},
    {PATHOP_MOVE, "rpp"},
    {PATHOP_LINE, "rpp"},
    {PATHOP_CURVE, "rpppppp"},
    {PATHOP_SUBPATH, ""},
    {PATHOP_CLOSE, ""},
    {PATHOP_ARC, "ppnnnnw"},
    {PATHOP_BOX, "ppnnwwww"},
    {PATHOP_TEXT, "wws"},
};

uint32_t ReadWord(uint8_t *&at) {
  uint32_t w;
  std::memcpy(&w, at, 4);
  at += 4;
  return w;
}

}  // namespace

bool NextPathCommand(qmPathCursor *cursor, qmPathCommand *out) {
  uint8_t *at = cursor->at;
  *out = {};
  out->op = ReadWord(at);
  const Layout *layout = nullptr;
  for (const Layout &l : kLayouts)
    if (l.op == out->op) layout = &l;
  if (!layout) return false;
  if (out->op == PATHOP_END) return true;
  for (const char *kind = layout->operands; *kind; kind++) {
    switch (*kind) {
    case 'r': out->relative = ReadWord(at); break;
    case 'w': out->words[out->wordCount++] = ReadWord(at); break;
    case 's':
      out->text = reinterpret_cast<const char *>(at);
      // The NUL kept and the whole padded to the next 4 bytes beyond it.
      at += ((std::strlen(out->text) + 1) & ~size_t(3)) + 4;
      break;
    default:  // 'p' and 'n': a double at a 4-byte boundary
      if (*kind == 'p') out->pointCount++;
      out->numberPlaces[out->numberCount] = at;
      std::memcpy(&out->numbers[out->numberCount++], at, 8);
      at += 8;
      break;
    }
  }
  cursor->at = at;
  return true;
}
