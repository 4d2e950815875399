// A real DHCP lease end to end, in private network, mount and PID
// namespaces: the router's udhcpc (started by `service wan_boot start` in
// real mode) gets its lease from dnsmasq in an "ISP" namespace, and our
// event program stores it, installs the default and classless routes and
// writes the resolver files. A forced renewal (SIGUSR1) of the same lease
// changes nothing; a release (SIGUSR2) deconfigures the WAN.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tests/network/lan_realmode.h"

using lantest::get;
using lantest::out;
using lantest::set;
using lantest::sh;
using lantest::wait_for;
using testsupport::RunResult;

namespace {

// The ISP: its own network namespace holding isp0 (198.51.100.1/24), the
// peer of our eth1, served by dnsmasq. The server runs under another name
// so that the router's own DNS server stops cannot reach it.
std::string make_isp() {
  RunResult isp = sh(
      "cp /usr/sbin/dnsmasq /tmp/ispdns && ip link set lo up && "
      "(unshare -n sh -c 'echo $$ > /tmp/isp.pid; "
      "while ! ip link show isp0 >/dev/null 2>&1; do sleep 0.05; done; "
      "ip addr add 198.51.100.1/24 dev isp0; ip link set isp0 up; "
      "exec /tmp/ispdns --no-daemon --conf-file=/dev/null --user=root --port=0 "
      "--interface=isp0 --bind-interfaces --no-ping "
      "--dhcp-range=198.51.100.50,198.51.100.99,255.255.255.0,1h "
      "--dhcp-option=option:dns-server,198.51.100.53,192.0.2.53 "
      "--dhcp-option=option:domain-name,isp.example "
      "--dhcp-option=option:classless-static-route,10.20.0.0/16,198.51.100.254,"
      "0.0.0.0/0,198.51.100.1 "
      "--dhcp-leasefile=/tmp/isp.leases --pid-file=' >/tmp/isp.log 2>&1 &) ; "
      "i=0; while [ ! -s /tmp/isp.pid ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done; "
      "ip link add eth1 type veth peer name isp0 netns $(cat /tmp/isp.pid)");
  return isp.status == 0 ? "" : "cannot make the ISP namespace: " + isp.err;
}

std::string network_state() {
  // The rules without their packet counters.
  return out("ip -4 addr show dev eth1; ip route show table all; iptables-save 2>/dev/null | "
             "grep -v '^#' | sed 's/\\[[0-9]*:[0-9]*\\]//'");
}

}  // namespace

TEST(EventsNetns, LeaseRenewAndRelease) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  for (const char *tool : {"/usr/sbin/udhcpc", "/usr/sbin/dnsmasq"})
    if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  ASSERT_EQ(lantest::private_router_fs("virtual"), "");
  ASSERT_EQ(sh("mkdir -p /var/run").status, 0);  // for udhcpc's pid file
  setenv("SERVICE_DEBUG", "/tmp/debug", 1);
  setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
  ASSERT_EQ(make_isp(), "");
  set({{"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"lan_ifname", "br0"},
       {"ipv6_enable", "0"}, {"wan_hostname", "vrouter"}});

  RunResult start = sh(std::string(SERVICE_BIN) + " wan_boot start >/tmp/svc.log 2>&1");
  ASSERT_EQ(start.status, 0);
  ASSERT_TRUE(wait_for([] { return get("wanup") == "1"; }, 20000))
      << "no completed lease; debug:\n"
      << testsupport::slurp("/tmp/debug").value_or("") << "\nisp:\n"
      << testsupport::slurp("/tmp/isp.log").value_or("");

  std::string ip = get("wan_ipaddr");
  EXPECT_EQ(ip.rfind("198.51.100.", 0), 0u) << ip;
  EXPECT_EQ(get("wan_netmask"), "255.255.255.0");
  EXPECT_EQ(get("wan_gateway"), "198.51.100.1");
  EXPECT_EQ(get("wan_get_domain"), "isp.example");
  EXPECT_EQ(get("dhcpc_done"), "1");
  EXPECT_NE(out("ip -4 addr show dev eth1").find("inet " + ip + "/24"), std::string::npos);
  EXPECT_EQ(out("ip route show default"), "default via 198.51.100.1 dev eth1");
  EXPECT_EQ(out("ip route show 10.20.0.0/16"), "10.20.0.0/16 via 198.51.100.254 dev eth1");
  EXPECT_EQ(testsupport::slurp("/tmp/resolv.dnsmasq").value_or(""),
            "nameserver 198.51.100.53\nnameserver 192.0.2.53\n");
  EXPECT_NE(testsupport::slurp("/tmp/resolv.conf").value_or("").find("search isp.example\n"),
            std::string::npos);
  int pid = lantest::backgrounded_udhcpc();
  ASSERT_GT(pid, 1);

  // A forced renewal of the same lease: recorded, nothing else.
  std::string before = network_state();
  set({{"wanup", "marker"}, {"dhcpc_done", "0"}});
  unlink("/tmp/.wanuptime");
  ASSERT_EQ(kill(pid, SIGUSR1), 0);
  ASSERT_TRUE(wait_for([] { return get("dhcpc_done") == "1"; }, 10000))
      << testsupport::slurp("/tmp/debug").value_or("");
  EXPECT_NE(testsupport::slurp("/tmp/debug").value_or("").find("event dhcpc renew"),
            std::string::npos);
  EXPECT_EQ(network_state(), before);
  EXPECT_EQ(get("wanup"), "marker");
  EXPECT_NE(access("/tmp/.wanuptime", F_OK), 0);

  // A release deconfigures.
  ASSERT_EQ(kill(pid, SIGUSR2), 0);
  ASSERT_TRUE(wait_for([] { return get("wan_ipaddr") == "0.0.0.0"; }, 10000));
  EXPECT_EQ(get("wan_gateway"), "0.0.0.0");
  EXPECT_EQ(get("wan_lease"), "0");
  EXPECT_EQ(out("ip -4 addr show dev eth1").find("inet "), std::string::npos);
  EXPECT_EQ(out("ip route show default"), "");
}
