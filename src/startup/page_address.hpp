#pragma once
// The page's address, made once from where the listener is bound and the access
// token in force. The banner, the browser opening, the probe of a running copy and
// the log all take this value, so the token is put into a URL in one place and
// taken out of what is shown in one place.

#include <string>
#include <string_view>

#include "core/listen_address.hpp"

namespace corvelanter {

class PageAddress {
 public:
  // bound: the listener on its actual port (ListenAddress::boundTo). token: empty
  // when the board is open.
  PageAddress(const ListenAddress& bound, std::string_view token);

  // "http://HOST:PORT/TOKEN/" (or ".../" without a token): what the browser opens.
  const std::string& url() const { return url_; }
  // The same with the token as its placeholder: what the log and a console that
  // others may read show. Without a token, url().
  const std::string& shownURL() const { return shownURL_; }
  // "" or "/TOKEN": what goes between the port and any other path a user is shown
  // (the LAN base URLs, "/api/push").
  const std::string& pathPrefix() const { return pathPrefix_; }

  bool operator==(const PageAddress&) const = default;

 private:
  std::string pathPrefix_;
  std::string url_;
  std::string shownURL_;
};

}  // namespace corvelanter
