#include "startup/page_address.hpp"

#include "api/access.hpp"
#include "core/text.hpp"
#include "platform/entry_address.hpp"

namespace corvelanter {

PageAddress::PageAddress(const ListenAddress& bound, std::string_view token) : pathPrefix_(tokenPathPrefix(token)) {
  const std::string base = localBaseURL(bound);
  url_ = concat({base, pathPrefix_, "/"});
  shownURL_ = token.empty() ? url_ : concat({base, "/", kTokenPlaceholder, "/"});
}

}  // namespace corvelanter
