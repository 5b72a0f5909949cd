// Request framing from hostile or broken clients, over raw sockets against the real
// server. Every row sends one request (often with a request hidden in its body) and
// then either proves the connection still serves a canary request as its very next
// reply, or that the server closed it. The hidden request's reply, a 204, must never
// appear: bytes inside a body are never answered as a request.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_server.hpp"
#include "support/wire.hpp"

namespace corvelanter {
namespace {

using test_support::chunk;
using test_support::Connection;
using test_support::kHiddenRequest;
using test_support::lastChunk;
using test_support::TestServer;

// It is answered with 200 and a body that names the app and gives the current sequence, so its
// reply cannot be mistaken for the hidden request's empty-handed 204.
constexpr std::string_view kCanary = "GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n";

// The request line, Host and the given header lines, then the body as it is.
std::string req(std::string_view line, std::string_view headers, std::string_view body = {}) {
  // The body's length is not declared here: a caller that wants Content-Length or
  // Transfer-Encoding puts it in `headers`, which lets a row declare a length that disagrees with
  // the body. Rows that need no Host, or broken line ends, write their bytes out instead.
  std::string out(line);
  out += "\r\nHost: x\r\n";
  // Each line in `headers` must bring its own CRLF. The CRLF appended after them is the empty line
  // that ends the header block, so a line without one would swallow it.
  out += headers;
  out += "\r\n";
  out += body;
  return out;
}

// Ends in CRLF so that it can be joined to other header lines or handed to req() as it is.
std::string contentLength(std::string_view body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n"; }

// A body of `size` bytes that starts with a complete request.
std::string paddedHidden(std::size_t size) {
  // The size must be at least that of kHiddenRequest: resize() cuts as readily as it pads, and a
  // cut request would no longer show whether the server answers bytes inside a body. Callers ask
  // for 4 KiB and more.
  std::string body(kHiddenRequest);
  body.resize(size, 'x');
  return body;
}

// Header fields of about `bytes` in all.
std::string headerPadding(std::size_t bytes) {
  // The loop stops at the first field that reaches `bytes`, so the result may be up to one field
  // (about 1 KiB) larger. For 60 KiB (61440) it gives 61 fields and 61722 bytes, still below 64
  // KiB. Numbered names keep the fields distinct, and their small size makes the total the only
  // thing that is large.
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) out += "X-Pad-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
  return out;
}

// One row: what is sent on a new connection and what must come back. The bytes are a std::string
// because one row carries a NUL.
struct FramingCase {
  std::string name;
  std::string bytes;
  int status;      // the status of the one reply
  bool keepsOpen;  // true: the canary is answered next; false: the server closes
};

// Status and keepsOpen are independent. A malformed JSON body gets 400 but keeps the connection,
// because Content-Length still tells where the next request starts. An overlong extension on the
// last chunk comes after a complete value, so the push gets its 200, but the connection closes
// because the end of the body was not accepted.
std::vector<FramingCase> framingCases() {
  // Exactly 14 bytes; the Content-Length rows write that number out (14, +14, 0xe), so a change to
  // this text must change them too.
  const std::string push = R"({"answer":"a"})";
  // The JSON value is complete before the hidden request begins, so the endpoint can answer
  // without the rest. The leftover bytes must then be skipped, not parsed as a new request.
  const std::string pushHiding = R"({"answer":"a"})" + std::string(kHiddenRequest);
  const std::string hidden(kHiddenRequest);
  const std::string chunkedHiding = chunk(hidden) + lastChunk();
  // The semicolon counts: this one is 8192 bytes, exactly the limit, and the next is 8193, one
  // byte over it.
  const std::string ext8k = ";" + std::string(8 * 1024 - 1, 'e');
  const std::string ext8kPlus = ";" + std::string(8 * 1024, 'e');
  // Three chunks of 4 KiB, each starting with a complete request, so a server that lost its place
  // at any chunk border would find one to answer.
  std::string chunked12k;
  while (chunked12k.size() < 12 * 1024) chunked12k += chunk(paddedHidden(4 * 1024));
  // Without the last chunk the body would have no end, and the canary sent after it would be read
  // as a chunk size line.
  chunked12k += lastChunk();

  // Some rows depend on exact bytes. The NUL row passes the length 10 because a plain literal
  // would end at the NUL. The overflowing chunk size is a 1 and sixteen f digits, which needs 65
  // bits. In "chunk longer than its size" the hidden request stands where the CRLF after "abc"
  // belongs, so the chunk framing is lost and the connection has to close.
  return {
      // Transfer-Encoding: exactly "chunked", on HTTP/1.1, without Content-Length.
      {"TE gzip", req("POST /api/clear HTTP/1.1", "Transfer-Encoding: gzip\r\n", hidden), 501, false},
      {"TE identity", req("POST /api/clear HTTP/1.1", "Transfer-Encoding: identity\r\n", hidden), 501, false},
      {"TE chunked, gzip", req("POST /api/clear HTTP/1.1", "Transfer-Encoding: chunked, gzip\r\n", hidden), 501, false},
      {"TE gzip, chunked", req("POST /api/push HTTP/1.1", "Transfer-Encoding: gzip, chunked\r\n", chunkedHiding), 501,
       false},
      {"TE unknown coding", req("POST /api/clear HTTP/1.1", "Transfer-Encoding: x-rot13\r\n", hidden), 501, false},
      {"TE gzip and chunked in two fields",
       req("POST /api/push HTTP/1.1", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", chunkedHiding), 501,
       false},
      {"TE chunked twice",
       req("POST /api/push HTTP/1.1", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunkedHiding),
       400, false},
      {"TE CHUNKED in capitals is chunked",
       req("POST /api/push HTTP/1.1", "Transfer-Encoding: CHUNKED\r\n", chunk(push) + lastChunk()), 200, true},
      {"TE chunked between tab and space is chunked",
       req("POST /api/push HTTP/1.1", "Transfer-Encoding:\tchunked \r\n", chunk(pushHiding) + lastChunk()), 200, true},
      {"vertical tab before chunked",
       req("POST /api/clear HTTP/1.1", "Transfer-Encoding: \vchunked\r\n", chunkedHiding), 400, false},
      {"TE on HTTP/1.0", req("POST /api/clear HTTP/1.0", "Transfer-Encoding: chunked\r\n", chunkedHiding), 400, false},
      {"TE then Content-Length",
       req("POST /api/push HTTP/1.1", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", chunkedHiding), 400,
       false},
      {"Content-Length then TE",
       req("POST /api/push HTTP/1.1", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", chunkedHiding), 400,
       false},
      {"TE gzip with Content-Length",
       req("POST /api/clear HTTP/1.1", "Transfer-Encoding: gzip\r\n" + contentLength(hidden), hidden), 400, false},

      // Host.
      {"no Host on HTTP/1.1", "GET /api/health HTTP/1.1\r\n\r\n", 400, false},
      {"two Hosts", req("GET /api/health HTTP/1.1", "Host: y\r\n"), 400, false},
      {"no Host on HTTP/1.0 is fine", "GET /api/health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200, true},

      // The header block's size.
      {"60 KiB of header fields", req("GET /api/health HTTP/1.1", headerPadding(60 * 1024)), 200, true},
      {"70 KiB of header fields", req("GET /api/health HTTP/1.1", headerPadding(70 * 1024)), 431, false},
      {"one 300 KiB field", req("GET /api/health HTTP/1.1", "X-Big: " + std::string(300 * 1024, 'b') + "\r\n"), 431,
       false},

      // Chunked bodies.
      {"request inside a chunk",
       req("POST /api/push HTTP/1.1", "Transfer-Encoding: chunked\r\n", chunk(pushHiding) + lastChunk()), 200, true},
      {"chunk extension of 8 KiB",
       req("POST /api/push HTTP/1.1", "Transfer-Encoding: chunked\r\n", chunk(push, ext8k) + lastChunk(ext8k)), 200,
       true},
      {"chunk extension over 8 KiB",
       req("POST /api/push HTTP/1.1", "Transfer-Encoding: chunked\r\n", chunk(push, ext8kPlus) + lastChunk()), 400,
       false},
      {"last chunk's extension over 8 KiB, after a complete value",
       req("POST /api/push HTTP/1.1", "Transfer-Encoding: chunked\r\n", chunk(push) + lastChunk(ext8kPlus)), 200,
       false},
      {"chunk extension of 100 KiB",
       req("POST /api/push HTTP/1.1", "Transfer-Encoding: chunked\r\n",
           chunk(push, ";" + std::string(100 * 1024, 'e')) + lastChunk()),
       400, false},
      {"chunk size not hex", req("POST /api/push HTTP/1.1", "Transfer-Encoding: chunked\r\n", "zz\r\n" + hidden), 400,
       false},
      {"chunk size overflows 64 bits",
       req("POST /api/push HTTP/1.1", "Transfer-Encoding: chunked\r\n", "1ffffffffffffffff\r\n" + hidden), 400, false},
      {"chunk longer than its size",
       req("POST /api/clear HTTP/1.1", "Transfer-Encoding: chunked\r\n", "3\r\nabc" + hidden + "\r\n0\r\n\r\n"), 200,
       false},

      // Unread bodies are drained up to 16 KiB, else the connection closes.
      {"unread body of 12 KiB",
       req("POST /api/clear HTTP/1.1", contentLength(paddedHidden(12 * 1024)), paddedHidden(12 * 1024)), 200, true},
      {"unread body of 20 KiB",
       req("POST /api/clear HTTP/1.1", contentLength(paddedHidden(20 * 1024)), paddedHidden(20 * 1024)), 200, false},
      {"unread chunked body of 12 KiB", req("POST /api/clear HTTP/1.1", "Transfer-Encoding: chunked\r\n", chunked12k),
       200, true},
      {"body after a complete value", req("POST /api/push HTTP/1.1", contentLength(pushHiding), pushHiding), 200, true},
      {"malformed body",
       req("POST /api/push HTTP/1.1", contentLength("{\"answer\": x" + hidden), "{\"answer\": x" + hidden), 400, true},
      {"body of a refused method", req("PUT /api/push HTTP/1.1", contentLength(hidden), hidden), 405, true},
      {"body of a GET", req("GET /api/state HTTP/1.1", contentLength(hidden), hidden), 200, true},
      // Answered without the token: a body is never read for it, the connection closes.
      {"body of a preflight", req("OPTIONS /api/push HTTP/1.1", contentLength(hidden), hidden), 204, false},
      {"body of the icon", req("GET /favicon.ico HTTP/1.1", contentLength(hidden), hidden), 204, false},

      // Request-line faults.
      {"HTTP/2.0", "GET /api/health HTTP/2.0\r\nHost: x\r\n\r\n", 505, false},
      {"HTTP/1.2", "GET /api/health HTTP/1.2\r\nHost: x\r\n\r\n", 505, false},
      {"HTTP/0.9", "GET /api/health HTTP/0.9\r\nHost: x\r\n\r\n", 505, false},
      {"HTTP/2 without a minor version", "GET /api/health HTTP/2\r\nHost: x\r\n\r\n", 400, false},
      {"no version", "GET /api/health\r\nHost: x\r\n\r\n", 400, false},
      {"version in lower case", "GET /api/health http/1.1\r\nHost: x\r\n\r\n", 400, false},
      {"two spaces", "GET  /api/health HTTP/1.1\r\nHost: x\r\n\r\n", 400, false},
      {"text after the version", "GET /api/health HTTP/1.1 x\r\nHost: x\r\n\r\n", 400, false},
      {"separator in the method", "GE(T /api/health HTTP/1.1\r\nHost: x\r\n\r\n", 400, false},
      {"asterisk target", "GET * HTTP/1.1\r\nHost: x\r\n\r\n", 400, false},
      {"target without a slash", "GET api/health HTTP/1.1\r\nHost: x\r\n\r\n", 400, false},
      {"bad escape in the target", "GET /api/%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400, false},
      {"bare line feeds", "GET /api/health HTTP/1.1\nHost: x\n\n", 400, false},
      {"empty line before the request line", "\r\nGET /api/health HTTP/1.1\r\nHost: x\r\n\r\n", 400, false},

      // Header faults.
      {"space before the colon", req("GET /api/health HTTP/1.1", "X-A : 1\r\n"), 400, false},
      {"space before the colon of Transfer-Encoding",
       req("POST /api/clear HTTP/1.1", "Transfer-Encoding : chunked\r\n" + contentLength(hidden), hidden), 400, false},
      {"NUL in a value", req("GET /api/health HTTP/1.1", std::string("X-A: a\0b\r\n", 10)), 400, false},
      {"CR in a value", req("GET /api/health HTTP/1.1", "X-A: a\rb\r\n"), 400, false},
      {"LF in a value", req("GET /api/health HTTP/1.1", "X-A: a\nb\r\n"), 400, false},
      {"field without a colon", req("GET /api/health HTTP/1.1", "X-A\r\n"), 400, false},
      {"empty field name", req("GET /api/health HTTP/1.1", ": a\r\n"), 400, false},
      {"non-ASCII field name", req("GET /api/health HTTP/1.1", "X-\xE4\xB8\xAD: a\r\n"), 400, false},
      {"non-ASCII value is fine", req("GET /api/health HTTP/1.1", "X-A: \xE4\xB8\xAD\r\n"), 200, true},
      {"folded value is fine", req("GET /api/health HTTP/1.1", "X-A: a\r\n b\r\n"), 200, true},
      {"upgrade asked for, plain HTTP given",
       req("GET /api/health HTTP/1.1", "Connection: Upgrade\r\nUpgrade: h2c\r\n"), 200, true},

      // Content-Length.
      {"two different Content-Lengths",
       req("POST /api/push HTTP/1.1", "Content-Length: 14\r\nContent-Length: 15\r\n", push + hidden), 400, false},
      {"a list of different lengths", req("POST /api/push HTTP/1.1", "Content-Length: 14, 15\r\n", push + hidden), 400,
       false},
      {"the same length twice", req("POST /api/push HTTP/1.1", "Content-Length: 14\r\nContent-Length: 14\r\n", push),
       200, true},
      {"negative length", req("POST /api/push HTTP/1.1", "Content-Length: -1\r\n", push), 400, false},
      {"length with a plus sign", req("POST /api/push HTTP/1.1", "Content-Length: +14\r\n", push), 400, false},
      {"length in hex", req("POST /api/push HTTP/1.1", "Content-Length: 0xe\r\n", push), 400, false},
      {"length of two numbers", req("POST /api/push HTTP/1.1", "Content-Length: 1 4\r\n", push), 400, false},
      {"length over 64 bits", req("POST /api/push HTTP/1.1", "Content-Length: 99999999999999999999999\r\n", push), 400,
       false},
  };
}

// All rows share one server but each has its own connection, since many of them end with theirs
// closed. A row that upset the server would therefore also show in the rows after it.
TEST(Framing, RefusesOrServesAndNeverAnswersABody) {
  TestServer srv;
  const auto cases = framingCases();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn(srv.port());
    conn.send(c.bytes);
    auto res = conn.readResponse();
    // A missing reply ends the whole test, as the lines below dereference it; a wrong status only
    // marks the row, and the rest still run.
    ASSERT_TRUE(res) << "no reply";
    EXPECT_EQ(res->result_int(), c.status) << res->body();
    if (c.keepsOpen) {
      // Sent only after the first reply has been read, so the next reply on the wire is either
      // this one's or one to bytes the server should have skipped.
      conn.send(kCanary);
      auto canary = conn.readResponse();
      ASSERT_TRUE(canary) << "the connection did not serve its next request";
      EXPECT_EQ(canary->result_int(), 200) << "a reply to bytes inside the body came first";
      // The status alone would accept any 200; the body ties the reply to the health endpoint.
      EXPECT_NE(canary->body().find(R"("app":"corvelanter")"), std::string::npos);
    } else {
      // A reply after which the connection closes says so, whatever its status.
      EXPECT_EQ((*res)["Connection"], "close");
      // If the server went on reading, the reply to this request, or to the hidden one before it,
      // would turn up in the text read next.
      conn.send(kCanary);  // must go unanswered
      bool closed = false;
      EXPECT_EQ(test_support::restUntilClose(conn, closed), "") << "bytes after the reply";
      // Empty text alone could also mean a server that stays silent with the connection open; the
      // flag tells the two apart.
      EXPECT_TRUE(closed);
    }
  }
  // The server itself is unharmed.
  EXPECT_EQ(test_support::request(srv.port(), "GET", "/api/health").result_int(), 200);
}

// The header limit is the server's setting alone, whether it is set below or well
// above the usual 64 KiB: nothing else (the read buffer) refuses headers first.
TEST(Framing, HeaderLimitIsTheConfiguredOne) {
  // headerBytes counts the padding only; the request line and Host come on top, and
  // headerPadding() may overshoot by a field. The sizes therefore stay at least 4 KiB from the
  // limit: 12 KiB of padding becomes 13146 bytes, still under 16384.
  struct Case {
    std::size_t limit;
    std::size_t headerBytes;
    int status;
  };
  // The second and third rows are the telling ones: 20 KiB would pass under a 64 KiB limit and 200
  // KiB would fail, so both results must come from the setting.
  const Case cases[] = {
      {16 * 1024, 12 * 1024, 200},
      {16 * 1024, 20 * 1024, 431},
      {256 * 1024, 200 * 1024, 200},
      {256 * 1024, 300 * 1024, 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + " / " + std::to_string(c.headerBytes));
    // The limit is handed over when the server is constructed, so each row starts its own.
    test_support::TestServerOptions options;
    options.settings.headerLimit = c.limit;
    TestServer srv(options);
    Connection conn(srv.port());
    conn.send(req("GET /api/health HTTP/1.1", headerPadding(c.headerBytes)));
    auto res = conn.readResponse();
    ASSERT_TRUE(res) << "no reply";
    EXPECT_EQ(res->result_int(), c.status);
  }
}

// Requests sent back to back without waiting are answered one by one, in order,
// whatever their framing.
TEST(Framing, HundredPipelinedRequestsAnsweredInOrder) {
  // A new server, so its sequence starts at 0 and the numbers expected below can be counted from
  // there.
  TestServer srv;
  // An empty bodyHas matches any body, because find("") returns 0. `head` marks the reply to a
  // HEAD request, which has no body whatever its header declares.
  struct Expect {
    int status;
    std::string bodyHas;
    bool head = false;
  };
  std::string bytes;
  std::vector<Expect> expected;
  // The test's own count of accepted pushes, kept in step with the server's: two in every round of
  // five requests, 40 at the end.
  std::int64_t sequence = 0;
  for (int i = 0; i < 100; ++i) {
    const std::string answer = R"({"answer":"p)" + std::to_string(i) + R"("})";
    switch (i % 5) {
      case 0:
        bytes += req("POST /api/push HTTP/1.1", contentLength(answer), answer);
        // The comma closes the number, so that an expected 1 does not match 12. Requests 0 and 1
        // expect 1 and 2, request 2 reads 2 back, and request 5 expects 3.
        expected.push_back({200, "\"sequence\":" + std::to_string(++sequence) + ","});
        break;
      case 1:
        // Cut after five bytes, inside the key "answer", so the JSON value has to be put together
        // across a chunk border.
        bytes += req("POST /api/push HTTP/1.1", "Transfer-Encoding: chunked\r\n",
                     chunk(answer.substr(0, 5)) + chunk(answer.substr(5)) + lastChunk());
        expected.push_back({200, "\"sequence\":" + std::to_string(++sequence) + ","});
        break;
      case 2:
        bytes += std::string(kCanary);
        // Reports the count without raising it, which shows that both pushes before it had taken
        // effect when it was answered.
        expected.push_back({200, "\"sequence\":" + std::to_string(sequence) + ","});
        break;
      case 3:
        // Without a body a preflight leaves the connection open, unlike the row in framingCases()
        // that gives it one; the requests behind it depend on that.
        bytes += req("OPTIONS /api/push HTTP/1.1", "");
        expected.push_back({204, ""});
        break;
      default:
        bytes += req("HEAD /api/state HTTP/1.1", "");
        expected.push_back({405, "", true});
        break;
    }
  }
  Connection conn(srv.port());
  conn.send(bytes);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("reply " + std::to_string(i));
    // The reader must know about HEAD beforehand: if the header declares a length, it would
    // otherwise take the start of the next reply for this one's body.
    auto res = conn.readResponse(expected[i].head);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), expected[i].status);
    EXPECT_NE(res->body().find(expected[i].bodyHas), std::string::npos) << res->body();
  }
  bool closed = false;
  // Nothing asked the server to close, so this waits only 100 ms for a surplus reply, and `closed`
  // is left unchecked.
  EXPECT_EQ(test_support::restUntilClose(conn, closed, std::chrono::milliseconds(100)), "");
  // Each push was applied exactly once, and no other request in the batch changed the board.
  EXPECT_EQ(srv.hub().Snapshot()->sequence, sequence);
}

}  // namespace
}  // namespace corvelanter
