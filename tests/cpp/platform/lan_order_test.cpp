/*
 * Checks which LAN address is offered first. Literal candidates pin the ranking in orderedLANURLs,
 * hand-built interfaces then show that lanURLsFrom yields the same ranking from a default-route
 * flag, and route table text shows how defaultRouteInterface picks the interface name. None of it
 * reads the real network, so the results do not depend on the machine.
 */
#include "platform/lan_order.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/lan.hpp"

namespace corvelanter {
namespace {

LANCandidate on(IPv4 ip, bool defaultRoute = false) { return {ip, defaultRoute}; }

struct OrderCase {
  const char* name;
  std::vector<LANCandidate> candidates;
  std::vector<std::string> want;
};

TEST(OrderedLANURLs, PutsTheReachableAddressFirst) {
  const OrderCase cases[] = {
      {"laptop: Wi-Fi with the default route before the WSL/Hyper-V switch",
       {on({172, 26, 16, 1}), on({192, 168, 1, 23}, true)},
       {"http://192.168.1.23:10087", "http://172.26.16.1:10087"}},
      {"self-assigned 169.254.x last, even on the default-route interface",
       {on({169, 254, 7, 1}, true), on({10, 0, 0, 2}), on({203, 0, 113, 5})},
       {"http://10.0.0.2:10087", "http://203.0.113.5:10087", "http://169.254.7.1:10087"}},
      {"private ranges before other addresses; 172.15 and 172.32 are not private",
       {on({8, 8, 4, 4}), on({172, 32, 0, 1}), on({172, 15, 0, 1}), on({172, 31, 0, 1}), on({172, 16, 0, 1})},
       {"http://172.16.0.1:10087", "http://172.31.0.1:10087", "http://172.15.0.1:10087", "http://172.32.0.1:10087",
        "http://8.8.4.4:10087"}},
      {"a public address on the default-route interface beats private ones",
       {on({192, 168, 0, 9}), on({198, 51, 100, 7}, true)},
       {"http://198.51.100.7:10087", "http://192.168.0.9:10087"}},
      {"text order within one preference, as before",
       {on({192, 168, 1, 9}), on({192, 168, 1, 10}), on({10, 1, 1, 1})},
       {"http://10.1.1.1:10087", "http://192.168.1.10:10087", "http://192.168.1.9:10087"}},
      {"an address on two interfaces is listed once, in its best place",
       {on({10, 0, 0, 5}), on({192, 168, 3, 3}), on({10, 0, 0, 5}, true)},
       {"http://10.0.0.5:10087", "http://192.168.3.3:10087"}},
      {"nothing", {}, {}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(orderedLANURLs(c.candidates, 10087), c.want);
  }
}

TEST(LanURLsFrom, FollowsTheInterfaceThatHoldsTheDefaultRoute) {
  NetworkInterface vswitch;
  vswitch.up = true;
  vswitch.addresses = {{true, {172, 26, 16, 1}}};
  // Copied from vswitch to inherit up = true; the addresses are replaced next, and only this copy
  // gets the default route.
  NetworkInterface wifi = vswitch;
  wifi.addresses = {{true, {192, 168, 1, 23}}, {true, {169, 254, 1, 1}}};
  wifi.holdsDefaultRoute = true;
  EXPECT_EQ(lanURLsFrom({vswitch, wifi}, 808),
            (std::vector<std::string>{"http://192.168.1.23:808", "http://172.26.16.1:808", "http://169.254.1.1:808"}));
}

TEST(DefaultRouteInterface, ReadsTheKernelRouteTable) {
  const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct Case {
    const char* name;
    std::string table;
    std::optional<std::string> want;
  };
  // A row counts as a default route only if destination and mask are both zero and the lowest flag
  // bit, meaning up, is set: 0003 has it, 0002 does not. The metric decides between several, so
  // eth1 with 100 beats wlan0 with 600 although it is listed later.
  const Case cases[] = {
      {"one default route",
       header + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n" +
           "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
       "eth0"},
      {"the lowest metric wins among two defaults",
       header + "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n" +
           "eth1\t00000000\t01010A0A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "eth1"},
      {"a network route with a zero destination but a mask is no default",
       header + "docker0\t00000000\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n", std::nullopt},
      {"a route that is not up is skipped", header + "eth0\t00000000\t0101A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n",
       std::nullopt},
      {"short or empty lines are skipped", header + "eth0 00000000\n\n", std::nullopt},
      {"empty table", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(defaultRouteInterface(c.table), c.want);
  }
}

}  // namespace
}  // namespace corvelanter
