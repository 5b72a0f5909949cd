/*
 * Follows the board over the event stream of a real server and checks what a follower receives:
 * the headers, the whole board first, a state event for a change, and pings at the heartbeat.
 * Changes are made over HTTP or through srv.hub(), and event data is compared with the plain state
 * reply, so both must write the board alike. Tests that look at later events read the opening one
 * first, which shows that the follower is subscribed before anything changes.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/test_server.hpp"

namespace corvelanter {
namespace {

using test_support::EventReader;
using test_support::request;
using test_support::TestServer;
using test_support::TestServerOptions;

// Fetches the board the plain way. Event data carries no line feed at its end, so the one in the
// reply has to go before the two can be equal.
std::string stateJSON(TestServer& srv) {
  auto body = request(srv.port(), "GET", "/api/state").body();
  body.pop_back();  // the reply's line feed
  return body;
}

TEST(Events, HeadersAndTheWholeBoardFirst) {
  TestServer srv;
  srv.hub().Push("", "q", "a", 0, false);
  EventReader r(srv.port());
  EXPECT_EQ(r.header().result_int(), 200);
  EXPECT_EQ(r.header()["Content-Type"], "text/event-stream; charset=utf-8");
  EXPECT_EQ(r.header()["Cache-Control"], "no-store");
  EXPECT_EQ(r.header()["Connection"], "keep-alive");
  EXPECT_EQ(r.header()["X-Accel-Buffering"], "no");
  EXPECT_EQ(r.header()["Access-Control-Allow-Origin"], "*");
  auto first = r.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, "state");
  EXPECT_EQ(first->data, stateJSON(srv));
}

TEST(Events, OneEventPerChangeAndNoneWhilePaused) {
  TestServer srv;
  EventReader r(srv.port());
  // Takes the opening board off the stream, so that got[0] to got[3] are the push, the two switch
  // settings and the clear.
  ASSERT_TRUE(r.next());
  request(srv.port(), "POST", "/api/push", R"({"answer":"line one\nline two"})");
  request(srv.port(), "POST", "/api/control", R"({"accepting":true})");  // same value: still a change
  request(srv.port(), "POST", "/api/control", R"({"accepting":false})");
  request(srv.port(), "POST", "/api/push", R"({"answer":"ignored"})");
  request(srv.port(), "POST", "/api/clear");
  std::vector<std::string> got;
  for (int i = 0; i < 4; ++i) {
    auto e = r.next();
    ASSERT_TRUE(e) << "event " << i;
    EXPECT_EQ(e->kind, "state");
    got.push_back(e->data);
  }
  // In a raw string this is a backslash and an n: the line break stays escaped in the JSON, where
  // a bare one would split the event's data field.
  EXPECT_NE(got[0].find(R"(line one\nline two)"), std::string::npos);  // one data line
  EXPECT_NE(got[1].find(R"("accepting":true)"), std::string::npos);
  EXPECT_NE(got[2].find(R"("accepting":false)"), std::string::npos);
  EXPECT_NE(got[3].find(R"("items":[])"), std::string::npos);
  EXPECT_FALSE(r.next(std::chrono::milliseconds(200)));  // the paused push made none
}

TEST(Events, PingsComeAtTheHeartbeat) {
  TestServerOptions opt;
  opt.heartbeat = std::chrono::milliseconds(50);
  TestServer srv(opt);
  EventReader r(srv.port());
  ASSERT_TRUE(r.next());
  // The clock starts after the opening event, when the first 50 ms period may already be running;
  // hence a bound of 140 ms and not 3 x 50 = 150.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    auto e = r.next(std::chrono::seconds(2));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, "ping");
  }
  // Three periods passed; a generous bound only guards against pings in a busy loop.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
}

// A follower that never reads must not hold up pushes or another follower; the other
// follower sees every change, or where its own queue overflowed, ends on the final board.
TEST(Events, StalledFollowerHoldsUpNobody) {
  TestServer srv;
  test_support::Connection stalled(srv.port());
  // A small receive buffer on a socket that is never read makes the server's writes to this
  // follower stall soon.
  stalled.socket().set_option(boost::asio::socket_base::receive_buffer_size(4096));
  stalled.send(test_support::rawRequest("GET", "/api/events"));
  // Nothing is read from this connection, so the hub's count has to tell when the subscription is
  // in place.
  ASSERT_TRUE(test_support::eventually([&] { return srv.hub().SubscriberCount() == 1; }));
  EventReader live(srv.port());
  ASSERT_TRUE(live.next());

  // The 300 pushes alone carry 300 x 20,000 bytes, 6 MB, and each event repeats the board, far
  // more than the stalled socket takes.
  const std::string bigAnswer(20000, 'x');
  std::string last;
  // Reads on its own thread so that the live follower drains its stream during the pushes. last
  // has no lock: only this thread writes it, and the test reads it after the join.
  std::thread reader([&] {
    for (;;) {
      auto e = live.next(std::chrono::seconds(10));
      if (!e) return;
      last = e->data;
      if (last.find("\"answer\":\"final\"") != std::string::npos) return;
    }
  });
  test_support::Connection pusher(srv.port());
  for (int i = 0; i < 300; ++i) {
    // Each reply is read before the next push is sent, so a push held up by the stalled follower
    // shows as a missing reply at its own number.
    pusher.send(test_support::rawRequest("POST", "/api/push", R"({"answer":")" + bigAnswer + R"("})"));
    ASSERT_TRUE(pusher.readResponse()) << "push " << i << " was held up";
  }
  pusher.send(test_support::rawRequest("POST", "/api/push", R"({"answer":"final"})"));
  ASSERT_TRUE(pusher.readResponse());
  reader.join();
  EXPECT_EQ(last, stateJSON(srv));
}

TEST(Events, FollowerLeavesWhenItCloses) {
  TestServer srv;
  {
    EventReader r(srv.port());
    ASSERT_TRUE(r.next());
    EXPECT_EQ(srv.hub().SubscriberCount(), 1);
  }
  EXPECT_TRUE(test_support::eventually([&] { return srv.hub().SubscriberCount() == 0; }));
}

TEST(Events, StreamOutlivesTheConnectionTimers) {
  TestServerOptions opt;
  // The heartbeat is half of either limit. Eight pings take about 800 ms, four times the 200 ms
  // after which a timer still running would have cut the stream.
  opt.heartbeat = std::chrono::milliseconds(100);
  opt.settings.headerTimeout = std::chrono::milliseconds(200);
  opt.settings.idleTimeout = std::chrono::milliseconds(200);
  TestServer srv(opt);
  EventReader r(srv.port());
  ASSERT_TRUE(r.next());
  // Well past both limits, pings keep coming on the same stream.
  for (int i = 0; i < 8; ++i) {
    auto e = r.next(std::chrono::seconds(2));
    ASSERT_TRUE(e) << "stream cut after " << i << " pings";
    EXPECT_EQ(e->kind, "ping");
  }
}

}  // namespace
}  // namespace corvelanter
