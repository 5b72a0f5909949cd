#include "startup/steps.hpp"

#include <cstdio>
#include <cstdlib>

#include "api/access.hpp"
#include "platform/browser.hpp"
#include "platform/log.hpp"
#include "platform/console_hold.hpp"
#include "startup/probe.hpp"

namespace corvelanter {

namespace {

// The running copy's page as the log may show it: the token left out.
std::string shownPage(const RunningCopy& copy, const std::string& token) {
  if (copy.kind != RunningCopy::Kind::SameToken) return copy.page;
  const std::string prefix = tokenPathPrefix(token) + "/";
  return copy.page.substr(0, copy.page.size() - prefix.size()) + "/" + std::string(kTokenPlaceholder) + "/";
}

}  // namespace

int explainListenFailure(const std::string& addr, bool open, const std::string& error, const std::string& token) {
  logLine("监听 " + addr + " 失败: " + error);
  // Most often the port is taken by this program started a second time: then the
  // display the user wants is already there.
  if (const auto copy = runningCorvelanter(addr, token)) {
    if (copy->kind == RunningCopy::Kind::OtherToken) {
      logLine("corvelanter 已在运行，它设有访问口令：请用它的控制台显示的完整地址（带访问口令）打开显示页");
    } else if (open) {
      logLine("corvelanter 已在运行，正在打开它的显示页: " + shownPage(*copy, token));
      openBrowser(copy->page);
    } else {
      logLine("corvelanter 已在运行，显示页: " + shownPage(*copy, token));
    }
  }
  holdConsoleOpenAfterError(1);
  return 1;
}

void failServing(const std::string& error) {
  logLine("HTTP 服务异常退出: " + error);
  holdConsoleOpenAfterError(1);
  // As logFatal: other threads may still be serving, so no static destructors.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace corvelanter
