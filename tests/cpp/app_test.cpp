// The program as users start it: the built executable in a child process.

#include <gtest/gtest.h>

#include <signal.h>

#include <boost/asio/ip/tcp.hpp>
#include <regex>

#include "cli.hpp"
#include "support/process.hpp"
#include "support/test_server.hpp"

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

}  // namespace
}  // namespace corvelanter
