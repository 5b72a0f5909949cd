// Faults that need POSIX to observe: the heap while a follower never reads, and the
// program's shutdown on SIGTERM with every kind of connection open.

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVELANTER_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CORVELANTER_TEST_ASAN 1
#endif
#if defined(CORVELANTER_TEST_ASAN)
// From the sanitizer runtime (sanitizer/allocator_interface.h, which gcc does not
// install).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "platform/descriptors.hpp"
#include "support/process.hpp"
#include "support/test_server.hpp"
#include "support/wire.hpp"

namespace corvelanter {
namespace {

using namespace std::chrono_literals;
using test_support::Connection;
using test_support::EventReader;
using test_support::TestServer;
namespace asio = boost::asio;

// Bytes the process has allocated and not freed (under AddressSanitizer, freed
// memory waiting in its quarantine is not counted).
std::size_t liveHeapBytes() {
#if defined(CORVELANTER_TEST_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// A follower that never reads holds at most its queue of 8 shared snapshots and the
// one being written, however many megabytes of changes go out; pushes and the other
// follower go on as if it were not there.
TEST(Faults, FollowerThatNeverReadsHoldsBoundedMemory) {
  TestServer srv;
  const std::string pad(5 * 1024, 'm');  // a board of about 1 MiB
  for (int i = 0; i < 199; ++i) srv.hub().Push("", "", pad, 0, false);
  srv.hub().Push("live", "", pad, 0, true);
  const std::size_t boardBytes = srv.hub().Snapshot()->json().size();

  Connection stalled(srv.port());
  stalled.socket().set_option(asio::socket_base::receive_buffer_size(4096));
  stalled.send(test_support::rawRequest("GET", "/api/events"));
  ASSERT_TRUE(test_support::eventually([&] { return srv.hub().SubscriberCount() == 1; }));
  EventReader live(srv.port());
  ASSERT_TRUE(live.next(10s));

  // The other follower reads everything and keeps nothing but the last few bytes,
  // so the heap figure is the server's alone.
  std::atomic<bool> sawFinal{false};
  std::thread reader([&] {
    constexpr std::string_view kFinal = R"("answer":"final")";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::string tail;
    char buf[65536];
    for (;;) {
      bool closed = false;
      const std::size_t n = live.connection().readSome(buf, sizeof buf, deadline, closed);
      if (n == 0) return;
      tail.append(buf, n);
      if (tail.find(kFinal) != std::string::npos) {
        sawFinal = true;
        return;
      }
      tail.erase(0, tail.size() - std::min(tail.size(), kFinal.size()));
    }
  });

  constexpr int kChanges = 240;
  const std::size_t before = liveHeapBytes();
  std::size_t peak = before;
  Connection pusher(srv.port());
  for (int i = 0; i < kChanges; ++i) {
    const std::string answer = i + 1 == kChanges ? "final" : "step " + std::to_string(i) + " " + pad;
    pusher.send(test_support::rawRequest("POST", "/api/push", R"({"id":"live","answer":")" + answer + "\"}"));
    auto res = pusher.readResponse();
    ASSERT_TRUE(res) << "push " << i << " was held up";
    ASSERT_EQ(res->result_int(), 200);
    peak = std::max(peak, liveHeapBytes());
  }
  reader.join();

  // The server holds at most 9 boards per follower (8 queued, 1 being written): 18
  // in all. 32 leave room for timing and stay far below the kChanges boards a queue
  // without a bound would keep for the stalled follower.
  const std::size_t bound = 32 * boardBytes;
  EXPECT_LT(peak - before, bound) << "offered " << kChanges * boardBytes << " bytes to the stalled follower";
  EXPECT_TRUE(sawFinal) << "the reading follower did not get the final board";
  EXPECT_EQ(srv.hub().SubscriberCount(), 2);
}

std::uint16_t portFromBanner(const std::string& out) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(R"( 本机显示页: http://127\.0\.0\.1:(\d+)/)"))) return 0;
  return static_cast<std::uint16_t>(std::stoi(m[1]));
}

bool connectRefused(std::uint16_t port) {
  asio::io_context ioc;
  asio::ip::tcp::socket s(ioc);
  boost::system::error_code ec;
  s.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  return ec == asio::error::connection_refused;
}

// Fills the board of the program on `port` with answers of about 1 MB, so that a
// state reply is far more than the socket buffers between a server and a client
// that reads nothing can hold.
void fillBoard(std::uint16_t port) {
  for (int i = 0; i < 8; ++i) {
    const std::string body =
        R"({"id":"big-)" + std::to_string(i) + R"(","answer":")" + std::string(1000 * 1000, 'a') + R"("})";
    ASSERT_EQ(test_support::request(port, "POST", "/api/push", body).result_int(), 200);
  }
}

