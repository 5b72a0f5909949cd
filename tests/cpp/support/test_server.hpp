#pragma once
// The real server on 127.0.0.1 port 0, in this process, and small blocking clients
// that talk to it over real sockets. Every read has a time bound so a fault shows
// as a failed test, never as a hang.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include <limits>

#include "api/guess_guard.hpp"
#include "api/server.hpp"
#include "board/hub.hpp"
#include "http/http_server.hpp"

namespace corvelanter::test_support {

// 127.0.0.1 on a free port, read as the program reads -addr.
ListenAddress loopbackAnyPort();

struct TestServerOptions {
  std::chrono::nanoseconds heartbeat{0};
  http::Settings settings{};
  const AssetSet* assets = nullptr;
  std::string token;         // the access token the server asks for; empty: none
  bool logRequests = false;  // as -log-requests: the request and refusal lines
  // Tests refuse many requests from 127.0.0.1 on purpose; none is slowed down
  // unless a test asks for it.
  GuessGuard::Limits guessLimits{.freeRefusals = std::numeric_limits<std::size_t>::max()};
};

class TestServer {
 public:
  explicit TestServer(TestServerOptions options = {});
  ~TestServer();
  std::uint16_t port() const { return http_->port(); }
  Hub& hub() { return *hub_; }
  http::HttpServer& http() { return *http_; }

 private:
  std::shared_ptr<Hub> hub_;
  std::shared_ptr<Server> server_;
  std::unique_ptr<http::HttpServer> http_;
};

using Response = boost::beast::http::response<boost::beast::http::string_body>;

// A blocking connection with a receive time bound.
class Connection {
 public:
  explicit Connection(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // To another address of this computer (a LAN address, the IPv6 loopback).
  Connection(const boost::asio::ip::address& host, std::uint16_t port,
             std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // From a source address of this computer's own (127.0.0.2, say): another client
  // as the server counts them.
  Connection(std::uint16_t port, const boost::asio::ip::address& source,
             std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void send(std::string_view bytes);
  // Reads one response; nullopt when the connection closed or timed out first.
  std::optional<Response> readResponse(bool headRequest = false);
  // Reads until the peer closes (or the time bound); returns what came.
  std::string readUntilClose();
  // True when the peer has closed the connection (reads EOF or an error in time).
  bool closedByPeer();
  boost::asio::ip::tcp::socket& socket() { return socket_; }
  // Reads what is there, waiting until the deadline for something to come. 0 bytes
  // with `closed` set: the peer closed or failed; 0 without: time ran out.
  std::size_t readSome(char* buf, std::size_t size, std::chrono::steady_clock::time_point deadline, bool& closed);
  // Bytes read ahead and not yet used.
  std::string& pending() { return pending_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_;
  std::chrono::milliseconds timeout_;
  std::string pending_;
};

// A client that sends its request and then reads nothing: its receive buffer is
// 4096 bytes, set before it connects so the window it offers stays small, and it
// never calls recv, so a large reply stalls in the server.
class NonReader {
 public:
  NonReader(std::uint16_t port, std::string_view request,
            const boost::asio::ip::address& source = boost::asio::ip::make_address("127.0.0.1"));
  // True when the server reset the connection within the bound (it gave the reply
  // up); found without reading, from the socket's pending error.
  bool resetWithin(std::chrono::milliseconds bound);

 private:
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_;
};

// The receive buffer of a client that reads nothing (NonReader).
inline constexpr int kNonReaderReceiveBuffer = 4096;

// One request on a fresh connection.
Response request(std::uint16_t port, std::string_view method, std::string_view target, std::string_view body = {},
                 std::vector<std::pair<std::string, std::string>> headers = {});

// A raw request text ("METHOD target HTTP/1.1", Host, Content-Length when a body).
std::string rawRequest(std::string_view method, std::string_view target, std::string_view body = {},
                       std::string_view extraHeaders = {});

// An event-stream follower over a real socket: sends GET target (the plain stream by
// default) and parses the chunked stream into events.
class EventReader {
 public:
  struct Event {
    std::string kind;  // the event's name ("state", "board", "change", "ping"); "ping" for a ping comment
    std::string data;  // the data line; empty for a ping comment
  };
  // extraHeaders: whole header lines, each ended by "\r\n".
  explicit EventReader(std::uint16_t port, std::string_view target = "/api/events", std::string_view extraHeaders = {});
  // The next event, or nullopt when none arrived within the timeout.
  std::optional<Event> next(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The next event that carries a board or a change, passing over heartbeats: a slow
  // run (under wine, say) may outlast a heartbeat period between any two events.
  std::optional<Event> nextChange(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  const Response& header() const { return header_; }
  Connection& connection() { return conn_; }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  Connection conn_;
  Response header_;
  std::string text_;  // de-chunked event text not yet parsed
};

// Polls cond until it holds or the bound passes; returns whether it held.
template <class Cond>
bool eventually(Cond cond, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

}  // namespace corvelanter::test_support
