#include "startup.hpp"

#include <cstdio>
#include <cstdlib>

#include "browser.hpp"
#include "lan.hpp"
#include "log.hpp"
#include "startup_console.hpp"
#include "startup_probe.hpp"
#include "startup_target.hpp"

namespace corvelanter {

int explainListenFailure(const std::string& addr, bool open, const std::string& error) {
  logLine("监听 " + addr + " 失败: " + error);
  // Most often the port is taken by this program started a second time: then the
  // display the user wants is already there.
  if (const auto page = runningCorvelanterPage(addr)) {
    if (open) {
      logLine("corvelanter 已在运行，正在打开它的显示页: " + *page);
      openBrowser(*page);
    } else {
      logLine("corvelanter 已在运行，显示页: " + *page);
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

std::vector<std::string> bannerLANURLs(const std::string& addr, int port) {
  const auto host = specificListenHost(addr);
  if (host && !isLoopbackHost(*host)) {
    const std::string page = localPageURL(addr, port);
    return {page.substr(0, page.size() - 1)};  // the LAN form has no final slash
  }
  return LANAddresses(":" + std::to_string(port));
}

}  // namespace corvelanter
