#pragma once
// Opening the page at start without piling up tabs. A display page left open from
// an earlier run keeps reconnecting its event stream, and browsers allow only six
// connections per host: after a few restarts, each opening one more tab, the new
// tab's requests queue behind the old streams and its buttons seem dead. So the
// browser is asked only when no page has come back on its own shortly after start.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "board/hub.hpp"
#include "startup/page_address.hpp"

namespace corvelanter {

// Long enough for a browser's event-stream retry (about 3 seconds) to come round.
inline constexpr std::chrono::milliseconds kReconnectGrace{4000};

enum class StartPage { Reconnected, Opened, Stopped };

// Waits up to `grace` for a follower of the hub's event stream. When one comes,
// logs that a page reconnected and opens nothing; otherwise logs that it opens the
// page (its shown URL, with an access token left out) and calls open(page.url()).
// Stopped when `stop` is requested first.
StartPage openPageUnlessReconnected(const Hub& hub, const PageAddress& page, std::chrono::milliseconds grace,
                                    std::stop_token stop, const std::function<void(const std::string&)>& open);

}  // namespace corvelanter
