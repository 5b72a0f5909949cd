#include "api/access.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/guess_guard.hpp"
#include "api/page_headers.hpp"
#include "api/reply.hpp"
#include "api/token_page.hpp"
#include "core/text.hpp"
#include "http/mount.hpp"
#include "platform/log.hpp"
#include "platform/random.hpp"

namespace corvelanter {

using http::Exchange;
using http::Status;
namespace bhttp = boost::beast::http;

namespace {

// 64 characters, so one random byte masked to its low six bits picks each one
// with equal chance.
constexpr std::string_view kTokenAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
static_assert(kTokenAlphabet.size() == 64);

bool isTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool isAPIPath(std::string_view path) { return path.starts_with("/api/"); }

// An API path, plain or behind some first segment (a wrong or missing token in the
// prefix form): both get the API's JSON refusal and cross-origin headers.
bool namesAPI(std::string_view path) { return isAPIPath(path) || isAPIPath(http::splitFirstSegment(path).rest); }

// The token of "Authorization: Bearer TOKEN"; the scheme's name is not
// case-sensitive, and one or more spaces may follow it.
std::optional<std::string_view> bearerToken(std::string_view header) {
  constexpr std::string_view kScheme = "bearer";
  if (header.size() <= kScheme.size() || header[kScheme.size()] != ' ') return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = header[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) return std::nullopt;
  }
  const std::size_t start = header.find_first_not_of(' ', kScheme.size());
  if (start == std::string_view::npos) return std::nullopt;
  return header.substr(start);
}

// A preflight is answered as always: browsers never send credentials with one, and
// the real request after it gets the 401 with headers it may read.
bool isPreflight(const Exchange& ex) { return ex.method() == "OPTIONS" && namesAPI(ex.path()); }

// What a refusal shows on a page path, and as what.
struct RefusalPage {
  std::string_view contentType;
  std::string_view body;
  std::string_view policy;  // its Content-Security-Policy
};

constexpr RefusalPage kTokenRequiredReply{kTokenRequiredPageContentType, kTokenRequiredPage, kTokenRequiredPagePolicy};
constexpr RefusalPage kTooManyGuessesReply{"text/plain; charset=utf-8", kTooManyGuessesPage,
                                           kPageContentSecurityPolicy};

// A refusal, in JSON with the cross-origin headers on API paths and as a page
// elsewhere. The connection closes after it: a client without the token has nothing
// more to do there, and must not keep a connection slot by coming back now and then.
asio::awaitable<void> replyRefusal(Exchange& ex, Status status, std::string_view apiMessage, const RefusalPage& page) {
  ex.closeAfterReply();
  // A refusal holds no place a request with the token needs, not even while its
  // reply is on the way: the server may close it to make room.
  const Exchange::Reclaimable reclaimable(ex);
  ex.headers().set(bhttp::field::cache_control, "no-store");
  if (namesAPI(ex.path())) {
    setAPIHeaders(ex.headers());
    co_await writeJSON(ex, status, errorResponse(apiMessage));
    co_return;
  }
  setPageSecurityHeaders(ex.headers());
  ex.headers().set("Content-Security-Policy", page.policy);
  ex.headers().set(bhttp::field::content_type, page.contentType);
  co_await ex.reply(status, page.body);
}

asio::awaitable<void> refuse(Exchange& ex) {
  ex.headers().set(bhttp::field::www_authenticate, "Bearer");
  co_await replyRefusal(ex, Status::unauthorized, kTokenRequiredMessage, kTokenRequiredReply);
}

// An address past its free refusals while the delayed ones are at their bound.
asio::awaitable<void> refuseUnheard(Exchange& ex) {
  ex.headers().set(bhttp::field::retry_after, "1");
  co_await replyRefusal(ex, Status::too_many_requests, kTooManyGuessesMessage, kTooManyGuessesReply);
}

std::optional<boost::asio::ip::address> peerAddress(Exchange& ex) {
  boost::system::error_code ec;
  const auto peer = ex.stream().socket().remote_endpoint(ec);
  if (ec) return std::nullopt;
  return peer.address();
}

// The log line of a refusal. It names the address and never what was sent: a
// mistyped token is most of the real one.
std::string describeRefusal(const boost::asio::ip::address& from, std::size_t count, GuessGuard::Answer answer,
                            std::chrono::milliseconds delay) {
  std::string line =
      "拒绝请求: 来自 " + from.to_string() + " 的请求没有正确的访问口令 (该地址第 " + std::to_string(count) + " 次";
  if (answer == GuessGuard::Answer::AfterDelay) line += ", 延迟 " + std::to_string(delay.count()) + " 毫秒回复";
  if (answer == GuessGuard::Answer::Never) line += ", 猜测过多, 不予受理";
  return line + ")";
}

class AccessGate {
 public:
  AccessGate(std::string token, http::RequestHandler next, GuessGuard::Limits limits)
      : token_(std::move(token)), next_(std::move(next)), guard_(limits) {}

