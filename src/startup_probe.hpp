#pragma once
// When the port is taken, is it taken by a corvelanter? Usually it is: the user
// started the program a second time (a double-click on the exe while the first
// copy still runs). Then the useful answer is the page of the one that runs.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvelanter {

// True when a raw HTTP response is a 200 with a health reply of ours
// ({"ok":true,"app":"corvelanter",...}).
bool isCorvelanterHealthResponse(std::string_view response);

// Asks GET /api/health at the host and port of the listen address (127.0.0.1 when
// it names every interface) and answers the page URL of the corvelanter that
// replied; nullopt when nothing, or something else, answered within the bound.
std::optional<std::string> runningCorvelanterPage(std::string_view listenAddr,
                                                  std::chrono::milliseconds bound = std::chrono::milliseconds(1500));

}  // namespace corvelanter
