// A real client that asks before it sends a body, run as a child process.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/test_server.hpp"

namespace corvelanter {
namespace {

using namespace std::chrono_literals;

// curl as PowerShell users' pushes arrive: it waits up to 10 s for the go-ahead,
// so the verbose log shows whether the server gave it or curl gave up waiting.
TEST(ExpectContinue, CurlIsToldToGoOn) {
  const std::string curl = "/usr/bin/curl";
  if (!std::filesystem::exists(curl)) GTEST_SKIP() << "curl is not installed";
  test_support::TestServer srv;
  const std::string url = "http://127.0.0.1:" + std::to_string(srv.port()) + "/api/push";
  test_support::Process p({curl, "-sS", "-v", "--expect100-timeout", "10", "-H", "Expect: 100-continue", "-H",
                           "Content-Type: application/json", "--data-binary", R"({"answer":"curl"})", url});
  EXPECT_EQ(p.wait(std::chrono::seconds(30)), 0) << p.err();
  EXPECT_NE(p.err().find("< HTTP/1.1 100 Continue"), std::string::npos) << p.err();
  EXPECT_NE(p.out().find(R"("accepted":true)"), std::string::npos) << p.out();
}

// Replies under a short send deadline (the setting a test may shorten; the
// program's is a minute). A board whose state reply no socket buffer takes whole.
class SendDeadline : public testing::Test {
 protected:
  static constexpr std::size_t kAnswerBytes = 1000 * 1000;
  static constexpr int kAnswers = 16;
  static constexpr auto kDeadline = std::chrono::seconds(1);
  static test_support::TestServerOptions shortDeadline() {
    test_support::TestServerOptions opt;
    opt.settings.sendTimeout = kDeadline;
    return opt;
  }
  void SetUp() override {
    for (int i = 0; i < kAnswers; ++i)
      srv_.hub().Push("big-" + std::to_string(i), "", std::string(kAnswerBytes, 'a' + static_cast<char>(i)), 0, false);
  }
  test_support::TestServer srv_{shortDeadline()};
};

// A reply nobody reads is given up: the connection is reset and its place freed,
// with no line in the log (the reader left; nothing failed).
TEST_F(SendDeadline, AReplyNobodyReadsIsGivenUp) {
  testing::internal::CaptureStderr();
  test_support::NonReader stalled(srv_.port(), test_support::rawRequest("GET", "/api/state"));
  EXPECT_TRUE(stalled.resetWithin(std::chrono::seconds(10)));
  EXPECT_TRUE(test_support::eventually([&] { return srv_.http().connectionCount() == 0; }));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The deadline is for a reply that stopped moving, not for a long one: a reader that
// takes a little at a time, far longer in all than the deadline (the whole board
// at 256 KiB per 50 ms is about 3 s), gets all of it.
TEST_F(SendDeadline, AReaderThatKeepsTakingGetsTheWholeReply) {
  test_support::Connection slow(srv_.port(), std::chrono::seconds(10));
  slow.send(test_support::rawRequest("GET", "/api/state"));
  std::size_t got = 0;
  bool closed = false;
  std::vector<char> buf(256 * 1024);
  const auto start = std::chrono::steady_clock::now();
  // Bounded: the reply is read in about 64 rounds.
  for (int round = 0; round < 1000 && !closed && got < kAnswers * kAnswerBytes; ++round) {
    std::size_t thisRound = 0;
    while (thisRound < buf.size() && !closed) {
      const std::size_t n = slow.readSome(buf.data(), buf.size() - thisRound,
                                          std::chrono::steady_clock::now() + std::chrono::seconds(5), closed);
      if (n == 0) break;
      thisRound += n;
    }
    got += thisRound;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a slow reader, not a wait for the server
  }
  EXPECT_FALSE(closed) << "cut after " << got << " bytes";
  EXPECT_GE(got, kAnswers * kAnswerBytes);
  EXPECT_GT(std::chrono::steady_clock::now() - start, kDeadline * 2)
      << "the reader was not slower than the deadline; the test shows nothing";
}

}  // namespace
}  // namespace corvelanter
