#pragma once
// The tools every API endpoint answers with: the JSON reply and the JSON request
// body, the cross-origin headers of the API, the preflight answer and the body
// limit. The endpoints (server.hpp) and the token gate (access.hpp) take them from
// here, so answering a request needs nothing of the route table, the hub or the
// event stream.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "http/exchange.hpp"
#include "json/json.hpp"

namespace corvelanter {

namespace asio = boost::asio;

// The largest request body read, in bytes.
inline constexpr std::size_t kMaxBodyBytes = 1048576;

// Writes one JSON reply: the value's text and a line feed, with the JSON content type
// and no caching. Logs a reply that could not be written.
asio::awaitable<void> writeJSON(http::Exchange& ex, http::Status status, std::string_view json);
// The same for a value given as consecutive pieces (a board made of shared item
// texts): they go out in one gather write, never joined.
asio::awaitable<void> writeJSON(http::Exchange& ex, http::Status status, std::span<const std::string_view> pieces);

// The cross-origin headers of every API path, so pages served from anywhere (the
// assistant's own page included) can call the API; each replaces an earlier value.
void setAPIHeaders(http::Fields& headers);

// The answer to a preflight (OPTIONS) of an API path, with or without a valid
// token: 204 with the cross-origin headers, so the browser sends the real request.
asio::awaitable<void> answerPreflight(http::Exchange& ex);

// The error envelope {"ok":false,"error":message}.
std::string errorResponse(std::string_view message);

// Reads the request body as one JSON value into the record described by fields.
// Returns the message to show when it cannot.
asio::awaitable<std::optional<std::string>> decodeJSON(http::Exchange& ex, std::span<const JSONField> fields);

}  // namespace corvelanter
