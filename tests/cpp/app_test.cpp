// The program as users start it: the built executable in a child process.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include <boost/json/parse.hpp>

#include "core/version.hpp"
#include "platform/entry_address.hpp"
#include "platform/lan.hpp"
#include "startup/cli.hpp"
#include "support/process.hpp"
#include "support/test_server.hpp"
#include "support/wire.hpp"

extern char** environ;

namespace corvelanter {
namespace {

using test_support::Process;

const std::string kExe = CORVELANTER_EXE;

// A stand-in for the desktop's URL opener: an xdg-open first on PATH that writes
// the URLs it is given to a file, so a test sees what the program asked to open
// and no real browser starts.
class FakeBrowser {
 public:
  FakeBrowser() {
    std::string templ = (std::filesystem::temp_directory_path() / "corvelanter-opener-XXXXXX").string();
    dir_ = ::mkdtemp(templ.data());
    const std::string script = dir_ + "/xdg-open";
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> '" << dir_ << "/opened'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  ~FakeBrowser() { std::filesystem::remove_all(dir_); }
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  // This process's environment with the stand-in first on PATH.
  std::vector<std::string> env() const {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string_view(*e).rfind("PATH=", 0) != 0) out.emplace_back(*e);
    const char* path = std::getenv("PATH");
    out.push_back("PATH=" + dir_ + ":" + (path ? path : "/usr/bin:/bin"));
    return out;
  }

  // What was opened so far, one URL a line.
  std::string opened() const {
    std::ifstream in(dir_ + "/opened");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The opener runs detached from the program, so its line lands a moment after
  // the program has logged that it opens the page.
  std::string waitForOpened(std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (opened().find('\n') == std::string::npos && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return opened();
  }

 private:
  std::string dir_;
};

int bannerPort(const std::string& out) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(R"( 本机显示页: http://[0-9.]+:(\d+)/)"))) return 0;
  return std::stoi(m[1]);
}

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
    EXPECT_EQ(p.out(), std::string("corvelanter ") + kVersion + "\n");
    EXPECT_EQ(p.err(), "");
  }
}

// An argument that ends the options is named on standard error as a log line;
// the program goes on as the options before it say (here: print the version).
TEST(Program, IgnoredArgumentsAreNamedAndTheProgramGoesOn) {
  Process p({kExe, "-version", "false"});
  EXPECT_EQ(p.wait(), 0);
  EXPECT_EQ(p.out(), std::string("corvelanter ") + kVersion + "\n");
  const std::regex line(
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d 已忽略多余的参数: "false"（布尔选项的值要用等号连接，请写成 -version=false）\n)");
  EXPECT_TRUE(std::regex_match(p.err(), line)) << p.err();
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

// A listen address that cannot be read fails as a listen does, with the listener's
// own words, before anything is served; a second line says what to type instead.
TEST(Program, UnreadableListenAddressIsFatalWithoutBanner) {
  const struct {
    const char* addr;
    const char* error;
    const char* hint;
  } cases[] = {
      {"10087", "listen tcp 10087: address 10087: missing port in address",
       "提示: 只给端口时前面要加冒号: -addr :10087（监听所有网卡）"},
      {":nosuchservice", "listen tcp :nosuchservice: address nosuchservice: unknown port",
       "提示: 端口要写成 0 到 65535 之间的数字，例如 -addr :10087"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    Process p({kExe, "-addr", c.addr, "-open=false"});
    EXPECT_EQ(p.wait(), 1);
    EXPECT_EQ(p.out(), "");
    const std::regex stamp(R"((^|\n)\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
    EXPECT_EQ(std::regex_replace(p.err(), stamp, "$1"),
              std::string("监听 ") + c.addr + " 失败: " + c.error + "\n" + c.hint + "\n")
        << p.err();
  }
}

TEST(Program, ServesThenStopsAtOnceOnInterrupt) {
  Process p({kExe, "-addr", "127.0.0.1:0", "-open=false"});
  ASSERT_TRUE(p.waitForStdout("/api/push\n====================================================\n")) << p.out();
  std::smatch m;
  const std::string out = p.out();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"( 本机显示页: http://127\.0\.0\.1:(\d+)/)")));
  const int port = std::stoi(m[1]);
  EXPECT_EQ(out.rfind("==================== corvelanter ====================\n 版本: " + std::string(kVersion) +
                          "  监听端口: " + std::to_string(port) + "\n",
                      0),
            0u)
      << out;
  EXPECT_TRUE(
      out.ends_with(" 提示: 面试助手会推送到 http://<ip>:<port>/api/push\n"
                    "====================================================\n"))
      << out;
  // Every LAN line carries the same port.
  const std::regex lanLine(R"(“双机位”里\): http://[\d.]+:(\d+)\n)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), lanLine); it != std::sregex_iterator(); ++it)
    EXPECT_EQ(std::stoi((*it)[1]), port);

  const auto res = test_support::request(static_cast<std::uint16_t>(port), "POST", "/api/push", R"({"answer":"hi"})");
  EXPECT_EQ(res.result_int(), 200);

  const auto start = std::chrono::steady_clock::now();
  p.signal(SIGINT);
  EXPECT_EQ(p.wait(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));  // no 5 s wait with nothing open
  const std::regex lines(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d 收到退出信号，正在关闭 corvelanter \.\.\.\n)"
                         R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d corvelanter stopped\n)");
  EXPECT_TRUE(std::regex_match(p.err(), lines)) << p.err();
}

