// Token guessing: a few refusals per address are answered at once, later ones only
// after a delay, with a bound on how many wait; an address past its free refusals is
// not heard while the bound is reached. Refusals are logged without what was sent.

#include "api/guess_guard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/access.hpp"
#include "support/test_server.hpp"
#include "support/wire.hpp"

namespace corvelanter {
namespace {

using namespace std::chrono_literals;
using Answer = GuessGuard::Answer;
using Clock = GuessGuard::Clock;
namespace ip = boost::asio::ip;

ip::address addr(const char* text) { return ip::make_address(text); }

// Low numbers, so that a few calls reach each limit. The second and the ten minutes cost no
// waiting, because the tests hand the guard its time as an argument.
GuessGuard::Limits smallLimits() {
  GuessGuard::Limits l;
  l.freeRefusals = 2;
  l.delay = 1s;
  l.mostDelayed = 2;
  l.memory = 10min;
  l.mostAddresses = 3;
  return l;
}

TEST(GuessGuard, FreeRefusalsThenDelaysThenTheBound) {
  GuessGuard guard(smallLimits());
  const Clock::time_point t0{};
  std::size_t count = 0;
  struct Step {
    const char* from;
    Answer answer;
    std::size_t count;
  };
  const Step steps[] = {
      {"10.0.0.1", Answer::Now, 1},        {"10.0.0.1", Answer::Now, 2},
      {"10.0.0.1", Answer::AfterDelay, 3}, {"10.0.0.2", Answer::Now, 1},    // another address has its own free refusals
      {"10.0.0.1", Answer::AfterDelay, 4}, {"10.0.0.1", Answer::Never, 5},  // two are waiting: the bound
      {"10.0.0.2", Answer::Now, 2},                                         // still free for the other address
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.from) + " #" + std::to_string(s.count));
    EXPECT_EQ(guard.refused(addr(s.from), t0, count), s.answer);
    EXPECT_EQ(count, s.count);
  }
  EXPECT_EQ(guard.refused(addr("10.0.0.3"), t0, count), Answer::Now);
  EXPECT_TRUE(guard.shutOut(addr("10.0.0.1"), false, t0)) << "guessing in parallel, and answered 429";
  EXPECT_FALSE(guard.shutOut(addr("10.0.0.1"), true, t0)) << "this computer is never shut out";
  EXPECT_FALSE(guard.shutOut(addr("10.0.0.2"), false, t0)) << "its free refusals used up, one at a time";
  EXPECT_FALSE(guard.shutOut(addr("10.0.0.3"), false, t0)) << "a free refusal left";
  EXPECT_FALSE(guard.shutOut(addr("10.0.0.9"), false, t0)) << "never refused";
  // Gives back one of the two waiting places, so the bound is no longer reached. What still shuts
  // the address out is the Never it got at t0, which keeps it quiet for one delay: shut out at 999
  // ms, heard at 1 s.
  guard.delayedDone(addr("10.0.0.1"));
  EXPECT_TRUE(guard.shutOut(addr("10.0.0.1"), false, t0 + 999ms)) << "quiet for a delay after its 429";
  EXPECT_FALSE(guard.shutOut(addr("10.0.0.1"), false, t0 + 1s)) << "one refusal waiting, the quiet over: heard";
  EXPECT_EQ(guard.refused(addr("10.0.0.1"), t0 + 1s, count), Answer::AfterDelay) << "a delayed one was answered";
}

// A client refused now and then (an old tab retrying every 30 s) does not keep its
// count growing: the window runs from the first refusal counted.
TEST(GuessGuard, CountsInWindowsFromTheFirstRefusal) {
  GuessGuard guard(smallLimits());
  const Clock::time_point t0{};
  std::size_t count = 0;
  // The last of the 20 comes at 19 x 30 s = 570 s, inside the 600 s window. The next one, at
  // exactly 600 s, already opens a new window; were the window to run from the latest refusal, it
  // would count 21.
  for (int i = 0; i < 20; ++i) guard.refused(addr("10.0.0.1"), t0 + i * 30s, count);
  EXPECT_EQ(count, 20u) << "ten minutes not yet over";
  guard.refused(addr("10.0.0.1"), t0 + 10min, count);
  EXPECT_EQ(count, 1u) << "a new window";
}

