#include "api/clear_expiry.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "http/exchange.hpp"
#include "platform/memory.hpp"

namespace corvelanter {

namespace {
// Past the end of the window by a moment, so an undo sent right at the end is
// still answered as the window says.
constexpr auto kAfterWindow = std::chrono::milliseconds(100);
}  // namespace

void ClearExpiry::cleared(const boost::asio::any_io_executor& executor) {
  {
    std::lock_guard lock(mu_);
    if (waiting_) return;
    waiting_ = true;
  }
  waitOn(executor);
}

void ClearExpiry::waitOn(const boost::asio::any_io_executor& executor) {
  boost::asio::co_spawn(executor, waitForWindows(shared_from_this()), boost::asio::detached);
}

boost::asio::awaitable<void> ClearExpiry::waitForWindows(std::shared_ptr<ClearExpiry> self) {
  boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor);
  for (;;) {
    Hub::ExpiredClear expiry;
    {
      // Under the lock that cleared() takes after its clear: a clear either shows
      // here or finds no wait running and starts one.
      std::lock_guard lock(self->mu_);
      expiry = self->hub_->ForgetExpiredClear();
      if (!expiry.undoableUntil) self->waiting_ = false;
    }
    if (expiry.forgot) releaseFreedMemory();
    if (!expiry.undoableUntil) co_return;
    wait.expires_at(*expiry.undoableUntil + kAfterWindow);
    co_await wait.async_wait(http::kTuple);
  }
}

}  // namespace corvelanter
