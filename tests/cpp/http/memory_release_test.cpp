// Memory freed by a burst of dropped bodies is given back once, after the burst: not
// at the first drop, before the rest of the burst has freed its share, and not
// never, when drops keep coming.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "http/memory_release.hpp"
#include "support/test_server.hpp"

namespace corvelanter {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using http::MemoryRelease;

// A release on a thread of its own that records when it gives memory back.
class WatchedRelease {
 public:
  WatchedRelease() : release_(io_.get_executor(), [this] { onRelease(); }), thread_([this] { io_.run(); }) {}
  ~WatchedRelease() {
    guard_.reset();
    io_.stop();
    thread_.join();
  }
  void freed() { release_.freed(); }
  int releases() const { return releases_; }
  Clock::time_point lastRelease() const { return Clock::time_point(Clock::duration(lastRelease_.load())); }

 private:
  void onRelease() {
    lastRelease_ = Clock::now().time_since_epoch().count();
    ++releases_;
  }
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_ = boost::asio::make_work_guard(io_);
  std::atomic<int> releases_{0};
  std::atomic<Clock::rep> lastRelease_{0};
  MemoryRelease release_;
  std::thread thread_;
};

TEST(MemoryRelease, ABurstIsReleasedOnceAfterItsLastDrop) {
  WatchedRelease watched;
  Clock::time_point lastDrop;
  for (int i = 0; i < 5; ++i) {
    lastDrop = Clock::now();
    watched.freed();
    std::this_thread::sleep_for(MemoryRelease::kQuietTime / 5);
  }
  ASSERT_TRUE(test_support::eventually([&] { return watched.releases() > 0; }));
  EXPECT_GE(watched.lastRelease() - lastDrop, MemoryRelease::kQuietTime) << "released while the burst went on";
  std::this_thread::sleep_for(MemoryRelease::kQuietTime * 2);
  EXPECT_EQ(watched.releases(), 1);
}

TEST(MemoryRelease, DropsThatKeepComingAreReleasedAtTheLongestWait) {
  WatchedRelease watched;
  const auto first = Clock::now();
  // Drops closer together than the quiet time, for longer than the longest wait.
  while (watched.releases() == 0 && Clock::now() - first < MemoryRelease::kLongestWait * 3) {
    watched.freed();
    std::this_thread::sleep_for(MemoryRelease::kQuietTime / 5);
  }
  ASSERT_GT(watched.releases(), 0) << "never released while drops kept coming";
  EXPECT_LT(watched.lastRelease() - first, MemoryRelease::kLongestWait * 2);
}

}  // namespace
}  // namespace corvelanter
