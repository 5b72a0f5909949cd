/*
 * Turns listen address text into a ListenAddress whose reach is decided once, at reading time, and
 * later derives the URLs to show from that value. Reading and hinting split the text with
 * splitHostPort and check the port with parsePort, so both apply the same rules. When the URLs are
 * asked for, the stored reach alone decides between enumerating LAN addresses and building a
 * single URL from the bound host.
 */
#include "platform/entry_address.hpp"

#include <boost/asio/ip/address.hpp>

#include "core/hostport.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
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
  // Names are not resolved: one that is neither localhost nor an IP literal, such as nas.local,
  // counts as OneHost.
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

namespace {

bool isAllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "http://HOST:PORT/..." reduced to "HOST:PORT": what -addr takes of a URL.
std::string_view withoutSchemeAndPath(std::string_view text) {
  // Needs text that contains "://", which the caller has checked: otherwise npos + 3 would wrap to
  // 2 and drop two characters.
  text.remove_prefix(text.find("://") + 3);
  return text.substr(0, text.find('/'));
}

std::string withDefaultPort(std::string_view host) { return std::string(host) + ":" + std::to_string(kDefaultPort); }

}  // namespace

std::optional<std::string> listenAddressHint(std::string_view text) {
  constexpr std::string_view kHint = "提示: ";
  // Checked first: the scheme's colon would read as the port's.
  if (text.starts_with("http://") || text.starts_with("https://")) {
    const std::string_view hostPort = withoutSchemeAndPath(text);
    const std::string example = splitHostPort(hostPort) ? std::string(hostPort) : withDefaultPort(hostPort);
    return concat({kHint, "-addr 只写主机和端口，不带 http:// 和路径，例如 -addr ", example});
  }
  if (const auto split = splitHostPort(text)) {
    if (parsePort(split->port)) return std::nullopt;
    // A host with colons is an IPv6 address and needs its brackets back, or the appended port
    // would run into it: ::1 becomes [::1].
    const std::string host = split->host.find(':') != std::string::npos ? "[" + split->host + "]" : split->host;
    return concat({kHint, "端口要写成 0 到 65535 之间的数字，例如 -addr ", withDefaultPort(host)});
  }
  // From here on the text did not split into host and port. The order of the tests matters: [::1]
  // also contains colons, so both bracket cases must come before the bare IPv6 case.
  if (isAllDigits(text)) return concat({kHint, "只给端口时前面要加冒号: -addr :", text, "（监听所有网卡）"});
  if (text.starts_with('[') && text.ends_with(']'))
    return concat({kHint, "方括号后面要带端口，例如 -addr ", withDefaultPort(text)});
  if (text.find_first_of("[]") != std::string_view::npos)
    return concat({kHint, "-addr 写成 :10087、192.168.1.5:10087 或 [::1]:10087 这样的“主机:端口”"});
  if (text.find(':') != std::string_view::npos)
    return concat(
        {kHint, "IPv6 地址要写在方括号里，后面带端口，例如 -addr [", text, "]:", std::to_string(kDefaultPort)});
  return concat({kHint, "地址后面要带端口，例如 -addr ", withDefaultPort(text)});
}

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  // Reporting through ec makes a host name return false here instead of throwing.
  const auto ip = boost::asio::ip::make_address(std::string(host), ec);
  return !ec && ip.is_loopback();
}

EntryAddresses entryAddresses(const ListenAddress& bound) {
  if (bound.reach == Reach::LAN) return {Reach::LAN, LANAddresses(bound)};
  return {bound.reach, {baseURL(bound)}};
}

std::string localBaseURL(const ListenAddress& bound) { return baseURL(bound); }

}  // namespace corvelanter
