#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/console.hpp"

namespace corvelanter {

namespace {

// A descriptor among 0-2 that the starter left closed would be handed to the first
// file or socket we open, and the banner and log lines would go into it. /dev/null
// takes the place first (open returns the lowest free descriptor, and the lower
// ones are open by then). If even that fails there is nothing better to do.
void openMissingStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

}  // namespace

// Terminals here take the bytes as they come and decode them with the user's
// locale, which is UTF-8 on any current system; nothing to set up for that.
void prepareConsole() {
  openMissingStandardDescriptors();
  // Output whose reader went away (`corvelanter | head -1`, a log collector that
  // quit) or a peer that reset its connection must cost a lost line or a failed
  // write, never the process: writes then fail with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace corvelanter
