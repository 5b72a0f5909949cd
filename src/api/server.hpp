#pragma once
// The HTTP API and the page: the route table and the endpoints (push.cpp,
// control.cpp, events.cpp and server.cpp itself). The tools every endpoint answers
// with (the JSON reply and request body, the API headers, the preflight answer, the
// body limit) are in reply.hpp, which the token gate takes too.
//
// A Server is built once by NewServer and only read afterwards, from every request
// at once, without a lock; all shared state lives in the Hub, and the event stream's
// per-thread fan-outs keep their own (events/fanout.hpp).

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "board/hub.hpp"
#include "core/listen_address.hpp"
#include "events/fanout.hpp"
#include "http/exchange.hpp"
#include "http/http_server.hpp"
#include "json/json.hpp"

namespace corvelanter {

namespace asio = boost::asio;

class ClearExpiry;

// A read-only file set: path relative to its root -> bytes.
using AssetSet = std::map<std::string, std::string_view, std::less<>>;

// The files compiled into the executable, keyed by their path in the project.
const AssetSet& webFiles();

class Server : public std::enable_shared_from_this<Server> {
 public:
  // addr is the listener as bound (ListenAddress::boundTo): the health reply's
  // addresses are made from it.
  Server(std::shared_ptr<Hub> hub, ListenAddress addr, std::chrono::nanoseconds heartbeat, AssetSet assets);

  // The request handler to install into the HTTP server.
  http::RequestHandler Handler() const;

  const std::shared_ptr<Hub>& hub() const { return hub_; }
  const ListenAddress& addr() const { return addr_; }
  std::chrono::nanoseconds heartbeat() const { return heartbeat_; }
  // One console line per push, control and clear (the -log-requests option). Set
  // before serving; read-only after.
  void SetRequestLog(bool on) { logRequests_ = on; }

  using Endpoint = asio::awaitable<void> (Server::*)(http::Exchange&) const;

 private:
  asio::awaitable<void> route(http::Exchange& ex) const;

  asio::awaitable<void> handleHealth(http::Exchange& ex) const;
  asio::awaitable<void> handleState(http::Exchange& ex) const;
  asio::awaitable<void> handlePush(http::Exchange& ex) const;
  asio::awaitable<void> handleControl(http::Exchange& ex) const;
  asio::awaitable<void> handleClear(http::Exchange& ex) const;
  asio::awaitable<void> handleUndoClear(http::Exchange& ex) const;
  asio::awaitable<void> handleEvents(http::Exchange& ex) const;
  asio::awaitable<void> handleFavicon(http::Exchange& ex) const;
  asio::awaitable<void> handleStatic(http::Exchange& ex) const;

  std::shared_ptr<Hub> hub_;
  std::shared_ptr<FanOuts> fanOuts_;
  std::shared_ptr<ClearExpiry> clearExpiry_;  // lets a clear's items go when its undo window ends
  ListenAddress addr_;
  std::chrono::nanoseconds heartbeat_;
  AssetSet assets_;
  // Entity tags of the files a browser may keep (the vendored library): file name ->
  // quoted tag, made once from the bytes.
  std::map<std::string, std::string, std::less<>> entityTags_;
  bool logRequests_ = false;
};

// Fills in what it is not given: a fresh hub, 15 s for a heartbeat that is not
// positive, and the compiled-in page for no asset set. A default ListenAddress is
// the default listen address, ":10087".
std::shared_ptr<Server> NewServer(std::shared_ptr<Hub> hub, ListenAddress addr, std::chrono::nanoseconds heartbeat,
                                  const AssetSet* assets);

// ---- shared by the endpoints

// The reply to an event stream past its caps (http/stream_places.hpp).
inline constexpr std::string_view kTooManyStreamsMessage = "事件流连接过多，请稍后再试";

// None when a pushed id is acceptable (empty, or at most 128 bytes of letters,
// digits and . _ : -), else the message to show.
std::optional<std::string> checkPushID(std::string_view id);

}  // namespace corvelanter
