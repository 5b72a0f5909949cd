// The guards never turn on the people they guard. Each row is an attack on the
// real server over real sockets, kept up while a client with the token pushes,
// reads its health and loads the page, as the assistant and the display do; the
// figure of a row is the share of those requests that are served during the
// attack, and it must be all of them.
//
// Replies that are never read hold their places only until places run out: the
// one stalled longest then goes first.
//
// The clients come from several loopback addresses (127.0.0.x, one per client),
// and the server counts loopback as the network (Settings::loopbackIsRemote): the
// places this computer keeps for itself would otherwise hide what a client on the
// LAN meets. POSIX only: Windows has no 127.0.0.x besides 127.0.0.1 to bind.
// How fast the requests are answered is the benchmark's (bench/hostile_bench.mjs).

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include "api/access.hpp"
#include "core/text.hpp"
#include "support/test_server.hpp"

namespace corvelanter {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

const std::string kToken = "Attack-test_token-0123456789";
constexpr std::size_t kBudget = 128;

asio::ip::address loopback(int last) { return asio::ip::make_address("127.0.0." + std::to_string(last)); }

// Hostile sockets: each connects from its source address, sends its bytes and holds
// the connection until the server closes it, then comes back. They run until the
// attack ends, on an io_context of their own.
class Attack {
 public:
  struct Plan {
    std::size_t sockets = 0;
    std::vector<int> sources;  // last bytes of 127.0.0.x, used in turn
    std::string bytes;         // sent at once after connecting; empty: silence
    bool reads = true;         // false: a 4096-byte receive buffer, and nothing is ever read
  };

  Attack(std::uint16_t port, Plan plan) : plan_(std::move(plan)) {
    for (std::size_t i = 0; i < plan_.sockets; ++i)
      asio::co_spawn(ioc_, hostile(port, loopback(plan_.sources[i % plan_.sources.size()])), asio::detached);
    for (auto& t : threads_) t = std::thread([this] { ioc_.run(); });
  }
  ~Attack() {
    ioc_.stop();
    for (auto& t : threads_) t.join();
  }
  // Connections made so far.
  std::size_t connects() const { return connects_; }

 private:
  asio::awaitable<void> hostile(std::uint16_t port, asio::ip::address source) {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer pause(ex);
    // Bounded in count; the attack's end (ioc_.stop) ends it in time.
    for (int round = 0; round < 100000; ++round) {
      tcp::socket s(ex);
      boost::system::error_code ec;
      s.open(tcp::v4(), ec);
      if (!ec && !plan_.reads)
        s.set_option(asio::socket_base::receive_buffer_size(test_support::kNonReaderReceiveBuffer), ec);
      if (!ec) s.bind(tcp::endpoint(source, 0), ec);
      if (!ec) std::tie(ec) = co_await s.async_connect(tcp::endpoint(loopback(1), port), http::kTuple);
      if (!ec) {
        ++connects_;
        if (!plan_.bytes.empty())
          std::tie(ec, std::ignore) = co_await asio::async_write(s, asio::buffer(plan_.bytes), http::kTuple);
        if (plan_.reads) {
          std::array<char, 4096> sink;
          while (!ec) std::tie(ec, std::ignore) = co_await s.async_read_some(asio::buffer(sink), http::kTuple);
        } else {
          co_await untilReset(s, pause);
        }
      }
      // Back soon, as a client that reopens what is closed; not in a busy loop.
      pause.expires_after(20ms);
      co_await pause.async_wait(http::kTuple);
    }
  }

  // Without reading a byte: the socket's pending error tells when the server reset
  // it. Looked at now and then, bounded in count; the attack's end ends it in time.
  static asio::awaitable<void> untilReset(tcp::socket& s, asio::steady_timer& pause) {
    using PendingError = asio::detail::socket_option::integer<SOL_SOCKET, SO_ERROR>;
    for (int look = 0; look < 100000; ++look) {
      PendingError pending;
      boost::system::error_code ec;
      s.get_option(pending, ec);
      if (ec || pending.value() != 0) co_return;
      pause.expires_after(20ms);
      co_await pause.async_wait(http::kTuple);
    }
  }

  Plan plan_;
  asio::io_context ioc_;
  std::atomic<std::size_t> connects_{0};
  std::array<std::thread, 2> threads_;
};

std::string withToken(std::string_view path) { return concat({"/", kToken, path}); }

// A request with the token on a fresh connection from `source`: true when answered 200.
bool served(std::uint16_t port, int source, std::string_view method, std::string_view path,
            std::string_view body = {}) {
  try {
    test_support::Connection conn(port, loopback(source), 10s);
    conn.send(test_support::rawRequest(method, withToken(path), body));
    const auto res = conn.readResponse();
    return res && res->result_int() == 200;
  } catch (const std::exception&) {
    return false;
  }
}

struct Row {
  const char* name;
  Attack::Plan plan;
  // Before the attack, from the legitimate client's own address.
  std::function<void(std::uint16_t port)> before;
};

std::vector<int> range(int first, int count) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) out.push_back(first + i);
  return out;
}

