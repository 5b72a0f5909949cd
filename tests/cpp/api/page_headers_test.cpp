#include "api/page_headers.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/test_server.hpp"

namespace corvelanter {
namespace {

using test_support::request;
using test_support::TestServer;

// Written out rather than taken from the header: a change to the policy should be
// a change someone makes on purpose, here as well.
constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src http: https:; "
    "media-src 'self'; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
    "object-src 'none'; form-action 'none'";

// The refusal of a page path without the token is a page of its own: nothing in
// it runs or loads, and its one style sheet is inline.
constexpr std::string_view kRefusalPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'; "
    "object-src 'none'; form-action 'none'";

const std::string kToken = "page-headers-token-0123";

// The page, its assets and the page path's other answers carry the policy, with or
// without a token (the refusal of a request without it, its own); the API's JSON
// replies are no page and do not.
TEST(PageHeaders, OnThePageAndItsAssetsWithOrWithoutAToken) {
  for (const bool withToken : {false, true}) {
    SCOPED_TRACE(withToken ? "with a token" : "without a token");
    test_support::TestServerOptions opt;
    if (withToken) opt.token = kToken;
    TestServer srv(opt);
    const std::string prefix = withToken ? "/" + kToken : "";
    struct Case {
      std::string target;
      int status;
    };
    const Case cases[] = {
        {prefix + "/", 200},
        {prefix + "/app.js", 200},
        {prefix + "/markdown.js", 200},
        {prefix + "/styles.css", 200},
        // The code colouring's worker and the library it loads, from their own paths.
        {prefix + "/highlight-worker.js", 200},
        {prefix + "/vendor/highlight.min.js", 200},
        {prefix + "/vendor/", 404},
        {prefix + "/index.html", 301},
        {prefix + "/missing.js", 404},
        {withToken ? "/" : "/-", withToken ? 401 : 404},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.target);
      const auto res = request(srv.port(), "GET", c.target);
      EXPECT_EQ(res.result_int(), c.status);
      EXPECT_EQ(res["Content-Security-Policy"], c.status == 401 ? kRefusalPolicy : kPolicy);
      EXPECT_EQ(res["Referrer-Policy"], "no-referrer");
      EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
    }
    const auto api = request(srv.port(), "GET", prefix + "/api/state");
    EXPECT_EQ(api.result_int(), 200);
    EXPECT_EQ(api.count("Content-Security-Policy"), 0u);
  }
}

}  // namespace
}  // namespace corvelanter
