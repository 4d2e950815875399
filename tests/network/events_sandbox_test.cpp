// Address events through the real program in a sandbox root: the event
// environment goes in, the store, the files and the journal of effects come
// out. DHCP leases (bound, renew, update, deconfig, tunnel underlay,
// hostile values), PPP ip-up and ip-down, multi-PPPoE and heartbeat events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

using testsupport::Env;
using testsupport::RunResult;
using testsupport::Sandbox;

namespace {

bool has_prefix(const std::vector<std::string> &lines, const std::string &p) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string &l) { return l.rfind(p, 0) == 0; });
}

// Some effect (log lines aside, which report what was dropped) mentions text.
bool mentions(const std::vector<std::string> &lines, const std::string &text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) {
    return l.rfind("log ", 0) != 0 && l.find(text) != std::string::npos;
  });
}

// Journal lines that change routes, interfaces or packet rules.
std::vector<std::string> network_effects(const std::vector<std::string> &journal) {
  std::vector<std::string> out;
  for (const auto &l : journal)
    if (l.rfind("route ", 0) == 0 || l.rfind("ifconfig ", 0) == 0 ||
        l.rfind("run iptables", 0) == 0 || l.rfind("run ip ", 0) == 0)
      out.push_back(l);
  return out;
}

const Env kLease = {{"interface", "eth1"},
                    {"ip", "198.51.100.7"},
                    {"subnet", "255.255.255.0"},
                    {"router", "198.51.100.1"},
                    {"dns", "198.51.100.53 192.0.2.53"},
                    {"domain", "isp.example"},
                    {"lease", "3600"}};

Env with(Env base, const Env &changes) {
  for (const auto &[k, v] : changes) base[k] = v;
  return base;
}

// A DHCP WAN on eth1 as launch_dhcpc leaves it (lease keys cleared).
void dhcp_wan(const Sandbox &sb) {
  sb.add_interface("eth1", "02:00:00:00:00:11");
  sb.set({{"wan_proto", "dhcp"},
          {"wan_ifname", "eth1"},
          {"lan_ifname", "br0"},
          {"ipv6_enable", "0"},
          {"wan_ipaddr", ""},
          {"wan_netmask", ""},
          {"wan_gateway", ""},
          {"wan_get_dns", ""},
          {"wan_get_domain", ""}});
}

RunResult dhcpc(const Sandbox &sb, const char *event, const Env &env) {
  return sb.run({STAGING_BINDIR "/rc", "dhcpc", event}, env);
}

}  // namespace

