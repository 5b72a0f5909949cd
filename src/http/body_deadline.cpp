/*
 * Bounds each body read with a timer whose handler cancels the socket's pending operations. begin
 * sets the start that arm reckons from, and disarm, called after the read, tells whether the timer
 * cut it.
 */
#include "http/body_deadline.hpp"

#include <algorithm>
#include <utility>

namespace corvelanter::http {

using Clock = std::chrono::steady_clock;

BodyDeadline::BodyDeadline(boost::asio::any_io_executor executor, BodyPace pace)
    : pace_(pace), timer_(executor), watch_(std::make_shared<Watch>()) {}

BodyDeadline::~BodyDeadline() {
  watch_->armed = false;
  watch_->socket = nullptr;
}

void BodyDeadline::begin() { start_ = Clock::now(); }

Clock::time_point BodyDeadline::dueAt(BodyPace pace, Clock::time_point start, Clock::time_point now,
                                      std::size_t received) {
  const auto nextBytes = now + pace.gap;
  if (pace.minBytesPerSecond == 0) return nextBytes;
  // The whole body so far, at the minimum rate, after the first gap of grace.
  const auto earned = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(received) / static_cast<double>(pace.minBytesPerSecond)));
  // With a gap of 10 s and 1000 bytes per second, 5000 bytes received put the cap at start + 15 s,
  // so a read armed at 8 s is due at 15 s, not 18 s.
  return std::min(nextBytes, start + pace.gap + earned);
}

void BodyDeadline::arm(boost::asio::ip::tcp::socket& socket, std::size_t received) {
  watch_->socket = &socket;
  watch_->armed = true;
  watch_->fired = false;
  const auto read = ++watch_->read;
  timer_.expires_at(dueAt(pace_, start_, Clock::now(), received));
  timer_.async_wait([watch = watch_, read](const boost::system::error_code& ec) {
    if (ec || !watch->armed || watch->read != read) return;  // the read ended first
    watch->fired = true;
    boost::system::error_code ignored;
    watch->socket->cancel(ignored);
  });
}

bool BodyDeadline::disarm() {
  watch_->armed = false;
  // Cancelling cannot recall a handler already queued; the cleared armed flag makes that one
  // return without touching the socket.
  timer_.cancel();
  return std::exchange(watch_->fired, false);
}

}  // namespace corvelanter::http
