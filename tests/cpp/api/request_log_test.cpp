#include "api/request_log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "support/test_server.hpp"

namespace corvelanter {
namespace {

TEST(RequestLog, LinesNameClientIdSizeAndResult) {
  struct Case {
    const char* name;
    std::string id;
    std::size_t bytes;
    std::string want;
  };
  const Case cases[] = {
      {"an id", "q-7", 1234, "推送 10.0.0.9:5000 id=q-7 答案 1234 字节: 已显示"},
      {"no id", "", 3, "推送 10.0.0.9:5000 id=(无) 答案 3 字节: 已显示"},
      {"control characters of a refused id reach the console as escapes", "a\nb\tc\x7f", 1,
       "推送 10.0.0.9:5000 id=a\\x0ab\\x09c\\x7f 答案 1 字节: 已显示"},
      {"a long id of Chinese is cut between characters",
       [] {
         std::string id;
         for (int i = 0; i < 43; ++i) id += "中";
         return id;
       }(),
       1,
       [] {
         std::string want = "推送 10.0.0.9:5000 id=";
         for (int i = 0; i < 42; ++i) want += "中";
         return want + "… 答案 1 字节: 已显示";
       }()},
      {"a refused long id is cut", std::string(200, 'x'), 1,
       "推送 10.0.0.9:5000 id=" + std::string(128, 'x') + "… 答案 1 字节: 已显示"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pushLogLine("10.0.0.9:5000", c.id, c.bytes, "已显示"), c.want);
  }
  EXPECT_EQ(requestLogLine("清屏", "[::1]:40000", "已清屏"), "清屏 [::1]:40000: 已清屏");
}

// Each way a push can end reads differently in the log, so a reader can tell a new
// card from an update, and a pause from a clear. (The words themselves are checked
// where the real program writes them: app_test.cpp.)
TEST(RequestLog, EveryPushOutcomeHasItsOwnWords) {
  const std::string_view outcomes[] = {
      pushOutcome(true, false),         // a new card
      pushOutcome(true, true),          // an update
      pushOutcome(false, false),        // paused
      pushOutcome(false, false, true),  // cleared away
  };
  std::set<std::string_view> distinct;
  for (const std::string_view o : outcomes) {
    EXPECT_FALSE(o.empty());
    distinct.insert(o);
  }
  EXPECT_EQ(distinct.size(), std::size(outcomes));
}

// A refused request's path as the log shows it: never a token, right or wrong, and
// nothing that could upset the console.
TEST(RequestLog, RefusedPathsShowNoToken) {
  const struct {
    std::string path;
    std::optional<std::string> shown;
  } cases[] = {
      {"/api/push", "/api/push"},
      {"/api/", "/api/"},
      {"/Given-token_0123456789/api/push", "/<访问口令>/api/push"},
      {"/wrong/api/health", "/<访问口令>/api/health"},
      {"/x/api/", "/<访问口令>/api/"},
      {"/api/a\x01"
       "b\x7F",
       "/api/a\\x01b\\x7f"},
      {"/api/push/Given-token_0123456789", "/api/push/<访问口令>"},
      {"/api/push/x.Given-token_0123456789.y", "/api/push/x.<访问口令>.y"},
      {"/Given-token_0123456789/api/clear/Given-token_0123456789", "/<访问口令>/api/clear/<访问口令>"},
      {"/api/a-short_name-15", "/api/a-short_name-15"},
      {"/api/" +
           [] {
             std::string s;
             for (int i = 0; i < 100; ++i) s += "ab/";
             return s;
           }(),
       "/api/" +
           [] {
             std::string s;
             for (int i = 0; i < 65; ++i) s += "ab/";
             return s;
           }() +
           "…"},
      // Not under /api/: the page, the icon, a token's page.
      {"/", std::nullopt},
      {"/api", std::nullopt},
      {"/Given-token_0123456789/", std::nullopt},
      {"/Given-token_0123456789/api", std::nullopt},
      {"/a/b/api/push", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(shownAPIPath(c.path), c.shown);
  }
  // Pieces of the token in force, however it was cut, never reach the log; pieces
  // shorter than 12 characters, and paths that merely look alike, do.
  const std::string token = "Given-token_0123456789";
  const struct {
    std::string path;
    std::string shown;
  } pieces[] = {
      {"/api/push/Given-token_0.123456789", "/api/push/<访问口令>.123456789"},
      {"/api/push/Given-tok/en_0123456789", "/api/push/Given-tok/<访问口令>"},
      {"/api/push/Given-to.ken_0123456789", "/api/push/Given-to.<访问口令>"},
      {"/api/x.oken_0123456.y", "/api/x.<访问口令>.y"},
      {"/api/x.ken_0123456.y", "/api/x.ken_0123456.y"},
      {"/api/Given-token", "/api/Given-token"},
      {"/api/push?Given-token_012", "/api/push?<访问口令>"},
  };
  for (const auto& c : pieces) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(shownAPIPath(c.path, token), c.shown);
  }
  EXPECT_EQ(refusalLogLine("192.168.1.7:53122", "POST", "/<访问口令>/api/push", 401),
            "拒绝 192.168.1.7:53122 POST /<访问口令>/api/push: 401 需要访问口令：地址里没有访问口令，或访问口令不对");
  EXPECT_EQ(refusalLogLine("[::1]:4", "PUT", "/api/push", 405), "拒绝 [::1]:4 PUT /api/push: 405 方法不被允许");
  EXPECT_EQ(refusalLogLine("?", "POST", "/api/push", 413), "拒绝 ? POST /api/push: 413 Payload Too Large");
}

// A push or control whose body stalls is told of in one line, the 408's, which says
// what to do. The decoder's complaint about a body cut short ("unexpected EOF")
// would send the user looking for a fault in the JSON.
TEST(RequestLog, StalledBodyIsOneLineThatSaysWhatToDo) {
  using namespace std::chrono_literals;
  test_support::TestServerOptions opt;
  opt.settings.bodyTimeout = 300ms;
  opt.settings.headerTimeout = 10s;  // far away: only the body's limit may close
  opt.logRequests = true;
  test_support::TestServer srv(opt);
  testing::internal::CaptureStderr();
  for (const char* target : {"/api/push", "/api/control"}) {
    test_support::Connection conn(srv.port(), 10s);
    conn.send(std::string("POST ") + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"answer\":\"half");
    const auto res = conn.readResponse();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 408);
    // The connection closes once the handler and its log are done.
    bool closed = false;
    char buf[256];
    for (int i = 0; i < 50 && !closed; ++i)
      conn.readSome(buf, sizeof buf, std::chrono::steady_clock::now() + 100ms, closed);
    EXPECT_TRUE(closed);
  }
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string stamp = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";
  const std::string line = R"( 127\.0\.0\.1:\d+ POST )";
  const std::string meaning =
      ": 408 请求体没有按时传完（中途停住或太慢），未显示：请检查两台设备之间的网络，并让面试助手一次发出整个请求体\n";
  EXPECT_TRUE(std::regex_match(log, std::regex(stamp + "拒绝" + line + "/api/push" + meaning + stamp + "拒绝" + line +
                                               "/api/control" + meaning)))
      << log;
}

}  // namespace
}  // namespace corvelanter
