#include "core/listen_address.hpp"

namespace corvelanter {

std::optional<std::string> ListenAddress::specificHost() const {
  if (reach == Reach::LAN) return std::nullopt;
  return host;
}

std::string ListenAddress::urlHost() const {
  if (reach == Reach::LAN || host == "localhost") return "127.0.0.1";
  if (host.find(':') != std::string::npos) return "[" + host + "]";
  return host;
}

ListenAddress ListenAddress::boundTo(std::uint16_t actualPort) const {
  ListenAddress bound = *this;
  bound.port = actualPort;
  bound.text = (reach == Reach::LAN ? std::string() : urlHost()) + ":" + std::to_string(actualPort);
  return bound;
}

}  // namespace corvelanter
