// The connection budget: at its limit a new client takes the place of a connection
// that is not being served, slow requests first and then the connection idle
// longest, never the one that came just before; connections being served (event
// streams) are never cut for it.

#include "http/connection_budget.hpp"
#include "http/stream_places.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/test_server.hpp"
#include "support/wire.hpp"

namespace corvelanter {
namespace {

using namespace std::chrono_literals;
using test_support::Connection;
using test_support::TestServer;
using test_support::TestServerOptions;

TEST(ConnectionBudget, StaysBelowTheDescriptorLimit) {
  struct Case {
    const char* name;
    std::optional<std::size_t> descriptors;
    std::size_t asked;
    std::size_t budget;
  };
  const Case cases[] = {
      {"no descriptor limit: the most", std::nullopt, 0, http::kMostConnections},
      {"a large limit: the most", 1 << 20, 0, http::kMostConnections},
      {"512 descriptors: less the spare ones", 512, 0, 512 - http::kSpareDescriptors},
      {"asked for fewer", 1 << 20, 100, 100},
      {"asked for more than the descriptors allow", 512, 5000, 512 - http::kSpareDescriptors},
      {"a tiny limit still serves a display", 40, 0, http::kFewestConnections},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http::connectionBudget(c.descriptors, c.asked), c.budget);
  }
}

constexpr std::size_t kBudget = 40;

TestServerOptions smallBudget() {
  TestServerOptions opt;
  opt.settings.connectionLimit = kBudget;
  return opt;
}

// Idle keep-alive connections beyond the budget: the oldest give way, a new client
// is answered, and the server never holds more than the budget and the one coming in.
TEST(ConnectionBudget, IdleConnectionsGiveWayOldestFirst) {
  TestServer srv(smallBudget());
  ASSERT_EQ(srv.http().connectionBudget(), kBudget);
  testing::internal::CaptureStderr();
  std::vector<std::unique_ptr<Connection>> idle;
  for (std::size_t i = 0; i < kBudget + 20; ++i) {
    idle.push_back(std::make_unique<Connection>(srv.port()));
    idle.back()->send(test_support::rawRequest("GET", "/api/health"));
    ASSERT_TRUE(idle.back()->readResponse()) << "connection " << i << " was not served";
  }
  const auto res = test_support::request(srv.port(), "GET", "/api/health");
  EXPECT_EQ(res.result_int(), 200);
  // The first twenty (and one more for the last request) went, oldest first; the
  // newest are still open.
  for (std::size_t i = 0; i < 20; ++i) EXPECT_TRUE(idle[i]->closedByPeer()) << "connection " << i;
  for (std::size_t i = idle.size() - 10; i < idle.size(); ++i) {
    idle[i]->send(test_support::rawRequest("GET", "/api/health"));
    EXPECT_TRUE(idle[i]->readResponse()) << "connection " << i << " was closed";
  }
  EXPECT_TRUE(test_support::eventually([&] { return srv.http().connectionCount() <= kBudget; }));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(
      log.find("http: connection budget of 40 reached; closing a connection that is not being served to make room"),
      std::string::npos)
      << log;
  std::size_t lines = 0;
  for (auto at = log.find("connection budget"); at != std::string::npos; at = log.find("connection budget", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << "rate-limited: " << log;
}

// The order in which connections give way: first those whose request has not
// finished coming (or that sent nothing), the one that began longest ago first,
// then idle ones; never the one accepted just before, which has had no time to
// send its request.
TEST(ConnectionBudget, UnfinishedRequestsGiveWayOldestFirstAndNeverTheNewcomer) {
  TestServer srv(smallBudget());
  // Ten idle keep-alive connections, then slow headers up to the budget but one.
  std::vector<std::unique_ptr<Connection>> idle, slow;
  for (std::size_t i = 0; i < 10; ++i) {
    idle.push_back(std::make_unique<Connection>(srv.port()));
    idle.back()->send(test_support::rawRequest("GET", "/api/health"));
    ASSERT_TRUE(idle.back()->readResponse());
  }
  for (std::size_t i = 0; i < kBudget - 11; ++i) {
    slow.push_back(std::make_unique<Connection>(srv.port()));
    slow.back()->send("GET /api/health HTTP/1.1\r\nHost: x\r\n");
  }
  // The last place: a client that has connected and not yet sent its request.
  Connection newcomer(srv.port());
  ASSERT_TRUE(test_support::eventually([&] { return srv.http().connectionCount() == kBudget; }));
  // Two more arrive. Each takes the place of the oldest slow header, not the
  // newcomer's (the newest unfinished one) nor an idle connection's.
  std::vector<std::unique_ptr<Connection>> late;
  for (int i = 0; i < 2; ++i) {
    late.push_back(std::make_unique<Connection>(srv.port()));
    late.back()->send(test_support::rawRequest("GET", "/api/health"));
    ASSERT_TRUE(late.back()->readResponse()) << "late arrival " << i;
  }
  newcomer.send(test_support::rawRequest("GET", "/api/health"));
  EXPECT_TRUE(newcomer.readResponse()) << "the newcomer was pushed out";
  EXPECT_TRUE(slow[0]->closedByPeer());
  EXPECT_TRUE(slow[1]->closedByPeer());
  slow.back()->send("\r\n");
  EXPECT_TRUE(slow.back()->readResponse()) << "the newest slow header was cut before older ones";
  for (std::size_t i = 0; i < idle.size(); ++i) {
    idle[i]->send(test_support::rawRequest("GET", "/api/health"));
    EXPECT_TRUE(idle[i]->readResponse()) << "idle connection " << i << " went before the slow headers";
  }
}

// Event streams are being served: they are never closed to make room. They hold
// at most their cap of the budget (stream_places.hpp); the places beside them
// keep serving, connections there giving way as ever.
TEST(ConnectionBudget, StreamsAreNeverCutToMakeRoom) {
  TestServer srv(smallBudget());
  const std::size_t cap = http::StreamPlaces::forBudget(kBudget).total;
  std::vector<std::unique_ptr<test_support::EventReader>> followers;
  for (std::size_t i = 0; i < cap; ++i) {
    followers.push_back(std::make_unique<test_support::EventReader>(srv.port()));
    ASSERT_TRUE(followers.back()->nextChange()) << "follower " << i;
  }
  const auto refused = test_support::request(srv.port(), "GET", "/api/events");
  EXPECT_EQ(refused.result_int(), 503) << "past the cap";

  // The places beside the streams: idle connections fill them, and newcomers
  // still get in, while every stream stays.
  std::vector<std::unique_ptr<Connection>> idle;
  for (std::size_t i = 0; i < kBudget - cap + 5; ++i) {
    idle.push_back(std::make_unique<Connection>(srv.port()));
    idle.back()->send(test_support::rawRequest("GET", "/api/health"));
    ASSERT_TRUE(idle.back()->readResponse()) << "connection " << i << " was not served";
  }
  srv.hub().Push("", "", "still following", 0, false);
  for (auto& f : followers) {
    auto event = f->nextChange();
    ASSERT_TRUE(event);
    EXPECT_NE(event->data.find("still following"), std::string::npos);
  }
  EXPECT_EQ(srv.hub().SubscriberCount(), static_cast<int>(cap));
}

}  // namespace
}  // namespace corvelanter
