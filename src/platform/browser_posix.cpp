#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/browser.hpp"

extern char** environ;

namespace corvelanter {
namespace {

// RAII for the two posix_spawn argument records.
class SpawnSetup {
 public:
  SpawnSetup() {
    actionsOk_ = posix_spawn_file_actions_init(&actions_) == 0;
    attrOk_ = posix_spawnattr_init(&attr_) == 0;
  }
  ~SpawnSetup() {
    if (actionsOk_) posix_spawn_file_actions_destroy(&actions_);
    if (attrOk_) posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child gets /dev/null for its standard streams, so the opener's and the
  // browser's chatter stays off our console, and none of our other descriptors:
  // a browser started by the opener can outlive us, and an inherited listening
  // socket would keep our port taken after we exit.
  int prepare() {
    if (!actionsOk_ || !attrOk_) return ENOMEM;
    for (int fd = 0; fd <= 2; ++fd) {
      const int flags = fd == 0 ? O_RDONLY : O_WRONLY;
      if (const int rc = posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0)) {
        return rc;
      }
    }
    return closeOtherDescriptors();
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  int closeOtherDescriptors() {
#if defined(__APPLE__)
    return posix_spawnattr_setflags(&attr_, POSIX_SPAWN_CLOEXEC_DEFAULT);
#else
    return posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
#endif
  }

  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
  bool actionsOk_ = false;
  bool attrOk_ = false;
};

// Waits for the child so it does not stay behind as a zombie; the exit status is
// of no interest (the opener's result is not something we act on).
void reapInBackground(pid_t pid) {
  try {
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the child has started all the same, and one zombie
    // until we exit is a smaller harm than blocking on the opener here.
  }
}

std::string spawnError(const std::string& program, int code) {
  return program + ": " + std::generic_category().message(code);
}

}  // namespace

std::vector<std::string> browserCommand(const std::string& url) {
#if defined(__APPLE__)
  return {"open", url};
#else
  return {"xdg-open", url};
#endif
}

std::optional<std::string> startDetached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return "no command to start";
  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  SpawnSetup setup;
  if (const int rc = setup.prepare()) return spawnError(argv[0], rc);
  pid_t pid = 0;
  // posix_spawnp reports a program that cannot be executed (not found, not
  // executable) as its own result, and reaps such a child itself.
  const int rc = posix_spawnp(&pid, cargv[0], setup.actions(), setup.attr(), cargv.data(), environ);
  if (rc != 0) return spawnError(argv[0], rc);
  reapInBackground(pid);
  return std::nullopt;
}

}  // namespace corvelanter
