#pragma once
// When the port is taken, is it taken by a corvelanter? Usually it is: the user
// started the program a second time (a double-click on the exe while the first
// copy still runs). Then the useful answer is the page of the one that runs. A copy
// with an access token refuses the plain question with its own 401, which tells it
// apart from anything else on the port; given the same token, it answers.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/listen_address.hpp"
#include "startup/page_address.hpp"

namespace corvelanter {

// True when a raw HTTP response is a 200 with a health reply of ours
// ({"ok":true,"app":"corvelanter",...}).
bool isCorvelanterHealthResponse(std::string_view response);

// True when a raw HTTP response is our refusal for want of the access token: a
// 401 with "WWW-Authenticate: Bearer" and {"ok":false,"error":"需要访问口令"}.
bool isCorvelanterTokenRefusal(std::string_view response);

struct RunningCopy {
  enum class Kind {
    Open,        // no access token: its page is `page`
    SameToken,   // the token we were given: its page is `page`, with the token
    OtherToken,  // a token we were not given: only its own console shows the page
  };
  Kind kind = Kind::Open;
  std::optional<PageAddress> page;  // none for OtherToken
};

// Asks GET /api/health at the host and port of the listen address (127.0.0.1 when
// it names every interface; the default port for port 0), and again under the
// token when one is given and the copy asks for one. Nullopt when nothing, or
// something else, answered within the bound.
std::optional<RunningCopy> runningCorvelanter(const ListenAddress& listenAddr, std::string_view token = {},
                                              std::chrono::milliseconds bound = std::chrono::milliseconds(1500));

}  // namespace corvelanter
