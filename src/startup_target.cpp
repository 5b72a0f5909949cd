#include "startup_target.hpp"

#include <boost/asio/ip/address.hpp>

#include "hostport.hpp"

namespace corvelanter {

std::optional<std::string> specificListenHost(std::string_view listenAddr) {
  const auto split = splitHostPort(listenAddr);
  if (!split || split->host.empty()) return std::nullopt;
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(split->host, ec);
  if (!ec && ip.is_unspecified()) return std::nullopt;
  return split->host;
}

std::string localPageURL(std::string_view listenAddr, int port) {
  std::string host = specificListenHost(listenAddr).value_or("127.0.0.1");
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(port) + "/";
}

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(std::string(host), ec);
  return !ec && ip.is_loopback();
}

}  // namespace corvelanter
