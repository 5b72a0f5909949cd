#include "http/http_server.hpp"

#include <future>
#include <unordered_map>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "core/text.hpp"
#include "http/connection_budget.hpp"
#include "http/listen_options.hpp"
#include "http/target.hpp"
#include "platform/descriptors.hpp"
#include "platform/log.hpp"

namespace corvelanter::http {

namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Refuses a chunk extension past its bound (they carry nothing we use) and
// remembers that it did, so the connection is not reused.
class ChunkExtensionCheck {
 public:
  explicit ChunkExtensionCheck(std::size_t limit) : limit_(limit) {}
  void operator()(std::uint64_t, std::string_view extension, beast::error_code& ec) {
    if (extension.size() <= limit_) return;
    tooLong = true;
    ec = bhttp::error::bad_chunk_extension;
  }
  bool tooLong = false;

 private:
  std::size_t limit_;
};

}  // namespace

// One accepted connection: its stream lives on one I/O thread's context, and the
// server can ask it, from any thread, to close if it is idle.
class HttpServer::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, const Settings& settings)
      : stream(std::move(socket)),
        buffer(settings.headerLimit + kReadRoom),
        extensions(settings.chunkExtensionLimit),
        bodyDeadline(stream.get_executor(), {settings.bodyTimeout, settings.bodyMinBytesPerSecond}) {}

  // A parser for the next request, with our limits. Whatever the last request left
  // in this connection's memory is gone.
  Exchange::Parser& startRequest(const Settings& settings) {
    extensions.tooLong = false;
    auto& parser = memory.startRequest();
    parser.header_limit(static_cast<std::uint32_t>(settings.headerLimit));
    parser.body_limit(boost::none);  // bodies are bounded by the handler that reads them
    parser.on_chunk_header(extensions);
    return parser;
  }

  // Room beyond the header limit for the one read that crosses it (the parser
  // reports the limit; the buffer must not refuse first).
  static constexpr std::size_t kReadRoom = 8 * 1024;

  using Phase = ConnectionPhase::Phase;

  // Closes a connection chosen to make room: any that is not being served.
  // Its reads end at once; a handler holding it (a delayed refusal) finds its
  // socket shut and leaves without a reply.
  void closeToMakeRoom() {
    asio::post(stream.get_executor(), [self = shared_from_this()] {
      const Phase p = self->phase.phase();
      if (!ConnectionPhase::reclaimable(p)) return;
      self->phase.markReclaimed();
      if (ConnectionPhase::writing(p)) self->abortive = true;
      boost::system::error_code ignored;
      self->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
      self->cancelReads();
    });
  }

  // The server is stopping: an idle connection closes, a reply that stalls gets the
  // short deadline, and a handler that lasts is told to end.
  void stopServing(std::chrono::nanoseconds stopSendTimeout) {
    asio::post(stream.get_executor(), [self = shared_from_this(), stopSendTimeout] {
      const Phase p = self->phase.phase();
      if (p == Phase::New || p == Phase::Idle) self->cancelReads();
      if (p == Phase::Writing) self->giveUpIfStalled(stopSendTimeout);
      if (auto hook = std::exchange(self->stopHook, nullptr)) hook();
    });
  }

  // While the server stops, a reply that takes nothing for `grace` is given up (one
  // that began before the stop still has the long deadline of its own).
  void giveUpIfStalled(std::chrono::nanoseconds grace) {
    auto timer = std::make_shared<asio::steady_timer>(stream.get_executor(), grace);
    timer->async_wait([self = shared_from_this(), timer, grace](const beast::error_code& ec) {
      if (ec || self->phase.phase() != Phase::Writing) return;
      const auto sinceProgress =
          ConnectionPhase::Clock::now().time_since_epoch() - ConnectionPhase::Clock::duration(self->phase.since());
      if (sinceProgress < grace) {
        self->giveUpIfStalled(grace - sinceProgress);
        return;
      }
      self->abortive = true;
      self->cancelReads();  // the write too: it ends at once, and the connection with it
    });
  }

  // The connection may have closed by the time the posted request to close it
  // runs; cancelling a closed socket fails (Windows says "invalid handle"), and
  // that failure must not escape a handler. Cancels every operation on it.
  void cancelReads() {
    boost::system::error_code ignored;
    stream.socket().cancel(ignored);
  }

  beast::tcp_stream stream;
  // Request bytes read ahead of the parser, bounded so a header or chunk line cannot
  // grow without limit (the header limit plus room for one read).
  beast::flat_buffer buffer;
  // Each request's parser reports its chunk extensions here.
  ChunkExtensionCheck extensions;
  // The parser and header fields of the request being served, kept between requests.
  RequestMemory memory;
  BodyDeadline bodyDeadline;
  ConnectionPhase phase;
  bool loopback = false;
  std::string addressKey;   // the peer as stream places count it
  bool reclaiming = false;  // guarded by the server's connMu_
  // What the handler being served asked to be run when the server stops
  // (Exchange::whenServerStops); connection's thread only.
  std::function<void()> stopHook;
  // A reply was given up unsent: the connection ends with a reset, so the system
  // drops the bytes it still holds for a reader that takes none, and the reader
  // learns at once that nothing more will come.
  bool abortive = false;
};

