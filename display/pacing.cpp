#include "display/pacing.h"

#include "display/display.h"
#include "display/displayops.h"
#include "display/displaywindow.h"
#include "display/scene.h"
#include "platform/desktop.h"
#include "platform/present.h"

void FlushDisplayFrame(const qmScene *scene) {
  if (!scene || !scene->current) return;
  // A loop paced by frames may never pump: the pictures other threads queued (a playing video's)
  // go out with the frame.
  FlushDisplayUpdates(scene);
  FlushDisplayWindow(scene->current);
}

uint32_t FrameMillisToPump(const qmScene *scene) {
  constexpr uint32_t kPumpedWaitFrom = 50, kPreciseTail = 10;
  const uint32_t ms = scene && scene->current ? WindowFrameMicrosLeft(scene->current->platform) / 1000u : 0;
  return ms >= kPumpedWaitFrom ? ms - kPreciseTail : 0;
}

void SetFrameRateLimit(int32_t n) { SetPlatformAttr(PLATATTR_FRAMERATE, n > 0 ? n : 0); }

int32_t GetFrameRateLimit() { return GetCurrentFrameRate(); }