// With a display page following the stream the stop ends the stream whole (its
// last chunk) and has no deadline to wait out.
TEST(Program, InterruptWithAnOpenStreamEndsTheStream) {
  Process p({kExe, "-addr", "127.0.0.1:0", "-open=false"});
  ASSERT_TRUE(p.waitForStdout("/api/push\n"));
  std::smatch m;
  const std::string out = p.out();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(127\.0\.0\.1:(\d+)/)")));
  test_support::EventReader follower(static_cast<std::uint16_t>(std::stoi(m[1])));
  ASSERT_TRUE(follower.next());

  const auto start = std::chrono::steady_clock::now();
  p.signal(SIGINT);
  EXPECT_TRUE(follower.connection().readUntilClose().ends_with("0\r\n\r\n")) << "the stream was cut";
  EXPECT_EQ(p.wait(std::chrono::seconds(15)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));  // no 5 s wait
  const std::regex lines(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d 收到退出信号，正在关闭 corvelanter \.\.\.\n)"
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
    return test_support::request(port, "GET", "/api/health").result_int() == 200;
  } catch (const std::exception&) {
    return false;  // not listening yet, or gone
  }
}

// Starts the program on a port of our choosing and waits (bounded) until it answers.
std::unique_ptr<Process> startOn(std::uint16_t port, test_support::Streams streams) {
  auto p = std::make_unique<Process>(
      std::vector<std::string>{kExe, "-addr", "127.0.0.1:" + std::to_string(port), "-open=false"}, streams);
  return p;
}

// A push whose client resets the connection halfway through the body: the server
// reads a failed body and its 400 reply cannot be written any more.
void resetPushHalfway(std::uint16_t port) {
  test_support::Connection conn(port);
  conn.send(
      "POST /api/push HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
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
  auto p = startOn(port, {.out = test_support::Wiring::ReaderGone});
  ASSERT_TRUE(test_support::eventually([&] { return answersHealth(port); }, std::chrono::seconds(10))) << p->err();
  EXPECT_EQ(test_support::request(port, "POST", "/api/push", R"({"answer":"hi"})").result_int(), 200);
  p->signal(SIGINT);
  EXPECT_EQ(p->wait(), 0);
  EXPECT_TRUE(std::regex_match(p->err(), kStopLines)) << p->err();
}

// Standard error read by nobody: every log line fails, clients that reset their
// pushes cause more of them, and the program goes on serving and stops cleanly.
TEST(Program, ServesOnWhenNobodyReadsStandardError) {
  Process p({kExe, "-addr", "127.0.0.1:0", "-open=false"}, {.err = test_support::Wiring::ReaderGone});
  ASSERT_TRUE(p.waitForStdout("/api/push\n====")) << p.out();
  std::smatch m;
  const std::string out = p.out();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(127\.0\.0\.1:(\d+)/)")));
  const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));
  for (int i = 0; i < 20; ++i) resetPushHalfway(port);
  EXPECT_TRUE(test_support::eventually([&] { return answersHealth(port); }));
  EXPECT_EQ(test_support::request(port, "POST", "/api/push", R"({"answer":"after"})").result_int(), 200);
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
  auto p = startOn(port, {.in = test_support::Wiring::Closed, .out = test_support::Wiring::Closed});
  ASSERT_TRUE(test_support::eventually([&] { return answersHealth(port); }, std::chrono::seconds(10))) << p->err();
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

