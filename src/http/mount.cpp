#include "http/mount.hpp"

#include "http/target.hpp"

namespace corvelanter::http {

FirstSegment splitFirstSegment(std::string_view path) {
  if (!path.starts_with('/')) return {{}, path};
  const std::size_t end = path.find('/', 1);
  if (end == std::string_view::npos) return {path.substr(1), {}};
  return {path.substr(1, end - 1), path.substr(end)};
}

asio::awaitable<void> redirectKeepingQuery(Exchange& ex, Status status, std::string location) {
  if (!ex.rawQuery().empty()) location += "?" + ex.rawQuery();
  ex.headers().set(beast::http::field::location, location);
  co_await ex.reply(status);
}

asio::awaitable<void> serveMounted(Exchange& ex, std::string_view prefix, std::string_view rest,
                                   const RequestHandler& next) {
  if (rest.empty()) {
    co_await redirectKeepingQuery(ex, Status::temporary_redirect, escapePath(std::string(prefix) + "/"));
    co_return;
  }
  if (const std::string clean = cleanPath(rest); clean != rest) {
    co_await redirectKeepingQuery(ex, Status::temporary_redirect, escapePath(std::string(prefix) + clean));
    co_return;
  }
  ex.setPath(std::string(rest));
  co_await next(ex);
}

}  // namespace corvelanter::http
