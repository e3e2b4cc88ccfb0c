// A quit signal heard in the middle of one long command: the player ends cleanly after a few
// more megabytes of work rather than after the gigabytes the command would still touch.
//
// The run is held still (SIGSTOP) once the command has touched some hundreds of megabytes; the
// signal is sent while it is held and heard the moment it goes on. What it touches afterwards
// is then the work between two polls and the shut-down, whatever the machine's load: the peak
// resident set (from wait4) stays close to the one at the stop, far below the command's whole.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/display/display/window_dump.h"
#include "tests/media/videocore/cdxl_fixture.h"
#include "tests/platform/xvfb_server.h"
#include "tests/player/clipboard_fixture.h"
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

// The process's anonymous memory in large pages (AnonHugePages of smaps_rollup), in KiB.
long LargePagesKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "AnonHugePages:") return (in >> value) ? value : 0;
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

// Whether the system backs a block with large pages when the program asks (or always).
bool LargePagesOffered() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.find("[never]") == std::string::npos && !text.empty();
}

struct QuitRun {
  int status = -1;      // exit status, 128 + signal when killed, -1 when the sign never came
  long atSignKiB = 0;   // the peak when the sign was seen, before the run was held
  long atStopKiB = 0;   // the peak when the signal was sent
  long peakKiB = 0;     // the peak of the whole run
  // The peak the last look at the running player found. The whole run's (from wait4) holds this
  // test's own when that is larger: a child spawned sharing its parent's memory until it starts
  // its program takes the parent's high-water mark along.
  long seenKiB = 0;
  long largePagesAtStopKiB = 0;  // the memory in large pages when the signal was sent
  std::string out, err;
};

