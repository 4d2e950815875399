// The WAN completion and teardown through the real program in a sandbox
// root. The completion is reached through the mobile-modem DHCP event, which
// completes the WAN on wan_ifname and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

using testsupport::RunResult;
using testsupport::Sandbox;

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

const Settings kWan = {{"wan_proto", "dhcp"},           {"wan_ifname", "eth1"},
                       {"lan_ifname", "br0"},           {"wan_ipaddr", "198.51.100.7"},
                       {"wan_netmask", "255.255.255.0"}, {"wan_gateway", "198.51.100.1"},
                       {"lan_ipaddr", "192.168.1.1"},   {"lan_netmask", "255.255.255.0"},
                       {"ipv6_enable", "0"}};

RunResult complete(const Sandbox &sb, const Settings &changes) {
  sb.add_interface("eth1");
  sb.set(kWan);
  sb.set(changes);
  sb.clear_journal();
  return sb.run({STAGING_BINDIR "/rc", "dhcpc", "mbim"});
}

bool has_prefix(const std::vector<std::string> &lines, const std::string &p) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string &l) { return l.rfind(p, 0) == 0; });
}

// Index of the first line starting with p, -1 when none.
long first(const std::vector<std::string> &lines, const std::string &p) {
  for (size_t i = 0; i < lines.size(); i++)
    if (lines[i].rfind(p, 0) == 0) return static_cast<long>(i);
  return -1;
}

}  // namespace

