#pragma once
// Which address the console and the browser should use for the local page. With
// the default listen address (every interface) that is 127.0.0.1; with one named
// host (-addr 192.168.1.5:10087) only that host answers, so it is that host.

#include <optional>
#include <string>
#include <string_view>

namespace corvelanter {

// The host part of the listen address when it names one specific address to
// bind; nullopt for every interface (":10087", "0.0.0.0:…", "[::]:…") and for a
// listen address that has no host:port form.
std::optional<std::string> specificListenHost(std::string_view listenAddr);

// "http://HOST:PORT/" for the local page: the specific host when there is one
// (IPv6 in square brackets), else 127.0.0.1.
std::string localPageURL(std::string_view listenAddr, int port);

// True when host is an IPv4 or IPv6 loopback address ("127.x.y.z", "::1") or "localhost".
bool isLoopbackHost(std::string_view host);

}  // namespace corvelanter
