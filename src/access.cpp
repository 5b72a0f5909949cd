#include "access.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "http/target.hpp"
#include "page_headers.hpp"
#include "random.hpp"
#include "server.hpp"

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

// What a page path without the token answers: where to find the right address.
constexpr std::string_view kTokenRequiredPage =
    "需要访问口令：请用 corvelanter 启动时控制台显示的完整地址（带访问口令）打开显示页。\n";

// A path split after its first segment: "/a/b/c" is "a" and "/b/c"; "/a" is "a" and "".
struct FirstSegment {
  std::string_view segment;
  std::string_view rest;
};

FirstSegment splitFirstSegment(std::string_view path) {
  if (!path.starts_with('/')) return {{}, path};
  const std::size_t end = path.find('/', 1);
  if (end == std::string_view::npos) return {path.substr(1), {}};
  return {path.substr(1, end - 1), path.substr(end)};
}

bool isAPIPath(std::string_view path) { return path.starts_with("/api/"); }

// An API path, plain or behind some first segment (a wrong or missing token in the
// prefix form): both get the API's JSON refusal and cross-origin headers.
bool namesAPI(std::string_view path) { return isAPIPath(path) || isAPIPath(splitFirstSegment(path).rest); }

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

asio::awaitable<void> redirect(Exchange& ex, std::string location) {
  if (!ex.rawQuery().empty()) location += "?" + ex.rawQuery();
  ex.headers().set(bhttp::field::location, location);
  co_await ex.reply(Status::temporary_redirect);
}

// The answer to a request that showed no valid token. A preflight is answered as
// always: browsers never send credentials with one, and the real request after it
// gets the 401 with headers it may read.
asio::awaitable<void> refuse(Exchange& ex) {
  if (namesAPI(ex.path())) {
    setAPIHeaders(ex.headers());
    if (ex.method() == "OPTIONS") {
      ex.headers().set(bhttp::field::cache_control, "no-store");
      co_await ex.reply(Status::no_content);
      co_return;
    }
    ex.headers().set(bhttp::field::www_authenticate, "Bearer");
    co_await writeJSON(ex, Status::unauthorized, errorResponse(kTokenRequiredMessage));
    co_return;
  }
  setPageSecurityHeaders(ex.headers());
  ex.headers().set(bhttp::field::www_authenticate, "Bearer");
  ex.headers().set(bhttp::field::content_type, "text/plain; charset=utf-8");
  ex.headers().set(bhttp::field::cache_control, "no-store");
  co_await ex.reply(Status::unauthorized, kTokenRequiredPage);
}

class AccessGate {
 public:
  AccessGate(std::string token, http::RequestHandler next) : token_(std::move(token)), next_(std::move(next)) {}

  asio::awaitable<void> serve(Exchange& ex) const {
    const FirstSegment first = splitFirstSegment(ex.path());
    if (tokensEqual(token_, first.segment)) {
      co_await servePrefixed(ex, first.rest);
      co_return;
    }
    const auto bearer = bearerToken(ex.request()[bhttp::field::authorization]);
    if ((bearer && tokensEqual(token_, *bearer)) || ex.path() == "/favicon.ico") {
      co_await next_(ex);
      co_return;
    }
    co_await refuse(ex);
  }

 private:
  // The prefix form: what follows the token is served as the plain path. The
  // router's own redirects would point at the plain path and lose the token, so
  // the two that can happen here are answered with the token kept.
  asio::awaitable<void> servePrefixed(Exchange& ex, std::string_view rest) const {
    const std::string prefix = tokenPathPrefix(token_);
    if (rest.empty()) {
      // "/TOKEN" is the base URL the banner shows; as a page it needs its slash, so
      // that the page's relative URLs resolve below the token.
      co_await redirect(ex, prefix + "/");
      co_return;
    }
    if (const std::string clean = http::cleanPath(rest); clean != rest) {
      co_await redirect(ex, http::escapePath(prefix + clean));
      co_return;
    }
    ex.setPath(std::string(rest));
    co_await next_(ex);
  }

  std::string token_;
  http::RequestHandler next_;
};

}  // namespace

std::optional<std::string> checkToken(std::string_view text) {
  if (text == kRandomTokenWord) return std::nullopt;
  if (text.size() < kMinTokenLength) return "访问口令至少 " + std::to_string(kMinTokenLength) + " 个字符";
  for (const char c : text) {
    if (!isTokenChar(c)) return std::string("访问口令只能由 A-Z a-z 0-9 - _ 组成");
  }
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
  return "/" + std::string(token);
}

http::RequestHandler withAccessToken(std::string token, http::RequestHandler next) {
  if (token.empty()) return next;  // no token: the board is open, as it always was
  auto gate = std::make_shared<const AccessGate>(std::move(token), std::move(next));
  return [gate](Exchange& ex) { return gate->serve(ex); };
}

}  // namespace corvelanter
