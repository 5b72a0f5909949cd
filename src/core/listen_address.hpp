#pragma once
// The listen address (-addr), read once at start (readListenAddress in
// platform/entry_address.hpp) into the facts everything after it asks for: the
// host to bind, the port, and who can reach the listener. The listener, the
// banner, the health reply (and through it the page) and the probe of a running
// copy all take this value, so none of them reads the text again.

#include <cstdint>
#include <optional>
#include <string>

#include "core/version.hpp"

namespace corvelanter {

// Who can reach a listener, decided by its host.
enum class Reach {
  LAN,           // every interface (":10087", "0.0.0.0:…", "[::]:…"): any computer on the network
  OneHost,       // one non-loopback address: computers that can reach it
  ThisComputer,  // a loopback address (127.x, localhost, [::1]): programs on this computer only
};

struct ListenAddress {
  std::string text = kDefaultAddr;    // as given: what the log names
  std::string host;                   // to bind, without brackets; empty binds every interface
  std::uint16_t port = kDefaultPort;  // 0: a free port the system picks
  Reach reach = Reach::LAN;

  // The host when it names one specific address; nullopt for every interface.
  std::optional<std::string> specificHost() const;
  // The host as it goes into a URL: the specific host, with "localhost" as
  // 127.0.0.1 (the listener binds the IPv4 loopback for that name, and a client
  // that resolves it to ::1 first would find nothing there) and an IPv6 address in
  // square brackets; 127.0.0.1 for every interface.
  std::string urlHost() const;
  // The same listener on its actual port, its text as the health reply's
  // addresses are made from: ":PORT" for every interface, "HOST:PORT" for one host
  // ("[v6]:PORT").
  ListenAddress boundTo(std::uint16_t actualPort) const;

  bool operator==(const ListenAddress&) const = default;
};

}  // namespace corvelanter
