#include "http/exchange.hpp"

#include <array>
#include <functional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>

namespace corvelanter::http {

namespace bhttp = beast::http;
// A 408 for a late body is a few hundred bytes; a peer that will not take them in
// this time gets none.
constexpr auto kLateBodyReplyTime = std::chrono::seconds(5);

Exchange::Exchange(beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestMemory& memory,
                   BodyDeadline& bodyDeadline, std::string path, std::string rawQuery)
    : stream_(stream),
      buffer_(buffer),
      memory_(memory),
      bodyDeadline_(bodyDeadline),
      parser_(memory.parser()),
      path_(std::move(path)),
      rawQuery_(std::move(rawQuery)),
      headers_(memory.newFields()) {
  // HTTP/1.0 clients cannot ask this (RFC 9110, 10.1.1); a request without a body
  // has nothing to wait for.
  const auto& req = parser_.get();
  continuePending_ =
      req.version() >= 11 && !parser_.is_done() && beast::iequals(req[bhttp::field::expect], "100-continue");
  bodyDeadline_.begin();
}

std::string_view Exchange::method() const { return parser_.get().method_string(); }

std::optional<std::uint64_t> Exchange::declaredBodyLength() const {
  const auto length = parser_.content_length();
  if (!length) return std::nullopt;
  return *length;
}

bool Exchange::takeStreamPlace() {
  if (places_ == nullptr || place_) return true;
  place_ = places_->take(*addressKey_, loopback_);
  return static_cast<bool>(place_);
}

bool Exchange::declaresBody() const {
  const auto& req = parser_.get();
  return req.chunked() || parser_.content_length().value_or(0) > 0;
}

void Exchange::settleUnaskedBody() {
  if (!continuePending_) return;
  continuePending_ = false;
  closeAfter_ = true;
}

namespace {
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
}

asio::awaitable<Exchange::BodyRead> Exchange::readBody(std::span<char> buf) {
  BodyRead r;
  if (parser_.is_done()) {
    r.ended = true;
    co_return r;
  }
  if (continuePending_) {
    continuePending_ = false;
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()), kTuple);
    if (ec) {
      r.failed = true;
      co_return r;
    }
    bodyDeadline_.begin();  // the body's time runs from when it was asked for
  }
  auto& body = parser_.get().body();
  body.data = buf.data();
  body.size = buf.size();
  // While it waits for the client's bytes the connection may be closed to make room.
  if (phase_) phase_->set(ConnectionPhase::Phase::ReadingBody);
  // read_some returns as soon as some body bytes (or the end) have been parsed, so a
  // value that ends early is seen without waiting for the rest of the body.
  bool late = false;
  while (body.size == buf.size() && !parser_.is_done()) {
    bodyDeadline_.arm(stream_.socket(), bodyReceived_);
    auto [ec, n] = co_await bhttp::async_read_some(stream_, buffer_, parser_, kTuple);
    late = bodyDeadline_.disarm() && ec == asio::error::operation_aborted;
    if (ec == bhttp::error::need_buffer) break;
    if (ec) {
      r.failed = true;
      break;
    }
  }
  if (phase_) phase_->set(ConnectionPhase::Phase::Served);
  r.bytes = buf.size() - body.size;
  bodyReceived_ += r.bytes;
  body.data = nullptr;
  body.size = 0;
  r.ended = parser_.is_done();
  if (late) co_await answerLateBody();
  co_return r;
}

// The body stopped coming, or came too slowly: say so, if nothing has been answered
// yet, and close. The bytes read so far are dropped with the handler's frame.
asio::awaitable<void> Exchange::answerLateBody() {
  closeAfter_ = true;
  if (replied_) co_return;
  headers_.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  // The peer may not read either: the short reply gets a bound of its own.
  stream_.expires_after(kLateBodyReplyTime);
  co_await reply(Status::request_timeout, "408 Request Timeout: the request body stopped coming\n");
  stream_.expires_never();
  bodyTimedOut_ = true;
}

template <class Body>
bhttp::response<Body, Fields> Exchange::makeResponse(Status status) {
  // Moved, not assigned: the fields stay in the arena they were made in.
  bhttp::response<Body, Fields> res{bhttp::response_header<Fields>(std::move(headers_))};
  res.result(status);
  res.version(parser_.get().version());
  return res;
}

