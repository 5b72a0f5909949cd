#include "api/request_log.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include <boost/beast/http/status.hpp>

#include "api/access.hpp"
#include "core/text.hpp"
#include "http/target.hpp"
#include "platform/log.hpp"

namespace corvelanter {

namespace {
// Bytes of a result the log shows: our own messages are far shorter; a decoder's
// description of a bad body may quote some of it.
constexpr std::size_t kShownResultBytes = 300;

// Every line a client can cause at will by being refused, whatever the endpoint:
// a few a minute, then a count.
LineLimiter& refusalLines() {
  static LineLimiter lines(5, std::chrono::minutes(1));
  return lines;
}

// The same bound for redirected requests, apart: a client that keeps pushing to
// the unclean path must not hide the refusals, nor they its lines.
LineLimiter& redirectLines() {
  static LineLimiter lines(5, std::chrono::minutes(1));
  return lines;
}
}  // namespace

std::string pushLogLine(std::string_view client, std::string_view id, std::size_t answerBytes,
                        std::string_view result) {
  std::string line = "推送 ";
  line += client;
  line += " id=";
  if (id.empty()) line += "(无)";
  // The id may be one the push was refused for: it reaches the console only as
  // inert text, and a very long one short.
  constexpr std::size_t kShownIDBytes = 128;
  line += inertText(id, kShownIDBytes);
  line += " 答案 " + std::to_string(answerBytes) + " 字节: ";
  line += inertText(result, kShownResultBytes);
  return line;
}

std::string requestLogLine(std::string_view what, std::string_view client, std::string_view result) {
  std::string line(what);
  line += ' ';
  line += client;
  line += ": ";
  line += inertText(result, kShownResultBytes);
  return line;
}

std::string clientAddressOf(http::Exchange& ex) {
  boost::system::error_code ec;
  const auto peer = ex.stream().socket().remote_endpoint(ec);
  if (ec) return "?";
  const auto ip = peer.address();
  // An IPv4 client of a dual-stack listener shows in its plain dotted form.
  const std::string host = ip.is_v6() && ip.to_v6().is_v4_mapped()
                               ? boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6()).to_string()
                           : ip.is_v6() ? concat({"[", ip.to_string(), "]"})
                                        : ip.to_string();
  return host + ":" + std::to_string(peer.port());
}

void logPushRequest(bool enabled, http::Exchange& ex, const PushFacts& push, std::string_view result) {
  if (enabled) logLine(pushLogLine(clientAddressOf(ex), push.id, push.answerBytes, result));
}

std::string_view pushOutcome(bool accepted, bool updated, bool cleared) {
  if (cleared) return "显示端已清屏，该回答不再显示";
  if (!accepted) return "显示端已暂停接收，未显示";
  return updated ? "已更新" : "已显示";
}

void logControlRequest(bool enabled, http::Exchange& ex, std::string_view result) {
  if (enabled) logLine(requestLogLine("控制", clientAddressOf(ex), result));
}

void logClearRequest(bool enabled, http::Exchange& ex, std::string_view result) {
  if (enabled) logLine(requestLogLine("清屏", clientAddressOf(ex), result));
}

// A body that stalled was answered 408 by the connection, and the refusal log
// writes the one line for it, which says what to do; the endpoint's line would
// only add a decoder's complaint about a body cut short.
void logPushRefusal(bool enabled, http::Exchange& ex, const PushFacts& push, std::string_view reason) {
  if (enabled && !ex.bodyTimedOut())
    refusalLines().log(pushLogLine(clientAddressOf(ex), push.id, push.answerBytes, reason));
}

void logControlRefusal(bool enabled, http::Exchange& ex, std::string_view reason) {
  if (enabled && !ex.bodyTimedOut()) refusalLines().log(requestLogLine("控制", clientAddressOf(ex), reason));
}

void logClearRefusal(bool enabled, http::Exchange& ex, std::string_view reason) {
  if (enabled) refusalLines().log(requestLogLine("清屏", clientAddressOf(ex), reason));
}

