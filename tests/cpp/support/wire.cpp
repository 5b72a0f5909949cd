/*
 * Reads and checks server replies for tests, and builds chunked request bodies as plain strings;
 * the helpers keep no state between calls.
 */
#include "support/wire.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

namespace corvelanter::test_support {

std::string restUntilClose(Connection& conn, bool& closed, std::chrono::milliseconds bound) {
  std::string out = std::move(conn.pending());
  // A moved-from string has unspecified contents, so clear it lest old bytes be returned twice.
  conn.pending().clear();
  // One deadline covers all reads, so a slow trickle of bytes cannot extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  char buf[65536];
  closed = false;
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    const std::size_t n = conn.readSome(buf, sizeof buf, deadline, closed);
    if (n == 0 && !closed) break;  // time ran out
    out.append(buf, n);
  }
  return out;
}

std::string stateJSON(std::uint16_t port) {
  std::string body = request(port, "GET", "/api/state").body();
  // The empty check also guards back() and pop_back(), which are undefined on an empty string.
  if (body.empty() || body.back() != '\n') throw std::runtime_error("state reply without its line feed");
  body.pop_back();
  return body;
}

void expectPreflightAnswer(const Response& res) {
  EXPECT_EQ(res.result_int(), 204);
  EXPECT_EQ(res["Access-Control-Allow-Origin"], "*");
  EXPECT_EQ(res["Access-Control-Allow-Methods"], "GET, POST, OPTIONS");
  EXPECT_EQ(res["Access-Control-Allow-Headers"], "Content-Type");
  EXPECT_EQ(res["Access-Control-Max-Age"], "600");
  EXPECT_EQ(res["Cache-Control"], "no-store");
  EXPECT_TRUE(res.body().empty());
}

std::string chunk(std::string_view data, std::string_view extension) {
  char size[24];
  // Sizes are hexadecimal: 26 bytes give "1a". Empty data gives "0", which ends the body early.
  std::snprintf(size, sizeof size, "%zx", data.size());
  std::string out = size;
  out += extension;
  out += "\r\n";
  out += data;
  out += "\r\n";
  return out;
}

std::string lastChunk(std::string_view extension) {
  std::string out = "0";
  out += extension;
  out += "\r\n\r\n";
  return out;
}

}  // namespace corvelanter::test_support