// ---------------------------------------------------------------- listening

HttpServer::HttpServer(Settings settings) : settings_(settings) {
  // One thread runs each context, which asio may rely on to skip locking.
  contexts_.push_back(std::make_unique<asio::io_context>(1));
  memoryRelease_ = std::make_unique<MemoryRelease>(contexts_.front()->get_executor());
}

HttpServer::~HttpServer() {
  stop();
  // Pending coroutines are destroyed with their io_context; they still reach into
  // the connection set, so the contexts go before the members above them.
  acceptor_.reset();
  memoryRelease_.reset();
  contexts_.clear();
}

std::optional<std::string> HttpServer::listen(const ListenAddress& addr) {
  const std::string prefix = "listen tcp " + addr.text + ": ";
  std::vector<tcp::endpoint> candidates;
  if (addr.host.empty()) {
    candidates.emplace_back(tcp::v6(), addr.port);  // dual stack where the system allows
    candidates.emplace_back(tcp::v4(), addr.port);
  } else {
    beast::error_code ec;
    tcp::resolver resolver(*contexts_.front());
    auto results = resolver.resolve(addr.host, std::to_string(addr.port), tcp::resolver::passive, ec);
    if (ec) return prefix + "lookup " + addr.host + ": " + ec.message();
    // IPv4 first, as a name like "localhost" usually means 127.0.0.1 to users.
    for (const auto& r : results)
      if (r.endpoint().address().is_v4()) candidates.push_back(r.endpoint());
    for (const auto& r : results)
      if (!r.endpoint().address().is_v4()) candidates.push_back(r.endpoint());
  }

  std::string firstError;
  for (const auto& ep : candidates) {
    auto acceptor = std::make_unique<tcp::acceptor>(*contexts_.front());
    beast::error_code ec;
    acceptor->open(ep.protocol(), ec);
    if (!ec && ep.address().is_v6() && addr.host.empty()) acceptor->set_option(asio::ip::v6_only(false), ec);
    if (!ec) setRebindOptions(*acceptor, ec);
    if (ec) {
      if (firstError.empty()) firstError = "socket: " + ec.message();
      continue;
    }
    acceptor->bind(ep, ec);
    if (ec) {
      if (firstError.empty()) firstError = "bind: " + ec.message();
      // Only fall back from the dual-stack socket when IPv6 itself is missing.
      if (ec != asio::error::address_family_not_supported &&
          ec != make_error_code(boost::system::errc::address_not_available))
        break;
      continue;
    }
    acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      if (firstError.empty()) firstError = "listen: " + ec.message();
      continue;
    }
    port_ = acceptor->local_endpoint().port();
    acceptor_ = std::move(acceptor);
    return std::nullopt;
  }
  return prefix + (firstError.empty() ? "no address to listen on" : firstError);
}

