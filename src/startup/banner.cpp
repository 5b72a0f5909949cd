#include "startup/banner.hpp"

#include <cstdio>

#include "core/version.hpp"

namespace corvelanter {

// The rules frame the lines the user has to copy; the closing rule is one sign
// shorter than the opening one, as it always has been.
std::string bannerText(int port, const EntryAddresses& entry, const PageAddress& page) {
  const std::string portText = std::to_string(port);
  const std::string& prefix = page.pathPrefix();
  std::string out;
  out += std::string(20, '=') + " " + kAppName + " " + std::string(20, '=') + "\n";
  out += std::string(" 版本: ") + kVersion + "  监听端口: " + portText + "\n";
  out += " 本机显示页: " + page.url() + "\n";
  if (entry.reach == Reach::ThisComputer) {
    // A LAN address would be a lie here: nothing listens on it. Say who can connect.
    out += " 只监听本机回环地址：只有这台电脑上的程序能连接，局域网里的其他电脑连不上\n";
    for (const std::string& url : entry.urls)
      out += " 本机地址(填到同一台电脑上的面试助手“双机位”里): " + url + prefix + "\n";
  } else {
    if (entry.urls.empty()) out += " 未找到局域网 IPv4 地址，请检查网络连接\n";
    for (const std::string& url : entry.urls) out += " 局域网显示页(填到面试助手“双机位”里): " + url + prefix + "\n";
  }
  // Printed as is: the angle-bracket words are placeholders for the reader.
  out += " 提示: 面试助手会推送到 http://<ip>:<port>" + prefix + "/api/push\n";
  out += std::string(52, '=') + "\n";
  return out;
}

void printBanner(int port, const EntryAddresses& entry, const PageAddress& page) {
  const std::string text = bannerText(port, entry, page);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace corvelanter
