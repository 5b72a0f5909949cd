#pragma once
// Runs the built executable as a child process with its standard output and error
// captured, for tests of the program as users start it. Every wait is bounded.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace corvelanter::test_support {

// What one of the child's standard descriptors is connected to.
enum class Wiring {
  Captured,    // a pipe this object reads (standard input: inherited as it is)
  ReaderGone,  // a pipe whose reading end is closed before the child starts
  Closed,      // no descriptor at all
};

struct Streams {
  Wiring in = Wiring::Captured;
  Wiring out = Wiring::Captured;
  Wiring err = Wiring::Captured;
};

class Process {
 public:
  // args[0] is the program; it gets this process's environment.
  explicit Process(const std::vector<std::string>& args, Streams streams = {});
  // With `env` ("NAME=value") in place of this process's environment.
  Process(const std::vector<std::string>& args, const std::vector<std::string>& env, Streams streams = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Reads standard output until it contains `text` or the bound passes.
  bool waitForStdout(const std::string& text, std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Reads standard error until it contains `text` or the bound passes.
  bool waitForStderr(const std::string& text, std::chrono::milliseconds bound = std::chrono::seconds(10));
  void signal(int sig);
  // The exit status, or nullopt when it did not end within the bound (then it is killed).
  std::optional<int> wait(std::chrono::milliseconds bound = std::chrono::seconds(10));

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  pid_t pid() const { return pid_; }

 private:
  void pump(int timeoutMs);
  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

}  // namespace corvelanter::test_support
