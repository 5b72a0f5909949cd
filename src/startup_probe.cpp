#include "startup_probe.hpp"

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>

#include "lan.hpp"
#include "startup_target.hpp"
#include "version.hpp"

namespace corvelanter {
namespace asio = boost::asio;

namespace {

// A health reply is a few hundred bytes; an answer far longer than this is not ours.
constexpr std::size_t kMaxResponseBytes = 64 * 1024;

// What a blocking exchange would do, with every step under one deadline: the
// io_context runs only until the bound, and whatever is unfinished then is dropped.
std::optional<std::string> fetchHealth(const std::string& host, int port, std::chrono::milliseconds bound) {
  asio::io_context ioc;
  asio::ip::tcp::resolver resolver(ioc);
  asio::ip::tcp::socket socket(ioc);
  const std::string request =
      "GET /api/health HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  asio::streambuf response(kMaxResponseBytes);
  bool done = false;
  resolver.async_resolve(host, std::to_string(port), [&](auto ec, auto results) {
    if (ec) return;
    asio::async_connect(socket, results, [&](auto ec, auto) {
      if (ec) return;
      asio::async_write(socket, asio::buffer(request), [&](auto ec, auto) {
        if (ec) return;
        asio::async_read(socket, response, [&](auto ec, auto) {
          // The reply ends when the peer closes (we asked it to); a reply that
          // fills the buffer is not ours anyway.
          done = ec == asio::error::eof || ec == asio::error::connection_reset;
        });
      });
    });
  });
  ioc.run_for(bound);
  if (!done) return std::nullopt;
  const auto data = response.data();
  return std::string(asio::buffers_begin(data), asio::buffers_end(data));
}

}  // namespace

bool isCorvelanterHealthResponse(std::string_view response) {
  if (!response.starts_with("HTTP/1.1 200 ") && !response.starts_with("HTTP/1.0 200 ")) return false;
  const std::size_t bodyStart = response.find("\r\n\r\n");
  if (bodyStart == std::string_view::npos) return false;
  boost::system::error_code ec;
  const boost::json::value body = boost::json::parse(response.substr(bodyStart + 4), ec);
  if (ec || !body.is_object()) return false;
  const auto& obj = body.get_object();
  const auto* ok = obj.if_contains("ok");
  const auto* app = obj.if_contains("app");
  return ok && ok->is_bool() && ok->get_bool() && app && app->is_string() && app->get_string() == kAppName;
}

std::optional<std::string> runningCorvelanterPage(std::string_view listenAddr, std::chrono::milliseconds bound) {
  const int port = portFromAddr(listenAddr);
  std::string host = specificListenHost(listenAddr).value_or("127.0.0.1");
  const auto response = fetchHealth(host, port, bound);
  if (!response || !isCorvelanterHealthResponse(*response)) return std::nullopt;
  return localPageURL(listenAddr, port);
}

}  // namespace corvelanter
