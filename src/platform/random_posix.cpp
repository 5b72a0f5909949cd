#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif

#include <cerrno>
#include <system_error>

#include "platform/random.hpp"

namespace corvelanter {
namespace {

std::string errorText(const char* what, int code) {
  return std::string(what) + ": " + std::generic_category().message(code);
}

// Closes the descriptor when the read is done, whichever way it ends.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The device every Unix has; used where getrandom is missing (old kernels, or
// systems other than Linux).
std::optional<std::string> readURandom(std::span<std::uint8_t> out) {
  const FileDescriptor fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errorText("/dev/urandom", errno);
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd.get(), out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errorText("/dev/urandom", errno);
    if (n == 0) return std::string("/dev/urandom: unexpected end of file");
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> secureRandomBytes(std::span<std::uint8_t> out) {
#if defined(__linux__)
  // getrandom blocks only until the kernel's pool has been seeded once at boot,
  // and never hands out bytes from an unseeded pool (which /dev/urandom may).
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOSYS) return readURandom(out);
    if (n < 0) return errorText("getrandom", errno);
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
#else
  return readURandom(out);
#endif
}

}  // namespace corvelanter
