#include "http/target.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace corvelanter::http {
namespace {

// The router asks isCleanPath instead of building the clean form; the two must
// agree on every path, or a path would be served that should be redirected (or
// redirected to itself forever).
TEST(Target, IsCleanPathAgreesWithCleanPath) {
  const std::string_view paths[] = {
      "",         "/",         "//",         "///",        "/a",          "/a/",         "/a//",
      "//a",      "/a//b",     "/a/b/",      ".",          "/.",          "/..",         "/./",
      "/../",     "/a/.",      "/a/..",      "/a/./b",     "/a/../b",     "/a/b/..",     "/.a",
      "/..a",     "/a.",       "/a..",       "/...",       "/a/.../",     "a",           "a/",
      "api/push", "/api/push", "/api/push/", "/api//push", "/api/./push", "/index.html", "/x/../index.html",
      "/%2e",     "/ a",       "/a/ /",      "/a/\\../b",  "/TOKEN/",
  };
  for (const std::string_view p : paths) {
    SCOPED_TRACE(std::string("path \"") + std::string(p) + "\"");
    EXPECT_EQ(isCleanPath(p), cleanPath(p) == p);
  }
}

}  // namespace
}  // namespace corvelanter::http
