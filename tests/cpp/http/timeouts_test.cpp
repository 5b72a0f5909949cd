// The connection's time limits, with short limits set for the test: the header limit
// is absolute (a trickle does not extend it), a keep-alive connection waits for its
// next request up to the idle limit, and an event stream outlives both.

#include <gtest/gtest.h>

#include <string>

#include "support/test_server.hpp"
#include "support/wire.hpp"

namespace corvelanter {
namespace {

using namespace std::chrono_literals;
using test_support::Connection;
using test_support::TestServer;
using test_support::TestServerOptions;
using Clock = std::chrono::steady_clock;

constexpr auto kHeaderLimit = 300ms;
constexpr auto kIdleLimit = 1500ms;
constexpr auto kTrickleEvery = 50ms;
constexpr std::string_view kRequest = "GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n";

TestServerOptions shortLimits() {
  TestServerOptions opt;
  opt.settings.headerTimeout = kHeaderLimit;
  opt.settings.idleTimeout = kIdleLimit;
  opt.heartbeat = 100ms;
  return opt;
}

struct TimeoutCase {
  const char* name;
  bool requestFirst;  // one request and its reply before the clock starts
  bool trickle;       // then a header that never ends, one byte every 50 ms
  std::chrono::milliseconds closedNotBefore;
  std::chrono::milliseconds closedBefore;
};

TEST(Timeouts, ConnectionsCloseAtTheirLimit) {
  TestServer srv(shortLimits());
  // The windows tell the two limits apart: the header limit closes well before the
  // idle limit could, and a kept-alive connection is not cut at the header limit.
  const TimeoutCase cases[] = {
      {"silent new connection: header limit", false, false, kHeaderLimit, kIdleLimit},
      {"trickling header: still the header limit", false, true, kHeaderLimit, kIdleLimit},
      {"kept alive and silent: idle limit", true, false, kIdleLimit, kIdleLimit + 4s},
      {"kept alive, then a trickling header: header limit from its first byte", true, true, kHeaderLimit, kIdleLimit},
  };
  const std::string slowHeader = "GET /api/health HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(400, 'a');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn(srv.port(), 10s);
    if (c.requestFirst) {
      conn.send(kRequest);
      ASSERT_TRUE(conn.readResponse());
    }
    const auto start = Clock::now();
    const auto giveUp = start + c.closedBefore + 2s;
    std::size_t trickled = 0;
    std::string got;
    bool closed = false;
    while (!closed && Clock::now() < giveUp) {
      if (c.trickle && trickled < slowHeader.size()) conn.send(slowHeader.substr(trickled++, 1));
      char buf[256];
      const auto n = conn.readSome(buf, sizeof buf, c.trickle ? Clock::now() + kTrickleEvery : giveUp, closed);
      got.append(buf, n);
    }
    const auto took = Clock::now() - start;
    EXPECT_TRUE(closed);
    EXPECT_EQ(got, "");  // a timed-out connection is closed without a reply
    // The server starts its clock a moment before this one (when it has written the
    // reply, before the reply is read here), and Windows timers keep a coarse tick.
    constexpr auto kClockSlack = 50ms;
    EXPECT_GE(took + kClockSlack, c.closedNotBefore);
    EXPECT_LT(took, c.closedBefore);
  }
}

// A stream holds its connection however long it lasts, also as the second request
// of a connection whose first request had a body to drain.
TEST(Timeouts, EventStreamOfPingsOutlivesBothLimits) {
  TestServerOptions opt;
  opt.settings.headerTimeout = 200ms;
  opt.settings.idleTimeout = 400ms;
  opt.heartbeat = 100ms;
  TestServer srv(opt);
  Connection conn(srv.port());
  conn.send(test_support::rawRequest("POST", "/api/clear", "not read, drained"));
  ASSERT_TRUE(conn.readResponse());
  conn.send(test_support::rawRequest("GET", "/api/events"));

  // Watch for five times the idle limit: pings keep coming and the stream stays open.
  const auto start = Clock::now();
  std::string stream;
  bool closed = false;
  int quietGaps = 0;
  while (!closed && Clock::now() - start < 2s) {
    char buf[4096];
    const auto n = conn.readSome(buf, sizeof buf, Clock::now() + 1s, closed);
    if (n == 0 && !closed) ++quietGaps;  // a whole second without a ping
    stream.append(buf, n);
  }
  EXPECT_FALSE(closed);
  EXPECT_EQ(quietGaps, 0);
  std::size_t pings = 0;
  for (auto at = stream.find(": ping\n\n"); at != std::string::npos; at = stream.find(": ping\n\n", at + 1)) ++pings;
  EXPECT_GE(pings, 10u);
  EXPECT_EQ(srv.hub().SubscriberCount(), 1);
}

}  // namespace
}  // namespace corvelanter
