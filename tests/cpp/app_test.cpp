// The program as users start it: the built executable in a child process.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <regex>

#include "cli.hpp"
#include "support/process.hpp"
#include "support/test_server.hpp"
#include "support/wire.hpp"

namespace corvelanter {
namespace {

using testing::Process;

const std::string kExe = CORVELANTER_EXE;

TEST(Program, VersionPrintsOneLineAndListensNowhere) {
  // Even with the port taken and other options given, -version only prints.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor busy(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string addr = "127.0.0.1:" + std::to_string(busy.local_endpoint().port());
  for (const auto& args : std::vector<std::vector<std::string>>{
           {kExe, "-version"}, {kExe, "--version", "-addr", addr, "-open=false"}, {kExe, "-version=true"}}) {
    SCOPED_TRACE(args.back());
    Process p(args);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(p.out(), "corvelanter 1.1.0\n");
    EXPECT_EQ(p.err(), "");
  }
}

TEST(Program, CommandLineErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;  // empty: the usage text alone
    int status;
  };
  const Case cases[] = {
      {{"-h"}, "", 0},
      {{"--help"}, "", 0},
      {{"-nope"}, "flag provided but not defined: -nope\n", 2},
      {{"-addr"}, "flag needs an argument: -addr\n", 2},
      {{"-open=maybe"}, "invalid boolean value \"maybe\" for -open: parse error\n", 2},
      {{"---addr"}, "bad flag syntax: ---addr\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::vector<std::string> args{kExe};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Process p(args);
    EXPECT_EQ(p.wait(), c.status);
    EXPECT_EQ(p.out(), "");
    EXPECT_EQ(p.err(), c.firstLine + usageText(kExe));
  }
}

TEST(Program, ListenFailureIsFatalWithoutBanner) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor busy(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string addr = "127.0.0.1:" + std::to_string(busy.local_endpoint().port());
  Process p({kExe, "-addr", addr, "-open=false"});
  EXPECT_EQ(p.wait(), 1);
  EXPECT_EQ(p.out(), "");
  const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d 监听 )" + addr + R"( 失败: .+\n)");
  EXPECT_TRUE(std::regex_match(p.err(), line)) << p.err();
}

TEST(Program, ServesThenStopsAtOnceOnInterrupt) {
  Process p({kExe, "-addr", "127.0.0.1:0", "-open=false"});
  ASSERT_TRUE(p.waitForStdout("/api/push\n====================================================\n")) << p.out();
  std::smatch m;
  const std::string out = p.out();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"( 本机显示页: http://127\.0\.0\.1:(\d+)/)")));
  const int port = std::stoi(m[1]);
  EXPECT_EQ(out.rfind("==================== corvelanter ====================\n 版本: 1.1.0  监听端口: " +
                          std::to_string(port) + "\n",
                      0),
            0u)
      << out;
  EXPECT_TRUE(out.ends_with(" 提示: 面试助手会推送到 http://<ip>:<port>/api/push\n"
                            "====================================================\n"))
      << out;
  // Every LAN line carries the same port.
  const std::regex lanLine(R"(“双机位”里\): http://[\d.]+:(\d+)\n)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), lanLine);
       it != std::sregex_iterator(); ++it)
    EXPECT_EQ(std::stoi((*it)[1]), port);

  const auto res = testing::request(static_cast<std::uint16_t>(port), "POST", "/api/push", R"({"answer":"hi"})");
  EXPECT_EQ(res.result_int(), 200);

  const auto start = std::chrono::steady_clock::now();
  p.signal(SIGINT);
  EXPECT_EQ(p.wait(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));  // no 5 s wait with nothing open
  const std::regex lines(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d 收到退出信号，正在关闭 corvelanter \.\.\.\n)"
                         R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d corvelanter stopped\n)");
  EXPECT_TRUE(std::regex_match(p.err(), lines)) << p.err();
}

// With a display page following the stream the shutdown waits out its deadline.
TEST(Program, InterruptWithAnOpenStreamWaitsForTheDeadline) {
  Process p({kExe, "-addr", "127.0.0.1:0", "-open=false"});
  ASSERT_TRUE(p.waitForStdout("/api/push\n"));
  std::smatch m;
  const std::string out = p.out();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(127\.0\.0\.1:(\d+)/)")));
  testing::EventReader follower(static_cast<std::uint16_t>(std::stoi(m[1])));
  ASSERT_TRUE(follower.next());

  const auto start = std::chrono::steady_clock::now();
  p.signal(SIGINT);
  p.signal(SIGINT);  // a second interrupt changes nothing
  EXPECT_EQ(p.wait(std::chrono::seconds(15)), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(9));
  const std::regex lines(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d 收到退出信号，正在关闭 corvelanter \.\.\.\n)"
                         R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d 关闭超时: context deadline exceeded\n)"
                         R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d corvelanter stopped\n)");
  EXPECT_TRUE(std::regex_match(p.err(), lines)) << p.err();
}


