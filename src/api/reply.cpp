#include "api/reply.hpp"

#include <array>
#include <chrono>
#include <vector>

#include "platform/log.hpp"

namespace corvelanter {

using http::Exchange;
using http::Status;
namespace bhttp = boost::beast::http;

// ---------------------------------------------------------------- the API's headers

namespace {

// How long a browser may reuse a preflight answer: ten minutes spares the assistant's
// page one OPTIONS round trip per push without pinning a changed policy for long.
constexpr std::string_view kPreflightCacheSeconds = "600";

}  // namespace

void setAPIHeaders(http::Fields& h) {
  h.set("Access-Control-Allow-Origin", "*");
  h.set("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  h.set("Access-Control-Allow-Headers", "Content-Type");
  h.set("Access-Control-Max-Age", kPreflightCacheSeconds);
}

asio::awaitable<void> answerPreflight(Exchange& ex) {
  // Browsers send a preflight without a body. One that declares a body is answered
  // all the same, but the connection closes rather than read it: the answer needs no
  // token, and reading a body for it would let anyone hold a place for as long as
  // the body takes.
  if (ex.declaresBody()) ex.closeAfterReply();
  setAPIHeaders(ex.headers());
  ex.headers().set(bhttp::field::cache_control, "no-store");
  co_await ex.reply(Status::no_content);
}

// ---------------------------------------------------------------- JSON in and out

namespace {
std::string bodyTooLargeMessage() { return "请求体过大，最多 " + std::to_string(kMaxBodyBytes) + " 字节"; }
}  // namespace

std::string errorResponse(std::string_view message) {
  return JSONObjectWriter().flag("ok", false).text("error", message).finish();
}

asio::awaitable<void> writeJSON(Exchange& ex, Status status, std::string_view json) {
  const std::string_view pieces[] = {json};
  co_await writeJSON(ex, status, pieces);
}

asio::awaitable<void> writeJSON(Exchange& ex, Status status, std::span<const std::string_view> pieces) {
  ex.headers().set(bhttp::field::content_type, "application/json; charset=utf-8");
  ex.headers().set(bhttp::field::cache_control, "no-store");
  // One piece and the newline is the usual reply and needs no list on the heap; a
  // board of many pieces does.
  std::array<asio::const_buffer, 2> one;
  std::vector<asio::const_buffer> many;
  std::span<const asio::const_buffer> body;
  if (pieces.size() == 1) {
    one = {asio::buffer(pieces[0]), asio::const_buffer("\n", 1)};
    body = one;
  } else {
    many.reserve(pieces.size() + 1);
    for (const std::string_view piece : pieces) many.emplace_back(piece.data(), piece.size());
    many.emplace_back("\n", 1);
    body = many;
  }
  if (co_await ex.reply(status, body)) co_return;
  if (ex.bodyTimedOut()) co_return;  // the connection answered already, with 408
  if (ex.reclaimed()) co_return;     // closed to make room for a newcomer: nobody to tell
  if (ex.sendTimedOut()) co_return;  // its reader stopped reading: given up, as meant
  if (ex.stopping()) co_return;      // the program is stopping: replies still unsent are given up
  // Any client can cause this line by resetting its connection, so it is bounded:
  // a few a minute, then a count.
  static LineLimiter writeFailures(5, std::chrono::minutes(1));
  writeFailures.log("写入响应失败: the connection was closed while writing the reply");
}

asio::awaitable<std::optional<std::string>> decodeJSON(Exchange& ex, std::span<const JSONField> fields) {
  // A client that asks before sending learns at once that a body over the limit
  // will not be taken, and never sends it.
  if (ex.awaitsContinue() && ex.declaredBodyLength().value_or(0) > kMaxBodyBytes) {
    ex.closeAfterReply();
    co_return bodyTooLargeMessage();
  }
  BodyDecoder decoder(fields);
  // Bodies are read in pieces of this size: large enough for a push in one or two
  // reads. The room is the connection's, so a push does not allocate it each time.
  constexpr std::size_t kBodyChunkBytes = 16 * 1024;
  const std::span<char> chunk = ex.bodyBuffer(kBodyChunkBytes);
  std::size_t total = 0;  // body bytes read so far
  bool ended = false;
  while (decoder.state() == BodyDecoder::State::NeedMore) {
    if (ended) {
      decoder.finish();
      break;
    }
    if (total == kMaxBodyBytes) {
      // The limit is reached with the value still open: is there more body?
      char probe;
      auto r = co_await ex.readBody({&probe, 1});
      if (r.bytes == 0 && r.ended) {
        decoder.finish();
        break;
      }
      ex.closeAfterReply();
      co_return bodyTooLargeMessage();
    }
    const std::size_t room = std::min(chunk.size(), kMaxBodyBytes - total);
    auto r = co_await ex.readBody({chunk.data(), room});
    if (r.failed) {
      ex.closeAfterReply();
      co_return "请求体不是合法 JSON: unexpected EOF";
    }
    total += r.bytes;
    ended = r.ended;
    decoder.feed({chunk.data(), r.bytes});
  }
  if (decoder.state() == BodyDecoder::State::Done) co_return std::nullopt;
  if (decoder.sawNothing()) co_return "请求体为空";
  co_return "请求体不是合法 JSON: " + decoder.error();
}

}  // namespace corvelanter