// ---------------------------------------------------------------- running

namespace {
// A failure's text may quote what a client sent; the log shows it inert and short.
constexpr std::size_t kShownFailureBytes = 300;

void logIfThrown(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& failure) {
    logLine("http: connection failed: " + inertText(failure.what(), kShownFailureBytes));
  }
}

bool isTemporaryAcceptError(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_aborted || ec == asio::error::connection_reset || ec == asio::error::try_again;
}
}  // namespace

void HttpServer::start(unsigned threads) {
  if (threads == 0) threads = 1;
  budget_ =
      http::connectionBudget(raiseDescriptorLimit(kMostConnections + kSpareDescriptors), settings_.connectionLimit);
  streamPlaces_.setLimits(StreamPlaces::forBudget(budget_));
  while (contexts_.size() < threads) {
    contexts_.push_back(std::make_unique<asio::io_context>(1));
    keepRunning_.push_back(asio::make_work_guard(*contexts_.back()));
  }
  asio::co_spawn(*contexts_.front(), acceptLoop(), logIfThrown);
  for (auto& ctx : contexts_) threads_.emplace_back([c = ctx.get()] { c->run(); });
}

namespace {
// After a failed accept (out of descriptors, say) the loop waits before it tries
// again, doubling the wait each time up to the longest, so a lasting shortage costs
// a few log lines a second, not a busy loop.
constexpr auto kShortestAcceptBackoff = std::chrono::milliseconds(5);
constexpr auto kLongestAcceptBackoff = std::chrono::milliseconds(1000);
}  // namespace

asio::awaitable<void> HttpServer::acceptLoop() {
  auto backoff = kShortestAcceptBackoff;
  asio::steady_timer pause(*contexts_.front());
  for (;;) {
    asio::io_context& home = *contexts_[nextContext_++ % contexts_.size()];
    auto [ec, socket] = co_await acceptor_->async_accept(home, kTuple);
    if (ec) {
      if (shuttingDown_ || ec == asio::error::operation_aborted) co_return;
      if (isTemporaryAcceptError(ec)) {
        // Out of descriptors or a peer that gave up: wait a little and go on.
        logLine("http: Accept error: " + ec.message() + "; retrying in " + std::to_string(backoff.count()) + "ms");
        pause.expires_after(backoff);
        co_await pause.async_wait(kTuple);
        backoff = std::min(backoff * 2, kLongestAcceptBackoff);
        continue;
      }
      if (serveFailure_) serveFailure_(ec.message());
      co_return;
    }
    backoff = kShortestAcceptBackoff;
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);  // events must leave at once
    auto conn = std::make_shared<Connection>(std::move(socket), settings_);
    if (!admit(conn)) {
      conn->stream.socket().close(ignored);
      continue;
    }
    auto executor = conn->stream.get_executor();
    asio::co_spawn(executor, serve(std::move(conn)), logIfThrown);
  }
}

namespace {
bool isLoopback(const tcp::endpoint& peer) {
  const auto a = peer.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).is_loopback();
  return a.is_loopback();
}
}  // namespace

// Takes the new connection into the budget (connection_budget.hpp), making room if
// it must; false when there is none to make.
bool HttpServer::admit(const std::shared_ptr<Connection>& conn) {
  beast::error_code ec;
  const auto peer = conn->stream.socket().remote_endpoint(ec);
  conn->loopback = !ec && isLoopback(peer) && !settings_.loopbackIsRemote;
  if (!ec) conn->addressKey = addressKey(peer.address());
  const std::size_t limit = conn->loopback ? budget_ : budget_ - std::min(budget_, kLoopbackReserve);
  std::lock_guard lock(connMu_);
  if (connections_.size() - reclaiming_ >= limit) {
    budgetLog_.log("http: connection budget of " + std::to_string(budget_) +
                   " reached; closing a connection that is not being served to make room");
    Connection* victim = reclaimableLocked();
    if (victim == nullptr) return false;
    auto alive = victim->weak_from_this().lock();
    if (!alive) return false;
    victim->reclaiming = true;
    ++reclaiming_;
    alive->closeToMakeRoom();
  }
  connections_.insert(conn.get());
  newest_ = conn.get();
  return true;
}

