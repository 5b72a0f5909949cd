/*
 * Covers the decisions around start-up: which page URL belongs to a listen address, whether the
 * console stays open, whether a reply comes from another running copy, and whether to open a
 * browser tab. The first three are checked as tables of inputs and results. The page tests run the
 * real wait against a Hub, with a second thread that subscribes or asks for a stop, and record the
 * URLs instead of starting a browser.
 */
#include "startup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "hub.hpp"
#include "lan.hpp"
#include "startup_browser.hpp"
#include "startup_console.hpp"
#include "startup_probe.hpp"
#include "startup_target.hpp"

namespace corvelanter {
namespace {

TEST(StartupTarget, PageAtTheListenHost) {
  struct Case {
    const char* addr;
    std::optional<std::string> host;
    const char* page;
  };
  const Case cases[] = {
      {":10087", std::nullopt, "http://127.0.0.1:10087/"},
      {"0.0.0.0:10087", std::nullopt, "http://127.0.0.1:10087/"},
      {"[::]:10087", std::nullopt, "http://127.0.0.1:10087/"},
      {"10087", std::nullopt, "http://127.0.0.1:10087/"},
      {"192.168.1.5:10087", "192.168.1.5", "http://192.168.1.5:10087/"},
      {"127.0.0.2:0", "127.0.0.2", "http://127.0.0.2:10087/"},
      {"[::1]:10087", "::1", "http://[::1]:10087/"},
      {"localhost:10087", "localhost", "http://localhost:10087/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    EXPECT_EQ(specificListenHost(c.addr), c.host);
    EXPECT_EQ(localPageURL(c.addr, 10087), c.page);
  }
}

TEST(StartupTarget, BannerListsOnlyTheNamedLANHost) {
  EXPECT_EQ(bannerLANURLs("192.0.2.7:808", 808), std::vector<std::string>{"http://192.0.2.7:808"});
  // Every interface, or a loopback host: the computer's LAN addresses as always.
  EXPECT_EQ(bannerLANURLs(":808", 808), LANAddresses(":808"));
  // Compared with LANAddresses rather than fixed text, because the result depends on the computer
  // running the test.
  EXPECT_EQ(bannerLANURLs("127.0.0.1:808", 808), LANAddresses(":808"));
}

TEST(StartupConsole, HoldsOnlyAnOwnConsoleAndOnlyOnError) {
  struct Case {
    int status;
    std::optional<int> processes;
    bool hold;
  };
  // Holding needs both a non-zero status and exactly one process on the console.
  const Case cases[] = {
      {1, 1, true},              // double-clicked, port taken
      {2, 1, true},              // a shortcut with a bad option
      {0, 1, false},             // -version or help: nothing went wrong
      {1, 2, false},             // run from a command prompt that stays open
      {1, std::nullopt, false},  // no console: output to a pipe or file
  };
  for (const Case& c : cases) {
    // -1 stands for "no console" in the trace only; the function gets the empty optional.
    SCOPED_TRACE(testing::Message() << c.status << " " << c.processes.value_or(-1));
    EXPECT_EQ(shouldHoldConsoleOpen(c.status, c.processes), c.hold);
  }
}

TEST(StartupProbe, RecognisesOurHealthReplyOnly) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
  // A reply counts only with status 200, a complete header, and a JSON body with both ok true and
  // the right app name. Further fields and a trailing newline do no harm.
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

struct Opened {
  std::vector<std::string> urls;
  // The returned function keeps a pointer to this object, so the object must stay in place for as
  // long as the function may be called.
  std::function<void(const std::string&)> opener() {
    return [this](const std::string& url) { urls.push_back(url); };
  }
};

TEST(StartPage, OpensAfterTheGraceWithoutAFollower) {
  Hub hub;
  Opened opened;
  // The grace is zero and the empty stop token can never be triggered, so running out of time is
  // the only way for the wait to end.
  EXPECT_EQ(openPageUnlessReconnected(hub, "http://127.0.0.1:1/", std::chrono::milliseconds(0), {}, opened.opener()),
            StartPage::Opened);
  EXPECT_EQ(opened.urls, std::vector<std::string>{"http://127.0.0.1:1/"});
}

TEST(StartPage, AFollowerThatArrivesDuringTheGraceMeansNoNewTab) {
  // Repeated because the thread may subscribe before the wait begins or in the middle of it; both
  // must give Reconnected.
  for (int round = 0; round < 20; ++round) {
    // Declared before the thread, so the jthread joins while the hub still exists.
    Hub hub;
    Opened opened;
    // The follower arrives from another thread while the wait runs; the grace is
    // far longer than that takes, so the only right outcome is Reconnected.
    std::jthread page([&hub] { hub.Subscribe(); });
    // "u" need not be a real URL, as it must not reach the opener.
    EXPECT_EQ(openPageUnlessReconnected(hub, "u", std::chrono::seconds(30), {}, opened.opener()),
              StartPage::Reconnected);
    EXPECT_TRUE(opened.urls.empty());
  }
}

TEST(StartPage, StopsWithoutOpeningWhenTheProgramStops) {
  Hub hub;
  Opened opened;
  // Must precede the thread that refers to it. The stop may be requested before or during the
  // wait, and neither may take the full 30 seconds to notice or open a page.
  std::stop_source stop;
  std::jthread stopper([&stop] { stop.request_stop(); });
  EXPECT_EQ(openPageUnlessReconnected(hub, "u", std::chrono::seconds(30), stop.get_token(), opened.opener()),
            StartPage::Stopped);
  EXPECT_TRUE(opened.urls.empty());
}

}  // namespace
}  // namespace corvelanter
