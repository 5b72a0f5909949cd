#include "platform/browser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#endif

namespace corvelanter {
namespace {

TEST(StartDetached, ReportsACommandThatCannotStart) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"corvelanter-no-such-program", "http://127.0.0.1:1/"},
      {"/nonexistent/dir/corvelanter-no-such-program"},
  };
  for (const auto& argv : cases) {
    SCOPED_TRACE(argv.empty() ? "(no argv)" : argv.front());
    const std::optional<std::string> err = startDetached(argv);
    ASSERT_TRUE(err.has_value());
    EXPECT_FALSE(err->empty());
    if (!argv.empty() && !argv.front().empty()) {
      EXPECT_NE(err->find(argv.front()), std::string::npos) << *err;
    }
  }
}

// The URL is one argument of its own, never spliced into a command line that a
// shell or cmd.exe would read again: characters they treat specially must reach the
// browser unchanged and must not show up in any other argument.
TEST(BrowserCommand, PassesTheURLUnchangedAsAnArgumentOfItsOwn) {
  const std::string urls[] = {
      "http://127.0.0.1:10087/",
      "http://127.0.0.1:10087/Given-token_0123456789/?a=1&b=2",
      "http://127.0.0.1:10087/x;y|z$(w)`v`\"q\" 'r' %PATH% ^&",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    const std::vector<std::string> cmd = browserCommand(url);
    ASSERT_GE(cmd.size(), 2u);
    EXPECT_EQ(cmd.back(), url);
    for (std::size_t i = 0; i + 1 < cmd.size(); ++i) EXPECT_EQ(cmd[i].find("127.0.0.1"), std::string::npos) << cmd[i];
  }
}

#if !defined(_WIN32)

// The children of this process as /proc shows them: a reaped child is gone, a
// zombie stays listed until someone waits for it.
std::optional<std::set<pid_t>> childrenOfThisProcess() {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it("/proc", ec);
  if (ec) return std::nullopt;
  std::set<pid_t> out;
  for (const fs::directory_entry& e : it) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;  // gone meanwhile
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == getpid()) out.insert(std::stoi(name));
  }
  return out;
}

std::set<pid_t> newChildren(const std::set<pid_t>& before) {
  std::set<pid_t> out;
  for (pid_t p : childrenOfThisProcess().value_or(std::set<pid_t>{})) {
    if (!before.count(p)) out.insert(p);
  }
  return out;
}

// Waits until none of `pids` is a child of ours any more, that is until each has
// been reaped. Bounded, so a reaper that never runs fails the test instead of
// hanging it.
bool allReaped(const std::set<pid_t>& pids) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto now = childrenOfThisProcess().value_or(std::set<pid_t>{});
    bool anyLeft = false;
    for (pid_t p : pids) anyLeft = anyLeft || now.count(p) > 0;
    if (!anyLeft) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // polling interval only
  }
  return false;
}

class StartDetachedPosix : public testing::Test {
 protected:
  void SetUp() override {
    auto children = childrenOfThisProcess();
    if (!children) GTEST_SKIP() << "no /proc to inspect children with";
    before_ = *children;
  }
  std::set<pid_t> before_;
};

TEST_F(StartDetachedPosix, ReapsAChildThatExits) {
  ASSERT_EQ(startDetached({"true"}), std::nullopt);
  // Listed now (running or a zombie) unless already reaped; either way it must go.
  EXPECT_TRUE(allReaped(newChildren(before_)));
}

// The child sees /dev/null on its standard streams and none of our other
// descriptors: a browser started through the opener may outlive us, and must not
// keep our listening socket (and so our port) or write on our console.
TEST_F(StartDetachedPosix, ChildGetsOnlyDevNullDescriptors) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // no close-on-exec flag: would be inherited by default
  const std::string pipeTarget = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fds[0])).string();
  const auto result = startDetached({"sleep", "1000"});
  ASSERT_EQ(result, std::nullopt);
  // posix_spawn returns only after the program has been executed, so the file
  // actions have been applied by now.
  const std::set<pid_t> started = newChildren(before_);
  ASSERT_EQ(started.size(), 1u);
  const pid_t pid = *started.begin();

  // The program may open files of its own while starting (locale data): only what it
  // inherited matters, so entries that vanish while we look are skipped.
  std::map<int, std::string> targets;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code linkError;
    const auto target = std::filesystem::read_symlink(e.path(), linkError);
    if (!linkError) targets[std::stoi(e.path().filename().string())] = target.string();
  }
  close(fds[0]);
  close(fds[1]);
  for (int fd : {0, 1, 2}) EXPECT_EQ(targets[fd], "/dev/null") << "fd " << fd;
  for (const auto& [fd, target] : targets) EXPECT_NE(target, pipeTarget) << "fd " << fd << " was inherited";

  ASSERT_EQ(kill(pid, SIGKILL), 0);
  EXPECT_TRUE(allReaped(started));
}

// With no opener on the PATH the failure is logged and nothing else happens.
TEST(OpenBrowser, LogsWhenTheOpenerCannotStart) {
  const char* old = getenv("PATH");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("PATH", "/nonexistent/corvelanter-test-path", 1);
  testing::internal::CaptureStderr();
  openBrowser("http://127.0.0.1:10087/");
  const std::string logged = testing::internal::GetCapturedStderr();
  if (saved) {
    setenv("PATH", saved->c_str(), 1);
  } else {
    unsetenv("PATH");
  }
  const std::string marker = " 打开浏览器失败: ";
  EXPECT_EQ(logged.find(marker), 19u) << logged;  // right after "YYYY/MM/DD HH:MM:SS"
  EXPECT_GT(logged.size(), 19 + marker.size() + 1) << "no error text: " << logged;
  EXPECT_EQ(logged.find('\n'), logged.size() - 1) << logged;
}

#endif

}  // namespace
}  // namespace corvelanter
