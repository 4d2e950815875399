// Bridges and bridge ports in real mode, in private namespaces: the
// `bridges` and `bridgesif` entries as kernel bridge and port attributes,
// setportprio, malformed entries, and stop.
#include <gtest/gtest.h>

#include <string>

#include "tests/network/lan_realmode.h"

using namespace lantest;

TEST(BridgesKernel, EntriesBecomeKernelAttributes) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  ASSERT_EQ(private_router_fs("virtual"), "");
  veth("eth1", "c_eth1");
  veth("eth2", "c_eth2");
  veth("eth3", "c_eth3");
  set({{"bridges", "br1>Off>32768>1500>4>10 br2>On"},
       {"bridgesif", "br1>eth1>10>1>1>100 EOP>eth2 br2>eth3"},
       {"br1_hwaddr", "02:00:00:00:0b:01"}});
  ASSERT_EQ(service({"bridging", "start"}).status, 0);
  EXPECT_EQ(sysfs("br1/bridge/stp_state"), "0");
  EXPECT_EQ(sysfs("br1/bridge/priority"), "32768");
  EXPECT_EQ(sysfs("br1/bridge/max_age"), "1000");
  EXPECT_EQ(sysfs("br1/bridge/forward_delay"), "400");
  EXPECT_EQ(sysfs("br1/address"), "02:00:00:00:0b:01");
  EXPECT_NE(out("ip -o link show br1").find(",UP"), std::string::npos);
  EXPECT_EQ(get("br1_mtu"), "1500");
  EXPECT_EQ(sysfs("br2/bridge/stp_state"), "1");
  EXPECT_EQ(sysfs("br2/bridge/max_age"), "2000");
  EXPECT_EQ(sysfs("br2/bridge/forward_delay"), "1500");

  ASSERT_EQ(service({"bridgesif", "start"}).status, 0);
  EXPECT_EQ(brif("br1"), "eth1");
  EXPECT_EQ(brif("br2"), "eth3");
  EXPECT_EQ(sysfs("eth1/brport/priority"), "10");
  EXPECT_EQ(sysfs("eth1/brport/hairpin_mode"), "1");
  EXPECT_EQ(sysfs("eth1/brport/path_cost"), "100");
  EXPECT_FALSE(link_exists("eth2/master")) << "EOP entries are skipped";
  std::string port = out("ip -d link show eth1");
  EXPECT_NE(port.find("priority 10 cost 100 hairpin on"), std::string::npos) << port;

  // setportprio re-applies the interface's entry, to the bridge it is given.
  set({{"bridgesif", "brX>eth1>20>0"}});
  ASSERT_EQ(service({"setportprio", "main", "br1", "eth1"}).status, 0);
  EXPECT_EQ(sysfs("eth1/brport/priority"), "20");
  EXPECT_EQ(sysfs("eth1/brport/hairpin_mode"), "0");
  EXPECT_EQ(sysfs("eth1/brport/path_cost"), "100");
  // A bridge the port is not in changes nothing.
  set({{"bridgesif", "br1>eth1>30"}});
  ASSERT_EQ(service({"setportprio", "main", "br2", "eth1"}).status, 0);
  EXPECT_EQ(sysfs("eth1/brport/priority"), "20");

  // getbridge reports the kernel's bridge of a port, whatever bridgesif says.
  RunResult g = service({"getbridge", "main", "eth3"});
  EXPECT_EQ(g.status, 0);
  EXPECT_EQ(g.out, "br2\n");
  EXPECT_EQ(service({"getbridge", "main", "c_eth3"}).out, "\n");

  // Stop walks bridgesif up to its first malformed entry.
  set({{"bridgesif", "br2>eth3 broken br1>eth1"}});
  ASSERT_EQ(service({"bridgesif", "stop"}).status, 0);
  EXPECT_EQ(brif("br2"), "");
  EXPECT_EQ(brif("br1"), "eth1");
  ASSERT_EQ(service({"bridging", "stop"}).status, 0);
  EXPECT_FALSE(link_exists("br1"));
  EXPECT_FALSE(link_exists("br2"));
  EXPECT_TRUE(link_exists("eth1"));
}

TEST(BridgesKernel, MalformedBridgesStopTheWalkAndBadNamesAreRefused) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  ASSERT_EQ(private_router_fs("virtual"), "");
  set({{"bridges", "br5>On br6 br7>On"}});
  ASSERT_EQ(service({"bridging", "start"}).status, 0);
  EXPECT_TRUE(link_exists("br5"));
  EXPECT_FALSE(link_exists("br7"));
  // Names that are no interface names never reach the kernel or a path.
  set({{"bridges", "../br8>On averyveryverylongname>On br9>Off"}});
  ASSERT_EQ(service({"bridging", "start"}).status, 0);
  EXPECT_TRUE(link_exists("br9"));
  EXPECT_EQ(out("ip -o link show type bridge | wc -l"), "2");
}
