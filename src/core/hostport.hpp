#pragma once
// Splitting "host:port" the usual way: an IPv6 host in square brackets, no other
// colon in the host.

#include <optional>
#include <string>
#include <string_view>

namespace corvelanter {

struct HostPort {
  std::string host;
  std::string port;
};

// nullopt when the text is not of the host:port form.
std::optional<HostPort> splitHostPort(std::string_view hostport);

}  // namespace corvelanter
