// Interfaces and routes on a real kernel, in a private network namespace,
// checked against what `ip` shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/utils.h"
#include "tests/support/netns.h"

using testsupport::run_shell;

namespace {

// Returns standard output only, so a failed command shows up as missing text in the checks.
std::string sh(const std::string &line) { return run_shell(line, {}, 20).out; }

}  // namespace

TEST(Interfaces, RealKernelInPrivateNetNamespace) {
  RUN_IN_NAMESPACES({"-n"});
  // Without SERVICE_ROOT the calls act on the real kernel, so this must run inside the private
  // namespace.
  unsetenv("SERVICE_ROOT");
  // Falls back to a veth pair where the kernel offers no dummy device.
  auto made = run_shell("ip link add t0 type dummy 2>/dev/null || ip link add t0 type veth peer name t1");
  if (made.status != 0) GTEST_SKIP() << "cannot create a test interface: " << made.err;

  EXPECT_EQ(ifexists("t0"), 1);
  EXPECT_EQ(ifexists("nosuch0"), 0);
  EXPECT_EQ(ifconfig("nosuch0", IFUP, "", ""), -1);

  // Up with address and mask.
  ASSERT_EQ(ifconfig("t0", IFUP, "10.1.2.3", "255.255.255.0"), 0);
  EXPECT_NE(sh("ip -4 addr show dev t0").find("inet 10.1.2.3/24"), std::string::npos);
  // The comma matters: "UP" alone would also match LOWER_UP.
  EXPECT_NE(sh("ip link show dev t0").find(",UP"), std::string::npos);
  EXPECT_EQ(getifaddr("t0"), "10.1.2.3");
  EXPECT_EQ(getifnetmask("t0"), "255.255.255.0");

  // MAC and MTU.
  ASSERT_EQ(set_hwaddr("t0", "02:aa:bb:cc:dd:0e"), 0);
  EXPECT_NE(sh("ip link show dev t0").find("link/ether 02:aa:bb:cc:dd:0e"), std::string::npos);
  EXPECT_EQ(get_hwaddr("t0"), "02:AA:BB:CC:DD:0E");
  ASSERT_EQ(set_mtu("t0", 1400), 0);
  EXPECT_EQ(get_mtu("t0"), 1400);
  EXPECT_NE(sh("ip link show dev t0").find("mtu 1400"), std::string::npos);

  // Routes: network, host, default with metric; then deleted again.
  ASSERT_EQ(route_add("t0", 0, "10.9.0.0", "10.1.2.1", "255.255.0.0"), 0);
  ASSERT_EQ(route_add("t0", 0, "10.8.8.8", "10.1.2.1", ""), 0);
  ASSERT_EQ(route_add("t0", 5, "", "10.1.2.1", ""), 0);
  // An empty gateway gives a directly attached network, so no "via" is expected for it.
  ASSERT_EQ(route_add("t0", 0, "192.168.50.0", "", "255.255.255.0"), 0);
  std::string routes = sh("ip -4 route show");
  EXPECT_NE(routes.find("10.9.0.0/16 via 10.1.2.1 dev t0"), std::string::npos) << routes;
  EXPECT_NE(routes.find("10.8.8.8 via 10.1.2.1 dev t0"), std::string::npos) << routes;
  EXPECT_NE(routes.find("default via 10.1.2.1 dev t0 metric 5"), std::string::npos) << routes;
  EXPECT_NE(routes.find("192.168.50.0/24 dev t0"), std::string::npos) << routes;
  // The kernel refuses a second identical route, and the call must pass that failure on.
  EXPECT_NE(route_add("t0", 0, "10.9.0.0", "10.1.2.1", "255.255.0.0"), 0) << "duplicate route";
  // Names the same metric the route was added with.
  EXPECT_EQ(route_del("t0", 5, "", "10.1.2.1", ""), 0);
  EXPECT_EQ(route_del("t0", 0, "10.9.0.0", "10.1.2.1", "255.255.0.0"), 0);
  EXPECT_NE(route_del("t0", 0, "10.9.0.0", "10.1.2.1", "255.255.0.0"), 0) << "already gone";
  routes = sh("ip -4 route show");
  EXPECT_EQ(routes.find("default"), std::string::npos) << routes;
  EXPECT_EQ(routes.find("10.9.0.0/16"), std::string::npos) << routes;
  // The host route was not deleted, which shows that the deletions hit only their own entries.
  EXPECT_NE(routes.find("10.8.8.8 via"), std::string::npos) << routes;

  // Down clears only IFF_UP; the address stays.
  ASSERT_EQ(ifconfig("t0", 0, "", ""), 0);
  std::string link = sh("ip link show dev t0");
  EXPECT_EQ(link.find(",UP"), std::string::npos) << link;
  // BROADCAST still being set shows that passing 0 did not overwrite the whole flag word.
  EXPECT_NE(link.find("BROADCAST"), std::string::npos) << link;
  EXPECT_EQ(getifaddr("t0"), "10.1.2.3");
  // Back up without touching the address.
  ASSERT_EQ(ifconfig("t0", IFUP, "", ""), 0);
  // Empty strings mean "leave as is", so the address set at the start must survive going down and
  // up.
  EXPECT_NE(sh("ip link show dev t0").find(",UP"), std::string::npos);
  EXPECT_EQ(getifaddr("t0"), "10.1.2.3");
}
