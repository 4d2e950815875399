// Static routes, policy rules and saved DHCP routes in the kernel of a
// private network namespace, set by `service set_routes start` in real mode.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/network/lan_realmode.h"

using lantest::out;
using lantest::set;
using lantest::sh;

namespace {

int count_lines(const std::string &text, const std::string &needle) {
  int n = 0;
  for (const auto &l : testsupport::lines_of(text))
    if (l.find(needle) != std::string::npos) n++;
  return n;
}

}  // namespace

TEST(RoutesKernel, StaticRoutesRulesAndSavedRoutes) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  ASSERT_EQ(lantest::private_router_fs("virtual"), "");
  auto made = sh("ip link set lo up && ip link add br1 type veth peer name br1p && "
                 "ip link set br1p up && "
                 "ip addr add 192.168.1.1/24 dev br1 && ip link set br1 up && "
                 "ip route add default via 192.168.1.254 dev br1");
  ASSERT_EQ(made.status, 0) << made.err;
  set({{"wan_proto", "dhcp"},
       {"static_route",
        "10.1.0.0:255.255.0.0:192.168.1.2:0:any "
        "10.2.0.0:255.255.0.0:192.168.1.2:5:br1:net:1:192.168.1.1 "
        "10.3.0.0:255.255.0.0:192.168.1.3:0:any:x:4:::100 "
        "10.4.0.0:255.255.0.0:192.168.1.2"},
       {"pbr_rule", "82:192.168.2.0/24::::::100 0:192.168.3.0/24::::::100"}});
  std::ofstream("/tmp/udhcpstaticroutes")
      << "10.9.0.0/16 192.168.1.9 br1\n10.8.0.0/16 192.168.1.9 br1;reboot\n";

  // Twice in a row: the same routes, one rule.
  for (int run = 0; run < 2; run++) {
    auto r = lantest::service({"set_routes", "start"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string routes = out("ip route show");
  EXPECT_NE(routes.find("10.1.0.0/16 via 192.168.1.2 dev br1"), std::string::npos) << routes;
  EXPECT_NE(routes.find("10.2.0.0/16 via 192.168.1.2 dev br1 src 192.168.1.1 metric 5"),
            std::string::npos)
      << routes;
  EXPECT_EQ(routes.find("10.4.0.0"), std::string::npos) << routes;  // four fields: skipped
  EXPECT_NE(routes.find("10.9.0.0/16 via 192.168.1.9 dev br1"), std::string::npos) << routes;
  EXPECT_EQ(routes.find("10.8.0.0"), std::string::npos) << routes;
  // No gateway configured anywhere: the default route is left alone.
  EXPECT_NE(routes.find("default via 192.168.1.254 dev br1"), std::string::npos) << routes;
  EXPECT_NE(out("ip route show table 100").find("10.3.0.0/16 via 192.168.1.3 dev br1"),
            std::string::npos);
  std::string rules = out("ip rule show");
  EXPECT_EQ(count_lines(rules, "from 192.168.2.0/24 lookup 100"), 1) << rules;
  EXPECT_EQ(count_lines(rules, "192.168.3.0"), 0) << rules;  // flags 0

  // The previous rules named in /tmp/pbr_old go, the new ones come; a
  // default entry replaces the default route.
  std::ofstream("/tmp/pbr_old") << "82:192.168.2.0/24::::::100";
  set({{"pbr_rule", "82:192.168.4.0/24::::::100"},
       {"static_route", "0.0.0.0:0.0.0.0:192.168.1.253:0:any"}});
  ASSERT_EQ(lantest::service({"set_routes", "start"}).status, 0);
  rules = out("ip rule show");
  EXPECT_EQ(count_lines(rules, "192.168.2.0/24"), 0) << rules;
  EXPECT_EQ(count_lines(rules, "from 192.168.4.0/24 lookup 100"), 1) << rules;
  EXPECT_FALSE(lantest::sh("test -e /tmp/pbr_old").status == 0);
  EXPECT_EQ(out("ip route show default"), "default via 192.168.1.253 dev br1");
}

// A default route the kernel cannot take (a gateway on no network it
// reaches, or the WAN port down) leaves the working one in place, for the
// LAN gateway, the WAN gateway and a default entry of the static routes.
TEST(RoutesKernel, UnreachableGatewayKeepsDefaultRoute) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  ASSERT_EQ(lantest::private_router_fs("virtual"), "");
  auto made = sh("ip link set lo up && ip link add br1 type veth peer name br1p && "
                 "ip link set br1p up && ip addr add 192.168.1.1/24 dev br1 && ip link set br1 up && "
                 "ip link add eth1 type veth peer name eth1p && "
                 "ip route add default via 192.168.1.254 dev br1");
  ASSERT_EQ(made.status, 0) << made.err;
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> settings;
  };
  const Case cases[] = {
      {"LAN gateway", {{"lan_gateway", "10.77.0.1"}}},
      {"WAN gateway on a port that is down",
       {{"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"wan_gateway", "198.51.100.1"}}},
      {"static default entry", {{"static_route", "0.0.0.0:0.0.0.0:10.77.0.1:0:any"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    set({{"lan_gateway", "0.0.0.0"}, {"wan_proto", "disabled"}, {"static_route", ""}});
    set(c.settings);
    ASSERT_EQ(lantest::service({"set_routes", "start"}).status, 0);
    EXPECT_EQ(out("ip route show default"), "default via 192.168.1.254 dev br1");
  }
}
