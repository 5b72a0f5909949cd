// Faults a stranger on the network can cause: followers that reset their connection
// in the middle of a large write, and request bodies that never end.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/write.hpp>

#include "support/test_server.hpp"
#include "support/wire.hpp"

namespace corvelanter {
namespace {

using namespace std::chrono_literals;
using test_support::Connection;
using test_support::EventReader;
using test_support::TestServer;
namespace asio = boost::asio;

// A follower that leaves by resetting its connection is a follower that left: the
// stream ends quietly, its subscriber goes, and nothing reaches the log.
TEST(Faults, FollowersThatResetMidWriteLeaveNoTrace) {
  TestServer srv;
  // About 5 MiB per event: more than the sockets between the server and a follower
  // that stops reading can hold (the server's send buffer grows to 4 MiB at most),
  // so the server is always inside a write when a follower resets.
  const std::string pad(25 * 1024, 'r');
  for (int i = 0; i < 200; ++i) srv.hub().Push("", "", pad, 0, false);
  EventReader live(srv.port());
  ASSERT_TRUE(live.next(20s));

  ::testing::internal::CaptureStderr();
  constexpr int kRounds = 5;
  constexpr int kPerRound = 10;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<Connection>> quitters;
    for (int i = 0; i < kPerRound; ++i) {
      auto c = std::make_unique<Connection>(srv.port());
      c->send(test_support::rawRequest("GET", "/api/events"));
      quitters.push_back(std::move(c));
    }
    // Each holds the start of its first event: the server is writing the rest.
    for (auto& c : quitters) {
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      std::size_t got = 0;
      char buf[16384];
      bool closed = false;
      while (got < 64 * 1024 && !closed && std::chrono::steady_clock::now() < deadline)
        got += c->readSome(buf, sizeof buf, deadline, closed);
      ASSERT_GE(got, 64u * 1024) << "round " << round;
    }
    srv.hub().Push("", "", pad, 0, false);  // and a change on its way to all of them
    for (auto& c : quitters) {
      c->socket().set_option(asio::socket_base::linger(true, 0));  // close with a reset
      c->socket().close();
    }
    // The live follower takes the change while others leave.
    auto e = live.next(20s);
    ASSERT_TRUE(e);
  }
  EXPECT_TRUE(test_support::eventually([&] { return srv.hub().SubscriberCount() == 1; }, 10s));
  EXPECT_EQ(test_support::request(srv.port(), "GET", "/api/health").result_int(), 200);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(logged, "");
}

struct EndlessCase {
  const char* name;
  std::string header;
  std::string piece;  // sent again and again
};

// A body that never ends is read up to the 1 MiB limit, answered with the size
// message and cut off: the server reads a few MiB at most, whatever the sender does.
TEST(Faults, EndlessBodiesAreCutOffAtTheLimit) {
  TestServer srv;
  const std::string filler(64 * 1024, 'x');
  const std::string spaces(64 * 1024, ' ');
  std::string numbers;
  while (numbers.size() < 64 * 1024) numbers += "1,";
  const EndlessCase cases[] = {
      {"1 TiB announced, one endless string",
       "POST /api/push HTTP/1.1\r\nHost: x\r\nContent-Length: 1099511627776\r\n\r\n{\"answer\":\"", filler},
      {"chunked, one endless string",
       "POST /api/push HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
           test_support::chunk("{\"answer\":\""),
       test_support::chunk(filler)},
      {"chunked, endless white space", "POST /api/control HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
       test_support::chunk(spaces)},
      {"1 TiB announced, endless array of numbers",
       "POST /api/control HTTP/1.1\r\nHost: x\r\nContent-Length: 1099511627776\r\n\r\n[", numbers},
  };
  // What the sender gets rid of before the cut: the 1 MiB read, the server's read
  // ahead and what the sockets on both sides hold.
  constexpr std::size_t kMostSent = 1024 * 1024 + 8 * 1024 * 1024;
  constexpr std::size_t kSendAtMost = 64 * 1024 * 1024;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn(srv.port(), 10s);
    conn.socket().set_option(asio::socket_base::send_buffer_size(64 * 1024));
    conn.send(c.header);
    std::atomic<std::size_t> sent{0};
    std::thread sender([&] {
      while (sent < kSendAtMost) {
        boost::system::error_code ec;
        asio::write(conn.socket(), asio::buffer(c.piece), ec);
        if (ec) return;
        sent += c.piece.size();
      }
    });
    auto res = conn.readResponse();
    bool closed = false;
    const std::string rest = test_support::restUntilClose(conn, closed);
    boost::system::error_code ignored;
    conn.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);  // frees a blocked sender
    sender.join();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 400);
    EXPECT_EQ(res->body(), "{\"ok\":false,\"error\":\"请求体过大，最多 1048576 字节\"}\n");
    EXPECT_EQ((*res)["Connection"], "close");
    EXPECT_EQ(rest, "");
    EXPECT_TRUE(closed);
    EXPECT_LT(sent.load(), kMostSent);
  }
  EXPECT_EQ(test_support::request(srv.port(), "GET", "/api/health").result_int(), 200);
}

}  // namespace
}  // namespace corvelanter
