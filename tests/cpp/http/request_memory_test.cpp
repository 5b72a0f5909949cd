// A connection keeps its parser, header fields and reply scratch from one request to
// the next; nothing of one request may show in the next one's reply.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_server.hpp"

namespace corvelanter {
namespace {

using test_support::Connection;
using test_support::rawRequest;
using test_support::Response;
using test_support::TestServer;

// What a reply says: its status, every header field in order, and its body.
std::string describe(const Response& res) {
  std::string out = std::to_string(res.result_int()) + "\n";
  for (const auto& f : res) {
    out += std::string(f.name_string()) + ": " + std::string(f.value()) + "\n";
  }
  return out + res.body();
}

// Header lines of `bytes` in all, so a request's fields outgrow the connection's
// arena and take the rest from the heap.
std::string paddingHeaders(std::size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i)
    out += "X-Padding-" + std::to_string(i) + ": " + std::string(200, 'p') + "\r\n";
  return out;
}

// Each request, sent after all the others on one kept-alive connection, is answered
// exactly as it is on a connection of its own. The requests differ in the reply
// headers they get (the API's, the page's, Allow, Location) and in size, so a field
// or header byte left over from an earlier request would show.
TEST(RequestMemory, AKeptAliveConnectionAnswersEachRequestAsAFreshOneWould) {
  TestServer server;
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"large header", rawRequest("OPTIONS", "/api/push", {}, paddingHeaders(6 * 1024))},
      {"preflight", rawRequest("OPTIONS", "/api/push")},
      {"refused push", rawRequest("POST", "/api/push", R"({"answer":"  "})")},
      {"wrong method", rawRequest("GET", "/api/push")},
      {"page path not found", rawRequest("GET", "/nothing")},
      {"unclean path", rawRequest("GET", "/a//b/../api/health?x=1")},
      {"favicon", rawRequest("GET", "/favicon.ico")},
      {"large header again", rawRequest("GET", "/nothing", {}, paddingHeaders(3 * 1024))},
      {"bad JSON", rawRequest("POST", "/api/push", "{")},
      {"preflight again", rawRequest("OPTIONS", "/api/push")},
  };
  std::vector<std::string> fresh;
  for (const auto& [name, bytes] : requests) {
    Connection conn(server.port());
    conn.send(bytes);
    const auto res = conn.readResponse();
    ASSERT_TRUE(res) << name;
    fresh.push_back(describe(*res));
  }
  Connection kept(server.port());
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < requests.size(); ++i) {
      SCOPED_TRACE(requests[i].first + ", round " + std::to_string(round));
      kept.send(requests[i].second);
      const auto res = kept.readResponse();
      ASSERT_TRUE(res);
      EXPECT_EQ(describe(*res), fresh[i]);
    }
  }
}

}  // namespace
}  // namespace corvelanter
