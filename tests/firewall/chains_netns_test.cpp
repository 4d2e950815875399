// Real traffic through the router's input and forward chains and its IPv6
// filter: the real service in real mode inside private network, PID and
// mount namespaces (the test's namespace is the router), an ISP host, a
// LAN host and a host on an isolated segment in namespaces of their own.
//
// Addresses: LAN 192.168.1.0/24 and 2001:db8:2::/64 (router .1 / ::1 on
// "br0", host .10 / ::10); isolated segment 192.168.2.0/24 on the bridge
// "br1" (router .1, host .10); WAN 203.0.113.0/24 and 2001:db8:1::/64
// (router .2 / ::2 on "eth1", ISP host .1 / ::1).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "init/defaults.h"
#include "platform/nvram.h"
#include "platform/nvram_internal.h"
#include "tests/firewall/fw_fixture.h"
#include "tests/firewall/fw_netns.h"
#include "tests/network/lan_realmode.h"
#include "tests/support/netns.h"

namespace {

using lantest::out;
using lantest::sh;

void firewall_start() {
  auto r = testsupport::run_program({SERVICE_BIN, "firewall", "start"}, {}, 60);
  ASSERT_EQ(r.status, 0) << r.err;
}

using fwtest::Host;

void store(const fwtest::Settings &kv, bool fresh) { fwtest::real_store(kv, fresh); }

std::string skip_reason() { return fwtest::netns_skip_reason({"ip6tables-restore"}); }

TEST(ChainsNetns, RouterProtectsItselfAndItsLan) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  std::string why = skip_reason();
  if (!why.empty()) GTEST_SKIP() << why;
  Host lan, isp, iso;
  ASSERT_FALSE(lan.pid.empty() || isp.pid.empty() || iso.pid.empty());
  auto host_setup = [](const Host &h, const std::string &v4, const std::string &gw4,
                       const std::string &v6, const std::string &gw6) {
    std::string c = "ip link set lo up; ip addr add " + v4 + " dev eth0; ";
    if (!v6.empty()) c += "ip -6 addr add " + v6 + " dev eth0 nodad; ";
    c += "ip link set eth0 up; ";
    if (!gw4.empty()) c += "ip route add default via " + gw4 + "; ";
    if (!gw6.empty()) c += "ip -6 route add default via " + gw6 + "; ";
    return h.in("sh -c '" + c + "'");
  };
  auto r = sh(
      "set -e; ip link set lo up;"
      "ip link add br0 type veth peer name eth0 netns " + lan.pid + ";"
      "ip link add eth1 type veth peer name eth0 netns " + isp.pid + ";"
      "ip link add iso0 type veth peer name eth0 netns " + iso.pid + ";"
      "ip link add br1 type bridge; ip link set iso0 master br1; ip link set iso0 up;"
      "ip addr add 192.168.1.1/24 dev br0; ip -6 addr add 2001:db8:2::1/64 dev br0 nodad;"
      "ip link set br0 up;"
      "ip addr add 203.0.113.2/24 dev eth1; ip -6 addr add 2001:db8:1::2/64 dev eth1 nodad;"
      "ip link set eth1 up;"
      "ip addr add 192.168.2.1/24 dev br1; ip link set br1 up;"
      "ip route add default via 203.0.113.1;" +
      host_setup(lan, "192.168.1.10/24", "192.168.1.1", "2001:db8:2::10/64", "2001:db8:2::1") +
      ";" + host_setup(isp, "203.0.113.1/24", "", "2001:db8:1::1/64", "") + ";" +
      host_setup(iso, "192.168.2.10/24", "192.168.2.1", "", "") + ";" +
      // The ISP host routes the LAN's networks to the router, as a hostile
      // neighbour on the WAN segment could.
      isp.in("ip route add 192.168.0.0/16 via 203.0.113.2") + ";" +
      isp.in("ip -6 route add 2001:db8:2::/64 via 2001:db8:1::2"));
  ASSERT_EQ(r.status, 0) << r.err;
  lan.serve(80, "lanweb");
  isp.serve(7000, "isp");
  sh("busybox nc -ll -p 80 -e echo routerweb >/dev/null 2>&1 </dev/null &");
  sh("busybox nc -ll -p 53 -e echo routerdns >/dev/null 2>&1 </dev/null &");
  auto router_fetch = [](const std::string &addr, int port) {
    return out("timeout 3 busybox nc -w 1 " + addr + " " + std::to_string(port) +
               " </dev/null 2>/dev/null");
  };

  store({{"br1_isolation", "1"}, {"br1_ipaddr", "192.168.2.1"}, {"br1_netmask", "255.255.255.0"},
         {"ipv6_enable", "1"}},
        true);
  firewall_start();

  // From the ISP: nothing new to the router's services or the LAN hosts.
  EXPECT_EQ(isp.fetch("203.0.113.2", 53), "");
  EXPECT_EQ(isp.fetch("203.0.113.2", 80), "");
  EXPECT_EQ(isp.fetch("192.168.1.1", 80), "");
  EXPECT_EQ(isp.fetch("192.168.1.10", 80), "");
  EXPECT_EQ(isp.fetch("192.168.2.1", 53), "");
  // The LAN reaches the router and the WAN; replies come back in.
  EXPECT_EQ(lan.fetch("192.168.1.1", 53), "routerdns");
  EXPECT_EQ(lan.fetch("203.0.113.1", 7000), "isp");
  EXPECT_EQ(router_fetch("203.0.113.1", 7000), "isp");
  // The isolated segment: DNS on the router and the WAN, nothing else.
  EXPECT_EQ(iso.fetch("192.168.2.1", 53), "routerdns");
  EXPECT_EQ(iso.fetch("192.168.2.1", 80), "");
  EXPECT_EQ(iso.fetch("192.168.1.1", 80), "");
  EXPECT_EQ(iso.fetch("192.168.1.10", 80), "");
  EXPECT_EQ(iso.fetch("203.0.113.1", 7000), "isp");
  EXPECT_EQ(lan.fetch("192.168.2.10", 22), "") << "no new connections from the LAN side either";

