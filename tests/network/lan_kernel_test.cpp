// The LAN service in real mode, in private namespaces: br0 as the kernel
// shows it, a client on a veth reaching it, stop taking it apart, an
// unbridged port with its own address, and the hosts file served by a real
// dnsmasq.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/network/lan_realmode.h"
#include "platform/board.h"

using namespace lantest;

namespace {

// Polls a shell line until it succeeds (at most about 5 s).
bool eventually(const std::string &line) {
  for (int i = 0; i < 50; ++i) {
    if (sh(line).status == 0) return true;
    usleep(100 * 1000);
  }
  return false;
}

}  // namespace

TEST(LanKernel, StartBuildsBridgeClientReachesItStopRemovesIt) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  ASSERT_EQ(private_router_fs("virtual"), "");
  veth("eth0", "c_eth0");
  veth("eth1", "c_eth1");
  // Names of the other board's ports: not LAN ports on this board.
  veth("ixp0", "c_ixp0");
  set({{"lan_ipaddr", "192.168.1.1"},
       {"lan_netmask", "255.255.255.0"},
       {"lan_hwaddr", "02:12:34:56:78:9A"},
       // br0's spanning tree from its bridges entry: on, short timers.
       {"bridges", "br0>STP>32768>>2>6"},
       {"wan_proto", "dhcp"},
       {"eth0_mtu", "1400"}});

  RunResult r = service({"lan", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("check eth0\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("name=[eth0] lan_ifname=[br0]\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("name=[eth1]"), std::string::npos) << "the WAN port is not bridged";

  EXPECT_EQ(brif("br0"), "eth0");
  EXPECT_EQ(sysfs("br0/address"), "02:12:34:56:78:9a");
  EXPECT_EQ(sysfs("br0/bridge/stp_state"), "1");
  EXPECT_EQ(sysfs("br0/bridge/max_age"), "600");
  EXPECT_EQ(sysfs("br0/bridge/forward_delay"), "200");
  EXPECT_EQ(sysfs("eth0/mtu"), "1400");
  EXPECT_EQ(sysfs("eth0/tx_queue_len"), "1000");
  std::string link = out("ip -d link show br0");
  EXPECT_NE(link.find("stp_state 1"), std::string::npos) << link;
  EXPECT_NE(link.find("PROMISC"), std::string::npos) << link;
  EXPECT_NE(link.find(",UP"), std::string::npos) << link;
  EXPECT_EQ(out("ip -4 -o addr show dev br0 | awk '{print $4}'"), "192.168.1.1/24");
  EXPECT_EQ(out("ip -4 -o addr show dev lo | awk '{print $4}'"), "127.0.0.1/8");
  EXPECT_EQ(get("wan_ifname"), "eth1");
  EXPECT_EQ(get("wan_ifnames"), "eth1");
  EXPECT_EQ(get("lan_ifname"), "br0");
  EXPECT_EQ(sysfs("eth1/master"), "");
  EXPECT_FALSE(link_exists("ixp0/brport"));
  // lan_gateway unset: no default route.
  EXPECT_EQ(out("ip route show default"), "");

  // A client behind the LAN port reaches the router's address.
  ASSERT_EQ(sh("mkdir -p /run/netns && ip netns add client && ip link set c_eth0 netns client && "
               "ip -n client addr add 192.168.1.50/24 dev c_eth0 && ip -n client link set c_eth0 up "
               "&& ip -n client link set lo up")
                .status,
            0);
  // With STP on the port needs its listening and learning time first.
  for (int i = 0; i < 40 && sh("ip netns exec client busybox ping -c1 -W1 192.168.1.1").status != 0; ++i)
    usleep(250 * 1000);
  EXPECT_EQ(sh("ip netns exec client busybox ping -c1 -W1 192.168.1.1").status, 0);

  r = service({"lan", "stop"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(link_exists("br0"));
  EXPECT_FALSE(link_exists("eth0/master"));
  EXPECT_EQ(out("ip -o link show eth0 | grep -c ',UP'"), "0") << "ports are left down";
}

TEST(LanKernel, UnbridgedPortGetsItsOwnAddressAndGatewayRoute) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  ASSERT_EQ(private_router_fs("virtual"), "");
  veth("eth0", "c_eth0");
  veth("eth1", "c_eth1");
  set({{"lan_ipaddr", "192.168.1.1"},
       {"lan_netmask", "255.255.255.0"},
       {"lan_gateway", "192.168.1.254"},
       {"wan_proto", "disabled"},
       {"eth1_bridged", "0"},
       {"eth1_ipaddr", "192.168.5.1"},
       {"eth1_netmask", "255.255.255.0"}});
  ASSERT_EQ(service({"lan", "start"}).status, 0);
  // No WAN port with the WAN disabled: eth1 is a LAN port, addressed itself.
  EXPECT_EQ(get("wan_ifname"), "");
  EXPECT_EQ(brif("br0"), "eth0");
  EXPECT_EQ(out("ip -4 -o addr show dev eth1 | awk '{print $4}'"), "192.168.5.1/24");
  EXPECT_EQ(out("ip route show default"), "default via 192.168.1.254 dev br0");
}

TEST(LanKernel, RouterBoardBridgesItsPortsExceptTheWanPort) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  ASSERT_EQ(private_router_fs("router"), "");
  const Board &b = board();
  ASSERT_EQ(b.id, "router");
  std::vector<std::string> ports;
  for (const std::string &p : b.ethernet_ports) {
    veth(p, "c_" + p);
    if (p != b.wan_port) ports.push_back(p);
  }
  std::sort(ports.begin(), ports.end());  // brif lists them sorted
  std::string expected;
  for (const std::string &p : ports) expected += (expected.empty() ? "" : " ") + p;
  set({{"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}, {"wan_proto", "dhcp"}});
  ASSERT_EQ(service({"lan", "start"}).status, 0);
  EXPECT_EQ(brif("br0"), expected);
  EXPECT_EQ(get("wan_ifname"), b.wan_port);
  // The base MAC address comes from the first Ethernet port.
  EXPECT_EQ(get("et0macaddr"), out("tr a-f A-F < /sys/class/net/" + b.ethernet_ports.front() + "/address"));
}

TEST(LanKernel, HostsFileIsServedByDnsmasq) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  if (sh("command -v dnsmasq && command -v busybox").status != 0) GTEST_SKIP() << "needs dnsmasq and busybox";
  ASSERT_EQ(private_router_fs("virtual"), "");
  veth("eth0", "c_eth0");
  set({{"lan_ipaddr", "192.168.1.1"},
       {"lan_netmask", "255.255.255.0"},
       {"router_name", "gw"},
       {"lan_domain", "lan"}});
  ASSERT_EQ(service({"lan", "start"}).status, 0);
  // A LAN client asks the router's address.
  ASSERT_EQ(sh("mkdir -p /run/netns && ip netns add client && ip link set c_eth0 netns client && "
               "ip -n client addr add 192.168.1.50/24 dev c_eth0 && ip -n client link set c_eth0 up")
                .status,
            0);
  ASSERT_EQ(sh("dnsmasq -k -C /dev/null --no-resolv --no-hosts --addn-hosts=/tmp/hosts -p 53 "
               "--listen-address=192.168.1.1 --bind-interfaces --pid-file= >/tmp/dnsmasq.log 2>&1 &")
                .status,
            0);
  const std::string ask = "ip netns exec client busybox nslookup -type=a ";
  ASSERT_TRUE(eventually(ask + "localhost 192.168.1.1 >/dev/null 2>&1")) << out("cat /tmp/dnsmasq.log");
  for (const char *name : {"gw", "gw.lan"}) {
    std::string answer = out(ask + name + " 192.168.1.1");
    EXPECT_NE(answer.find("Address: 192.168.1.1"), std::string::npos) << name << ":\n" << answer;
  }
  EXPECT_EQ(out(ask + "nothere.lan 192.168.1.1").find("Address: 192.168.1.1"), std::string::npos);
}
