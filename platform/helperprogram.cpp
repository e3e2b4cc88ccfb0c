#include "platform/helperprogram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/process.h"

namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  bool Open() { return pipe2(fd, O_CLOEXEC) == 0; }
  void Close(int i) {
    if (fd[i] >= 0) close(fd[i]);
    fd[i] = -1;
  }
};

// Starts the program with its output on outFd and its input on inFd (-1: nothing to read).
// The child dies with the player, even when the player is killed outright: a dialog must not
// stay on screen with no one to answer. Returns its pid, or -1 when it could not be started
// (the error of a failed start comes back through a pipe that the start closes).
pid_t StartChild(char *const argv[], int inFd, int outFd) {
  Pipe failure;
  if (!failure.Open()) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Only calls that are safe after a fork of a threaded process from here on.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int error = 0;
    if (getppid() != parent) _exit(127);  // the player went before the signal was set
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (dup2(inFd >= 0 ? inFd : devNull, STDIN_FILENO) < 0 || dup2(outFd, STDOUT_FILENO) < 0 ||
        dup2(devNull, STDERR_FILENO) < 0)
      error = errno;
    if (error == 0) {
      execvp(argv[0], argv);
      error = errno;
    }
    [[maybe_unused]] ssize_t n = write(failure.fd[1], &error, sizeof error);
    _exit(127);
  }
  failure.Close(1);
  int error = 0;
  ssize_t n;
  while ((n = read(failure.fd[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return pid;  // the pipe closed on a successful start
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return -1;
}

}  // namespace

bool HelperProgramAvailable(const char *name) {
  const char *path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry is the current folder.
    std::string file = end > start ? dirs.substr(start, end - start) : std::string(1, '.');
    file += '/';
    file += name;
    if (access(file.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

qmHelperRun RunHelperProgram(const std::vector<std::string> &args, const std::string *input, void (*keepAlive)()) {
  qmHelperRun run{0, -1, {}};
  if (args.empty()) return run;
  Pipe out, in;
  if (!out.Open() || (input && !in.Open())) return run;
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = StartChild(argv.data(), input ? in.fd[0] : -1, out.fd[1]);
  if (pid < 0) return run;
  run.started = 1;
  out.Close(1);
  // The input goes in as the program takes it, while its output is read: a program that writes
  // as it reads (more than a pipe holds) must not wait on us while we wait on it. A reader that
  // goes away early must not end the player.
  size_t fed = 0;
  struct sigaction ignore {}, old{};
  if (input) {
    in.Close(0);
    if (fcntl(in.fd[1], F_SETFL, O_NONBLOCK) != 0) in.Close(1);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
  }
  // Output is read until the program has ended and the pipe is drained; a program that leaves
  // a child behind holding the pipe (a clipboard tool serving its selection) must not keep us.
  char buf[4096];
  int status = 0;
  bool ended = false, stopped = false, failed = false;
  while (!failed) {
    // A quit does not wait for the program, neither for the user to answer a dialog nor for the
    // rest of a long output: it goes at once.
    if (!stopped && IsQuitRequested()) {
      stopped = kill(pid, SIGKILL) == 0;
      in.Close(1);
    }
    if (in.fd[1] >= 0 && fed == input->size()) in.Close(1);
    pollfd p[2] = {{out.fd[0], POLLIN, 0}, {in.fd[1], POLLOUT, 0}};
    int ready = poll(p, in.fd[1] >= 0 ? 2 : 1, ended ? 0 : 20);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && p[1].revents) {
      ssize_t n = write(in.fd[1], input->data() + fed, input->size() - fed);
      if (n > 0) fed += size_t(n);
      else if (n < 0 && errno != EINTR && errno != EAGAIN) in.Close(1);
    }
    if (ready > 0 && p[0].revents) {
      ssize_t n = read(out.fd[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      run.output.append(buf, size_t(n));
      continue;
    }
    if (ready > 0) continue;
    if (ended) break;
    if (keepAlive) keepAlive();
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) ended = true;
    else if (done < 0 && errno != EINTR) failed = true;
  }
  if (input) sigaction(SIGPIPE, &old, nullptr);
  if (failed) return run;
  while (!ended) {
    pid_t done = waitpid(pid, &status, 0);
    if (done == pid) ended = true;
    else if (errno != EINTR) return run;
  }
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}
