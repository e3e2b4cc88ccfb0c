/*
 * Keeps interval and one-shot timers in a single creation-ordered list in the desktop state.
 * ControlPlatformTimer adds, removes or changes a timer by kind and owner. ServicePlatformTimers
 * marks every timer whose deadline has passed as fired. A walk through the fired timers starts by
 * passing null to NextFiredTimer, which services first, and goes on with the node each call
 * returns until it returns null. MicrosToNextTimer tells how long a wait may last before the next
 * deadline.
 */
#include "platform/timers.h"

#include "platform/memory.h"
#include "platform/sdl/sdl_internal.h"
#include "runtime/errcodes.h"

namespace {

bool SameOwner(const qmObjectId &a, const qmObjectId &b) { return a.id == b.id && a.handle == b.handle; }

// Zero milliseconds counts as one, so a zero period cannot make an interval timer due on every
// pass: 0 gives 1000 µs, 20 gives 20000 µs.
uint64_t PeriodOf(uint32_t ms) { return uint64_t(ms ? ms : 1) * 1000u; }

void Unlink(qmPlatformTimer *node) {
  for (qmPlatformTimer **p = &SdlState().timers; *p; p = &(*p)->next) {
    if (*p == node) {
      *p = node->next;
      return;
    }
  }
}

uint32_t AddTimer(uint32_t kind, const qmObjectId *owner, uint32_t ms) {
  auto *t = static_cast<qmPlatformTimer *>(MemAlloc(sizeof(qmPlatformTimer), 1));
  if (!t) return ERR_MEM;
  t->kind = kind;
  t->owner = *owner;
  t->period = PeriodOf(ms);
  uint64_t now = DesktopMicros();
  // An interval timer is due at once, so the next service fires it; a one-shot first waits one
  // period.
  t->deadline = kind == TIMER_INTERVAL ? now : now + t->period;
  qmPlatformTimer **tail = &SdlState().timers;
  while (*tail) tail = &(*tail)->next;
  *tail = t;
  return 0;
}
}  // namespace

// Unknown operations, and a remove or change that finds no timer, still return 0.
uint32_t ControlPlatformTimer(uint32_t op, const qmObjectId *owner, uint32_t ms) {
  switch (op) {
  case TIMEROP_ADDINTERVAL: return AddTimer(TIMER_INTERVAL, owner, ms);
  case TIMEROP_ADDONESHOT: return AddTimer(TIMER_ONESHOT, owner, ms);
  case TIMEROP_REMOVEINTERVAL:
  case TIMEROP_REMOVEONESHOT: {
    qmPlatformTimer *next;
    // Only the first timer of this kind and owner in the list is removed.
    qmPlatformTimer *t = FindPlatformTimer(op == TIMEROP_REMOVEINTERVAL ? TIMER_INTERVAL : TIMER_ONESHOT, owner, &next);
    if (t) {
      Unlink(t);
      MemFree(t);
    }
    return 0;
  }
  case TIMEROP_CHANGEINTERVAL: {
    qmPlatformTimer *next;
    qmPlatformTimer *t = FindPlatformTimer(TIMER_INTERVAL, owner, &next);
    if (t) {
      t->period = PeriodOf(ms);
      // A changed interval restarts: it is due at once, and a firing not yet taken is dropped.
      t->deadline = DesktopMicros();
      t->fired = 0;
    }
    return 0;
  }
  default: return 0;
  }
}

qmPlatformTimer *FindPlatformTimer(uint32_t kind, const qmObjectId *owner, qmPlatformTimer **next) {
  for (qmPlatformTimer *t = SdlState().timers; t; t = t->next) {
    if (t->kind == kind && SameOwner(t->owner, *owner)) {
      if (next) *next = t->next;
      return t;
    }
  }
  if (next) *next = nullptr;
  return nullptr;
}

// An unfired node leaves kind at TIMER_NOTFIRED but still returns the next node, so callers keep
// walking until null; next is read before a one-shot is freed.
qmPlatformTimer *NextFiredTimer(qmPlatformTimer *node, uint32_t *kind, qmObjectId *owner) {
  if (!node) {
    ServicePlatformTimers();
    node = SdlState().timers;
  }
  *kind = TIMER_NOTFIRED;
  if (!node) return nullptr;
  qmPlatformTimer *next = node->next;
  if (!node->fired) return next;
  *owner = node->owner;
  if (node->kind == TIMER_ONESHOT) {
    *kind = TIMER_ONESHOT;
    Unlink(node);
    MemFree(node);
  } else {
    *kind = TIMER_INTERVAL;
    node->fired = 0;
  }
  return next;
}

bool ServicePlatformTimers() {
  qmSdlState &sdl = SdlState();
  if (!sdl.timers) return false;
  uint64_t now = DesktopMicros();
  bool any = false;
  for (qmPlatformTimer *t = sdl.timers; t; t = t->next) {
    if (t->deadline > now) continue;
    t->fired = 1;
    any = true;
    if (t->kind == TIMER_ONESHOT) {
      // Never due again, and skipped by MicrosToNextTimer, until NextFiredTimer frees it.
      t->deadline = UINT64_MAX;
    } else {
      // One firing per period; a timer left far behind (a long handler) restarts from now
      // instead of firing a burst of catch-up ticks.
      t->deadline += t->period;
      // Period 10000, deadline 100000, now 135000: the sum 110000 is still past, so the deadline
      // becomes 145000.
      if (t->deadline <= now) t->deadline = now + t->period;
    }
  }
  return any;
}

uint64_t MicrosToNextTimer() {
  uint64_t now = DesktopMicros();
  uint64_t best = UINT64_MAX;
  for (qmPlatformTimer *t = SdlState().timers; t; t = t->next) {
    if (t->deadline == UINT64_MAX) continue;
    // An overdue timer gives 0; with nothing due the result stays UINT64_MAX.
    uint64_t left = t->deadline > now ? t->deadline - now : 0;
    if (left < best) best = left;
  }
  return best;
}

void FreeAllPlatformTimers() {
  qmSdlState &sdl = SdlState();
  while (sdl.timers) {
    qmPlatformTimer *next = sdl.timers->next;
    MemFree(sdl.timers);
    sdl.timers = next;
  }
}