// The event word: missing or unknown words give 22, a pending action -1,
// and neither changes anything.
TEST(DhcpEvent, EventWordsAndPendingAction) {
  struct Case {
    const char *what;
    std::vector<std::string> argv;
    int status;
  };
  const Case cases[] = {
      {"service dhcpc main without event", {SERVICE_BIN, "dhcpc", "main"}, 22},
      {"unknown word", {STAGING_BINDIR "/rc", "dhcpc", "leasequery"}, 22},
      {"IPTV client without event", {SERVICE_BIN, "dhcpc_tv", "main"}, 22},
      {"IPTV client, unknown word", {STAGING_BINDIR "/rc", "dhcpc_tv", "nak"}, 22},
      {"IPTV deconfig does nothing", {STAGING_BINDIR "/rc", "dhcpc_tv", "deconfig"}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sb;
    dhcp_wan(sb);
    sb.clear_journal();
    RunResult r = sb.run(c.argv, kLease);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(sb.get("wan_ipaddr"), "");
    EXPECT_EQ(sb.get("tvnicaddr"), "");
    EXPECT_TRUE(network_effects(sb.journal()).empty());
  }

  Sandbox sb;
  dhcp_wan(sb);
  sb.write("/tmp/.action", "3");
  for (const char *prog : {"dhcpc", "dhcpc_tv", "ip-up", "ip-down"}) {
    SCOPED_TRACE(prog);
    RunResult r = sb.run({STAGING_BINDIR "/rc", prog, "bound"},
                         with(kLease, {{"IFNAME", "ppp0"}, {"IPLOCAL", "203.0.113.9"}}));
    EXPECT_EQ(r.status, 255);
  }
  EXPECT_EQ(sb.get("wan_ipaddr"), "");
  EXPECT_EQ(sb.get("wan_iface"), "");
  EXPECT_FALSE(sb.exists("/tmp/ppp/link"));
}

// A first lease completes the WAN; a renewal with the same address, mask,
// gateway and domain only refreshes the DNS list and the lease, and touches
// neither interface, routes nor firewall.
TEST(DhcpEvent, BoundCompletesRenewUnchangedOnlyRecords) {
  Sandbox sb;
  dhcp_wan(sb);
  RunResult r = dhcpc(sb, "bound", with(kLease, {{"staticroutes", "10.20.0.0/16 198.51.100.254"}}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.get("wan_ipaddr"), "198.51.100.7");
  EXPECT_EQ(sb.get("wan_netmask"), "255.255.255.0");
  EXPECT_EQ(sb.get("wan_gateway"), "198.51.100.1");
  EXPECT_EQ(sb.get("wan_get_dns"), "198.51.100.53 192.0.2.53");
  EXPECT_EQ(sb.get("wan_get_domain"), "isp.example");
  EXPECT_EQ(sb.get("wan_lease"), "3600");
  EXPECT_EQ(sb.get("dhcpc_done"), "1");
  EXPECT_EQ(sb.get("wanup"), "1");
  auto j = sb.journal();
  EXPECT_TRUE(sb.journaled("ifconfig eth1 4163 198.51.100.7 255.255.255.0"));
  EXPECT_TRUE(
      sb.journaled("route replace default netmask 0.0.0.0 gw 198.51.100.1 metric 0 dev eth1"));
  // The classless route: installed as a route, kept as data.
  EXPECT_TRUE(sb.journaled("route add 10.20.0.0 netmask 255.255.0.0 gw 198.51.100.254 metric 0 dev eth1"));
  EXPECT_EQ(sb.read("/tmp/udhcpstaticroutes").value_or(""), "10.20.0.0/16 198.51.100.254 eth1\n");
  // The previous rules stay until the rebuild replaces them in one load:
  // no flush before the restore.
  auto restore = std::find_if(j.begin(), j.end(), [](const std::string &l) {
    return l.rfind("run iptables-restore", 0) == 0;
  });
  EXPECT_NE(restore, j.end());
  EXPECT_FALSE(has_prefix(j, "run iptables -w -F"));
  EXPECT_EQ(sb.read("/tmp/resolv.dnsmasq").value_or(""),
            "nameserver 198.51.100.53\nnameserver 192.0.2.53\n");

  sb.clear_journal();
  sb.set("wanup", "marker");
  const Env same_routes = {{"staticroutes", "10.20.0.0/16 198.51.100.254"}};
  r = dhcpc(sb, "renew",
            with(with(kLease, same_routes), {{"dns", "192.0.2.54"}, {"lease", "7200"}}));
  ASSERT_EQ(r.status, 0) << r.err;
  // The lease's route is put in again (the kernel keeps the one it has);
  // nothing else is touched.
  EXPECT_EQ(network_effects(sb.journal()),
            std::vector<std::string>{
                "route add 10.20.0.0 netmask 255.255.0.0 gw 198.51.100.254 metric 0 dev eth1"});
  EXPECT_EQ(sb.get("wanup"), "marker");
  EXPECT_EQ(sb.get("wan_get_dns"), "192.0.2.54");
  EXPECT_EQ(sb.get("wan_lease"), "7200");
  EXPECT_EQ(sb.get("dhcpc_done"), "1");
  EXPECT_GE(std::stoll(sb.read("/tmp/udhcpc.expires").value_or("0")), 7200);

  // A changed gateway is a change: the completion runs again.
  r = dhcpc(sb, "renew", with(kLease, {{"router", "198.51.100.2"}}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.get("wanup"), "1");
  EXPECT_TRUE(
      sb.journaled("route replace default netmask 0.0.0.0 gw 198.51.100.2 metric 0 dev eth1"));
}

TEST(DhcpEvent, DeconfigUpdateAndInfiniteLease) {
  Sandbox sb;
  dhcp_wan(sb);
  // An infinite lease (0xffffffff seconds) does not wrap in the expiry.
  ASSERT_EQ(dhcpc(sb, "bound", with(kLease, {{"lease", "4294967295"}})).status, 0);
  EXPECT_GT(std::stoull(sb.read("/tmp/udhcpc.expires").value_or("0")), 4294967295ULL);

  // update: values stored, nothing addressed or routed.
  sb.clear_journal();
  ASSERT_EQ(dhcpc(sb, "update", with(kLease, {{"domain", "other.example"}, {"lease", "60"}})).status,
            0);
  EXPECT_EQ(sb.get("wan_get_domain"), "other.example");
  EXPECT_EQ(sb.get("wan_lease"), "60");
  EXPECT_TRUE(network_effects(sb.journal()).empty());
  EXPECT_TRUE(sb.journaled("host domainname other.example"));

  sb.write("/tmp/get_lease_time", "x");
  sb.write("/tmp/lease_time", "x");
  ASSERT_EQ(dhcpc(sb, "deconfig", {{"interface", "eth1"}}).status, 0);
  EXPECT_TRUE(sb.journaled("ifconfig eth1 4163 0.0.0.0"));
  for (const char *k : {"wan_ipaddr", "wan_netmask", "wan_gateway"}) EXPECT_EQ(sb.get(k), "0.0.0.0");
  EXPECT_EQ(sb.get("wan_get_dns"), "");
  EXPECT_EQ(sb.get("wan_lease"), "0");
  for (const char *f : {"/tmp/get_lease_time", "/tmp/lease_time", "/tmp/udhcpstaticroutes"})
    EXPECT_FALSE(sb.exists(f)) << f;
}

// The lease of a PPTP underlay: the netmask key is left alone, the tunnel
// server gets its route and the completion is not run (the PPTP start
// follows, watching dhcpc_done).
TEST(DhcpEvent, PptpUnderlay) {
  Sandbox sb;
  dhcp_wan(sb);
  sb.set({{"wan_proto", "pptp"},
          {"pptp_use_dhcp", "1"},
          {"wan_netmask", "255.255.0.0"},
          {"pptp_server_name", "203.0.113.10"}});
  ASSERT_EQ(dhcpc(sb, "bound", kLease).status, 0);
  EXPECT_EQ(sb.get("wan_netmask"), "255.255.0.0");
  EXPECT_EQ(sb.get("wan_ipaddr"), "198.51.100.7");
  EXPECT_EQ(sb.get("wan_gateway_buf"), "198.51.100.1");
  EXPECT_EQ(sb.get("pptp_server_ip"), "203.0.113.10");
  EXPECT_EQ(sb.get("dhcpc_done"), "1");
  EXPECT_EQ(sb.get("wanup"), "");
  EXPECT_TRUE(sb.journaled("ifconfig eth1 4163 198.51.100.7 255.255.255.0"));
  EXPECT_TRUE(sb.journaled(
      "route add 198.51.100.53 netmask 255.255.255.255 gw 198.51.100.1 metric 0 dev eth1"));
  EXPECT_TRUE(sb.journaled("route add default netmask 0.0.0.0 gw 198.51.100.1 metric 0 dev eth1"));
  EXPECT_TRUE(sb.journaled(
      "route add 203.0.113.10 netmask 255.255.0.0 gw 198.51.100.1 metric 0 dev eth1"));
}

// An unresolved tunnel server (name unknown, no address stored) gets no
// route: the route would go to 0.0.0.0.
TEST(DhcpEvent, UnderlayWithoutServerAddressAddsNoServerRoute) {
  struct Case {
    const char *proto, *use_dhcp_key, *netmask;
  };
  const Case cases[] = {{"pptp", "pptp_use_dhcp", "255.255.0.0"},
                        {"pptp", "pptp_use_dhcp", "0.0.0.0"},
                        {"l2tp", "l2tp_use_dhcp", "255.255.0.0"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.proto) + " " + c.netmask);
    Sandbox sb;
    dhcp_wan(sb);
    sb.set({{"wan_proto", c.proto},
            {c.use_dhcp_key, "1"},
            {"wan_netmask", c.netmask},
            {"pptp_server_name", "vpn.unknown.example"},
            {"l2tp_server_name", "vpn.unknown.example"}});
    ASSERT_EQ(dhcpc(sb, "bound", kLease).status, 0);
    EXPECT_EQ(sb.get("dhcpc_done"), "1");
    for (const auto &l : sb.journal())
      if (l.rfind("route ", 0) == 0 && l.find(" default ") != std::string::npos) {
        EXPECT_NE(l.find(" default netmask 0.0.0.0 "), std::string::npos) << l;
      }
    // The DNS servers still get their host routes.
    EXPECT_TRUE(sb.journaled(
        "route add 198.51.100.53 netmask 255.255.255.255 gw 198.51.100.1 metric 0 dev eth1"));
  }
}

// The IPTV client addresses its interface and keeps the lease's classless
// routes, from option 121 or else from option 249, as the WAN client does.
TEST(DhcpEvent, IptvLeaseAndItsRoutes) {
  for (const char *option : {"staticroutes", "msstaticroutes"}) {
    SCOPED_TRACE(option);
    Sandbox sb;
    dhcp_wan(sb);
    RunResult r = sb.run({STAGING_BINDIR "/rc", "dhcpc_tv", "bound"},
                         {{"interface", "eth0.0008"},
                          {"ip", "10.8.0.5"},
                          {"subnet", "255.255.255.0"},
                          {option, "10.40.0.0/16 10.8.0.254"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.get("tvnicaddr"), "10.8.0.5");
    EXPECT_TRUE(sb.journaled("ifconfig eth0.0008 4163 10.8.0.5 255.255.255.0"));
    EXPECT_EQ(sb.read("/tmp/tvrouting").value_or(""), "10.40.0.0/16 10.8.0.254 eth0.0008\n");
  }
}

// Hostile values are dropped: they reach neither the store nor any effect,
// while the lease's good values are kept.
TEST(DhcpEvent, HostileLeaseValuesAreDropped) {
  const std::string longname(300, 'a');
  struct Case {
    const char *what;
    Env changes;
    const char *key, *expected;  // a key and the value it must hold after
  };
  const Case cases[] = {
      {"domain with command substitution", {{"domain", "isp.example;$(reboot)"}}, "wan_get_domain", ""},
      {"domain with newline", {{"domain", "isp.example\nnameserver 6.6.6.6"}}, "wan_get_domain", ""},
      {"over-long domain", {{"domain", longname}}, "wan_get_domain", ""},
      {"dns list with shell text", {{"dns", "192.0.2.53 ;rm$(id) 192.0.2.54"}}, "wan_get_dns",
       "192.0.2.53 192.0.2.54"},
      {"dns list with a line", {{"dns", "192.0.2.53\nsearch evil"}}, "wan_get_dns", "192.0.2.53"},
      {"dns servers no server can have",
       {{"dns", "127.0.0.1 0.1.2.3 224.0.0.1 255.255.255.255 192.0.2.53"}}, "wan_get_dns",
       "192.0.2.53"},
      {"router not an address", {{"router", "198.51.100.1;reboot"}}, "wan_gateway", ""},
      {"lease not a number", {{"lease", "3600$(id)"}}, "wan_lease", ""},
      {"interface with shell text", {{"interface", "eth1;reboot"}}, "wan_ipaddr", ""},
      {"interface with path", {{"interface", "../../etc"}}, "wan_ipaddr", ""},
      {"over-long interface", {{"interface", longname}}, "wan_ipaddr", ""},
      {"address not an address", {{"ip", "198.51.100.7 -x"}}, "wan_ipaddr", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sb;
    dhcp_wan(sb);
    RunResult r = dhcpc(sb, "bound", with(kLease, c.changes));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.get(c.key), c.expected);
    // Even a refused lease ends the wait of a tunnel start.
    EXPECT_EQ(sb.get("dhcpc_done"), "1");
    auto j = sb.journal();
    for (const char *bad : {"reboot", "$(", "evil", "6.6.6.6", "aaaaaaaaaaaaaaaa", "../"})
      EXPECT_FALSE(mentions(j, bad)) << bad;
    for (const char *f : {"/tmp/resolv.conf", "/tmp/resolv.dnsmasq"}) {
      std::string text = sb.read(f).value_or("");
      for (const char *bad : {"reboot", "evil", "6.6.6.6", ";"})
        EXPECT_EQ(text.find(bad), std::string::npos) << f << ": " << text;
    }
  }
  // Hostile classless routes: malformed ones dropped, those into the
  // router's own networks or reserved ranges refused (logged), the good one
  // kept.
  Sandbox sb;
  dhcp_wan(sb);
  sb.set({{"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}});
  ASSERT_EQ(dhcpc(sb, "bound",
                  with(kLease, {{"staticroutes",
                                 "10.30.0.0/16 198.51.100.254 10.31.0.0/99 198.51.100.254 "
                                 "$(reboot)/8 1.2.3.4 0.0.0.0/0 198.51.100.9 "
                                 "192.168.1.111/32 198.51.100.1 198.51.100.128/25 198.51.100.1 "
                                 "127.0.0.0/8 198.51.100.1 10.32.0.0/16"}}))
                .status,
            0);
  EXPECT_EQ(sb.read("/tmp/udhcpstaticroutes").value_or(""), "10.30.0.0/16 198.51.100.254 eth1\n");
  auto j = sb.journal();
  EXPECT_FALSE(mentions(j, "reboot"));
  EXPECT_FALSE(mentions(j, "192.168.1.111"));
  for (const char *refused : {"192.168.1.111/32 via 198.51.100.1 refused: it overlaps the LAN",
                              "198.51.100.128/25 via 198.51.100.1 refused: it overlaps the WAN subnet",
                              "127.0.0.0/8 via 198.51.100.1 refused: it overlaps loopback"})
    EXPECT_TRUE(std::any_of(j.begin(), j.end(), [&](const std::string &l) {
      return l.rfind("log dhcpc ", 0) == 0 && l.find(refused) != std::string::npos;
    })) << refused;
}

// ip-up: the DNS list from DNS1 and DNS2, the keys by protocol.
TEST(PppEvent, IpUpStoresLinkByProtocol) {
  struct Case {
    const char *what, *proto;
    Env env;
    std::vector<std::pair<std::string, std::string>> expect;
  };
  const Case cases[] = {
      {"pppoe, both DNS servers", "pppoe",
       {{"DNS1", "192.0.2.1"}, {"DNS2", "192.0.2.2"}, {"AC_NAME", "ac 1"}, {"MTU", "1492"}},
       {{"wan_get_dns", "192.0.2.1 192.0.2.2"}, {"wan_ipaddr", "203.0.113.9"},
        {"wan_netmask", "255.255.255.255"}, {"wan_ipaddr_buf", "198.51.100.7"},
        {"pppoe_ifname", "ppp0"}, {"ppp_get_ac", "ac1"}, {"wan_run_mtu", "1492"}}},
      {"pppoe, only DNS2", "pppoe", {{"DNS2", "192.0.2.2"}}, {{"wan_get_dns", "192.0.2.2"}}},
      {"pppoe, hostile DNS1", "pppoe", {{"DNS1", "$(reboot)"}, {"DNS2", "192.0.2.2"}},
       {{"wan_get_dns", "192.0.2.2"}}},
      {"pptp leaves wan_ipaddr", "pptp", {},
       {{"wan_ipaddr", "198.51.100.7"}, {"pptp_get_ip", "203.0.113.9"},
        {"wan_ipaddr_buf", "198.51.100.7"}, {"pppoe_ifname", ""}}},
      {"l2tp", "l2tp", {}, {{"l2tp_get_ip", "203.0.113.9"}, {"wan_ipaddr", "198.51.100.7"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sb;
    sb.add_interface("ppp0");
    std::filesystem::create_directories(sb.path("/tmp/ppp"));
    sb.set({{"wan_proto", c.proto}, {"wan_ipaddr", "198.51.100.7"}, {"ipv6_enable", "0"},
            {"wan_ifname", "eth1"}});
    Env env = with({{"IFNAME", "ppp0"}, {"IPLOCAL", "203.0.113.9"}, {"IPREMOTE", "203.0.113.1"}},
                   c.env);
    RunResult r = sb.run({STAGING_BINDIR "/rc", "ip-up", "ppp0", "/dev/null", "0"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto &[k, v] : c.expect) EXPECT_EQ(sb.get(k), v) << k;
    EXPECT_EQ(sb.get("wan_gateway"), "203.0.113.1");
    EXPECT_EQ(sb.get("pppd_pppifname"), "ppp0");
    EXPECT_EQ(sb.read("/tmp/ppp/link").value_or(""), "ppp0");
    EXPECT_TRUE(sb.journaled("ifconfig ppp0 4163 203.0.113.9 255.255.255.255"));
    EXPECT_EQ(sb.get("wanup"), "1");
    EXPECT_FALSE(mentions(sb.journal(), "reboot"));
  }
  // An interface name that is not one, or a link file that cannot be
  // written (no /tmp/ppp), changes nothing.
  Sandbox sb;
  sb.set("wan_proto", "pppoe");
  RunResult r = sb.run({STAGING_BINDIR "/rc", "ip-up", "ppp0"}, {{"IPLOCAL", "203.0.113.9"}});
  EXPECT_EQ(r.status, 2);  // ENOENT
  EXPECT_NE(r.err.find("/tmp/ppp/link"), std::string::npos) << r.err;
  std::filesystem::create_directories(sb.path("/tmp/ppp"));
  r = sb.run({STAGING_BINDIR "/rc", "ip-up", "ppp0;reboot"}, {{"IPLOCAL", "203.0.113.9"}});
  EXPECT_EQ(r.status, 22);
  EXPECT_EQ(sb.get("wan_ipaddr"), "");
  EXPECT_EQ(sb.get("wan_iface"), "");
  EXPECT_FALSE(sb.exists("/tmp/ppp/link"));
}

// ip-down: the PPTP underlay's default route comes back only when a
// gateway was saved; the masquerade rule is added once; traffic totals add
// up in 64 bits.
TEST(PppEvent, IpDownRestoresUnderlayAndCountsTraffic) {
  {
    SCOPED_TRACE("pptp with saved gateway");
    Sandbox sb;
    sb.set({{"wan_proto", "pptp"}, {"wan_gateway_buf", "198.51.100.1"}, {"pptp_ifname", "eth1"},
            {"wan_gateway", "203.0.113.1"}, {"pppd_pppifname", "ppp0"}});
    sb.write("/tmp/ppp/link", "ppp0");
    sb.set_fail({"iptables"});  // -C: the rule is not there yet
    RunResult r = sb.run({STAGING_BINDIR "/rc", "ip-down", "ppp0"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(sb.get("wan_gateway"), "198.51.100.1");
    EXPECT_TRUE(sb.journaled("route del default metric 0"));
    EXPECT_TRUE(sb.journaled("route add default netmask 0.0.0.0 gw 198.51.100.1 metric 0"));
    EXPECT_TRUE(sb.journaled("run iptables -t nat -C POSTROUTING -o eth1 -j MASQUERADE"));
    EXPECT_TRUE(sb.journaled("run iptables -t nat -A POSTROUTING -o eth1 -j MASQUERADE"));
    EXPECT_FALSE(sb.exists("/tmp/ppp/link"));
    EXPECT_EQ(sb.get("pppd_pppifname"), "");
  }
  {
    SCOPED_TRACE("pptp without saved gateway, rule already there");
    Sandbox sb;
    sb.set({{"wan_proto", "pptp"}, {"pptp_ifname", "eth1"}, {"wan_gateway", "203.0.113.1"}});
    RunResult r = sb.run({STAGING_BINDIR "/rc", "ip-down", "ppp0"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(sb.get("wan_gateway"), "203.0.113.1");
    EXPECT_FALSE(has_prefix(sb.journal(), "route "));
    EXPECT_FALSE(sb.journaled("run iptables -t nat -A POSTROUTING -o eth1 -j MASQUERADE"));
  }
  {
    SCOPED_TRACE("traffic accounting");
    Sandbox sb;
    sb.set({{"wan_proto", "pppoe"}, {"ppp_traffic", "1"}, {"ppp_byte_out", "4294967296"}});
    for (const char *rcvd : {"100", "50"})
      EXPECT_EQ(sb.run({STAGING_BINDIR "/rc", "ip-down", "ppp0"},
                       {{"BYTES_RCVD", rcvd}, {"BYTES_SENT", "4294967296"}})
                    .status,
                1);
    EXPECT_EQ(sb.get("ppp_byte_in"), "150");
    EXPECT_EQ(sb.get("ppp_byte_out"), "12884901888");
    EXPECT_GT(std::stoll(sb.get("ppp_byte_stamp")), 1087818159LL);

    // Past the 64-bit range: the sum saturates, and a stored number that no
    // longer fits counts as 0, instead of wrapping round to small values.
    sb.set({{"ppp_byte_out", "18446744073709551610"}, {"ppp_byte_in", "99999999999999999999"}});
    EXPECT_EQ(sb.run({STAGING_BINDIR "/rc", "ip-down", "ppp0"},
                     {{"BYTES_RCVD", "7"}, {"BYTES_SENT", "100"}})
                  .status,
              1);
    EXPECT_EQ(sb.get("ppp_byte_out"), "18446744073709551615");
    EXPECT_EQ(sb.get("ppp_byte_in"), "7");
  }
}

TEST(PppEvent, DisconnectedPppoeActsOnItsConnection) {
  struct Case {
    const char *arg;
    int status;
    const char *link_file, *dns_key, *demand_key;
  };
  const Case cases[] = {{"0", 0, "/tmp/ppp/link", "wan_get_dns", "ppp_demand"},
                        {"1", 0, "/tmp/ppp/link_1", "wan_get_dns_1", "ppp_demand_1"},
                        {"2", 22, nullptr, nullptr, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arg);
    Sandbox sb;
    sb.set({{"ppp_demand", "1"}, {"ppp_demand_1", "1"}, {"wan_get_dns", "192.0.2.1"},
            {"wan_get_dns_1", "192.0.2.2"}, {"pppoe_pid0", "4242"}, {"pppoe_pid1", "4343"},
            {"pppoe_ifname0", "ppp0"}, {"pppoe_ifname1", "ppp1"}});
    sb.write("/tmp/ppp/link", "ppp0");
    sb.write("/tmp/ppp/link_1", "ppp1");
    sb.set_procs({"pppd 4242", "pppd 4343"});
    RunResult r = sb.run({STAGING_BINDIR "/rc", "disconnected_pppoe", c.arg});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.link_file) {
      EXPECT_TRUE(sb.exists("/tmp/ppp/link"));
      EXPECT_TRUE(sb.exists("/tmp/ppp/link_1"));
      EXPECT_EQ(sb.get("wan_get_dns"), "192.0.2.1");
      EXPECT_EQ(sb.get("wan_get_dns_1"), "192.0.2.2");
      continue;
    }
    EXPECT_FALSE(sb.exists(c.link_file));
    EXPECT_EQ(sb.get(c.dns_key), "");
    EXPECT_EQ(sb.get(std::string("pppoe_ifname") + c.arg), "");
    EXPECT_TRUE(sb.journaled(std::string("kill ") + (c.arg[0] == '0' ? "4242" : "4343") + " 15"));
    // The other connection is left alone.
    EXPECT_EQ(sb.get(c.arg[0] == '0' ? "wan_get_dns_1" : "wan_get_dns"),
              c.arg[0] == '0' ? "192.0.2.2" : "192.0.2.1");
  }
  // A stored pid that another program holds by now is not signalled; the
  // link is still redialled.
  Sandbox sb;
  sb.set({{"ppp_demand", "1"}, {"pppoe_pid0", "4242"}, {"pppoe_ifname0", "ppp0"}});
  sb.write("/tmp/ppp/link", "ppp0");
  sb.set_procs({"httpd 4242"});
  RunResult r = sb.run({STAGING_BINDIR "/rc", "disconnected_pppoe", "0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(sb.journaled("kill 4242 15"));
  EXPECT_FALSE(sb.exists("/tmp/ppp/link"));
  EXPECT_EQ(sb.get("pppoe_ifname0"), "");
}

TEST(HeartbeatEvent, LoginCompletesLogoutKeepsOrStopsWan) {
  Sandbox sb;
  sb.add_interface("eth1");
  sb.set({{"wan_proto", "heartbeat"}, {"wan_ifname", "eth1"}, {"wan_ipaddr", "198.51.100.7"},
          {"ipv6_enable", "0"}});
  sb.set_fail({"iptables"});
  RunResult r = sb.run({STAGING_BINDIR "/rc", "hb_connect", "5050", "heartbeat", "203.0.113.5"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(sb.read("/tmp/ppp/link").value_or(""), "heartbeat");
  EXPECT_EQ(sb.get("wanup"), "1");
  EXPECT_TRUE(sb.journaled("run iptables -t filter -I INPUT -i eth1 -p udp -s 203.0.113.5 -d "
                           "198.51.100.7 --dport 5050 -j ACCEPT"));
  EXPECT_TRUE(sb.journaled("log heartbeat 'The user has been logged in successfully'"));

  // A hostile server address or port: nothing.
  sb.clear_journal();
  r = sb.run({STAGING_BINDIR "/rc", "hb_connect", "5050;reboot", "x", "203.0.113.5"});
  EXPECT_EQ(r.status, 22);
  EXPECT_FALSE(mentions(sb.journal(), "reboot"));

  r = sb.run({STAGING_BINDIR "/rc", "hb_disconnect", "1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sb.get("wanup"), "1");
  EXPECT_FALSE(sb.exists("/tmp/ppp/link"));
  r = sb.run({STAGING_BINDIR "/rc", "hb_disconnect"});
  EXPECT_EQ(r.status, 255);  // no link file left to remove
  EXPECT_EQ(sb.get("wanup"), "0");
}