// The connection to close to make room, in the order of connection_budget.hpp:
// first a reply whose bytes last moved longest ago, then one whose request (or
// silence since it was accepted) has not finished, then one idle between
// requests; among the last two, one of the address that holds the most
// connections, and of that address's, the one that began longest ago. The
// connection accepted last is never chosen: it has had no time to send anything,
// and a flood of new connections must not push out the one that came just before
// it. None when nothing is left but connections being served. Runs only when the
// budget is reached, so the count by address is made here rather than kept.
HttpServer::Connection* HttpServer::reclaimableLocked() const {
  std::unordered_map<std::string_view, std::size_t> perAddress;
  perAddress.reserve(connections_.size());
  for (const Connection* c : connections_) ++perAddress[c->addressKey];
  // Lower goes first.
  const auto rankOf = [](ConnectionPhase::Phase p) {
    if (ConnectionPhase::writing(p)) return 0;
    return ConnectionPhase::unfinished(p) ? 1 : 2;
  };
  Connection* best = nullptr;
  int bestRank = 0;
  std::size_t bestHeld = 0;
  ConnectionPhase::Clock::rep bestSince = 0;
  for (Connection* c : connections_) {
    if (c->reclaiming || c == newest_) continue;
    const auto phase = c->phase.phase();
    if (!ConnectionPhase::reclaimable(phase)) continue;
    const int rank = rankOf(phase);
    // A stalled reply is judged by its stall alone: whoever sends the requests, the
    // reply that stopped moving first has been unread longest.
    const std::size_t byItsAddress = rank == 0 ? 0 : perAddress.find(c->addressKey)->second;
    const auto since = c->phase.since();
    const bool better =
        best == nullptr || rank < bestRank ||
        (rank == bestRank && (byItsAddress > bestHeld || (byItsAddress == bestHeld && since < bestSince)));
    if (!better) continue;
    best = c;
    bestRank = rank;
    bestHeld = byItsAddress;
    bestSince = since;
  }
  return best;
}

void HttpServer::untrack(Connection* conn) {
  std::lock_guard lock(connMu_);
  if (conn->reclaiming) --reclaiming_;
  if (newest_ == conn) newest_ = nullptr;
  connections_.erase(conn);
  if (connections_.empty()) connGone_.notify_all();
}

std::size_t HttpServer::connectionCount() const {
  std::lock_guard lock(connMu_);
  return connections_.size();
}

asio::awaitable<void> HttpServer::serve(std::shared_ptr<Connection> conn) {
  struct Untrack {
    HttpServer* server;
    Connection* conn;
    ~Untrack() { server->untrack(conn); }
  } untrack{this, conn.get()};
  bool first = true;
  try {
    while (co_await serveOne(*conn, first)) first = false;
  } catch (const std::exception& failure) {
    logLine("http: request failed: " + inertText(failure.what(), kShownFailureBytes));
  }
  beast::error_code ignored;
  if (conn->abortive)
    conn->stream.socket().set_option(asio::socket_base::linger(true, 0), ignored);
  else
    conn->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  conn->stream.close();
}

