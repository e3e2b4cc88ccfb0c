/*
 * Runs a thread that calls tick every everyMs milliseconds, and at once when a quit is requested,
 * by polling a private stop pipe beside the process's quit pipe. StopQuitWatch writes to the stop
 * pipe and joins the thread before closing the pipe and freeing the record.
 */
#include "platform/quitwatch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/memory.h"
#include "platform/process.h"
#include "platform/thread.h"

struct qmQuitWatch {
  void (*tick)(void *ud, int quit);
  void *ud;
  int everyMs;
  int stop[2];  // a byte written here ends the watch at once
  qmThread *thread;
};

namespace {

void *WatchBody(void *record) {
  qmThread *t = GetThreadRecord(record);
  auto *w = static_cast<qmQuitWatch *>(GetThreadUserData(t));
  ThreadSignalStarted(t);
  bool quitSeen = false;
  for (;;) {
    // The quit pipe stays readable once marked: after its tick it is no longer waited on.
    pollfd p[2] = {{w->stop[0], POLLIN, 0}, {quitSeen ? -1 : QuitWaitHandle(), POLLIN, 0}};
    // Both a stop byte and the timeout come back here; a quit wakes the poll early.
    poll(p, 2, w->everyMs);
    if (p[0].revents) break;
    // Only the first tick after a quit passes 1. Later ticks pass 0, because quitSeen keeps the
    // quit pipe out of the poll.
    const bool quit = !quitSeen && IsQuitRequested();
    quitSeen = quitSeen || quit;
    w->tick(w->ud, quit ? 1 : 0);
  }
  ThreadWaitJoin(t);
  ThreadExit(t, 0);
  return nullptr;
}

}  // namespace

qmQuitWatch *StartQuitWatch(void (*tick)(void *ud, int quit), void *ud, uint32_t everyMs) {
  void *block = MemAlloc(sizeof(qmQuitWatch), 1);
  if (!block) return nullptr;
  auto *w = new (block) qmQuitWatch{tick, ud, int(everyMs), {-1, -1}, nullptr};
  if (pipe2(w->stop, O_CLOEXEC) != 0 || !(w->thread = ThreadStart("quitwatch", WatchBody, w, 0, 0, 0))) {
    for (int fd : w->stop)
      if (fd >= 0) close(fd);
    MemFree(w);
    return nullptr;
  }
  return w;
}

void StopQuitWatch(qmQuitWatch *w) {
  if (!w) return;
  const char byte = 1;
  // A write cut short by a signal is retried, so the thread gets its stop byte before the join.
  while (write(w->stop[1], &byte, 1) < 0 && errno == EINTR) {
  }
  ThreadJoin(w->thread);
  close(w->stop[0]);
  close(w->stop[1]);
  MemFree(w);
}