  // IPv6 from the WAN: the router's services and the LAN refused, echo
  // requests answered; the LAN reaches the WAN.
  EXPECT_EQ(isp.fetch("2001:db8:1::2", 53), "");
  EXPECT_EQ(isp.fetch("2001:db8:2::1", 80), "");
  EXPECT_EQ(isp.fetch("2001:db8:2::10", 80), "");
  EXPECT_EQ(sh(isp.in("timeout 5 busybox ping -6 -c 1 -W 2 2001:db8:1::2 >/dev/null")).status, 0);
  EXPECT_EQ(lan.fetch("2001:db8:1::1", 7000), "isp");
  EXPECT_EQ(lan.fetch("2001:db8:2::1", 53), "routerdns");
  // Echo requests beyond the limit (30 a minute after a burst of 5) go
  // unanswered.
  std::string flood = out(isp.in("timeout 10 busybox ping -6 -c 20 -i 0.02 -W 1 -q 2001:db8:1::2 2>/dev/null") +
                     " | sed -n 's/.*, \\([0-9]*\\) packets received.*/\\1/p'");
  ASSERT_FALSE(flood.empty());
  EXPECT_LT(std::stoi(flood), 12) << "the echo limit does not limit";

  // Remote management opens the router's web port to the WAN over IPv6 as
  // well, unless remote_ip limits it to an IPv4 range.
  store({{"remote_management", "1"}}, false);
  firewall_start();
  EXPECT_EQ(isp.fetch("2001:db8:1::2", 80), "routerweb");
  EXPECT_EQ(isp.fetch("203.0.113.2", 8080), "routerweb");
  EXPECT_EQ(isp.fetch("2001:db8:1::2", 53), "");
  store({{"remote_ip_any", "0"}, {"remote_ip", "198.51.100.10 20"}}, false);
  firewall_start();
  EXPECT_EQ(isp.fetch("2001:db8:1::2", 80), "");
  EXPECT_EQ(isp.fetch("203.0.113.2", 8080), "") << "203.0.113.1 is outside the range";
}

// With IPv6 off (the default), nothing answers over IPv6 from the WAN's
// link-local side: disable_ipv6 is 1 for every interface and for those made
// later, after the ipv6 start of the boot and after a firewall start (which
// then builds no IPv6 filter). With IPv6 on, the ipv6 start turns it on.
TEST(ChainsNetns, Ipv6OffNothingAnswersFromTheWanLinkLocalSide) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  std::string why = skip_reason();
  if (!why.empty()) GTEST_SKIP() << why;
  Host isp;
  ASSERT_FALSE(isp.pid.empty());
  auto r = sh("set -e; ip link set lo up; ip link add eth1 type veth peer name eth0 netns " +
              isp.pid + "; ip link set eth1 up; " +
              isp.in("sh -c 'ip link set lo up; ip link set eth0 up; "
                     "ip -6 addr add fe80::1/64 dev eth0 nodad'"));
  ASSERT_EQ(r.status, 0) << r.err;
  sh("busybox nc -ll -p 8053 -e echo router6 >/dev/null 2>&1 </dev/null &");
  auto link_local = [] { return sh("ip -6 addr add fe80::2/64 dev eth1 nodad").status == 0; };
  auto disabled = [](const std::string &conf) {
    return out("cat /proc/sys/net/ipv6/conf/" + conf + "/disable_ipv6");
  };
  auto service = [](const char *name) {
    auto res = testsupport::run_program({SERVICE_BIN, name, "start"}, {}, 60);
    EXPECT_EQ(res.status, 0) << res.err;
  };
  const std::string probe = "fe80::2%eth0";
  // The listener answers over IPv6 (waited for: it may still be starting).
  auto answers = [&] {
    for (int i = 0; i < 50; ++i) {
      if (isp.fetch(probe, 8053) == "router6") return true;
      usleep(100 * 1000);
    }
    return false;
  };
  ASSERT_TRUE(link_local());
  ASSERT_TRUE(answers()) << "no IPv6 path to begin with";

  store({}, true);  // ipv6_enable 0
  service("ipv6");
  for (const char *conf : {"all", "default", "eth1", "lo"}) EXPECT_EQ(disabled(conf), "1") << conf;
  EXPECT_EQ(isp.fetch(probe, 8053), "");
  ASSERT_EQ(sh("ip link add eth9 type veth peer name eth10").status, 0);
  EXPECT_EQ(disabled("eth9"), "1") << "an interface made later";

  // IPv6 left on by an earlier setting: the firewall start switches it off.
  sh("echo 0 > /proc/sys/net/ipv6/conf/all/disable_ipv6");
  ASSERT_TRUE(link_local());
  ASSERT_TRUE(answers());
  firewall_start();
  EXPECT_EQ(disabled("all"), "1");
  EXPECT_EQ(disabled("default"), "1");
  EXPECT_EQ(isp.fetch(probe, 8053), "");

  store({{"ipv6_enable", "1"}}, false);
  service("ipv6");
  for (const char *conf : {"all", "default", "eth1"}) EXPECT_EQ(disabled(conf), "0") << conf;
}

}  // namespace