// A base URL as the banner shows it, taken apart to connect to it.
struct ShownURL {
  boost::asio::ip::address host;
  std::uint16_t port = 0;
  std::string path;  // what follows the port: the token's prefix, or nothing
};

std::optional<ShownURL> parseShownURL(const std::string& url) {
  std::smatch m;
  if (!std::regex_match(url, m, std::regex(R"(http://\[?([0-9a-fA-F.:]+)\]?:(\d+)(.*))"))) return std::nullopt;
  boost::system::error_code ec;
  const auto host = boost::asio::ip::make_address(m[1].str(), ec);
  if (ec) return std::nullopt;
  return ShownURL{host, static_cast<std::uint16_t>(std::stoi(m[2])), m[3]};
}

// GET path below a shown URL, from this computer, over the address the URL names.
std::optional<test_support::Response> getBelow(const ShownURL& url, const std::string& path) {
  test_support::Connection conn(url.host, url.port);
  conn.send(test_support::rawRequest("GET", url.path + path));
  return conn.readResponse();
}

bool canListenOn(const char* host) {
  boost::asio::io_context ioc;
  boost::system::error_code ec;
  boost::asio::ip::tcp::acceptor probe(ioc);
  const boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address(host), 0);
  probe.open(ep.protocol(), ec);
  if (!ec) probe.bind(ep, ec);
  return !ec;
}

// Whatever the listen address, with or without a token: the banner's addresses to
// enter are the health reply's addresses (with the token added, never in health),
// every one of them answers /api/health from this computer, and a push sent to it
// arrives. A loopback listener says that only this computer can connect and
// offers no LAN address.
TEST(Program, EveryAdvertisedAddressAnswersFromThisComputer) {
  std::vector<std::pair<std::string, bool>> listens{
      {":0", false}, {"0.0.0.0:0", false}, {"127.0.0.1:0", true}, {"localhost:0", true}};
  if (canListenOn("::1")) listens.emplace_back("[::1]:0", true);
  // One specific LAN address of this computer, when it has one.
  const auto lan = LANAddresses(*readListenAddress(":1").address);
  if (!lan.empty()) listens.emplace_back(lan.front().substr(7, lan.front().size() - 9) + ":0", false);
  const std::string thisComputerOnly = " 只监听本机回环地址：只有这台电脑上的程序能连接，局域网里的其他电脑连不上\n";
  for (const std::string token : {"", "Given-token_0123456789"}) {
    for (const auto& [addr, loopback] : listens) {
      SCOPED_TRACE(addr + (token.empty() ? "" : " with a token"));
      std::vector<std::string> args{kExe, "-addr", addr, "-open=false"};
      if (!token.empty()) args.insert(args.end(), {"-token", token});
      Process p(args);
      ASSERT_TRUE(p.waitForStdout("/api/push\n====================================================\n")) << p.err();
      const std::string out = p.out();
      const std::string prefix = token.empty() ? "" : "/" + token;

      std::vector<std::string> shown;
      const std::regex entryLine(R"(“双机位”里\): (\S+)\n)");
      for (auto it = std::sregex_iterator(out.begin(), out.end(), entryLine); it != std::sregex_iterator(); ++it)
        shown.push_back((*it)[1]);
      EXPECT_EQ(out.find(thisComputerOnly) != std::string::npos, loopback) << out;
      if (loopback) {
        ASSERT_EQ(shown.size(), 1u) << out;
        EXPECT_TRUE(shown[0].starts_with("http://127.") || shown[0].starts_with("http://[::1]")) << shown[0];
      }
      if (shown.empty()) {
        EXPECT_NE(out.find(" 未找到局域网 IPv4 地址"), std::string::npos) << out;
        continue;
      }

      std::vector<std::string> health;
      for (const std::string& url : shown) {
        SCOPED_TRACE(url);
        ASSERT_TRUE(url.ends_with(prefix));
        const auto target = parseShownURL(url);
        ASSERT_TRUE(target);
        const auto reply = getBelow(*target, "/api/health");
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->result_int(), 200);
        const auto body = boost::json::parse(reply->body()).as_object();
        EXPECT_EQ(body.at("app").as_string(), "corvelanter");
        health.clear();
        for (const auto& a : body.at("addresses").as_array()) health.emplace_back(a.as_string());

        test_support::Connection conn(target->host, target->port);
        conn.send(test_support::rawRequest("POST", target->path + "/api/push", R"({"answer":"到了"})"));
        const auto pushed = conn.readResponse();
        ASSERT_TRUE(pushed);
        EXPECT_EQ(pushed->result_int(), 200);
        EXPECT_NE(pushed->body().find(R"("accepted":true)"), std::string::npos) << pushed->body();
      }
      std::vector<std::string> shownWithoutToken;
      for (const std::string& url : shown) shownWithoutToken.push_back(url.substr(0, url.size() - prefix.size()));
      EXPECT_EQ(health, shownWithoutToken);
      p.signal(SIGINT);
      EXPECT_EQ(p.wait(), 0);
    }
  }
}

