#include "support/socket_read.hpp"

#include <winsock2.h>

#include <algorithm>
#include <climits>

namespace corvelanter::test_support {

std::size_t readSomeWithin(boost::asio::ip::tcp::socket& socket, char* buf, std::size_t size, int timeoutMs,
                           bool& closed) {
  closed = false;
  // select rather than WSAPoll: under wine, WSAPoll stops reporting data that
  // keeps arriving while the server is inside one large write, and WSAPoll has a
  // record of such faults on Windows too. A closed or reset peer shows as
  // readable; recv then tells which.
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket.native_handle(), &readable);
  timeval bound{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  if (select(0, &readable, nullptr, nullptr, &bound) <= 0) return 0;
  const int n = ::recv(socket.native_handle(), buf, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
  if (n <= 0) {
    closed = true;
    return 0;
  }
  return static_cast<std::size_t>(n);
}

}  // namespace corvelanter::test_support
