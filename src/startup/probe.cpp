#include "startup/probe.hpp"

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/json/parse.hpp>

#include "api/access.hpp"
#include "core/version.hpp"
#include "platform/entry_address.hpp"
#include "platform/lan.hpp"

namespace corvelanter {
namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

namespace {

// A health reply is a few hundred bytes; an answer far longer than this is not ours.
constexpr std::size_t kMaxResponseBytes = 64 * 1024;

// What a blocking exchange would do, with every step under one deadline: the
// io_context runs only until the bound, and whatever is unfinished then is dropped.
std::optional<std::string> fetch(const std::string& host, int port, const std::string& target,
                                 std::chrono::milliseconds bound) {
  asio::io_context ioc;
  asio::ip::tcp::resolver resolver(ioc);
  asio::ip::tcp::socket socket(ioc);
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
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

using Response = bhttp::response<bhttp::string_body>;

// A whole raw HTTP response, parsed; nullopt when it is not one.
std::optional<Response> parseResponse(std::string_view raw) {
  bhttp::response_parser<bhttp::string_body> parser;
  parser.eager(true);
  boost::system::error_code ec;
  while (!ec && !raw.empty() && !parser.is_done()) {
    const std::size_t used = parser.put(asio::buffer(raw.data(), raw.size()), ec);
    if (ec == bhttp::error::need_more) ec = {};
    if (used == 0) break;
    raw.remove_prefix(used);
  }
  if (!ec && !parser.is_done() && parser.got_some()) parser.put_eof(ec);
  if (ec || !parser.is_done()) return std::nullopt;
  return parser.release();
}

// The body of a JSON reply as an object; nullopt when it is not one.
std::optional<boost::json::object> jsonObject(const Response& res) {
  boost::system::error_code ec;
  boost::json::value body = boost::json::parse(res.body(), ec);
  if (ec || !body.is_object()) return std::nullopt;
  return std::move(body.get_object());
}

bool holds(const boost::json::object& obj, std::string_view key, const boost::json::value& want) {
  const auto* v = obj.if_contains(key);
  return v != nullptr && *v == want;
}

}  // namespace

bool isCorvelanterHealthResponse(std::string_view response) {
  const auto res = parseResponse(response);
  if (!res || res->result() != bhttp::status::ok) return false;
  const auto body = jsonObject(*res);
  return body && holds(*body, "ok", true) && holds(*body, "app", kAppName);
}

bool isCorvelanterTokenRefusal(std::string_view response) {
  const auto res = parseResponse(response);
  if (!res || res->result() != bhttp::status::unauthorized) return false;
  if (!boost::beast::iequals((*res)[bhttp::field::www_authenticate], "Bearer")) return false;
  const auto body = jsonObject(*res);
  return body && holds(*body, "ok", false) && holds(*body, "error", boost::json::string_view(kTokenRequiredMessage));
}

std::optional<RunningCopy> runningCorvelanter(const ListenAddress& listenAddr, std::string_view token,
                                              std::chrono::milliseconds bound) {
  const int port = portOfAddr(listenAddr.port);
  const std::string host = listenAddr.specificHost().value_or("127.0.0.1");
  const ListenAddress copyAt = listenAddr.boundTo(port);
  const auto plain = fetch(host, port, "/api/health", bound);
  if (!plain) return std::nullopt;
  if (isCorvelanterHealthResponse(*plain)) return RunningCopy{RunningCopy::Kind::Open, PageAddress(copyAt, {})};
  if (!isCorvelanterTokenRefusal(*plain)) return std::nullopt;
  if (!token.empty()) {
    const PageAddress page(copyAt, token);
    const auto withToken = fetch(host, port, page.pathPrefix() + "/api/health", bound);
    if (withToken && isCorvelanterHealthResponse(*withToken)) return RunningCopy{RunningCopy::Kind::SameToken, page};
  }
  return RunningCopy{RunningCopy::Kind::OtherToken, {}};
}

}  // namespace corvelanter
