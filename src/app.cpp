#include "app.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <stop_token>
#include <thread>

#include "api/access.hpp"
#include "api/request_log.hpp"
#include "api/server.hpp"
#include "board/hub.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "http/http_server.hpp"
#include "platform/browser.hpp"
#include "platform/console.hpp"
#include "platform/console_hold.hpp"
#include "platform/entry_address.hpp"
#include "platform/lan.hpp"
#include "platform/log.hpp"
#include "platform/memory.hpp"
#include "platform/signals.hpp"
#include "startup/banner.hpp"
#include "startup/cli.hpp"
#include "startup/start_page.hpp"
#include "startup/steps.hpp"

namespace corvelanter {

namespace {

// Time the running requests get to finish once the user asks the program to stop.
// Event streams end at once and replies whose reader stopped are given up within a
// moment (http_server.hpp), so this is for what truly hangs.
constexpr auto kShutdownDeadline = std::chrono::seconds(5);
// A second stop signal ends the program at once, with this status: it did not
// finish what it was doing.
constexpr int kHurriedStopStatus = 1;

// I/O threads: one for every two cores, at least one, at most four. The browser that
// shows the board usually runs on the same machine and needs the other cores, and a
// display serves a handful of clients. Every handler waits asynchronously, so one
// thread serves them all; measured on two cores against two threads, one thread took
// about a quarter less CPU per push (no locks or allocator arenas contended between
// threads) with the same fan-out times.
constexpr unsigned kCoresPerIOThread = 2;
constexpr unsigned kFewestIOThreads = 1;
constexpr unsigned kMostIOThreads = 4;
unsigned ioThreads() {
  return std::clamp(std::thread::hardware_concurrency() / kCoresPerIOThread, kFewestIOThreads, kMostIOThreads);
}

// The access token in force: none, the one given, or a fresh one for "auto".
// Without a secure random source there is no token worth the name: stop.
std::string tokenInForce(const std::string& option) {
  if (option != kRandomTokenWord) return option;
  RandomToken drawn = NewRandomToken();
  if (drawn.error) logFatal("生成访问口令失败: " + *drawn.error);
  return std::move(drawn.token);
}

}  // namespace

int runProgram(const std::string& programPath, const std::vector<std::string>& args) {
  prepareConsole();
  const ParseOutcome parsed = parseCommandLine(programPath, args);
  if (parsed.kind != ParseOutcome::Kind::Run) {
    std::fputs(parsed.stderrText.c_str(), stderr);
    holdConsoleOpenAfterError(parsed.exitStatus);
    return parsed.exitStatus;
  }
  if (!parsed.warning.empty()) logLine(parsed.warning);
  const Options& opt = parsed.options;
  if (opt.version) {
    std::printf("%s %s\n", kAppName, kVersion);
    return 0;
  }

  // The listen address is read here, once: the listener, the banner, the health
  // reply and the probe of a running copy all take what was read.
  const ListenAddressReading listenAt = readListenAddress(opt.addr);
  if (!listenAt.address) return explainListenFailure(opt.addr, std::nullopt, opt.open, listenAt.error);

  keepLargeBlocksApart();
  const std::string token = tokenInForce(opt.token);

  prepareStopSignals();
  auto hub = NewHub();
  http::HttpServer httpServer;
  if (auto err = httpServer.listen(*listenAt.address))
    return explainListenFailure(opt.addr, listenAt.address, opt.open, *err, token);
  const int port = portOfAddr(httpServer.port());
  // The health endpoint answers with the addresses the banner shows: both are
  // made from the listen host with the actual port.
  const ListenAddress bound = listenAt.address->boundTo(port);
  auto server = NewServer(hub, bound, std::chrono::nanoseconds::zero(), nullptr);
  server->SetRequestLog(opt.logRequests);
  // The refusal log stands in front of the token gate: a missing token is the
  // refusal a user setting up most needs to see.
  http::RequestHandler handler = withAccessToken(token, server->Handler());
  if (opt.logRequests) handler = withRefusalLog(std::move(handler), token);
  httpServer.setHandler(std::move(handler));
  httpServer.onServeFailure(failServing);

  // The page URL the user opens: the listen host (or 127.0.0.1), then the token's
  // path; the log names it with the token left out (shownURL).
  const PageAddress page(bound, token);
  printBanner(port, entryAddresses(bound), page);
  httpServer.start(ioThreads());
  std::jthread pageOpener;
  if (opt.open) {
    pageOpener = std::jthread([&hub, page](std::stop_token stop) {
      openPageUnlessReconnected(*hub, page, kReconnectGrace, stop, openBrowser);
    });
  }

  waitForStopSignal();
  endAtNextStopSignal(kHurriedStopStatus, [] { logLine("再次收到退出信号，立即退出"); });
  pageOpener.request_stop();
  logLine("收到退出信号，正在关闭 corvelanter ...");
  if (!httpServer.shutdown(std::chrono::steady_clock::now() + kShutdownDeadline))
    logLine("关闭超时: context deadline exceeded");
  logLine("corvelanter stopped");
  // Whatever is still open (an event stream) is cut here, as the process ends.
  httpServer.stop();
  return 0;
}

}  // namespace corvelanter
