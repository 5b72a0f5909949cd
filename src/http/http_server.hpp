#pragma once
// The HTTP/1.1 server: accepts connections and serves each on a coroutine of its
// own, with an absolute limit for reading a request's headers, an idle limit
// between keep-alive requests, a send deadline for every reply, and a graceful
// shutdown under a deadline.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/listen_address.hpp"
#include "http/exchange.hpp"
#include "http/memory_release.hpp"
#include "http/stream_places.hpp"
#include "platform/log.hpp"

namespace corvelanter::http {

using RequestHandler = std::function<asio::awaitable<void>(Exchange&)>;

struct Settings {
  // A request's header block must arrive within this time of its first byte (or of
  // the connection's start); a trickle does not extend it.
  std::chrono::nanoseconds headerTimeout = std::chrono::seconds(10);
  // A keep-alive connection may wait this long for its next request.
  std::chrono::nanoseconds idleTimeout = std::chrono::seconds(120);
  // Once the header is in, the body must keep coming (body_deadline.hpp): at most
  // this long between two reads, the same limit as the whole header has. A client on
  // the LAN sends a 1 MiB push in well under a second; one that stops holds its
  // connection and the body read so far for no one.
  std::chrono::nanoseconds bodyTimeout = std::chrono::seconds(10);
  // ...and, after that first stretch of grace, at least this many bytes a second on
  // average (64 KiB/s, a slow 0.5 Mbit/s link): a trickle of a byte now and then
  // cannot stretch a 1 MiB body past 26 s.
  std::size_t bodyMinBytesPerSecond = 64 * 1024;
  // Request line plus header fields, in bytes. Browsers send a few KiB; 64 KiB leaves
  // room for large cookies while bounding what one connection can hold.
  std::size_t headerLimit = 64 * 1024;
  // Body bytes a handler left unread (a refusal, a redirect) that are read and dropped
  // so the connection can serve its next request; beyond this the connection is
  // closed instead. Small: what a handler did not want is not worth a place for
  // long, and a client with more to say reconnects in a round trip.
  std::size_t drainLimit = 16 * 1024;
  // A reply that takes no byte for this long is given up: its connection is closed
  // and the reply's memory (a board of several MiB for /api/state) freed. A reader
  // that stopped would otherwise hold both for as long as it stays connected. The
  // time is the one between two writes that nginx gives by default (send_timeout,
  // 60 s): a phone on a weak link or a browser tab held in the background takes
  // bytes again well within it, and event streams have the same minute
  // (events/follower.hpp).
  std::chrono::nanoseconds sendTimeout = std::chrono::seconds(60);
  // Once the server is stopping, a reply that takes nothing for this long is given
  // up: a reader that keeps reading is done in far less, and one that stopped must
  // not hold the stop for the whole shutdown deadline.
  std::chrono::nanoseconds stopSendTimeout = std::chrono::milliseconds(300);
  // Chunk extensions carry nothing we use; a longer one is refused (bytes).
  std::size_t chunkExtensionLimit = 8 * 1024;
  // Open connections, event streams included (connection_budget.hpp); 0 takes
  // kMostConnections, or fewer where the descriptor limit is lower.
  std::size_t connectionLimit = 0;
  // Tests only: connections from loopback addresses are treated as coming from the
  // network (no reserved places, the network's caps on event streams), so a test on
  // 127.0.0.1 runs the code path a LAN client meets.
  bool loopbackIsRemote = false;
};

class HttpServer {
 public:
  explicit HttpServer(Settings settings = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens the listener on a listen address as read at start (an empty host
  // listens on every local address; port 0 lets the system choose). Returns the
  // error text when it cannot.
  std::optional<std::string> listen(const ListenAddress& addr);
  // The port the listener is bound to.
  std::uint16_t port() const { return port_; }

  void setHandler(RequestHandler handler) { handler_ = std::move(handler); }
  // Called (once) when accepting fails for a reason other than shutdown.
  void onServeFailure(std::function<void(const std::string&)> report) { serveFailure_ = std::move(report); }

  // Starts accepting and runs the I/O on `threads` threads, each with an io_context
  // of its own; accepted connections are handed to them in turn and stay there, so
  // nothing on one connection's path crosses threads or needs a strand.
  void start(unsigned threads);

  // Closes the listener at once, closes idle connections, tells handlers that
  // last (event streams) to end (Exchange::whenServerStops), gives replies that
  // take nothing stopSendTimeout, and waits until every connection has finished
  // its request and closed, or until the deadline. Returns false when the deadline
  // passed first.
  bool shutdown(std::chrono::steady_clock::time_point deadline);

  // Stops the I/O threads (cutting whatever is still open) and joins them.
  void stop();

  // Open connections, followers included.
  std::size_t connectionCount() const;
  // The connection budget in force once start() has run.
  std::size_t connectionBudget() const { return budget_; }
  // Event streams open now.
  std::size_t streamCount() const { return streamPlaces_.open(); }

  class Connection;

 private:
  asio::awaitable<void> acceptLoop();
  asio::awaitable<void> serve(std::shared_ptr<Connection> conn);
  asio::awaitable<bool> awaitRequest(Connection& conn, bool first);
  asio::awaitable<bool> serveOne(Connection& conn, bool first);
  void untrack(Connection* conn);
  bool admit(const std::shared_ptr<Connection>& conn);
  Connection* reclaimableLocked() const;

  Settings settings_;
  RequestHandler handler_;
  std::uint16_t port_ = 0;
  std::function<void(const std::string&)> serveFailure_;
  std::atomic<bool> shuttingDown_{false};

  mutable std::mutex connMu_;
  std::condition_variable connGone_;
  std::unordered_set<Connection*> connections_;
  std::size_t reclaiming_ = 0;    // connections told to close to make room, not gone yet
  Connection* newest_ = nullptr;  // the connection admitted last, while it is open
  StreamPlaces streamPlaces_;     // limits set by start()
  std::size_t budget_ = 0;        // set by start()
  // Clients can reach the budget at will: one line now and then, with a count.
  LineLimiter budgetLog_{1, std::chrono::seconds(10)};

  // Declared last: the destructor tears these down first, explicitly, while the
  // members above (which pending coroutines still touch) are alive. The first
  // context also runs the listener (and has no work guard: when accepting has
  // ended and it holds no connection, its thread may end); the others are kept
  // running by their guards until stop().
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning_;
  std::size_t nextContext_ = 0;  // used by the accept loop only
  std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
  // On the first context; reset before the contexts go, as its timer is theirs.
  std::unique_ptr<MemoryRelease> memoryRelease_;
  std::vector<std::thread> threads_;
};

}  // namespace corvelanter::http
