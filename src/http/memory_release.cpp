#include "http/memory_release.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>

namespace corvelanter::http {

MemoryRelease::MemoryRelease(boost::asio::any_io_executor executor, std::function<void()> release)
    : timer_(executor), release_(std::move(release)) {}

void MemoryRelease::freed() {
  boost::asio::post(timer_.get_executor(), [this] { armOnExecutor(); });
}

void MemoryRelease::armOnExecutor() {
  const auto now = std::chrono::steady_clock::now();
  if (!pending_) {
    pending_ = true;
    firstFreed_ = now;
  }
  // Each new drop moves the release later, up to the longest wait. Re-arming
  // cancels the wait in progress, whose handler then does nothing.
  timer_.expires_at(std::min(now + kQuietTime, firstFreed_ + kLongestWait));
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) onTimer();
  });
}

void MemoryRelease::onTimer() {
  pending_ = false;
  release_();
}

}  // namespace corvelanter::http