// Runs the applet, sends sig once its peak passes signKiB (or once sign, when given, holds), and
// waits for its end (killed after a generous deadline, which the test reports as not heeded).
// With fromStart, signKiB counts from the peak when the applet has first printed something.
// env: the player's own entries. *running, when given, holds the player's process id while it runs,
// for a sign that looks at the process.
QuitRun RunAndQuit(const PlayerDir &d, const std::string &applet, long signKiB, int sig,
                   const std::vector<std::string> &env = {"SDL_VIDEODRIVER=dummy"}, bool fromStart = false,
                   const std::function<bool()> &sign = nullptr, pid_t *running = nullptr) {
  QuitRun q;
  std::vector<std::string> store = {d.player(), "-QUIET", applet};
  std::vector<char *> argv;
  for (auto &a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> own = env;
  own.insert(own.end(), {"TMPDIR=" + (d / "tmp"), "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=0"});
  std::vector<std::string> envStore = PlayerEnvironment(own);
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
  if (running) *running = pid;
  int status = 0;
  struct rusage usage {};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool ended = false, sent = false;
  long baseKiB = fromStart ? -1 : 0;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    if (wait4(pid, &status, WNOHANG, &usage) == pid) {
      ended = true;
      break;
    }
    if (sent) q.seenKiB = std::max(q.seenKiB, HighWaterKiB(pid));
    if (baseKiB < 0 && !ReadWholeFile(outPath).empty()) baseKiB = HighWaterKiB(pid);
    if (!sent && (sign ? sign() : baseKiB >= 0 && HighWaterKiB(pid) > baseKiB + signKiB)) {
      q.atSignKiB = HighWaterKiB(pid);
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
      q.largePagesAtStopKiB = LargePagesKiB(pid);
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

// A script that calls `pre` once, prints "started", calls `body` count times in a loop and
// prints "done". The loop's registers lie below the calls' frames, which begin at register 5.
std::string LoopScriptOf(const std::vector<ScriptLine> &pre, const std::vector<ScriptLine> &body, double count) {
  std::vector<std::string> constants;
  auto k = [&](const ScriptArg &a) {
    char buf[64];
    const std::string text = a.text ? "\"" + a.s + "\"" : (std::snprintf(buf, sizeof buf, "%.17g", a.n), std::string(buf));
    for (size_t i = 0; i < constants.size(); i++)
      if (constants[i] == text) return "k" + std::to_string(i);
    constants.push_back(text);
    return "k" + std::to_string(constants.size() - 1);
  };
  int line = 1;
  auto call = [&](const ScriptLine &l, const std::string &label) {
    std::string lower;
    for (char c : l.name) lower += char(std::tolower(uint8_t(c)));
    std::string code = label + "      GETGLOBAL 5 " + k(ScriptArg(lower)) + " @" + std::to_string(line++) + "\n";
    for (size_t a = 0; a < l.args.size(); a++) code += "      LOADK " + std::to_string(6 + a) + " " + k(l.args[a]) + "\n";
    return code + "      CALL 5 " + std::to_string(l.args.size() + 1) + " 1\n";
  };
  std::string code;
  for (const ScriptLine &l : pre) code += call(l, "");
  code += call({false, "DebugPrint", {"started"}}, "");
  code += "      LOADK 1 " + k(ScriptArg(1.0)) + "\n      LOADK 2 " + k(ScriptArg(count)) + "\n      LOADK 3 " +
          k(ScriptArg(1.0)) + "\n      SUB 1 1 3\n      JMP t\n";
  for (size_t i = 0; i < body.size(); i++) code += call(body[i], i == 0 ? "b:" : "");
  code += "t:    FORLOOP 1 b\n" + call({false, "DebugPrint", {"done"}}, "");
  std::string head = ".func source=\"f.qms\" maxstack=20\n  .k";
  for (const std::string &c : constants) head += " " + c;
  return head + "\n" + code + "      RETURN 0 1 @" + std::to_string(line) + "\n.end\n";
}

// The lines with every text argument that starts with '@' made a file name in the run's folder.
std::vector<ScriptLine> InFolder(const PlayerDir &d, std::vector<ScriptLine> lines) {
  for (ScriptLine &l : lines)
    for (ScriptArg &a : l.args)
      if (a.text && a.s.rfind('@', 0) == 0) a.s = d / a.s.substr(1);
  return lines;
}

struct SignalRun {
  int status = -1;  // exit status, 128 + signal when killed; -1 when the sign never came or the
                    // player outlived the generous deadline after the signal
  std::string out;
};

// Runs the applet and sends sig once it printed "started" (or once sign, when given, holds);
// waits for its end under a generous deadline (then kills it, which the result tells).
SignalRun RunAndSignal(const PlayerDir &d, const std::string &applet, int sig, const std::vector<std::string> &env,
                       const std::function<bool()> &sign = nullptr) {
  SignalRun r;
  std::vector<std::string> store = {d.player(), "-QUIET", applet};
  std::vector<char *> argv;
  for (auto &a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> own = {"TMPDIR=" + (d / "tmp"), "SDL_AUDIODRIVER=dummy"};
  own.insert(own.end(), env.begin(), env.end());
  std::vector<std::string> envStore = PlayerEnvironment(own);
  std::vector<char *> envp;
  for (auto &e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string outPath = d / "stdout.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  const int rc = posix_spawn(&pid, store[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return r;
  int status = 0;
  bool ended = false, sent = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    if (!sent && (sign ? sign() : ReadWholeFile(outPath).find("started") != std::string::npos)) {
      kill(pid, sig);
      sent = true;
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // between looks at the sign
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  r.out = ReadWholeFile(outPath);
  if (sent && ended) r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace

// Every command that waits for the user or the clock: a quit signal ends the wait and the
// script, whatever the wait was asked to last (each here would last days). The player's end
// within the deadline is the sign; "done" after the wait must never come.
TEST(E2eQuit, AQuitSignalEndsEveryWait) {
  const struct {
    const char *name;
    std::vector<ScriptLine> pre, body;
    double count;
  } rows[] = {
      {"InKeyStr", {}, {{false, "InKeyStr", {0.0}}}, 1},
      {"VWait at one frame a second", {{false, "SetFPSLimit", {1.0}}}, {{false, "VWait", {}}}, 1e6},
      {"Wait", {}, {{false, "Wait", {2e9}}}, 1},
      {"WaitTimer", {{false, "StartTimer", {1.0}}}, {{false, "WaitTimer", {1.0, 2e9}}}, 1},
      {"WaitLeftMouse", {}, {{false, "WaitLeftMouse", {}}}, 1},
      {"WaitKeyDown", {}, {{false, "WaitKeyDown", {"a"}}}, 1},
      {"WaitEvent", {}, {{false, "WaitEvent", {}}}, 1e6},
      {"PlayAnimDisk at the slowest speed",
       {{false, "CreateBrush", {1.0, 32.0, 16.0}},
        {false, "CreateAnim", {1.0, 1.0, 16.0, 16.0, 2.0, 2.0}},
        {false, "SaveAnim", {1.0, "@a.gif"}}},
       {{false, "PlayAnimDisk", {"@a.gif", 0.0, 0.0, 0.0, 2147483647.0}}},
       1},
  };
  for (const auto &row : rows) {
    for (int sig : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(std::string(row.name) + (sig == SIGTERM ? ", SIGTERM" : ", SIGINT"));
      PlayerDir d;
      qmtools::WriteBytes(d / "q.qma", AppletOf(LoopScriptOf(InFolder(d, row.pre), InFolder(d, row.body), row.count)));
      const SignalRun r = RunAndSignal(d, d / "q.qma", sig, {"SDL_VIDEODRIVER=dummy"});
      EXPECT_EQ(r.status, 0) << "the quit was not heeded (-1) or the player failed: " << r.out;
      EXPECT_EQ(r.out, "started\n");
    }
  }
}

// A plug-in's command sleeps through the host for ten minutes: a quit signal wakes the sleep, and
// the player ends at the script's next check (the line after the command may still run).
TEST(E2eQuit, AQuitSignalWakesAPluginsSleep) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    PlayerDir d({"tp.qmp"});
    qmtools::WriteBytes(d / "q.qma", AppletOf(ScriptOf({{false, "DebugPrint", {"started"}},
                                                        {false, "TpSleep", {}},
                                                        {false, "DebugPrint", {"done"}}})));
    const SignalRun r = RunAndSignal(d, d / "q.qma", sig, {"SDL_VIDEODRIVER=dummy", "TP_SLEEP_MS=600000"});
    EXPECT_EQ(r.status, 0) << "the quit was not heeded (-1) or the player failed: " << r.out;
    EXPECT_TRUE(r.out == "started\n" || r.out == "started\ndone\n") << r.out;
  }
}

// A loop whose every step is one command of tens of milliseconds (far fewer steps than the
// interpreter counts between two event checks): the quit is heard at the next step, not at the
// loop's end. The commands here do not poll for a quit themselves.
TEST(E2eQuit, AQuitSignalEndsALoopOfFewLongSteps) {
  const struct {
    const char *name;
    std::vector<ScriptLine> pre, body;
    double count;
  } rows[] = {
      {"InvertBrush of 4000 x 4000", {{false, "CreateBrush", {1.0, 4000.0, 4000.0}}}, {{false, "InvertBrush", {1.0}}}, 250},
      {"SaveBrush of 4000 x 4000",
       {{false, "CreateBrush", {1.0, 4000.0, 4000.0}}},
       {{false, "SaveBrush", {1.0, "@b.bmp"}}},
       250},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    PlayerDir d;
    qmtools::WriteBytes(d / "q.qma", AppletOf(LoopScriptOf(InFolder(d, row.pre), InFolder(d, row.body), row.count)));
    const SignalRun r = RunAndSignal(d, d / "q.qma", SIGTERM, {"SDL_VIDEODRIVER=dummy"});
    EXPECT_EQ(r.status, 0) << "the quit was not heeded (-1) or the player failed: " << r.out;
    EXPECT_EQ(r.out, "started\n");
  }
}

// A line of 900 KB of text in a TrueType face, without wrapping: laying it out once took minutes
// (the line was measured anew from its start at every word) and heard no quit. A quit right
// after "started" ends the player within the generous deadline.
TEST(E2eQuit, AQuitEndsTheLayoutOfALongLineOfText) {
  std::string text;
  for (int i = 0; i < 20000; i++) text += "The quick brown fox jumps over the lazy dog. ";
  const struct {
    const char *name;
    ScriptLine line;
  } rows[] = {{"TextOut", {false, "TextOut", {0.0, 0.0, text}}},
              {"CreateTextObject", {false, "CreateTextObject", {1.0, text}}}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    PlayerDir d;
    qmtools::WriteBytes(d / "q.qma",
                        AppletOf(LoopScriptOf({{false, "SetFont", {":::default_serif", 20.0}}}, {row.line}, 1)));
    const SignalRun r = RunAndSignal(d, d / "q.qma", SIGTERM, {"SDL_VIDEODRIVER=dummy"});
    EXPECT_EQ(r.status, 0) << "the quit was not heeded (-1) or the player failed: " << r.out;
    EXPECT_EQ(r.out, "started\n");
  }
}

namespace {

// A row of the long commands: the lines run between "started" and "done" ('@' names a file in
// the run's folder), what the run's folder needs first, and the file the command writes, if
// any: then the signal comes once that file holds 64 MB, and the file must be gone at the end.
struct LongCommandRow {
  const char *id;  // the row's part of the test's name
  const char *name;
  std::vector<ScriptLine> lines;
  std::function<void(const PlayerDir &)> prepare = nullptr;
  const char *written = nullptr;
  // The lines before "started" build a large input (a string of a gigabyte): the growth that
  // brings the signal counts from the player's peak once "started" is printed.
  bool fromStart = false;
  // Above 0: the signal comes once the run has grown by this much since it printed "started"
  // (for a command on pictures made before it), not at the 320 MB of the whole run.
  long fromStartKiB = 0;
  // Above 0: how much the run may grow after the signal, in place of 768 MB (a command whose
  // work touches little memory at a time).
  long afterKiB = 0;
  // A file the command adds to, which the quit must leave whole: the signal comes once it holds
  // more than keptSignBytes, and check looks at it once the player has ended.
  const char *kept = nullptr;
  uint64_t keptSignBytes = 0;
  std::function<void(const std::string &file)> check = nullptr;
  // Above 0: at the signal at least this much of the run's memory is in large pages, where the
  // system offers them (a gigabyte in small pages takes the kernel a good part of a second to
  // hand back at the player's end, large ones a few hundredths).
  long largePagesKiB = 0;
};

// Whether each channel of 0xRRGGBB a lies within tolerance of b's.
bool NearColour(uint32_t a, uint32_t b, int tolerance) {
  for (int shift : {16, 8, 0})
    if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > tolerance) return false;
  return true;
}

// An anim stream of 4000 x 4000 whose first frame, a brush of one colour, is written whole; the
// second, a dithered radial gradient, is written after "started".
std::vector<ScriptLine> StreamLines(const char *file, double format) {
  return {{false, "BeginAnimStream", {1.0, file, 4000.0, 4000.0, format}},
          {false, "CreateBrush", {1.0, 4000.0, 4000.0, 3368601.0}},
          {false, "WriteAnimFrame", {1.0, 1.0}},
          {false, "CreateGradientBrush", {2.0, 4000.0, 4000.0, 3.0, 0.0, 16777215.0}},
          {true, "StrLen", {"started"}},
          {false, "WriteAnimFrame", {1.0, 2.0, ScriptArg::Table({{"dither", 1.0}})}}};
}

// A WAVE file of four frames of 16-bit stereo at 44100 Hz.
void WriteShortTone(const std::string &path) {
  std::string wave = "RIFF";
  auto le = [&](uint32_t v, int n) {
    for (int i = 0; i < n; i++) wave += char(uint8_t(v >> (8 * i)));
  };
  le(36 + 16, 4);
  wave += "WAVEfmt ";
  le(16, 4), le(1, 2), le(2, 2), le(44100, 4), le(44100 * 4, 4), le(4, 2), le(16, 2);
  wave += "data";
  le(16, 4);
  for (int16_t v : {1000, -1000, 2000, -2000, 3000, -3000, 4000, -4000}) le(uint16_t(v), 2);
  WriteFile(path, wave);
}

// A file of size bytes that begins with head and is a hole after it: gigabytes of sound or
// video that take no disk.
void WriteSparse(const std::string &path, const std::string &head, uint64_t size) {
  WriteFile(path, head);
  ASSERT_EQ(truncate(path.c_str(), off_t(size)), 0);
}

void PutInt(std::string &s, uint64_t v, int n, bool big) {
  for (int i = 0; i < n; i++) s += char(uint8_t(v >> (8 * (big ? n - 1 - i : i))));
}

// An IFF ANIM of width x height in planes planes: a first frame of zeros, uncompressed (a hole in
// the file), then deltas that each rewrite every column of every plane with runs of one value
// (one column program, which all the planes' offsets share).
void WriteIffAnim(const std::string &path, int width, int height, int planes, int deltas) {
  const uint64_t rowBytes = uint64_t((width + 15) >> 4) * 2, body = rowBytes * height * planes;
  auto chunk = [](const char *id, const std::string &data) {
    std::string c = id;
    PutInt(c, data.size(), 4, true);
    return c + data + (data.size() & 1 ? std::string(1, '\0') : "");
  };
  std::string bmhd, cmap, first = "ILBM";
  PutInt(bmhd, width, 2, true), PutInt(bmhd, height, 2, true);
  bmhd += std::string(4, '\0') + char(planes) + std::string(11, '\0');  // no mask, no compression
  for (int i = 0; i < (1 << planes); i++) cmap += std::string(3, char(i));
  first += chunk("BMHD", bmhd) + chunk("CMAP", cmap) + "BODY";
  PutInt(first, body, 4, true);
  std::string frames;
  for (int f = 0; f < deltas; f++) {
    std::string column(1, char((height + 254) / 255));
    for (int left = height; left > 0; left -= 255)
      column += std::string(1, '\0') + char(std::min(left, 255)) + char(f * 37 + 1);  // a run of one value
    std::string dlta, anhd(40, '\0'), form = "ILBM";
    for (int p = 0; p < 16; p++) PutInt(dlta, p < planes ? 64 : 0, 4, true);
    for (uint64_t c = 0; c < rowBytes; c++) dlta += column;
    anhd[0] = 5;   // byte-vertical delta
    anhd[17] = 1;  // one jiffy
    form += chunk("ANHD", anhd) + chunk("DLTA", dlta);
    frames += "FORM";
    PutInt(frames, form.size(), 4, true);
    frames += form;
  }
  std::string head = "FORM";
  PutInt(head, 12 + first.size() + body + frames.size(), 4, true);
  head += "ANIMFORM";
  PutInt(head, first.size() + body, 4, true);
  head += first;
  std::ofstream out(path, std::ios::binary);
  out.write(head.data(), std::streamsize(head.size()));
  out.seekp(std::streamoff(body), std::ios::cur);  // the hole of the first frame's planes
  out.write(frames.data(), std::streamsize(frames.size()));
  ASSERT_TRUE(out.good());
}

// The head of a RIFF WAVE file of PCM at 44100 Hz holding data bytes.
std::string WaveHead(int channels, int bits, uint32_t data) {
  std::string h = "RIFF";
  PutInt(h, 36 + uint64_t(data), 4, false);
  h += "WAVEfmt ";
  const int align = channels * bits / 8;
  PutInt(h, 16, 4, false), PutInt(h, 1, 2, false), PutInt(h, uint64_t(channels), 2, false);
  PutInt(h, 44100, 4, false), PutInt(h, 44100u * uint64_t(align), 4, false), PutInt(h, uint64_t(align), 2, false);
  PutInt(h, uint64_t(bits), 2, false);
  h += "data";
  PutInt(h, data, 4, false);
  return h;
}

// The head of an IFF 8SVX or 16SV sound at 22050 Hz, stereo by its CHAN chunk, whose BODY holds body bytes.
std::string IffHead(const char *kind, bool stereo, uint32_t body) {
  std::string vhdr(20, '\0');
  vhdr[12] = char(22050 >> 8), vhdr[13] = char(22050 & 255);
  std::string chan;
  if (stereo) chan = std::string("CHAN") + std::string("\0\0\0\4\0\0\0\6", 8);
  std::string h = "FORM";
  PutInt(h, 4 + 28 + chan.size() + 8 + uint64_t(body), 4, true);
  h += kind;
  h += "VHDR";
  PutInt(h, 20, 4, true);
  h += vhdr + chan + "BODY";
  PutInt(h, body, 4, true);
  return h;
}

// The head of an AIFF file of 16-bit frames at 44100 Hz (the 80-bit rate 0x400E AC44...), which
// the system's decoders read.
std::string AiffHead(int channels, uint32_t frames) {
  const uint64_t data = uint64_t(frames) * uint64_t(channels) * 2;
  std::string h = "FORM";
  PutInt(h, 4 + 26 + 16 + data, 4, true);
  h += "AIFFCOMM";
  PutInt(h, 18, 4, true), PutInt(h, uint64_t(channels), 2, true), PutInt(h, frames, 4, true), PutInt(h, 16, 2, true);
  h += std::string("\x40\x0e\xac\x44\0\0\0\0\0\0", 10);
  h += "SSND";
  PutInt(h, 8 + data, 4, true), PutInt(h, 0, 8, true);
  return h;
}

constexpr uint64_t kSoundBytes = uint64_t(3) << 29;  // 1.5 GiB
constexpr uint64_t kCopyBytes = uint64_t(5) << 28;   // 1.25 GiB

// Each command would touch 1.3 GB or more (a display of 16384 x 16384: its picture and the
// window's, a gigabyte each; a brush scaled to 20000 x 20000, 1.6 GB; a brush turned into
// one of 19800 x 19800 or 17000 x 17000, 1.5 and 1.1 GB with its mask, and so a brush drawn
// turned, or a layer's picture turned; text turned into 19000 x 19000, 1.4 GB; text set again
// at a TrueType face's scaled size for its layer, 600 times, 1.7 GB and as much again, or 75 times
// and then turned into 17000 x 17000, 1.4 GB, or for the object itself; a text object in a
// bitmap face scaled to 20000 x 20000, 1.6 GB; an anim's frame turned into 19800 x 19800 on
// the display or for its layer; a video's picture scaled on the engine's thread; a brush bent
// into a picture of 18000 x 18000, 1.3 GB and its plane; an anim's frame or a background picture
// scaled to 20000 x 20000, 1.6 GB; fourteen frames of 5000 x 5000 added to an anim, 1.4 GB; a
// background picture of 20000 x 20000 filled with a colour or tiled); the signal comes once it has touched
// 320 MB, so that a command which does not listen touches 1 GB more at least. One band of work
// (16 MB) and the shut-down follow; a sanitized player also writes the shadow of a freed block
// (an eighth of it, 256 MB for 2 GB), whence the bound of 768 MB. A sample of 150,000,000 frames
// (600 MB) saved as a WAVE file: the signal comes once the file holds 64 MB, and the player ends
// leaving no file, where one that does not listen writes it whole. A sound file of 1.5 GiB loaded
// whole (the player's own readers, and the system's decoders for AIFF), or read from a file of
// the dos library or copied from a memory block into a new sample of that size; a sample of
// 1.25 GiB copied, or added to; a table of 60,000,000 values made from a sample: each grows the
// player by a gigabyte or more after the signal when it does not listen.
const std::vector<LongCommandRow> &LongCommandRows() {
  // A video of 80 x 50 played at 18000 x 18000: the engine's thread scales each picture into
  // 1.3 GB (the player's shut-down joins that thread).
  auto writeClip = [](const PlayerDir &d) {
    CdxlFixture clip;
    clip.width = 80, clip.height = 50, clip.frames = 4;
    WriteFile(d / "clip.cdxl", clip.File());
  };
  static const std::vector<LongCommandRow> rows = {
      {"CreateLayer",
       "CreateLayer of 20000 x 20000",
       {{false, "EnableLayers", {}}, {true, "StrLen", {"started"}}, {false, "CreateLayer", {0.0, 0.0, 20000.0, 20000.0}}}},
      {"CreateBrush",
       "CreateBrush of 20000 x 20000",
       {{true, "StrLen", {"started"}}, {false, "CreateBrush", {1.0, 20000.0, 20000.0}}}},
      {"ScaleBrush",
       "ScaleBrush smoothly to 20000 x 20000",
       {{false, "CreateBrush", {1.0, 100.0, 100.0}},
        {true, "StrLen", {"started"}},
        {false, "ScaleBrush", {1.0, 20000.0, 20000.0, 1.0}}}},
      {"RotateBrush",
       "RotateBrush of 100 x 100 by 45 degrees at 140 times its size",
       {{false, "CreateBrush", {1.0, 100.0, 100.0}},
        {true, "StrLen", {"started"}},
        {false, "RotateBrush", {1.0, 45.0, 140.0, 140.0, 1.0}}}},
      {"TransformBrush",
       "TransformBrush of 100 x 100 to 17000 x 17000",
       {{false, "CreateBrush", {1.0, 100.0, 100.0}},
        {true, "StrLen", {"started"}},
        {false, "TransformBrush", {1.0, 130.0, 40.0, -40.0, 130.0}}}},
      {"DisplayBrushTurned",
       "DisplayBrush of 100 x 100 turned 45 degrees at 140 times its size, half transparent",
       {{false, "CreateBrush", {1.0, 100.0, 100.0}},
        {true, "StrLen", {"started"}},
        {false, "DisplayBrush",
         {1.0, 0.0, 0.0,
          ScriptArg::Table({{"rotate", 45.0}, {"scalex", 140.0}, {"scaley", 140.0}, {"transparency", 128.0}})}}}},
      {"LayerTurned",
       "a layer of 100 x 100 turned 45 degrees at 140 times its size",
       {{false, "EnableLayers", {}},
        {false, "CreateBrush", {1.0, 100.0, 100.0}},
        {true, "StrLen", {"started"}},
        {false, "DisplayBrush",
         {1.0, 0.0, 0.0, ScriptArg::Table({{"rotate", 45.0}, {"scalex", 140.0}, {"scaley", 140.0}})}}}},
      {"TextOutTurned",
       "TextOut of 96 x 8 turned 45 degrees at 140 x 1680 times its size",
       {{true, "StrLen", {"started"}},
        {false, "TextOut",
         {0.0, 0.0, "0123456789ab", ScriptArg::Table({{"rotate", 45.0}, {"scalex", 140.0}, {"scaley", 1680.0}})}}}},
      {"TextObjectLayerTurned",
       "a text object in a TrueType face shown as a layer turned 45 degrees at 75 times its size",
       {{false, "EnableLayers", {}},
        {false, "SetFont", {":::default_serif", 20.0}},
        {false, "CreateTextObject", {1.0, "012345678901234567890123456789"}},
        {true, "StrLen", {"started"}},
        {false, "DisplayTextObject",
         {1.0, 0.0, 0.0, ScriptArg::Table({{"rotate", 45.0}, {"scalex", 75.0}, {"scaley", 75.0}})}}}},
      {"TextObjectLayerScaled",
       "a text object in a TrueType face shown as a layer at 600 times its size",
       {{false, "EnableLayers", {}},
        {false, "SetFont", {":::default_serif", 20.0}},
        {false, "CreateTextObject", {1.0, "01234"}},
        {true, "StrLen", {"started"}},
        {false, "DisplayTextObject", {1.0, 0.0, 0.0, ScriptArg::Table({{"scalex", 600.0}, {"scaley", 600.0}})}}}},
      {"ScaleTextObjectTrueType",
       "ScaleTextObject of a text object in a TrueType face to 600 times its size",
       {{false, "SetFont", {":::default_serif", 20.0}},
        {false, "CreateTextObject", {1.0, "01234"}},
        {true, "StrLen", {"started"}},
        {false, "ScaleTextObject", {1.0, "60000%", "60000%"}}}},
      {"ScaleTextObjectBitmapFace",
       "ScaleTextObject of a text object in the built-in bitmap face to 20000 x 20000",
       {{false, "CreateTextObject", {1.0, "0123456789ab"}},
        {true, "StrLen", {"started"}},
        {false, "ScaleTextObject", {1.0, 20000.0, 20000.0}}}},
      {"PlayAnimTurned",
       "PlayAnim of a 100 x 100 frame turned 45 degrees at 140 times its size",
       {{false, "SetDrawTagsDefault", {ScriptArg::Table({{"rotate", 45.0}, {"scalex", 140.0}, {"scaley", 140.0}})}},
        {false, "CreateBrush", {1.0, 100.0, 100.0}},
        {false, "CreateAnim", {1.0, 1.0, 100.0, 100.0, 1.0, 1.0}},
        {true, "StrLen", {"started"}},
        {false, "PlayAnim", {1.0, 0.0, 0.0}}}},
      {"PlayAnimLayersTurned",
       "PlayAnim on layers of a 100 x 100 frame turned 45 degrees at 140 times its size",
       {{false, "EnableLayers", {}},
        {false, "SetDrawTagsDefault", {ScriptArg::Table({{"rotate", 45.0}, {"scalex", 140.0}, {"scaley", 140.0}})}},
        {false, "CreateBrush", {1.0, 100.0, 100.0}},
        {false, "CreateAnim", {1.0, 1.0, 100.0, 100.0, 1.0, 1.0}},
        {true, "StrLen", {"started"}},
        {false, "PlayAnim", {1.0, 0.0, 0.0}}}},
      {"CreateGradientBrush",
       "CreateGradientBrush of 20000 x 20000, radial",
       {{true, "StrLen", {"started"}}, {false, "CreateGradientBrush", {1.0, 20000.0, 20000.0, 3.0, 0.0, 16777215.0}}}},
      {"ChangeDisplaySize",
       "ChangeDisplaySize to 16384 x 16384",
       {{true, "StrLen", {"started"}}, {false, "ChangeDisplaySize", {16384.0, 16384.0}}}},
      // The first showing of a display of 16384 x 16384 under the dummy driver: SDL makes the
      // window's surface, a gigabyte, and clears it in one call; its pages are now written in
      // bands that hear a quit before that call. The signal comes 320 MB into the surface;
      // unheard, the clear grew the player by 700 MB more.
      {"OpenDisplayHuge",
       "OpenDisplay of a display of 16384 x 16384",
       {{false, "CreateDisplay", {2.0, ScriptArg::Table({{"width", 16384.0}, {"height", 16384.0}})}},
        {true, "StrLen", {"started"}},
        {false, "OpenDisplay", {2.0}}},
       nullptr, nullptr, false, 320 * 1024, 256 * 1024},
      {"PadNum", "PadNum to 2 GB", {{true, "StrLen", {"started"}}, {false, "PadNum", {5.0, 2147483647.0}}}},
      {"RepeatStr",
       "RepeatStr to 2 GB",
       {{true, "StrLen", {"started"}}, {false, "RepeatStr", {"0123456789", 214748364.0}}}},
      {"PlayVideoScaled",
       "a video played at 18000 x 18000",
       {{false, "OpenVideo", {1.0, "@clip.cdxl"}},
        {false, "SetVideoSize", {1.0, 18000.0, 18000.0}},
        {true, "StrLen", {"started"}},
        {false, "PlayVideo", {1.0}},
        {false, "Wait", {50000.0}}},
       writeClip},
      {"PolarDistortBrush",
       "PolarDistortBrush of 100 x 100 into a smooth disc of radius 9000",
       {{false, "CreateBrush", {1.0, 100.0, 100.0}},
        {true, "StrLen", {"started"}},
        {false, "PolarDistortBrush", {1.0, 9000.0, 0.0, 50.0, 50.0, 0.0, 0.0, 1.0}}}},
      {"ArcDistortBrush",
       "ArcDistortBrush of 100 x 100 into a smooth ring of radius 9000",
       {{false, "CreateBrush", {1.0, 100.0, 100.0}},
        {true, "StrLen", {"started"}},
        {false, "ArcDistortBrush", {1.0, 360.0, 0.0, 9000.0, 0.0, 1.0}}}},
      {"PerspectiveDistortBrush",
       "PerspectiveDistortBrush of 100 x 100 to 18000 x 18000",
       {{false, "CreateBrush", {1.0, 100.0, 100.0}},
        {true, "StrLen", {"started"}},
        {false, "PerspectiveDistortBrush", {1.0, 0.0, 0.0, 18000.0, 0.0, 18000.0, 18000.0, 0.0, 18000.0}}}},
      // A box of 16000 x 16000 through a picture of its own (1 GB) and a gradient fill as large.
      {"BoxGradient",
       "Box of 16000 x 16000 filled with a radial gradient",
       {{false, "SetFillStyle", {2.0, 3.0, 0.0, 16777215.0}},
        {true, "StrLen", {"started"}},
        {false, "Box", {0.0, 0.0, 16000.0, 16000.0}}}},
      // A circle of 16001 x 16001 with a drop shadow: its picture, 1 GB, and the planes of the passes.
      {"CircleShadow",
       "Circle of radius 8000 with a drop shadow",
       {{false, "SetFillStyle", {1.0}},
        {false, "SetFormStyle", {32.0, 255.0, 64.0}},
        {true, "StrLen", {"started"}},
        {false, "Circle", {0.0, 0.0, 8000.0, 16711680.0}}}},
      // Cls of a display of 16384 x 16384 copies its background picture into the display's pictures
      // and shows it: the window's gigabyte is touched for the first time there.
      {"Cls",
       "Cls of a 16384 x 16384 display",
       {{false, "ChangeDisplaySize", {16384.0, 16384.0}}, {true, "StrLen", {"started"}}, {false, "Cls", {}}},
       nullptr,
       nullptr,
       false,
       128 * 1024},
      // BeginDoubleBuffer on a display of 16384 x 16384 makes two black buffers of a gigabyte
      // each and has their pages before the first Flip passes over them. The signal comes 320 MB
      // into the first; unheard, the player grew by 1.7 GB more.
      {"BeginDoubleBufferHuge",
       "BeginDoubleBuffer on a 16384 x 16384 display",
       {{false, "ChangeDisplaySize", {16384.0, 16384.0}}, {true, "StrLen", {"started"}}, {false, "BeginDoubleBuffer", {}}},
       nullptr,
       nullptr,
       false,
       320 * 1024,
       256 * 1024},
      // A crossfade to a new picture of a 12000 x 12000 display: the old screen, the new picture
      // and the display's buffers are copied whole (576 MB each) before the first frame, 1.6 GB of
      // new pages in all; the signal comes in the first copy.
      {"DisplayTransitionFX",
       "DisplayTransitionFX crossfade to a 12000 x 12000 picture",
       {{false, "ChangeDisplaySize", {12000.0, 12000.0}},
        {false, "CreateBGPic", {2.0, 12000.0, 12000.0, 3368601.0}},
        {true, "StrLen", {"started"}},
        {false, "DisplayTransitionFX", {2.0, 115.0}}},
       nullptr,
       nullptr,
       false,
       128 * 1024},
      // With layers on the moved brush becomes a layer of its own copy: 1.6 GB for 20000 x 20000.
      {"MoveBrushLayers",
       "MoveBrush of a 20000 x 20000 brush with layers on",
       {{false, "EnableLayers", {}},
        {false, "CreateBrush", {1.0, 20000.0, 20000.0, 3368601.0}},
        {true, "StrLen", {"started"}},
        {false, "MoveBrush", {1.0, 0.0, 0.0, 100.0, 100.0}}},
       nullptr,
       nullptr,
       false,
       128 * 1024},
      {"ScaleAnim",
       "ScaleAnim of a 100 x 100 frame smoothly to 20000 x 20000",
       {{false, "CreateBrush", {1.0, 100.0, 100.0}},
        {false, "CreateAnim", {1.0, 1.0, 100.0, 100.0, 1.0, 1.0}},
        {true, "StrLen", {"started"}},
        {false, "ScaleAnim", {1.0, 20000.0, 20000.0, 1.0}}}},
      // The brush's 1.3 GB are made before "started"; the sprite's frame is a copy of as much.
      {"CreateSprite",
       "CreateSprite of an 18000 x 18000 brush",
       {{false, "CreateBrush", {1.0, 18000.0, 18000.0}},
        {true, "StrLen", {"started"}},
        {false, "CreateSprite", {1.0, 3.0, 1.0}}},
       nullptr,
       nullptr,
       false,
       320 * 1024},
      {"ScaleSprite",
       "ScaleSprite of a 100 x 100 frame smoothly to 20000 x 20000",
       {{false, "CreateBrush", {1.0, 100.0, 100.0}},
        {false, "CreateSprite", {1.0, 3.0, 1.0}},
        {true, "StrLen", {"started"}},
        {false, "ScaleSprite", {1.0, 20000.0, 20000.0, 1.0}}}},
      {"ModifyAnimFrames",
       "ModifyAnimFrames adding fourteen frames of 5000 x 5000",
       {{false, "CreateBrush", {1.0, 5000.0, 5000.0}},
        {false, "CreateAnim", {1.0, 1.0, 5000.0, 5000.0, 1.0, 1.0}},
        {false, "FreeBrush", {1.0}},
        {true, "StrLen", {"started"}},
        {false, "ModifyAnimFrames", {1.0, 14.0}}}},
      {"ScaleBGPic",
       "ScaleBGPic of 100 x 100 smoothly to 20000 x 20000",
       {{false, "CreateBGPic", {1.0, 100.0, 100.0}},
        {true, "StrLen", {"started"}},
        {false, "ScaleBGPic", {1.0, 20000.0, 20000.0, 1.0}}}},
      {"CreateBGPic",
       "CreateBGPic of 20000 x 20000",
       {{true, "StrLen", {"started"}}, {false, "CreateBGPic", {1.0, 20000.0, 20000.0, 255.0}}}},
      {"CreateTexturedBGPic",
       "CreateTexturedBGPic of 20000 x 20000 from a brush of 33 x 33",
       {{false, "CreateBrush", {2.0, 33.0, 33.0, 255.0}},
        {true, "StrLen", {"started"}},
        {false, "CreateTexturedBGPic", {1.0, 2.0, 20000.0, 20000.0}}}},
      // A background picture of 12000 x 12000 put on the display: the display's background copy
      // and layer buffer are made at its size and filled from it (1.1 GB), in bands that now hear
      // the quit; unheard, they were filled whole, for seconds, before the player ended.
      {"DisplayBGPic",
       "DisplayBGPic of 12000 x 12000",
       {{false, "CreateBGPic", {1.0, 12000.0, 12000.0, 255.0}},
        {true, "StrLen", {"started"}},
        {false, "DisplayBGPic", {1.0}}},
       nullptr, nullptr, false, 128 * 1024, 384 * 1024},
      {"SaveSample",
       "SaveSample of 150,000,000 frames of 16-bit stereo",
       {{false, "LoadSample", {1.0, "@tone.wav"}},
        {false, "MixSample", {2.0, 150000000.0, 44100.0, 3.0, 1.0, ScriptArg::Table({{"loop", 1.0}})}},
        {true, "StrLen", {"started"}},
        {false, "SaveSample", {2.0, "@big.wav"}}},
       [](const PlayerDir &d) { WriteShortTone(d / "tone.wav"); },
       "big.wav"},
      // A text of 960 MB with "89" in every 16 bytes, each made 17 bytes long: a result of 1.9 GB.
      {"ReplaceStr",
       "ReplaceStr of 960 MB into 1.9 GB",
       {{false, "RepeatStr", {"0123456789abcdef", 60000000.0}, "s"},
        {true, "StrLen", {"started"}},
        {false, "ReplaceStr", {ScriptArg::Global("s"), "89", "XXXXXXXXXXXXXXXXX"}}},
       nullptr,
       nullptr,
       true},
      // The text is put together and then made the script's string: 1.9 GB in all.
      {"FormatStr",
       "FormatStr of a text of 960 MB",
       {{false, "RepeatStr", {"0123456789abcdef", 60000000.0}, "s"},
        {true, "StrLen", {"started"}},
        {false, "FormatStr", {"%s", ScriptArg::Global("s")}}},
       nullptr,
       nullptr,
       true},
      // Print of a text of 256 MB joins its values into one text and lays it out on the display,
      // some 500 MB more. Both now hear a quit within a band of the text: the signal comes once
      // the run has grown 32 MB past "started", and the run grows little after it.
      {"PrintHuge",
       "Print of a text of 256 MB",
       {{false, "RepeatStr", {"0123456789abcdef", 16777216.0}, "s"},
        {true, "StrLen", {"started"}},
        {false, "Print", {ScriptArg::Global("s")}}},
       nullptr, nullptr, false, 32 * 1024, 160 * 1024},
      {"NPrintHuge",
       "NPrint of a text of 256 MB",
       {{false, "RepeatStr", {"0123456789abcdef", 16777216.0}, "s"},
        {true, "StrLen", {"started"}},
        {false, "NPrint", {ScriptArg::Global("s")}}},
       nullptr, nullptr, false, 32 * 1024, 160 * 1024},
      // A text object of 64 MB in the bitmap font is laid out before its picture (far too wide to
      // be made) fails: the layout now hears the quit, which ends the player without an error.
      {"CreateTextObjectHuge",
       "CreateTextObject of a text of 64 MB in the bitmap font",
       {{false, "RepeatStr", {"0123456789abcdef", 4194304.0}, "s"},
        {true, "StrLen", {"started"}},
        {false, "CreateTextObject", {1.0, ScriptArg::Global("s")}}},
       nullptr, nullptr, false, 32 * 1024, 160 * 1024},
      // A crossfade to the whole of an 8000 x 8000 picture (256 MB) first copies the part it
      // shows, now in bands that hear a quit: the signal comes 32 MB into the copy, and the run
      // grows little after it, where the copy, the screen's old picture and the frames went on.
      {"DisplayBGPicPartFXHuge",
       "DisplayBGPicPartFX crossfade of an 8000 x 8000 picture",
       {{false, "ChangeDisplaySize", {8000.0, 8000.0}},
        {false, "CreateBGPic", {2.0, 8000.0, 8000.0, 3368601.0}},
        {true, "StrLen", {"started"}},
        {false, "DisplayBGPicPartFX", {2.0, 0.0, 0.0, 8000.0, 8000.0, ScriptArg::Table({{"type", 115.0}})}}},
       nullptr, nullptr, false, 32 * 1024, 96 * 1024},
      // The block is allocated, not touched: the string of 2 GB made from it is all the growth.
      {"PeekString",
       "Peek of 2 GB of a block as a string",
       {{false, "AllocMem", {1.0, 2000000000.0}},
        {true, "StrLen", {"started"}},
        {false, "Peek", {1.0, 0.0, 3.0, 2000000000.0}}},
       nullptr,
       nullptr,
       true},
      {"LoadSampleWave",
       "LoadSample of a WAVE file of 1.5 GiB",
       {{true, "StrLen", {"started"}}, {false, "LoadSample", {1.0, "@big.wav"}}},
       [](const PlayerDir &d) {
         WriteSparse(d / "big.wav", WaveHead(2, 16, uint32_t(kSoundBytes)), 44 + kSoundBytes);
       }},
      {"LoadSample8SVX",
       "LoadSample of a stereo 8SVX file of 1.5 GiB",
       {{true, "StrLen", {"started"}}, {false, "LoadSample", {1.0, "@big.8svx"}}},
       [](const PlayerDir &d) {
         const std::string head = IffHead("8SVX", true, uint32_t(kSoundBytes));
         WriteSparse(d / "big.8svx", head, head.size() + kSoundBytes);
       }},
      {"LoadSampleDecoded",
       "LoadSample of an AIFF file of 1.5 GiB through the system's decoders",
       {{true, "StrLen", {"started"}}, {false, "LoadSample", {1.0, "@big.aiff"}}},
       [](const PlayerDir &d) {
         const std::string head = AiffHead(2, uint32_t(kSoundBytes / 4));
         WriteSparse(d / "big.aiff", head, head.size() + kSoundBytes);
       }},
      {"CreateSampleFromFile",
       "CreateSample of 1.5 GiB read from a file",
       {{false, "OpenFile", {1.0, "@raw.bin"}},
        {true, "StrLen", {"started"}},
        {false, "CreateSample",
         {1.0, ScriptArg::Table({{"source", "file"}, {"id", 1.0}}), 44100.0, 3.0, double(kSoundBytes / 4)}}},
       [](const PlayerDir &d) { WriteSparse(d / "raw.bin", "", kSoundBytes); }},
      {"CreateSampleFromMemory",
       "CreateSample of 1.5 GiB copied from a memory block",
       {{false, "AllocMem", {1.0, double(kSoundBytes)}},
        {true, "StrLen", {"started"}},
        {false, "CreateSample",
         {1.0, ScriptArg::Table({{"source", "memory"}, {"id", 1.0}}), 44100.0, 3.0, double(kSoundBytes / 4)}}},
       nullptr,
       nullptr,
       true},
      {"CopySample",
       "CopySample of 1.25 GiB",
       {{false, "OpenFile", {1.0, "@raw.bin"}},
        {false, "CreateSample",
         {1.0, ScriptArg::Table({{"source", "file"}, {"id", 1.0}}), 44100.0, 3.0, double(kCopyBytes / 4)}},
        {true, "StrLen", {"started"}},
        {false, "CopySample", {1.0, 2.0}}},
       [](const PlayerDir &d) { WriteSparse(d / "raw.bin", "", kSoundBytes); },
       nullptr,
       true, 0, 0, nullptr, 0, nullptr, 512 * 1024},
      {"InsertSample",
       "InsertSample of a short sample before 1.25 GiB",
       {{false, "OpenFile", {1.0, "@raw.bin"}},
        {false, "CreateSample",
         {1.0, ScriptArg::Table({{"source", "file"}, {"id", 1.0}}), 44100.0, 3.0, double(kCopyBytes / 4)}},
        {false, "LoadSample", {2.0, "@tone.wav"}},
        {true, "StrLen", {"started"}},
        {false, "InsertSample", {1.0, 2.0, 0.0}}},
       [](const PlayerDir &d) {
         WriteSparse(d / "raw.bin", "", kSoundBytes);
         WriteShortTone(d / "tone.wav");
       },
       nullptr,
       true},
      {"GetSampleData",
       "GetSampleData of 60,000,000 values",
       {{false, "LoadSample", {1.0, "@tone.wav"}},
        {false, "MixSample", {2.0, 60000000.0, 44100.0, 0.0, 1.0, ScriptArg::Table({{"loop", 1.0}})}},
        {true, "StrLen", {"started"}},
        {false, "GetSampleData", {2.0}}},
       [](const PlayerDir &d) { WriteShortTone(d / "tone.wav"); },
       nullptr,
       true},
      // Wide strokes and a path's picture on an 8000 x 8000 display: the command touches the
      // display's pictures as it goes (a hundred megabytes and more), so the signal comes once it
      // has grown 32 MB, and a command stopped within a band grows little after it, where one
      // that ran its rasteriser to the end grows by hundreds.
      {"BoxOutlineWide",
       "Box outline of 8000 x 8000, 2000 pixels wide, on an 8000 x 8000 display",
       {{false, "ChangeDisplaySize", {8000.0, 8000.0}},
        {false, "SetLineWidth", {2000.0}},
        {true, "StrLen", {"started"}},
        {false, "Box", {0.0, 0.0, 8000.0, 8000.0, 16711680.0}}},
       nullptr, nullptr, false, 32 * 1024, 128 * 1024},
      {"LineThick",
       "Line 4000 pixels thick across an 8000 x 8000 display",
       {{false, "ChangeDisplaySize", {8000.0, 8000.0}},
        {true, "StrLen", {"started"}},
        {false, "Line", {0.0, 0.0, 7999.0, 7999.0, 16711680.0, 4000.0}}},
       nullptr, nullptr, false, 32 * 1024, 128 * 1024},
      {"CircleOutlineWideSmooth",
       "Anti-aliased circle outline of radius 3999, 1000 pixels wide, on an 8000 x 8000 display",
       {{false, "ChangeDisplaySize", {8000.0, 8000.0}},
        {false, "SetFillStyle", {0.0}},
        {false, "SetFormStyle", {16.0}},
        {false, "SetLineWidth", {1000.0}},
        {true, "StrLen", {"started"}},
        {false, "Circle", {0.0, 0.0, 3999.0, 16711680.0}}},
       nullptr, nullptr, false, 32 * 1024, 128 * 1024},
      {"DrawPathCircle",
       "DrawPath of a circle of radius 3999 on an 8000 x 8000 display",
       {{false, "ChangeDisplaySize", {8000.0, 8000.0}},
        {false, "StartPath", {1.0}},
        {false, "AddCircleToPath", {1.0, 3999.0, 3999.0, 3999.0}},
        {true, "StrLen", {"started"}},
        {false, "DrawPath", {1.0, 0.0, 0.0, 16711680.0}}},
       [](const PlayerDir &d) { std::filesystem::copy_file(QM_VECTOR_PLUGIN, d / "vectorcairo.qmp"); },
       nullptr, false, 32 * 1024, 128 * 1024},
      // A brush of 20000 x 20000 (1.6 GB) put among the layers: the layer takes a copy of it,
      // which a quit now cuts within a band; uncut it grows the player by the whole copy.
      {"InsertLayerHuge",
       "InsertLayer of a brush of 20000 x 20000",
       {{false, "EnableLayers", {}},
        {false, "CreateBrush", {1.0, 20000.0, 20000.0, 3368601.0}},
        {true, "StrLen", {"started"}},
        {false, "InsertLayer", {0.0, 3.0, 1.0, 0.0, 0.0}}},
       nullptr, nullptr, false, 320 * 1024},
      // One frame of a GIF of 8000 x 8000 (256 MB): the frame is composed on the reader's own
      // canvas, then copied out, now in bands that hear a quit. The signal comes once the copy is
      // under way (32 MB into it); uncut, the copy grows the player by some 200 MB more.
      {"LoadAnimFrameGif",
       "LoadAnimFrame of a GIF of 8000 x 8000",
       {{true, "StrLen", {"started"}}, {false, "LoadAnimFrame", {1.0, 1.0, "@big.gif"}}},
       [](const PlayerDir &d) {
         const std::vector<ScriptLine> save = {{false, "CreateBrush", {1.0, 8000.0, 8000.0, 3368601.0}},
                                               {false, "CreateAnim", {1.0, 1.0, 8000.0, 8000.0, 1.0, 1.0}},
                                               {false, "SaveAnim", {1.0, "@big.gif", 0.0}}};
         qmtools::WriteBytes(d / "save.qma", AppletOf(ScriptOf(InFolder(d, save))));
         d.Run({"-QUIET", d / "save.qma"});
       },
       nullptr, false, 288 * 1024, 96 * 1024},
      // The last frame of an IFF ANIM of 8000 x 8000 in 8 planes replays its 40 deltas, each
      // rewriting the 64 MB of planes in place, then turns the planes into 256 MB of pixels. The
      // open has touched the first frame's planes and both delta buffers when the signal comes
      // (160 MB); the replay now hears it before each plane, where unheard it went on to make the
      // frame's pixels.
      {"LoadAnimFrameIffAnim",
       "LoadAnimFrame of the last frame of an IFF ANIM of 8000 x 8000",
       {{true, "StrLen", {"started"}}, {false, "LoadAnimFrame", {1.0, 41.0, "@big.anim"}}},
       [](const PlayerDir &d) { WriteIffAnim(d / "big.anim", 8000, 8000, 8, 40); },
       nullptr, false, 160 * 1024, 128 * 1024},
      // The open of an IFF ANIM of 11500 x 11500 in 8 planes reads its 132 MB first frame a plane
      // row at a time and then copies it into both delta buffers. A quit 48 MB into the read now
      // ends it there, and ends LoadAnim with it rather than sending the file on to the picture
      // loaders (which refused it with an error); unheard, the open grew by another 340 MB. A
      // sanitized player was seen to grow by one frame (134 MB) after SIGINT on a quiet machine,
      // so the bound is 192 MB, still far below an open that does not hear the quit.
      {"LoadAnimIffAnimOpen",
       "LoadAnim of an IFF ANIM of 11500 x 11500",
       {{true, "StrLen", {"started"}}, {false, "LoadAnim", {1.0, "@huge.anim"}}},
       [](const PlayerDir &d) { WriteIffAnim(d / "huge.anim", 11500, 11500, 8, 1); },
       nullptr, false, 48 * 1024, 192 * 1024},
      // A frame of an anim stream stopped by a quit is dropped, and the frames before it stay a
      // whole file, which the player's shut-down finishes as it does every open stream. The GIF
      // frame is stopped while it is compressed, once the file has grown by 256 KB past the first
      // frame: that frame was cut from the file, which until now was taken away whole. PIL reads
      // one frame of the brush's colour.
      {"WriteAnimFrameGif",
       "WriteAnimFrame of 4000 x 4000 into a GIF stream",
       StreamLines("@s.gif", 0.0),
       nullptr, nullptr, false, 0, 256 * 1024, "s.gif", 256 * 1024,
       [](const std::string &file) {
         const std::string got = CommandOutput(
             "/usr/bin/python3 -c \"import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
             "c = im.convert('RGB').getcolors(4) or []\nprint(im.n_frames, im.size[0], im.size[1], len(c), "
             "c[0][1][0] << 16 | c[0][1][1] << 8 | c[0][1][2] if c else -1)\" " + file + " 2>&1");
         unsigned frames = 0, width = 0, height = 0, colours = 0, colour = 0;
         ASSERT_EQ(std::sscanf(got.c_str(), "%u %u %u %u %u", &frames, &width, &height, &colours, &colour), 5) << got;
         EXPECT_EQ(frames, 1u);
         EXPECT_EQ(width, 4000u);
         EXPECT_EQ(height, 4000u);
         EXPECT_EQ(colours, 1u);
         EXPECT_TRUE(NearColour(colour, 0x336699, 8)) << std::hex << colour;
       }},
      // An AVI frame is encoded before any of it is written: the quit comes while the second
      // frame's pixels are turned (32 MB into the run's growth), and ffmpeg finds one frame of the
      // brush's colour.
      {"WriteAnimFrameAvi",
       "WriteAnimFrame of 4000 x 4000 into an AVI stream",
       StreamLines("@s.avi", 1.0),
       nullptr, nullptr, false, 32 * 1024, 256 * 1024, "s.avi", 0,
       [](const std::string &file) {
         EXPECT_EQ(CommandOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                            "-of csv=p=0 " + file + " 2>&1"),
                   "1\n");
         const std::string pixel = CommandOutput("ffmpeg -v error -i " + file +
                                            " -frames:v 1 -vf crop=1:1:2000:2000 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
         ASSERT_EQ(pixel.size(), 3u);
         EXPECT_TRUE(NearColour(uint32_t(uint8_t(pixel[0])) << 16 | uint32_t(uint8_t(pixel[1])) << 8 | uint8_t(pixel[2]),
                                0x336699, 8));
       }},
  };
  return rows;
}

}  // namespace

// One row and one signal a test: ctest's deadline then bounds one long command, and the rows,
// each touching gigabytes, run one at a time (a lock of their own in the CMake list).
class E2eQuitLong : public ::testing::TestWithParam<std::tuple<size_t, int>> {};

TEST_P(E2eQuitLong, AQuitEndsTheCommandWithinABand) {
  constexpr long kSignKiB = 320 * 1024;
  const LongCommandRow &row = LongCommandRows()[std::get<0>(GetParam())];
  const long afterKiB = row.afterKiB > 0 ? row.afterKiB : 768 * 1024;
  const int sig = std::get<1>(GetParam());
  SCOPED_TRACE(row.name);
  PlayerDir d;
  if (row.prepare) row.prepare(d);
  std::vector<ScriptLine> lines = InFolder(d, row.lines);
  lines.push_back({true, "StrLen", {"done"}});
  qmtools::WriteBytes(d / "q.qma", AppletOf(ScriptOf(lines)));
  const std::string written = row.written ? d / row.written : "";
  std::function<bool()> sign;
  if (row.written)
    sign = [&] {
      struct stat st {};
      return stat(written.c_str(), &st) == 0 && st.st_size >= (64 << 20);
    };
  const std::string kept = row.kept ? d / row.kept : "";
  off_t keptAtStart = -1;
  if (row.kept && row.keptSignBytes > 0)
    sign = [&] {
      struct stat st {};
      if (stat(kept.c_str(), &st) != 0) return false;
      if (keptAtStart < 0) {
        if (ReadWholeFile(d / "stdout.txt").empty()) return false;
        keptAtStart = st.st_size;  // the file as the frames before the command left it
      }
      return uint64_t(st.st_size - keptAtStart) > row.keptSignBytes;
    };
  const bool fromStart = row.fromStart || row.fromStartKiB > 0;
  const QuitRun q = RunAndQuit(d, d / "q.qma", row.fromStartKiB > 0 ? row.fromStartKiB : kSignKiB, sig,
                               {"SDL_VIDEODRIVER=dummy"}, fromStart, sign);
  ASSERT_NE(q.status, -1) << "no sign, or the quit was not heeded: " << q.err;
  EXPECT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(q.out, "7\n") << "the script ends with the command";
  EXPECT_LT(q.peakKiB - q.atStopKiB, afterKiB) << q.atStopKiB << " KiB at the signal, " << q.peakKiB << " KiB at the end";
  // A hold takes effect when the player comes back from the system: one read of the whole file
  // is done before it, so the stop finds the work over.
  EXPECT_LT(q.atStopKiB - q.atSignKiB, afterKiB) << q.atSignKiB << " KiB at the sign, " << q.atStopKiB
                                                  << " KiB once held";
  EXPECT_EQ(q.err.find("Sanitizer"), std::string::npos) << q.err;
  if (row.largePagesKiB > 0 && LargePagesOffered()) {
    EXPECT_GE(q.largePagesAtStopKiB, row.largePagesKiB) << "KiB in large pages at the signal";
  }
  if (row.written) {
    EXPECT_NE(access(written.c_str(), F_OK), 0) << "a file cut short stays behind";
  }
  if (row.kept) {
    ASSERT_EQ(access(kept.c_str(), F_OK), 0) << "the file of the frames before the quit is gone";
    row.check(kept);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, E2eQuitLong,
                         ::testing::Combine(::testing::Range(size_t(0), LongCommandRows().size()),
                                            ::testing::Values(SIGTERM, SIGINT)),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, int>> &info) {
                           return std::string(LongCommandRows()[std::get<0>(info.param)].id) +
                                  (std::get<1>(info.param) == SIGTERM ? "_SIGTERM" : "_SIGINT");
                         });

// The desktop's message box runs in a child process: the first quit signal ends the player
// while the box is open, and a player killed outright takes the box with it (its window goes
// from the X server, rather than staying with no parent).
TEST(E2eQuit, AMessageBoxEndsWithThePlayer) {
  int number = 0;
  ServerGuard xvfb{StartXvfb(&number)};
  if (xvfb.pid < 0) GTEST_SKIP() << "Xvfb cannot start here";
  if (access("/usr/bin/xwininfo", X_OK) != 0) GTEST_SKIP() << "no xwininfo";
  const std::string display = ":" + std::to_string(number);
  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGKILL");
    PlayerDir d;
    qmtools::WriteBytes(d / "q.qma",
                        AppletOf(LoopScriptOf({}, {{false, "SystemRequest", {"Quit box", "A box to quit", "OK"}}}, 1)));
    // The X libraries keep allocations to the end of the process: no leak report here. The
    // signal goes once the box is seen.
    const SignalRun r =
        RunAndSignal(d, d / "q.qma", sig, {"SDL_VIDEODRIVER=x11", "DISPLAY=" + display, "ASAN_OPTIONS=detect_leaks=0"},
                     [&] { return WindowTree(display).find("\"Quit box\"") != std::string::npos; });
    EXPECT_EQ(r.status, sig == SIGTERM ? 0 : 128 + SIGKILL) << r.out;
    EXPECT_EQ(r.out, "started\n");
    bool gone = false;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !gone && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(20)))  // between looks at the window tree
      gone = WindowTree(display).find("\"Quit box\"") == std::string::npos;
    EXPECT_TRUE(gone) << "the box outlived the player";
  }
}

// A dialog shown by a dialog program (here a stand-in named zenity, first on the search path,
// that tells its process number and waits for ever): the program ends with the player, whether
// the player heard a quit or was killed outright.
TEST(E2eQuit, ADialogProgramEndsWithThePlayer) {
  int number = 0;
  ServerGuard xvfb{StartXvfb(&number)};
  if (xvfb.pid < 0) GTEST_SKIP() << "Xvfb cannot start here";
  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGKILL");
    PlayerDir d;
    std::filesystem::create_directory(d / "bin");
    const std::string pidFile = d / "dialog.pid";
    const std::string standIn = "#!/bin/sh\necho $$ > " + pidFile + ".part\nmv " + pidFile + ".part " + pidFile +
                                "\nexec sleep 100000\n";
    qmtools::WriteBytes(d / "bin/zenity", std::vector<uint8_t>(standIn.begin(), standIn.end()));
    chmod((d / "bin/zenity").c_str(), 0755);
    qmtools::WriteBytes(d / "q.qma", AppletOf(LoopScriptOf({}, {{false, "StringRequest", {"S", "body"}}}, 1)));
    const SignalRun r = RunAndSignal(d, d / "q.qma", sig,
                                     {"SDL_VIDEODRIVER=x11", "DISPLAY=:" + std::to_string(number),
                                      "PATH=" + (d / "bin") + ":/usr/bin:/bin", "XDG_CURRENT_DESKTOP=",
                                      "ASAN_OPTIONS=detect_leaks=0"},
                                     d.WhenFileExists(pidFile));
    EXPECT_EQ(r.status, sig == SIGTERM ? 0 : 128 + SIGKILL) << r.out;
    const std::string dialog = ReadWholeFile(pidFile);
    ASSERT_FALSE(dialog.empty());
    const std::string stat = "/proc/" + std::to_string(std::stoi(dialog)) + "/stat";
    // Gone, or a zombie that no one reaps in this container: either way no longer running.
    auto ended = [&] {
      const std::string text = ReadWholeFile(stat);
      const size_t close = text.rfind(')');
      return text.empty() || (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
    };
    bool gone = false;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !(gone = ended()) && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {  // between looks at the process
    }
    EXPECT_TRUE(gone) << "the dialog program outlived the player";
    if (!gone) kill(std::stoi(dialog), SIGKILL);
  }
}

// GetClipboard of a picture of 8000 x 8000 that another program (xclip) put on the clipboard:
// a few megabytes to read, a gigabyte's quarter to inflate, for seconds. The signal comes once
// the inflated rows have grown the player by 64 MB; the player ends with the quit status before
// it has written the rest of the picture (190 MB) and made it a brush (256 MB more): the looks
// at it while it ends find it grown by a band of rows and, when sanitized, the shadow of the
// freed picture.
TEST(E2eQuit, AQuitEndsGetClipboardWhileItDecodesABigPicture) {
  ClipboardServer x;
  if (std::string why = x.Start(); !why.empty()) GTEST_SKIP() << why;
  PlayerDir d;
  ASSERT_TRUE(MakeClipboardPicture("ramps", d / "big.png", 8000));
  ASSERT_TRUE(x.Offer(d / "big.png"));
  qmtools::WriteBytes(d / "q.qma", AppletOf(ScriptOf({{true, "StrLen", {"started"}},
                                                      {false, "GetClipboard", {}},
                                                      {true, "StrLen", {"done"}}})));
  std::vector<std::string> env = x.PlayerEnv();
  env.back() += ":quarantine_size_mb=0";
  const QuitRun q = RunAndQuit(d, d / "q.qma", 64 * 1024, SIGTERM, env, true);
  ASSERT_NE(q.status, -1) << "no sign, or the quit was not heeded: " << q.err;
  EXPECT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(q.out, "7\n") << "the script ends with the command";
  EXPECT_LT(q.seenKiB - q.atStopKiB, 128 * 1024) << q.atStopKiB << " KiB at the signal, " << q.seenKiB << " KiB last seen";
  EXPECT_EQ(q.err.find("Sanitizer"), std::string::npos) << q.err;
  EXPECT_NE(x.Targets().find("image/png"), std::string::npos) << "the clipboard no longer answers";
}

// A quit while the clipboard tool works for a command (here a stand-in named xclip, first on the
// search path, that offers a picture and notes each reading in a log): the player ends with the
// quit status, and the tool it ran is reaped, not left behind. GetClipboard's reading starts the
// picture and stalls; SetClipboard's reading never gives back the picture put there, so that the
// player would read again and again while it waits for the offer.
TEST(E2eQuit, AQuitEndsTheClipboardToolsWork) {
  const struct {
    const char *name;
    std::vector<ScriptLine> pre, body;
    int readsAtSign;  // the signal goes once the log holds this many readings
    bool stall;
  } rows[] = {
      {"GetClipboard reading a picture", {}, {{false, "GetClipboard", {}}}, 1, true},
      {"SetClipboard waiting for its offer",
       {{false, "CreateBrush", {1.0, 16.0, 16.0}}},
       {{false, "SetClipboard", {2.0, 1.0}}},
       3,
       false},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    PlayerDir d;
    std::filesystem::create_directory(d / "bin");
    const std::string log = d / "reads.log";
    const std::string standIn = "#!/bin/sh\ncase \"$*\" in\n  *TARGETS*) echo image/png; exit 0;;\n"
                                "  *' -i'*) cat >/dev/null; exit 0;;\nesac\necho $$ >> " + log +
                                "\nprintf '\\211PNG\\r\\n\\032\\n'\n" + (row.stall ? "exec sleep 100000\n" : "");
    qmtools::WriteBytes(d / "bin/xclip", std::vector<uint8_t>(standIn.begin(), standIn.end()));
    chmod((d / "bin/xclip").c_str(), 0755);
    qmtools::WriteBytes(d / "q.qma", AppletOf(LoopScriptOf(row.pre, row.body, 1)));
    auto reads = [&] {
      std::vector<pid_t> pids;
      std::istringstream in(ReadWholeFile(log));
      for (std::string line; std::getline(in, line);)
        if (!line.empty()) pids.push_back(pid_t(std::stoi(line)));
      return pids;
    };
    size_t atSign = 0;
    const SignalRun r = RunAndSignal(d, d / "q.qma", SIGTERM,
                                     {"SDL_VIDEODRIVER=dummy", "PATH=" + (d / "bin") + ":/usr/bin:/bin", "WAYLAND_DISPLAY="},
                                     [&] { return (atSign = reads().size()) >= size_t(row.readsAtSign); });
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "started\n");
    const std::vector<pid_t> pids = reads();
    // Started while the signal was on its way, at most; the wait for the offer would go on for
    // seconds, reading all the time.
    EXPECT_LE(pids.size(), atSign + 3) << atSign << " readings at the signal";
    for (pid_t pid : pids) {
      const bool gone = access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0;
      EXPECT_TRUE(gone) << "the tool outlived the player, or was left unreaped";
      if (!gone) kill(pid, SIGKILL);
    }
  }
}

