// The time a request body may take: a body must keep coming once its header is in,
// between reads and on average. A body that stops or trickles is answered 408 and its
// connection closed at the limit, whichever handler it was meant for; a body that
// keeps pace is served as always.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "http/body_deadline.hpp"
#include "support/test_server.hpp"
#include "support/wire.hpp"

namespace corvelanter {
namespace {

using namespace std::chrono_literals;
using test_support::Connection;
using test_support::TestServer;
using test_support::TestServerOptions;
using Clock = std::chrono::steady_clock;

TEST(BodyDeadline, DueAtIsTheEarlierOfTheGapAndTheMinimumRate) {
  const http::BodyPace pace{10s, 1000};
  const Clock::time_point start{};
  struct Case {
    const char* name;
    Clock::duration since;  // from the start of the body to this read
    std::size_t received;
    Clock::duration due;  // from the start of the body
  };
  const Case cases[] = {
      {"first read: the gap", 0s, 0, 10s},
      {"a fast body: the gap from now", 2s, 100000, 12s},
      {"on time at the rate: the rate's end comes first", 5s, 2000, 12s},
      {"behind the rate: due already", 15s, 1000, 11s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http::BodyDeadline::dueAt(pace, start, start + c.since, c.received) - start, c.due);
  }
  EXPECT_EQ(http::BodyDeadline::dueAt({10s, 0}, start, start + 100s, 0) - start, 110s) << "no rate: the gap alone";
}

constexpr auto kGap = 600ms;
constexpr std::size_t kMinRate = 2000;  // bytes a second

TestServerOptions shortBodyLimits() {
  TestServerOptions opt;
  opt.settings.bodyTimeout = kGap;
  opt.settings.bodyMinBytesPerSecond = kMinRate;
  opt.settings.headerTimeout = 10s;  // far away: only the body's limits may close
  return opt;
}

std::string pushHead(std::size_t length) {
  return "POST /api/push HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

struct LateCase {
  const char* name;
  std::string head;
  std::string bodyPart;  // sent at once after the head
  bool trickle;          // then a byte every 50 ms, never enough to finish
  int expectStatus;      // the one reply that comes before the close
  Clock::duration closedBefore;
};

TEST(BodyDeadline, BodiesThatStopOrTrickleAreAnswered408AndClosed) {
  TestServer srv(shortBodyLimits());
  const std::string body = R"({"answer":"never finished )" + std::string(900, 'x') + "\"}";
  const LateCase cases[] = {
      {"push whose body never starts", pushHead(body.size()), "", false, 408, kGap + 1s},
      {"push that stops half way", pushHead(body.size()), body.substr(0, 500), false, 408, kGap + 1s},
      // 20 bytes a second never leaves a gap but falls behind the minimum rate.
      {"push that trickles", pushHead(body.size()), body.substr(0, 10), true, 408, kGap + 1s},
      {"control that stops", "POST /api/control HTTP/1.1\r\nHost: x\r\nContent-Length: 40\r\n\r\n", R"({"accepting)",
       false, 408, kGap + 1s},
      // A reply waits for a short body its handler did not read, so that it can say
      // whether the connection goes on: one that never comes is late like any other.
      {"state with a promised body that never comes",
       "GET /api/state HTTP/1.1\r\nHost: x\r\nContent-Length: 50\r\n\r\n", "", false, 408, kGap + 1s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn(srv.port(), 15s);
    conn.send(c.head + c.bodyPart);
    const auto start = Clock::now();
    std::size_t trickled = c.bodyPart.size();
    std::string got;
    bool closed = false;
    while (!closed && Clock::now() - start < c.closedBefore + 2s) {
      if (c.trickle && trickled < body.size()) conn.send(body.substr(trickled++, 1));
      char buf[4096];
      got.append(buf, conn.readSome(buf, sizeof buf, Clock::now() + (c.trickle ? 50ms : 1s), closed));
    }
    const auto took = Clock::now() - start;
    EXPECT_TRUE(closed);
    EXPECT_LT(took, c.closedBefore);
    conn.pending() = got;
    auto res = conn.readResponse();
    ASSERT_TRUE(res) << got;
    EXPECT_EQ(res->result_int(), c.expectStatus);
    EXPECT_EQ((*res)[boost::beast::http::field::connection], c.expectStatus == 408 ? "close" : "");
    EXPECT_EQ(conn.pending(), "") << "one reply only";
  }
  // Nothing of the late pushes reached the board, and the server still answers.
  EXPECT_EQ(srv.hub().Snapshot()->json().find("never finished"), std::string::npos);
  EXPECT_EQ(test_support::request(srv.port(), "GET", "/api/health").result_int(), 200);
}

// A body sent in pieces that keep ahead of both limits is served as if it came at
// once, and so is the next request on the same connection.
TEST(BodyDeadline, BodyThatKeepsPaceIsServed) {
  TestServer srv(shortBodyLimits());
  const std::string body = R"({"answer":")" + std::string(1200, 'k') + "\"}";
  Connection conn(srv.port(), 10s);
  conn.send(pushHead(body.size()));
  // 200 bytes every 50 ms: 4000 bytes a second, twice the minimum, in 350 ms.
  for (std::size_t at = 0; at < body.size(); at += 200) {
    conn.send(body.substr(at, 200));
    std::this_thread::sleep_for(50ms);
  }
  auto res = conn.readResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200) << res->body();
  conn.send(test_support::rawRequest("GET", "/api/health"));
  auto next = conn.readResponse();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->result_int(), 200);
}

}  // namespace
}  // namespace corvelanter
