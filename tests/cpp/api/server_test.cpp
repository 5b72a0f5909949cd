/*
 * Checks how the server routes requests: which paths and methods are answered, with what status,
 * headers and bytes, and what NewServer fills in when given little. Apart from the defaults test,
 * which inspects a server object directly, the tests send real requests to a TestServer of their
 * own. Paths under /api/ follow strict method rules and carry cross-origin headers, while page
 * paths serve files from an AssetSet. Expected page bytes come from webFiles(), so editing a page
 * file needs no change here.
 */
#include "api/server.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "platform/entry_address.hpp"

#include "support/test_server.hpp"
#include "support/wire.hpp"

namespace corvelanter {
namespace {

using test_support::Connection;
using test_support::rawRequest;
using test_support::request;
using test_support::TestServer;

// The board before any push: accepting, sequence 0, the zero time as update time and no current
// item. HTTP replies add a newline that this text leaves out.
constexpr std::string_view kFreshBoard =
    R"({"accepting":true,"sequence":0,"updatedAt":"0001-01-01T00:00:00Z","current":null,"items":[]})";

TEST(NewServer, FillsInDefaults) {
  struct Case {
    std::optional<std::string> addr;  // read with readListenAddress; nullopt: the default value
    std::chrono::nanoseconds heartbeat;
    std::string wantAddr;
    std::chrono::nanoseconds wantHeartbeat;
  };
  // A heartbeat of zero or less becomes 15 seconds, while any positive one is kept, even a single
  // nanosecond. A default ListenAddress reads as ":10087".
  const Case cases[] = {
      {std::nullopt, std::chrono::nanoseconds(0), ":10087", std::chrono::seconds(15)},
      {std::nullopt, -std::chrono::seconds(5), ":10087", std::chrono::seconds(15)},
      {":808", std::chrono::nanoseconds(1), ":808", std::chrono::nanoseconds(1)},
      {"0.0.0.0:1", std::chrono::seconds(3), "0.0.0.0:1", std::chrono::seconds(3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr.value_or("(default)"));
    const ListenAddress addr = c.addr ? readListenAddress(*c.addr).address.value() : ListenAddress{};
    // Both pointers are null, yet the server must end up with a working hub that holds a fresh
    // board.
    auto s = NewServer(nullptr, addr, c.heartbeat, nullptr);
    EXPECT_EQ(s->addr(), addr);
    EXPECT_EQ(s->addr().text, c.wantAddr);
    EXPECT_EQ(s->heartbeat(), c.wantHeartbeat);
    ASSERT_NE(s->hub(), nullptr);
    EXPECT_EQ(s->hub()->Snapshot()->json(), kFreshBoard);
  }
}

TEST(FrontDoor, StateOfAFreshBoard) {
  TestServer srv;
  const auto res = request(srv.port(), "GET", "/api/state");
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res.body(), std::string(kFreshBoard) + "\n");
  EXPECT_EQ(res["Content-Type"], "application/json; charset=utf-8");
  EXPECT_EQ(res["Cache-Control"], "no-store");
  EXPECT_EQ(res["Access-Control-Allow-Origin"], "*");
}

TEST(FrontDoor, MethodGuard) {
  TestServer srv;
  struct Case {
    const char* method;
    const char* path;
    const char* allow;
  };
  // Methods are compared with case, so "post" is refused where POST is allowed. The error repeats
  // the method just as it was sent.
  const Case cases[] = {
      {"PUT", "/api/push", "POST"},    {"post", "/api/push", "POST"},  {"GET", "/api/push", "POST"},
      {"GET", "/api/control", "POST"}, {"GET", "/api/clear", "POST"},  {"POST", "/api/health", "GET"},
      {"DELETE", "/api/state", "GET"}, {"POST", "/api/events", "GET"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const auto res = request(srv.port(), c.method, c.path, "{}");
    EXPECT_EQ(res.result_int(), 405);
    EXPECT_EQ(res["Allow"], c.allow);
    EXPECT_EQ(res.body(), std::string(R"({"ok":false,"error":"方法不被允许: )") + c.method + "\"}\n");
  }
  // HEAD is not GET: the 405 headers without a body.
  const auto head = request(srv.port(), "HEAD", "/api/state");
  EXPECT_EQ(head.result_int(), 405);
  EXPECT_EQ(head["Allow"], "GET");
  EXPECT_TRUE(head.body().empty());
  EXPECT_EQ(srv.hub().SubscriberCount(), 0);  // a refused event stream adds no follower
}

// Preflights are answered by prefix, before routing: even a path under /api/ that leads nowhere
// gets the answer instead of a 404.
TEST(FrontDoor, PreflightOnEveryAPIPath) {
  TestServer srv;
  for (const char* path : {"/api/push", "/api/events", "/api/", "/api/nothing/here"}) {
    SCOPED_TRACE(path);
    const auto res = request(srv.port(), "OPTIONS", path);
    test_support::expectPreflightAnswer(res);
  }
  // The OPTIONS request to /api/push must not have counted as a push.
  EXPECT_EQ(srv.hub().Snapshot()->sequence, 0);
}

TEST(FrontDoor, NotFoundAndAPIHeaders) {
  TestServer srv;
  struct Case {
    const char* path;
    bool apiHeaders;
  };
  // The prefix is matched with case and with its final slash, so /API/state and /api are plain
  // page misses without the cross-origin header. /web/app.js misses because the web/ in an asset's
  // name is no part of its address.
  const Case cases[] = {
      {"/api/", true},        {"/api/state/", true},  {"/API/state", false}, {"/api", false},
      {"/web/app.js", false}, {"/nothing.js", false}, {"/index.htm", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto res = request(srv.port(), "GET", c.path);
    EXPECT_EQ(res.result_int(), 404);
    EXPECT_EQ(res.body(), "404 page not found\n");
    EXPECT_EQ(res["Content-Type"], "text/plain; charset=utf-8");
    EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
    // True when the header is there exactly once; the case says whether it should be.
    EXPECT_EQ(res.count("Access-Control-Allow-Origin") == 1, c.apiHeaders);
  }
}

TEST(FrontDoor, PageAssetsServedByteForByte) {
  TestServer srv;
  const AssetSet& files = webFiles();
  struct Case {
    const char* method;
    const char* target;
    const char* asset;
    const char* type;
  };
  // Page paths have no method guard, unlike the API: POST and OPTIONS on "/" get the document too.
  // A query such as ?v=2 plays no part in finding the file.
  const Case cases[] = {
      {"GET", "/", "web/index.html", "text/html; charset=utf-8"},
      {"POST", "/", "web/index.html", "text/html; charset=utf-8"},
      {"OPTIONS", "/", "web/index.html", "text/html; charset=utf-8"},
      {"GET", "/app.js?v=2", "web/app.js", "text/javascript; charset=utf-8"},
      {"GET", "/markdown.js", "web/markdown.js", "text/javascript; charset=utf-8"},
      {"GET", "/styles.css", "web/styles.css", "text/css; charset=utf-8"},
      // Compiled in from the distribution package, not from web/.
      {"GET", "/vendor/highlight.min.js", "web/vendor/highlight.min.js", "text/javascript; charset=utf-8"},
      {"GET", "/vendor/qrcode.js", "web/vendor/qrcode.js", "text/javascript; charset=utf-8"},
      // Bytes that are not text: the phone's keep-awake video.
      {"GET", "/wake.mp4", "web/wake.mp4", "video/mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const auto res = request(srv.port(), c.method, c.target);
    EXPECT_EQ(res.result_int(), 200);
    // Compared as whole strings with their lengths, so a zero byte inside the video does not end
    // the comparison early.
    EXPECT_EQ(res.body(), files.at(c.asset));
    EXPECT_EQ(res["Content-Type"], c.type);
    EXPECT_EQ(res["Content-Length"], std::to_string(files.at(c.asset).size()));
    EXPECT_EQ(res.count("Last-Modified"), 0u);
  }
  // HEAD works on page files, though the API refuses it: the length is that of the full file, but
  // no body follows.
  const auto head = request(srv.port(), "HEAD", "/styles.css");
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_EQ(head["Content-Length"], std::to_string(files.at("web/styles.css").size()));
  EXPECT_TRUE(head.body().empty());
}

// The colouring library is large and loaded again by every new worker: it carries a
// tag, and a browser that names the tag gets 304 without the bytes. The page's own
// files carry none, so they are never served stale.
TEST(FrontDoor, TheLibraryIsRevalidatedByItsTag) {
  TestServer srv;
  const auto first = request(srv.port(), "GET", "/vendor/highlight.min.js");
  ASSERT_EQ(first.result_int(), 200);
  const std::string tag = std::string(first["ETag"]);
  // An entity tag must be quoted, and the size check also rules out an empty one.
  ASSERT_TRUE(tag.size() > 2 && tag.front() == '"' && tag.back() == '"') << tag;
  // With no-cache a browser may keep the copy but must ask before using it again, which is what
  // makes the 304 happen.
  EXPECT_EQ(first["Cache-Control"], "no-cache");
  struct Case {
    std::string ifNoneMatch;
    int status;
  };
  // If-None-Match compares weakly, so the W/ form matches; it may list several tags, and "*"
  // matches whatever is there. A tag that differs gets the full file.
  const Case cases[] = {
      {tag, 304}, {"W/" + tag, 304}, {"\"other\", " + tag, 304}, {"*", 304}, {"\"other\"", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ifNoneMatch);
    const auto res = request(srv.port(), "GET", "/vendor/highlight.min.js", {}, {{"If-None-Match", c.ifNoneMatch}});
    EXPECT_EQ(res.result_int(), c.status);
    // The 304 names the tag as well, not just the full reply.
    EXPECT_EQ(res["ETag"], tag);
    EXPECT_EQ(res.body().size(), c.status == 200 ? webFiles().at("web/vendor/highlight.min.js").size() : 0u);
  }
  // Even "*" brings the full file here, as the page's own files take no part in revalidation.
  const auto page = request(srv.port(), "GET", "/app.js", {}, {{"If-None-Match", "*"}});
  EXPECT_EQ(page.result_int(), 200);
  EXPECT_EQ(page.count("ETag"), 0u);
}

// The page's modules import one another by relative path: a file compiled in but
// missing from the page routes would break the page only in the browser.
TEST(FrontDoor, EveryCompiledInPageFileIsServed) {
  TestServer srv;
  for (const auto& [path, bytes] : webFiles()) {
    // The set may hold files that are not the page's; those have no address to test.
    if (!path.starts_with("web/")) continue;
    // The document is served at "/" ("/index.html" redirects there).
    const std::string name = path.substr(4);
    // For example web/vendor/qrcode.js is requested as /vendor/qrcode.js.
    const std::string target = name == "index.html" ? "/" : "/" + name;
    SCOPED_TRACE(target);
    const auto res = request(srv.port(), "GET", target);
    EXPECT_EQ(res.result_int(), 200);
    EXPECT_EQ(res.body(), bytes);
  }
}

TEST(FrontDoor, RedirectsAndFavicon) {
  TestServer srv;
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* location;
  };
  // The document's redirect is relative, so it resolves within the directory of the request and
  // keeps any path prefix in front. Untidy paths are first sent to their cleaned form with 307,
  // which keeps the method: /a/../index.html leads to /index.html, itself redirected on the next
  // request. Queries survive both kinds.
  const Case cases[] = {
      {"GET", "/index.html", 301, "./"},
      {"GET", "/index.html?a=1&b", 301, "./?a=1&b"},
      {"GET", "//app.js", 307, "/app.js"},
      {"GET", "/api//state?x=1", 307, "/api/state?x=1"},
      {"GET", "/./styles.css", 307, "/styles.css"},
      {"GET", "/a/../index.html", 307, "/index.html"},
      {"GET", "/api/state/.", 307, "/api/state"},
      {"DELETE", "/favicon.ico", 204, ""},
      {"GET", "/favicon.ico", 204, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto res = request(srv.port(), c.method, c.target);
    EXPECT_EQ(res.result_int(), c.status);
    // A missing header reads as empty, so the 204 rows also check that no Location is sent.
    EXPECT_EQ(res["Location"], c.location);
    EXPECT_TRUE(res.body().empty());
  }
}

TEST(FrontDoor, AbsoluteFormAndEscapedTargetsRouteOnTheirPath) {
  TestServer srv;
  EXPECT_EQ(request(srv.port(), "GET", "http://example.test/api/state").result_int(), 200);
  // %61 is the letter a, so this is /api/state once decoded. In the next request zz is not
  // hexadecimal, and the target is refused rather than looked up.
  EXPECT_EQ(request(srv.port(), "GET", "/api/st%61te").result_int(), 200);
  EXPECT_EQ(request(srv.port(), "GET", "/api/st%zzte").result_int(), 400);
}

TEST(FrontDoor, JSONRepliesEscapeMarkup) {
  TestServer srv;
  srv.hub().Push("", "<b>", "a & b", 0, false);
  const auto body = request(srv.port(), "GET", "/api/state").body();
  // The raw string searches for the escape sequences themselves. A JSON parser turns them back
  // into the same characters, but no markup appears in the reply's bytes.
  EXPECT_NE(body.find(R"("question":"\u003cb\u003e")"), std::string::npos);
  EXPECT_NE(body.find(R"("answer":"a \u0026 b")"), std::string::npos);
}

// The page's paths are the names of the files it is given: each is served, and
// nothing else.
TEST(NewServer, CustomAssetSet) {
  // The options hold a pointer to this set, so it is declared before the server and outlives it.
  const AssetSet assets{{"index.html", "<p>hi</p>"}, {"lib/extra.js", "x()"}};
  test_support::TestServerOptions opt;
  opt.assets = &assets;
  TestServer srv(opt);
  EXPECT_EQ(request(srv.port(), "GET", "/").body(), "<p>hi</p>");
  EXPECT_EQ(request(srv.port(), "GET", "/lib/extra.js").body(), "x()");
  EXPECT_EQ(request(srv.port(), "GET", "/index.html").result_int(), 301);
  // A custom set replaces the built-in files, so /app.js is gone. Folders have no listing, and a
  // file in one is not found by its bare name.
  for (const char* path : {"/app.js", "/lib/", "/lib", "/extra.js"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(request(srv.port(), "GET", path).result_int(), 404);
  }
}

}  // namespace
}  // namespace corvelanter
