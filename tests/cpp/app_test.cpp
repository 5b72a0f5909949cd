// The program as users start it: the built executable in a child process.

#include <gtest/gtest.h>

#include <signal.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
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
      {{"-token", "short"}, "invalid value \"short\" for flag -token: 访问口令至少 16 个字符\n", 2},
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

// A stand-in for the desktop's URL opener, first on the PATH of the programs started
// while it lives: it writes down the URL it was given, so a test can see which page
// the program asked the browser to open.
class RecordingOpener {
 public:
  RecordingOpener() : dir_(std::filesystem::temp_directory_path() / ("corvelanter-opener-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(dir_);
    const auto script = dir_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (dir_ / "url.part").string() << "' && mv '"
                          << (dir_ / "url.part").string() << "' '" << (dir_ / "url").string() << "'\n";
    chmod(script.c_str(), 0755);
    const char* old = getenv("PATH");
    savedPath_ = old ? old : "";
    setenv("PATH", (dir_.string() + ":" + savedPath_).c_str(), 1);
  }
  ~RecordingOpener() {
    setenv("PATH", savedPath_.c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  RecordingOpener(const RecordingOpener&) = delete;
  RecordingOpener& operator=(const RecordingOpener&) = delete;

  // The URL the opener was last started with, once it has written it down.
  std::optional<std::string> url() {
    std::string text;
    const bool written = testing::eventually([&] {
      std::ifstream in(dir_ / "url");
      if (!in) return false;
      text.assign(std::istreambuf_iterator<char>(in), {});
      return true;
    });
    if (!written) return std::nullopt;
    std::filesystem::remove(dir_ / "url");
    return text;
  }

 private:
  std::filesystem::path dir_;
  std::string savedPath_;
};

// With a token every URL in the banner carries it, the browser is sent to the
// prefixed page, only requests that show the token are served, and the token is
// never written to the log (nor shown by the health reply).
TEST(Program, RunsWithAnAccessToken) {
  struct Case {
    std::vector<std::string> args;
    std::string token;  // empty: drawn at random, 24 characters
  };
  const Case cases[] = {
      {{"-token", "Given-token_0123456789"}, "Given-token_0123456789"},
      {{"-token=auto"}, ""},
  };
  RecordingOpener opener;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::vector<std::string> args{kExe, "-addr", "127.0.0.1:0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Process p(args);
    ASSERT_TRUE(p.waitForStdout("/api/push\n====================================================\n")) << p.out();
    const std::string out = p.out();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"( 本机显示页: http://127\.0\.0\.1:(\d+)/([A-Za-z0-9_-]+)/\n)")))
        << out;
    const int port = std::stoi(m[1]);
    const std::string token = m[2];
    if (c.token.empty()) {
      EXPECT_EQ(token.size(), 24u);
    } else {
      EXPECT_EQ(token, c.token);
    }
    EXPECT_NE(out.find(" 提示: 面试助手会推送到 http://<ip>:<port>/" + token + "/api/push\n"), std::string::npos) << out;
    const std::regex lanLine(R"(“双机位”里\): (http://[\d.]+:\d+)(\S*)\n)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), lanLine); it != std::sregex_iterator(); ++it)
      EXPECT_EQ((*it)[2], "/" + token);
    EXPECT_EQ(opener.url(), "http://127.0.0.1:" + std::to_string(port) + "/" + token + "/");

    const auto port16 = static_cast<std::uint16_t>(port);
    EXPECT_EQ(testing::request(port16, "GET", "/api/state").result_int(), 401);
    EXPECT_EQ(testing::request(port16, "GET", "/").result_int(), 401);
    EXPECT_EQ(testing::request(port16, "POST", "/" + token + "/api/push", R"({"answer":"hi"})").result_int(), 200);
    const auto health = testing::request(port16, "GET", "/" + token + "/api/health");
    EXPECT_EQ(health.result_int(), 200);
    EXPECT_EQ(health.body().find(token), std::string::npos) << health.body();

    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(p.err().find(token), std::string::npos) << p.err();
  }
}

}  // namespace
}  // namespace corvelanter
