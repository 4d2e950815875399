// Bridges and bridge ports in the sandbox: the journal of start_bridging,
// skipped and malformed entries, setportprio, getbridge and the bridge
// lookup of an interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "network/lan.h"
#include "platform/nvram.h"
#include "platform/nvram_internal.h"
#include "tests/support/sandbox.h"

using testsupport::RunResult;
using testsupport::Sandbox;

namespace {

// The journal lines that begin with one of the prefixes, in order.
std::vector<std::string> only(const std::vector<std::string> &journal,
                              const std::vector<std::string> &prefixes) {
  std::vector<std::string> out;
  for (const auto &l : journal)
    for (const auto &p : prefixes)
      if (l.rfind(p, 0) == 0) {
        out.push_back(l);
        break;
      }
  return out;
}

}  // namespace

TEST(Bridging, StartCreatesConfiguredBridges) {
  Sandbox sb("virtual");
  sb.set({{"bridges", "br1>Off>32768>1500 br2>On"}, {"lan_hwaddr", "02:00:00:00:00:99"}});
  ASSERT_EQ(sb.service({"bridging", "start"}).status, 0);
  EXPECT_EQ(only(sb.journal(), {"bridge ", "hwaddr ", "ifconfig "}),
            (std::vector<std::string>{
                "bridge addbr br1", "bridge stp br1 off", "bridge setmaxage br1 20", "bridge setfd br1 15",
                "bridge setbridgeprio br1 32768", "hwaddr br1 02:00:00:00:00:99", "ifconfig br1 4163",
                "bridge addbr br2", "bridge stp br2 on", "bridge setmaxage br2 20", "bridge setfd br2 15",
                "hwaddr br2 02:00:00:00:00:99", "ifconfig br2 4163"}));
  EXPECT_EQ(sb.get("br1_mtu"), "1500");
  EXPECT_EQ(sb.get("br2_mtu"), "");
  EXPECT_EQ(sb.iface_file("br1", "bridge/priority"), "32768");
  EXPECT_EQ(sb.iface_file("br2", "bridge/stp_state"), "1");

  // A bridge's own MAC key wins over lan_hwaddr; stop deletes the bridges.
  sb.set("br1_hwaddr", "02:00:00:00:01:01");
  sb.clear_journal();
  ASSERT_EQ(sb.service({"bridging", "stop"}).status, 0);
  EXPECT_FALSE(sb.exists("/sys/class/net/br1"));
  ASSERT_EQ(sb.service({"bridging", "start"}).status, 0);
  EXPECT_TRUE(sb.journaled("hwaddr br1 02:00:00:00:01:01"));
}

TEST(Bridging, MalformedFirstEntryCreatesNothing) {
  Sandbox sb("virtual");
  sb.set("bridges", "br1 br2>On");
  ASSERT_EQ(sb.service({"bridging", "start"}).status, 0);
  EXPECT_TRUE(only(sb.journal(), {"bridge "}).empty());
}

TEST(Bridgesif, PortSettingsAndSkippedEntries) {
  Sandbox sb("virtual");
  sb.add_interface("eth1");
  sb.add_interface("eth2");
  sb.set({{"bridges", "br1>Off"}, {"bridgesif", "EOP>eth2 br1>eth1>10>0>1>100 br1 br1>eth2>5"}});
  ASSERT_EQ(sb.service({"bridging", "start"}).status, 0);
  sb.clear_journal();
  ASSERT_EQ(sb.service({"bridgesif", "start"}).status, 0);
  EXPECT_EQ(only(sb.journal(), {"bridge "}),
            (std::vector<std::string>{"bridge stp br0 off", "bridge addif br1 eth1", "bridge setportprio br1 eth1 10",
                                      "bridge hairpin br1 eth1 off", "bridge setportstp br1 eth1 1",
                                      "bridge setpathcost br1 eth1 100", "bridge addif br1 eth2",
                                      "bridge setportprio br1 eth2 5"}));
  EXPECT_EQ(sb.iface_file("eth1", "brport/priority"), "10");
  EXPECT_EQ(sb.iface_file("eth1", "brport/path_cost"), "100");
  EXPECT_EQ(sb.iface_file("eth2", "brport/priority"), "5");
}

TEST(Setportprio, AppliesTheInterfacesEntryToTheNamedBridge) {
  Sandbox sb("virtual");
  sb.set("bridgesif", "br1>eth1>10>0>1>100 br1>eth2>7");
  RunResult r = sb.service({"setportprio", "main", "br3"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "syntax: setportprio [bridge] [ifname]\n");
  r = sb.service({"setportprio", "main", "br3", "eth1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(only(sb.journal(), {"bridge "}),
            (std::vector<std::string>{"bridge setportprio br3 eth1 10", "bridge hairpin br3 eth1 off",
                                      "bridge setportstp br3 eth1 1", "bridge setpathcost br3 eth1 100"}));
}

// The bridge an interface is in now wins; otherwise the configured one; an
// interface that neither puts in a bridge gets an empty line.
TEST(Getbridge, PrintsTheBridgeOfTheInterface) {
  Sandbox sb("virtual");
  RunResult r = sb.service({"getbridge", "main"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "syntax: getbridge [ifname]\n");

  // eth2 is a port of br2 now; its entry has since been changed to br1.
  sb.add_interface("eth2");
  sb.set({{"bridges", "br2>Off"}, {"bridgesif", "br2>eth2"}});
  ASSERT_EQ(sb.service({"bridging", "start"}).status, 0);
  ASSERT_EQ(sb.service({"bridgesif", "start"}).status, 0);
  sb.set({{"bridgesif", "br1>eth2 br3>eth3"},
          {"lan_ifname", "br0"},
          {"lan_ifnames", "eth0 eth1 eth4 wlan0"},
          {"wan_ifname", "eth1"},
          {"eth4_bridged", "0"}});
  struct Case {
    const char *ifname, *out;
  };
  const Case cases[] = {
      {"eth2", "br2\n"},  // in the kernel's bridge
      {"eth3", "br3\n"},  // configured in bridgesif
      {"eth0", "br0\n"},  // a LAN port
      {"eth1", "\n"},     // the WAN port
      {"eth4", "\n"},     // a LAN port with its own address
      {"eth7", "\n"},     // in no bridge at all
      {"../x", "\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ifname);
    r = sb.service({"getbridge", "main", c.ifname});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(FindInterfaceBridge, WalksBridgesifUpToTheFirstMalformedEntry) {
  Sandbox sb("virtual");
  sb.enter();
  nvram_reset_for_tests();
  char buf[256];
  nvram_set("bridgesif", "br2>eth1 br1>bond0 br3>bond0");
  EXPECT_STREQ(find_interface_bridge("bond0", buf), "br1");
  EXPECT_EQ(find_interface_bridge("bond1", buf), nullptr);
  nvram_set("bridgesif", "br2>eth1 junk br1>bond0");
  EXPECT_EQ(find_interface_bridge("bond0", buf), nullptr);
  // The configured spanning-tree settings of a bridge.
  nvram_set("bridges", "br1>Off br2>STP>1>>4>10");
  EXPECT_EQ(getBridgeSTPType("br1"), "Off");
  EXPECT_EQ(getBridgeSTP("br2"), 1);
  EXPECT_EQ(getBridgeForwardDelay("br2"), 4);
  EXPECT_EQ(getBridgeMaxAge("br2"), 10);
  EXPECT_EQ(getBridgeMaxAge("br1"), 20);
  EXPECT_EQ(getBridgeForwardDelay("br1"), 15);
  nvram_reset_for_tests();
  sb.leave();
}
