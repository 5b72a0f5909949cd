#include "platform/entry_address.hpp"

#include <boost/asio/ip/address.hpp>

#include "core/hostport.hpp"
#include "core/text.hpp"
#include "platform/lan.hpp"

namespace corvelanter {
namespace {

// A host as it goes into a URL. "localhost" becomes 127.0.0.1: the listener binds
// the IPv4 loopback for that name, and a client that resolves it to ::1 first
// would find nothing there. An IPv6 address goes in square brackets.
std::string urlHost(std::string_view host) {
  if (host == "localhost") return "127.0.0.1";
  if (host.find(':') != std::string_view::npos) return concat({"[", host, "]"});
  return std::string(host);
}

std::string baseURL(std::string_view host, int port) { return "http://" + urlHost(host) + ":" + std::to_string(port); }

}  // namespace

std::optional<std::string> specificListenHost(std::string_view listenAddr) {
  const auto split = splitHostPort(listenAddr);
  if (!split || split->host.empty()) return std::nullopt;
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(split->host, ec);
  if (!ec && ip.is_unspecified()) return std::nullopt;
  return split->host;
}

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(std::string(host), ec);
  return !ec && ip.is_loopback();
}

EntryAddresses entryAddresses(std::string_view listenAddr, int port) {
  const auto host = specificListenHost(listenAddr);
  if (!host) return {Reach::LAN, LANAddresses(concat({":", std::to_string(port)}))};
  return {isLoopbackHost(*host) ? Reach::ThisComputer : Reach::OneHost, {baseURL(*host, port)}};
}

std::string localPageURL(std::string_view listenAddr, int port) {
  return baseURL(specificListenHost(listenAddr).value_or("127.0.0.1"), port) + "/";
}

std::string boundListenAddress(std::string_view listenAddr, int port) {
  const auto host = specificListenHost(listenAddr);
  return (host ? urlHost(*host) : std::string()) + ":" + std::to_string(port);
}

}  // namespace corvelanter
