// winsock2.h must come before windows.h, and windows.h before iphlpapi.h: each
// stands in a block of its own, so sorting keeps that order.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <iphlpapi.h>

#include <cstring>
#include <string>

#include "platform/lan.hpp"

namespace corvelanter {
namespace {

// Winsock calls fail until WSAStartup; it is reference counted, so a session per
// lookup is cheap and leaves any other user of Winsock undisturbed.
class WinsockSession {
 public:
  WinsockSession() {
    WSADATA data{};
    ok_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockSession() {
    if (ok_) WSACleanup();
  }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

std::optional<std::vector<std::uint8_t>> ipOf(const SOCKADDR* sa) {
  if (sa == nullptr) return std::nullopt;
  if (sa->sa_family == AF_INET) {
    sockaddr_in sin{};
    std::memcpy(&sin, sa, sizeof sin);
    std::vector<std::uint8_t> ip(4);
    std::memcpy(ip.data(), &sin.sin_addr, 4);
    return ip;
  }
  if (sa->sa_family == AF_INET6) {
    sockaddr_in6 sin6{};
    std::memcpy(&sin6, sa, sizeof sin6);
    std::vector<std::uint8_t> ip(16);
    std::memcpy(ip.data(), &sin6.sin6_addr, 16);
    return ip;
  }
  return std::nullopt;
}

// The index of the interface that traffic to the wider internet leaves by (a
// routing-table lookup; nothing is sent); none when there is no such route.
std::optional<IF_INDEX> defaultRouteInterfaceIndex() {
  DWORD index = 0;
  // Any address outside the local networks will do; 8.8.8.8 in network byte order.
  const IPAddr somewhereElse = htonl(0x08080808);
  if (GetBestInterface(somewhereElse, &index) != NO_ERROR) return std::nullopt;
  return static_cast<IF_INDEX>(index);
}

}  // namespace

std::optional<std::vector<NetworkInterface>> enumerateInterfaces() {
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
  // The size the documentation suggests for a first try; the call tells us the size
  // it needs, and an adapter can appear between two calls, hence a few rounds.
  ULONG size = 15 * 1024;
  constexpr int kAttempts = 4;
  // ULONGLONG elements keep the records suitably aligned.
  std::vector<ULONGLONG> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < kAttempts && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.assign(size / sizeof(ULONGLONG) + 1, 0);
    size = static_cast<ULONG>(buf.size() * sizeof(ULONGLONG));
    rc = GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc == ERROR_NO_DATA) return std::vector<NetworkInterface>{};
  if (rc != ERROR_SUCCESS) return std::nullopt;

  const std::optional<IF_INDEX> routeIndex = defaultRouteInterfaceIndex();
  std::vector<NetworkInterface> interfaces;
  for (const IP_ADAPTER_ADDRESSES* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr;
       a = a->Next) {
    NetworkInterface ifc;
    ifc.up = a->OperStatus == IfOperStatusUp;
    ifc.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    ifc.holdsDefaultRoute = routeIndex && a->IfIndex == *routeIndex;
    // Unicast entries carry their prefix length, which is their network mask.
    for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      if (auto ip = ipOf(u->Address.lpSockaddr)) {
        InterfaceAddress addr;
        addr.ip = std::move(*ip);
        ifc.addresses.push_back(std::move(addr));
      }
    }
    interfaces.push_back(std::move(ifc));
  }
  return interfaces;
}

std::optional<int> systemServicePort(const std::string& name) {
  const WinsockSession winsock;
  if (!winsock.ok()) return std::nullopt;
  // The record lives in per-thread storage, so concurrent lookups do not collide.
  const servent* found = getservbyname(name.c_str(), "tcp");
  if (found == nullptr) return std::nullopt;
  return ntohs(static_cast<u_short>(found->s_port));
}

}  // namespace corvelanter
