#include "startup/steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "board/hub.hpp"
#include "platform/console_hold.hpp"
#include "startup/probe.hpp"
#include "startup/start_page.hpp"

namespace corvelanter {
namespace {

TEST(StartupConsole, HoldsOnlyAnOwnConsoleAndOnlyOnError) {
  struct Case {
    int status;
    std::optional<int> processes;
    bool hold;
  };
  const Case cases[] = {
      {1, 1, true},              // double-clicked, port taken
      {2, 1, true},              // a shortcut with a bad option
      {0, 1, false},             // -version or help: nothing went wrong
      {1, 2, false},             // run from a command prompt that stays open
      {1, std::nullopt, false},  // no console: output to a pipe or file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.processes.value_or(-1));
    EXPECT_EQ(shouldHoldConsoleOpen(c.status, c.processes), c.hold);
  }
}

TEST(StartupProbe, RecognisesOurHealthReplyOnly) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
  const struct {
    const char* name;
    std::string response;
    bool ours;
  } cases[] = {
      {"ours", head + R"({"ok":true,"app":"corvelanter","version":"1.1.0","addresses":[]})" + "\n", true},
      {"another app", head + R"({"ok":true,"app":"other"})", false},
      {"not ok", head + R"({"ok":false,"app":"corvelanter"})", false},
      {"not JSON", head + "<html>corvelanter</html>", false},
      {"an error status", "HTTP/1.1 404 Not Found\r\n\r\n" + std::string(R"({"ok":true,"app":"corvelanter"})"), false},
      {"no header end", "HTTP/1.1 200 OK\r\n", false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isCorvelanterHealthResponse(c.response), c.ours);
  }
}

// A copy with an access token refuses the plain question; its refusal is told
// apart from any other 401 by the challenge and the envelope together.
TEST(StartupProbe, RecognisesOurTokenRefusalOnly) {
  const std::string body = R"({"ok":false,"error":"需要访问口令"})";
  const auto reply = [](std::string status, std::string headers, const std::string& text) {
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" +
           text;
  };
  const struct {
    const char* name;
    std::string response;
    bool ours;
  } cases[] = {
      {"ours", reply("401 Unauthorized", "WWW-Authenticate: Bearer\r\n", body + "\n"), true},
      {"header name in other case", reply("401 Unauthorized", "www-authenticate: Bearer\r\n", body), true},
      {"another challenge", reply("401 Unauthorized", "WWW-Authenticate: Basic realm=\"x\"\r\n", body), false},
      {"no challenge", reply("401 Unauthorized", "", body), false},
      {"another message", reply("401 Unauthorized", "WWW-Authenticate: Bearer\r\n", R"({"ok":false,"error":"no"})"),
       false},
      {"not JSON", reply("401 Unauthorized", "WWW-Authenticate: Bearer\r\n", "需要访问口令"), false},
      {"another status", reply("403 Forbidden", "WWW-Authenticate: Bearer\r\n", body), false},
      {"cut short", reply("401 Unauthorized", "WWW-Authenticate: Bearer\r\n", body).substr(0, 60), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isCorvelanterTokenRefusal(c.response), c.ours);
    EXPECT_FALSE(isCorvelanterHealthResponse(c.response));
  }
}

// The page of a listener on 127.0.0.1:1, without a token.
const PageAddress kPage(ListenAddress{"127.0.0.1:1", "127.0.0.1", 1, Reach::ThisComputer}, {});

struct Opened {
  std::vector<std::string> urls;
  std::function<void(const std::string&)> opener() {
    return [this](const std::string& url) { urls.push_back(url); };
  }
};

TEST(StartPage, OpensAfterTheGraceWithoutAFollower) {
  Hub hub;
  Opened opened;
  EXPECT_EQ(openPageUnlessReconnected(hub, kPage, std::chrono::milliseconds(0), {}, opened.opener()),
            StartPage::Opened);
  EXPECT_EQ(opened.urls, std::vector<std::string>{"http://127.0.0.1:1/"});
}

TEST(StartPage, AFollowerThatArrivesDuringTheGraceMeansNoNewTab) {
  for (int round = 0; round < 20; ++round) {
    Hub hub;
    Opened opened;
    // The follower arrives from another thread while the wait runs; the grace is
    // far longer than that takes, so the only right outcome is Reconnected.
    std::jthread page([&hub] { hub.Subscribe(1); });
    EXPECT_EQ(openPageUnlessReconnected(hub, kPage, std::chrono::seconds(30), {}, opened.opener()),
              StartPage::Reconnected);
    EXPECT_TRUE(opened.urls.empty());
  }
}

TEST(StartPage, StopsWithoutOpeningWhenTheProgramStops) {
  Hub hub;
  Opened opened;
  std::stop_source stop;
  std::jthread stopper([&stop] { stop.request_stop(); });
  EXPECT_EQ(openPageUnlessReconnected(hub, kPage, std::chrono::seconds(30), stop.get_token(), opened.opener()),
            StartPage::Stopped);
  EXPECT_TRUE(opened.urls.empty());
}

}  // namespace
}  // namespace corvelanter
