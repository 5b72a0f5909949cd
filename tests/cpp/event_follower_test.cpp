// A follower whose socket takes nothing for four heartbeat periods is closed, so a
// reader that stopped cannot hold its boards for ever; one that reads slowly but
// steadily is not.

#include <gtest/gtest.h>

#include <string>
#include <thread>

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
  bool closed = false;
  test_support::restUntilClose(stalled, closed, 10s);
  EXPECT_TRUE(closed) << "the stalled follower's connection stayed open";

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

}  // namespace
}  // namespace corvelanter
