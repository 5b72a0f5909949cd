#pragma once
// The headers that lock the display page down in the browser. The page shows text
// that anyone who may push has written, so even if the renderer let markup
// through, the browser itself must refuse to run it, to load it into a frame
// elsewhere, or to tell pushed images where the display lives.

#include <string_view>

#include "http/fields.hpp"

namespace corvelanter {

// Only our own scripts and styles (no inline script, no inline style attributes),
// images from anywhere over http and https (answers may show them), connections to
// our own origin only (the API and the event stream), media from our own origin
// only (the muted video that keeps a phone's screen on), and nothing else: no
// plugins, no <base> to redirect relative URLs, no framing by other pages.
inline constexpr std::string_view kPageContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src http: https:; "
    "media-src 'self'; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
    "object-src 'none'; form-action 'none'";

// Sets Content-Security-Policy, Referrer-Policy (no-referrer, so a pushed image
// cannot learn the display's address) and X-Content-Type-Options (nosniff),
// replacing any earlier values.
void setPageSecurityHeaders(http::Fields& headers);

}  // namespace corvelanter