namespace {

long FileSize(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

}  // namespace

// DumpMem of a block of 40 MB prints some 170 MB: a quit once the first megabyte is out ends the
// command after a band more, not after the whole dump.
TEST(E2eQuit, AQuitEndsALongDumpMem) {
  PlayerDir d;
  qmtools::WriteBytes(d / "q.qma", AppletOf(ScriptOf({{false, "AllocMem", {1.0, 40000000.0}},
                                                      {false, "DumpMem", {1.0}},
                                                      {false, "DebugPrint", {"done"}}})));
  const std::string out = d / "stdout.txt";
  const QuitRun q = RunAndQuit(d, d / "q.qma", 0, SIGTERM, {"SDL_VIDEODRIVER=dummy"}, false,
                               [&] { return FileSize(out) > (1 << 20); });
  ASSERT_NE(q.status, -1) << "no sign, or the quit was not heeded: " << q.err;
  EXPECT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(q.out.find("done"), std::string::npos) << "the script went on";
  EXPECT_LT(q.out.size(), size_t(16) << 20) << "the dump ran on after the quit";
  EXPECT_EQ(q.out.size() % 75, 0u) << "a line of the dump was cut";  // "%.8x: ", 16 cells, 16 chars, newline
}

// WriteTable of a table of 16,000,000 numbers (some 290 MB in the file): a quit once the file holds
// 32 MB ends the command, and the record cut short does not stay in the file the script opened.
TEST(E2eQuit, AQuitEndsWriteTableAndLeavesNoPartOfTheRecord) {
  PlayerDir d;
  const std::string file = d / "t.bin";
  const std::string script = R"(.func source="t.qms" maxstack=12
  .k "debugprint" "done" "openfile" ")" + file + R"(" 1006 "writetable" 1 16000000
      NEWTABLE 0 0 0 @1
      LOADK 1 k6
      LOADK 2 k7
      LOADK 3 k6
      SUB 1 1 3
      JMP t
b:    SETTABLE 0 1 1
t:    FORLOOP 1 b
      GETGLOBAL 5 k2 @2
      LOADK 6 k6
      LOADK 7 k3
      LOADK 8 k4
      CALL 5 4 1
      GETGLOBAL 5 k5 @3
      LOADK 6 k6
      MOVE 7 0
      CALL 5 3 1
      GETGLOBAL 5 k0 @4
      LOADK 6 k1
      CALL 5 2 1
      RETURN 0 1 @5
.end
)";
  qmtools::WriteBytes(d / "q.qma", AppletOf(script));
  const QuitRun q = RunAndQuit(d, d / "q.qma", 0, SIGTERM, {"SDL_VIDEODRIVER=dummy"}, false,
                               [&] { return FileSize(file) >= (32 << 20); });
  ASSERT_NE(q.status, -1) << "no sign, or the quit was not heeded: " << q.err;
  EXPECT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(q.out, "") << "the script went on";
  EXPECT_EQ(FileSize(file), 0) << "the record cut short stays in the file";
}

