#pragma once
// Serving a handler below a path prefix, and the redirect it and the router share.
//
// A handler mounted at "/PREFIX" answers "/PREFIX/x" exactly as it answers "/x".
// The handler's own redirects would point at the plain path and lose the prefix, so
// the two that a mounted path can need are answered here with the prefix kept:
// "/PREFIX" alone (as a page it needs its slash, so that relative URLs resolve below
// the prefix) and a rest that is not in clean form.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/exchange.hpp"
#include "http/http_server.hpp"

namespace corvelanter::http {

// A path split after its first segment: "/a/b/c" is "a" and "/b/c"; "/a" is "a" and "".
struct FirstSegment {
  std::string_view segment;
  std::string_view rest;
};
FirstSegment splitFirstSegment(std::string_view path);

// Answers with a redirect to `location` (escaped already), the request's query
// carried along.
asio::awaitable<void> redirectKeepingQuery(Exchange& ex, Status status, std::string location);

// Serves the request through `next` as if it had been sent for `rest`, the part of
// its path after `prefix` ("/" and the first segment, as splitFirstSegment cuts it).
asio::awaitable<void> serveMounted(Exchange& ex, std::string_view prefix, std::string_view rest,
                                   const RequestHandler& next);

}  // namespace corvelanter::http
