#include "platform/entry_address.hpp"

#include <boost/asio/ip/address.hpp>

#include "core/hostport.hpp"
#include "platform/lan.hpp"

namespace corvelanter {
namespace {

std::string baseURL(const ListenAddress& bound) {
  return "http://" + bound.urlHost() + ":" + std::to_string(bound.port);
}

// Who can reach a listener on host: an empty host or an unspecified address
// ("0.0.0.0", "::") is every interface.
Reach reachOf(const std::string& host) {
  if (host.empty()) return Reach::LAN;
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(host, ec);
  if (!ec && ip.is_unspecified()) return Reach::LAN;
  return isLoopbackHost(host) ? Reach::ThisComputer : Reach::OneHost;
}

}  // namespace

ListenAddressReading readListenAddress(std::string_view text) {
  const std::string prefix = "listen tcp " + std::string(text) + ": ";
  const auto split = splitHostPort(text);
  if (!split) return {std::nullopt, prefix + "address " + std::string(text) + ": missing port in address"};
  const auto port = parsePort(split->port);
  if (!port) return {std::nullopt, prefix + "address " + split->port + ": unknown port"};
  return {ListenAddress{std::string(text), split->host, *port, reachOf(split->host)}, {}};
}

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(std::string(host), ec);
  return !ec && ip.is_loopback();
}

EntryAddresses entryAddresses(const ListenAddress& bound) {
  if (bound.reach == Reach::LAN) return {Reach::LAN, LANAddresses(bound)};
  return {bound.reach, {baseURL(bound)}};
}

std::string localBaseURL(const ListenAddress& bound) { return baseURL(bound); }

}  // namespace corvelanter