// What a second start says of a running copy without an access token.
const std::string kOpenCopy = "它没有设访问口令：能连到这个端口的电脑都可以推送、清屏和读取全部问答";

// Started a second time, the program finds the first copy on the port: it keeps
// the fatal line and status, says plainly that corvelanter already runs, where,
// and that it has no access token, and opens that page unless told not to open
// pages.
TEST(Program, PortTakenByARunningCorvelanterPointsToIt) {
  Process first({kExe, "-addr", "127.0.0.1:0", "-open=false"});
  ASSERT_TRUE(first.waitForStdout("/api/push\n")) << first.out();
  const std::string port = std::to_string(bannerPort(first.out()));
  const std::string addr = "127.0.0.1:" + port;
  const std::string page = "http://127.0.0.1:" + port + "/";
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open ? "-open=true" : "-open=false");
    FakeBrowser browser;
    Process second({kExe, "-addr", addr, open ? "-open=true" : "-open=false"}, browser.env());
    EXPECT_EQ(second.wait(), 1);
    EXPECT_EQ(second.out(), "");
    const std::string said = open ? "corvelanter 已在运行，正在打开它的显示页: " : "corvelanter 已在运行，显示页: ";
    const std::regex lines(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d 监听 )" + addr + R"( 失败: .+\n)" +
                           R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )" + said + page + "\n" +
                           R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )" + kOpenCopy + "\n");
    EXPECT_TRUE(std::regex_match(second.err(), lines)) << second.err();
    if (open)
      EXPECT_EQ(browser.waitForOpened(), page + "\n");
    else
      EXPECT_EQ(browser.opened(), "");
  }
  // Asked for a token beside a copy that has none: the board the user opens is
  // open to anyone, and the second start says so.
  FakeBrowser browser;
  Process second({kExe, "-addr", addr, "-open=false", "-token", "Wanted-token_0123456789"}, browser.env());
  EXPECT_EQ(second.wait(), 1);
  EXPECT_NE(second.err().find("corvelanter 已在运行，显示页: " + page + "\n"), std::string::npos) << second.err();
  EXPECT_NE(second.err().find("它没有设访问口令，本次给的 -token 对它不起作用"), std::string::npos) << second.err();
  EXPECT_EQ(second.err().find("Wanted-token"), std::string::npos);
  first.signal(SIGINT);
  EXPECT_EQ(first.wait(), 0);
}

