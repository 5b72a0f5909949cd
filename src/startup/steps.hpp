#pragma once
// The start-up steps that explain themselves: what the user is told when the
// port is taken, where the local page is, and when the program gives up.

#include <optional>
#include <string>
#include <vector>

#include "core/listen_address.hpp"

namespace corvelanter {

// After listening failed: logs "监听 <addrText> 失败: <error>" as always; when a
// corvelanter already answers at that address, says so with its page's address
// (and, with `open`, opens that page). A copy with an access token shows its page
// only when `token` is the same; the log never shows the token. An address that
// could not be read (addr is nullopt) names no port to look for a copy at. Then
// holds a console of its own open. Returns the exit status, 1.
int explainListenFailure(const std::string& addrText, const std::optional<ListenAddress>& addr, bool open,
                         const std::string& error, const std::string& token = {});

// Serving broke down: logs "HTTP 服务异常退出: <error>", holds a console of its
// own open, and ends the process with status 1.
[[noreturn]] void failServing(const std::string& error);

}  // namespace corvelanter
