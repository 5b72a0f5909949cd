// POST /api/control, POST /api/clear and GET /api/health.

#include <optional>
#include <string>

#include "lan.hpp"
#include "request_log.hpp"
#include "server.hpp"
#include "version.hpp"

namespace corvelanter {

asio::awaitable<void> Server::handleControl(http::Exchange& ex) const {
  std::optional<bool> accepting;  // absent and null are told apart from false
  const JSONField fields[] = {{"accepting", &accepting}};
  if (auto err = co_await decodeJSON(ex, fields)) {
    logControlRequest(logRequests_, ex, *err);
    co_await writeJSON(ex, http::Status::bad_request, errorResponse(*err));
    co_return;
  }
  if (!accepting) {
    logControlRequest(logRequests_, ex, "accepting 字段必填");
    co_await writeJSON(ex, http::Status::bad_request, errorResponse("accepting 字段必填"));
    co_return;
  }
  const SnapshotRef snap = hub_->SetAccepting(*accepting);
  logControlRequest(logRequests_, ex, snap->accepting ? "开始接收" : "暂停接收");
  std::string out = "{\"ok\":true,\"accepting\":";
  appendJSONBool(out, snap->accepting);
  out += ",\"sequence\":";
  appendJSONInt(out, snap->sequence);
  out += '}';
  co_await writeJSON(ex, http::Status::ok, out);
}

asio::awaitable<void> Server::handleClear(http::Exchange& ex) const {
  // The body is never read: clearing takes no arguments.
  const SnapshotRef snap = hub_->Clear();
  logClearRequest(logRequests_, ex, "已清屏");
  std::string out = "{\"ok\":true,\"cleared\":true,\"sequence\":";
  appendJSONInt(out, snap->sequence);
  out += '}';
  co_await writeJSON(ex, http::Status::ok, out);
}

asio::awaitable<void> Server::handleHealth(http::Exchange& ex) const {
  // Three separate reads, each under the hub's lock on its own.
  const SnapshotRef snap = hub_->Snapshot();
  const std::int64_t subscribers = hub_->SubscriberCount();
  const std::vector<std::string> addresses = LANAddresses(addr_);
  std::string out = "{\"ok\":true,\"app\":";
  appendJSONString(out, kAppName);
  out += ",\"version\":";
  appendJSONString(out, kVersion);
  out += ",\"accepting\":";
  appendJSONBool(out, snap->accepting);
  out += ",\"sequence\":";
  appendJSONInt(out, snap->sequence);
  out += ",\"subscribers\":";
  appendJSONInt(out, subscribers);
  out += ",\"addresses\":[";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i != 0) out += ',';
    appendJSONString(out, addresses[i]);
  }
  out += "],\"features\":[\"stream\"]}";
  co_await writeJSON(ex, http::Status::ok, out);
}

}  // namespace corvelanter
