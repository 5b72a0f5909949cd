#include "api/access.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api/page_headers.hpp"
#include "api/token_page.hpp"
#include "support/test_server.hpp"
#include "support/wire.hpp"

namespace corvelanter {
namespace {

using test_support::request;
using test_support::TestServer;

// 24 characters, every kind the alphabet allows.
const std::string kToken = "Tok3n-with_all-KINDS-0x9";
// Differs only in the first character.
const std::string kWrongToken = "tok3n-with_all-KINDS-0x9";
// Same length, differs only in the last character: a comparison that stops early
// or looks only at a prefix lets this one in.
const std::string kLastCharWrong = "Tok3n-with_all-KINDS-0x8";
// The token without its last character: a prefix match lets this one in.
const std::string kTokenShort = kToken.substr(0, kToken.size() - 1);

const std::string kRefusedJSON = std::string(R"({"ok":false,"error":"需要访问口令"})") + "\n";

TEST(CheckToken, AcceptsLongEnoughTokensOfTheURLSafeAlphabet) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"the word auto", "auto", true},
      {"exactly 16 characters", "abcdefghijklmnop", true},
      {"every kind of character", kToken, true},
      {"long",
       [] {
         std::string t;
         for (int i = 0; i < 25; ++i) t += "abcdefgh";
         return t;
       }(),
       true},
      {"exactly 8 different characters", "abcdefghabcdefgh", true},
      {"one character repeated", "aaaaaaaaaaaaaaaa", false},
      {"7 different characters, long", "abcdefgabcdefgabcdefgabcdefg", false},
      {"a keyboard row twice", "qwertyqwertyqwerty", false},
      {"15 characters", "abcdefghijklmno", false},
      {"empty", "", false},
      {"auto in capitals is no keyword", "AUTO", false},
      {"a slash would split the path", "abcdefghijklmnop/", false},
      {"a dot", "abcdefghijklmnop.", false},
      {"a percent sign", "abcdefgh%20ijklmnop", false},
      {"a space", "abcdefgh ijklmnop", false},
      {"a plus", "abcdefgh+ijklmnop", false},
      {"non-ASCII", "abcdefghijklmnop口令", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reason = checkToken(c.text);
    EXPECT_EQ(!reason.has_value(), c.ok) << reason.value_or("");
    if (reason) {
      EXPECT_FALSE(reason->empty());
    }
  }
}

