#pragma once
// Gives freed memory back to the system once a burst of dropped bodies is over.
//
// A client that stalls hundreds of large pushes leaves the allocator holding their
// pages when the bodies time out. Handing them back right as each body is dropped
// misses what the other connections of the burst free a moment later (their bodies,
// buffers and frames), so the release waits until no body has been dropped for
// kQuietTime, and never longer than kLongestWait after the first, so that a steady
// trickle of dropped bodies cannot put it off for ever. The walk over the heap that
// the release costs is paid once per burst, never per request.

#include <chrono>
#include <functional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/memory.hpp"

namespace corvelanter::http {

class MemoryRelease {
 public:
  static constexpr std::chrono::milliseconds kQuietTime{500};
  static constexpr std::chrono::seconds kLongestWait{3};

  // `release` gives the memory back (tests watch it instead).
  explicit MemoryRelease(boost::asio::any_io_executor executor, std::function<void()> release = releaseFreedMemory);
  MemoryRelease(const MemoryRelease&) = delete;
  MemoryRelease& operator=(const MemoryRelease&) = delete;

  // A large piece of memory was just freed; callable from any thread.
  void freed();

 private:
  void armOnExecutor();
  void onTimer();

  boost::asio::steady_timer timer_;
  std::function<void()> release_;
  // Touched only on the timer's executor.
  bool pending_ = false;
  std::chrono::steady_clock::time_point firstFreed_;
};

}  // namespace corvelanter::http