// DebugPrint of a text of 256 MB: a quit once 16 MB of it are out ends the command after a band
// more (a megabyte), not after the whole text.
TEST(E2eQuit, AQuitEndsALongDebugPrint) {
  PlayerDir d;
  qmtools::WriteBytes(d / "q.qma", AppletOf(ScriptOf({{false, "RepeatStr", {"0123456789abcdef", 16777216.0}, "s"},
                                                      {false, "DebugPrint", {ScriptArg::Global("s")}},
                                                      {false, "DebugPrint", {"done"}}})));
  const std::string out = d / "stdout.txt";
  const QuitRun q = RunAndQuit(d, d / "q.qma", 0, SIGTERM, {"SDL_VIDEODRIVER=dummy"}, false,
                               [&] { return FileSize(out) > (16 << 20); });
  ASSERT_NE(q.status, -1) << "no sign, or the quit was not heeded: " << q.err;
  EXPECT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(q.out.find("done"), std::string::npos) << "the script went on";
  EXPECT_LT(q.out.size(), size_t(64) << 20) << "the text ran on after the quit";
  EXPECT_EQ(q.out.size() % (1 << 20), 0u) << "a band was cut";
}

// WriteString and WriteLine of a text of 512 MB into a file the script opened: a quit once the
// file holds 32 MB ends the command, and what it wrote does not stay in the file.
TEST(E2eQuit, AQuitEndsWriteStringAndLeavesNothingOfTheText) {
  for (const char *command : {"WriteString", "WriteLine"}) {
    SCOPED_TRACE(command);
    PlayerDir d;
    const std::string file = d / "t.bin";
    qmtools::WriteBytes(d / "q.qma",
                        AppletOf(ScriptOf({{false, "RepeatStr", {"0123456789abcdef", 33554432.0}, "s"},
                                           {false, "OpenFile", {1.0, file, 1006.0}},
                                           {false, command, {1.0, ScriptArg::Global("s")}},
                                           {false, "DebugPrint", {"done"}}})));
    const QuitRun q = RunAndQuit(d, d / "q.qma", 0, SIGTERM, {"SDL_VIDEODRIVER=dummy"}, false,
                                 [&] { return FileSize(file) >= (32 << 20); });
    ASSERT_NE(q.status, -1) << "no sign, or the quit was not heeded: " << q.err;
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, "") << "the script went on";
    EXPECT_EQ(FileSize(file), 0) << "the text cut short stays in the file";
  }
}