const std::string kPushBody = R"({"id":"legit","question":"q","answer":"a","streaming":false})";
constexpr int kLegit = 1;   // the assistant's address: 127.0.0.1
constexpr int kRounds = 7;  // of a push, a health read and a page load: 21 requests

// Eight answers of about 1 MB: a state reply that no socket buffer takes whole.
void fillBoard(std::uint16_t port) {
  for (int i = 0; i < 8; ++i) {
    const std::string body =
        R"({"id":"big-)" + std::to_string(i) + R"(","answer":")" + std::string(1000 * 1000, 'a') + R"("})";
    test_support::Connection c(port, loopback(kLegit));
    c.send(test_support::rawRequest("POST", withToken("/api/push"), body));
    c.readResponse();
  }
}

TEST(Attacks, RequestsWithTheTokenAreServedDuringEveryAttack) {
  const std::string_view declaredBody = "Content-Length: 200000\r\n";
  const Row rows[] = {
      {"five wrong tokens from the assistant's address, 17 guesses in flight from another",
       {17, {2}, test_support::rawRequest("GET", "/Wrong-token_guess-000000/api/health")},
       [](std::uint16_t port) {
         for (int i = 0; i < 5; ++i) {
           test_support::Connection c(port, loopback(kLegit));
           c.send(test_support::rawRequest("POST", "/Old-token_from-yesterday-0/api/push", kPushBody));
           c.readResponse();
         }
       }},
      {"wrong-token guesses from 20 addresses, 7 each in flight",
       {140, range(10, 20), test_support::rawRequest("GET", "/Wrong-token_guess-000000/api/health")},
       nullptr},
      {"OPTIONS /api/push declaring a 200,000-byte body, 140 sockets",
       {140, range(10, 20), concat({"OPTIONS /api/push HTTP/1.1\r\nHost: x\r\n", declaredBody, "\r\n"})},
       nullptr},
      {"GET /favicon.ico declaring a 200,000-byte body, 140 sockets",
       {140, range(10, 20), concat({"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n", declaredBody, "\r\n"})},
       nullptr},
      {"headers that never end, 140 sockets", {140, range(10, 20), "GET / HTTP/1.1\r\nHost: x\r\n"}, nullptr},
      {"connections that send nothing, 140 sockets", {140, range(10, 20), ""}, nullptr},
      {"pushes with the token whose bodies never end, 140 sockets",
       {140, range(10, 20),
        concat(
            {"POST ", withToken("/api/push"), " HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n{\"answer\":\""})},
       nullptr},
      {"refused pushes declaring 1 MiB bodies, 140 sockets",
       {140, range(10, 20),
        std::string("POST /api/push HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n{\"answer\":\"")},
       nullptr},
      {"event streams with the token from 20 addresses, 200 sockets",
       {200, range(10, 20), test_support::rawRequest("GET", withToken("/api/events"))},
       nullptr},
      {"state replies with the token that are never read, a board of 8 answers of 1 MB, 140 sockets",
       {140, range(10, 20), test_support::rawRequest("GET", withToken("/api/state")), false},
       fillBoard},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::TestServerOptions opt;
    opt.token = kToken;
    opt.guessLimits = GuessGuard::Limits{};  // the program's own
    opt.settings.connectionLimit = kBudget;
    opt.settings.loopbackIsRemote = true;
    test_support::TestServer srv(opt);
    testing::internal::CaptureStderr();  // the attacks' refusals and budget lines
    if (row.before) row.before(srv.port());

    Attack attack(srv.port(), row.plan);
    ASSERT_TRUE(test_support::eventually([&] { return attack.connects() >= row.plan.sockets; }, 20s))
        << "the attack never got going: " << attack.connects() << " connections";
    int ok = 0, total = 0;
    for (int round = 0; round < kRounds; ++round) {
      total += 3;
      ok += served(srv.port(), kLegit, "POST", "/api/push", kPushBody);
      ok += served(srv.port(), kLegit, "GET", "/api/health");
      ok += served(srv.port(), kLegit, "GET", "/");
    }
    testing::internal::GetCapturedStderr();
    std::printf("[ attack   ] %-85s served %d of %d (%.0f %%)\n", row.name, ok, total, 100.0 * ok / total);
    EXPECT_EQ(ok, total);
  }
}

}  // namespace
}  // namespace corvelanter
