// A follower whose socket takes nothing for four heartbeat periods is closed, so a
// reader that stopped cannot hold its boards for ever; one that reads slowly but
// steadily is not.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/change_model.hpp"
#include "support/test_server.hpp"
#include "support/wire.hpp"

namespace corvelanter {
namespace {

using namespace std::chrono_literals;
using test_support::Connection;
using test_support::EventReader;
using test_support::TestServer;

// A board far larger than the socket buffers between server and follower can hold
// (the server's send buffer grows to 4 MiB at most, the follower's receive buffer to
// 6 MiB while it reads), so a follower stays inside the write of its first board for
// a while: for as long as it does not read, or for seconds if it reads slowly.
void fillWithLargeAnswers(TestServer& srv, std::size_t answerBytes) {
  const std::string answer(answerBytes, 'a');
  for (int i = 0; i < 200; ++i) srv.hub().Push("", "q", answer, 0, false);
}

TestServer withHeartbeat(std::chrono::milliseconds period) {
  test_support::TestServerOptions opt;
  opt.heartbeat = period;
  return TestServer(opt);
}

TEST(EventFollower, ReaderThatTakesNothingIsClosedAfterFourQuietHeartbeats) {
  TestServer srv = withHeartbeat(100ms);
  fillWithLargeAnswers(srv, 40 * 1024);
  EventReader reading(srv.port(), "/api/events?changes=1");
  ASSERT_TRUE(reading.next(10s));

  Connection stalled(srv.port(), 10s);
  stalled.send(test_support::rawRequest("GET", "/api/events"));
  ASSERT_TRUE(test_support::eventually([&] { return srv.hub().SubscriberCount() == 2; }));
  // Four periods are 400 ms; the bound leaves room for a slow machine.
  EXPECT_TRUE(test_support::eventually([&] { return srv.hub().SubscriberCount() == 1; }, 10s));
  // Its connection is closed on the server's side. (When the peer then gets the
  // megabytes still queued for it, and the end after them, is the system's
  // affair: once, on a loaded machine, a reader here saw neither within 10 s.)
  EXPECT_TRUE(test_support::eventually([&] { return srv.http().connectionCount() == 1; }, 10s))
      << "the stalled follower's connection stayed open";

  // The follower that reads is untouched.
  srv.hub().Push("", "q", "after the stalled one went", 0, false);
  EXPECT_TRUE(reading.nextChange());
}

TEST(EventFollower, SlowReaderThatKeepsTakingBytesStays) {
  TestServer srv = withHeartbeat(250ms);  // closed after 1 s without progress
  fillWithLargeAnswers(srv, 100 * 1024);
  const std::string board = test_support::stateJSON(srv.port());

  // Reads the ~20 MB first board at about 6 MB a second: the server's write of it
  // lasts longer than the stall limit, while each stretch in which the socket takes
  // nothing stays well below it.
  EventReader slow(srv.port());
  auto& conn = slow.connection();
  std::size_t read = conn.pending().size();
  char buf[128 * 1024];
  bool closed = false;
  while (read < board.size() && !closed) {
    read += conn.readSome(buf, sizeof buf, std::chrono::steady_clock::now() + 2s, closed);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(closed) << "closed after " << read << " bytes";
  EXPECT_EQ(srv.hub().SubscriberCount(), 1);
}

// Reads a stream steadily in the background until the peer closes, the bound passes
// or it is told to stop, keeping only the last bytes.
class SteadyReader {
 public:
  SteadyReader(std::uint16_t port, std::size_t bytesPerRead, std::chrono::milliseconds pause)
      : conn_(port, 30s), thread_([this, bytesPerRead, pause] { run(bytesPerRead, pause); }) {}
  ~SteadyReader() {
    stop_ = true;
    thread_.join();
  }
  bool closed() const { return closed_; }
  std::size_t bytes() const { return bytes_; }
  bool saw(const std::string& text) {
    std::lock_guard lock(mu_);
    return tail_.find(text) != std::string::npos;
  }

 private:
  void run(std::size_t bytesPerRead, std::chrono::milliseconds pause) {
    conn_.send(test_support::rawRequest("GET", "/api/events"));
    const auto until = std::chrono::steady_clock::now() + 30s;
    std::vector<char> buf(bytesPerRead);
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      bool closed = false;
      const std::size_t n = conn_.readSome(buf.data(), buf.size(), std::chrono::steady_clock::now() + 1s, closed);
      bytes_ += n;
      {
        std::lock_guard lock(mu_);
        tail_.append(buf.data(), n);
        if (tail_.size() > 4096) tail_.erase(0, tail_.size() - 4096);
      }
      if (closed) {
        closed_ = true;
        return;
      }
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
  }
  Connection conn_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closed_{false};
  std::atomic<std::size_t> bytes_{0};
  std::mutex mu_;
  std::string tail_;
  std::thread thread_;
};

// A slow but steady reader is never cut for being slow, only once it holds more
// than its budget of what the board no longer has: here a cleared board of 80 MiB
// (answers and their JSON).
// A reader that keeps up is untouched by the same clear.
TEST(EventFollower, SlowReaderHoldingWhatTheBoardDroppedIsClosed) {
  // The server sees a reader's progress only when its socket can take more, which
  // on Linux is once about a third of a send buffer of up to 4 MiB has drained. The
  // slow reader below is far slower than the board yet fast enough, even on a loaded
  // machine, to drain that within the stall limit of four periods (4 s; under wine
  // the server sees progress in larger steps still).
  TestServer srv = withHeartbeat(1000ms);
  fillWithLargeAnswers(srv, 200 * 1024);  // items of about 400 KiB, answer and JSON
  const std::size_t board = test_support::stateJSON(srv.port()).size();

  SteadyReader fast(srv.port(), 1 << 20, 0ms);
  SteadyReader slow(srv.port(), 64 * 1024, 20ms);  // about 3 MB a second: the 40 MB board takes over 10 s
  ASSERT_TRUE(test_support::eventually([&] { return srv.hub().SubscriberCount() == 2; }));

  // A few items pushed off the end are far within the budget: over four seconds of
  // pushes (four heartbeat periods), the slow reader stays.
  for (int i = 0; i < 5; ++i) {
    srv.hub().Push("", "q", "small " + std::to_string(i), 0, false);
    std::this_thread::sleep_for(800ms);
  }
  EXPECT_FALSE(slow.closed());
  EXPECT_EQ(srv.hub().SubscriberCount(), 2) << "read fast " << fast.bytes() << ", slow " << slow.bytes();

  srv.hub().Clear();
  EXPECT_TRUE(test_support::eventually([&] { return slow.closed(); }, 10s)) << "read " << slow.bytes();
  EXPECT_LT(slow.bytes(), board) << "closed only after reading the whole board";

  srv.hub().Push("", "q", "after the clear", 0, false);
  EXPECT_TRUE(test_support::eventually([&] { return fast.saw("after the clear"); }, 10s));
  EXPECT_FALSE(fast.closed());
  EXPECT_EQ(srv.hub().SubscriberCount(), 1);
}

}  // namespace
}  // namespace corvelanter
