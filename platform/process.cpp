#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/path.h"
#include "platform/time.h"

namespace {

struct PlatformState {
  int initialised;
  qmTimeval started;
};

// The process's own start and its quit signals, which a signal handler sets.
PlatformState gPlatform{};
// Read from every thread (the quit watch, sleeps); lock-free, so a signal handler may set it.
std::atomic<int> gQuitRequested{0};
static_assert(std::atomic<int>::is_always_lock_free);
volatile std::sig_atomic_t gQuitSignalled = 0;
// A pipe that holds a byte once a quit is requested: sleeps and the quit watch wait on its
// read end, so that a signal landing on any thread wakes them. Made once for the process.
int gQuitPipe[2] = {-1, -1};

void MarkQuitPipe() {
  if (gQuitPipe[1] < 0) return;
  const char byte = 1;
  const int saved = errno;  // a signal handler leaves errno as it found it
  [[maybe_unused]] ssize_t n = write(gQuitPipe[1], &byte, 1);  // full: a byte is there already
  errno = saved;
}

// The modal children of a dialog that the desktop library forks itself (its message box, and
// the dialog program it may try after it): one page shared with every child, so that a child
// can tell its number to the parent's signal handler. The process's: a fork is the process's,
// and the fork handler (installed once) and a quit signal's handler reach the page with no
// caller's state, so it is mapped once and kept.
constexpr int kModalChildren = 4;
struct ModalChildren {
  std::atomic<int> armed;  // the forks of the process make modal children
  std::atomic<int> ended;  // a quit came: a child forked now ends at once
  std::atomic<pid_t> parent;
  std::atomic<pid_t> child[kModalChildren];
};
ModalChildren *gModal = nullptr;

// In every child of a fork of this process: a modal one dies with the player.
void OnForkChild() {
  ModalChildren *m = gModal;
  if (!m || !m->armed.load()) return;
  if (m->ended.load()) _exit(1);
  for (auto &slot : m->child) {
    pid_t none = 0;
    if (slot.compare_exchange_strong(none, getpid())) break;
  }
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != m->parent.load()) _exit(1);  // the player went before the signal was set
}

// A quit ends the modal children, so that the wait for them in the desktop library returns.
void EndModalChildNow() {
  ModalChildren *m = gModal;
  if (!m || !m->armed.load()) return;
  m->ended.store(1);
  for (auto &slot : m->child)
    if (pid_t c = slot.load(); c > 0) kill(c, SIGKILL);
}

void DrainQuitPipe() {
  char buf[64];
  while (gQuitPipe[0] >= 0 && read(gQuitPipe[0], buf, sizeof buf) > 0) {
  }
}

// The first signal asks the script to end; a second one ends a process that did not listen.
void OnQuitSignal(int signal) {
  if (gQuitSignalled) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  gQuitSignalled = 1;
  RequestQuit();
}

}  // namespace

void RequestQuit() {
  gQuitRequested = 1;
  MarkQuitPipe();
  EndModalChildNow();
}

int BeginModalChild() {
  if (!gModal) {
    void *page = mmap(nullptr, sizeof(ModalChildren), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return 0;
    gModal = new (page) ModalChildren{};
    pthread_atfork(nullptr, nullptr, OnForkChild);
  }
  for (auto &slot : gModal->child) slot.store(0);
  gModal->parent.store(getpid());
  gModal->ended.store(IsQuitRequested() ? 1 : 0);
  gModal->armed.store(1);
  return 1;
}

void EndModalChild() {
  if (!gModal) return;
  gModal->armed.store(0);
  for (auto &slot : gModal->child) slot.store(0);
}

int IsQuitRequested() { return gQuitRequested != 0; }
void ClearQuitRequest() {
  gQuitRequested = 0;
  DrainQuitPipe();
}

int QuitWaitHandle() {
  if (gQuitPipe[0] < 0 && pipe2(gQuitPipe, O_CLOEXEC | O_NONBLOCK) != 0) gQuitPipe[0] = gQuitPipe[1] = -1;
  return gQuitPipe[0];
}

int SleepUnlessQuit(uint64_t micros) {
  const int fd = QuitWaitHandle();
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t end = uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u + micros;
  for (;;) {
    if (IsQuitRequested()) return 1;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t at = uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
    if (at >= end) return 0;
    const uint64_t left = end - at;
    const timespec wait{time_t(left / 1000000u), long(left % 1000000u) * 1000L};
    pollfd p{fd, POLLIN, 0};
    // Without the pipe the sleep still ends, a signal cutting it short is looked at above.
    if (fd < 0) nanosleep(&wait, nullptr);
    else ppoll(&p, 1, &wait, nullptr);
  }
}

uint32_t InitPlatform() {
  GetTimeval(&gPlatform.started);
  gPlatform.initialised = 1;
  QuitWaitHandle();
  std::signal(SIGINT, OnQuitSignal);
  std::signal(SIGTERM, OnQuitSignal);
  return 0;
}

int ShutdownPlatform() {
  if (gPlatform.initialised) {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
  }
  gPlatform = PlatformState{};
  gQuitRequested = 0;
  gQuitSignalled = 0;
  DrainQuitPipe();
  return 0;
}

void GetBundlePath(char *out) {
  GetExecutablePath(out);
  char *slash = std::strrchr(out, '/');
  if (slash) *slash = 0;
  else out[0] = 0;
}

void GetBundleArguments(uint32_t, uint32_t, char *out, size_t size) {
  if (size) out[0] = 0;
}

const char *GetStartupDocument() { return nullptr; }
