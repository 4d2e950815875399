// The real service in real mode inside private network, PID and mount
// namespaces: `service qos start` builds its htb tree and u32 mark filters
// on a real WAN device and loads its mangle rules, a second start leaves
// one copy of each, and stop removes them all. The development kernel has
// htb and u32 but no sfq, hfsc or fw classifier and no IMQ, so the leaf
// queues, the imq devices and the redirections are refused or left out
// here (the lab loads them: tests/lab/qos.sh).
#include <gtest/gtest.h>

#include <string>

#include "tests/firewall/fw_fixture.h"
#include "tests/firewall/fw_netns.h"
#include "tests/network/lan_realmode.h"
#include "tests/support/netns.h"

namespace {

using lantest::out;
using lantest::sh;

int count(const std::string &text, const std::string &part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

void qos(const char *op) {
  auto r = testsupport::run_program({SERVICE_BIN, "qos", op}, {}, 60);
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST(QosNetns, TreeFiltersAndHooksOnceAndStopRemovesThem) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  std::string why = fwtest::netns_skip_reason({"tc", "iptables-save"});
  if (!why.empty()) GTEST_SKIP() << why;
  fwtest::Host isp;
  ASSERT_FALSE(isp.pid.empty());
  auto r = sh("set -e; ip link set lo up; ip link add eth1 type veth peer name eth0 netns " +
              isp.pid + "; ip addr add 203.0.113.2/24 dev eth1; ip link set eth1 up");
  ASSERT_EQ(r.status, 0) << r.err;
  fwtest::real_store({{"wshaper_enable", "1"},
                      {"wshaper_dev", "WAN"},
                      {"wshaper_uplink", "2000"},
                      {"wshaper_downlink", "8000"},
                      {"qos_type", "0"},
                      {"svqos_aqd", "sfq"},
                      {"svqos_svcs", "http tcp 80:80 20 | dns both 53 100 |"},
                      {"svqos_pkts", "ICMP | ACK |"},
                      {"block_loopback", "0"}});

  for (int round = 0; round < 2; ++round) {
    qos("start");
    std::string qdisc = out("tc qdisc show dev eth1"), classes = out("tc class show dev eth1"),
                filters = out("tc filter show dev eth1"), mangle = out("iptables-save -t mangle");
    SCOPED_TRACE("start " + std::to_string(round + 1));
    EXPECT_EQ(count(qdisc, "qdisc htb 1: root"), 1) << qdisc;
    for (const char *c : {"1:1 ", "1:100 ", "1:10 ", "1:20 ", "1:30 ", "1:40 "})
      EXPECT_EQ(count(classes, std::string("class htb ") + c), 1) << c << classes;
    EXPECT_EQ(count(classes, "rate 2Mbit ceil 2Mbit"), 1) << classes;  // the device class
    // One u32 filter per class, each on its mark.
    EXPECT_EQ(count(filters, "flowid 1:"), 5) << filters;
    EXPECT_EQ(count(filters, "flowid 1:100 "), 1) << filters;
    EXPECT_EQ(count(mangle, "-A PREROUTING -j FILTER_IN"), 1) << mangle;
    EXPECT_EQ(count(mangle, "-A POSTROUTING -j FILTER_OUT"), 1) << mangle;
    EXPECT_EQ(count(mangle, "-A PREROUTING -j CONNMARK --save-mark"), 1) << mangle;
    EXPECT_EQ(
        count(mangle, "-A SVQOS_SVCS -p tcp -m tcp --dport 80 -j MARK --set-xmark 0x14/0xffff"), 1)
        << mangle;
    EXPECT_EQ(count(mangle, "-A FILTER_OUT -p icmp -j CLASSIFY --set-class 0001:0100"), 1)
        << mangle;
    EXPECT_EQ(count(mangle, "IMQ"), 0) << mangle;  // this kernel has none
  }

  qos("stop");
  EXPECT_EQ(count(out("tc qdisc show dev eth1"), "htb"), 0);
  EXPECT_EQ(out("tc filter show dev eth1"), "");
  std::string mangle = out("iptables-save -t mangle");
  for (const char *gone : {"FILTER_IN", "FILTER_OUT", "SVQOS_SVCS", "CONNMARK"})
    EXPECT_EQ(count(mangle, gone), 0) << gone << mangle;
}

}  // namespace
