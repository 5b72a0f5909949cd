#pragma once
// Which addresses this computer can be reached at on the LAN, and reading ports.
// Interface enumeration and service-name lookup are platform
// code (lan_posix.cpp, lan_windows.cpp); the rules applied to their results are here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/listen_address.hpp"

namespace corvelanter {

struct InterfaceAddress {
  // Only unicast interface addresses that carry a network mask count; other
  // kinds of entry the system reports are kept here so the rules can skip them.
  bool unicastWithMask = true;
  std::vector<std::uint8_t> ip;  // 4 or 16 bytes; anything else is skipped
};

struct NetworkInterface {
  bool up = false;
  bool loopback = false;
  bool addressesReadable = true;   // false when the system could not list them
  bool holdsDefaultRoute = false;  // the IPv4 default route goes out through it
  std::vector<InterfaceAddress> addresses;
};

// The system's interfaces in the order it gives them; nullopt when enumeration fails.
std::optional<std::vector<NetworkInterface>> enumerateInterfaces();

// The port of a TCP service name from the system's service database ("http" -> 80).
std::optional<int> lookupServicePort(std::string_view name);
// The platform's part of lookupServicePort, for a name that is not empty and holds
// no NUL (lookupServicePort checks both).
std::optional<int> systemServicePort(const std::string& name);

// The port a port text names: decimal digits (0 to 65535), a service name, or the
// empty text for 0 (any free port). The one reading of a port, for listening and
// for the addresses shown alike.
std::optional<std::uint16_t> parsePort(std::string_view text);

// "http://a.b.c.d:port" for every IPv4 (or IPv4-mapped) non-loopback address of every
// up, non-loopback interface; best first (see lan_order.hpp), without duplicates.
std::vector<std::string> lanURLsFrom(const std::vector<NetworkInterface>& interfaces, int port);

// lanURLsFrom over the interfaces present now, with the port of the listen address
// (portOfAddr). Never fails: with no interface it is an empty list. Safe to call
// from any thread.
std::vector<std::string> LANAddresses(const ListenAddress& listenAddr);

// The port of the listener's actual local address, or the default port for port 0.
int portOfAddr(std::uint16_t listenerPort);

}  // namespace corvelanter