// The first copy runs with an access token. A second start recognises it by its
// refusal; given the same token it opens (or names) its page as without a token,
// otherwise it says that a copy with a token runs there. The token never shows
// in the log.
TEST(Program, PortTakenByACopyWithATokenIsRecognised) {
  const std::string token = "Given-token_0123456789";
  Process first({kExe, "-addr", "127.0.0.1:0", "-open=false", "-token", token});
  ASSERT_TRUE(first.waitForStdout("/api/push\n")) << first.out();
  const std::string port = std::to_string(bannerPort(first.out()));
  const std::string addr = "127.0.0.1:" + port;
  const std::string withToken =
      "corvelanter 已在运行，它设有访问口令：请用它的控制台显示的完整地址（带访问口令）打开显示页";
  const std::string sameToken =
      "\n"
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )"
      "它设有访问口令，与本次给的相同";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string said;
    std::string opened;
  } cases[] = {
      {"no token", {}, withToken, ""},
      {"another token", {"-token", "Other-token_0123456789"}, withToken, ""},
      {"a fresh token", {"-token=auto"}, withToken, ""},
      {"the same token",
       {"-token", token},
       "corvelanter 已在运行，正在打开它的显示页: http://127.0.0.1:" + port + "/<访问口令>/" + sameToken,
       "http://127.0.0.1:" + port + "/" + token + "/\n"},
      {"the same token, -open=false",
       {"-token", token, "-open=false"},
       "corvelanter 已在运行，显示页: http://127.0.0.1:" + port + "/<访问口令>/" + sameToken,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBrowser browser;
    std::vector<std::string> args{kExe, "-addr", addr};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Process second(args, browser.env());
    EXPECT_EQ(second.wait(), 1);
    EXPECT_EQ(second.out(), "");
    const std::regex lines(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d 监听 )" + addr + R"( 失败: .+\n)" +
                           R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )" + c.said + "\n");
    EXPECT_TRUE(std::regex_match(second.err(), lines)) << second.err();
    EXPECT_EQ(second.err().find(token), std::string::npos);
    if (c.opened.empty())
      EXPECT_EQ(browser.opened(), "");
    else
      EXPECT_EQ(browser.waitForOpened(), c.opened);
  }
  first.signal(SIGINT);
  EXPECT_EQ(first.wait(), 0);
}

// Another program on the port (one that never answers HTTP): the one fatal line,
// and no page of someone else's is opened.
TEST(Program, PortTakenBySomethingElseOpensNothing) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor busy(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string addr = "127.0.0.1:" + std::to_string(busy.local_endpoint().port());
  FakeBrowser browser;
  Process p({kExe, "-addr", addr}, browser.env());
  EXPECT_EQ(p.wait(), 1);
  const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d 监听 )" + addr + R"( 失败: .+\n)");
  EXPECT_TRUE(std::regex_match(p.err(), line)) << p.err();
  EXPECT_EQ(browser.opened(), "");
}

// With no display page coming back after the start, the browser is sent to the
// page at the listen host (127.0.0.1 for every interface, else the host named).
TEST(Program, OpensThePageWhenNoPageReconnects) {
  const std::pair<const char*, const char*> cases[] = {{"127.0.0.1:0", "127.0.0.1"}, {"127.0.0.2:0", "127.0.0.2"}};
  for (const auto& [addr, host] : cases) {
    SCOPED_TRACE(addr);
    FakeBrowser browser;
    Process p({kExe, "-addr", addr}, browser.env());
    ASSERT_TRUE(p.waitForStdout("/api/push\n")) << p.out() << p.err();
    const std::string page = std::string("http://") + host + ":" + std::to_string(bannerPort(p.out())) + "/";
    EXPECT_NE(p.out().find(" 本机显示页: " + page + "\n"), std::string::npos) << p.out();
    EXPECT_TRUE(p.waitForStderr("正在用默认浏览器打开显示页: " + page + "\n")) << p.err();
    EXPECT_EQ(browser.waitForOpened(), page + "\n");
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 0);
  }
}

// A page left open from an earlier run reconnects within the grace period: no new tab.
TEST(Program, OpensNoTabWhenAPageReconnects) {
  FakeBrowser browser;
  Process p({kExe, "-addr", "127.0.0.1:0"}, browser.env());
  ASSERT_TRUE(p.waitForStdout("/api/push\n")) << p.out() << p.err();
  {
    test_support::EventReader oldTab(static_cast<std::uint16_t>(bannerPort(p.out())));
    ASSERT_TRUE(oldTab.next());
    EXPECT_TRUE(p.waitForStderr("已有显示页重新连接，不再打开新的浏览器标签页\n")) << p.err();
  }
  p.signal(SIGINT);
  EXPECT_EQ(p.wait(std::chrono::seconds(15)), 0);
  EXPECT_EQ(p.err().find("正在用默认浏览器打开"), std::string::npos) << p.err();
  EXPECT_EQ(browser.opened(), "");
}

