#include "api/server.hpp"

#include <array>

#include <boost/asio/this_coro.hpp>

#include "api/assets.hpp"
#include "api/clear_expiry.hpp"
#include "api/page_headers.hpp"
#include "api/reply.hpp"
#include "core/hex.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "http/mount.hpp"
#include "http/target.hpp"
#include "platform/log.hpp"

namespace corvelanter {

using http::Exchange;
using http::Status;
namespace bhttp = boost::beast::http;

// ---------------------------------------------------------------- assets

const AssetSet& webFiles() {
  static const AssetSet files = [] {
    AssetSet set;
    for (const auto& f : embeddedFiles()) set.emplace(std::string(f.path), f.bytes);
    return set;
  }();
  return files;
}

namespace {

// The sub-tree of a file set below a folder, with paths relative to that folder.
std::optional<AssetSet> subTree(const AssetSet& files, std::string_view folder) {
  const std::string prefix = std::string(folder) + "/";
  AssetSet sub;
  for (const auto& [path, bytes] : files)
    if (path.starts_with(prefix)) sub.emplace(path.substr(prefix.size()), bytes);
  if (sub.empty()) return std::nullopt;
  return sub;
}

// Files that only a new build changes and that are worth keeping: the colouring
// library is 846 KB, and the page starts a new worker that loads it again after each
// block that runs past its time limit. The browser keeps them and asks with the tag
// (no-cache: it always asks, so a new build is never missed); an unchanged file costs
// a 304 with no body. The page's own scripts are small and stay as they are.
constexpr std::string_view kKeptFolder = "vendor/";

// A strong entity tag for a file's bytes: "fnv-" and the 64-bit FNV-1a hash in hex,
// quoted. Not a secret, only a fingerprint of a compiled-in file.
std::string entityTagOf(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  std::string tag = "\"fnv-";
  appendHex(tag, static_cast<std::uint32_t>(hash >> 32), 8);
  appendHex(tag, static_cast<std::uint32_t>(hash), 8);
  tag += '"';
  return tag;
}

// Whether an If-None-Match value names the tag: "*", or the tag in its list, weak
// ("W/" before it) or not, as the comparison for this header allows.
bool namesTag(std::string_view ifNoneMatch, std::string_view tag) {
  return trimSpace(ifNoneMatch) == "*" || ifNoneMatch.find(tag) != std::string_view::npos;
}

std::string_view contentTypeFor(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".mp4")) return "video/mp4";
  return "application/octet-stream";
}

}  // namespace

// ---------------------------------------------------------------- construction

Server::Server(std::shared_ptr<Hub> hub, ListenAddress addr, std::chrono::nanoseconds heartbeat, AssetSet assets)
    : hub_(std::move(hub)),
      fanOuts_(std::make_shared<FanOuts>(hub_)),
      clearExpiry_(std::make_shared<ClearExpiry>(hub_)),
      addr_(std::move(addr)),
      heartbeat_(heartbeat),
      assets_(std::move(assets)) {
  for (const auto& [name, bytes] : assets_)
    if (name.starts_with(kKeptFolder)) entityTags_.emplace(name, entityTagOf(bytes));
}

std::shared_ptr<Server> NewServer(std::shared_ptr<Hub> hub, ListenAddress addr, std::chrono::nanoseconds heartbeat,
                                  const AssetSet* assets) {
  if (!hub) hub = NewHub();
  // Followers' proxies and browsers drop silent connections after a while; a comment
  // every 15 s keeps the stream visibly alive.
  if (heartbeat <= std::chrono::nanoseconds::zero()) heartbeat = std::chrono::seconds(15);
  AssetSet files;
  if (assets != nullptr) {
    files = *assets;
  } else if (auto sub = subTree(webFiles(), "web")) {
    files = std::move(*sub);
  } else {
    logLine("内嵌显示页资源不可用: open web: file does not exist");
    files = webFiles();
  }
  return std::make_shared<Server>(std::move(hub), std::move(addr), heartbeat, std::move(files));
}

http::RequestHandler Server::Handler() const {
  auto self = shared_from_this();
  return [self](Exchange& ex) { return self->route(ex); };
}

