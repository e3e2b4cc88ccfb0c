// Helper programs: input and output that outgrow a pipe, and a quit request heard while the
// program takes input or keeps writing.
#include "platform/helperprogram.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace {

// Bytes no two of which in a row repeat the pattern for long: a cut or a doubled block shows.
std::string Bytes(size_t n) {
  std::string s(n, '\0');
  uint32_t v = 12345;
  for (char &c : s) c = char((v = v * 1103515245u + 12345u) >> 24);
  return s;
}

// The children of the thread (a helper program is one of its caller's) as the kernel lists them.
std::string ChildrenOf(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/children");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct WatchedRun {
  qmHelperRun run{0, -1, {}};
  pid_t program = 0;     // the program's process, once seen
  bool unheard = false;  // the run was not back by the deadline, and its program was killed
};

// Runs the program while a second thread watches it: with quit set, that thread asks for a quit
// once the program is running. A run not back by a generous deadline has its program killed, so
// that a fault fails the test instead of hanging it.
WatchedRun RunWatched(const std::vector<std::string> &argv, const std::string *input, bool quit) {
  WatchedRun w;
  const pid_t self = pid_t(syscall(SYS_gettid));
  std::atomic<bool> back{false};
  std::atomic<pid_t> program{0};
  std::thread watcher([&] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!back && std::chrono::steady_clock::now() < deadline) {
      if (!program) {
        const std::string children = ChildrenOf(self);
        if (!children.empty()) {
          program = pid_t(std::stoi(children));
          if (quit) RequestQuit();
          deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // between looks at the sign
    }
    if (!back) {
      w.unheard = true;
      if (program) kill(program, SIGKILL);
    }
  });
  w.run = RunHelperProgram(argv, input, nullptr);
  back = true;
  watcher.join();
  w.program = program;
  return w;
}

TEST(HelperProgram, InputAndOutputBeyondAPipe) {
  // cat writes while it reads: the input and the output each hold many pipes' worth.
  const std::string input = Bytes(3 << 20), none;
  const struct {
    const char *name;
    std::vector<std::string> argv;
    const std::string *input;
    std::string output;
  } rows[] = {
      {"copied through", {"cat"}, &input, input},
      {"empty input", {"cat"}, &none, ""},
      // What a program that ends without reading is left with is dropped, and the player lives.
      {"input not read", {"sh", "-c", "echo gone"}, &input, "gone\n"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    const WatchedRun w = RunWatched(row.argv, row.input, false);
    EXPECT_FALSE(w.unheard) << "the run did not come back";
    EXPECT_TRUE(w.run.started);
    EXPECT_EQ(w.run.exitStatus, 0);
    EXPECT_TRUE(w.run.output == row.output) << w.run.output.size() << " bytes of " << row.output.size();
  }
}

// The program is killed and reaped, the run comes back.
TEST(HelperProgram, AQuitEndsTheProgramAtOnce) {
  const std::string input = Bytes(4 << 20);
  const struct {
    const char *name;
    std::vector<std::string> argv;
    const std::string *input;
  } rows[] = {
      // Far more than is written while the request is on its way; heard only at the end, it
      // would end the program as a success.
      {"a program with a gigabyte to write", {"head", "-c", "1G", "/dev/zero"}, nullptr},
      {"a program that takes no input", {"sleep", "100000"}, &input},
      {"a program that waits", {"sleep", "100000"}, nullptr},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    ClearQuitRequest();
    const WatchedRun w = RunWatched(row.argv, row.input, true);
    ClearQuitRequest();
    EXPECT_FALSE(w.unheard) << "the quit was not heard";
    EXPECT_TRUE(w.run.started);
    EXPECT_EQ(w.run.exitStatus, 128 + SIGKILL);
    ASSERT_NE(w.program, 0);
    EXPECT_NE(access(("/proc/" + std::to_string(w.program)).c_str(), F_OK), 0) << "the program was not reaped";
  }
}

}  // namespace
