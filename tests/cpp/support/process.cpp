/*
 * Starts a child with posix_spawn, gathers its output in two strings and tracks how it ended. The
 * constructor wires the descriptors, and pump is the one place that reads the pipes. The waiting
 * methods run pump through pumpUntil, so output keeps draining while they wait and a talkative
 * child does not block on a full pipe. status_ is filled once the child has been reaped, and the
 * destructor goes by it.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace corvelanter::test_support {

namespace {

// Connects child descriptor `fd` as `wiring` asks; returns the reading end this
// object keeps (-1 when none).
int wire(posix_spawn_file_actions_t& actions, int fd, Wiring wiring, std::vector<int>& closeAfterSpawn) {
  if (wiring == Wiring::Closed) {
    posix_spawn_file_actions_addclose(&actions, fd);
    return -1;
  }
  // Closed was dealt with above, so for standard input the other two wirings both mean inherited.
  if (fd == 0) return -1;  // standard input is inherited
  int ends[2];
  // Close-on-exec keeps both pipe ends out of the new program; the copy that dup2 makes on `fd`
  // does not carry the flag and stays open.
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_adddup2(&actions, ends[1], fd);
  // The writing end must stay open until the spawn has copied it, and be closed here afterwards:
  // while this process held it, the pipe would never report its end.
  closeAfterSpawn.push_back(ends[1]);
  if (wiring == Wiring::ReaderGone) {
    close(ends[0]);  // before the child starts, so its first write already finds no reader
    return -1;
  }
  return ends[0];
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

}  // namespace

Process::Process(const std::vector<std::string>& args, Streams streams)
    : Process(args, currentEnvironment(), streams) {}

Process::Process(const std::vector<std::string>& args, const std::vector<std::string>& env, Streams streams) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::vector<int> closeAfterSpawn;
  wire(actions, 0, streams.in, closeAfterSpawn);
  outFd_ = wire(actions, 1, streams.out, closeAfterSpawn);
  errFd_ = wire(actions, 2, streams.err, closeAfterSpawn);
  std::vector<char*> argv;
  // The pointers borrow from the caller's strings, which outlive the spawn call; the null entry
  // ends the array.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Takes args[0] as a path, without a search of PATH, and returns the error number instead of
  // setting errno.
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  for (int fd : closeAfterSpawn) close(fd);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
}

Process::~Process() {
  // Without a status the child has not been reaped, so pid_ is still its own; the waitpid after
  // the kill leaves no zombie.
  if (!status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

void Process::pump(int timeoutMs) {
  // poll skips a negative descriptor, so a stream this object does not read is left out.
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  // A time-out and a poll error both end the round quietly; the callers' loop holds the deadline.
  if (poll(fds, 2, timeoutMs) <= 0) return;
  char buf[4096];
  for (int i = 0; i < 2; ++i) {
    // A hang-up can come with bytes still in the pipe, so it leads to a read too.
    if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
    const ssize_t n = read(fds[i].fd, buf, sizeof buf);
    if (n > 0) (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(n));
  }
}

namespace {
template <class Pred>
bool pumpUntil(Pred pred, std::chrono::milliseconds bound, const std::function<void(int)>& pump) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Waits are cut into slices of at most 50 ms so that the predicate is looked at again in
    // between.
    pump(static_cast<int>(std::min<std::int64_t>(left.count(), 50)));
  }
  return true;
}
}  // namespace

bool Process::waitForStdout(const std::string& text, std::chrono::milliseconds bound) {
  // Searches the whole output so far, so text that came before the call counts, as does text split
  // over two reads.
  return pumpUntil([&] { return out_.find(text) != std::string::npos; }, bound, [this](int ms) { pump(ms); });
}

bool Process::waitForStderr(const std::string& text, std::chrono::milliseconds bound) {
  return pumpUntil([&] { return err_.find(text) != std::string::npos; }, bound, [this](int ms) { pump(ms); });
}

void Process::signal(int sig) { kill(pid_, sig); }

std::optional<int> Process::wait(std::chrono::milliseconds bound) {
  // A child can be reaped just once, so later calls answer from the stored status.
  if (status_) return status_;
  const bool ended = pumpUntil(
      [&] {
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
          // Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 137.
          status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
          return true;
        }
        return false;
      },
      bound, [this](int ms) { pump(std::min(ms, 10)); });
  // The child is left running here and may be waited for again; the destructor kills it.
  if (!ended) return std::nullopt;
  // 20 rounds of up to 4096 bytes take up to 81920 per stream, more than the 65536 a Linux pipe
  // holds by default.
  for (int i = 0; i < 20; ++i) pump(0);  // what the pipes still hold
  return status_;
}

}  // namespace corvelanter::test_support
