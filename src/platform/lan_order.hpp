#pragma once
// Which LAN address to offer first. A laptop often has several: the Wi-Fi or
// Ethernet address the other device shares a network with, and addresses of
// virtual switches (WSL, Hyper-V, Docker) or a self-assigned 169.254.x address
// that nothing else can reach. The user copies the first line, so it should be
// the one most likely to work.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvelanter {

using IPv4 = std::array<std::uint8_t, 4>;

// Best first: the interface that holds the default route (where traffic to other
// networks goes, so almost always the network the user is on), then the private
// ranges, then everything else, and self-assigned link-local addresses last.
enum class AddressPreference { DefaultRoute = 0, Private = 1, Other = 2, LinkLocal = 3 };

AddressPreference preferenceOf(const IPv4& ip, bool onDefaultRouteInterface);

struct LANCandidate {
  IPv4 ip{};
  bool onDefaultRouteInterface = false;
};

// "http://a.b.c.d:port" for each candidate, by preference and within one
// preference in plain text order; an address listed twice keeps its best place.
std::vector<std::string> orderedLANURLs(const std::vector<LANCandidate>& candidates, int port);

// The interface of the default IPv4 route in a Linux /proc/net/route table (the
// one with the lowest metric when there are several); nullopt when there is none.
std::optional<std::string> defaultRouteInterface(std::string_view procNetRoute);

}  // namespace corvelanter