// ---------------------------------------------------------------- standard streams that go away

// A port nothing listens on right now, for a program whose banner nobody can read.
std::uint16_t freePort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

bool answersHealth(std::uint16_t port) {
  try {
    return testing::request(port, "GET", "/api/health").result_int() == 200;
  } catch (const std::exception&) {
    return false;  // not listening yet, or gone
  }
}

// Starts the program on a port of our choosing and waits (bounded) until it answers.
std::unique_ptr<Process> startOn(std::uint16_t port, testing::Streams streams) {
  auto p = std::make_unique<Process>(
      std::vector<std::string>{kExe, "-addr", "127.0.0.1:" + std::to_string(port), "-open=false"}, streams);
  return p;
}

// A push whose client resets the connection halfway through the body: the server
// reads a failed body and its 400 reply cannot be written any more.
void resetPushHalfway(std::uint16_t port) {
  testing::Connection conn(port);
  conn.send("POST /api/push HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Content-Length: 100\r\n\r\n{\"answer\":\"cut");
  conn.socket().set_option(boost::asio::socket_base::linger(true, 0));  // close sends a reset
  conn.socket().close();
}

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

const std::regex kStopLines(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d 收到退出信号，正在关闭 corvelanter \.\.\.\n)"
                            R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d corvelanter stopped\n)");

// `corvelanter | true`: the banner finds no reader; the program serves on and
// stops on an interrupt as usual.
TEST(Program, ServesOnWhenNobodyReadsStandardOutput) {
  const auto port = freePort();
  auto p = startOn(port, {.out = testing::Wiring::ReaderGone});
  ASSERT_TRUE(testing::eventually([&] { return answersHealth(port); }, std::chrono::seconds(10))) << p->err();
  EXPECT_EQ(testing::request(port, "POST", "/api/push", R"({"answer":"hi"})").result_int(), 200);
  p->signal(SIGINT);
  EXPECT_EQ(p->wait(), 0);
  EXPECT_TRUE(std::regex_match(p->err(), kStopLines)) << p->err();
}

// Standard error read by nobody: every log line fails, clients that reset their
// pushes cause more of them, and the program goes on serving and stops cleanly.
TEST(Program, ServesOnWhenNobodyReadsStandardError) {
  Process p({kExe, "-addr", "127.0.0.1:0", "-open=false"}, {.err = testing::Wiring::ReaderGone});
  ASSERT_TRUE(p.waitForStdout("/api/push\n====")) << p.out();
  std::smatch m;
  const std::string out = p.out();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(127\.0\.0\.1:(\d+)/)")));
  const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));
  for (int i = 0; i < 20; ++i) resetPushHalfway(port);
  EXPECT_TRUE(testing::eventually([&] { return answersHealth(port); }));
  EXPECT_EQ(testing::request(port, "POST", "/api/push", R"({"answer":"after"})").result_int(), 200);
  p.signal(SIGINT);
  EXPECT_EQ(p.wait(), 0);
}

// Resetting connections is free for a client; the log line it causes is bounded.
TEST(Program, ResetPushesLogABoundedNumberOfLines) {
  Process p({kExe, "-addr", "127.0.0.1:0", "-open=false"});
  ASSERT_TRUE(p.waitForStdout("/api/push\n====")) << p.out();
  std::smatch m;
  const std::string out = p.out();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(127\.0\.0\.1:(\d+)/)")));
  const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));
  for (int i = 0; i < 40; ++i) resetPushHalfway(port);
  // The canary comes after every reset push was handled (one connection at a time
  // would not guarantee it, so wait for the bounded number of lines first).
  ASSERT_TRUE(p.waitForStderr("写入响应失败")) << p.err();
  EXPECT_TRUE(answersHealth(port));
  p.signal(SIGINT);
  EXPECT_EQ(p.wait(), 0);
  const std::string line = "写入响应失败: the connection was closed while writing the reply\n";
  EXPECT_GE(countOf(p.err(), line), 1u) << p.err();
  EXPECT_LE(countOf(p.err(), line), 5u) << p.err();
}

// Started with standard input and output closed: they are opened on the null
// device, so no socket or internal descriptor takes their number and the banner.
TEST(Program, ClosedStandardDescriptorsAreOpenedOnTheNullDevice) {
  const auto port = freePort();
  auto p = startOn(port, {.in = testing::Wiring::Closed, .out = testing::Wiring::Closed});
  ASSERT_TRUE(testing::eventually([&] { return answersHealth(port); }, std::chrono::seconds(10))) << p->err();
  for (int fd : {0, 1}) {
    SCOPED_TRACE(fd);
    char target[256] = {};
    const std::string link = "/proc/" + std::to_string(p->pid()) + "/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    EXPECT_EQ(std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0), "/dev/null");
  }
  p->signal(SIGINT);
  EXPECT_EQ(p->wait(), 0);
  EXPECT_TRUE(std::regex_match(p->err(), kStopLines)) << p->err();
}

}  // namespace
}  // namespace corvelanter
