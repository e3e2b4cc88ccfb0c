// The pixels of a one-pixel line, walked one step at a time. The window's direct drawing and the
// pictures' line drawing both take their pixels from this walk, so that a line drawn into a
// picture and into the window at once lands on the same pixels in both.
#pragma once
#include <cstdint>

// A rectangle that a line is cut to: x, y, width, height.
struct qmLineClip {
  int32_t x, y, width, height;
};

// A line from (x1, y1) to (x2, y2), both ends included, walks its longer axis (x when both are
// as long) from the end where that axis is smaller; the other axis moves by one step whenever the
// error is not negative. The error starts at 2 short - long and grows by 2 short, or by
// 2 (short - long) when the other axis moves.
struct qmLineWalk {
  bool steep;         // y is the longer axis
  int64_t along;      // position on the longer axis
  int64_t across;     // position on the other one
  int64_t acrossStep; // +1 or -1
  int64_t err, stay, move;
  int64_t left;       // steps still to come after the current one

  int64_t X() const { return steep ? across : along; }
  int64_t Y() const { return steep ? along : across; }
  void Next() {
    if (err < 0) {
      err += stay;
    } else {
      err += move;
      across += acrossStep;
    }
    along++;
    left--;
  }
};

// Starts the walk at the first of its steps whose position on the longer axis lies inside the
// clip, with the position and error that the whole walk has there: the pixels are those of the
// whole line, however it is cut. False when no step does (and for an empty clip).
inline bool StartLineWalk(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const qmLineClip &clip, qmLineWalk *w) {
  if (clip.width < 1 || clip.height < 1) return false;
  const int64_t dx = x2 > x1 ? int64_t(x2) - x1 : int64_t(x1) - x2;
  const int64_t dy = y2 > y1 ? int64_t(y2) - y1 : int64_t(y1) - y2;
  w->steep = dx < dy;
  int64_t along0, across0, alongEnd, acrossEnd, low, size;
  if (w->steep) {
    const bool swap = y1 > y2;
    along0 = swap ? y2 : y1, across0 = swap ? x2 : x1, alongEnd = swap ? y1 : y2, acrossEnd = swap ? x1 : x2;
    low = clip.y, size = clip.height;
  } else {
    const bool swap = x1 > x2;
    along0 = swap ? x2 : x1, across0 = swap ? y2 : y1, alongEnd = swap ? x1 : x2, acrossEnd = swap ? y1 : y2;
    low = clip.x, size = clip.width;
  }
  const int64_t length = alongEnd - along0, rise = w->steep ? dx : dy;
  const int64_t first = low - along0 > 0 ? low - along0 : 0;
  const int64_t last = low + size - 1 - along0 < length ? low + size - 1 - along0 : length;
  if (first > last) return false;
  // After k steps the other axis has moved by (2 rise k + length) / (2 length), rounded down;
  // the products need more than 64 bits, the error itself stays small.
  const int64_t moved = length == 0 ? 0 : int64_t((__int128(2) * rise * first + length) / (__int128(2) * length));
  w->acrossStep = acrossEnd >= across0 ? 1 : -1;
  w->along = along0 + first;
  w->across = across0 + w->acrossStep * moved;
  w->err = int64_t(__int128(2) * rise - length + __int128(2) * rise * first - __int128(2) * length * moved);
  w->stay = 2 * rise;
  w->move = 2 * (rise - length);
  w->left = last - first;
  return true;
}

// Calls plot(x, y) for each pixel of the line inside the clip, in the walk's order. Once the other
// axis has left the clip in the direction it moves, no later pixel can come back into it.
template <class Plot>
void WalkLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const qmLineClip &clip, Plot &&plot) {
  qmLineWalk w;
  if (!StartLineWalk(x1, y1, x2, y2, clip, &w)) return;
  const int64_t low = w.steep ? clip.x : clip.y;
  const int64_t high = low + (w.steep ? clip.width : clip.height) - 1;
  for (;;) {
    if (w.across >= low && w.across <= high) plot(int32_t(w.X()), int32_t(w.Y()));
    else if (w.acrossStep > 0 ? w.across > high : w.across < low) return;
    if (w.left == 0) return;
    w.Next();
  }
}
