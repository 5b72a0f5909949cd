// A handler mounted below a prefix, on the real HTTP server: it sees the path after
// the prefix, and the two redirects a mounted path can need keep the prefix and the
// query.

#include "http/mount.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/test_server.hpp"

namespace corvelanter {
namespace {

TEST(Mount, ServesTheRestOfThePathAndRedirectsWithThePrefixKept) {
  http::HttpServer server;
  ASSERT_EQ(server.listen(test_support::loopbackAnyPort()), std::nullopt);
  // The mounted handler answers with the path it was given.
  const http::RequestHandler shown = [](http::Exchange& ex) -> boost::asio::awaitable<void> {
    co_await ex.reply(http::Status::ok, ex.path());
  };
  server.setHandler([shown](http::Exchange& ex) -> boost::asio::awaitable<void> {
    const http::FirstSegment first = http::splitFirstSegment(ex.path());
    if (first.segment != "p") {
      co_await ex.reply(http::Status::not_found);
      co_return;
    }
    co_await http::serveMounted(ex, "/p", first.rest, shown);
  });
  server.start(1);

  const struct {
    const char* target;
    int status;
    std::string seen;  // the mounted handler's path (200) or the Location (307)
  } cases[] = {
      {"/p/", 200, "/"},
      {"/p/api/state", 200, "/api/state"},
      {"/p/a%20b", 200, "/a b"},
      {"/p", 307, "/p/"},
      {"/p?x=1", 307, "/p/?x=1"},
      {"/p//api//state", 307, "/p/api/state"},
      {"/p/./x/../app.js?v=2", 307, "/p/app.js?v=2"},
      {"/q/api/state", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto res = test_support::request(server.port(), "GET", c.target);
    EXPECT_EQ(res.result_int(), c.status);
    if (c.status == 200) {
      EXPECT_EQ(res.body(), c.seen);
    }
    if (c.status == 307) {
      EXPECT_EQ(res[boost::beast::http::field::location], c.seen);
    }
  }
  server.shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
}

}  // namespace
}  // namespace corvelanter
