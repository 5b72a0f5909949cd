/*
 * Writes three fixed browser restrictions into a reply's headers; repeating the call changes
 * nothing.
 */
#include "api/page_headers.hpp"

namespace corvelanter {

void setPageSecurityHeaders(http::Fields& headers) {
  headers.set("Content-Security-Policy", kPageContentSecurityPolicy);
  headers.set("Referrer-Policy", "no-referrer");
  headers.set("X-Content-Type-Options", "nosniff");
}

}  // namespace corvelanter
