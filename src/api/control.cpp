// POST /api/control, POST /api/clear, POST /api/clear/undo and GET /api/health.

#include <optional>
#include <string>

#include <boost/asio/this_coro.hpp>

#include "api/clear_expiry.hpp"
#include "api/reply.hpp"
#include "api/request_log.hpp"
#include "api/server.hpp"
#include "core/version.hpp"
#include "platform/entry_address.hpp"

namespace corvelanter {

asio::awaitable<void> Server::handleControl(http::Exchange& ex) const {
  std::optional<bool> accepting;  // absent and null are told apart from false
  const JSONField fields[] = {{"accepting", &accepting}};
  if (auto err = co_await decodeJSON(ex, fields)) {
    logControlRefusal(logRequests_, ex, *err);
    co_await writeJSON(ex, http::Status::bad_request, errorResponse(*err));
    co_return;
  }
  if (!accepting) {
    logControlRefusal(logRequests_, ex, "accepting 字段必填");
    co_await writeJSON(ex, http::Status::bad_request, errorResponse("accepting 字段必填"));
    co_return;
  }
  const SnapshotRef snap = hub_->SetAccepting(*accepting);
  logControlRequest(logRequests_, ex, snap->accepting ? "开始接收" : "暂停接收");
  co_await writeJSON(ex, http::Status::ok,
                     JSONObjectWriter()
                         .flag("ok", true)
                         .flag("accepting", snap->accepting)
                         .number("sequence", snap->sequence)
                         .finish());
}

asio::awaitable<void> Server::handleClear(http::Exchange& ex) const {
  // The body is never read: clearing takes no arguments.
  const SnapshotRef snap = hub_->Clear();
  clearExpiry_->cleared(co_await asio::this_coro::executor);
  logClearRequest(logRequests_, ex, "已清屏");
  co_await writeJSON(
      ex, http::Status::ok,
      JSONObjectWriter().flag("ok", true).flag("cleared", true).number("sequence", snap->sequence).finish());
}

asio::awaitable<void> Server::handleUndoClear(http::Exchange& ex) const {
  // The body is never read: the undo takes no arguments.
  const SnapshotRef snap = hub_->UndoClear();
  if (!snap) {
    logClearRefusal(logRequests_, ex, "没有可以撤销的清屏");
    co_await writeJSON(ex, http::Status::conflict, errorResponse("没有可以撤销的清屏"));
    co_return;
  }
  logClearRequest(logRequests_, ex, "已撤销清屏");
  co_await writeJSON(ex, http::Status::ok,
                     JSONObjectWriter()
                         .flag("ok", true)
                         .number("restored", static_cast<std::int64_t>(snap->items.size()))
                         .number("sequence", snap->sequence)
                         .finish());
}

asio::awaitable<void> Server::handleHealth(http::Exchange& ex) const {
  // Three separate reads, each under the hub's lock on its own.
  const SnapshotRef snap = hub_->Snapshot();
  const std::int64_t subscribers = hub_->SubscriberCount();
  // The addresses to enter, as the banner shows them, from the address read at
  // start; never with the access token.
  const std::vector<std::string> addresses = entryAddresses(addr_).urls;
  co_await writeJSON(ex, http::Status::ok,
                     JSONObjectWriter()
                         .flag("ok", true)
                         .text("app", kAppName)
                         .text("version", kVersion)
                         .flag("accepting", snap->accepting)
                         .number("sequence", snap->sequence)
                         .number("subscribers", subscribers)
                         .texts("addresses", addresses)
                         .raw("features", R"(["stream"])")
                         .finish());
}

}  // namespace corvelanter
