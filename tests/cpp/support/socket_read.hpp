#pragma once
// A bounded read on a connected test socket. Waiting for readability is platform
// code (socket_read_posix.cpp, socket_read_windows.cpp).

#include <cstddef>

#include <boost/asio/ip/tcp.hpp>

namespace corvelanter::test_support {

// Waits up to timeoutMs for the socket to become readable, then reads what is
// there. Returns the byte count; 0 with `closed` set when the peer closed or the
// connection failed, 0 without it when the time ran out.
std::size_t readSomeWithin(boost::asio::ip::tcp::socket& socket, char* buf, std::size_t size, int timeoutMs,
                           bool& closed);

}  // namespace corvelanter::test_support
