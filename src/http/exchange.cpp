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
// The bytes of unread body dropped per read before a reply.
constexpr std::size_t kDrainChunkBytes = 8192;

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
  // Nothing tells where the next request would start.
  if (r.failed) closeAfter_ = true;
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
  // The peer may not read either: the send deadline bounds the short reply too.
  co_await reply(Status::request_timeout, "408 Request Timeout: the request body stopped coming\n");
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

// A body the handler did not read stands between this reply and the next request.
// Dropping it before the header goes lets the reply say truthfully whether the
// connection stays open; one that is known to be longer than the limit is not read
// at all. (Go's net/http settles it the same way, before the header.)
asio::awaitable<void> Exchange::settleUnreadBody() {
  if (stopping()) closeAfter_ = true;
  if (closeAfter_ || continuePending_ || parser_.is_done()) co_return;
  if (parser_.content_length_remaining().value_or(0) > limits_.drainLimit) {
    closeAfter_ = true;
    co_return;
  }
  std::array<char, kDrainChunkBytes> sink;
  std::size_t dropped = 0;
  while (!parser_.is_done() && !closeAfter_) {
    const BodyRead r = co_await readBody(sink);
    dropped += r.bytes;
    if (dropped > limits_.drainLimit) closeAfter_ = true;
  }
}

asio::awaitable<bool> Exchange::reply(Status status, std::string_view body) {
  const asio::const_buffer piece(body.data(), body.size());
  co_return co_await reply(status, std::span<const asio::const_buffer>(&piece, body.empty() ? 0 : 1));
}

asio::awaitable<bool> Exchange::reply(Status status, std::span<const asio::const_buffer> body) {
  co_await settleUnreadBody();
  if (bodyTimedOut_) co_return false;
  const std::optional<std::span<const asio::const_buffer>> out = gatherReply(status, body);
  if (!out) co_return false;
  co_return co_await sendAll(*out);
}

namespace {
// Serialises a response's header into `out`; false when it cannot be.
template <class Body>
bool serializeHeader(bhttp::response<Body, Fields>& res, std::string& out) {
  out.clear();
  bhttp::response_serializer<Body, Fields> sr{res};
  sr.split(true);
  beast::error_code ec;
  while (!ec && !sr.is_header_done())
    sr.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (const auto b : beast::buffers_range_ref(buffers)) out.append(static_cast<const char*>(b.data()), b.size());
      sr.consume(beast::buffer_bytes(buffers));
    });
  return !ec;
}

// Asked before each write of a reply (asio's completion condition): the send
// deadline starts again, since the last write moved bytes, and the connection's
// phase says when, so the one stalled longest can be told from the others.
class ProgressDeadline {
 public:
  ProgressDeadline(beast::tcp_stream& stream, ConnectionPhase* phase, std::chrono::nanoseconds limit)
      : stream_(&stream), phase_(phase), limit_(limit) {}
  std::size_t operator()(const boost::system::error_code& ec, std::size_t) const {
    if (ec) return 0;
    stream_->expires_after(limit_);
    if (phase_) phase_->progressed();
    return kMostBytesPerWrite;
  }

 private:
  // What asio writes at most per call by default.
  static constexpr std::size_t kMostBytesPerWrite = 65536;
  beast::tcp_stream* stream_;
  ConnectionPhase* phase_;
  std::chrono::nanoseconds limit_;
};
}  // namespace