// -log-requests: one line per push, control and clear, with the client's address,
// the id, the answer's size and what the client was told. Without it: nothing.
TEST(Program, RequestLogTellsOfEachPushControlAndClear) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "-log-requests" : "default");
    std::vector<std::string> args{kExe, "-addr", "127.0.0.1:0", "-open=false"};
    if (on) args.push_back("-log-requests");
    Process p(args);
    ASSERT_TRUE(p.waitForStdout("/api/push\n")) << p.out() << p.err();
    const auto port = static_cast<std::uint16_t>(bannerPort(p.out()));
    const std::pair<const char*, std::string> requests[] = {
        {"/api/push", R"({"id":"q-1","question":"Q","answer":"abc","streaming":true})"},
        {"/api/push", R"({"id":"q-1","answer":"abcdef"})"},
        {"/api/push", R"({"id":"a b","answer":"x"})"},
        {"/api/push", R"({"answer":" "})"},
        {"/api/push", R"({"answer":)"},
        {"/api/control", R"({"accepting":false})"},
        {"/api/push", R"({"id":"q-2","answer":"答"})"},
        {"/api/control", "{}"},
        {"/api/clear", ""},
    };
    for (const auto& [target, body] : requests) test_support::request(port, "POST", target, body);
    p.signal(SIGINT);
    ASSERT_EQ(p.wait(), 0);
    if (!on) {
      EXPECT_EQ(p.err().find("127.0.0.1:"), std::string::npos) << p.err();
      continue;
    }
    const std::string stamp = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";
    const std::string client = R"(127\.0\.0\.1:\d+)";
    const std::string want[] = {
        "推送 " + client + " id=q-1 答案 3 字节: 已显示",
        "推送 " + client + " id=q-1 答案 6 字节: 已更新",
        "推送 " + client + " id=a b 答案 1 字节: id 只能包含字母、数字与 \\. _ : - 这些字符",
        "推送 " + client + R"( id=\(无\) 答案 1 字节: answer 不能为空)",
        "推送 " + client + R"( id=\(无\) 答案 0 字节: 请求体不是合法 JSON: .+)",
        "控制 " + client + ": 暂停接收",
        "推送 " + client + " id=q-2 答案 3 字节: 显示端已暂停接收，未显示",
        "控制 " + client + ": accepting 字段必填",
        "清屏 " + client + ": 已清屏",
        "收到退出信号，正在关闭 corvelanter \\.\\.\\.",
        "corvelanter stopped",
    };
    std::string pattern;
    for (const std::string& line : want) pattern += stamp + line + "\n";
    // The token gate logs its refusals whatever the option (with their count per
    // address); the request log's lines are what this test is about.
    const std::string requestLog =
        std::regex_replace(p.err(), std::regex(stamp + "拒绝请求: 来自 [^\n]*\n"), std::string());
    EXPECT_TRUE(std::regex_match(requestLog, std::regex(pattern))) << p.err();
  }
}

