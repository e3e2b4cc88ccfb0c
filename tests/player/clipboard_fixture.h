// The end-to-end clipboard tests' X server: a server of the test's own, where xclip is the
// other program on the clipboard, and the large pictures PIL makes for it
// (clipboard_pictures.py beside this file).
#pragma once
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/platform/xvfb_server.h"

// What the shell command prints on its standard output.
inline std::string CommandOutput(const std::string &command) {
  std::string out;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Makes a picture with PIL: kind "noise" or "ramps", side x side. False when it could not.
inline bool MakeClipboardPicture(const std::string &kind, const std::string &path, int side) {
  const std::string script = std::string(QM_SOURCE_DIR) + "/tests/player/clipboard_pictures.py";
  const std::string command = "/usr/bin/python3 " + script + " " + kind + " '" + path + "' " + std::to_string(side);
  return std::system(command.c_str()) == 0 && access(path.c_str(), R_OK) == 0;
}

// "width height md5" of the picture's pixels as RGB, as PIL reads them.
inline std::string PictureDigest(const std::string &path) {
  return CommandOutput("/usr/bin/python3 " + std::string(QM_SOURCE_DIR) + "/tests/player/clipboard_pictures.py digest '" +
                       path + "'");
}

struct ClipboardServer {
  // Empty when the server runs, else why the test cannot run here.
  std::string Start() {
    if (access("/usr/bin/xclip", X_OK) != 0) return "no xclip";
    if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) return "no python3-pil";
    int number = 0;
    xvfb.pid = StartXvfb(&number);
    if (xvfb.pid < 0) return "Xvfb cannot start here";
    display = ":" + std::to_string(number);
    return "";
  }
  // The types the clipboard offers, one a line; empty when no one answers within 10 s.
  std::string Targets() const {
    return CommandOutput("DISPLAY=" + display + " timeout 10 xclip -selection clipboard -t TARGETS -o 2>/dev/null");
  }
  // xclip offers the file as the clipboard's type (a PNG file as image/png, a text as
  // UTF8_STRING); true once the clipboard lists it.
  bool Offer(const std::string &file, const std::string &type = "image/png") const {
    const std::string command =
        "DISPLAY=" + display + " xclip -selection clipboard -t " + type + " -i '" + file + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return false;
    // xclip takes the clipboard from a child it leaves running, maybe after it has ended itself.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < deadline;)
      if (Targets().find(type) != std::string::npos) return true;
    return false;
  }
  // The player's environment on this server. The X libraries keep allocations to the end of
  // the process: no leak report.
  std::vector<std::string> PlayerEnv() const {
    return {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11", "ASAN_OPTIONS=detect_leaks=0"};
  }

  ServerGuard xvfb{-1};
  std::string display;
};