TEST(WanDone, TestmodeChangesNothing) {
  Sandbox sb;
  RunResult r = complete(sb, {{"wan_testmode", "1"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("[WAN IF] testmode: skipping wan_done\n"), std::string::npos) << r.err;
  EXPECT_TRUE(sb.journal().empty()) << sb.journal()[0];
  EXPECT_EQ(sb.get("wanup"), "");
  EXPECT_FALSE(sb.exists("/tmp/.wanuptime"));
}

// The default route: replaced through a good gateway in one kernel call
// (no delete before it); an unset, 0.0.0.0 or malformed gateway leaves the
// current one in place, and the rest of the completion still runs.
TEST(WanDone, DefaultRouteOnlyThroughGoodGateway) {
  struct Case {
    const char *gateway;
    bool replaced;
  };
  for (const Case &c : {Case{"198.51.100.1", true}, Case{"0.0.0.0", false}, Case{"", false},
                        Case{"198.51.100.1 -x", false}}) {
    SCOPED_TRACE(c.gateway);
    Sandbox sb;
    ASSERT_EQ(complete(sb, {{"wan_gateway", c.gateway}}).status, 0);
    auto j = sb.journal();
    EXPECT_EQ(
        sb.journaled("route replace default netmask 0.0.0.0 gw 198.51.100.1 metric 0 dev eth1"),
        c.replaced);
    EXPECT_EQ(has_prefix(j, "route replace default"), c.replaced);
    EXPECT_FALSE(has_prefix(j, "route del default"));
    EXPECT_EQ(sb.get("wanup"), "1");
    EXPECT_EQ(sb.get("wan_iface"), "eth1");
    EXPECT_TRUE(sb.exists("/tmp/.wanuptime"));
    EXPECT_TRUE(has_prefix(j, "run iptables-restore"));
  }
}

// The tunnels' host routes go only to addresses: an unset tunnel or server
// address adds or deletes no route (it would be a route to 0.0.0.0).
TEST(WanDone, TunnelHostRoutesOnlyToAddresses) {
  struct Case {
    const char *what;
    Settings changes;
    std::vector<std::string> routes;  // every host route change, in order
  };
  const Case cases[] = {
      {"pptp",
       {{"wan_proto", "pptp"}, {"pptp_get_ip", "203.0.113.1"}, {"pptp_server_ip", "203.0.113.9"}},
       {"route del 198.51.100.1 netmask 255.255.255.255 metric 0 dev eth1",
        "route del 203.0.113.9 netmask 255.255.255.255 metric 0 dev eth1",
        "route add 203.0.113.1 netmask 255.255.255.255 metric 0 dev eth1"}},
      {"pptp, nothing known",
       {{"wan_proto", "pptp"}, {"wan_gateway", ""}, {"pptp_get_ip", ""}, {"pptp_server_ip", ""}},
       {}},
      {"l2tp by DHCP",
       {{"wan_proto", "l2tp"}, {"l2tp_use_dhcp", "1"}, {"l2tp_get_ip", "203.0.113.2"},
        {"l2tp_server_ip", "203.0.113.3"}, {"wan_gateway_buf", "198.51.100.1"}},
       {"route del 198.51.100.1 netmask 255.255.255.255 metric 0 dev eth1",
        "route add 203.0.113.2 netmask 255.255.255.255 metric 0 dev eth1",
        "route add 203.0.113.3 netmask 255.255.255.255 gw 198.51.100.1 metric 0 dev eth1"}},
      {"l2tp by DHCP, nothing known",
       {{"wan_proto", "l2tp"}, {"l2tp_use_dhcp", "1"}, {"wan_gateway", ""}, {"l2tp_get_ip", ""},
        {"l2tp_server_ip", ""}, {"wan_gateway_buf", ""}},
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sb;
    sb.set("wan_iface", "eth1");
    ASSERT_EQ(complete(sb, c.changes).status, 0);
    std::vector<std::string> host;
    for (const auto &l : sb.journal())
      if (l.rfind("route ", 0) == 0 && l.find(" netmask 255.255.255.255 ") != std::string::npos)
        host.push_back(l);
    EXPECT_EQ(host, c.routes);
  }
}

TEST(WanDone, AddressConflictLedAndDisabledWan) {
  struct Case {
    const char *what;
    Settings changes;
    bool conflict, wan_up_log;
  };
  const Case cases[] = {
      {"WAN inside the LAN", {{"wan_ipaddr", "192.168.1.50"}}, true, true},
      {"WAN 10.0.0.2/8", {{"wan_ipaddr", "10.0.0.2"}, {"wan_netmask", "255.0.0.0"}}, false, true},
      {"disabled WAN", {{"wan_proto", "disabled"}, {"wan_ipaddr", "192.168.1.50"}}, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sb;
    sb.set_board("router");  // a board with a WAN LED
    ASSERT_EQ(complete(sb, c.changes).status, 0);
    auto j = sb.journal();
    EXPECT_EQ(sb.journaled("run ledtool 5"), c.conflict);
    EXPECT_EQ(has_prefix(j, "log wan 'WAN is up. IP: "), c.wan_up_log);
    EXPECT_EQ(sb.journaled("led 4 0"), c.wan_up_log);
    if (c.wan_up_log) {
      EXPECT_LT(first(j, "led 4 1"), first(j, "led 4 0"));
    }
    // A disabled WAN gets no default route either.
    EXPECT_EQ(has_prefix(j, "route replace default"), c.wan_up_log);
  }
}

TEST(WanDone, NativeIpv6) {
  Sandbox sb;
  ASSERT_EQ(complete(sb, {{"ipv6_enable", "1"},
                          {"ipv6_typ", "ipv6native"},
                          {"ipv6_prefix", "2001:db8:1::"},
                          {"ipv6_pf_len", "0"}})
                .status,
            0);
  auto j = sb.journal();
  // Only the LAN is flushed, the interface given its address again: the
  // WAN keeps what the provider's advertisements gave it.
  EXPECT_TRUE(sb.journaled("run ip -6 addr flush dev br0 scope global"));
  EXPECT_EQ(sb.journal_starting("run ip -6 addr flush").size(), 1u);
  EXPECT_TRUE(sb.journaled("write /proc/sys/net/ipv6/conf/eth1/accept_ra 2"));
  EXPECT_TRUE(sb.journaled("run ip -6 addr add 2001:db8:1::1/64 dev br0"));
  EXPECT_TRUE(sb.journaled("run ip route add ::/0 dev eth1 metric 2048"));
  EXPECT_TRUE(sb.journaled("run " STAGING_BINDIR "/stopservice dhcp6s -f"));
  EXPECT_LT(first(j, "run " STAGING_BINDIR "/stopservice dhcp6s"),
            first(j, "run " STAGING_BINDIR "/startservice dhcp6s"));

  // The canonical form of ipv6_addr; a malformed one adds nothing.
  Sandbox sb2;
  ASSERT_EQ(complete(sb2, {{"ipv6_enable", "1"},
                           {"ipv6_typ", "ipv6native"},
                           {"ipv6_addr", "2001:0db8:0002:0000::0005"},
                           {"ipv6_pf_len", "56"}})
                .status,
            0);
  EXPECT_TRUE(sb2.journaled("run ip -6 addr add 2001:db8:2::5/56 dev br0"));
  Sandbox sb3;
  ASSERT_EQ(complete(sb3, {{"ipv6_enable", "1"}, {"ipv6_typ", "ipv6native"}, {"ipv6_addr", "x;y"}})
                .status,
            0);
  EXPECT_FALSE(has_prefix(sb3.journal(), "run ip -6 addr add"));
}

// Steps 15 to 20 in their order: the DNS server, the firewall rebuild,
// then the process monitor and dynamic DNS, and the flag last.
TEST(WanDone, RestartOrderAndTunnelBroker) {
  Sandbox sb;
  ASSERT_EQ(complete(sb, {{"dnsmasq_enable", "1"},
                          {"ipv6_enable", "1"},
                          {"ipv6_typ", "ipv6in4"},
                          {"ipv6_tun_upd_url", "https://broker.example/update?x=1&y=2"}})
                .status,
            0);
  auto j = sb.journal();
  long dns = first(j, "daemon dnsmasq");
  long fw = first(j, "run iptables-restore -w 10 /tmp/.ipt");
  long wget = first(j, "run wget");
  long monitor = first(j, "daemon process_monitor");
  ASSERT_GE(dns, 0);
  ASSERT_GE(fw, 0);
  ASSERT_GE(monitor, 0);
  EXPECT_LT(first(j, "log wan 'WAN is up"), dns);
  EXPECT_LT(dns, fw);
  EXPECT_LT(fw, wget);
  EXPECT_LT(wget, monitor);
  EXPECT_EQ(j[static_cast<size_t>(wget)],
            "run wget -T 20 -O /tmp/tunnelstat -- 'https://broker.example/update?x=1&y=2'");
  EXPECT_EQ(sb.get("wanup"), "1");
}

TEST(WanDone, StopWanTakesItDown) {
  Sandbox sb;
  ASSERT_EQ(complete(sb, {}).status, 0);
  ASSERT_TRUE(sb.exists("/tmp/.wanuptime"));
  sb.set({{"wan_get_dns", "192.0.2.53"}, {"pppd_pppifname", "ppp0"}});
  sb.clear_journal();
  RunResult r = sb.service({"wan", "stop"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.get("wanup"), "0");
  EXPECT_EQ(sb.get("wan_get_dns"), "");
  EXPECT_EQ(sb.get("pppd_pppifname"), "");
  EXPECT_FALSE(sb.exists("/tmp/.wanuptime"));
  auto j = sb.journal();
  EXPECT_TRUE(sb.journaled("ifconfig eth1 0"));
  EXPECT_FALSE(has_prefix(j, "run ifconfig"));
  // The firewall stop: the minimal safe set, never flushed tables.
  EXPECT_TRUE(has_prefix(j, "run iptables-restore -w 10 /tmp/.ipt.failsafe"));
  EXPECT_FALSE(has_prefix(j, "run iptables -w -F"));
}

// The 6in4 tunnel of the completion, its commands in order; a broker end
// that is not an address sets up no tunnel.
TEST(WanDone, SixInFourTunnel) {
  const Settings tun = {{"ipv6_enable", "1"},
                        {"ipv6_typ", "ipv6in4"},
                        {"wan_mtu", "1492"},
                        {"ipv6_tun_end_ipv4", "203.0.113.9"},
                        {"ipv6_tun_client_addr", "2001:db8:ff::2"},
                        {"ipv6_tun_client_addr_pref", "64"},
                        {"ipv6_prefix", "2001:db8:1::"},
                        {"ipv6_pf_len", "64"}};
  Sandbox sb;
  ASSERT_EQ(complete(sb, tun).status, 0);
  std::vector<std::string> ip;
  for (const auto &l : sb.journal())
    if (l.rfind("run ip ", 0) == 0 && l.find("route add ::/0") == std::string::npos) ip.push_back(l);
  const std::vector<std::string> want = {
      "run ip -6 addr flush dev br0 scope global",
      "run ip tunnel del ip6tun",  // the completion's teardown
      "run ip tunnel del ip6tun",  // and the set-up's own
      "run ip tunnel add ip6tun mode sit ttl 64 local 198.51.100.7 remote 203.0.113.9",
      "run ip link set ip6tun mtu 1472",
      "run ip link set ip6tun up",
      "run ip -6 addr add 2001:db8:ff::2/64 dev ip6tun",
      "run ip -6 addr add 2001:db8:1::/64 dev br0",
      "run ip -6 route add 2000::/3 dev ip6tun"};
  EXPECT_EQ(ip, want);

  Sandbox sb2;
  Settings bad = tun;
  bad.push_back({"ipv6_tun_end_ipv4", "203.0.113.9 remote 192.0.2.1"});
  bad.push_back({"ipv6_tun_client_addr", "2001:db8:ff::2/64 dev eth1"});
  ASSERT_EQ(complete(sb2, bad).status, 0);
  EXPECT_FALSE(has_prefix(sb2.journal(), "run ip tunnel add"));
  EXPECT_FALSE(has_prefix(sb2.journal(), "run ip -6 route add 2000::/3"));

  // The WAN stop takes a 6to4 tunnel down with the LAN's global addresses.
  Sandbox sb3;
  ASSERT_EQ(complete(sb3, {{"ipv6_enable", "1"}, {"ipv6_typ", "ipv6to4"}}).status, 0);
  sb3.clear_journal();
  ASSERT_EQ(sb3.service({"wan", "stop"}).status, 0);
  EXPECT_TRUE(sb3.journaled("run ip tunnel del eth1"));
  EXPECT_TRUE(sb3.journaled("run ip -6 addr flush dev br0 scope global"));
}

// Prefix delegation re-addresses the interfaces the client splits the
// prefix over: only those are flushed, and the client is restarted.
TEST(WanDone, DelegatedPrefixFlushesItsInterfacesOnly) {
  Sandbox sb;
  ASSERT_EQ(complete(sb, {{"ipv6_enable", "1"}, {"ipv6_typ", "ipv6pd"}, {"dnsipv6_interfaces", "br0 br1"}})
                .status,
            0);
  EXPECT_EQ(sb.journal_starting("run ip -6 addr flush"),
            (std::vector<std::string>{"run ip -6 addr flush dev br0 scope global",
                                      "run ip -6 addr flush dev br1 scope global"}));
  EXPECT_TRUE(sb.journaled("run " STAGING_BINDIR "/startservice dhcp6c -f"));
}
