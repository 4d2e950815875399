// `service qos start` and `stop` in a sandbox root: the tc commands and
// mangle rules they would install, read from the journal and the rule
// files, and the rule files checked by the real iptables-restore --test.
// (The development kernel lacks hfsc, sfq, fq_codel, codel, pie, the fw
// classifier and IMQ: these paths are checked here from the journal, the
// rest also for real in qos_netns_test.cpp and in the lab.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/firewall/fw_fixture.h"
#include "tests/support/sandbox.h"

namespace {

using fwtest::Settings;
using testsupport::Sandbox;

const Settings kShaping = {{"wshaper_enable", "1"},    {"wshaper_dev", "WAN"},
                           {"wshaper_uplink", "1000"}, {"wshaper_downlink", "5000"},
                           {"qos_type", "0"},          {"svqos_aqd", "sfq"},
                           {"svqos_svcs", ""},         {"svqos_pkts", ""}};

struct QosRun {
  std::vector<std::string> journal;
  std::string rules4, rules6;
};

// A fresh sandbox with the settings, the extensions the simulated iptables
// has, and one `service qos start`.
QosRun qos_start(Sandbox &sb, const Settings &extra, const std::string &xtables = "IMQ\n") {
  Settings s = kShaping;
  s.insert(s.end(), extra.begin(), extra.end());
  fwtest::fill_store(sb, s);
  fwtest::close_store();
  sb.write("/.sandbox/xtables", xtables);
  auto r = sb.service({"qos", "start"});
  EXPECT_EQ(r.status, 0) << r.err;
  return {sb.journal(), sb.read("/tmp/.qos.ipt").value_or(""),
          sb.read("/tmp/.qos.ip6t").value_or("")};
}

int count_containing(const std::vector<std::string> &lines, const std::string &part) {
  int n = 0;
  for (const auto &l : lines) n += l.find(part) != std::string::npos;
  return n;
}
int count_containing(const std::string &text, const std::string &part) {
  return count_containing(testsupport::lines_of(text), part);
}

// The early stops: no tree, and the fast path's state as the settings say.
TEST(QosStart, EarlyStopsBuildNothing) {
  struct Case {
    const char *what;
    Settings extra;
    bool sfe_started;  // the fast path started again (shaping off)
  } cases[] = {
      {"shaping off", {{"wshaper_enable", "0"}}, true},
      {"WAN mode without a WAN", {{"wan_proto", "disabled"}}, false},
      {"WAN mode with a client bridge", {{"eth0_mode", "wet"}}, false},
      {"no downlink", {{"wshaper_downlink", ""}}, false},
      {"rate not a number", {{"wshaper_uplink", "1000;reboot"}}, false},
  };
  for (const auto &c : cases) {
    Sandbox sb;
    QosRun run = qos_start(sb, c.extra);
    EXPECT_EQ(count_containing(run.journal, "run tc "), 0) << c.what;
    EXPECT_EQ(count_containing(run.journal, "iptables"), 0) << c.what;
    EXPECT_TRUE(sb.journaled("write /proc/sys/net/core/default_qdisc sfq")) << c.what;
    EXPECT_EQ(count_containing(run.journal, "successfully stopped") == 1, !c.sfe_started) << c.what;
    EXPECT_NE(sb.get("qos_done"), "1") << c.what;
  }
  Sandbox sb;
  QosRun run = qos_start(sb, {{"wshaper_uplink", "1000;reboot"}});
  EXPECT_EQ(count_containing(run.journal, "wshaper_uplink left out: invalid value"), 1);
  Sandbox bbr;
  run = qos_start(bbr, {{"wshaper_enable", "0"}, {"tcp_congestion_control", "bbr"}});
  EXPECT_EQ(count_containing(run.journal, "default_qdisc"), 0);
}

// With shaping off the QoS start inside every firewall start adds only
// the default discipline: the firewall start has just started the fast
// path, which is not started a second time (a QoS start of its own does).
TEST(QosStart, ShapingOffAddsNothingToTheFirewallStart) {
  Sandbox sb;
  fwtest::fill_store(sb, {{"wshaper_enable", "0"}, {"sfe", "0"}});
  fwtest::close_store();
  auto r = sb.service({"firewall", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_containing(sb.journal(), "rmmod fast-classifier"), 1);
  EXPECT_TRUE(sb.journaled("write /proc/sys/net/core/default_qdisc sfq"));
  EXPECT_EQ(count_containing(sb.journal(), "run tc "), 0);
  sb.clear_journal();
  ASSERT_EQ(sb.service({"qos", "start"}).status, 0);
  EXPECT_EQ(count_containing(sb.journal(), "rmmod fast-classifier"), 1);
}

// The tree and its filters: htb or hfsc, on the WAN and imq0 in WAN mode
// (five filters each, ten with IPv6), on imq0 and imq1 in LAN mode; a WAN
// on br0 has no device of its own.
TEST(QosStart, TreesAndClassFilters) {
  {
    Sandbox sb;
    QosRun run = qos_start(sb, {});
    EXPECT_TRUE(sb.journaled("run tc qdisc add dev eth1 root handle 1: htb default 30"));
    EXPECT_TRUE(sb.journaled("run tc qdisc add dev imq0 root handle 1: htb default 30"));
    EXPECT_TRUE(
        sb.journaled("run tc class add dev eth1 parent 1:1 classid 1:100 htb rate "
                     "300kbit ceil 1000kbit prio 0 quantum 1500"));
    EXPECT_TRUE(sb.journaled("run tc qdisc add dev eth1 parent 1:40 handle 40: sfq perturb 10"));
    EXPECT_TRUE(
        sb.journaled("run tc filter add dev eth1 protocol ip parent 1: prio 3 u32 match "
                     "mark 0x28 0xffff flowid 1:40"));
    EXPECT_EQ(count_containing(run.journal, "run tc filter add dev eth1 "), 5);
    EXPECT_EQ(count_containing(run.journal, "run tc filter add dev imq0 "), 5);
    EXPECT_EQ(count_containing(run.journal, "run tc filter add dev imq1 "), 0);
    EXPECT_TRUE(sb.journaled("ifconfig imq1 0"));
    EXPECT_EQ(sb.get("qos_done"), "1");
  }
  {
    Sandbox sb;
    QosRun run =
        qos_start(sb, {{"qos_type", "1"}, {"ipv6_enable", "1"}, {"svqos_aqd", "fq_codel"}});
    EXPECT_TRUE(sb.journaled("run tc qdisc add dev eth1 root handle 1: hfsc default 30"));
    EXPECT_TRUE(sb.journaled("insmod sch_fq_codel"));
    EXPECT_TRUE(sb.journaled("run tc qdisc add dev imq0 parent 1:10 handle 10: fq_codel"));
    EXPECT_EQ(count_containing(run.journal, "run tc filter add dev eth1 "), 10);
    EXPECT_TRUE(
        sb.journaled("run tc filter add dev imq0 protocol ipv6 parent 1: prio 16 u32 "
                     "match mark 0x64 0xffff flowid 1:100"));
  }
  {
    Sandbox sb;
    QosRun run = qos_start(sb, {{"wshaper_dev", "LAN"}});
    EXPECT_EQ(count_containing(run.journal, "run tc filter add dev eth1 "), 0);
    EXPECT_EQ(count_containing(run.journal, "run tc filter add dev imq1 "), 5);
    EXPECT_TRUE(
        sb.journaled("run tc class add dev imq1 parent 1: classid 1:1 htb rate 1000kbit "
                     "ceil 1000kbit prio 0 quantum 1500"));
    EXPECT_TRUE(sb.journaled("write /proc/sys/net/bridge/bridge-nf-call-iptables 1"));
  }
  {
    // A mode other than WAN (here none) shapes on the queue devices only,
    // as for LAN: imq1 comes up and carries the upload tree, the WAN
    // device gets none.
    Sandbox sb;
    QosRun run = qos_start(sb, {{"wshaper_dev", ""}});
    EXPECT_TRUE(sb.journaled("ifconfig imq1 4163"));
    EXPECT_TRUE(
        sb.journaled("run tc class add dev imq1 parent 1: classid 1:1 htb rate 1000kbit "
                     "ceil 1000kbit prio 0 quantum 1500"));
    EXPECT_TRUE(sb.journaled("run tc qdisc add dev imq0 root handle 1: htb default 30"));
    EXPECT_EQ(count_containing(run.journal, "run tc qdisc add dev eth1"), 0);
  }
  {
    // The largest rate: its shares computed without overflow on 32-bit boards.
    Sandbox sb;
    qos_start(sb, {{"wshaper_uplink", "100000000"}});
    EXPECT_TRUE(
        sb.journaled("run tc class add dev eth1 parent 1:1 classid 1:100 htb rate "
                     "30000000kbit ceil 100000000kbit prio 0 quantum 1500"));
  }
  {
    Sandbox sb;
    QosRun run = qos_start(sb, {{"wan_ifname", "br0"}});
    EXPECT_EQ(count_containing(run.journal, "dev br0"), 0);
    EXPECT_EQ(count_containing(run.journal, "dev xx"), 0);
    EXPECT_TRUE(sb.journaled("run tc qdisc add dev imq0 root handle 1: htb default 30"));
  }
}

// The queue redirections of each mode, with the negation as "! -i".
TEST(QosStart, QueueRedirection) {
  struct Case {
    const char *what;
    Settings extra;
    std::vector<std::string> lines;
  } cases[] = {
      {"WAN", {}, {"-A INPUT -i eth1 -j IMQ --todev 0", "-A FORWARD -i eth1 -j IMQ --todev 0"}},
      {"LAN without a WAN",
       {{"wshaper_dev", "LAN"}, {"wan_proto", "disabled"}},
       {"-A INPUT -j IMQ --todev 1", "-A FORWARD -j IMQ --todev 1"}},
      {"LAN",
       {{"wshaper_dev", "LAN"}},
       {"-A INPUT -i eth1 -j IMQ --todev 0", "-A FORWARD -i eth1 -j IMQ --todev 0",
        "-A INPUT ! -i eth1 -j IMQ --todev 1", "-A FORWARD ! -i eth1 ! -o eth1 -j IMQ --todev 1"}},
  };
  for (const auto &c : cases) {
    Sandbox sb;
    QosRun run = qos_start(sb, c.extra);
    EXPECT_EQ(count_containing(run.rules4, "-j IMQ"), (int)c.lines.size()) << c.what << run.rules4;
    for (const auto &l : c.lines)
      EXPECT_EQ(count_containing(run.rules4, l), 1) << c.what << ": " << l;
  }
  // Without IMQ in the running iptables the redirections are left out, logged once.
  Sandbox sb;
  QosRun run = qos_start(sb, {}, "");
  EXPECT_EQ(count_containing(run.rules4, "IMQ"), 0);
  EXPECT_TRUE(sb.journaled("log qos 'iptables lacks IMQ: 2 rules using it left out'"));
}

// Services, packet kinds and what invalid entries leave out.
TEST(QosStart, ServiceRulesAndPacketKinds) {
  {
    Sandbox sb;
    QosRun run = qos_start(sb, {{"svqos_svcs", ""}, {"svqos_pkts", ""}});
    EXPECT_EQ(count_containing(run.rules4, "-A SVQOS_SVCS"), 1);
    EXPECT_EQ(count_containing(run.rules4, "-A SVQOS_SVCS -j RETURN"), 1);
    EXPECT_EQ(count_containing(run.rules4, "CLASSIFY"), 0);
  }
  Sandbox sb;
  QosRun run = qos_start(sb,
                         {{"svqos_svcs",
                           "dns both 53 100 | windows-telemetry tcp 443 40 | skype l7 0:0 10 | "
                           "bad tcp 80;x 20 | edonkey p2p 0:0 40 | bittorrent p2p 0:0 40 | "
                           "my.svc tcp 8080 20 | bad.l7 l7 0:0 20 | late tcp 81 20"},
                          {"svqos_pkts", "ICMP | ACK | SYN;x | RST |"},
                          {"ipv6_enable", "1"}},
                         "IMQ\nlayer7\nipp2p\n");
  EXPECT_EQ(count_containing(run.rules4, "--set-mark 0x64/0xffff"),
            4);  // dns: udp, tcp, dport, sport
  EXPECT_EQ(count_containing(run.rules4, "--dport 443 -j MARK"), 1);
  EXPECT_EQ(count_containing(run.rules4, "--sport 443 -j MARK"), 1);
  EXPECT_EQ(count_containing(run.rules4, "--l7proto windows-telemetry"), 0);
  EXPECT_EQ(
      count_containing(run.rules4,
                       "-A SVQOS_SVCS -m layer7 --l7proto skype -j MARK --set-mark 0xa/0xffff"),
      1);
  EXPECT_EQ(count_containing(run.rules4, "80;x"), 0);
  EXPECT_TRUE(sb.journaled("log qos 'QoS service ports \"80;x\" left out'"));
  EXPECT_EQ(count_containing(run.rules4, "-A SVQOS_SVCS -p tcp -m ipp2p --edk -j MARK"), 1);
  EXPECT_EQ(count_containing(run.rules4, "-A SVQOS_SVCS -p tcp -m ipp2p --bit -j MARK"), 1);
  EXPECT_EQ(count_containing(run.rules4, "--length 0:550 -m layer7 --l7proto bt -j MARK"), 1);
  EXPECT_EQ(count_containing(run.rules4, "--l7proto bt2 -j MARK"), 1);
  EXPECT_EQ(count_containing(run.rules4, "--dport 81"), 1);    // the unclosed last entry
  EXPECT_EQ(count_containing(run.rules4, "--dport 8080"), 1);  // a name no rule carries
  EXPECT_EQ(count_containing(run.rules4, "bad.l7"), 0);
  EXPECT_TRUE(sb.journaled("log qos 'QoS service name \"bad.l7\" left out'"));
  EXPECT_TRUE(sb.journaled("insmod xt_layer7"));
  EXPECT_TRUE(sb.journaled("insmod xt_ipp2p"));
  EXPECT_EQ(count_containing(run.rules4, "-A FILTER_OUT -p icmp -j CLASSIFY --set-class 1:100"), 1);
  EXPECT_EQ(count_containing(run.rules6, "-A FILTER_OUT -p icmpv6 -j CLASSIFY --set-class 1:100"),
            1);
  EXPECT_EQ(count_containing(run.rules4, "--tcp-flags ACK ACK -m length --length 0:64"), 1);
  EXPECT_EQ(count_containing(run.rules4, "--tcp-flags RST RST"), 1);
  EXPECT_EQ(count_containing(run.rules4, "SYN"), 0);
  EXPECT_EQ(count_containing(run.rules6, "--dport 53 -j MARK"), 2);
}

std::string mark_of(int n) {
  char buf[32];
  snprintf(buf, sizeof buf, "--set-mark 0x%x/0xffff", n);
  return buf;
}

// Client and device classes: numbering, marks, families, walks that end.
TEST(QosStart, ClientAndDeviceClasses) {
  {
    Sandbox sb;
    QosRun run = qos_start(sb, {{"svqos_ips", "192.168.1.50 100 200 0 30 |"}});
    EXPECT_TRUE(
        sb.journaled("run tc class add dev eth1 parent 1:1 classid 1:210 htb rate 100kbit "
                     "ceil 100kbit prio 0 quantum 1500"));
    EXPECT_EQ(count_containing(run.rules4,
                               "-s 192.168.1.50 -m mark --mark 0x0/0xffff -j MARK " + mark_of(213)),
              2);
    EXPECT_EQ(sb.read("/tmp/aqos_ips").value_or(""), "192.168.1.50\n");
  }
  {
    Sandbox sb;
    QosRun run = qos_start(
        sb, {{"svqos_macs", "02:00:00:00:00:0a 1 2 x 0 0 | 02:00:00:00:00:0b 1 2 x 0 0 |"},
             {"svqos_ips", "192.168.1.50 1 2 0 0 |"},
             {"svqos_devs", "eth0 1 2 0 0 none |"},
             {"ipv6_enable", "1"}});
    EXPECT_EQ(count_containing(run.rules4,
                               "-d 192.168.1.50 -m mark --mark 0x0/0xffff -j MARK " + mark_of(233)),
              2);
    EXPECT_EQ(count_containing(run.rules4,
                               "FILTER_eth0_IN -m mark --mark 0x0/0xffff -j MARK " + mark_of(243)),
              1);
    EXPECT_EQ(count_containing(run.rules4,
                               "--mac-source 02:00:00:00:00:0b -m mark --mark 0x0/0xffff -j MARK " +
                                   mark_of(223)),
              1);
    // MAC clients in both families, address clients in IPv4 only.
    EXPECT_EQ(count_containing(run.rules6, "--mac-source"), 2);
    EXPECT_EQ(count_containing(run.rules6, "192.168.1.50"), 0);
    EXPECT_EQ(sb.read("/tmp/aqos_macs").value_or(""), "02:00:00:00:00:0a\n02:00:00:00:00:0b\n");
  }
  {
    // A MAC entry with five fields ends the walk; an invalid one is skipped.
    Sandbox sb;
    QosRun run = qos_start(sb, {{"svqos_macs",
                                 "zz:00:00:00:00:01 1 2 x 0 0 | 02:00:00:00:00:0a 1 2 x 0 0 | "
                                 "02:00:00:00:00:0b 1 2 x 0 | 02:00:00:00:00:0c 1 2 x 0 0 |"}});
    EXPECT_EQ(count_containing(run.rules4, "--mac-source"), 1);
    EXPECT_EQ(count_containing(run.rules4,
                               "--mac-source 02:00:00:00:00:0a -m mark --mark 0x0/0xffff -j MARK " +
                                   mark_of(213)),
              1);
    EXPECT_TRUE(sb.journaled("log qos 'QoS client MAC address \"zz:00:00:00:00:01\" left out'"));
  }
  {
    // A device without a service: each service in both of its chains, its
    // own mark, RETURN; a device whose service the catalogue lacks: only
    // RETURN; a bridged device: taken down once, up again once.
    Sandbox sb;
    sb.add_interface("eth2");
    QosRun run = qos_start(
        sb, {{"svqos_svcs", "a tcp 1 20 | b udp 2 30 | c tcp 3 40 |"},
             {"svqos_devs", "eth0 1 2 0 20 none | eth1 1 2 0 20 nosuch | eth2 1 2 0 30 HTTP |"},
             {"eth2_bridged", "1"}});
    for (const char *chain : {"FILTER_eth0_IN", "FILTER_eth0_OUT"}) {
      EXPECT_EQ(count_containing(run.rules4, std::string("-A ") + chain + " -p"), 6) << chain;
      EXPECT_EQ(
          count_containing(run.rules4, std::string("-A ") + chain +
                                           " -m mark --mark 0x0/0xffff -j MARK " + mark_of(213)),
          1);
      EXPECT_EQ(count_containing(run.rules4, std::string("-A ") + chain + " -j RETURN"), 1);
    }
    EXPECT_EQ(count_containing(run.rules4, "-A FILTER_eth1_"), 2);  // the two RETURNs
    EXPECT_EQ(
        count_containing(
            run.rules4,
            "-A FILTER_eth2_IN -p tcp -m tcp --dport 80:80 -m mark --mark 0x0/0xffff -j MARK " +
                mark_of(234)),
        1);
    EXPECT_EQ(
        count_containing(run.rules4, "-A FILTER_IN -m physdev --physdev-in eth2 -j FILTER_eth2_IN"),
        1);
    EXPECT_EQ(count_containing(run.journal, "ifconfig eth2 0"), 1);
    EXPECT_EQ(count_containing(run.journal, "ifconfig eth2 4163"), 1);
  }
}

// A second start deletes the hooks the first installed before loading its
// own; stop deletes them, removes the chains and every root qdisc.
TEST(QosStart, RestartAndStopTakeOutWhatWasInstalled) {
  Sandbox sb;
  QosRun first = qos_start(sb, {});
  EXPECT_EQ(count_containing(first.journal, "iptables -w 10 -t mangle -D"), 0);
  sb.clear_journal();
  ASSERT_EQ(sb.service({"qos", "start"}).status, 0);
  for (const char *hook : {"PREROUTING -j FILTER_IN", "POSTROUTING -j FILTER_OUT",
                           "INPUT -i eth1 -j IMQ --todev 0", "FORWARD -i eth1 -j IMQ --todev 0"})
    EXPECT_TRUE(sb.journaled(std::string("run iptables -w 10 -t mangle -D ") + hook)) << hook;
  EXPECT_TRUE(sb.journaled("run iptables-restore -w 10 --noflush /tmp/.qos.ipt.drop"));
  auto drop = sb.read("/tmp/.qos.ipt.drop").value_or("");
  EXPECT_EQ(count_containing(drop, "-X "), 3);

  sb.clear_journal();
  ASSERT_EQ(sb.service({"qos", "stop"}).status, 0);
  EXPECT_TRUE(sb.journaled("run iptables -w 10 -t mangle -D PREROUTING -j FILTER_IN"));
  for (const char *dev : {"eth0", "eth1", "imq0", "imq1"})
    EXPECT_TRUE(sb.journaled(std::string("run tc qdisc del dev ") + dev + " root")) << dev;
  EXPECT_EQ(count_containing(sb.journal(), "dev br0"), 0);  // not a listed prefix
  EXPECT_TRUE(sb.journaled("rmmod sch_htb"));
  EXPECT_FALSE(sb.exists("/tmp/.qos.installed"));
  EXPECT_EQ(sb.get("qos_done"), "0");
  // Nothing installed: a stop deletes no rule.
  sb.clear_journal();
  ASSERT_EQ(sb.service({"qos", "stop"}).status, 0);
  EXPECT_EQ(count_containing(sb.journal(), "run iptables"), 0);
}

// A start whose WAN device changed takes the tree off the former one; so
// does a stop (here the former device has none of the swept prefixes).
TEST(QosStart, FormerWanDeviceLosesItsTree) {
  for (const char *next : {"start", "stop"}) {
    Sandbox sb;
    sb.add_interface("wan0");
    sb.add_interface("eth2");
    qos_start(sb, {{"wan_ifname", "wan0"}});
    ASSERT_TRUE(sb.journaled("run tc qdisc add dev wan0 root handle 1: htb default 30"));
    sb.set("wan_ifname", "eth2");
    sb.clear_journal();
    ASSERT_EQ(sb.service({"qos", next}).status, 0);
    EXPECT_EQ(count_containing(sb.journal(), "run tc qdisc del dev wan0 root"), 1) << next;
  }
  // The same device again: its tree is rebuilt, not deleted afterwards.
  Sandbox sb;
  qos_start(sb, {});
  sb.clear_journal();
  ASSERT_EQ(sb.service({"qos", "start"}).status, 0);
  EXPECT_EQ(count_containing(sb.journal(), "run tc qdisc del dev eth1 root"), 1);
}

// The rule files of a full configuration pass the real restore programs.
TEST(QosStart, RuleFilesPassRestoreTest) {
  if (!fwtest::netns_unavailable().empty()) GTEST_SKIP() << fwtest::netns_unavailable();
  Sandbox sb;
  sb.add_interface("eth2");
  qos_start(sb,
            {{"svqos_svcs", "dns both 53 100 | http tcp 80:80 20 | skype l7 0:0 10 |"},
             {"svqos_pkts", "ICMP | ACK | SYN |"},
             {"svqos_macs", "02:00:00:00:00:0a 100 200 x 0 30 |"},
             {"svqos_ips", "192.168.1.0/24 100 200 0 30 |"},
             {"svqos_devs", "eth0 1 2 0 20 none | eth2 1 2 0 30 HTTP |"},
             {"eth2_bridged", "1"},
             {"wshaper_dev", "LAN"},
             {"ipv6_enable", "1"},
             {"block_loopback", "0"},
             {"wk_mode", "ospf"}},
            "");
  ASSERT_EQ(sb.service({"qos", "start"}).status, 0);  // a second one writes the drop file
  for (const char *variant : {"nft", "legacy"}) {
    EXPECT_EQ(fwtest::restore_test(variant, sb.path("/tmp/.qos.ipt")), "") << variant;
    EXPECT_EQ(fwtest::restore_test(variant, sb.path("/tmp/.qos.ip6t"), "ip6tables"), "") << variant;
    EXPECT_EQ(fwtest::restore_test(variant, sb.path("/tmp/.qos.ipt.drop")), "") << variant;
  }
}

}  // namespace
