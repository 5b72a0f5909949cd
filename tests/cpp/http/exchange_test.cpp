// Clients that ask before they send a body ("Expect: 100-continue", as .NET's
// HttpWebRequest and so Windows PowerShell 5.1 do): told to go on when the request
// may go on, answered at once when it may not, never left to wait for a timeout.

#include <gtest/gtest.h>

#include <string>

#include "api/reply.hpp"
#include "api/server.hpp"
#include "support/test_server.hpp"

namespace corvelanter {
namespace {

using test_support::Connection;
using test_support::TestServer;

constexpr std::string_view kToken = "Given-token_0123456789";

// The header of a request that asks before sending a body of `length` bytes.
std::string askingHead(std::string_view method, std::string_view target, std::size_t length,
                       std::string_view version = "HTTP/1.1") {
  return std::string(method) + " " + std::string(target) + " " + std::string(version) +
         "\r\nHost: x\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

// The client waits for "100 Continue" (the reply bound is far longer than any
// client's own wait, so a server that says nothing fails here), then sends the
// body and gets the endpoint's answer; the connection serves the next request.
TEST(ExpectContinue, GoesOnWhenTheRequestMayGoOn) {
  TestServer srv({.token = std::string(kToken)});
  const std::string prefix = "/" + std::string(kToken);
  const struct {
    const char* target;
    std::string body;
    const char* answered;
  } cases[] = {
      {"/api/push", R"({"id":"q-1","answer":"问了再发"})", R"("accepted":true)"},
      {"/api/control", R"({"accepting":true})", R"("accepting":true)"},
      {"/api/push",
       "\xEF\xBB\xBF"
       R"({"answer":"BOM"})",
       R"("accepted":true)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Connection conn(srv.port());
    conn.send(askingHead("POST", prefix + c.target, c.body.size()));
    const auto go = conn.readResponse();
    ASSERT_TRUE(go) << "no 100 Continue before the body";
    EXPECT_EQ(go->result_int(), 100);
    conn.send(c.body);
    const auto res = conn.readResponse();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 200);
    EXPECT_NE(res->body().find(c.answered), std::string::npos) << res->body();
    conn.send(test_support::rawRequest("GET", prefix + "/api/health"));
    const auto next = conn.readResponse();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->result_int(), 200);
  }
  // Also with the token in the Authorization header.
  Connection conn(srv.port());
  const std::string body = R"({"answer":"bearer"})";
  std::string head = askingHead("POST", "/api/push", body.size());
  head.insert(head.size() - 2, "Authorization: Bearer " + std::string(kToken) + "\r\n");
  conn.send(head);
  const auto go = conn.readResponse();
  ASSERT_TRUE(go);
  EXPECT_EQ(go->result_int(), 100);
  conn.send(body);
  const auto res = conn.readResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
}

// The final answer comes at once, without the body ever being sent, and the
// connection ends with it: the client may still send the body, and nothing would
// tell where a next request starts.
TEST(ExpectContinue, RefusesAtOnceWhenTheRequestMayNotGoOn) {
  TestServer srv({.token = std::string(kToken)});
  const std::string prefix = "/" + std::string(kToken);
  const struct {
    const char* name;
    std::string method;
    std::string target;
    std::size_t length;
    int status;
    const char* says;
  } cases[] = {
      {"no token", "POST", "/api/push", 20, 401, "需要访问口令"},
      {"a wrong token", "POST", "/Wrong-token_0123456789/api/push", 20, 401, "需要访问口令"},
      {"wrong method", "PUT", prefix + "/api/push", 20, 405, "方法不被允许: PUT"},
      {"no such endpoint", "POST", prefix + "/api/nothing", 20, 404, "404 page not found"},
      {"declared length over the limit", "POST", prefix + "/api/push", kMaxBodyBytes + 1, 400,
       "请求体过大，最多 1048576 字节"},
      {"declared length over the limit, control", "POST", prefix + "/api/control", 2 * kMaxBodyBytes, 400,
       "请求体过大，最多 1048576 字节"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn(srv.port());
    conn.send(askingHead(c.method, c.target, c.length));
    const auto res = conn.readResponse();
    ASSERT_TRUE(res) << "no answer before the body";
    EXPECT_EQ(res->result_int(), c.status);
    EXPECT_NE(res->body().find(c.says), std::string::npos) << res->body();
    EXPECT_EQ((*res)["Connection"], "close");
    EXPECT_TRUE(conn.closedByPeer());
  }
  EXPECT_EQ(srv.hub().Snapshot()->sequence, 0);
}

// HTTP/1.0 has no such question (a server must not answer it with 100): the body
// is read as it comes.
TEST(ExpectContinue, IgnoredForHTTP10) {
  TestServer srv;
  const std::string body = R"({"answer":"1.0"})";
  Connection conn(srv.port());
  conn.send(askingHead("POST", "/api/push", body.size(), "HTTP/1.0") + body);
  const auto res = conn.readResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
}

}  // namespace
}  // namespace corvelanter
