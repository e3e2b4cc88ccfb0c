// The real player on an X server of its own (Xvfb, optionally with a window manager), started
// with an applet: the test reads what it prints and drives its window with xdotool and Xlib.
// Include it after the test framework and the headers that use its names: Xlib's macros (None,
// Status, ...) clash with them.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/xvfb_server.h"
#include "tests/player/e2e_util.h"
#include <X11/Xlib.h>

#include "tests/platform/xdnd_source.h"

class XPlayer {
 public:
  // Starts the player with the applet (or the assembled script) and its options; managed: a
  // window manager (openbox) runs on the server. Empty when it runs, else why the test cannot
  // run here. A player that could not be written or started fails the test as well.
  std::string Start(const std::string &assembly, const std::vector<std::string> &options = {}, bool managed = false) {
    return Start(AppletOf(assembly), options, managed);
  }
  std::string Start(const std::vector<uint8_t> &applet, const std::vector<std::string> &options = {},
                    bool managed = false) {
    if (std::string why = server_.Start(kXvfbScreen, managed, {"/usr/bin/xdotool"}); !why.empty()) return why;
    if (!qmtools::WriteBytes(d_ / "run.qma", applet)) {
      ADD_FAILURE() << "cannot write the applet";
      return "cannot write the applet";
    }
    std::vector<std::string> args = {d_.player(), "-QUIET"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(d_ / "run.qma");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> own = server_.PlayerEnv();
    own.push_back("TMPDIR=" + (d_ / "tmp"));
    std::vector<std::string> envStore = PlayerEnvironment(own);
    std::vector<char *> envp;
    for (auto &e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cannot start the player: " << rc;
      return "cannot start the player";
    }
    return "";
  }
  ~XPlayer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  XPlayer() = default;
  XPlayer(const XPlayer &) = delete;
  XPlayer &operator=(const XPlayer &) = delete;

  std::string Out() const { return ReadWholeFile(out_); }
  std::string Err() const { return ReadWholeFile(err_); }
  // Times the line was printed as a whole line.
  size_t Count(const std::string &line) const {
    const std::string out = "\n" + Out();
    size_t n = 0;
    for (size_t at = out.find("\n" + line + "\n"); at != std::string::npos; at = out.find("\n" + line + "\n", at + 1))
      n++;
    return n;
  }
  // Waits for the sign, looking every 20 ms, at least ms in all (longer on a busy machine).
  static bool Within(int ms, const std::function<bool()> &sign) {
    for (int waited = 0; waited < ms; waited += 20) {
      if (sign()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between looks at the sign
    }
    return false;
  }
  // Waits until the text was printed (anywhere in the output).
  bool Saw(const std::string &text, int ms) const {
    return Within(ms, [&] { return Out().find(text) != std::string::npos; });
  }
  // Waits until the line was printed more than `before` times.
  bool SawMore(const std::string &line, size_t before, int ms) const {
    return Within(ms, [&] { return Count(line) > before; });
  }

  // Focuses the player's window and types; its status is not looked at (an input may end the
  // player, and its window, under it). In full screen the backdrop display bears the same name
  // and lies below the applet's window, which is the last one found; %1 in the input names it.
  // backdrop: the first window found (the backdrop display in full screen) takes the input.
  void Type(std::string input, bool backdrop = false) const {
    for (size_t at = input.find("%1"); at != std::string::npos; at = input.find("%1", at)) input.replace(at, 2, "$w");
    std::string cmd = "export DISPLAY=" + server_.display +
                      "; w=$(timeout 10 xdotool search --sync --onlyvisible --name Quenmoor" +
                      (backdrop ? " | head -n 1" : " | tail -n 1") + ") && timeout 10 xdotool windowfocus --sync $w " +
                      input + " >/dev/null 2>&1";
    (void)!system(cmd.c_str());
  }
  // A busy machine may take the window's focus or xdotool's remapped key late, so an input
  // that left no text is sent again (a repeat only adds the same lines).
  bool TypeUntil(const std::string &input, const std::string &text, bool backdrop = false) const {
    for (int attempt = 0; attempt < 5; attempt++) {
      Type(input, backdrop);
      if (Saw(text, 3000)) return true;
    }
    return false;
  }
  // The input, typed again while `line` does not show once more (a busy machine may map the
  // window late); only for inputs that may be repeated harmlessly.
  bool TypeUntilAnother(const std::string &input, const std::string &line) const {
    const size_t before = Count(line);
    for (int attempt = 0; attempt < 5; attempt++) {
      Type(input);
      if (SawMore(line, before, 3000)) return true;
    }
    return false;
  }
  // Runs xdotool on the player's server after finding its window, which the arguments name %1.
  void Xdo(const std::string &args) const {
    std::string cmd = "DISPLAY=" + server_.display + " timeout 10 xdotool search --sync --onlyvisible --name Quenmoor " +
                      args + " >/dev/null 2>&1";
    (void)!system(cmd.c_str());
  }
  // Runs xdotool on the player's server as it stands: the input goes to the focused window or
  // the whole screen, and no window is searched for or focused first. True when it ran.
  bool Input(const std::string &input) const {
    std::string cmd = "DISPLAY=" + server_.display + " timeout 20 xdotool " + input + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
  }
  // Runs a command on the player's server.
  void Shell(const std::string &command) const {
    (void)!system(("DISPLAY=" + server_.display + " timeout 10 " + command + " >/dev/null 2>&1").c_str());
  }
  // The player's window (the last one of its name), 0 when there is none.
  Window PlayerWindow() const {
    std::string cmd =
        "DISPLAY=" + server_.display + " timeout 10 xdotool search --sync --onlyvisible --name Quenmoor 2>/dev/null";
    Window w = 0;
    if (FILE *p = popen(cmd.c_str(), "r")) {
      unsigned long id = 0;
      while (fscanf(p, "%lu", &id) == 1) w = Window(id);
      pclose(p);
    }
    return w;
  }
  // What a window manager sends when the user clicks the window's close box.
  void CloseBox() const {
    Display *dpy = XOpenDisplay(server_.display.c_str());
    if (!dpy) return;
    if (Window w = PlayerWindow()) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = w;
      e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(dpy, w, False, NoEventMask, &e);
      XSync(dpy, False);
    }
    XCloseDisplay(dpy);
  }
  // Held keys then stay one press each: the server repeats none.
  void NoAutoRepeat() const {
    if (Display *dpy = XOpenDisplay(server_.display.c_str())) {
      XAutoRepeatOff(dpy);
      XSync(dpy, False);
      XCloseDisplay(dpy);
    }
  }
  // The keyboard focus leaves the player's window for the root window.
  void FocusRoot() const {
    if (Display *dpy = XOpenDisplay(server_.display.c_str())) {
      XSetInputFocus(dpy, DefaultRootWindow(dpy), RevertToPointerRoot, CurrentTime);
      XSync(dpy, False);
      XCloseDisplay(dpy);
    }
  }
  // Drops the files of the URI list on the player's window at (x, y) of its content, as a drag
  // source does; false when the window or an answer of the drop did not come.
  bool DropFiles(int x, int y, const std::string &uris) const {
    const Window w = PlayerWindow();
    Display *dpy = w ? XOpenDisplay(server_.display.c_str()) : nullptr;
    if (!dpy) return false;
    int rootX = 0, rootY = 0;
    Window child;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), x, y, &rootX, &rootY, &child);
    XCloseDisplay(dpy);
    return DropFileAt(w, rootX, rootY, uris, server_.display.c_str());
  }

  // Waits for the player's end by itself: true and its wait status when it came in time (the
  // player is killed with its owner otherwise).
  bool Ended(int ms, int *status) {
    return pid_ > 0 && Within(ms, [&] {
             if (waitpid(pid_, status, WNOHANG) != pid_) return false;
             pid_ = -1;
             return true;
           });
  }
  // Asks the player to end (ask clicks the close box or types a key) until it has ended by
  // itself, five times at most, waiting ms after each: a busy machine may map the window late.
  // True and its wait status when it ended.
  template <typename Ask>
  bool EndedAfter(Ask ask, int ms, int *status) {
    for (int attempt = 0; attempt < 5; attempt++) {
      ask();
      if (Ended(ms, status)) return true;
    }
    return false;
  }
  // The bytes the player has read so far (rchar of /proc/PID/io), 0 when that cannot be read.
  long long BytesRead() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/io");
    std::string key;
    long long value = 0;
    while (in >> key >> value)
      if (key == "rchar:") return value;
    return 0;
  }
  // Sends the player a signal (while it runs).
  void Signal(int sig) const {
    if (pid_ > 0) kill(pid_, sig);
  }
  // Holds the player still (SIGSTOP) until its state says it is stopped, so that what the test
  // sends meanwhile (a close box) waits for it wherever it was; Release lets it go on.
  void Hold() const {
    if (pid_ <= 0) return;
    kill(pid_, SIGSTOP);
    const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
    Within(60000, [&] {
      const std::string text = ReadWholeFile(stat);
      const size_t close = text.rfind(')');
      return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'T';
    });
  }
  void Release() const {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }
  // A file of the player's folder.
  std::string File(const std::string &name) const { return d_ / name; }
  // The running player's peak resident set in KiB (VmHWM), 0 when it cannot be read.
  long HighWaterKiB() const {
    const std::string status = ReadWholeFile("/proc/" + std::to_string(pid_) + "/status");
    const size_t at = pid_ > 0 ? status.find("VmHWM:") : std::string::npos;
    return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + 6, nullptr, 10);
  }
  // A quit request ends the script's WaitEvent; true when the player then ended by itself.
  bool Quit() {
    if (pid_ <= 0) return false;
    kill(pid_, SIGINT);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status);
  }

 private:
  PlayerDir d_;
  std::string out_ = d_ / "out.txt", err_ = d_ / "err.txt";
  OwnXServer server_;
  pid_t pid_ = -1;
};
