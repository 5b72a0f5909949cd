#pragma once
// Opening the local page in the user's default browser, without waiting.

#include <optional>
#include <string>
#include <vector>

namespace corvelanter {

// The command that hands url to the default browser on this platform
// (rundll32 url.dll,FileProtocolHandler on Windows, xdg-open on Linux, open on macOS).
std::vector<std::string> browserCommand(const std::string& url);

// Starts argv[0] with the rest as arguments and returns at once; the child is reaped
// in the background so it never lingers as a zombie. The error text when it cannot start.
std::optional<std::string> startDetached(const std::vector<std::string>& argv);

// startDetached(browserCommand(url)); logs "打开浏览器失败: <error>" when it cannot start.
void openBrowser(const std::string& url);

}  // namespace corvelanter