namespace {

// A reply the connection makes itself, for requests that never reach a handler.
asio::awaitable<void> replyAndClose(beast::tcp_stream& stream, unsigned version, Status status, std::string_view text) {
  bhttp::response<bhttp::string_body> res{status, version < 10 || version > 11 ? 11u : version};
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.set(bhttp::field::connection, "close");
  res.body() = std::string(text);
  res.prepare_payload();
  stream.expires_after(std::chrono::seconds(5));  // do not let a stalled peer hold the reply
  co_await bhttp::async_write(stream, res, kTuple);
}

// Framing that the parser lets through but that would let bytes inside a body be
// read as a request of their own. Returns the status to refuse with, if any.
std::optional<std::pair<Status, std::string_view>> framingFault(const bhttp::request_header<Fields>& req) {
  const auto te = req.count(bhttp::field::transfer_encoding);
  if (req.version() != 10 && req.version() != 11)
    return std::pair{Status::http_version_not_supported, "505 HTTP Version Not Supported"};
  if (req.version() == 11 && req.count(bhttp::field::host) != 1)
    return std::pair{Status::bad_request, "400 Bad Request: missing or repeated Host header"};
  if (te > 0) {
    if (req.version() == 10) return std::pair{Status::bad_request, "400 Bad Request: Transfer-Encoding on HTTP/1.0"};
    if (req.count(bhttp::field::content_length) > 0)
      return std::pair{Status::bad_request, "400 Bad Request: both Transfer-Encoding and Content-Length"};
    if (te > 1 || !beast::iequals(req[bhttp::field::transfer_encoding], "chunked"))
      return std::pair{Status::not_implemented, "501 Not Implemented: unsupported transfer encoding"};
  }
  return std::nullopt;
}

// A request line the parser refused for its version alone: one that names a
// version in the proper form ("HTTP/" digit "." digit) other than 1.0 and 1.1 is
// told that version is not served (505), as HTTP asks; anything else malformed
// there is a bad request.
bool namesOtherVersion(const beast::flat_buffer& buffer) {
  const std::string_view bytes(static_cast<const char*>(buffer.data().data()), buffer.size());
  const std::size_t end = bytes.find("\r\n");
  if (end == std::string_view::npos) return false;
  const std::string_view line = bytes.substr(0, end);
  const std::size_t space = line.rfind(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view v = line.substr(space + 1);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return v.size() == 8 && v.starts_with("HTTP/") && digit(v[5]) && v[6] == '.' && digit(v[7]) && v != "HTTP/1.0" &&
         v != "HTTP/1.1";
}

// The size of one read while waiting for a request's first bytes.
constexpr std::size_t kFirstReadBytes = 4096;

// Reads the request header and checks its framing and target. Nothing when the
// request cannot be served: a refusal has then been sent where one is due, and the
// connection is done.
asio::awaitable<std::optional<Target>> readRequestHead(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                       Exchange::Parser& parser) {
  auto [ec, n] = co_await bhttp::async_read_header(stream, buffer, parser, kTuple);
  if (ec) {
    if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset)
      co_return std::nullopt;
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow)
      co_await replyAndClose(stream, 11, Status::request_header_fields_too_large,
                             "431 Request Header Fields Too Large");
    else if (ec == bhttp::error::bad_version && namesOtherVersion(buffer))
      co_await replyAndClose(stream, 11, Status::http_version_not_supported, "505 HTTP Version Not Supported");
    else
      co_await replyAndClose(stream, 11, Status::bad_request, "400 Bad Request");
    co_return std::nullopt;
  }
  const auto& req = parser.get();
  if (auto fault = framingFault(req)) {
    co_await replyAndClose(stream, req.version(), fault->first, fault->second);
    co_return std::nullopt;
  }
  auto target = parseTarget(req.target());
  if (!target)
    co_await replyAndClose(stream, req.version(), Status::bad_request, "400 Bad Request: malformed request target");
  co_return target;
}

}  // namespace

