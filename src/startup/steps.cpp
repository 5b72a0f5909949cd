#include "startup/steps.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/browser.hpp"
#include "platform/console_hold.hpp"
#include "platform/entry_address.hpp"
#include "platform/log.hpp"
#include "startup/probe.hpp"

namespace corvelanter {

int explainListenFailure(const std::string& addrText, const std::optional<ListenAddress>& addr, bool open,
                         const std::string& error, const std::string& token) {
  logLine("监听 " + addrText + " 失败: " + error);
  // Text that is no address at all: say how to write one.
  if (!addr)
    if (const auto hint = listenAddressHint(addrText)) logLine(*hint);
  // Most often the port is taken by this program started a second time: then the
  // display the user wants is already there.
  if (const auto copy = addr ? runningCorvelanter(*addr, token) : std::nullopt) {
    if (copy->kind == RunningCopy::Kind::OtherToken) {
      logLine("corvelanter 已在运行，它设有访问口令：请用它的控制台显示的完整地址（带访问口令）打开显示页");
    } else {
      logLine((open ? "corvelanter 已在运行，正在打开它的显示页: " : "corvelanter 已在运行，显示页: ") +
              copy->page->shownURL());
      // Its access setting, not the one asked for now, is what protects the board:
      // a -token given to this start protects nothing when the copy has none.
      if (copy->kind == RunningCopy::Kind::SameToken)
        logLine("它设有访问口令，与本次给的相同");
      else if (token.empty())
        logLine("它没有设访问口令：能连到这个端口的电脑都可以推送、清屏和读取全部问答");
      else
        logLine(
            "它没有设访问口令，本次给的 -token 对它不起作用：能连到这个端口的电脑都可以推送、清屏和读取全部问答；"
            "要用访问口令，请先关闭它再带 -token 启动");
      if (open) openBrowser(copy->page->url());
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
