/*
 * Checks the way from network interfaces to the URLs shown to a user, and the port parsing beside
 * it. Small builders make interfaces that differ in one property, and lanURLsFrom must keep or
 * drop their addresses accordingly. Two tests use the machine's real interfaces and so assert only
 * what holds whatever its addresses are. The last two cover port texts and service names.
 */
#include "platform/lan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/entry_address.hpp"

namespace corvelanter {
namespace {

InterfaceAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return {true, {a, b, c, d}}; }

// A 16-byte address: `head` at the start, zeros after it, 0xFF 0xFF in bytes 10
// and 11 when `mapped`, and `tail` as the last four bytes.
InterfaceAddress v6(std::vector<std::uint8_t> head, bool mapped, std::array<std::uint8_t, 4> tail) {
  // Starts as 16 zero bytes, so head may have at most 16; whatever it puts in bytes 12 to 15 is
  // overwritten by tail.
  std::vector<std::uint8_t> ip(16, 0);
  std::copy(head.begin(), head.end(), ip.begin());
  if (mapped) ip[10] = ip[11] = 0xFF;
  std::copy(tail.begin(), tail.end(), ip.begin() + 12);
  return {true, ip};
}

// Sets only the up flag and the addresses. The other flags keep their defaults, which must let the
// interface through, since rows built with this expect URLs.
NetworkInterface up(std::vector<InterfaceAddress> addrs) {
  NetworkInterface ifc;
  ifc.up = true;
  ifc.addresses = std::move(addrs);
  return ifc;
}

// This and the next two builders start from up() and change one flag, so a missing URL can only be
// due to that flag.
NetworkInterface down(std::vector<InterfaceAddress> addrs) {
  NetworkInterface ifc = up(std::move(addrs));
  ifc.up = false;
  return ifc;
}

NetworkInterface loopback(std::vector<InterfaceAddress> addrs) {
  NetworkInterface ifc = up(std::move(addrs));
  ifc.loopback = true;
  return ifc;
}

NetworkInterface unreadable(std::vector<InterfaceAddress> addrs) {
  NetworkInterface ifc = up(std::move(addrs));
  ifc.addressesReadable = false;
  return ifc;
}

InterfaceAddress withoutMask(InterfaceAddress a) {
  a.unicastWithMask = false;
  return a;
}

struct URLCase {
  const char* name;
  std::vector<NetworkInterface> interfaces;
  int port;
  std::vector<std::string> want;
};

TEST(LanURLsFrom, KeepsUpNonLoopbackIPv4) {
  const URLCase cases[] = {
      {"no interfaces", {}, 10087, {}},
      {"text order, not numeric",
       {up({v4(192, 168, 1, 9), v4(192, 168, 1, 10)})},
       10087,
       {"http://192.168.1.10:10087", "http://192.168.1.9:10087"}},
      {"same address on two interfaces listed once",
       {up({v4(10, 0, 0, 5)}), up({v4(172, 16, 0, 1), v4(10, 0, 0, 5)})},
       808,
       {"http://10.0.0.5:808", "http://172.16.0.1:808"}},
      {"IPv4-mapped IPv6 in dotted form", {up({v6({}, true, {10, 0, 0, 7})})}, 10087, {"http://10.0.0.7:10087"}},
      {"plain IPv6 never listed",
       {up({v6({0xfe, 0x80}, false, {0, 0, 0, 1}), v6({0x20, 0x01, 0x0d, 0xb8}, false, {1, 2, 3, 4}),
            v6({}, false, {10, 0, 0, 8}), v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true, {10, 0, 0, 9})})},
       10087,
       {}},
      {"127.x skipped on a non-loopback interface, also when mapped",
       {up({v4(127, 0, 1, 1), v6({}, true, {127, 0, 0, 1}), v4(192, 168, 0, 2)})},
       10087,
       {"http://192.168.0.2:10087"}},
      {"link-local kept", {up({v4(169, 254, 3, 4)})}, 10087, {"http://169.254.3.4:10087"}},
      {"down, loopback and unreadable interfaces skipped",
       {down({v4(192, 168, 5, 5)}), loopback({v4(192, 168, 6, 6)}), unreadable({v4(192, 168, 7, 7)}),
        up({v4(192, 168, 8, 8)})},
       10087,
       {"http://192.168.8.8:10087"}},
      {"entries without a mask and odd lengths skipped",
       {up({withoutMask(v4(192, 168, 9, 9)), InterfaceAddress{true, {}}, InterfaceAddress{true, {192, 168, 1, 1, 0}}})},
       10087,
       {}},
  };
  for (const URLCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lanURLsFrom(c.interfaces, c.port), c.want);
  }
}