// SIGTERM with event streams, a push half sent, a state reply nobody reads and idle
// keep-alive connections: the push is finished and answered, idle connections close
// at once, new connections are refused, every stream is ended whole (its last
// chunk), the stalled reply is given up, and the program ends with status 0 long
// before its 5 s deadline, with nothing in the log but the stop's own lines.
TEST(Faults, TerminateWithEveryKindOfConnectionOpen) {
  test_support::Process p({CORVELANTER_EXE, "-addr", "127.0.0.1:0", "-open=false"});
  ASSERT_TRUE(p.waitForStdout("/api/push\n"));
  const std::uint16_t port = portFromBanner(p.out());
  ASSERT_NE(port, 0);
  fillBoard(port);

  const std::string body = R"({"answer":"finished during shutdown"})";
  Connection inFlight(port);
  inFlight.send("POST /api/push HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                body.substr(0, 10));
  EventReader followerA(port);
  EventReader followerB(port);
  ASSERT_TRUE(followerA.next());
  ASSERT_TRUE(followerB.next());
  test_support::NonReader stalled(port, test_support::rawRequest("GET", "/api/state"));
  Connection idleA(port);
  Connection idleB(port);
  for (Connection* c : {&idleA, &idleB}) {
    c->send(test_support::rawRequest("GET", "/api/health"));
    ASSERT_TRUE(c->readResponse());
  }

  const auto start = std::chrono::steady_clock::now();
  p.signal(SIGTERM);
  ASSERT_TRUE(p.waitForStderr("收到退出信号，正在关闭 corvelanter ...\n"));
  EXPECT_TRUE(idleA.closedByPeer());
  EXPECT_TRUE(idleB.closedByPeer());
  EXPECT_TRUE(test_support::eventually([&] { return connectRefused(port); }, 2s));

  inFlight.send(body.substr(10));
  auto res = inFlight.readResponse();
  ASSERT_TRUE(res) << "the push in flight lost its reply";
  EXPECT_EQ(res->result_int(), 200);
  EXPECT_EQ((*res)["Connection"], "close");
  EXPECT_NE(res->body().find(R"("accepted":true)"), std::string::npos) << res->body();
  EXPECT_TRUE(inFlight.closedByPeer());
  for (EventReader* f : {&followerA, &followerB}) {
    const std::string rest = f->connection().readUntilClose();
    EXPECT_TRUE(rest.ends_with("0\r\n\r\n")) << "the stream was cut, not ended: " << rest;
  }
  EXPECT_TRUE(stalled.resetWithin(2s));

  EXPECT_EQ(p.wait(15s), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  std::printf("[ stop     ] ended %lld ms after SIGTERM\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  // No deadline was waited out: a stop that waited for it would take 5 s and say so.
  EXPECT_LT(took, 4s);
  const std::regex lines(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d 收到退出信号，正在关闭 corvelanter \.\.\.\n)"
                         R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d corvelanter stopped\n)");
  EXPECT_TRUE(std::regex_match(p.err(), lines)) << p.err();
}

// A second SIGTERM while the stop waits on a request that truly hangs (a push whose
// body stops half way, which the stop lets finish) ends the program at once, and
// says so.
TEST(Faults, SecondSignalEndsAtOnce) {
  test_support::Process p({CORVELANTER_EXE, "-addr", "127.0.0.1:0", "-open=false"});
  ASSERT_TRUE(p.waitForStdout("/api/push\n"));
  const std::uint16_t port = portFromBanner(p.out());
  ASSERT_NE(port, 0);
  // Asked to go on first, so the push is known to be in its body when the stop comes.
  Connection hanging(port);
  hanging.send("POST /api/push HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 100\r\n\r\n");
  const auto goOn = hanging.readResponse();
  ASSERT_TRUE(goOn);
  ASSERT_EQ(goOn->result_int(), 100);
  hanging.send("{\"answer\"");
  p.signal(SIGTERM);
  ASSERT_TRUE(p.waitForStderr("收到退出信号，正在关闭 corvelanter ...\n"));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(3s), 1) << "the second signal did not end the program";
  EXPECT_NE(p.err().find("再次收到退出信号，立即退出\n"), std::string::npos) << p.err();
  EXPECT_EQ(p.err().find("corvelanter stopped"), std::string::npos) << p.err();
}

// With the descriptor limit at 512, more idle keep-alive connections than the
// process could hold: the server keeps to its budget, so it never runs out of
// descriptors, and a new client is answered while the flood stays connected.
TEST(Faults, FloodOfIdleConnectionsUnderALowDescriptorLimit) {
  constexpr std::size_t kDescriptors = 512;
  constexpr std::size_t kFlood = 600;
  if (raiseDescriptorLimit(kFlood + 200).value_or(0) < kFlood + 100)
    GTEST_SKIP() << "this process cannot open the flood";
  test_support::Process p({"/bin/sh", "-c", "ulimit -n " + std::to_string(kDescriptors) + " && exec \"$0\" \"$@\"",
                           CORVELANTER_EXE, "-addr", "127.0.0.1:0", "-open=false"});
  ASSERT_TRUE(p.waitForStdout("/api/push\n"));
  const std::uint16_t port = portFromBanner(p.out());
  ASSERT_NE(port, 0);

  std::vector<std::unique_ptr<Connection>> flood;
  for (std::size_t i = 0; i < kFlood; ++i) {
    flood.push_back(std::make_unique<Connection>(port));
    flood.back()->send(test_support::rawRequest("GET", "/api/health"));
    ASSERT_TRUE(flood.back()->readResponse()) << "flood connection " << i << " was not served";
  }
  // The display's page and the assistant come now.
  EventReader page(port);
  EXPECT_EQ(page.header().result_int(), 200);
  EXPECT_TRUE(page.next());
  const auto pushed = test_support::request(port, "POST", "/api/push", R"({"answer":"through the flood"})");
  EXPECT_EQ(pushed.result_int(), 200);

  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(15s), 0);
  EXPECT_NE(p.err().find("http: connection budget of 448 reached"), std::string::npos) << p.err();
  EXPECT_EQ(p.err().find("Accept error"), std::string::npos) << "ran out of descriptors: " << p.err();
}

}  // namespace
}  // namespace corvelanter
