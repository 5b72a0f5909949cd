#include "platform/entry_address.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/lan.hpp"

namespace corvelanter {
namespace {

ListenAddress read(const char* text) {
  const ListenAddressReading reading = readListenAddress(text);
  EXPECT_TRUE(reading.address) << text << ": " << reading.error;
  return reading.address.value_or(ListenAddress{});
}

TEST(EntryAddress, FollowsTheListenHost) {
  struct Case {
    const char* addr;
    std::optional<std::string> host;
    const char* page;   // the local page
    const char* bound;  // what the health endpoint is given
    Reach reach;
    const char* url;  // the one address to enter; nullptr: the LAN list
  };
  const Case cases[] = {
      {":10087", std::nullopt, "http://127.0.0.1:808/", ":808", Reach::LAN, nullptr},
      {"0.0.0.0:10087", std::nullopt, "http://127.0.0.1:808/", ":808", Reach::LAN, nullptr},
      {"[::]:10087", std::nullopt, "http://127.0.0.1:808/", ":808", Reach::LAN, nullptr},
      {"192.168.1.5:0", "192.168.1.5", "http://192.168.1.5:808/", "192.168.1.5:808", Reach::OneHost,
       "http://192.168.1.5:808"},
      {"[fd00::2]:0", "fd00::2", "http://[fd00::2]:808/", "[fd00::2]:808", Reach::OneHost, "http://[fd00::2]:808"},
      {"127.0.0.1:0", "127.0.0.1", "http://127.0.0.1:808/", "127.0.0.1:808", Reach::ThisComputer,
       "http://127.0.0.1:808"},
      {"127.0.0.2:0", "127.0.0.2", "http://127.0.0.2:808/", "127.0.0.2:808", Reach::ThisComputer,
       "http://127.0.0.2:808"},
      {"[::1]:0", "::1", "http://[::1]:808/", "[::1]:808", Reach::ThisComputer, "http://[::1]:808"},
      // The listener binds 127.0.0.1 for the name; a client that tried ::1 first would miss it.
      {"localhost:0", "localhost", "http://127.0.0.1:808/", "127.0.0.1:808", Reach::ThisComputer,
       "http://127.0.0.1:808"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    const ListenAddress addr = read(c.addr);
    const ListenAddress bound = addr.boundTo(808);
    EXPECT_EQ(addr.specificHost(), c.host);
    EXPECT_EQ(localBaseURL(bound) + "/", c.page);
    EXPECT_EQ(bound.text, c.bound);
    const EntryAddresses entry = entryAddresses(bound);
    EXPECT_EQ(entry.reach, c.reach);
    if (c.url == nullptr)
      EXPECT_EQ(entry.urls, LANAddresses(read(":808")));
    else
      EXPECT_EQ(entry.urls, std::vector<std::string>{c.url});
    // What the health endpoint is given, read again, names the same addresses.
    EXPECT_EQ(entryAddresses(read(c.bound)).urls, entry.urls);
  }
}

// The one reading of the listen address: the host and port the listener binds, or
// the message the listener has always given for text it cannot read.
TEST(ReadListenAddress, ReadsHostAndPortOrGivesTheListenersMessage) {
  struct Case {
    const char* text;
    const char* host;
    std::uint16_t port;
    const char* error;  // nullptr: read
  };
  const Case cases[] = {
      {":10087", "", 10087, nullptr},
      {"0.0.0.0:10087", "0.0.0.0", 10087, nullptr},  // IPv4 only, though every interface
      {"[::1]:900", "::1", 900, nullptr},
      {"host:", "host", 0, nullptr},  // no port: a free one
      {":0808", "", 808, nullptr},
      {":65535", "", 65535, nullptr},
      {"localhost:https", "localhost", 443, nullptr},
      {"", "", 0, "listen tcp : address : missing port in address"},
      {"10087", "", 0, "listen tcp 10087: address 10087: missing port in address"},
      {"::1", "", 0, "listen tcp ::1: address ::1: missing port in address"},  // too many colons
      {"[::1]", "", 0, "listen tcp [::1]: address [::1]: missing port in address"},
      {"[::1]:900:1", "", 0, "listen tcp [::1]:900:1: address [::1]:900:1: missing port in address"},
      {"a]:80", "", 0, "listen tcp a]:80: address a]:80: missing port in address"},  // stray bracket
      {"[a:80", "", 0, "listen tcp [a:80: address [a:80: missing port in address"},
      {":65536", "", 0, "listen tcp :65536: address 65536: unknown port"},
      {":nosuchservice", "", 0, "listen tcp :nosuchservice: address nosuchservice: unknown port"},
      {"host:+80", "", 0, "listen tcp host:+80: address +80: unknown port"},
      // Read as given: the listener never trimmed the text.
      {" :808 ", "", 0, "listen tcp  :808 : address 808 : unknown port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    const ListenAddressReading reading = readListenAddress(c.text);
    if (c.error != nullptr) {
      EXPECT_FALSE(reading.address);
      EXPECT_EQ(reading.error, c.error);
      continue;
    }
    ASSERT_TRUE(reading.address) << reading.error;
    EXPECT_EQ(reading.address->text, c.text);
    EXPECT_EQ(reading.address->host, c.host);
    EXPECT_EQ(reading.address->port, c.port);
  }
  // The default value is the default address, read.
  EXPECT_EQ(readListenAddress(kDefaultAddr).address, ListenAddress{});
}

// What the user is told to type for text that is no listen address, a row per slip.
TEST(ListenAddressHint, SaysWhatToTypeForEachSlip) {
  const std::pair<const char*, const char*> cases[] = {
      {":10087", nullptr},
      {"[::1]:900", nullptr},
      {"10087", "提示: 只给端口时前面要加冒号: -addr :10087（监听所有网卡）"},
      {"", "提示: 地址后面要带端口，例如 -addr :10087"},
      {"192.168.1.5", "提示: 地址后面要带端口，例如 -addr 192.168.1.5:10087"},
      {"::1", "提示: IPv6 地址要写在方括号里，后面带端口，例如 -addr [::1]:10087"},
      {"[::1]", "提示: 方括号后面要带端口，例如 -addr [::1]:10087"},
      {"[a:80", "提示: -addr 写成 :10087、192.168.1.5:10087 或 [::1]:10087 这样的“主机:端口”"},
      {":65536", "提示: 端口要写成 0 到 65535 之间的数字，例如 -addr :10087"},
      {"[::1]:x", "提示: 端口要写成 0 到 65535 之间的数字，例如 -addr [::1]:10087"},
      {"http://127.0.0.1:10087/", "提示: -addr 只写主机和端口，不带 http:// 和路径，例如 -addr 127.0.0.1:10087"},
      {"http://localhost", "提示: -addr 只写主机和端口，不带 http:// 和路径，例如 -addr localhost:10087"},
  };
  for (const auto& [text, hint] : cases) {
    SCOPED_TRACE(std::string("\"") + text + "\"");
    EXPECT_EQ(readListenAddress(text).address.has_value(), hint == nullptr);
    EXPECT_EQ(listenAddressHint(text), hint ? std::optional<std::string>(hint) : std::nullopt);
  }
}

TEST(EntryAddress, LoopbackHosts) {
  for (const char* host : {"127.0.0.1", "127.255.0.9", "::1", "localhost"}) EXPECT_TRUE(isLoopbackHost(host)) << host;
  for (const char* host : {"192.168.1.5", "0.0.0.0", "::", "fd00::2", "localhost.example", "128.0.0.1"})
    EXPECT_FALSE(isLoopbackHost(host)) << host;
}

}  // namespace
}  // namespace corvelanter