// ReplaceColors compares every pixel with every pair of its table in turn: a brush of 1000 x 1000
// and a table of 500,000 pairs (the brush's own colours, which each pixel matches) is half a
// million million comparisons, minutes of work that heard the quit only once the whole brush,
// a single band of pixels, was done. A band now holds a few million comparisons, and a quit
// right after "started" ends the player within the generous deadline.
TEST(E2eQuit, AQuitEndsReplaceColorsOfALongTable) {
  PlayerDir d;
  qmtools::WriteBytes(d / "q.qma", AppletOf(ScriptOf({{false, "CreateBrush", {1.0, 1000.0, 1000.0, 3368601.0}},
                                                      {false, "BrushToRGBArray", {1.0}, "t"},
                                                      {false, "DebugPrint", {"started"}},
                                                      {false, "ReplaceColors", {1.0, ScriptArg::Global("t")}},
                                                      {false, "DebugPrint", {"done"}}})));
  const SignalRun r = RunAndSignal(d, d / "q.qma", SIGTERM, {"SDL_VIDEODRIVER=dummy"});
  EXPECT_EQ(r.status, 0) << "the quit was not heeded (-1) or the player failed: " << r.out;
  EXPECT_EQ(r.out, "started\n");
}

// SplitStr and StrToArray of texts that give more items than a table holds (2^25 keys from 0):
// the table is sized from the text first, so the overflow is found before any item is made. The
// player's peak stays near the text's 32 MB, where filling the table up to the overflow took a
// gigabyte (and half a minute).
TEST(E2eQuit, ATableOverflowIsFoundBeforeTheItemsAreMade) {
  const struct {
    const char *name;
    ScriptLine text, command;
  } rows[] = {
      {"SplitStr of 2^25 separators", {false, "RepeatStr", {",", 33554432.0}, "s"},
       {false, "SplitStr", {ScriptArg::Global("s"), ","}}},
      {"StrToArray of 2^25 bytes", {false, "RepeatStr", {"a", 33554432.0}, "s"},
       {false, "StrToArray", {ScriptArg::Global("s")}}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    PlayerDir d;
    qmtools::WriteBytes(d / "q.qma", AppletOf(ScriptOf({row.text, row.command, {false, "DebugPrint", {"done"}}})));
    std::vector<std::string> store = {d.player(), "-QUIET", d / "q.qma"};
    std::vector<char *> argv;
    for (auto &a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = PlayerEnvironment({"TMPDIR=" + (d / "tmp"), "SDL_VIDEODRIVER=dummy",
                                                           "SDL_AUDIODRIVER=dummy"});
    std::vector<char *> envp;
    for (auto &e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string errPath = d / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    const int rc = posix_spawn(&pid, store[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0);
    int status = 0;
    struct rusage usage {};
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    const std::string err = ReadWholeFile(errPath);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << err;
    EXPECT_NE(err.find("Table overflow!"), std::string::npos) << err;
    EXPECT_LT(usage.ru_maxrss, 400L * 1024) << "the items were made before the overflow was found";
  }
}

// A CDXL of 2,400,000 pictures of 320 x 256 in 8 planes (200 GB: the first two frames, a hole
// after them): GetVideoFrame of its last picture decodes every one before it, for many minutes.
// The signal comes once the player has read 64 MB of the file; it ends with the command, long
// before the deadline after the signal.
TEST(E2eQuit, AQuitEndsGetVideoFrameOnItsWayToAFarPicture) {
  PlayerDir d;
  const uint64_t frames = 2400000;
  ASSERT_TRUE(WriteLongCdxl(d / "long.cdxl", frames));
  qmtools::WriteBytes(d / "q.qma", AppletOf(ScriptOf({{false, "OpenVideo", {1.0, d / "long.cdxl"}},
                                                      {true, "StrLen", {"started"}},
                                                      {false, "GetVideoFrame", {1.0, 1.0, double(frames)}},
                                                      {true, "StrLen", {"done"}}})));
  // Bytes the process has read, from /proc/PID/io; 0 when it cannot be read.
  pid_t pid = 0;
  auto readBytes = [&] {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    while (in >> key >> value)
      if (key == "rchar:") return value;
    return 0LL;
  };
  const std::string out = d / "stdout.txt";
  long long atStart = -1;
  const QuitRun q = RunAndQuit(d, d / "q.qma", 0, SIGTERM, {"SDL_VIDEODRIVER=dummy"}, false, [&] {
    if (atStart < 0 && !ReadWholeFile(out).empty()) atStart = readBytes();
    return atStart >= 0 && readBytes() > atStart + (64 << 20);
  }, &pid);
  ASSERT_NE(q.status, -1) << "no sign, or the quit was not heeded: " << q.err;
  EXPECT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(q.out, "7\n") << "the script ends with the command";
}

// A module whose file is 64 GB, far more than the machine's memory: only its patterns and samples
// are read, and it loads and plays.
TEST(E2eQuit, AModuleInAHugeFileLoadsOnlyItsSong) {
  PlayerDir d;
  std::string head(1084, '\0');
  head[950] = 1;  // one position in the song, pattern 0
  head.replace(1080, 4, "M.K.");
  WriteSparse(d / "big.mod", head, uint64_t(64) << 30);
  qmtools::WriteBytes(d / "q.qma", AppletOf(ScriptOf({{false, "LoadModule", {1.0, d / "big.mod"}},
                                                      {false, "PlayModule", {1.0}},
                                                      {true, "StrLen", {"done"}}})));
  const PlayerResult r = d.Run({"-QUIET", d / "q.qma"}, {"SDL_AUDIODRIVER=dummy"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "4\n") << r.err;
}
