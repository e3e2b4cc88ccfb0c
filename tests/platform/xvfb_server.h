// Starts an X server of its own (Xvfb) for the tests that need a real window.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/platform/tempdir.h"

// The screen Xvfb is given unless a test asks for another: width x height x depth.
inline constexpr char kXvfbScreen[] = "800x600x24";

// Starts Xvfb on a free display number, with a screen of the given size and depth; -1 when it
// cannot start. The server never resets: by default it does so each time its last client
// leaves, and a client connecting in that moment (a player starting while a window lister
// polls) has its connection reset and cannot open the display. With `second`, the server has a
// second screen of that size (":N.1").
inline pid_t StartXvfb(int *displayNumber, const char *screen = kXvfbScreen, const char *second = nullptr) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) return -1;
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::string fd = std::to_string(fds[1]);
    if (second)
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-screen", "1", second,
            "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
    else
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
            static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buf[32] = {};
  size_t got = 0;
  pollfd p{fds[0], POLLIN, 0};
  while (got < sizeof buf - 1 && poll(&p, 1, 5000) > 0) {
    ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
    if (n <= 0) break;
    got += size_t(n);
    if (memchr(buf, '\n', got)) break;
  }
  close(fds[0]);
  if (!memchr(buf, '\n', got)) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  *displayNumber = atoi(buf);
  return pid;
}


// Ends the server, and forgets it as the display, on every way out of a test.
struct ServerGuard {
  pid_t pid;
  ~ServerGuard() {
    if (pid < 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    unsetenv("DISPLAY");
  }
};

// The X libraries that SDL loads keep a few blocks until the process ends, in modules that are
// gone by then: what is allocated while a real window opens and draws is not counted. The
// same paths run on the dummy driver with the leak check on.
struct LeakCheckPause {
#if defined(__SANITIZE_ADDRESS__)
  LeakCheckPause() { __lsan_disable(); }
  ~LeakCheckPause() { __lsan_enable(); }
#endif
};

// A window manager (openbox) on the server: it frames windows and honours full-screen requests,
// which the server alone does not; ended with its owner. Ready once it has run its start-up
// command: it names itself on the root window earlier, while still starting, and a window
// mapped in that gap may never be mapped at all (the window system's wait for it then never
// ends). False when there is none to start.
struct WindowManager {
  pid_t pid = -1;
  TempDir signDir;
  // On the server named by display, or by DISPLAY when it is empty.
  bool Start(const std::string &display = "") {
    if (access("/usr/bin/openbox", X_OK) != 0 || signDir.path().empty()) return false;
    const std::string sign = signDir / "started";
    const std::string startup = "touch " + sign;
    pid = fork();
    if (pid == 0) {
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
      execl("/usr/bin/openbox", "openbox", "--sm-disable", "--startup", startup.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    if (pid < 0) return false;
    for (int i = 0; i < 2400; i++) {
      if (access(sign.c_str(), F_OK) == 0) return true;
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      usleep(25000);  // polled for the sign, up to a minute on a busy machine
    }
    return false;
  }
  ~WindowManager() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

// An X server of the test's own (":N" in display), ended with the test; with a window manager on
// it when asked. Start says why the test cannot run here, or nothing: a program the test
// reads the server with (a full path) missing, no Xvfb, or no window manager.
struct OwnXServer {
  ServerGuard server{-1};
  WindowManager wm;
  std::string display;
  std::string Start(const char *screen, bool managed, std::initializer_list<const char *> programs = {},
                    const char *second = nullptr) {
    for (const char *program : programs)
      if (access(program, X_OK) != 0) return std::string("no ") + program + " here";
    int number = 0;
    server.pid = StartXvfb(&number, screen, second);
    if (server.pid < 0) return "Xvfb cannot start here";
    display = ":" + std::to_string(number);
    if (managed && !wm.Start(display)) return "no window manager to start";
    return "";
  }
  // The environment of a player that shows its windows here; the X libraries' own leaks are
  // not the player's (see LeakCheckPause).
  std::vector<std::string> PlayerEnv() const {
    return {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11", "ASAN_OPTIONS=detect_leaks=0"};
  }
};