// ---------------------------------------------------------------- the way of a request

namespace {

struct Route {
  std::string_view path;
  std::string_view method;  // empty: any method, no guard
  Server::Endpoint endpoint;
};

}  // namespace

namespace {

// The plain-text answer for a path that names nothing we serve.
asio::awaitable<void> replyNotFound(Exchange& ex) {
  ex.headers().set(bhttp::field::content_type, "text/plain; charset=utf-8");
  ex.headers().set("X-Content-Type-Options", "nosniff");
  co_await ex.reply(Status::not_found, "404 page not found\n");
}

}  // namespace

asio::awaitable<void> Server::route(Exchange& ex) const {
  // Everything under /api/ gets the API headers, and a preflight its answer.
  if (ex.path().starts_with("/api/")) {
    if (ex.method() == "OPTIONS") {
      co_await answerPreflight(ex);
      co_return;
    }
    setAPIHeaders(ex.headers());
  }

  // Paths not in clean form go to their clean form first.
  if (!http::isCleanPath(ex.path())) {
    co_await http::redirectKeepingQuery(ex, Status::temporary_redirect, http::escapePath(http::cleanPath(ex.path())));
    co_return;
  }

  static constexpr std::array<Route, 8> kRoutes{{
      {"/api/health", "GET", &Server::handleHealth},
      {"/api/state", "GET", &Server::handleState},
      {"/api/push", "POST", &Server::handlePush},
      {"/api/control", "POST", &Server::handleControl},
      {"/api/clear", "POST", &Server::handleClear},
      {"/api/clear/undo", "POST", &Server::handleUndoClear},
      {"/api/events", "GET", &Server::handleEvents},
      {"/favicon.ico", "", &Server::handleFavicon},
  }};
  for (const Route& r : kRoutes) {
    if (r.path != ex.path()) continue;
    // The method must match exactly (HEAD is not GET, "post" is not POST).
    if (!r.method.empty() && ex.method() != r.method) {
      ex.headers().set(bhttp::field::allow, r.method);
      co_await writeJSON(ex, Status::method_not_allowed, errorResponse("方法不被允许: " + std::string(ex.method())));
      co_return;
    }
    co_await (this->*r.endpoint)(ex);
    co_return;
  }
  co_await handleStatic(ex);
}

asio::awaitable<void> Server::handleFavicon(Exchange& ex) const {
  // Open without a token, like the preflight: a body is never read for it.
  if (ex.declaresBody()) ex.closeAfterReply();
  co_await ex.reply(Status::no_content);
}

asio::awaitable<void> Server::handleState(Exchange& ex) const {
  // The board goes out as its items' shared JSON texts, never joined into a copy.
  const SnapshotRef snap = hub_->Snapshot();
  co_await writeJSON(ex, Status::ok, snap->jsonPieces());
}

asio::awaitable<void> Server::handleStatic(Exchange& ex) const {
  setPageSecurityHeaders(ex.headers());
  // The page's paths are the names of its files, one each; everything else is 404.
  const std::string& path = ex.path();
  const std::string_view name = path == "/" ? std::string_view("index.html") : std::string_view(path).substr(1);
  const auto file = assets_.find(name);
  if (file == assets_.end()) {
    co_await replyNotFound(ex);
    co_return;
  }
  // The page lives at "/": its document under its own name redirects there.
  if (path == "/index.html") {
    co_await http::redirectKeepingQuery(ex, Status::moved_permanently, "./");
    co_return;
  }
  ex.headers().set(bhttp::field::content_type, contentTypeFor(name));
  if (const auto tag = entityTags_.find(name); tag != entityTags_.end()) {
    ex.headers().set(bhttp::field::etag, tag->second);
    ex.headers().set(bhttp::field::cache_control, "no-cache");
    if (namesTag(ex.request()[bhttp::field::if_none_match], tag->second)) {
      co_await ex.reply(Status::not_modified);
      co_return;
    }
  }
  co_await ex.reply(Status::ok, file->second);
}

}  // namespace corvelanter
