// IPv6 in real mode, in private namespaces: the DHCPv6 client's event reads
// the LAN's new address from the kernel, stores the prefix and starts
// Debian's radvd on the generated file; a LAN client in a second network
// namespace takes an address from the advertised prefix; the stop ends it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/network/lan_realmode.h"

using namespace lantest;

namespace {

bool eventually(const std::string &line, int tries) {
  for (int i = 0; i < tries; ++i) {
    if (sh(line).status == 0) return true;
    usleep(100 * 1000);
  }
  return false;
}

}  // namespace

TEST(Ipv6Kernel, DelegatedAddressAdvertisedToALanClient) {
  if (!testsupport::in_test_namespace() && sh("command -v radvd").status != 0)
    GTEST_SKIP() << "radvd (Debian's radvd) is not installed";
  RUN_IN_NAMESPACES({"-n", "-p"});
  ASSERT_EQ(private_router_fs("virtual"), "");
  set({{"ipv6_enable", "1"},
       {"ipv6_typ", "ipv6pd"},
       {"ipv6_pf_len", "64"},
       {"lan_ifname", "br0"},
       {"wan_proto", "dhcp"},
       {"wan_ifname", "eth1"},
       {"radvd_enable", "1"}});
  veth("br0", "c0");
  // No duplicate detection: the addresses are usable at once.
  ASSERT_EQ(sh("ip link set lo up && sysctl -qw net.ipv6.conf.br0.accept_dad=0 && "
               "mkdir -p /run/netns && ip netns add client && ip link set c0 netns client && "
               "ip netns exec client sysctl -qw net.ipv6.conf.c0.accept_dad=0 && "
               "ip -n client link set c0 down")
                .status,
            0);
  ASSERT_EQ(service({"ipv6", "start"}).status, 0);
  EXPECT_EQ(out("cat /proc/sys/net/ipv6/conf/all/disable_ipv6"), "0");
  ASSERT_EQ(sh("ip link set br0 up && ip -6 addr add 2001:db8:7:0:a:b:c:d/64 dev br0").status, 0);

  // The event as the client runs it, with what it learned.
  RunResult r = testsupport::run_program({STAGING_BINDIR "/dhcp6c-state"},
                                         {{"new_domain_name_servers", "2001:db8::53"}}, 30);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get("ipv6_rtr_addr"), "2001:db8:7:0:a:b:c:d");
  EXPECT_EQ(get("ipv6_prefix"), "2001:db8:7::");
  EXPECT_EQ(out("cat /proc/sys/net/ipv6/conf/all/forwarding"), "1");
  ASSERT_TRUE(eventually("pidof radvd >/dev/null", 50)) << r.err;

  // The client's link comes up: its solicitation is answered, and the
  // advertisement gives it an address from the prefix and a default route.
  ASSERT_EQ(sh("ip -n client link set c0 up").status, 0);
  EXPECT_TRUE(eventually("ip -n client -6 addr show dev c0 scope global | grep -q 'inet6 2001:db8:7:0:'", 150))
      << out("ip -n client -6 addr; ip -n client -6 route; cat /tmp/radvd.conf");
  EXPECT_TRUE(eventually("ip -n client -6 route show default | grep -q 'dev c0'", 50));
  EXPECT_TRUE(eventually("ip netns exec client busybox ping -6 -c1 -W1 2001:db8:7:0:a:b:c:d >/dev/null", 30));

  ASSERT_EQ(service({"radvd", "stop"}).status, 0);
  EXPECT_TRUE(eventually("! pidof radvd >/dev/null", 30));
}