  // The token is compared before anything an address did earlier is looked at: a
  // request that shows it is served, whoever else guessed wrong from the same
  // address (the display's browser shares 127.0.0.1 with every page open in it).
  // Only requests without it meet the guess guard.
  asio::awaitable<void> serve(Exchange& ex) {
    if (isPreflight(ex)) {
      co_await answerPreflight(ex);
      co_return;
    }
    // The prefix form: the handler is mounted below "/TOKEN", for clients that
    // take only a base URL.
    const http::FirstSegment first = http::splitFirstSegment(ex.path());
    if (tokensEqual(token_, first.segment)) {
      co_await http::serveMounted(ex, tokenPathPrefix(token_), first.rest, next_);
      co_return;
    }
    const auto bearer = bearerToken(ex.request()[bhttp::field::authorization]);
    if ((bearer && tokensEqual(token_, *bearer)) || ex.path() == "/favicon.ico") {
      co_await next_(ex);
      co_return;
    }
    const auto from = peerAddress(ex);
    if (from && guard_.shutOut(*from, ex.fromLoopback(), GuessGuard::Clock::now())) {
      co_await refuseUnheard(ex);
      co_return;
    }
    co_await refuseGuess(ex, from);
  }

 private:
  asio::awaitable<void> refuseGuess(Exchange& ex, const std::optional<boost::asio::ip::address>& from) {
    if (!from) {
      co_await refuse(ex);
      co_return;
    }
    std::size_t count = 0;
    const auto answer = guard_.refused(*from, GuessGuard::Clock::now(), count);
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(guard_.limits().delay);
    if (auto line = refusals_.admit(describeRefusal(*from, count, answer, delay), LineLimiter::Clock::now()))
      logLine(*line);
    switch (answer) {
      case GuessGuard::Answer::Now: co_await refuse(ex); break;
      case GuessGuard::Answer::Never: co_await refuseUnheard(ex); break;
      case GuessGuard::Answer::AfterDelay: {
        struct Slot {
          GuessGuard& guard;
          const boost::asio::ip::address& from;
          ~Slot() { guard.delayedDone(from); }
        } slot{guard_, *from};
        // A refusal sleeping out its delay holds no place a request with the token
        // needs: the server may close it to make room.
        const http::Exchange::Reclaimable reclaimable(ex);
        boost::asio::steady_timer wait(ex.stream().get_executor(), guard_.limits().delay);
        co_await wait.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ex.reclaimed()) break;  // closed to make room meanwhile
        co_await refuse(ex);
        break;
      }
    }
  }

  std::string token_;
  http::RequestHandler next_;
  GuessGuard guard_;
  // Refusals are logged a few a minute, then counted.
  LineLimiter refusals_{5, std::chrono::minutes(1)};
};

}  // namespace

std::optional<std::string> checkToken(std::string_view text) {
  if (text == kRandomTokenWord) return std::nullopt;
  if (text.size() < kMinTokenLength) return "访问口令至少 " + std::to_string(kMinTokenLength) + " 个字符";
  std::array<bool, 256> seen{};
  std::size_t distinct = 0;
  for (const char c : text) {
    if (!isTokenChar(c)) return std::string("访问口令只能由 A-Z a-z 0-9 - _ 组成");
    if (!std::exchange(seen[static_cast<unsigned char>(c)], true)) ++distinct;
  }
  if (distinct < kMinTokenDistinctChars)
    return "访问口令太容易猜到: 至少要有 " + std::to_string(kMinTokenDistinctChars) +
           " 个不同的字符 (或用 -token=auto 生成随机口令)";
  return std::nullopt;
}

RandomToken NewRandomToken() {
  std::array<std::uint8_t, kRandomTokenLength> bytes{};
  if (auto err = secureRandomBytes(bytes)) return {{}, std::move(err)};
  RandomToken out;
  out.token.reserve(bytes.size());
  for (const std::uint8_t b : bytes) out.token += kTokenAlphabet[b & 0x3F];
  return out;
}

bool tokensEqual(std::string_view secret, std::string_view given) {
  // Every byte of the secret is compared, whatever the given text's length; a
  // length that differs is itself a difference.
  std::size_t diff = secret.size() ^ given.size();
  for (std::size_t i = 0; i < secret.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= static_cast<unsigned char>(secret[i]) ^ g;
  }
  return diff == 0;
}

std::string tokenPathPrefix(std::string_view token) {
  if (token.empty()) return {};
  return concat({"/", token});
}

http::RequestHandler withAccessToken(std::string token, http::RequestHandler next, GuessGuard::Limits limits) {
  if (token.empty()) return next;  // no token: the board is open, as it always was
  auto gate = std::make_shared<AccessGate>(std::move(token), std::move(next), limits);
  return [gate](Exchange& ex) { return gate->serve(ex); };
}

}  // namespace corvelanter