TEST(GuessGuard, AddressesAreKeyedAsOneHost) {
  struct Case {
    const char* name;
    const char* first;
    const char* second;
    bool same;
  };
  const Case cases[] = {
      {"IPv4 mapped into IPv6 is the IPv4 address", "192.168.1.7", "::ffff:192.168.1.7", true},
      {"one IPv6 /64 network is one host", "2001:db8:1:2::1", "2001:db8:1:2:ffff::9", true},
      {"another /64 is another host", "2001:db8:1:2::1", "2001:db8:1:3::1", false},
      {"neighbours in IPv4 are apart", "192.168.1.7", "192.168.1.8", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh guard for each case, so that count after the second call tells the keys apart: 2
    // when both addresses share an entry, 1 when the second starts its own.
    GuessGuard guard(smallLimits());
    std::size_t count = 0;
    guard.refused(addr(c.first), Clock::time_point{}, count);
    guard.refused(addr(c.second), Clock::time_point{}, count);
    EXPECT_EQ(count, c.same ? 2u : 1u);
  }
}

TEST(GuessGuard, ForgetsAfterItsMemoryAndStaysBoundedInAddresses) {
  GuessGuard guard(smallLimits());
  const Clock::time_point t0{};
  std::size_t count = 0;
  // Three refusals use up the two free ones, so the Now that follows can only come from
  // forgetting.
  for (int i = 0; i < 3; ++i) guard.refused(addr("10.0.0.1"), t0, count);
  EXPECT_EQ(guard.refused(addr("10.0.0.1"), t0 + 10min, count), Answer::Now) << "forgotten ten minutes after the first";
  EXPECT_EQ(count, 1u);

  // A flood of addresses fills the table; it is emptied rather than grown.
  for (const char* a : {"10.0.1.1", "10.0.1.2", "10.0.1.3", "10.0.1.4"}) guard.refused(addr(a), t0 + 10min, count);
  EXPECT_EQ(count, 1u);
  guard.refused(addr("10.0.0.1"), t0 + 10min, count);
  EXPECT_EQ(count, 1u) << "the table was emptied to make room";
}

// ---------------------------------------------------------------- the real server

const std::string kToken = "Guess-me_if-you-can-0123";

// Times one GET on a fresh connection, from before the connect until the reply is read. Without a
// reply, status is 0 and connection is empty, so the caller's expectations fail instead of an
// empty result being read.
double secondsFor(std::uint16_t port, const std::string& target, int& status, std::string& connection) {
  const auto start = Clock::now();
  test_support::Connection conn(port, 10s);
  conn.send(test_support::rawRequest("GET", target));
  auto res = conn.readResponse();
  status = res ? res->result_int() : 0;
  connection = res ? std::string((*res)["Connection"]) : "";
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(GuessGuard, GuessingFromOneAddressSlowsDownAndIsLogged) {
  test_support::TestServerOptions opt;
  opt.token = kToken;
  opt.guessLimits.freeRefusals = 3;
  // The same 700 ms appears as the 0.7 s that divides prompt replies from delayed ones, and in the
  // log text looked for at the end; all of them have to change together.
  opt.guessLimits.delay = 700ms;
  opt.guessLimits.mostDelayed = 2;
  test_support::TestServer srv(opt);
  // Begins like the right token, so the search of the log for "Guess-me" would find either of
  // them.
  const std::string guess = "/Guess-me_if-you-can-9999/api/state";

  // Capturing starts before the first guess, because the log is searched for the line of the
  // address's first refusal.
  testing::internal::CaptureStderr();
  int status = 0;
  std::string connection;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(secondsFor(srv.port(), guess, status, connection), 0.7) << "a free refusal is answered at once";
    EXPECT_EQ(status, 401);
    EXPECT_EQ(connection, "close");
  }
  EXPECT_GE(secondsFor(srv.port(), guess, status, connection), 0.7) << "the fourth waits";
  EXPECT_EQ(status, 401);
  // The right token is served at once, from the same address.
  EXPECT_LT(secondsFor(srv.port(), "/" + kToken + "/api/state", status, connection), 0.7);
  EXPECT_EQ(status, 200);

  // Guesses in parallel: two wait their delay, the rest are not heard.
  std::vector<std::unique_ptr<test_support::Connection>> parallel;
  // All five are sent before a reply is read. Sent and answered one by one, they would wait one
  // after another and never reach the bound of two.
  for (int i = 0; i < 5; ++i) {
    parallel.push_back(std::make_unique<test_support::Connection>(srv.port(), 10s));
    parallel.back()->send(test_support::rawRequest("GET", guess));
  }
  int delayed = 0, unheard = 0;
  for (auto& c : parallel) {
    auto res = c->readResponse();
    ASSERT_TRUE(res);
    EXPECT_EQ((*res)["Connection"], "close");
    if (res->result_int() == 401) ++delayed;
    if (res->result_int() == 429) {
      ++unheard;
      EXPECT_EQ(res->body(), std::string(R"({"ok":false,"error":")") + std::string(kTooManyGuessesMessage) + "\"}\n");
    }
  }
  // Which guesses get the waiting places depends on how they arrive, so only the totals are
  // checked: at most two 401s, and with the 429s all five accounted for.
  EXPECT_LE(delayed, 2);
  EXPECT_EQ(delayed + unheard, 5);
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_NE(log.find("拒绝请求: 来自 127.0.0.1 的请求没有正确的访问口令 (该地址第 1 次)"), std::string::npos) << log;
  EXPECT_NE(log.find("延迟 700 毫秒回复"), std::string::npos) << log;
  EXPECT_EQ(log.find("Guess-me"), std::string::npos) << "nothing of what was sent is logged";
  // The nine refusals are the three free ones, the delayed fourth and the five in parallel; the
  // request with the right token adds none. Fewer lines than refusals shows that a burst cannot
  // fill the log at its own pace.
  std::size_t lines = 0;
  for (auto at = log.find("拒绝请求"); at != std::string::npos; at = log.find("拒绝请求", at + 1)) ++lines;
  EXPECT_EQ(lines, 5u) << "nine refusals in a burst, five lines: " << log;
}

}  // namespace
}  // namespace corvelanter
