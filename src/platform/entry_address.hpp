#pragma once
// The address to enter: which base URLs the user is told to type into the
// assistant, and where the local page is, both decided by the listen address. The
// banner, the health reply (and through it the page) and the probe of a running copy
// all ask here, so they never disagree.
//   - every interface (":10087", "0.0.0.0:…", "[::]:…"): the computer's LAN addresses;
//   - one specific non-loopback host (-addr 192.168.1.5:10087): only that host
//     answers, so it is the one address;
//   - a loopback host (127.x, localhost, [::1]): nothing on the network can connect;
//     the one address is the loopback URL, and no LAN address is offered.
// No URL here carries an access token: callers that may show it add it themselves.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/listen_address.hpp"

namespace corvelanter {

// The listen address read from its text ("host:port", ":port", "[v6]:port"; the
// port in digits or a service name, empty for a free port), or, when it cannot be
// read, the whole message the listener gives for it ("listen tcp <text>: address
// <text>: missing port in address", "... address <port>: unknown port"). The one
// reading of the text: everything after it takes the value.
struct ListenAddressReading {
  std::optional<ListenAddress> address;
  std::string error;  // when there is no address
};
ListenAddressReading readListenAddress(std::string_view text);

// For text that readListenAddress cannot read, a line that says what to type
// instead ("提示: 只给端口时前面要加冒号: -addr :10087"); none for readable text.
std::optional<std::string> listenAddressHint(std::string_view text);

// True when host is an IPv4 or IPv6 loopback address ("127.x.y.z", "::1") or "localhost".
bool isLoopbackHost(std::string_view host);

struct EntryAddresses {
  Reach reach = Reach::LAN;
  // Base URLs "http://HOST:PORT" (no path), best first. Empty only for Reach::LAN
  // on a computer without a usable LAN address.
  std::vector<std::string> urls;
};

// The base URLs to enter for a listener bound at `bound` (ListenAddress::boundTo).
// For every interface it enumerates the interfaces present now (LANAddresses).
EntryAddresses entryAddresses(const ListenAddress& bound);

// "http://HOST:PORT" (no path) where this computer reaches a listener bound at
// `bound`: the specific host when there is one, else 127.0.0.1. The page's own
// address, with the token, is a PageAddress (startup/page_address.hpp).
std::string localBaseURL(const ListenAddress& bound);

}  // namespace corvelanter