// -log-requests also tells of every refused request under /api/: who, which
// method and path (the token, right or wrong, replaced), and what the status
// means. Pushes refused for their body keep their own line, once; the page's and
// preflight answers are not refusals of the API. Nothing of it without the option.
TEST(Program, RequestLogTellsOfRefusedRequests) {
  const std::string token = "Given-token_0123456789";
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "-log-requests" : "default");
    std::vector<std::string> args{kExe, "-addr", "127.0.0.1:0", "-open=false", "-token", token};
    if (on) args.push_back("-log-requests");
    Process p(args);
    ASSERT_TRUE(p.waitForStdout("/api/push\n")) << p.out() << p.err();
    const auto port = static_cast<std::uint16_t>(bannerPort(p.out()));
    const std::string t = "/" + token;
    const struct {
      const char* method;
      std::string target;
      std::string body;
      int status;
    } requests[] = {
        {"POST", "/api/push", R"({"answer":"no token"})", 401},
        {"POST", "/Old-token_0123456789abc/api/push", R"({"answer":"old token"})", 401},
        {"GET", t + "/api/push", "", 405},
        {"POST", t + "/api/nothing?x=" + token, "", 404},
        // The page's address with /api/push after it: redirected, which a POST does
        // not follow, so the log names the address to use.
        {"POST", t + "//api/push", R"({"answer":"doubled slash"})", 307},
        {"POST", t + "/api/push", R"({"answer":" "})", 400},
        {"POST", t + "/api/push", R"({"answer":"ok"})", 200},
        {"OPTIONS", "/api/push", "", 204},
        {"GET", "/", "", 401},
        {"GET", t + "/nothing", "", 404},
    };
    for (const auto& r : requests)
      EXPECT_EQ(test_support::request(port, r.method, r.target, r.body).result_int(), r.status) << r.target;
    p.signal(SIGINT);
    ASSERT_EQ(p.wait(), 0);
    EXPECT_EQ(p.err().find(token), std::string::npos) << p.err();
    if (!on) {
      EXPECT_EQ(p.err().find("127.0.0.1:"), std::string::npos) << p.err();
      continue;
    }
    const std::string stamp = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";
    const std::string client = R"(127\.0\.0\.1:\d+)";
    const std::string want[] = {
        "拒绝 " + client + " POST /api/push: 401 需要访问口令：地址里没有访问口令，或访问口令不对",
        "拒绝 " + client + " POST /<访问口令>/api/push: 401 需要访问口令：地址里没有访问口令，或访问口令不对",
        "拒绝 " + client + " GET /<访问口令>/api/push: 405 方法不被允许",
        "拒绝 " + client + " POST /<访问口令>/api/nothing: 404 没有这个接口：请检查地址",
        "重定向 " + client + " POST /<访问口令>//api/push: 307 路径不规范，请改用 /<访问口令>/api/push",
        "推送 " + client + R"( id=\(无\) 答案 1 字节: answer 不能为空)",
        "推送 " + client + R"( id=\(无\) 答案 2 字节: 已显示)",
        "收到退出信号，正在关闭 corvelanter \\.\\.\\.",
        "corvelanter stopped",
    };
    std::string pattern;
    for (const std::string& line : want) pattern += stamp + line + "\n";
    // The token gate logs its refusals whatever the option (with their count per
    // address); the request log's lines are what this test is about.
    const std::string requestLog =
        std::regex_replace(p.err(), std::regex(stamp + "拒绝请求: 来自 [^\n]*\n"), std::string());
    EXPECT_TRUE(std::regex_match(requestLog, std::regex(pattern))) << p.err();
  }
}

// A stand-in for the desktop's URL opener, first on the PATH of the programs started
// while it lives: it writes down the URL it was given, so a test can see which page
// the program asked the browser to open.
class RecordingOpener {
 public:
  RecordingOpener()
      : dir_(std::filesystem::temp_directory_path() / ("corvelanter-opener-" + std::to_string(getpid()))) {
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
    const bool written = test_support::eventually([&] {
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
    EXPECT_NE(out.find(" 提示: 面试助手会推送到 http://<ip>:<port>/" + token + "/api/push\n"), std::string::npos)
        << out;
    const std::regex lanLine(R"(“双机位”里\): (http://[\d.]+:\d+)(\S*)\n)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), lanLine); it != std::sregex_iterator(); ++it)
      EXPECT_EQ((*it)[2], "/" + token);
    EXPECT_EQ(opener.url(), "http://127.0.0.1:" + std::to_string(port) + "/" + token + "/");

    const auto port16 = static_cast<std::uint16_t>(port);
    EXPECT_EQ(test_support::request(port16, "GET", "/api/state").result_int(), 401);
    EXPECT_EQ(test_support::request(port16, "GET", "/").result_int(), 401);
    EXPECT_EQ(test_support::request(port16, "POST", "/" + token + "/api/push", R"({"answer":"hi"})").result_int(), 200);
    const auto health = test_support::request(port16, "GET", "/" + token + "/api/health");
    EXPECT_EQ(health.result_int(), 200);
    EXPECT_EQ(health.body().find(token), std::string::npos) << health.body();

    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(p.err().find(token), std::string::npos) << p.err();
  }
}

}  // namespace
}  // namespace corvelanter
