// Connection tracking, the fast path, the NOTRACK exemption and the way
// rule sets are loaded, through the real service program in a sandbox
// root; and the forward chain's web-content block in this process.
#include <algorithm>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firewall/firewall.h"
#include "tests/firewall/fw_fixture.h"
#include "tests/support/sandbox.h"

namespace {

using fwtest::Settings;

int count(const testsupport::Sandbox &sb, const std::string &line) {
  int n = 0;
  for (const auto &l : sb.journal()) n += l == line;
  return n;
}

bool has_text(const testsupport::Sandbox &sb, const std::string &text) {
  for (const auto &l : sb.journal())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// The lines of the journal that are also in want, in journal order.
std::vector<std::string> picked(const testsupport::Sandbox &sb, const std::vector<std::string> &want) {
  std::vector<std::string> out;
  for (const auto &l : sb.journal())
    for (const auto &w : want)
      if (l == w) out.push_back(l);
  return out;
}

void run_ok(testsupport::Sandbox &sb, const std::vector<std::string> &args) {
  fwtest::close_store();
  auto r = sb.service(args);
  ASSERT_EQ(r.status, 0) << r.err;
}

// Both the older and the newer paths are written where they exist; the
// missing ones are named once, and not again while the list stays the
// same; an invalid value is left out.
TEST(Conntrack, WritesExistingPathsAndNamesMissingOnesOnce) {
  testsupport::Sandbox sb;
  fwtest::fill_store(sb, {{"ip_conntrack_max", "4096"}, {"ip_conntrack_udp_timeouts", "60x"}});
  sb.write("/proc/sys/net/nf_conntrack_max", "");
  sb.write("/proc/sys/net/netfilter/nf_conntrack_tcp_timeout_established", "");
  run_ok(sb, {"conntrack", "start"});
  EXPECT_EQ(count(sb, "write /proc/sys/net/nf_conntrack_max 4096"), 1);
  EXPECT_EQ(count(sb, "write /proc/sys/net/netfilter/nf_conntrack_tcp_timeout_established 3600"), 1);
  EXPECT_FALSE(has_text(sb, "write /proc/sys/net/netfilter/nf_conntrack_udp_timeout"));
  EXPECT_TRUE(has_text(sb, "ip_conntrack_udp_timeouts left out: invalid value \"60x\""));
  EXPECT_TRUE(has_text(sb, "log conntrack 'not on this kernel, skipped: "
                           "/proc/sys/net/ipv4/ip_conntrack_max "
                           "/proc/sys/net/ipv4/netfilter/ip_conntrack_max "
                           "/proc/sys/net/ipv4/netfilter/ip_conntrack_tcp_timeout_established'"));
  sb.clear_journal();
  run_ok(sb, {"conntrack", "start"});
  EXPECT_FALSE(has_text(sb, "not on this kernel"));
  EXPECT_EQ(count(sb, "write /proc/sys/net/nf_conntrack_max 4096"), 1);

  sb.clear_journal();
  run_ok(sb, {"conntrack", "stop"});
  EXPECT_FALSE(has_text(sb, "write ")) << "the stop changes nothing";
}

// Each mode leaves its engine loaded and the others removed, in the order
// of the table; an unknown mode tears everything down without a log line.
TEST(Sfe, ModesLoadTheirEngine) {
  const std::string ctf0 = "write /proc/ctf 0", ctf1 = "write /proc/ctf 1";
  const std::string red0 = "write /proc/sys/dev/nss/general/redirect 0";
  const std::string red1 = "write /proc/sys/dev/nss/general/redirect 1";
  const std::string stop4 = "write /sys/kernel/debug/ecm/front_end_ipv4_stop 1";
  const std::vector<std::string> key = {
      "insmod shortcut-fe", "insmod fast-classifier", "rmmod fast-classifier", "rmmod ecm",
      "insmod qca-nss-sfe", "insmod ecm front_end_selection=1", "insmod ecm front_end_selection=2",
      "insmod ecm front_end_selection=4", ctf0, ctf1, red0, red1, stop4,
      "write /sys/fast_classifier/skip_to_bridge_ingress 1"};
  struct Case {
    const char *mode;
    std::vector<std::string> want;
    const char *log;  // "" when no start line is logged
  } cases[] = {
      {"1",
       {"insmod shortcut-fe", "insmod fast-classifier", ctf0, stop4, "rmmod ecm",
        "write /sys/fast_classifier/skip_to_bridge_ingress 1", red0},
       "log sfe 'shortcut (SFE) forwarding engine successfully started'"},
      {"2", {"rmmod fast-classifier", stop4, "rmmod ecm", ctf1, red0},
       "log ctf 'fast path (CTF) forwarding successfully started'"},
      {"3", {"rmmod fast-classifier", ctf0, "insmod qca-nss-sfe", "insmod ecm front_end_selection=1", red1},
       "log ecm-nss 'Enhanced Connection Manager (ECM) forwarding engine successfully started'"},
      {"4", {"rmmod fast-classifier", ctf0, "insmod qca-nss-sfe", "insmod ecm front_end_selection=2", red0},
       "log ecm-nss 'shortcut (NSS-SFE) forwarding engine successfully started'"},
      {"5", {"rmmod fast-classifier", ctf0, "insmod qca-nss-sfe", "insmod ecm front_end_selection=4", red1},
       "log ecm-nss 'Enhanced Connection Manager (ECM+NSS-SFE) forwarding engine successfully "
       "started'"},
      {"", {"rmmod fast-classifier", stop4, red0, "rmmod ecm", ctf0}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("sfe=") + c.mode);
    testsupport::Sandbox sb;
    fwtest::fill_store(sb, {{"sfe", c.mode}});
    for (const char *f : {"/proc/ctf", "/proc/sys/dev/nss/general/redirect",
                          "/sys/kernel/debug/ecm/front_end_ipv4_stop",
                          "/sys/kernel/debug/ecm/front_end_ipv6_stop",
                          "/sys/kernel/debug/ecm/ecm_db/defunct_all",
                          "/sys/fast_classifier/skip_to_bridge_ingress"})
      sb.write(f, "");
    run_ok(sb, {"sfe", "start"});
    EXPECT_EQ(picked(sb, key), c.want);
    EXPECT_EQ(has_text(sb, "successfully started"), *c.log != '\0');
    if (*c.log) {
      EXPECT_EQ(count(sb, c.log), 1);
    }
    EXPECT_FALSE(has_text(sb, "not on this kernel"));

    sb.clear_journal();
    run_ok(sb, {"sfe", "stop"});
    EXPECT_EQ(picked(sb, key),
              (std::vector<std::string>{"rmmod fast-classifier", stop4, red0, "rmmod ecm", ctf0}));
    EXPECT_EQ(count(sb, "log sfe 'shortcut forwarding engine successfully stopped'"), 1);
  }
}

// NOTRACK goes in (deleted first, so one copy stays) while the WAN is down,
// not with the tracking fast-path modes, and is removed once the WAN is
// up; a start that never installed it runs nothing for it. Without a
// gateway the stateful forward chain is in force and it stays out.
TEST(Notrack, InstalledWhileTheWanIsDownOnly) {
  const std::string del = "run iptables -w 10 -t raw -D PREROUTING -j NOTRACK";
  const std::string add = "run iptables -w 10 -t raw -A PREROUTING -j NOTRACK";
  const Settings down = {{"wan_proto", "dhcp"}, {"wan_ipaddr", "0.0.0.0"}};
  struct Case {
    const char *name;
    Settings settings;
    int dels, adds;
  } cases[] = {
      {"down", down, 1, 1},
      {"down, sfe 2", {down[0], down[1], {"sfe", "2"}}, 1, 1},
      {"down, sfe 1", {down[0], down[1], {"sfe", "1"}}, 0, 0},
      {"down, sfe 5", {down[0], down[1], {"sfe", "5"}}, 0, 0},
      {"up", {}, 0, 0},
      {"up, no gateway", {{"wk_mode", "ospf"}}, 0, 0},
      {"up, no gateway, filter off", {{"wk_mode", "ospf"}, {"filter", "off"}}, 1, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::Sandbox sb;
    fwtest::fill_store(sb, c.settings);
    fwtest::firewall_start(sb);
    EXPECT_EQ(count(sb, del), c.dels);
    EXPECT_EQ(count(sb, add), c.adds);
  }
  // The WAN side stays tracked, so replies to the router's own connections
  // are ESTABLISHED and pass the WAN-side drop: its exemption comes before
  // NOTRACK and goes again with it.
  const std::string exempt = "run iptables -w 10 -t raw -A PREROUTING -i eth1 -j RETURN";
  const std::string unexempt = "run iptables -w 10 -t raw -D PREROUTING -i eth1 -j RETURN";
  {
    testsupport::Sandbox sb;
    fwtest::fill_store(sb, down);
    fwtest::firewall_start(sb);
    auto j = sb.journal();
    auto at = [&](const std::string &l) { return std::find(j.begin(), j.end(), l) - j.begin(); };
    EXPECT_EQ(count(sb, exempt), 1);
    EXPECT_LT(at(exempt), at(add));
    sb.clear_journal();
    fwtest::set_keys({{"wan_proto", "static"}, {"wan_ipaddr", "203.0.113.2"}});
    fwtest::firewall_start(sb);
    EXPECT_EQ(count(sb, unexempt), 1);
    EXPECT_EQ(count(sb, del), 1);
  }
  testsupport::Sandbox sb;
  fwtest::fill_store(sb, down);
  fwtest::firewall_start(sb);
  fwtest::firewall_start(sb);
  EXPECT_EQ(count(sb, add), 2);
  EXPECT_EQ(count(sb, del), 2) << "each install deletes the old copy first";
  sb.clear_journal();
  fwtest::set_keys({{"wan_proto", "static"}, {"wan_ipaddr", "203.0.113.2"}});
  fwtest::firewall_start(sb);
  EXPECT_EQ(count(sb, del), 1);
  sb.clear_journal();
  fwtest::firewall_start(sb);
  EXPECT_EQ(count(sb, del), 0) << "removed already";
}

// Each rule file is loaded with one restore run and no check pass, on
// either backend. Every IPv6 rule is in its one file: no ip6tables command
// runs at all.
TEST(RuleSetLoad, OneRunPerFamilyOnEitherBackend) {
  for (bool nft : {false, true}) {
    SCOPED_TRACE(nft ? "nf_tables" : "legacy");
    testsupport::Sandbox sb;
    fwtest::fill_store(sb, {{"ipv6_enable", "1"}, {"filter_tos", "1"}});
    if (nft) sb.write("/.sandbox/xtables", "nf_tables\n");
    fwtest::firewall_start(sb);
    for (const char *family : {"iptables-restore -w 10", "ip6tables-restore -w 10"}) {
      std::string file = std::string(family).find("ip6") == 0 ? "/tmp/.ip6t" : "/tmp/.ipt";
      EXPECT_EQ(count(sb, std::string("run ") + family + " --test " + file), 0);
      EXPECT_EQ(count(sb, std::string("run ") + family + " " + file), 1);
    }
    for (const auto &l : sb.journal()) EXPECT_NE(l.rfind("run ip6tables ", 0), 0u) << l;
    EXPECT_TRUE(sb.exists("/tmp/.ip6t.loaded"));
  }
}

// The web-content block carries the block flags as a number, and only when
// there are any and the filter is on.
TEST(ForwardChain, WebContentBlockCarriesTheFlags) {
  struct Case {
    Settings settings;
    const char *want;  // "" when no webstr rule is written
  } cases[] = {
      {{}, ""},
      {{{"block_java", "1"}, {"block_cookie", "1"}},
       "-A FORWARD -i br0 -o eth1 -p tcp -m webstr --content 5 -j REJECT --reject-with tcp-reset\n"},
      {{{"block_proxy", "1"}, {"log_enable", "1"}, {"log_level", "1"}},
       "-A FORWARD -i br0 -o eth1 -p tcp -m webstr --content 8 -j logreject\n"},
      {{{"block_java", "1"}, {"filter", "off"}}, ""},
  };
  for (const auto &c : cases) {
    testsupport::Sandbox sb;
    fwtest::fill_store(sb, c.settings);
    firewall_build_values();
    rule_reset();
    write_forward_chain(fw.wanface.c_str(), fw.lanface.c_str(), fw.lan_prefix.c_str(), fw.dmz,
                        fw.block_flags, fw.iflist.c_str());
    const std::string &t = rule_text();
    if (*c.want)
      EXPECT_NE(t.find(c.want), std::string::npos) << t;
    else
      EXPECT_EQ(t.find("webstr"), std::string::npos) << t;
    fwtest::close_store();
  }
}

}  // namespace
