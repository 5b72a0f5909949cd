#pragma once
// The opt-in request log (-log-requests): one console line per push, control and
// clear, and one per refused request under /api/ (a missing token, a wrong path or
// method), so that a user setting up two devices can see the assistant arrive (or
// see why its pushes are refused) at the display. Off by default.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "http/exchange.hpp"
#include "http/http_server.hpp"

namespace corvelanter {

// "推送 <client> id=<id> 答案 <n> 字节: <result>"; an empty id shows as "(无)".
std::string pushLogLine(std::string_view client, std::string_view id, std::size_t answerBytes, std::string_view result);
// "<what> <client>: <result>", for control and clear. Client text in the lines
// (an id, a method, a path, a decoder's quote of a body) is shown inert
// (core/text.hpp): the console never acts on what a client sent.
std::string requestLogLine(std::string_view what, std::string_view client, std::string_view result);

// The client's address and port ("192.168.1.7:53122", "[::1]:40000"), or "?".
std::string clientAddressOf(http::Exchange& ex);

// What the log tells of a push, taken before its id and answer move into the hub.
struct PushFacts {
  std::string id;
  std::size_t answerBytes = 0;
  PushFacts(std::string_view pushedID, std::string_view answer) : id(pushedID), answerBytes(answer.size()) {}
};

// Log a push, a control or a clear when the log is on; `result` is what the
// client was told (a reply's outcome or its error message).
void logPushRequest(bool enabled, http::Exchange& ex, const PushFacts& push, std::string_view result);
// The result of a push the hub was asked to take (cleared: an answer that was
// streaming when the board was cleared, whose later pieces are refused).
std::string_view pushOutcome(bool accepted, bool updated, bool cleared = false);
void logControlRequest(bool enabled, http::Exchange& ex, std::string_view result);
void logClearRequest(bool enabled, http::Exchange& ex, std::string_view result);
// The same for a push, control or clear that was refused: a client can cause
// these at will, so they share one bound with the refusal lines below (a few a
// minute, then a count).
void logPushRefusal(bool enabled, http::Exchange& ex, const PushFacts& push, std::string_view reason);
void logControlRefusal(bool enabled, http::Exchange& ex, std::string_view reason);
void logClearRefusal(bool enabled, http::Exchange& ex, std::string_view reason);

// A path under /api/ as the log shows it: a first segment before "/api/" (a token,
// right or wrong), anything else that looks like a token, and any piece of 12 or
// more characters of `token` (the one in force) replaced by the placeholder; the
// rest as inert text (core/text.hpp), a very long path cut short at a character
// boundary. Nullopt for a path that is not under /api/.
std::optional<std::string> shownAPIPath(std::string_view path, std::string_view token = {});

// "拒绝 <client> <method> <path>: <status and what it means>".
std::string refusalLogLine(std::string_view client, std::string_view method, std::string_view shownPath,
                           unsigned status);

// "重定向 <client> <method> <path>: 307 路径不规范，请改用 <clean path>": a request
// to an API path not in clean form, which the redirect alone does not get through
// (a POST is not sent again by most clients).
std::string redirectLogLine(std::string_view client, std::string_view method, std::string_view shownPath,
                            std::string_view shownCleanPath);

// The handler that logs, after next has answered, every request under /api/ that
// got a status of 400 or more, except the refusals that push and control log in
// their own lines (with the reason), and every request redirected to an API path.
// The lines are bounded, as any line a client can cause at will: five a minute,
// then a count, shared with the refused pushes, controls and clears. `token` is the
// one in force (empty: none), masked in paths.
http::RequestHandler withRefusalLog(http::RequestHandler next, std::string token);

}  // namespace corvelanter
