// The connection budget against replies nobody reads: a reply whose reader takes
// nothing holds its place (and the board it sends) until its send deadline, so when
// places run out it is the first to go, before any connection that is reading a
// request or idle. POSIX only: the clients that read
// nothing are told of the reset by the socket's pending error, which wine reports
// differently.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/test_server.hpp"

namespace corvelanter {
namespace {

using namespace std::chrono_literals;
using test_support::Connection;
using test_support::NonReader;
using test_support::TestServer;
using test_support::TestServerOptions;

// Answers of this size fill a board whose state reply no socket buffer takes whole.
constexpr std::size_t kAnswerBytes = 1000 * 1000;
constexpr int kLargeAnswers = 8;

void fillBoard(Hub& hub) {
  for (int i = 0; i < kLargeAnswers; ++i)
    hub.Push("big-" + std::to_string(i), "", std::string(kAnswerBytes, 'a' + static_cast<char>(i)), 0, false);
}

TEST(ConnectionBudget, StalledRepliesGiveWayFirst) {
  constexpr std::size_t kBudget = 40;
  TestServerOptions opt;
  opt.settings.connectionLimit = kBudget;
  TestServer srv(opt);
  fillBoard(srv.hub());
  testing::internal::CaptureStderr();  // the budget's line
  // An idle keep-alive connection and a request still coming, then replies nobody
  // reads up to the budget.
  Connection idle(srv.port());
  idle.send(test_support::rawRequest("GET", "/api/health"));
  ASSERT_TRUE(idle.readResponse());
  Connection slowHeader(srv.port());
  slowHeader.send("GET /api/health HTTP/1.1\r\nHost: x\r\n");
  std::vector<std::unique_ptr<NonReader>> stalled;
  for (std::size_t i = 0; i < kBudget - 2; ++i)
    stalled.push_back(std::make_unique<NonReader>(srv.port(), test_support::rawRequest("GET", "/api/state")));
  ASSERT_TRUE(test_support::eventually([&] { return srv.http().connectionCount() == kBudget; }));

  // Three clients come and stay: each is served, in the place of a stalled reply.
  std::vector<std::unique_ptr<Connection>> late;
  for (int i = 0; i < 3; ++i) {
    late.push_back(std::make_unique<Connection>(srv.port()));
    late.back()->send(test_support::rawRequest("GET", "/api/health"));
    const auto res = late.back()->readResponse();
    ASSERT_TRUE(res) << "late client " << i;
    EXPECT_EQ(res->result_int(), 200);
  }
  // Three of the stalled replies, and nothing else, gave way. (Which three is the
  // system's: a reply stalls when its socket buffer is full, not when it began.)
  std::vector<bool> reset(stalled.size(), false);
  const auto resetCount = [&] {
    for (std::size_t i = 0; i < stalled.size(); ++i)
      if (!reset[i]) reset[i] = stalled[i]->resetWithin(0ms);
    return std::count(reset.begin(), reset.end(), true);
  };
  EXPECT_TRUE(test_support::eventually([&] { return resetCount() == 3; }));
  EXPECT_EQ(resetCount(), 3);
  slowHeader.send("\r\n");
  EXPECT_TRUE(slowHeader.readResponse()) << "a request still coming went before a stalled reply";
  idle.send(test_support::rawRequest("GET", "/api/health"));
  EXPECT_TRUE(idle.readResponse()) << "an idle connection went before a stalled reply";
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace corvelanter
