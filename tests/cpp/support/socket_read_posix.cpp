/*
 * Does the bounded read with poll and then a single recv, which takes at most `size` bytes.
 */
#include "support/socket_read.hpp"

#include <poll.h>
#include <sys/socket.h>

namespace corvelanter::test_support {

std::size_t readSomeWithin(boost::asio::ip::tcp::socket& socket, char* buf, std::size_t size, int timeoutMs,
                           bool& closed) {
  closed = false;
  pollfd pfd{socket.native_handle(), POLLIN, 0};
  if (::poll(&pfd, 1, timeoutMs) <= 0) return 0;
  const ssize_t n = ::recv(socket.native_handle(), buf, size, 0);
  // 0 is the peer's orderly end, -1 a failure such as a reset; both count as closed.
  if (n <= 0) {
    closed = true;
    return 0;
  }
  return static_cast<std::size_t>(n);
}

}  // namespace corvelanter::test_support
