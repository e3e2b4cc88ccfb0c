// A quit signal heard in the middle of one long command: the player ends cleanly after a few
// more megabytes of work rather than after the gigabytes the command would still touch.
//
// The run is held still (SIGSTOP) once the command has touched some hundreds of megabytes; the
// signal is sent while it is held and heard the moment it goes on. What it touches afterwards
// is then the work between two polls and the shut-down, whatever the machine's load: the peak
// resident set (from wait4) stays close to the one at the stop, far below the command's whole.
#include <sys/resource.h>

#include <fstream>

#include "tests/media/videocore/cdxl_fixture.h"
#include "tests/player/e2e_util.h"

namespace {

// VmHWM of the process in KiB, 0 when it cannot be read.
long HighWaterKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmHWM:") return (in >> value) ? value : 0;
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

struct QuitRun {
  int status = -1;      // exit status, 128 + signal when killed, -1 when the sign never came
  long atStopKiB = 0;   // the peak when the signal was sent
  long peakKiB = 0;     // the peak of the whole run
  std::string out, err;
};

// Runs the applet, sends sig once its peak passes signKiB, and waits for its end (killed after a
// generous deadline, which the test reports as not heeded).
QuitRun RunAndQuit(const PlayerDir &d, const std::string &applet, long signKiB, int sig) {
  QuitRun q;
  std::vector<std::string> store = {d.player(), "-QUIET", applet};
  std::vector<char *> argv;
  for (auto &a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore =
      PlayerEnvironment({"TMPDIR=" + (d / "tmp"), "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                         "ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=0"});
  std::vector<char *> envp;
  for (auto &e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string outPath = d / "stdout.txt", errPath = d / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  const int rc = posix_spawn(&pid, store[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return q;
  int status = 0;
  struct rusage usage {};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool ended = false, sent = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    if (wait4(pid, &status, WNOHANG, &usage) == pid) {
      ended = true;
      break;
    }
    if (!sent && HighWaterKiB(pid) > signKiB) {
      kill(pid, SIGSTOP);
      // Stopped for certain once its state says so.
      for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'T') break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // between looks at the state
      }
      q.atStopKiB = HighWaterKiB(pid);
      kill(pid, sig);
      kill(pid, SIGCONT);
      sent = true;
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // between looks at the sign
  }
  if (!ended) {
    kill(pid, SIGKILL);
    wait4(pid, &status, 0, &usage);
  }
  q.out = ReadWholeFile(outPath);
  q.err = ReadWholeFile(errPath);
  if (!sent || !ended) return q;
  q.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  q.peakKiB = usage.ru_maxrss;
  return q;
}

}  // namespace

// Each command would touch 1.3 GB or more (a display of 16384 x 16384: its picture and the
// window's, a gigabyte each; a video's picture scaled on the engine's thread); the signal comes
// once it has touched 320 MB, so that a command which does not listen touches 1 GB more at least. One band of work (16 MB) and the shut-down
// follow; a sanitized player also writes the shadow of a freed block (an eighth of it, 256 MB
// for 2 GB), whence the bound of 768 MB.
TEST(E2eQuit, AQuitEndsALongCommandWithinABand) {
  constexpr long kSignKiB = 320 * 1024, kAfterKiB = 768 * 1024;
  // A video of 80 x 50 played at 18000 x 18000: the engine's thread scales each picture into
  // 1.3 GB (the player's shut-down joins that thread).
  TempDir videos;
  CdxlFixture clip;
  clip.width = 80, clip.height = 50, clip.frames = 4;
  WriteFile(videos / "clip.cdxl", clip.File());
  const struct {
    const char *name;
    std::vector<ScriptLine> lines;
  } rows[] = {
      {"CreateLayer of 20000 x 20000",
       {{false, "EnableLayers", {}}, {true, "StrLen", {"started"}}, {false, "CreateLayer", {0.0, 0.0, 20000.0, 20000.0}}}},
      {"CreateBrush of 20000 x 20000", {{true, "StrLen", {"started"}}, {false, "CreateBrush", {1.0, 20000.0, 20000.0}}}},
      {"ChangeDisplaySize to 16384 x 16384",
       {{true, "StrLen", {"started"}}, {false, "ChangeDisplaySize", {16384.0, 16384.0}}}},
      {"PadNum to 2 GB", {{true, "StrLen", {"started"}}, {false, "PadNum", {5.0, 2147483647.0}}}},
      {"RepeatStr to 2 GB", {{true, "StrLen", {"started"}}, {false, "RepeatStr", {"0123456789", 214748364.0}}}},
      {"a video played at 18000 x 18000",
       {{false, "OpenVideo", {1.0, videos / "clip.cdxl"}},
        {false, "SetVideoSize", {1.0, 18000.0, 18000.0}},
        {true, "StrLen", {"started"}},
        {false, "PlayVideo", {1.0}},
        {false, "Wait", {50000.0}}}},
  };
  for (const auto &row : rows) {
    for (int sig : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(std::string(row.name) + (sig == SIGTERM ? ", SIGTERM" : ", SIGINT"));
      PlayerDir d;
      std::vector<ScriptLine> lines = row.lines;
      lines.push_back({true, "StrLen", {"done"}});
      qmtools::WriteBytes(d / "q.qma", AppletOf(ScriptOf(lines)));
      const QuitRun q = RunAndQuit(d, d / "q.qma", kSignKiB, sig);
      ASSERT_NE(q.status, -1) << "no sign, or the quit was not heeded: " << q.err;
      EXPECT_EQ(q.status, 0) << q.err;
      EXPECT_EQ(q.out, "7\n") << "the script ends with the command";
      EXPECT_LT(q.peakKiB - q.atStopKiB, kAfterKiB) << q.atStopKiB << " KiB at the signal, " << q.peakKiB << " KiB at the end";
      EXPECT_EQ(q.err.find("Sanitizer"), std::string::npos) << q.err;
    }
  }
}
