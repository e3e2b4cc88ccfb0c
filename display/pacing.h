// Frame pacing: the frame-rate limit and the end of a frame.
#pragma once
#include <cstdint>

struct qmScene;

// Presents what other threads queued for the windows, brings the scene's current display's
// window up to date and waits out the rest of the frame time of the frame-rate limit (the
// screen's refresh rate without one).
void FlushDisplayFrame(const qmScene *scene);
// The milliseconds of the frame's rest that a loop paced by frames waits out with the event pump
// running, so that a quit (a key, the close box) ends it at once: 0 when the rest is short (under
// 50 ms), else all of it but the last 10, which FlushDisplayFrame's own sleep keeps for the pace.
uint32_t FrameMillisToPump(const qmScene *scene);
// n frames per second; 0 or less switches the limit off.
void SetFrameRateLimit(int32_t n);
// The rate frames are paced at: the limit, or the screen's refresh rate without one.
int32_t GetFrameRateLimit();
