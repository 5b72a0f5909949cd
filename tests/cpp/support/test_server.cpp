/*
 * Starts the server inside the test process and talks to it as its clients would. Connection reads
 * through readSome and keeps bytes it has not used yet in pending_, so one read may carry the end
 * of one message and the start of the next. EventReader builds on that: its constructor takes the
 * response header off pending_, fill strips the chunk framing into text_, and next cuts text_ into
 * events. NonReader stands apart and watches for a reset without receiving anything.
 */
#include "support/test_server.hpp"

#include "support/socket_read.hpp"

#include "api/access.hpp"
#include "api/request_log.hpp"
#include "platform/entry_address.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <stdexcept>
#include <thread>

namespace corvelanter::test_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

ListenAddress loopbackAnyPort() { return readListenAddress("127.0.0.1:0").address.value(); }

TestServer::TestServer(TestServerOptions options)
    : hub_(NewHub()), http_(std::make_unique<http::HttpServer>(options.settings)) {
  // Listening comes first because port 0 turns into a real number only then, and the server's own
  // address below is built from http_->port().
  if (auto err = http_->listen(loopbackAnyPort())) throw std::runtime_error(*err);
  server_ = NewServer(hub_, readListenAddress(":0").address->boundTo(http_->port()), options.heartbeat, options.assets);
  server_->SetRequestLog(options.logRequests);
  http::RequestHandler handler = withAccessToken(options.token, server_->Handler(), options.guessLimits);
  // Wrapped around the token check, not inside it, so that the check's refusals pass through this
  // layer.
  if (options.logRequests) handler = withRefusalLog(std::move(handler), options.token);
  // The handler has to be in place before start.
  http_->setHandler(std::move(handler));
  http_->start(2);
}

TestServer::~TestServer() {
  http_->shutdown(std::chrono::steady_clock::now());
  // Released by hand while server_ and hub_, which the handler works on, still exist.
  http_.reset();
}

Connection::Connection(std::uint16_t port, std::chrono::milliseconds timeout)
    : Connection(asio::ip::make_address("127.0.0.1"), port, timeout) {}

Connection::Connection(const asio::ip::address& host, std::uint16_t port, std::chrono::milliseconds timeout)
    : socket_(ioc_), timeout_(timeout) {
  // Throws when the connection fails. timeout_ does not bound this call; it is for the reads.
  socket_.connect(tcp::endpoint(host, port));
  socket_.set_option(tcp::no_delay(true));
}

Connection::Connection(std::uint16_t port, const asio::ip::address& source, std::chrono::milliseconds timeout)
    : socket_(ioc_), timeout_(timeout) {
  socket_.open(source.is_v4() ? tcp::v4() : tcp::v6());
  socket_.bind(tcp::endpoint(source, 0));
  socket_.connect(
      tcp::endpoint(source.is_v4() ? asio::ip::make_address("127.0.0.1") : asio::ip::make_address("::1"), port));
  socket_.set_option(tcp::no_delay(true));
}

NonReader::NonReader(std::uint16_t port, std::string_view request, const asio::ip::address& source) : socket_(ioc_) {
  socket_.open(source.is_v4() ? tcp::v4() : tcp::v6());
  // The option needs an open socket, hence open and connect as separate steps.
  socket_.set_option(asio::socket_base::receive_buffer_size(kNonReaderReceiveBuffer));
  socket_.bind(tcp::endpoint(source, 0));
  socket_.connect(
      tcp::endpoint(source.is_v4() ? asio::ip::make_address("127.0.0.1") : asio::ip::make_address("::1"), port));
  asio::write(socket_, asio::buffer(request.data(), request.size()));
}

