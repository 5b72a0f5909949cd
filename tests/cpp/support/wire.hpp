#pragma once
// Small helpers for tests that talk to the server in raw bytes: what is left on a
// connection until the server closes it, the board as GET /api/state gives it, and
// the pieces of a chunked request body.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/test_server.hpp"

namespace corvelanter::test_support {

// Everything the peer sends until it closes the connection or the bound passes;
// `closed` tells which of the two ended the wait.
std::string restUntilClose(Connection& conn, bool& closed, std::chrono::milliseconds bound = std::chrono::seconds(5));

// The board's JSON as GET /api/state answers it, without the reply's line feed: the
// exact text a state event carries.
std::string stateJSON(std::uint16_t port);

// Checks the answer to a CORS preflight: 204, the cross-origin headers of every API
// path, no caching, no body.
void expectPreflightAnswer(const Response& res);

// One chunk of a chunked body ("size[ext]\r\ndata\r\n"), and the last chunk.
std::string chunk(std::string_view data, std::string_view extension = {});
std::string lastChunk(std::string_view extension = {});

// A request that asks for nothing but a 204 with no body: if its reply ever shows,
// bytes that were meant as part of a body were read as a request.
inline constexpr std::string_view kHiddenRequest = "OPTIONS /api/hidden HTTP/1.1\r\nHost: x\r\n\r\n";

}  // namespace corvelanter::test_support
