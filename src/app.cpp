#include "app.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <stop_token>
#include <thread>

#include "access.hpp"
#include "banner.hpp"
#include "browser.hpp"
#include "cli.hpp"
#include "console.hpp"
#include "http/http_server.hpp"
#include "hub.hpp"
#include "lan.hpp"
#include "log.hpp"
#include "server.hpp"
#include "signals.hpp"
#include "startup.hpp"
#include "startup_browser.hpp"
#include "startup_console.hpp"
#include "startup_target.hpp"
#include "version.hpp"

namespace corvelanter {

namespace {

// Time the running requests get to finish once the user asks the program to stop.
constexpr auto kShutdownDeadline = std::chrono::seconds(5);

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
  const Options& opt = parsed.options;
  if (opt.version) {
    std::printf("%s %s\n", kAppName, kVersion);
    return 0;
  }

  const std::string token = tokenInForce(opt.token);
  const std::string pathPrefix = tokenPathPrefix(token);

  prepareStopSignals();
  auto hub = NewHub();
  http::HttpServer httpServer;
  if (auto err = httpServer.listen(opt.addr)) return explainListenFailure(opt.addr, opt.open, *err);
  const int port = portOfAddr(httpServer.port());
  const std::string addr = ":" + std::to_string(port);
  auto server = NewServer(hub, addr, std::chrono::nanoseconds::zero(), nullptr);
  server->SetRequestLog(opt.logRequests);
  httpServer.setHandler(withAccessToken(token, server->Handler()));
  httpServer.onServeFailure(failServing);

  // The page URL the user opens: the listen host (or 127.0.0.1), then the token's path.
  const std::string plainPage = localPageURL(opt.addr, port);
  const std::string page = plainPage.substr(0, plainPage.size() - 1) + pathPrefix + "/";
  // The log never carries the token: it names the page with the token left out.
  const std::string shownPage = pathPrefix.empty() ? page : plainPage.substr(0, plainPage.size() - 1) + "/<访问口令>/";
  printBanner(port, bannerLANURLs(opt.addr, port), page, pathPrefix);
  httpServer.start(ioThreads());
  std::jthread pageOpener;
  if (opt.open) {
    pageOpener = std::jthread([&hub, page, shownPage](std::stop_token stop) {
      openPageUnlessReconnected(*hub, page, kReconnectGrace, stop, openBrowser, shownPage);
    });
  }

  waitForStopSignal();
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