bool NonReader::resetWithin(std::chrono::milliseconds bound) {
  // SO_ERROR: set once a reset came, read without taking any byte.
  using PendingError = asio::detail::socket_option::integer<SOL_SOCKET, SO_ERROR>;
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    PendingError pending;
    boost::system::error_code ec;
    socket_.get_option(pending, ec);
    // Fetching SO_ERROR also clears it, so the value has to be acted on at once. A failure to
    // fetch it counts as a reset.
    if (ec || pending.value() != 0) return true;
    // Tested after the probe, so even a bound of zero looks once.
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Connection::send(std::string_view bytes) {
  boost::system::error_code ec;
  // A write error is passed over: the peer may answer and close before it has taken the whole
  // request, and the reads that follow show what became of it.
  asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
}

std::size_t Connection::readSome(char* buf, std::size_t size, std::chrono::steady_clock::time_point deadline,
                                 bool& closed) {
  closed = false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Clamped at 0 because poll takes a negative time-out as wait forever. Past the deadline, data
  // already there is still read.
  return readSomeWithin(socket_, buf, size, static_cast<int>(std::max<std::int64_t>(left.count(), 0)), closed);
}

// Feeds pending_ to the parser and reads more only when the parser can use nothing further. One
// deadline covers the whole response, so a slow trickle does not extend it, and bytes after the
// response stay in pending_ for the next call.
std::optional<Response> Connection::readResponse(bool headRequest) {
  bhttp::response_parser<bhttp::string_body> parser;
  // 64 MiB, above Beast's default limit for a response body.
  parser.body_limit(64 * 1024 * 1024);
  // A reply to HEAD may state a Content-Length with no body behind it; without this the parser
  // would wait for those bytes.
  parser.skip(headRequest);
  // Lets one put go on from the header into the body.
  parser.eager(true);
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  char buf[65536];
  for (;;) {
    if (!pending_.empty()) {
      boost::system::error_code ec;
      const std::size_t used = parser.put(asio::buffer(pending_), ec);
      pending_.erase(0, used);
      if (parser.is_done()) return parser.release();
      // need_more only says that the bytes held are too few; they stay in pending_ and the read
      // below adds to them.
      if (ec && ec != bhttp::error::need_more) return std::nullopt;
      if (used > 0) continue;
    }
    bool closed = false;
    const std::size_t n = readSome(buf, sizeof buf, deadline, closed);
    if (n == 0) {
      // A body with neither a length nor chunks ends when the peer closes, and put_eof completes
      // it. One cut short of its Content-Length gives an error instead, and so nullopt.
      if (closed && parser.is_header_done() && !parser.is_done()) {
        boost::system::error_code ec;
        parser.put_eof(ec);
        if (!ec && parser.is_done()) return parser.release();
      }
      return std::nullopt;
    }
    pending_.append(buf, n);
  }
}

std::string Connection::readUntilClose() {
  std::string out = std::move(pending_);
  // A moved-from string has an unspecified value, so it is emptied explicitly.
  pending_.clear();
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  char buf[65536];
  for (;;) {
    bool closed = false;
    const std::size_t n = readSome(buf, sizeof buf, deadline, closed);
    // Close and time-out both end the loop; the caller gets what came either way.
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

bool Connection::closedByPeer() {
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  char buf[65536];
  for (;;) {
    bool closed = false;
    // Bytes that arrive are thrown away, since a close shows up only behind the data sent before
    // it.
    const std::size_t n = readSome(buf, sizeof buf, deadline, closed);
    if (closed) return true;
    if (n == 0) return false;  // time ran out: still open
  }
}

Response request(std::uint16_t port, std::string_view method, std::string_view target, std::string_view body,
                 std::vector<std::pair<std::string, std::string>> headers) {
  std::string extra;
  for (const auto& [k, v] : headers) extra += k + ": " + v + "\r\n";
  Connection conn(port);
  conn.send(rawRequest(method, target, body, extra));
  // The parser has to be told of HEAD, as the response itself does not show it.
  auto res = conn.readResponse(method == "HEAD");
  if (!res) throw std::runtime_error("no response to " + std::string(method) + " " + std::string(target));
  return std::move(*res);
}

std::string rawRequest(std::string_view method, std::string_view target, std::string_view body,
                       std::string_view extraHeaders) {
  std::string out;
  out += method;
  out += ' ';
  out += target;
  out += " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  out += extraHeaders;
  // An empty POST still states Content-Length: 0; an empty GET has no such line.
  if (!body.empty() || method == "POST") out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

EventReader::EventReader(std::uint16_t port, std::string_view target, std::string_view extraHeaders) : conn_(port) {
  conn_.send(rawRequest("GET", target, {}, extraHeaders));
  // The header ends at the first empty line; what follows is the chunked body.
  const auto deadline = std::chrono::steady_clock::now() + conn_.timeout();
  // A reference to the connection's own buffer, so stream bytes that come along with the header
  // are kept for fill.
  std::string& in = conn_.pending();
  char buf[4096];
  while (in.find("\r\n\r\n") == std::string::npos) {
    bool closed = false;
    const std::size_t n = conn_.readSome(buf, sizeof buf, deadline, closed);
    if (n == 0) throw std::runtime_error("no event stream header");
    in.append(buf, n);
  }
  const std::size_t end = in.find("\r\n\r\n") + 4;
  bhttp::response_parser<bhttp::empty_body> parser;
  boost::system::error_code ec;
  // Given the header bytes alone, so an error about the absent body is no failure; is_header_done
  // decides.
  parser.put(asio::buffer(in.data(), end), ec);
  if (!parser.is_header_done()) throw std::runtime_error("bad event stream header: " + ec.message());
  const auto& h = parser.get();
  header_.result(h.result());
  // set replaces, so of a repeated field the last value remains.
  for (const auto& f : h) header_.set(f.name_string(), f.value());
  in.erase(0, end);
}

// Moves one complete chunk from the connection into text_, reading as needed.
bool EventReader::fill(std::chrono::steady_clock::time_point deadline) {
  std::string& raw = conn_.pending();
  char buf[65536];
  for (;;) {
    const std::size_t eol = raw.find("\r\n");
    if (eol != std::string::npos) {
      // The size is hexadecimal: "1a" is 26. stoul stops at the first character that is no digit,
      // so a chunk extension is ignored.
      const std::size_t size = std::stoul(raw.substr(0, eol), nullptr, 16);
      // Size line, data and both line ends must be there: "5", CRLF, "hello", CRLF needs 1 + 2 + 5
      // + 2 = 10 bytes. The closing chunk of size 0 adds no text but also returns true.
      if (raw.size() >= eol + 2 + size + 2) {
        text_ += raw.substr(eol + 2, size);
        raw.erase(0, eol + 2 + size + 2);
        return true;
      }
    }
    bool closed = false;
    const std::size_t n = conn_.readSome(buf, sizeof buf, deadline, closed);
    // A half-received chunk stays in the connection's buffer for the next call.
    if (n == 0) return false;
    raw.append(buf, n);
  }
}

std::optional<EventReader::Event> EventReader::nextChange(std::chrono::milliseconds timeout) {
  for (;;) {
    // Each ping passed over starts the timeout afresh.
    auto e = next(timeout);
    if (!e || e->kind != "ping") return e;
  }
}

std::optional<EventReader::Event> EventReader::next(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Chunks and events need not line up: one chunk may hold several events, or an event may span
    // chunks. So text_ is searched before more is read.
    const std::size_t end = text_.find("\n\n");
    if (end != std::string::npos) {
      const std::string block = text_.substr(0, end);
      text_.erase(0, end + 2);
      if (block == ": ping") return Event{"ping", ""};
      // "event: NAME\ndata: DATA" with one data line; anything else is reported whole.
      const std::string eventField = "event: ";
      const std::string dataField = "\ndata: ";
      // For "event: board", a newline and "data: {}", this is 12: the kind is the 5 characters
      // from 7, and the data starts at 12 + 7 = 19.
      const std::size_t data = block.find(dataField);
      if (block.rfind(eventField, 0) == 0 && data != std::string::npos &&
          block.find('\n', data + dataField.size()) == std::string::npos)
        return Event{block.substr(eventField.size(), data - eventField.size()), block.substr(data + dataField.size())};
      // Handed on under a kind of its own, so an unexpected block shows in the test instead of
      // being skipped.
      return Event{"unknown:" + block, ""};
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

}  // namespace corvelanter::test_support
