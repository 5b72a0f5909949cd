#include "platform/lan.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "core/version.hpp"
#include "platform/lan_order.hpp"

namespace corvelanter {
namespace {

// The IPv4 form of an interface address: 4 bytes as they are, 16 bytes only in the
// IPv4-mapped form ::ffff:a.b.c.d. Plain IPv6 is never shown: the assistant is
// configured with an IPv4 address.
std::optional<std::array<std::uint8_t, 4>> toIPv4(const std::vector<std::uint8_t>& ip) {
  if (ip.size() == 4) return std::array<std::uint8_t, 4>{ip[0], ip[1], ip[2], ip[3]};
  if (ip.size() != 16) return std::nullopt;
  for (std::size_t i = 0; i < 10; ++i) {
    if (ip[i] != 0) return std::nullopt;
  }
  if (ip[10] != 0xFF || ip[11] != 0xFF) return std::nullopt;
  return std::array<std::uint8_t, 4>{ip[12], ip[13], ip[14], ip[15]};
}

}  // namespace

std::optional<int> lookupServicePort(std::string_view name) {
  // A NUL would cut the name short in the C call and match a different service.
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  return systemServicePort(std::string(name));
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
  if (text.empty()) return 0;
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Leading zeros are fine; past the port range it stops, so a long digit string
    // cannot overflow.
    long n = 0;
    for (char c : text) {
      n = n * 10 + (c - '0');
      if (n > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(n);
  }
  const std::optional<int> service = lookupServicePort(text);
  if (!service || *service < 0 || *service > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*service);
}

std::vector<std::string> lanURLsFrom(const std::vector<NetworkInterface>& interfaces, int port) {
  std::vector<LANCandidate> candidates;
  candidates.reserve(4);  // a typical machine has one or two LAN addresses
  for (const NetworkInterface& ifc : interfaces) {
    if (!ifc.up || ifc.loopback || !ifc.addressesReadable) continue;
    for (const InterfaceAddress& addr : ifc.addresses) {
      if (!addr.unicastWithMask) continue;
      const auto v4 = toIPv4(addr.ip);
      if (!v4 || (*v4)[0] == 127) continue;
      candidates.push_back({*v4, ifc.holdsDefaultRoute});
    }
  }
  return orderedLANURLs(candidates, port);
}

std::vector<std::string> LANAddresses(const ListenAddress& listenAddr) {
  const auto interfaces = enumerateInterfaces();
  if (!interfaces) return {};
  return lanURLsFrom(*interfaces, portOfAddr(listenAddr.port));
}

int portOfAddr(std::uint16_t listenerPort) { return listenerPort == 0 ? kDefaultPort : listenerPort; }

}  // namespace corvelanter
