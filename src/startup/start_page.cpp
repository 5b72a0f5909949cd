#include "startup/start_page.hpp"

#include <thread>

#include "platform/log.hpp"

namespace corvelanter {

StartPage openPageUnlessReconnected(const Hub& hub, const PageAddress& page, std::chrono::milliseconds grace,
                                    std::stop_token stop, const std::function<void(const std::string&)>& open) {
  // The hub has no notice for a new follower, and this runs once per start: a
  // look every 50 ms is cheap and soon enough, and so is noticing a stop. (A
  // plain sleep: waiting on a condition variable with the stop token hung under
  // wine's threads.)
  constexpr auto kLookEvery = std::chrono::milliseconds(50);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (hub.SubscriberCount() == 0) {
    if (stop.stop_requested()) return StartPage::Stopped;
    if (std::chrono::steady_clock::now() >= deadline) {
      logLine("正在用默认浏览器打开显示页: " + page.shownURL());
      open(page.url());
      return StartPage::Opened;
    }
    std::this_thread::sleep_for(kLookEvery);
  }
  logLine("已有显示页重新连接，不再打开新的浏览器标签页");
  return StartPage::Reconnected;
}

}  // namespace corvelanter
