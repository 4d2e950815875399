// Dual-link policy routing and hotplug queue steering on a real kernel, in
// private namespaces: `service duallink start` and `service hotplug_net
// start` in real mode, the kernel's rules, routes, mangle chains and queue
// files read back.
#include <gtest/gtest.h>

#include <cstdlib>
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

TEST(DuallinkKernel, RepeatedStartsKeepOneRuleAndNetworkRoutes) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  ASSERT_EQ(lantest::private_router_fs("virtual"), "");
  auto made = sh(
      "ip link set lo up && ip link add br0 type bridge && ip link set br0 up && "
      "ip link add wlan0 type veth peer name peer0 && ip link add wlan1 type veth peer name peer1 && "
      "for i in wlan0 wlan1 peer0 peer1; do ip link set $i up; done && "
      "ip addr add 10.0.1.2/24 dev wlan0 && ip addr add 10.0.2.130/25 dev wlan1 && "
      "iptables -t mangle -A PREROUTING -i lo -j ACCEPT");
  ASSERT_EQ(made.status, 0) << made.err;
  set({{"duallink", "master"},
       {"wlan0_ipaddr", "10.0.1.2"},
       {"wlan0_netmask", "255.255.255.0"},
       {"wlan0_duallink_parent", "10.0.1.1"},
       {"wlan1_ipaddr", "10.0.2.130"},
       {"wlan1_netmask", "255.255.255.128"},
       {"wlan1_duallink_parent", "10.0.2.129"}});
  for (int run = 0; run < 2; run++) ASSERT_EQ(lantest::service({"duallink", "start"}).status, 0);

  std::string rules = out("ip rule show");
  EXPECT_EQ(count_lines(rules, "fwmark 0x1 lookup 200"), 1) << rules;
  EXPECT_EQ(count_lines(rules, "fwmark"), 1) << rules;
  std::string t100 = out("ip route show table 100");
  EXPECT_NE(t100.find("10.0.1.0/24 dev wlan0 scope link src 10.0.1.2"), std::string::npos) << t100;
  EXPECT_NE(t100.find("default via 10.0.1.1 dev wlan0"), std::string::npos) << t100;
  std::string t200 = out("ip route show table 200");
  EXPECT_NE(t200.find("10.0.2.128/25 dev wlan1 scope link src 10.0.2.130"), std::string::npos) << t200;
  EXPECT_NE(t200.find("default via 10.0.2.129 dev wlan1"), std::string::npos) << t200;
  // The marks live in a chain of their own; the other PREROUTING rule stays.
  std::string mangle = out("iptables -t mangle -S");
  EXPECT_EQ(count_lines(mangle, "-A PREROUTING -j duallink"), 1) << mangle;
  EXPECT_EQ(count_lines(mangle, "-A duallink -i br0 -j MARK --set-xmark 0x1/0xffffffff"), 1) << mangle;
  EXPECT_EQ(count_lines(mangle, "-A PREROUTING -i lo -j ACCEPT"), 1) << mangle;
  // The kernel's choice for marked LAN traffic: the second link.
  EXPECT_NE(out("ip route get 203.0.113.7 mark 1").find("via 10.0.2.129 dev wlan1 table 200"),
            std::string::npos);

  // As the slave, the master's rule goes and marked traffic takes the
  // first link.
  set({{"duallink", "slave"}});
  ASSERT_EQ(lantest::service({"duallink", "start"}).status, 0);
  rules = out("ip rule show");
  EXPECT_EQ(count_lines(rules, "fwmark 0x1 lookup 100"), 1) << rules;
  EXPECT_EQ(count_lines(rules, "fwmark"), 1) << rules;
  EXPECT_NE(out("ip route get 203.0.113.7 mark 1").find("via 10.0.1.1 dev wlan0 table 100"),
            std::string::npos);

  // The firewall start loads a whole mangle table; the mark chain and its
  // jump are there again after it.
  ASSERT_EQ(lantest::service({"firewall", "start"}).status, 0);
  mangle = out("iptables -t mangle -S");
  EXPECT_EQ(count_lines(mangle, "-A PREROUTING -j duallink"), 1) << mangle;
  EXPECT_EQ(count_lines(mangle, "-A duallink -i br0 -j MARK --set-xmark 0x1/0xffffffff"), 1) << mangle;
}

TEST(HotplugNetKernel, QueueSteeringOnARealInterface) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  ASSERT_EQ(lantest::private_router_fs("virtual"), "");
  auto made = sh("ip link add eth5 numtxqueues 4 numrxqueues 4 type veth peer name eth5p");
  ASSERT_EQ(made.status, 0) << made.err;
  std::string before = lantest::sysfs("eth5/queues/rx-1/rps_cpus");
  auto r = testsupport::run_program({SERVICE_BIN, "hotplug_net", "start"},
                                    {{"INTERFACE", "eth5"}, {"ACTION", "add"}}, 30);
  ASSERT_EQ(r.status, 0) << r.err;
  const int cpus = atoi(out("getconf _NPROCESSORS_ONLN").c_str());
  for (int q = 0; q < 4; q++) {
    SCOPED_TRACE(q);
    unsigned long want = cpus > 1 && q < cpus ? 1UL << q : 0;
    if (cpus <= 1) want = strtoul(before.c_str(), nullptr, 16);
    EXPECT_EQ(strtoul(lantest::sysfs("eth5/queues/rx-" + std::to_string(q) + "/rps_cpus").c_str(),
                      nullptr, 16),
              want);
    EXPECT_EQ(strtoul(lantest::sysfs("eth5/queues/tx-" + std::to_string(q) + "/xps_cpus").c_str(),
                      nullptr, 16),
              want);
    // The flow count the kernel takes is 256 itself.
    if (cpus > 1) {
      EXPECT_EQ(lantest::sysfs("eth5/queues/rx-" + std::to_string(q) + "/rps_flow_cnt"), "256");
    }
  }
}
