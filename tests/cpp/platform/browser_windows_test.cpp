// Starting the browser on Windows: rundll32's URL handler, started without waiting.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/browser.hpp"
#include "support/test_server.hpp"

namespace corvelanter {
namespace {

TEST(BrowserCommandWindows, HandsTheURLToRundll32sURLHandler) {
  const std::string url = "http://127.0.0.1:10087/";
  EXPECT_EQ(browserCommand(url), (std::vector<std::string>{"rundll32", "url.dll,FileProtocolHandler", url}));
}

// The command starts, and every argument reaches it whole: cmd makes a folder
// whose name holds spaces, found by polling (bounded), since startDetached
// does not wait for it.
TEST(StartDetachedWindows, StartsTheCommandWithItsArgumentsWhole) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("corvelanter detached " + std::to_string(GetCurrentProcessId()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  ASSERT_EQ(startDetached({"cmd.exe", "/c", "mkdir", dir.string()}), std::nullopt);
  EXPECT_TRUE(test_support::eventually([&] { return fs::is_directory(dir); }, std::chrono::seconds(30))) << dir;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace corvelanter
