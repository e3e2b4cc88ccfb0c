#include "platform/eventpump.h"

#include <ctime>

#include "platform/desktop.h"
#include "platform/present.h"
#include "platform/process.h"
#include "platform/sdl/sdl_internal.h"
#include "platform/timers.h"
#include "runtime/errcodes.h"

namespace {
constexpr uint64_t kQuietPumpMicros = 10000;    // a pump this soon after the last one with nothing queued does little
constexpr uint64_t kLineCheckMicros = 4000;     // the per-line check pumps at most this often
constexpr uint64_t kSecondMicros = 1000000;  // the clients' once-a-second upkeep
constexpr uint64_t kIdleWaitCapMicros = 1000000;  // a deferred frame or a timer ends the wait sooner

// The per-line clock: the coarse monotonic clock costs a few nanoseconds, and a tick of a few
// milliseconds is all the throttle needs.
inline uint64_t LineCheckMicros() {
  if (!DesktopClockIsReal()) return DesktopMicros();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

// Takes the first queued event that is not a wake-up.
bool TakeSystemEvent(SDL_Event *e) {
  qmSdlState &sdl = SdlState();
  while (SDL_PeepEvents(e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
    if (e->type != sdl.desktop.wakeEventType) return true;
    sdl.wakePending.store(0, std::memory_order_relaxed);
  }
  return false;
}

// The quit keys the window handler saw since the last full pump, against the script's switches.
bool EvaluateQuitKeys() {
  qmSdlState &sdl = SdlState();
  bool quit = false;
  for (qmPlatformWindow *pw = sdl.windows; pw; pw = pw->next) {
    if (pw->escapeSeen && sdl.desktop.escapeQuit) quit = true;
    if (pw->ctrlCSeen && sdl.desktop.ctrlCQuit) quit = true;
    pw->ctrlCSeen = 0;
    pw->escapeSeen = 0;
  }
  return quit;
}

void FlushUpdates(const qmPumpClient *client) {
  if (client && client->flushUpdates) client->flushUpdates(client->data);
}

void ReportEndOfRun(const qmPumpClient *client) {
  if (!client || !client->report) return;
  qmPlatformReport r{};
  r.kind = REPORT_ENDRUN;
  r.micros = DesktopMicros();
  client->report(client->data, &r);
}
}  // namespace

bool PlatformQuitRequested() { return SdlState().stickyQuit.load(std::memory_order_relaxed) != 0; }

namespace {
// What every pump answers: the desktop's sticky quit, or a quit signal, which each caller
// treats alike (a wait that only pumps must end on SIGTERM as on the close box).
int QuitAnswer() { return PlatformQuitRequested() || IsQuitRequested() ? 1 : 0; }
}  // namespace

bool QuitRequestQueued(int (*closeEnds)(void *data, void *owner), void *data) {
  if (QuitAnswer()) return true;
  qmSdlState &sdl = SdlState();
  if (!sdl.desktop.started || SDL_ThreadID() != sdl.pumpThread) return false;
  const uint64_t now = LineCheckMicros();
  if (now < sdl.nextQueueLook) return false;
  sdl.nextQueueLook = now + kLineCheckMicros;
  SDL_PumpEvents();
  auto ends = [&](void *owner) { return !closeEnds || closeEnds(data, owner) != 0; };
  if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0 && ends(nullptr)) return true;
  SDL_Event events[256];
  const int n = SDL_PeepEvents(events, 256, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
  for (int i = 0; i < n; i++) {
    if (events[i].window.event != SDL_WINDOWEVENT_CLOSE) continue;
    if (const qmPlatformWindow *pw = FindWindowById(events[i].window.windowID); pw && ends(pw->owner)) return true;
  }
  return false;
}

int32_t PlatformQuitSwitch(int32_t selector) {
  qmSdlState &sdl = SdlState();
  switch (selector) {
  case PLATATTR_CTRLCQUIT: return sdl.desktop.ctrlCQuit;
  case PLATATTR_LEFTMOUSEQUIT: return sdl.desktop.leftMouseQuit;
  case PLATATTR_ESCAPEQUIT: return sdl.desktop.escapeQuit;
  default: return 0;
  }
}

int PumpPlatformEvents(const qmPumpClient *client) {
  qmSdlState &sdl = SdlState();
  uint64_t now = DesktopMicros();
  ServicePlatformTimers();
  bool queued = false;
  if (sdl.desktop.started) {
    SDL_PumpEvents();
    DrainMouseMotion(client);
    queued = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0;
  } else {
    sdl.wakePending.store(0, std::memory_order_relaxed);  // no queue to carry the wake-up
  }
  if (!queued && now - sdl.lastPump < kQuietPumpMicros) {
    FlushUpdates(client);
    PushPendingWindowUpdates();
    const int result = QuitAnswer();
    if (result) ReportEndOfRun(client);
    return result;
  }

  FlushUpdates(client);
  SDL_Event e;
  bool quit = queued && TakeSystemEvent(&e) && HandleSystemEvent(&e, client);
  if (EvaluateQuitKeys()) quit = true;
  const int secondDue = now - sdl.lastSecond >= kSecondMicros ? 1 : 0;
  if (secondDue) sdl.lastSecond = now;
  if (client && client->endPass && client->endPass(client->data, secondDue)) quit = true;
  if (quit) sdl.stickyQuit.store(1, std::memory_order_relaxed);
  int result = QuitAnswer();
  if (result) ReportEndOfRun(client);
  PushPendingWindowUpdates();
  sdl.lastPump = now;
  return result;
}

int PumpPlatformEventsIfDue(const qmPumpClient *client) {
  qmSdlState &sdl = SdlState();
  uint64_t now = LineCheckMicros();
  if (now < sdl.nextLineCheck && sdl.wakePending.load(std::memory_order_relaxed) == 0) return QuitAnswer();
  sdl.nextLineCheck = now + kLineCheckMicros;
  return PumpPlatformEvents(client);
}

namespace {
// Waits until a system event is queued or `limit` microseconds have passed, waking for timers
// and deferred frames on the way. True when an event is queued or a timer fired.
bool WaitForEventOrTime(uint64_t limit) {
  uint64_t start = DesktopMicros();
  for (;;) {
    if (ServicePlatformTimers()) return true;
    if (IsQuitRequested()) return true;  // a signal: the caller's pump must get to see it
    uint64_t now = DesktopMicros();
    uint64_t passed = now - start;
    if (passed >= limit) return false;
    uint64_t wait = limit - passed;
    uint64_t timer = MicrosToNextTimer();
    if (timer < wait) wait = timer;
    if (wait > kIdleWaitCapMicros) wait = kIdleWaitCapMicros;
    int ms = int((wait + 999) / 1000);
    if (!SdlState().desktop.started) {
      DesktopSleepMicros(uint32_t(wait));
      continue;
    }
    PushPendingWindowUpdates();
    // On a test's clock the window system's own wait would not move the time: the wait looks
    // once and then passes on that clock.
    if (!DesktopClockIsReal()) {
      if (SDL_WaitEventTimeout(nullptr, 0)) return true;
      DesktopSleepMicros(uint32_t(wait));
      continue;
    }
    if (SDL_WaitEventTimeout(nullptr, ms)) return true;
  }
}
}  // namespace

uint32_t WaitPlatformEvent() {
  WaitForEventOrTime(UINT64_MAX);
  return 0;
}

void WakeMainLoop() {
  qmSdlState &sdl = SdlState();
  if (sdl.wakePending.exchange(1, std::memory_order_acq_rel) != 0) return;  // one queued wake-up is enough
  if (!sdl.desktop.started) return;
  SDL_Event e{};
  e.type = sdl.desktop.wakeEventType;
  SDL_PushEvent(&e);
}

uint32_t WaitWithEventTimer(const qmPumpClient *client, uint32_t ms) {
  uint64_t end = DesktopMicros() + uint64_t(ms) * 1000u;
  for (;;) {
    uint64_t now = DesktopMicros();
    if (now >= end) return 0;
    WaitForEventOrTime(end - now);
    if (DesktopMicros() >= end) return 0;
    if (PumpPlatformEvents(client)) return ERR_USERABORT;
    if (IsQuitRequested()) {
      ReportEndOfRun(client);
      return ERR_USERABORT;
    }
  }
}
