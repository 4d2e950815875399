// The `ip` words built from static_route and pbr_rule entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/routes.h"
#include "platform/sandbox.h"

namespace {
// An empty word list joins to "", which is how the tables below express a skipped entry.
std::string joined(const std::vector<std::string> &v) { return sh_join(v); }
}  // namespace

TEST(RouteEntries, StaticRoutes) {
  struct Case {
    const char *entry, *words, *default_gw;
  };
  const Case cases[] = {
      {"10.1.0.0:255.255.0.0:192.168.1.2:0:any", "route add to 10.1.0.0/16 via 192.168.1.2", ""},
      {"10.1.0.0:255.255.0.0:192.168.1.2:5:br1:net:1:192.168.1.1",
       "route add to 10.1.0.0/16 via 192.168.1.2 dev br1 metric 5 src 192.168.1.1", ""},
      {"0.0.0.0:0.0.0.0:192.168.1.254:0:any", "route add to 0.0.0.0/0 via 192.168.1.254",
       "192.168.1.254"},
      // A default entry for another table leaves the main default route.
      {"0.0.0.0:0.0.0.0:192.168.1.254:0:any:x:4:::100",
       "route add to 0.0.0.0/0 via 192.168.1.254 table 100", ""},
      {"10.2.0.0>255.255.255.0>0.0.0.0>0>br1>x>1e>>link>7>1400>1360",
       "route add to 10.2.0.0/24 dev br1 scope link table 7 mtu 1400 advmss 1360", ""},
      // Flags set, field missing: the option is left out.
      {"10.3.0.0:255.255.0.0:192.168.1.2:0:any:x:1", "route add to 10.3.0.0/16 via 192.168.1.2", ""},
      // Malformed entries: skipped.
      {"10.1.0.0:255.255.0.0:192.168.1.2:0", "", ""},
      {"0.0.0.0:0.0.0.0:0.0.0.0:0:any", "", ""},
      {"10.1.0.0:255.0.255.0:192.168.1.2:0:any", "", ""},
      {"10.1.0.0;reboot:255.255.0.0:192.168.1.2:0:any", "", ""},
      {"10.1.0.0:255.255.0.0:192.168.1.2:0:br/../x", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.entry);
    // The marker shows that the call sets gw itself: for a valid entry that is no main default
    // route, gw must come back empty, not "unset".
    std::string gw = "unset";
    EXPECT_EQ(joined(static_route_argv(c.entry, &gw)), c.words);
    if (*c.words) {
      EXPECT_EQ(gw, c.default_gw);
    }
  }
}

TEST(RouteEntries, PolicyRules) {
  struct Case {
    const char *entry, *words;
  };
  // The first field is a hex mask in which bit n enables field n, and bit 0 stands for "not". So
  // 82 is bits 1 and 7, from and table; 7020 is bits 5, 12, 13 and 14, fwmark, ipproto, sport and
  // dport. A zero, missing or non-hex mask yields no words.
  const Case cases[] = {
      {"82:192.168.2.0/24::::::100", "from 192.168.2.0/24 table 100"},
      {"0:192.168.2.0/24::::::100", ""},
      {":192.168.2.0/24", ""},
      {"1", ""},  // "not" alone
      {"808f:10.0.0.0/8:10.1.0.0/16:100::::200::::::::eth1",
       "not from 10.0.0.0/8 to 10.1.0.0/16 priority 100 table 200 oif eth1"},
      // The table order, not the field order: iif, oif, then nat.
      {"8600:::::::::br0:192.0.2.1:::::eth1", "iif br0 oif eth1 nat 192.0.2.1"},
      {"7020:::::0x10:::::::6:1000:53", "fwmark 0x10 ipproto 6 sport 1000 dport 53"},
      {"zz:10.0.0.0/8", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(joined(policy_rule_options(c.entry)), c.words);
  }
}
