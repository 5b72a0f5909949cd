/*
 * Builds one console line per push, control or clear request and passes it to logLine. The log
 * functions test their enabled flag first, so with logging off no peer address is looked up and no
 * text is built.
 */
#include "request_log.hpp"

#include "log.hpp"

namespace corvelanter {

std::string pushLogLine(std::string_view client, std::string_view id, std::size_t answerBytes,
                        std::string_view result) {
  std::string line = "推送 ";
  line += client;
  line += " id=";
  if (id.empty()) line += "(无)";
  // The id may be one the push was refused for: keep control characters out of
  // the console and very long ids short.
  constexpr std::size_t kShownIDBytes = 128;
  for (std::size_t i = 0; i < id.size() && i < kShownIDBytes; ++i) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative; without the cast they would
    // pass the below-0x20 test and turn into '?'.
    const unsigned char c = static_cast<unsigned char>(id[i]);
    line += c < 0x20 || c == 0x7F ? '?' : id[i];
  }
  // An id of 128 bytes is shown whole; one of 129 loses its last byte and gains the ellipsis.
  if (id.size() > kShownIDBytes) line += "…";
  line += " 答案 " + std::to_string(answerBytes) + " 字节: ";
  line += result;
  return line;
}

std::string requestLogLine(std::string_view what, std::string_view client, std::string_view result) {
  std::string line(what);
  line += ' ';
  line += client;
  line += ": ";
  line += result;
  return line;
}

std::string clientAddressOf(http::Exchange& ex) {
  boost::system::error_code ec;
  const auto peer = ex.stream().socket().remote_endpoint(ec);
  // The error_code overload does not throw, so a peer that has already disconnected is logged as
  // "?".
  if (ec) return "?";
  const auto ip = peer.address();
  // An IPv4 client of a dual-stack listener shows in its plain dotted form.
  const std::string host = ip.is_v6() && ip.to_v6().is_v4_mapped()
                               ? boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6()).to_string()
                           : ip.is_v6() ? "[" + ip.to_string() + "]"
                                        : ip.to_string();
  // Brackets keep an IPv6 address apart from the port, as in [::1]:5000.
  return host + ":" + std::to_string(peer.port());
}

void logPushRequest(bool enabled, http::Exchange& ex, const PushFacts& push, std::string_view result) {
  if (enabled) logLine(pushLogLine(clientAddressOf(ex), push.id, push.answerBytes, result));
}

// Cleared outranks the other flags, and updated counts only for an accepted push. The views point
// at string literals, so they never dangle.
std::string_view pushOutcome(bool accepted, bool updated, bool cleared) {
  if (cleared) return "显示端已清屏，该回答不再显示";
  if (!accepted) return "显示端已暂停接收，未显示";
  return updated ? "已更新" : "已显示";
}

void logControlRequest(bool enabled, http::Exchange& ex, std::string_view result) {
  if (enabled) logLine(requestLogLine("控制", clientAddressOf(ex), result));
}

void logClearRequest(bool enabled, http::Exchange& ex, std::string_view result) {
  if (enabled) logLine(requestLogLine("清屏", clientAddressOf(ex), result));
}

}  // namespace corvelanter
