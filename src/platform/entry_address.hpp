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

namespace corvelanter {

enum class Reach {
  LAN,           // every interface: any computer on the network
  OneHost,       // one non-loopback address: computers that can reach it
  ThisComputer,  // a loopback address: programs on this computer only
};

struct EntryAddresses {
  Reach reach = Reach::LAN;
  // Base URLs "http://HOST:PORT" (no path), best first. Empty only for Reach::LAN
  // on a computer without a usable LAN address.
  std::vector<std::string> urls;
};

// The host part of the listen address when it names one specific address to
// bind; nullopt for every interface (":10087", "0.0.0.0:…", "[::]:…") and for a
// listen address that has no host:port form.
std::optional<std::string> specificListenHost(std::string_view listenAddr);

// True when host is an IPv4 or IPv6 loopback address ("127.x.y.z", "::1") or "localhost".
bool isLoopbackHost(std::string_view host);

// The base URLs to enter for a listener on listenAddr whose actual port is port.
// For every interface it enumerates the interfaces present now (LANAddresses).
EntryAddresses entryAddresses(std::string_view listenAddr, int port);

// "http://HOST:PORT/" for the local page: the specific host when there is one,
// else 127.0.0.1.
std::string localPageURL(std::string_view listenAddr, int port);

// The listen address with the listener's actual port in place of the one asked
// for: ":PORT" for every interface, "HOST:PORT" for one host ("[v6]:PORT"). What
// the health endpoint is given, so that it answers with the same addresses as the
// banner.
std::string boundListenAddress(std::string_view listenAddr, int port);

}  // namespace corvelanter
