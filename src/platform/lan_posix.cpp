#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/lan.hpp"
#include "platform/lan_order.hpp"

namespace corvelanter {
namespace {

struct IfaddrsDeleter {
  void operator()(ifaddrs* p) const { freeifaddrs(p); }
};

template <std::size_t N>
std::vector<std::uint8_t> bytesOf(const std::uint8_t (&raw)[N]) {
  return std::vector<std::uint8_t>(raw, raw + N);
}

std::optional<InterfaceAddress> addressOf(const ifaddrs& entry) {
  if (entry.ifa_addr == nullptr) return std::nullopt;
  InterfaceAddress out;
  // An address without a mask is not an interface network address (a
  // point-to-point peer's entry, for one); the rules skip it.
  out.unicastWithMask = entry.ifa_netmask != nullptr;
  switch (entry.ifa_addr->sa_family) {
    case AF_INET: {
      sockaddr_in sin{};
      std::memcpy(&sin, entry.ifa_addr, sizeof sin);
      out.ip.resize(4);
      std::memcpy(out.ip.data(), &sin.sin_addr, 4);
      return out;
    }
    case AF_INET6: {
      sockaddr_in6 sin6{};
      std::memcpy(&sin6, entry.ifa_addr, sizeof sin6);
      out.ip = bytesOf(sin6.sin6_addr.s6_addr);
      return out;
    }
    default: return std::nullopt;  // link-layer and other families carry no IP
  }
}

// The database lookup alone; nullopt when the system does not know the name.
std::optional<int> databaseServicePort(const std::string& name) {
#if defined(__APPLE__)
  // macOS has no getservbyname_r; its getservbyname uses one static record.
  static std::mutex mu;
  std::lock_guard lock(mu);
  const servent* found = getservbyname(name.c_str(), "tcp");
  if (found == nullptr) return std::nullopt;
  return ntohs(static_cast<std::uint16_t>(found->s_port));
#else
  servent entry{};
  servent* found = nullptr;
  // The record's strings (aliases) live in this buffer; grow it on ERANGE up to a
  // bound far beyond any real services line.
  constexpr std::size_t kMaxBuffer = 64 * 1024;
  for (std::size_t size = 1024; size <= kMaxBuffer; size *= 2) {
    std::vector<char> buf(size);
    const int rc = getservbyname_r(name.c_str(), "tcp", &entry, buf.data(), buf.size(), &found);
    if (rc == ERANGE) continue;
    if (rc != 0 || found == nullptr) return std::nullopt;
    return ntohs(static_cast<std::uint16_t>(found->s_port));
  }
  return std::nullopt;
#endif
}

// Well-known TCP services, for a machine without a services database (a minimal
// container has no /etc/services): ":http" must still mean port 80 there.
std::optional<int> builtinServicePort(std::string_view name) {
  struct Service {
    std::string_view name;
    int port;
  };
  static constexpr Service kServices[] = {
      {"ftp", 21},   {"ssh", 22},    {"telnet", 23}, {"smtp", 25},         {"gopher", 70},
      {"http", 80},  {"pop3", 110},  {"imap2", 143}, {"imap3", 220},       {"https", 443},
      {"ftps", 990}, {"imaps", 993}, {"pop3s", 995}, {"submissions", 465},
  };
  for (const Service& s : kServices) {
    if (s.name == name) return s.port;
  }
  return std::nullopt;
}

// The interface of the IPv4 default route, from the kernel's routing table; none
// where the table cannot be read (no /proc, or not Linux).
std::optional<std::string> systemDefaultRouteInterface() {
  std::ifstream table("/proc/net/route");
  if (!table) return std::nullopt;
  std::ostringstream text;
  text << table.rdbuf();
  return defaultRouteInterface(text.str());
}

}  // namespace

std::optional<std::vector<NetworkInterface>> enumerateInterfaces() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return std::nullopt;
  const std::unique_ptr<ifaddrs, IfaddrsDeleter> list(raw);

  // getifaddrs gives one entry per address; group them by interface name in the
  // order the interfaces first appear.
  std::vector<std::string> names;
  std::vector<NetworkInterface> interfaces;
  for (const ifaddrs* e = list.get(); e != nullptr; e = e->ifa_next) {
    const std::string name = e->ifa_name != nullptr ? e->ifa_name : "";
    std::size_t idx = 0;
    while (idx < names.size() && names[idx] != name) ++idx;
    if (idx == names.size()) {
      names.push_back(name);
      NetworkInterface ifc;
      ifc.up = (e->ifa_flags & IFF_UP) != 0;
      ifc.loopback = (e->ifa_flags & IFF_LOOPBACK) != 0;
      interfaces.push_back(std::move(ifc));
    }
    if (auto addr = addressOf(*e)) interfaces[idx].addresses.push_back(std::move(*addr));
  }
  if (const auto routeInterface = systemDefaultRouteInterface()) {
    for (std::size_t i = 0; i < names.size(); ++i) interfaces[i].holdsDefaultRoute = names[i] == *routeInterface;
  }
  return interfaces;
}

std::optional<int> systemServicePort(const std::string& name) {
  if (auto port = databaseServicePort(name)) return port;
  return builtinServicePort(name);
}

}  // namespace corvelanter
