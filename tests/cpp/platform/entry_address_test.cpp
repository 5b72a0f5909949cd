#include "platform/entry_address.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/lan.hpp"

namespace corvelanter {
namespace {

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
      {"10087", std::nullopt, "http://127.0.0.1:808/", ":808", Reach::LAN, nullptr},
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
    EXPECT_EQ(specificListenHost(c.addr), c.host);
    EXPECT_EQ(localPageURL(c.addr, 808), c.page);
    EXPECT_EQ(boundListenAddress(c.addr, 808), c.bound);
    const EntryAddresses entry = entryAddresses(c.addr, 808);
    EXPECT_EQ(entry.reach, c.reach);
    if (c.url == nullptr)
      EXPECT_EQ(entry.urls, LANAddresses(":808"));
    else
      EXPECT_EQ(entry.urls, std::vector<std::string>{c.url});
    // What the health endpoint is given names the same addresses.
    EXPECT_EQ(entryAddresses(c.bound, 808).urls, entry.urls);
  }
}

TEST(EntryAddress, LoopbackHosts) {
  for (const char* host : {"127.0.0.1", "127.255.0.9", "::1", "localhost"}) EXPECT_TRUE(isLoopbackHost(host)) << host;
  for (const char* host : {"192.168.1.5", "0.0.0.0", "::", "fd00::2", "localhost.example", "128.0.0.1"})
    EXPECT_FALSE(isLoopbackHost(host)) << host;
}

}  // namespace
}  // namespace corvelanter