TEST(TokensEqual, OnlyTheSameTextMatches) {
  struct Case {
    std::string given;
    bool equal;
  };
  const Case cases[] = {
      {kToken, true},        {kWrongToken, false}, {kLastCharWrong, false}, {kTokenShort, false},
      {kToken + "x", false}, {"", false},          {kToken + '\0', false},  {std::string(24, 'T'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(tokensEqual(kToken, c.given), c.equal);
  }
  EXPECT_TRUE(tokensEqual("", ""));
}

// 64 draws of 24 characters: every character of the alphabet shows up unless the
// mapping from random bytes is skewed (the chance that one is missing by luck is
// about 1 in 400 million), and no two draws are the same.
TEST(NewRandomToken, DrawsFreshTokensOverTheWholeAlphabet) {
  std::set<std::string> tokens;
  std::set<char> seen;
  for (int i = 0; i < 64; ++i) {
    const RandomToken drawn = NewRandomToken();
    ASSERT_FALSE(drawn.error.has_value()) << *drawn.error;
    EXPECT_EQ(drawn.token.size(), kRandomTokenLength);
    EXPECT_EQ(checkToken(drawn.token), std::nullopt) << drawn.token;
    tokens.insert(drawn.token);
    seen.insert(drawn.token.begin(), drawn.token.end());
  }
  EXPECT_EQ(tokens.size(), 64u);
  EXPECT_EQ(seen.size(), 64u);
}

// ---------------------------------------------------------------- the real server

test_support::TestServerOptions withToken() {
  test_support::TestServerOptions opt;
  opt.token = kToken;
  return opt;
}

// How a request shows (or fails to show) the token.
struct Form {
  const char* name;
  std::string prefix;         // put before the plain path
  std::string query;          // put after it, with "?"; empty: none
  std::string authorization;  // the Authorization header; empty: none
  bool admitted;
};

const std::vector<Form>& forms() {
  static const std::vector<Form> all = {
      {"prefix", "/" + kToken, "", "", true},
      {"header", "", "", "Bearer " + kToken, true},
      {"header, scheme in any case, two spaces", "", "", "bEARER  " + kToken, true},
      {"no token", "", "", "", false},
      {"wrong prefix", "/" + kWrongToken, "", "", false},
      {"wrong header", "", "", "Bearer " + kWrongToken, false},
      {"prefix wrong in the last character", "/" + kLastCharWrong, "", "", false},
      {"header wrong in the last character", "", "", "Bearer " + kLastCharWrong, false},
      {"prefix one character short", "/" + kTokenShort, "", "", false},
      {"header one character short", "", "", "Bearer " + kTokenShort, false},
      {"header without scheme", "", "", kToken, false},
      {"header with another scheme", "", "", "Basic " + kToken, false},
      {"token in the query", "", "token=" + kToken, "", false},
  };
  return all;
}

struct RouteCase {
  const char* method;
  const char* path;
  const char* body;
  int status;  // with the token, exactly as the open server answers
  bool api;    // refused with the JSON envelope and cross-origin headers
};

// Every route of the server, in an order that changes the board only at the end
// (so a refused request that got through would show in the board).
const RouteCase kRoutes[] = {
    {"GET", "/api/state", "", 200, true},
    {"GET", "/api/health", "", 200, true},
    {"GET", "/api/events", "", 200, true},
    {"PUT", "/api/push", "{}", 405, true},
    {"GET", "/api/nothing", "", 404, true},
    {"GET", "/", "", 200, false},
    {"GET", "/app.js", "", 200, false},
    {"GET", "/markdown.js", "", 200, false},
    {"GET", "/styles.css", "", 200, false},
    {"GET", "/index.html", "", 301, false},
    {"GET", "/nothing.js", "", 404, false},
    {"POST", "/api/push", R"({"answer":"pushed"})", 200, true},
    {"POST", "/api/control", R"({"accepting":false})", 200, true},
    {"POST", "/api/clear", "", 200, true},
};

// The reply to one request. An admitted event stream never ends: its reply is the
// stream's header, once its first event has come.
test_support::Response send(std::uint16_t port, const RouteCase& r, const Form& f) {
  std::string target = f.prefix + r.path;
  if (!f.query.empty()) target += "?" + f.query;
  std::string headers;
  if (!f.authorization.empty()) headers = "Authorization: " + f.authorization + "\r\n";
  if (std::string_view(r.path) == "/api/events" && f.admitted) {
    test_support::EventReader follower(port, target, headers);
    test_support::Response res = follower.header();
    if (!follower.next()) res.result(http::Status::internal_server_error);
    return res;
  }
  test_support::Connection conn(port);
  conn.send(test_support::rawRequest(r.method, target, r.body, headers));
  auto res = conn.readResponse();
  if (!res) throw std::runtime_error("no response to " + target);
  return std::move(*res);
}

TEST(AccessToken, EveryRouteInEveryForm) {
  const AssetSet& files = webFiles();
  for (const Form& f : forms()) {
    SCOPED_TRACE(f.name);
    TestServer srv(withToken());
    srv.hub().Push("", "q", "on the board", 0, false);
    const std::string before = srv.hub().Snapshot()->json();
    for (const RouteCase& r : kRoutes) {
      SCOPED_TRACE(std::string(r.method) + " " + r.path);
      const auto res = send(srv.port(), r, f);
      if (!f.admitted) {
        EXPECT_EQ(res.result_int(), 401);
        EXPECT_EQ(res["WWW-Authenticate"], "Bearer");
        EXPECT_EQ(res["Connection"], "close");
        EXPECT_EQ(res["Cache-Control"], "no-store");
        EXPECT_EQ(res.body().find(kToken), std::string::npos);
        if (r.api) {
          EXPECT_EQ(res.body(), kRefusedJSON);
          EXPECT_EQ(res["Content-Type"], "application/json; charset=utf-8");
          EXPECT_EQ(res["Access-Control-Allow-Origin"], "*");
          EXPECT_EQ(res["Access-Control-Allow-Headers"], "Content-Type");
        } else {
          // A page a phone can read: a viewport, and where the right address comes from.
          EXPECT_EQ(res["Content-Type"], "text/html; charset=utf-8");
          EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
          EXPECT_EQ(res["Content-Security-Policy"], kTokenRequiredPagePolicy);
          for (const char* needed :
               {R"(name="viewport" content="width=device-width)", "访问口令", "二维码", "显示电脑"})
            EXPECT_NE(res.body().find(needed), std::string::npos) << needed;
          EXPECT_EQ(res.count("Access-Control-Allow-Origin"), 0u);
        }
        continue;
      }
      EXPECT_EQ(res.result_int(), r.status) << res.body();
      const std::string path = r.path;
      if (r.status == 200 && !r.api) {
        const std::string asset = "web/" + (path == "/" ? std::string("index.html") : path.substr(1));
        EXPECT_EQ(res.body(), files.at(asset));
      }
      if (path == "/index.html") {
        EXPECT_EQ(res["Location"], "./");  // relative: stays under the prefix
      }
      if (path == "/api/push" && r.status == 200) {
        EXPECT_NE(res.body().find(R"("accepted":true)"), std::string::npos) << res.body();
      }
      if (path == "/api/health") {
        EXPECT_EQ(res.body().find(kToken), std::string::npos) << res.body();
      }
    }
    const SnapshotRef after = srv.hub().Snapshot();
    if (f.admitted) {
      EXPECT_FALSE(after->accepting);     // the control request got through
      EXPECT_TRUE(after->items.empty());  // and so did the clear
    } else {
      EXPECT_EQ(after->json(), before);  // nothing got through
    }
    EXPECT_TRUE(test_support::eventually([&] { return srv.hub().SubscriberCount() == 0; }));
  }
}

// The base URL the banner shows has no trailing slash; as a page it is sent on to
// its folder form so the page's relative URLs stay below the token. Redirects to a
// path's clean form keep the token too.
TEST(AccessToken, RedirectsKeepThePrefix) {
  TestServer srv(withToken());
  const std::string p = "/" + kToken;
  struct Case {
    std::string target;
    int status;
    std::string location;
  };
  const Case cases[] = {
      {p, 307, p + "/"},
      {p + "?x=1", 307, p + "/?x=1"},
      {p + "/api//state", 307, p + "/api/state"},
      {p + "/./app.js?v=2", 307, p + "/app.js?v=2"},
      {p + "//", 307, p + "/"},
      {p + "/index.html?a", 301, "./?a"},
      {"/" + kWrongToken, 401, ""},
      {"/" + kLastCharWrong + "?x=1", 401, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const auto res = request(srv.port(), "GET", c.target);
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_EQ(res["Location"], c.location);
  }
}

// Browsers send a preflight without credentials, so it is answered as always;
// the request that follows is what needs the token.
TEST(AccessToken, PreflightStays204) {
  TestServer srv(withToken());
  struct Case {
    std::string target;
    std::string authorization;
  };
  const Case cases[] = {
      {"/api/push", ""},
      {"/api/push", "Bearer " + kToken},
      {"/" + kToken + "/api/push", ""},
      {"/" + kToken + "/api/events", ""},
      {"/" + kWrongToken + "/api/clear", ""},
      {"/api/nothing/here", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.authorization);
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.authorization.empty()) headers.emplace_back("Authorization", c.authorization);
    const auto res = request(srv.port(), "OPTIONS", c.target, {}, headers);
    test_support::expectPreflightAnswer(res);
  }
  // OPTIONS on a page path is an ordinary request for the page: it needs the token.
  EXPECT_EQ(request(srv.port(), "OPTIONS", "/").result_int(), 401);
  EXPECT_EQ(request(srv.port(), "OPTIONS", "/" + kToken + "/").result_int(), 200);
  EXPECT_EQ(srv.hub().Snapshot()->sequence, 0);
}

TEST(AccessToken, EventStreamUnderThePrefix) {
  TestServer srv(withToken());
  test_support::EventReader follower(srv.port(), "/" + kToken + "/api/events");
  EXPECT_EQ(follower.header().result_int(), 200);
  EXPECT_EQ(follower.header()["Content-Type"], "text/event-stream; charset=utf-8");
  ASSERT_TRUE(follower.next());  // the board as it is
  const auto pushed =
      request(srv.port(), "POST", "/" + kToken + "/api/push", R"({"id":"a","answer":"through the prefix"})");
  ASSERT_EQ(pushed.result_int(), 200);
  const auto event = follower.next();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, "state");
  EXPECT_NE(event->data.find("through the prefix"), std::string::npos) << event->data;
}

// The favicon is asked for at the root by the browser itself, and its reply is an
// empty 204 that tells nothing.
TEST(AccessToken, FaviconStaysOpen) {
  TestServer srv(withToken());
  EXPECT_EQ(request(srv.port(), "GET", "/favicon.ico").result_int(), 204);
  EXPECT_EQ(request(srv.port(), "GET", "/" + kToken + "/favicon.ico").result_int(), 204);
}

TEST(AccessToken, WithoutATokenTheServerIsOpen) {
  TestServer srv;
  EXPECT_EQ(request(srv.port(), "GET", "/api/state").result_int(), 200);
  EXPECT_EQ(request(srv.port(), "POST", "/api/push", R"({"answer":"x"})").result_int(), 200);
  EXPECT_EQ(request(srv.port(), "GET", "/").result_int(), 200);
}

}  // namespace
}  // namespace corvelanter