// The real enumeration: every system this runs on has an up loopback interface
// with 127.0.0.1, which checks the flags, family and byte order we read.
TEST(EnumerateInterfaces, FindsTheLoopbackAddress) {
  const auto interfaces = enumerateInterfaces();
  ASSERT_TRUE(interfaces.has_value());
  const std::vector<std::uint8_t> localhost{127, 0, 0, 1};
  // Both flags and the address must be found on one and the same interface; matches spread over
  // several do not count.
  const bool found = std::any_of(interfaces->begin(), interfaces->end(), [&](const auto& ifc) {
    return ifc.up && ifc.loopback &&
           std::any_of(ifc.addresses.begin(), ifc.addresses.end(),
                       [&](const InterfaceAddress& a) { return a.unicastWithMask && a.ip == localhost; });
  });
  EXPECT_TRUE(found);
}

// The machine's addresses are unknown here, so only the form of each URL and the absence of
// duplicates are checked; an empty list passes too.
TEST(LANAddresses, ListsThisMachineWithThePortOfTheAddress) {
  const std::vector<std::string> urls = LANAddresses(*readListenAddress(":808").address);
  // adjacent_find sees only equal neighbours, so duplicates have to be sorted together first.
  std::vector<std::string> sorted = urls;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "no address twice";
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(url.rfind("http://", 0), 0u);
    EXPECT_NE(url.rfind("http://127.", 0), 0u);
    // The size check comes first because size() - 4 would wrap around on a shorter string.
    EXPECT_TRUE(url.size() > 4 && url.compare(url.size() - 4, 4, ":808") == 0);
  }
}

// The one reading of a port text, for the listener and the addresses shown alike.
TEST(ParsePort, ReadsDigitsAndServiceNamesWithinThePortRange) {
  // An empty text and "0" both read as port 0, whereas nullopt means the text is refused; the two
  // results must stay distinct.
  const std::pair<std::string, std::optional<std::uint16_t>> cases[] = {
      {"", 0},  // any free port
      {"0", 0},
      {"80", 80},
      {"000080", 80},  // leading zeros do not make a number too long
      {"65535", 65535},
      {"65536", std::nullopt},
      {"99999999999999999999999999999999", std::nullopt},  // no overflow into range
      {"http", 80},
      {"+80", std::nullopt},
      {"-1", std::nullopt},
      {" 80", std::nullopt},
      {"8o", std::nullopt},
      {"nosuchservice", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE("\"" + text + "\"");
    EXPECT_EQ(parsePort(text), want);
  }
}

TEST(LookupServicePort, KnowsCommonServicesAndRefusesTheRest) {
  // The explicit length 6 keeps the zero byte and the x in the string; built from the literal
  // alone it would end at the zero byte and just be "http".
  const std::pair<std::string, std::optional<int>> cases[] = {
      {"http", 80},       {"https", 443},
      {"ssh", 22},        {"nosuchservice", std::nullopt},
      {"", std::nullopt}, {std::string("http\0x", 6), std::nullopt},  // must not be read as "http"
  };
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(lookupServicePort(name), want);
  }
}

}  // namespace
}  // namespace corvelanter
