#pragma once
// The optional access token: who may read and change the board.
//
// Without a token the server's handler is served as it is: anyone who can reach the
// port may read, push, pause and clear. With one, a request must show it in one of
// two ways:
//   - as the first segment of the path, for clients that only take a base URL and
//     append "/api/push" to it: "/TOKEN/" is the page and "/TOKEN/api/..." the API,
//     answered exactly as the plain paths are without a token;
//   - in "Authorization: Bearer TOKEN" on the plain paths, for tools.
// Everything else gets 401: the JSON error envelope with the cross-origin headers on
// API paths (so a browser-based client can read why), elsewhere a small page fit for
// a phone that says where the right address comes from (token_page.hpp),
// and the connection closes after it. Refusals are logged (rate-limited, without
// what was sent), and guessing is slowed down per address (guess_guard.hpp).
// Preflight requests stay 204 (browsers send them without credentials), and
// "/favicon.ico" stays open (browsers ask for it at the root by themselves, and its
// reply is an empty 204).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "api/guess_guard.hpp"
#include "http/http_server.hpp"

namespace corvelanter {

// A shorter token can be guessed over the network in reasonable time.
inline constexpr std::size_t kMinTokenLength = 16;
// A token of few different characters ("aaaaaaaaaaaaaaaa", "abababab...") is the
// first thing a guesser tries, however long it is.
inline constexpr std::size_t kMinTokenDistinctChars = 8;
// 24 characters of a 64-character alphabet: 144 random bits.
inline constexpr std::size_t kRandomTokenLength = 24;
// The -token value that asks for a fresh random token.
inline constexpr std::string_view kRandomTokenWord = "auto";

// The reply to a request without a valid token.
inline constexpr std::string_view kTokenRequiredMessage = "需要访问口令";
// The reply to an address that has guessed too often, while the server is busy
// slowing down guesses (guess_guard.hpp).
inline constexpr std::string_view kTooManyGuessesMessage = "访问口令错误次数过多，请稍后再试";
inline constexpr std::string_view kTooManyGuessesPage = "访问口令错误次数过多，请稍后再试。\n";

// What the log shows in place of the token, wherever a URL or path would carry it.
inline constexpr std::string_view kTokenPlaceholder = "<访问口令>";

// None when text may be given to -token (the word auto, or at least
// kMinTokenLength characters from A-Z a-z 0-9 - _, with at least
// kMinTokenDistinctChars different ones), else the reason in words.
// The alphabet keeps the token one path segment that needs no escaping.
std::optional<std::string> checkToken(std::string_view text);

struct RandomToken {
  std::string token;                 // kRandomTokenLength characters; empty on error
  std::optional<std::string> error;  // why the system's random source failed
};

// A fresh token from the operating system's secure random source.
RandomToken NewRandomToken();

// Compares a secret with a text a client sent, in time that depends only on the
// secret's length, so the reply time tells nothing about how much of it matched.
bool tokensEqual(std::string_view secret, std::string_view given);

// "" without a token, else "/" and the token: what goes between the port and the
// page's "/" or the API's "/api/..." in the URLs a user is shown.
std::string tokenPathPrefix(std::string_view token);

// The handler that lets through only requests that show the token (the rules
// above), with the token taken off the path before next sees it. An empty token
// gives next unchanged.
http::RequestHandler withAccessToken(std::string token, http::RequestHandler next,
                                     GuessGuard::Limits limits = GuessGuard::Limits{});

}  // namespace corvelanter
