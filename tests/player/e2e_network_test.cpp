// The network library inside the real player, against a loopback HTTP server: downloads into
// memory and into files, their callbacks, and quits that come while a transfer or a receive
// waits.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/player/e2e_util.h"
#include "tests/player/e2e_xplayer.h"

namespace {

// A loopback listener that never accepts: the kernel completes connects to it, and nothing
// is ever sent.
struct SilentListener {
  int handle = socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  SilentListener() {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(handle, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    listen(handle, 4);
    socklen_t len = sizeof sa;
    getsockname(handle, reinterpret_cast<sockaddr *>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~SilentListener() { close(handle); }
  // A connection waits in the backlog: the script has connected.
  bool Connected() const {
    pollfd p{handle, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }
};

// OpenConnection(1, "127.0.0.1", port); SetNetworkTimeout(0); ReceiveData(1, RECEIVEALL);
// DebugPrint("not reached").
std::string SilentReceiveScript(int port) {
  return ".func source=\"net.qms\" maxstack=5\n"
         "  .k \"openconnection\" 1 \"127.0.0.1\" " + std::to_string(port) +
         " \"setnetworktimeout\" 0 \"receivedata\" \"debugprint\" \"not reached\"\n"
         "      GETGLOBAL 0 k0 @1\n"
         "      LOADK 1 k1\n"
         "      LOADK 2 k2\n"
         "      LOADK 3 k3\n"
         "      CALL 0 4 1\n"
         "      GETGLOBAL 0 k4 @2\n"
         "      LOADK 1 k5\n"
         "      CALL 0 2 1\n"
         "      GETGLOBAL 0 k6 @3\n"
         "      LOADK 1 k1\n"
         "      LOADK 2 k5\n"
         "      CALL 0 3 1\n"
         "      GETGLOBAL 0 k7 @4\n"
         "      LOADK 1 k8\n"
         "      CALL 0 2 1\n"
         "      RETURN 0 1 @5\n"
         ".end\n";
}

// A python HTTP/1.0 server on loopback, listening before the player starts: the test makes
// the listening socket and hands it to the server as its descriptor 3. Paths:
//   /hello.txt  the three bytes "hi!"
//   /moved  a 301 answer to /big whose body is kMovedBody
//   /big    kBigSize bytes of a known pattern
//   /stall  headers for kBigSize bytes, kStallSent of them, then nothing until the end
constexpr char kMovedBody[] = "Moved!!";
constexpr int kBigSize = 200000, kStallSent = 20000;
const char kServerScript[] = R"(import http.server, socket, sys, threading
big, sent = int(sys.argv[1]), int(sys.argv[2])
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/hello.txt":
            body = b"hi!"
            self.send_response(200)
        elif self.path == "/moved":
            body = sys.argv[3].encode()
            self.send_response(301)
            self.send_header("Location", "/big")
        else:
            body = bytes(i % 251 for i in range(big))
            self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.path == "/stall":
            self.wfile.write(body[:sent])
            self.wfile.flush()
            threading.Event().wait()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
class S(http.server.ThreadingHTTPServer):
    daemon_threads = True
s = S(("127.0.0.1", 0), H, bind_and_activate=False)
s.socket.close()
s.socket = socket.socket(fileno=3)
s.serve_forever()
)";

struct LocalHttpServer {
  SilentListener listener;
  pid_t pid = -1;
  explicit LocalHttpServer(const PlayerDir &d) {
    const std::string script = d / "server.py";
    WriteFile(script, kServerScript);
    pid = fork();
    if (pid == 0) {
      dup2(listener.handle, 3);
      execl("/usr/bin/python3", "python3", script.c_str(), std::to_string(kBigSize).c_str(),
            std::to_string(kStallSent).c_str(), kMovedBody, static_cast<char *>(nullptr));
      _exit(127);
    }
  }
  ~LocalHttpServer() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  std::string Url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(listener.port) + path; }
};

// Runs the player on the applet and sends sig once sign() holds; the exit status (128 + signal
// when killed, -1 when the sign never came within a generous deadline).
int RunAndSignalAt(const PlayerDir &d, const std::string &applet, const std::function<bool()> &sign, int sig) {
  std::vector<std::string> store = {d.player(), "-QUIET", applet};
  std::vector<char *> argv;
  for (auto &a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = PlayerEnvironment({"TMPDIR=" + (d / "tmp"), "SDL_VIDEODRIVER=dummy"});
  std::vector<char *> envp;
  for (auto &e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, store[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  bool sent = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (!sent && sign()) {
      kill(pid, sig);
      sent = true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // between looks at the sign
  }
  if (!sent) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

long FileSize(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

}  // namespace

TEST(E2eNetwork, QuitEndsAnEndlessReceive) {
  SilentListener peer;
  PlayerDir d;
  qmtools::WriteBytes(d / "net.qma", AppletOf(SilentReceiveScript(peer.port)));
  PlayerResult r =
      d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "net.qma"}, {}, "", [&peer] { return peer.Connected(); });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

// The close box of the player's window ends a network wait as a quit signal does: the wait runs
// the event pump. Each peer here never answers and the time-out is off, so the wait would last
// for ever; "not reached" must never come.
TEST(E2eNetwork, TheCloseBoxEndsAWaitOnAPeerThatNeverAnswers) {
  const struct {
    const char *name;
    std::vector<ScriptLine> wait;
  } rows[] = {
      {"DownloadFile over HTTP", {{false, "DownloadFile", {"http://127.0.0.1:%port/x"}}}},
      {"DownloadFile over FTP", {{false, "DownloadFile", {"ftp://127.0.0.1:%port/x"}}}},
      {"ReceiveData", {{false, "OpenConnection", {1.0, "127.0.0.1", 0.0}}, {false, "ReceiveData", {1.0, 0.0}}}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    SilentListener peer;
    std::vector<ScriptLine> lines = {{false, "SetNetworkTimeout", {0.0}}};
    for (ScriptLine l : row.wait) {
      for (ScriptArg &a : l.args) {
        if (a.text && a.s.find("%port") != std::string::npos) a.s.replace(a.s.find("%port"), 5, std::to_string(peer.port));
        else if (!a.text && l.name == "OpenConnection" && a.n == 0.0) a.n = peer.port;
      }
      lines.push_back(l);
    }
    lines.push_back({false, "DebugPrint", {"not reached"}});
    XPlayer x;
    if (const std::string why = x.Start(ScriptOf(lines)); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(XPlayer::Within(30000, [&peer] { return peer.Connected(); })) << x.Err();
    int status = 0;
    ASSERT_TRUE(x.EndedAfter([&x] { x.CloseBox(); }, 4000, &status)) << "the close box did not end the wait";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << x.Err();
    EXPECT_EQ(x.Out(), "");
  }
}

// DebugPrint(DownloadFile(url)) against the loopback server.
TEST(E2eNetwork, DownloadIsPrinted) {
  PlayerDir d;
  LocalHttpServer server(d);
  std::string script = ".func source=\"get.qms\" maxstack=5\n"
                       "  .k \"debugprint\" \"downloadfile\" \"" + server.Url("/hello.txt") + "\"\n"
                       "      GETGLOBAL 0 k0 @1\n"
                       "      GETGLOBAL 1 k1\n"
                       "      LOADK 2 k2\n"
                       "      CALL 1 2 0\n"
                       "      CALL 0 0 1\n"
                       "      RETURN 0 1 @2\n"
                       ".end\n";
  qmtools::WriteBytes(d / "get.qma", AppletOf(script));
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "get.qma"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "hi! 3\n");
}

// A body received into memory becomes a script string in place. A short one (here a 301 answer
// that is not followed) must end in a block the collector can give back to its pool of short
// strings; the progress callbacks of the downloads after it make many short strings.
// Function cb(m) Local s = m.count .. "/" .. m.total Return(0) EndFunction
// DebugPrint(DownloadFile(moved, {redirect = False}))
// DownloadFile(big, Nil, cb)  ; eight times
// CollectGarbage() DebugPrint(DownloadFile(big, Nil, cb) == big body length, "done")
TEST(E2eNetwork, ShortBodiesAndCallbackStringsShareTheStringPool) {
  PlayerDir d;
  LocalHttpServer server(d);
  std::string text = ".func source=\"dl.qms\" maxstack=16\n"
                     "  .func source=\"dl.qms\" maxstack=8 params=1\n"
                     "    .k \"count\" \"/\" \"total\" 0\n"
                     "      GETTABLE 1 0 k0 @1\n"
                     "      LOADK 2 k1 @1\n"
                     "      GETTABLE 3 0 k2 @1\n"
                     "      CONCAT 4 1 3 @1\n"
                     "      LOADK 1 k3 @1\n"
                     "      RETURN 1 2 @1\n"
                     "      RETURN 0 1 @1\n"
                     "  .end\n"
                     "  .k \"cb\" \"debugprint\" \"downloadfile\" \"" + server.Url("/moved") + "\" \"redirect\" \"" +
                     server.Url("/big") + "\" \"collectgarbage\" \"done\"\n"
                     "      CLOSURE 0 p0 @1\n"
                     "      SETGLOBAL 0 k0 @1\n"
                     "      GETGLOBAL 0 k1 @2\n"
                     "      GETGLOBAL 1 k2 @2\n"
                     "      LOADK 2 k3 @2\n"
                     "      NEWTABLE 3 0 0 @2\n"
                     "      LOADBOOL 4 0 0 @2\n"
                     "      SETTABLE 3 k4 4 @2\n"
                     "      CALL 1 3 0 @2\n"
                     "      CALL 0 0 1 @2\n";
  for (int i = 0; i < 8; i++)
    text += "      GETGLOBAL 0 k2 @3\n"
            "      LOADK 1 k5 @3\n"
            "      LOADNIL 2 2 @3\n"
            "      GETGLOBAL 3 k0 @3\n"
            "      CALL 0 4 1 @3\n";
  text += "      GETGLOBAL 0 k6 @4\n"
          "      CALL 0 1 1 @4\n"
          "      GETGLOBAL 0 k1 @4\n"
          "      LOADK 1 k7 @4\n"
          "      CALL 0 2 1 @4\n"
          "      RETURN 0 1 @5\n"
          ".end\n";
  qmtools::WriteBytes(d / "dl.qma", AppletOf(text));
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "dl.qma"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, std::string(kMovedBody) + " " + std::to_string(sizeof kMovedBody - 1) + "\ndone\n");
  EXPECT_EQ(r.err, "");
}

// A download into a file that does not finish leaves no file behind: a quit while the body
// comes (SIGTERM once part of it is on disk), and a callback whose command fails (Error with
// ExitOnError off). One that finishes keeps every byte.
TEST(E2eNetwork, ADownloadCutShortLeavesNoFile) {
  PlayerDir d;
  LocalHttpServer server(d);
  {
    SCOPED_TRACE("SIGTERM while the body comes");
    const std::string out = d / "dl_out.bin";
    qmtools::WriteBytes(d / "stall.qma",
                        AppletOf(ScriptOf({{false, "DownloadFile", {server.Url("/stall"), ScriptArg::Table({{"file", out}})}},
                                           {true, "StrLen", {"not reached"}}})));
    const int status = RunAndSignalAt(d, d / "stall.qma", [&] { return FileSize(out) > 0; }, SIGTERM);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(std::filesystem::exists(out)) << FileSize(out) << " bytes left";
  }
  {
    SCOPED_TRACE("a callback that fails; then a whole download");
    const std::string failed = d / "failed.bin", whole = d / "whole.bin";
    // Function fail(m) Error("stopped") Return(0) EndFunction
    // ExitOnError(0)
    // DownloadFile(big, {file = failed}, fail) DebugPrint(GetLastError(), Exists(failed))
    // DownloadFile(big, {file = whole}) DebugPrint(GetLastError(), Exists(whole))
    const std::string text = ".func source=\"f.qms\" maxstack=16\n"
                             "  .func source=\"f.qms\" maxstack=8 params=1\n"
                             "    .k \"error\" \"stopped\" 0\n"
                             "      GETGLOBAL 1 k0 @1\n"
                             "      LOADK 2 k1 @1\n"
                             "      CALL 1 2 1 @1\n"
                             "      LOADK 1 k2 @1\n"
                             "      RETURN 1 2 @1\n"
                             "      RETURN 0 1 @1\n"
                             "  .end\n"
                             "  .k \"fail\" \"exitonerror\" 0 \"downloadfile\" \"" + server.Url("/big") +
                             "\" \"file\" \"" + failed + "\" \"debugprint\" \"getlasterror\" \"exists\" \"" + whole + "\"\n"
                             "      CLOSURE 0 p0 @1\n"
                             "      SETGLOBAL 0 k0 @1\n"
                             "      GETGLOBAL 0 k1 @2\n"
                             "      LOADK 1 k2 @2\n"
                             "      CALL 0 2 1 @2\n"
                             "      GETGLOBAL 0 k3 @3\n"
                             "      LOADK 1 k4 @3\n"
                             "      NEWTABLE 2 0 0 @3\n"
                             "      SETTABLE 2 k5 k6 @3\n"
                             "      GETGLOBAL 3 k0 @3\n"
                             "      CALL 0 4 1 @3\n"
                             "      GETGLOBAL 0 k7 @3\n"
                             "      GETGLOBAL 1 k8 @3\n"
                             "      CALL 1 1 2 @3\n"
                             "      GETGLOBAL 2 k9 @3\n"
                             "      LOADK 3 k6 @3\n"
                             "      CALL 2 2 0 @3\n"
                             "      CALL 0 0 1 @3\n"
                             "      GETGLOBAL 0 k3 @4\n"
                             "      LOADK 1 k4 @4\n"
                             "      NEWTABLE 2 0 0 @4\n"
                             "      SETTABLE 2 k5 k10 @4\n"
                             "      CALL 0 3 1 @4\n"
                             "      GETGLOBAL 0 k7 @4\n"
                             "      GETGLOBAL 1 k8 @4\n"
                             "      CALL 1 1 2 @4\n"
                             "      GETGLOBAL 2 k9 @4\n"
                             "      LOADK 3 k10 @4\n"
                             "      CALL 2 2 0 @4\n"
                             "      CALL 0 0 1 @4\n"
                             "      RETURN 0 1 @5\n"
                             ".end\n";
    qmtools::WriteBytes(d / "f.qma", AppletOf(text));
    PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "f.qma"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1239 0\n0 1\n");
    std::string expected(kBigSize, '\0');
    for (int i = 0; i < kBigSize; i++) expected[size_t(i)] = char(i % 251);
    EXPECT_TRUE(ReadWholeFile(whole) == expected) << FileSize(whole) << " bytes";
  }
}

// A file the script opened and wrote is the script's own: a quit that comes while the script
// waits closes it with every line written so far, as the end of the script would.
TEST(E2eNetwork, AQuitKeepsWhatTheScriptWroteToItsFile) {
  SilentListener peer;
  PlayerDir d;
  const std::string log = d / "log.txt";
  qmtools::WriteBytes(d / "log.qma",
                      AppletOf(ScriptOf({{false, "OpenFile", {1.0, log, 1006.0}},
                                         {false, "WriteLine", {1.0, "first line"}},
                                         {false, "WriteLine", {1.0, "second line"}},
                                         {false, "OpenConnection", {2.0, "127.0.0.1", double(peer.port)}},
                                         {false, "SetNetworkTimeout", {0.0}},
                                         {false, "ReceiveData", {2.0, 0.0}},
                                         {false, "WriteLine", {1.0, "not reached"}}})));
  const int status = RunAndSignalAt(d, d / "log.qma", [&peer] { return peer.Connected(); }, SIGTERM);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadWholeFile(log), "first line\nsecond line\n");
}
