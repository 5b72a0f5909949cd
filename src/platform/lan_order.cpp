#include "platform/lan_order.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <set>
#include <sstream>
#include <tuple>

namespace corvelanter {
namespace {

bool isPrivate(const IPv4& ip) {
  return ip[0] == 10 || (ip[0] == 172 && ip[1] >= 16 && ip[1] <= 31) || (ip[0] == 192 && ip[1] == 168);
}

bool isLinkLocal(const IPv4& ip) { return ip[0] == 169 && ip[1] == 254; }

std::string pageURL(const IPv4& ip, int port) {
  std::string out = "http://";
  for (std::size_t i = 0; i < ip.size(); ++i) {
    if (i > 0) out += '.';
    out += std::to_string(ip[i]);
  }
  out += ':';
  out += std::to_string(port);
  return out;
}

}  // namespace

AddressPreference preferenceOf(const IPv4& ip, bool onDefaultRouteInterface) {
  // A self-assigned address is unreachable from elsewhere even on the right
  // interface: it is what Windows takes when DHCP failed.
  if (isLinkLocal(ip)) return AddressPreference::LinkLocal;
  if (onDefaultRouteInterface) return AddressPreference::DefaultRoute;
  if (isPrivate(ip)) return AddressPreference::Private;
  return AddressPreference::Other;
}

std::vector<std::string> orderedLANURLs(const std::vector<LANCandidate>& candidates, int port) {
  std::vector<std::pair<AddressPreference, std::string>> ranked;
  ranked.reserve(candidates.size());
  for (const LANCandidate& c : candidates) {
    ranked.emplace_back(preferenceOf(c.ip, c.onDefaultRouteInterface), pageURL(c.ip, port));
  }
  // Plain byte-wise order within one preference, as users compare the lines by
  // eye; numeric order would be no clearer for addresses of different lengths.
  std::sort(ranked.begin(), ranked.end());
  std::vector<std::string> urls;
  urls.reserve(ranked.size());
  std::set<std::string> seen;
  for (auto& [preference, url] : ranked) {
    if (seen.insert(url).second) urls.push_back(std::move(url));
  }
  return urls;
}

std::optional<std::string> defaultRouteInterface(std::string_view procNetRoute) {
  // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...; addresses
  // in hexadecimal. The default route has destination and mask 0.
  std::istringstream in{std::string(procNetRoute)};
  std::string line;
  std::getline(in, line);  // the header
  std::optional<std::string> best;
  long bestMetric = std::numeric_limits<long>::max();
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refCnt, use, mask;
    long metric = 0;
    if (!(fields >> iface >> destination >> gateway >> flags >> refCnt >> use >> metric >> mask)) continue;
    constexpr unsigned long kRouteUp = 0x1;
    const unsigned long flagBits = std::strtoul(flags.c_str(), nullptr, 16);
    if (destination != "00000000" || mask != "00000000" || (flagBits & kRouteUp) == 0) continue;
    if (metric < bestMetric) {
      best = iface;
      bestMetric = metric;
    }
  }
  return best;
}

}  // namespace corvelanter
