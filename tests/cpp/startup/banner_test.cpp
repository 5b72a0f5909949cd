/*
 * Checks the start-up banner as one exact string, so a changed space, line order or missing
 * newline fails. Each expectation is put together from the shared rules, the version constant and
 * the lines that depend on the port, the reach, the LAN URLs and the token. bannerText gets the
 * addresses to print and a PageAddress, and the latter brings the local page URL and the token
 * prefix.
 */
#include "startup/banner.hpp"
#include "core/version.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvelanter {
namespace {

constexpr std::string_view kTopRule = "==================== corvelanter ====================";
constexpr std::string_view kBottomRule = "====================================================";
// Counted by eye above, so pinned here: 20 signs, the name, 20 signs; then 52 signs.
static_assert(kTopRule.size() == 53 && kTopRule.find(" corvelanter ") == 20);
static_assert(kBottomRule.size() == 52 && kBottomRule.find_first_not_of('=') == kBottomRule.npos);
// The rules get their newline here, so the size checks above count visible characters only.
const std::string kTop = std::string(kTopRule) + "\n";
const std::string kBottom = std::string(kBottomRule) + "\n";
// Holds for a page without a token only. With one, the prefix stands between the port and
// /api/push, so the token test spells the hint out itself.
const std::string kHint = " 提示: 面试助手会推送到 http://<ip>:<port>/api/push\n";

// The page of a listener on every interface at `port`, as the program makes it.
PageAddress pageAt(int port, std::string_view token = {}) {
  return PageAddress(ListenAddress{":0", "", static_cast<std::uint16_t>(port), Reach::LAN}, token);
}

// `port` is used twice, for the port line and for the page, so the two agree in each case.
struct BannerCase {
  const char* name;
  int port;
  EntryAddresses entry;
  std::string want;
};

TEST(BannerText, ShowsLocalAndLANPagesBetweenRules) {
  const BannerCase cases[] = {
      {"no LAN address: the warning instead of LAN lines",
       10087,
       {Reach::LAN, {}},
       kTop + " 版本: " + std::string(kVersion) + "  监听端口: 10087\n" + " 本机显示页: http://127.0.0.1:10087/\n" +
           " 未找到局域网 IPv4 地址，请检查网络连接\n" + kHint + kBottom},
      {"one line per LAN address, in the order given, no warning",
       808,
       {Reach::LAN, {"http://192.168.1.10:808", "http://192.168.1.9:808"}},
       kTop + " 版本: " + std::string(kVersion) + "  监听端口: 808\n" + " 本机显示页: http://127.0.0.1:808/\n" +
           " 局域网显示页(填到面试助手“双机位”里): http://192.168.1.10:808\n" +
           " 局域网显示页(填到面试助手“双机位”里): http://192.168.1.9:808\n" + kHint + kBottom},
      {"one named host: that host alone",
       808,
       {Reach::OneHost, {"http://192.168.1.5:808"}},
       kTop + " 版本: " + std::string(kVersion) + "  监听端口: 808\n" + " 本机显示页: http://127.0.0.1:808/\n" +
           " 局域网显示页(填到面试助手“双机位”里): http://192.168.1.5:808\n" + kHint + kBottom},
      {"loopback: who can connect, the loopback URL, no LAN line and no warning",
       808,
       {Reach::ThisComputer, {"http://127.0.0.1:808"}},
       kTop + " 版本: " + std::string(kVersion) + "  监听端口: 808\n" + " 本机显示页: http://127.0.0.1:808/\n" +
           " 只监听本机回环地址：只有这台电脑上的程序能连接，局域网里的其他电脑连不上\n" +
           " 本机地址(填到同一台电脑上的面试助手“双机位”里): http://127.0.0.1:808\n" + kHint + kBottom},
  };
  for (const BannerCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bannerText(c.port, c.entry, pageAt(c.port)), c.want);
  }
}

// With an access token every URL the user copies carries it: the local page, each
// LAN base URL (the assistant appends /api/push to it) and the push hint.
TEST(BannerText, ShowsEveryURLWithTheTokenPrefix) {
  // Mixes upper and lower case, digits, a dash and an underscore, so a change to any of these
  // kinds would show in the URLs.
  const std::string token = "Tok3n-with_all-KINDS-0x9";
  // The local page ends in a slash after the token, but the LAN base URLs do not: with /api/push
  // appended, a trailing slash would be doubled.
  EXPECT_EQ(bannerText(808, {Reach::LAN, {"http://192.168.1.10:808", "http://192.168.1.9:808"}}, pageAt(808, token)),
            kTop + " 版本: " + std::string(kVersion) + "  监听端口: 808\n" +
                " 本机显示页: http://127.0.0.1:808/Tok3n-with_all-KINDS-0x9/\n" +
                " 局域网显示页(填到面试助手“双机位”里): http://192.168.1.10:808/Tok3n-with_all-KINDS-0x9\n" +
                " 局域网显示页(填到面试助手“双机位”里): http://192.168.1.9:808/Tok3n-with_all-KINDS-0x9\n" +
                " 提示: 面试助手会推送到 http://<ip>:<port>/Tok3n-with_all-KINDS-0x9/api/push\n" + kBottom);
  // Without a LAN address the warning carries no URL, so the token shows up in the local page and
  // the hint alone.
  EXPECT_EQ(bannerText(10087, {Reach::LAN, {}}, pageAt(10087, token)),
            kTop + " 版本: " + std::string(kVersion) + "  监听端口: 10087\n" +
                " 本机显示页: http://127.0.0.1:10087/Tok3n-with_all-KINDS-0x9/\n" +
                " 未找到局域网 IPv4 地址，请检查网络连接\n" +
                " 提示: 面试助手会推送到 http://<ip>:<port>/Tok3n-with_all-KINDS-0x9/api/push\n" + kBottom);
}

}  // namespace
}  // namespace corvelanter