namespace {

// Bytes of a path the log shows; longer ones are cut short.
constexpr std::size_t kShownPathBytes = 200;

constexpr std::string_view kAPI = "/api/";

// What a refusal's status tells the person setting up, in their words.
std::string statusMeaning(unsigned status) {
  switch (status) {
    case 400: return "400 请求有误";
    case 401: return "401 需要访问口令：地址里没有访问口令，或访问口令不对";
    case 404: return "404 没有这个接口：请检查地址";
    case 405: return "405 方法不被允许";
    case 408:
      return "408 请求体没有按时传完（中途停住或太慢），未显示：请检查两台设备之间的网络，"
             "并让面试助手一次发出整个请求体";
    default: {
      const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
      return std::to_string(status) + " " + std::string(reason);
    }
  }
}

// Push and control write their own line for a refused body, with its reason.
bool loggedByItsEndpoint(std::string_view servedPath, unsigned status) {
  return status == 400 && (servedPath == "/api/push" || servedPath == "/api/control");
}

void appendShown(std::string& out, std::string_view text) { out += inertText(text, kShownPathBytes); }

// A piece of the token this long is masked wherever it stands in a path: a token
// split by a dot or a slash, or most of it typed, gives away what an attacker lacks.
// 12 characters of a random token cannot come up by chance in our own path names,
// which are all shorter.
constexpr std::size_t kMaskedTokenPiece = 12;
// Only the front of a path is searched for pieces: the log shows at most
// kShownPathBytes of it, so a longer path costs no more than that.
constexpr std::size_t kSearchedPathBytes = 4 * kShownPathBytes;

// Which bytes of path lie in a piece of kMaskedTokenPiece or more characters that
// also stands in the token. The longest common run ending at each pair of
// positions, one row at a time: the path's length times the token's.
std::vector<bool> tokenPieces(std::string_view path, std::string_view token) {
  std::vector<bool> masked(path.size(), false);
  if (token.size() < kMaskedTokenPiece) return masked;
  std::vector<std::size_t> previous(token.size() + 1, 0), current(token.size() + 1, 0);
  for (std::size_t i = 0; i < path.size(); ++i) {
    for (std::size_t j = 0; j < token.size(); ++j) {
      current[j + 1] = path[i] == token[j] ? previous[j] + 1 : 0;
      if (current[j + 1] < kMaskedTokenPiece) continue;
      for (std::size_t k = i + 1 - current[j + 1]; k <= i; ++k) masked[k] = true;
    }
    std::swap(previous, current);
  }
  return masked;
}

bool isTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The path with every run of kMinTokenLength or more token characters, and every
// piece of the token in force, replaced by the placeholder: the token wherever a
// client put it (a second segment, say, or cut in two by a dot), and a mistyped
// one, which is most of the real one. The names of our paths are all shorter.
std::string maskTokens(std::string_view path, std::string_view token) {
  path = path.substr(0, std::min(path.size(), kSearchedPathBytes));
  std::vector<bool> masked = tokenPieces(path, token);
  for (std::size_t at = 0; at < path.size();) {
    std::size_t end = at;
    while (end < path.size() && isTokenChar(path[end])) ++end;
    if (end - at >= kMinTokenLength) std::fill(masked.begin() + at, masked.begin() + end, true);
    at = end == at ? at + 1 : end;
  }
  std::string out;
  for (std::size_t at = 0; at < path.size(); ++at) {
    if (!masked[at])
      out += path[at];
    else if (at == 0 || !masked[at - 1])
      out += kTokenPlaceholder;
  }
  return out;
}

class RefusalLog {
 public:
  RefusalLog(http::RequestHandler next, std::string token) : next_(std::move(next)), token_(std::move(token)) {}

  boost::asio::awaitable<void> serve(http::Exchange& ex) const {
    // Taken before next sees the request: the access gate takes the token off the path.
    std::optional<std::string> shown = shownAPIPath(ex.path(), token_);
    // An API path not in clean form ("/TOKEN//api/push": the page's address with
    // "/api/push" after it) is redirected, which a POST does not follow.
    std::optional<std::string> shownClean =
        http::isCleanPath(ex.path()) ? std::nullopt : shownAPIPath(http::cleanPath(ex.path()), token_);
    if (!shown && !shownClean) {
      co_await next_(ex);
      co_return;
    }
    const std::string method(ex.method());
    const std::string shownGiven = inertText(maskTokens(ex.path(), token_), kShownPathBytes);
    co_await next_(ex);
    const unsigned status = static_cast<unsigned>(ex.replyStatus());
    if (!ex.replied()) co_return;
    if (status == 307 && shownClean) {
      redirectLines().log(redirectLogLine(clientAddressOf(ex), method, shownGiven, *shownClean));
      co_return;
    }
    if (!shown || status < 400 || loggedByItsEndpoint(ex.path(), status)) co_return;
    refusalLines().log(refusalLogLine(clientAddressOf(ex), method, *shown, status));
  }

 private:
  http::RequestHandler next_;
  std::string token_;
};

}  // namespace

std::optional<std::string> shownAPIPath(std::string_view path, std::string_view token) {
  std::string shown;
  if (path.starts_with(kAPI)) {
    appendShown(shown, maskTokens(path, token));
    return shown;
  }
  // "/SEGMENT/api/...": the segment is a token, or an attempt at one.
  const std::size_t second = path.size() > 1 && path[0] == '/' ? path.find('/', 1) : std::string_view::npos;
  if (second == std::string_view::npos || !path.substr(second).starts_with(kAPI)) return std::nullopt;
  shown = "/";
  shown += kTokenPlaceholder;
  appendShown(shown, maskTokens(path.substr(second), token));
  return shown;
}

std::string refusalLogLine(std::string_view client, std::string_view method, std::string_view shownPath,
                           unsigned status) {
  std::string line = "拒绝 ";
  line += client;
  line += ' ';
  appendShown(line, method);
  line += ' ';
  line += shownPath;
  line += ": ";
  line += statusMeaning(status);
  return line;
}

std::string redirectLogLine(std::string_view client, std::string_view method, std::string_view shownPath,
                            std::string_view shownCleanPath) {
  std::string line = "重定向 ";
  line += client;
  line += ' ';
  appendShown(line, method);
  line += ' ';
  line += shownPath;
  line += ": 307 路径不规范，请改用 ";
  line += shownCleanPath;
  return line;
}

http::RequestHandler withRefusalLog(http::RequestHandler next, std::string token) {
  auto log = std::make_shared<const RefusalLog>(std::move(next), std::move(token));
  return [log](http::Exchange& ex) { return log->serve(ex); };
}

}  // namespace corvelanter
