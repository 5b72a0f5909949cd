#include "platform/browser.hpp"

#include "platform/log.hpp"

namespace corvelanter {

// The platform files say how to start a program; opening the page is the same on both.
void openBrowser(const std::string& url) {
  if (const auto err = startDetached(browserCommand(url))) logLine("打开浏览器失败: " + *err);
}

}  // namespace corvelanter