asio::awaitable<bool> Exchange::sendAll(std::span<const asio::const_buffer> pieces) {
  // While it writes, a reply may be closed to make room (its reader may have
  // stopped); afterwards the connection is what it was.
  const auto before = phase_ ? phase_->phase() : ConnectionPhase::Phase::Served;
  if (phase_) phase_->set(ConnectionPhase::Phase::Writing);
  const auto limit = stopping() ? std::min(limits_.sendTimeout, limits_.stopSendTimeout) : limits_.sendTimeout;
  // Should the deadline pass, the stream closes the socket itself: with no linger it
  // resets the connection, so the system drops what it still holds for a reader
  // that takes nothing, and that reader learns at once that no more will come. A
  // reply that went out whole leaves the ordinary close in place, so its last
  // bytes are never dropped.
  boost::system::error_code ignored;
  stream_.socket().set_option(asio::socket_base::linger(true, 0), ignored);
  // Written as a span: the write keeps a view of the list, not a copy of it.
  auto [ec, n] = co_await asio::async_write(stream_, pieces, ProgressDeadline(stream_, phase_, limit), kTuple);
  stream_.expires_never();
  if (!ec) stream_.socket().set_option(asio::socket_base::linger(false, 0), ignored);
  if (phase_) phase_->set(before);
  if (ec) closeAfter_ = true;
  if (ec == beast::error::timeout) sendTimedOut_ = true;
  co_return !ec;
}

// Kept out of the coroutine so the response and its serialiser live on the stack for
// a moment, not in the coroutine's frame for the whole write.
std::optional<std::span<const asio::const_buffer>> Exchange::gatherReply(Status status,
                                                                         std::span<const asio::const_buffer> body) {
  replied_ = true;
  status_ = status;
  settleUnaskedBody();
  // 204 and 304 replies never carry a length or a body.
  const bool bodiless = status == Status::no_content || status == Status::not_modified;
  std::size_t length = 0;
  for (const auto& piece : body) length += piece.size();
  auto res = makeResponse<bhttp::empty_body>(status);
  res.keep_alive(!closeAfter_ && parser_.get().keep_alive());
  if (!res.keep_alive()) closeAfter_ = true;
  if (!bodiless) res.content_length(length);
  // The header is serialised into bytes of its own so it can lead the gather write;
  // those bytes and the list of buffers are the connection's, kept between requests.
  std::string& header = memory_.replyHeader;
  if (!serializeHeader(res, header)) return std::nullopt;
  std::vector<asio::const_buffer>& out = memory_.replyPieces;
  out.clear();
  out.emplace_back(header.data(), header.size());
  if (parser_.get().method() != bhttp::verb::head && !bodiless) out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::optional<std::span<const asio::const_buffer>> Exchange::streamHeader(Status status) {
  auto res = makeResponse<bhttp::empty_body>(status);
  // HTTP/1.1 streams are chunked so every piece is framed; HTTP/1.0 ones end at close.
  chunked_ = parser_.get().version() >= 11;
  if (chunked_) res.chunked(true);
  std::string& header = memory_.replyHeader;
  if (!serializeHeader(res, header)) return std::nullopt;
  std::vector<asio::const_buffer>& out = memory_.replyPieces;
  out.assign(1, asio::const_buffer(header.data(), header.size()));
  return out;
}

asio::awaitable<bool> Exchange::startStream(Status status) {
  if (bodyTimedOut_) co_return false;
  replied_ = true;
  status_ = status;
  settleUnaskedBody();
  closeAfter_ = true;  // a stream has no end but the connection's
  const std::optional<std::span<const asio::const_buffer>> header = streamHeader(status);
  if (!header) co_return false;
  const bool sent = co_await sendAll(*header);
  stream_.expires_never();  // the stream lasts; its own writer watches its progress
  co_return sent;
}

namespace {
constexpr std::string_view kLastChunk = "0\r\n\r\n";
}

asio::awaitable<bool> Exchange::endStream() {
  if (!chunked_) co_return true;
  const asio::const_buffer last(kLastChunk.data(), kLastChunk.size());
  co_return co_await sendAll(std::span<const asio::const_buffer>(&last, 1));
}

void Exchange::whenServerStops(std::function<void()> onStop) {
  if (stopHook_ == nullptr) return;
  if (stopping()) {
    onStop();
    return;
  }
  *stopHook_ = std::move(onStop);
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
