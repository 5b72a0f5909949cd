// Caps on event streams: one address on the network, and the network in all, hold
// at most their share, so a push always finds a place; this computer's own
// streams are held only by the cap on all streams. POSIX only: the clients bind
// 127.0.0.x addresses, which Windows does not have.

#include "http/stream_places.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "http/connection_budget.hpp"
#include "support/test_server.hpp"

namespace corvelanter {
namespace {

using namespace std::chrono_literals;
using test_support::Connection;

TEST(StreamPlaces, CapsFollowTheBudget) {
  struct Case {
    std::size_t budget;
    std::size_t total, network, perAddress;
  };
  const Case cases[] = {
      {http::kMostConnections, 1016, 504, http::kStreamsPerNetworkAddress},
      {128, 120, 56, http::kStreamsPerNetworkAddress},
      {http::kFewestConnections, 24, 8, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    const auto l = http::StreamPlaces::forBudget(c.budget);
    EXPECT_EQ(l.total, c.total);
    EXPECT_EQ(l.network, c.network);
    EXPECT_EQ(l.perNetworkAddress, c.perAddress);
    EXPECT_LT(l.network, c.budget - http::kLoopbackReserve) << "a push from the network must find a place";
    EXPECT_LT(l.total, c.budget) << "a push from this computer must find a place";
  }
}

TEST(StreamPlaces, PlacesAreCountedAndGivenBack) {
  http::StreamPlaces places;
  places.setLimits({.total = 4, .network = 3, .perNetworkAddress = 2});
  auto a1 = places.take("10.0.0.1", false);
  auto a2 = places.take("10.0.0.1", false);
  EXPECT_TRUE(a1 && a2);
  EXPECT_FALSE(places.take("10.0.0.1", false)) << "per address";
  auto b1 = places.take("10.0.0.2", false);
  EXPECT_TRUE(b1);
  EXPECT_FALSE(places.take("10.0.0.3", false)) << "the network's share";
  auto local = places.take("", true);
  EXPECT_TRUE(local) << "this computer is not held to the network's share";
  EXPECT_FALSE(places.take("", true)) << "all streams";
  a1 = {};
  const auto c1 = places.take("10.0.0.3", false);
  EXPECT_TRUE(c1) << "a place given back is free again";
  EXPECT_EQ(places.open(), 4u);
}

// The status of an event-stream request's reply; the connection stays with the
// caller, so an accepted stream stays open.
int streamStatus(Connection& conn) {
  conn.send(test_support::rawRequest("GET", "/api/events"));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::string& in = conn.pending();
  char buf[4096];
  while (in.find("\r\n\r\n") == std::string::npos) {
    bool closed = false;
    const std::size_t n = conn.readSome(buf, sizeof buf, deadline, closed);
    if (n == 0) return 0;
    in.append(buf, n);
  }
  return std::stoi(in.substr(9, 3));
}

boost::asio::ip::address loopback(int last) { return boost::asio::ip::make_address("127.0.0." + std::to_string(last)); }

// From the network (loopback counted as the network), one address gets its
// share of streams and a 503 past it, with the JSON refusal; the network in all
// stops at its share; and a push still finds a place.
TEST(StreamPlaces, TheNetworkGetsItsShareAndAPushStillGetsIn) {
  test_support::TestServerOptions opt;
  opt.settings.connectionLimit = http::kFewestConnections;  // 8 streams for the network
  opt.settings.loopbackIsRemote = true;
  test_support::TestServer srv(opt);
  const auto limits = http::StreamPlaces::forBudget(http::kFewestConnections);
  std::vector<std::unique_ptr<Connection>> open;
  for (std::size_t i = 0; i < limits.network; ++i) {
    open.push_back(std::make_unique<Connection>(srv.port(), loopback(2 + static_cast<int>(i % 2))));
    ASSERT_EQ(streamStatus(*open.back()), 200) << "stream " << i;
  }
  Connection refused(srv.port(), loopback(9));
  refused.send(test_support::rawRequest("GET", "/api/events"));
  const auto res = refused.readResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 503);
  EXPECT_EQ((*res)["Retry-After"], "10");
  EXPECT_EQ((*res)["Access-Control-Allow-Origin"], "*");
  EXPECT_EQ(res->body(), R"({"ok":false,"error":"事件流连接过多，请稍后再试"})"
                         "\n");
  const auto push = test_support::request(srv.port(), "POST", "/api/push", R"({"answer":"still served"})");
  EXPECT_EQ(push.result_int(), 200);

  open.pop_back();  // a follower leaves: its place is free again
  ASSERT_TRUE(test_support::eventually([&] { return srv.http().streamCount() < limits.network; }));
  Connection again(srv.port(), loopback(9));
  EXPECT_EQ(streamStatus(again), 200);
}

TEST(StreamPlaces, OneNetworkAddressGetsItsOwnShareOnly) {
  test_support::TestServerOptions opt;
  opt.settings.loopbackIsRemote = true;
  test_support::TestServer srv(opt);
  std::vector<std::unique_ptr<Connection>> open;
  for (std::size_t i = 0; i < http::kStreamsPerNetworkAddress; ++i) {
    open.push_back(std::make_unique<Connection>(srv.port(), loopback(2)));
    ASSERT_EQ(streamStatus(*open.back()), 200) << "stream " << i;
  }
  Connection more(srv.port(), loopback(2));
  EXPECT_EQ(streamStatus(more), 503);
  Connection other(srv.port(), loopback(3));
  EXPECT_EQ(streamStatus(other), 200) << "another address has its own share";
}

// This computer's streams (the display's pages, the fan-out benchmark's
// followers) are not held to one address's share.
TEST(StreamPlaces, ThisComputerIsNotHeldToAnAddressShare) {
  test_support::TestServer srv;
  std::vector<std::unique_ptr<Connection>> open;
  for (std::size_t i = 0; i < 3 * http::kStreamsPerNetworkAddress; ++i) {
    open.push_back(std::make_unique<Connection>(srv.port()));
    ASSERT_EQ(streamStatus(*open.back()), 200) << "stream " << i;
  }
}

}  // namespace
}  // namespace corvelanter