// Waits for a request's first byte. Until it comes the connection is idle: the first
// request's header limit already runs, later ones wait up to the idle limit. False
// when the connection is done (closed, timed out, or the server is stopping).
asio::awaitable<bool> HttpServer::awaitRequest(Connection& conn, bool first) {
  auto& stream = conn.stream;
  stream.expires_after(first ? settings_.headerTimeout : settings_.idleTimeout);
  if (conn.buffer.size() == 0) {
    if (!first) conn.phase.enter(ConnectionPhase::Phase::Idle);
    if (shuttingDown_) co_return false;
    auto [ec, n] = co_await stream.async_read_some(conn.buffer.prepare(kFirstReadBytes), kTuple);
    // A first request's header counts from the connection's start: a client that
    // waits before it sends is as slow as one that sends slowly.
    if (!first)
      conn.phase.enter(ConnectionPhase::Phase::ReadingHeader);
    else
      conn.phase.set(ConnectionPhase::Phase::ReadingHeader);
    if (ec) co_return false;  // closed, timed out or told to close: nothing to answer
    conn.buffer.commit(n);
  } else {
    conn.phase.enter(ConnectionPhase::Phase::ReadingHeader);
  }
  if (!first) stream.expires_after(settings_.headerTimeout);
  co_return true;
}

// Serves one request; true when the connection should go on to the next.
asio::awaitable<bool> HttpServer::serveOne(Connection& conn, bool first) {
  if (!co_await awaitRequest(conn, first)) co_return false;

  Exchange::Parser& parser = conn.startRequest(settings_);
  auto target = co_await readRequestHead(conn.stream, conn.buffer, parser);
  if (!target) co_return false;
  conn.phase.set(ConnectionPhase::Phase::Served);

  // The header is in; the handler's own work has no time limit (a stream lasts), and
  // its body reads have theirs (body_deadline.hpp).
  conn.stream.expires_never();
  Exchange exchange(conn.stream, conn.buffer, conn.memory, conn.bodyDeadline, std::move(target->path),
                    std::move(target->rawQuery));
  exchange.watchPhase(conn.phase);
  exchange.setPeer(streamPlaces_, conn.addressKey, conn.loopback);
  exchange.setReplyLimits({.drainLimit = settings_.drainLimit,
                           .sendTimeout = settings_.sendTimeout,
                           .stopSendTimeout = settings_.stopSendTimeout,
                           .stopping = &shuttingDown_});
  exchange.setStopHook(conn.stopHook);
  co_await handler_(exchange);
  conn.stopHook = nullptr;
  if (exchange.sendTimedOut()) conn.abortive = true;
  if (conn.phase.reclaimed()) co_return false;
  if (!exchange.replied()) co_await exchange.reply(Status::internal_server_error);
  // The body read so far is freed by now; a burst of them (a client that stalls
  // hundreds of pushes) must not stay with the process.
  if (exchange.bodyTimedOut()) memoryRelease_->freed();
  if (exchange.closeAfter() || shuttingDown_) co_return false;

  // The reply dropped what the handler left of the body, or said the connection
  // closes (Exchange::settleUnreadBody).
  if (!parser.is_done()) co_return false;
  co_return !conn.extensions.tooLong;
}

// ---------------------------------------------------------------- stopping

bool HttpServer::shutdown(std::chrono::steady_clock::time_point deadline) {
  shuttingDown_ = true;
  if (acceptor_ && threads_.empty()) {
    beast::error_code ignored;
    acceptor_->close(ignored);
  } else if (acceptor_) {
    // The acceptor belongs to the first context. Its thread may have ended already
    // (accepting failed and nothing else was left to run), so the wait has the
    // same deadline as the rest; the promise is shared with the posted closure,
    // which may still run after we stopped waiting for it.
    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    asio::post(*contexts_.front(), [this, closed] {
      beast::error_code ignored;
      acceptor_->close(ignored);
      closed->set_value();
    });
    if (done.wait_until(deadline) != std::future_status::ready) return false;
  }
  std::unique_lock lock(connMu_);
  for (Connection* c : connections_)
    if (auto alive = c->weak_from_this().lock()) alive->stopServing(settings_.stopSendTimeout);
  return connGone_.wait_until(lock, deadline, [this] { return connections_.empty(); });
}

void HttpServer::stop() {
  keepRunning_.clear();
  for (auto& ctx : contexts_) ctx->stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

}  // namespace corvelanter::http
