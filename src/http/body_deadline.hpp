#pragma once
// The time a request body may take. Once its header is in, a body must keep coming:
// each read waits at most `gap` for its next bytes, and the body as a whole must go
// at `minBytesPerSecond` on average after a first `gap` of grace. A body that falls
// behind has its read cancelled (not the socket closed), so the connection can still
// tell the client why before it closes.
//
// A deadline belongs to one connection and is used on that connection's thread only.

#include <chrono>
#include <cstddef>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace corvelanter::http {

struct BodyPace {
  std::chrono::nanoseconds gap;
  std::size_t minBytesPerSecond;
};

class BodyDeadline {
 public:
  BodyDeadline(boost::asio::any_io_executor executor, BodyPace pace);
  ~BodyDeadline();
  BodyDeadline(const BodyDeadline&) = delete;
  BodyDeadline& operator=(const BodyDeadline&) = delete;

  // The header is in: the body's clock starts now.
  void begin();
  // Before a read that waits for body bytes, `received` of them read already.
  void arm(boost::asio::ip::tcp::socket& socket, std::size_t received);
  // After that read: true when the deadline passed and cancelled it.
  bool disarm();

  // When the read armed now with `received` bytes in must end (exposed for tests).
  static std::chrono::steady_clock::time_point dueAt(BodyPace pace, std::chrono::steady_clock::time_point start,
                                                     std::chrono::steady_clock::time_point now, std::size_t received);

 private:
  // Shared with the timer's handler, which may run after this object is gone; it
  // reaches the socket only while a read is armed, when the socket is alive.
  struct Watch {
    boost::asio::ip::tcp::socket* socket = nullptr;
    bool armed = false;
    bool fired = false;
    // Which read is armed: a timer that fell due for an earlier read, whose handler
    // was already queued when that read ended, must not cut a later one.
    unsigned long long read = 0;
  };
  BodyPace pace_;
  std::chrono::steady_clock::time_point start_;
  boost::asio::steady_timer timer_;
  std::shared_ptr<Watch> watch_;
};

}  // namespace corvelanter::http