asio::awaitable<bool> Exchange::reply(Status status, std::string_view body) {
  if (bodyTimedOut_) co_return false;
  replied_ = true;
  status_ = status;
  settleUnaskedBody();
  auto res = makeResponse<bhttp::span_body<const char>>(status);
  res.keep_alive(!closeAfter_ && parser_.get().keep_alive());
  if (!res.keep_alive()) closeAfter_ = true;
  res.body() = {body.data(), body.size()};
  // 204 and 304 replies never carry a length or a body.
  if (status != Status::no_content && status != Status::not_modified) res.content_length(body.size());
  if (parser_.get().method() == bhttp::verb::head || status == Status::no_content) {
    bhttp::response_serializer<bhttp::span_body<const char>, Fields> sr{res};
    auto [ec, n] = co_await bhttp::async_write_header(stream_, sr, kTuple);
    co_return !ec;
  }
  auto [ec, n] = co_await bhttp::async_write(stream_, res, kTuple);
  co_return !ec;
}

asio::awaitable<bool> Exchange::reply(Status status, std::span<const asio::const_buffer> body) {
  if (bodyTimedOut_) co_return false;
  const std::optional<std::span<const asio::const_buffer>> out = gatherReply(status, body);
  if (!out) co_return false;
  // Written as a span: the write keeps a view of the list, not a copy of it.
  auto [ec, n] = co_await asio::async_write(stream_, *out, kTuple);
  co_return !ec;
}

// Kept out of the coroutine so the response and its serialiser live on the stack for
// a moment, not in the coroutine's frame for the whole write.
std::optional<std::span<const asio::const_buffer>> Exchange::gatherReply(Status status,
                                                                         std::span<const asio::const_buffer> body) {
  replied_ = true;
  status_ = status;
  settleUnaskedBody();
  std::size_t length = 0;
  for (const auto& piece : body) length += piece.size();
  auto res = makeResponse<bhttp::empty_body>(status);
  res.keep_alive(!closeAfter_ && parser_.get().keep_alive());
  if (!res.keep_alive()) closeAfter_ = true;
  res.content_length(length);
  // The header is serialised into bytes of its own so it can lead the gather write;
  // those bytes and the list of buffers are the connection's, kept between requests.
  std::string& header = memory_.replyHeader;
  header.clear();
  bhttp::response_serializer<bhttp::empty_body, Fields> sr{res};
  sr.split(true);
  beast::error_code ec;
  while (!ec && !sr.is_header_done())
    sr.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (const auto b : beast::buffers_range_ref(buffers))
        header.append(static_cast<const char*>(b.data()), b.size());
      sr.consume(beast::buffer_bytes(buffers));
    });
  if (ec) return std::nullopt;
  std::vector<asio::const_buffer>& out = memory_.replyPieces;
  out.clear();
  out.emplace_back(header.data(), header.size());
  if (parser_.get().method() != bhttp::verb::head) out.insert(out.end(), body.begin(), body.end());
  return out;
}

asio::awaitable<bool> Exchange::startStream(Status status) {
  if (bodyTimedOut_) co_return false;
  replied_ = true;
  status_ = status;
  settleUnaskedBody();
  closeAfter_ = true;  // a stream has no end but the connection's
  stream_.expires_never();
  auto res = makeResponse<bhttp::empty_body>(status);
  // HTTP/1.1 streams are chunked so every piece is framed; HTTP/1.0 ones end at close.
  chunked_ = parser_.get().version() >= 11;
  if (chunked_) res.chunked(true);
  bhttp::response_serializer<bhttp::empty_body, Fields> sr{res};
  auto [ec, n] = co_await bhttp::async_write_header(stream_, sr, kTuple);
  co_return !ec;
}

namespace {
void readUntilGone(beast::tcp_stream& stream, const std::shared_ptr<Exchange::PeerWatch>& watch);
}

std::shared_ptr<Exchange::PeerWatch> Exchange::watchPeer(std::function<void()> onGone) {
  auto watch = std::make_shared<PeerWatch>();
  watch->onGone = std::move(onGone);
  readUntilGone(stream_, watch);
  return watch;
}

namespace {
// Reads and drops whatever the peer sends while its stream is open; the read ends
// only when the peer closes or the connection fails, which is what we watch for.
// Bytes that arrive after the owner stopped the watch must not start another read:
// the stream may already be closed and freed, and only the watch is still ours.
void readUntilGone(beast::tcp_stream& stream, const std::shared_ptr<Exchange::PeerWatch>& watch) {
  stream.async_read_some(asio::buffer(watch->scratch), [&stream, watch](beast::error_code ec, std::size_t) {
    if (watch->stopped) return;
    if (!ec) {
      readUntilGone(stream, watch);
      return;
    }
    if (watch->onGone) watch->onGone();
  });
}
}  // namespace

}  // namespace corvelanter::http
