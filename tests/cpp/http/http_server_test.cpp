// The server's life on any platform: a shutdown that meets connections on their
// way out.

#include "http/http_server.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/test_server.hpp"

namespace corvelanter {
namespace {

using namespace std::chrono_literals;
using test_support::Connection;

// Shutdown asks every idle connection to close, on that connection's thread. A
// connection that reached its idle limit at the same moment is closed by then,
// and that late request must find nothing to do, not end the process.
TEST(HttpServerLife, ShutdownMeetsConnectionsClosingAtTheirIdleLimit) {
  constexpr int kClients = 200;
  http::Settings settings;
  settings.idleTimeout = 100ms;
  http::HttpServer server(settings);
  ASSERT_EQ(server.listen(test_support::loopbackAnyPort()), std::nullopt);
  // "/hold" keeps the only I/O thread busy past every idle limit, so that the
  // connections close all at once, while shutdown is walking them.
  server.setHandler([](http::Exchange& ex) -> boost::asio::awaitable<void> {
    if (ex.path() == "/hold") std::this_thread::sleep_for(200ms);
    co_await ex.reply(http::Status::ok, "ok");
  });
  server.start(1);
  std::vector<std::unique_ptr<Connection>> clients;
  for (int i = 0; i < kClients; ++i) {
    auto c = std::make_unique<Connection>(server.port());
    c->send(test_support::rawRequest("GET", "/"));
    ASSERT_TRUE(c->readResponse());
    clients.push_back(std::move(c));
  }
  Connection holder(server.port());
  holder.send(test_support::rawRequest("GET", "/hold"));
  std::this_thread::sleep_for(150ms);  // every idle client's limit passes meanwhile
  EXPECT_TRUE(server.shutdown(std::chrono::steady_clock::now() + 5s));
}

}  // namespace
}  // namespace corvelanter
