// The whole rule file /tmp/.ipt for a table of configurations, against
// golden files (UPDATE_GOLDEN=1 rewrites them), and each golden file
// accepted by iptables-restore --test of both the nft and the legacy
// variant in a private network namespace (only legacy refuses a jump to an
// undeclared chain).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/firewall/fw_fixture.h"
#include "tests/support/sandbox.h"

namespace {

using fwtest::Settings;

struct Config {
  const char *name;
  Settings settings;
  std::vector<std::pair<std::string, std::string>> interfaces = {};  // name, address
  std::vector<std::string> vlans = {};  // interfaces that are VLANs
};

// Shown by the test runner instead of the struct's bytes, so test names stay
// the same from build to build.
[[maybe_unused]] void PrintTo(const Config &c, std::ostream *os) { *os << c.name; }

const std::vector<Config> &configs() {
  static const std::vector<Config> c = {
      {"factory", {}},
      {"log_level_0", {{"log_enable", "1"}, {"log_level", "0"}, {"log_dropped", "1"}}},
      {"log_level_1",
       {{"log_enable", "1"}, {"log_level", "1"}, {"log_accepted", "1"}, {"log_dropped", "1"},
        {"log_rejected", "1"}, {"filter_invalid", "1"}, {"limit_ssh", "1"}}},
      {"filter_off", {{"filter", "off"}, {"http_wanport", ""}, {"sshd_port", "22"}}},
      // WAN down (DHCP without a lease) while remote management is on: no
      // translation, the WAN side is dropped, the isolated segment br1
      // keeps DHCP and DNS.
      {"wan_inactive",
       {{"wan_proto", "dhcp"}, {"wan_ipaddr", "0.0.0.0"}, {"remote_management", "1"},
        {"dns_redirect", "1"}, {"br1_ipaddr", "192.168.2.1"}, {"br1_netmask", "255.255.255.0"},
        {"br1_isolation", "1"}},
       {{"br1", ""}}},
      {"3g", {{"wan_proto", "3g"}}, {{"ppp0", "198.51.100.7"}}},
      {"port_ranges",
       {{"forward_port",
         "games>on>both>27000>27010>100 cams>on>tcp>5000>5001>192.168.1.20 "
         "old>off>udp>6000>6001>50 zero>on>tcp>7000>7001>0 bcast>on>tcp>7100>7101>255"}}},
      {"single_ports",
       {{"forward_spec",
         "web>on>tcp>8080>192.168.1.10>80> self>on>tcp>2222>192.168.1.1>22> "
         "sip>on>both>5060>192.168.1.30>5060>198.51.100.0/24 dis>off>tcp>9000>192.168.1.40>9000>"}}},
      {"one_to_one",
       {{"forward_ip", "srv>on>203.0.113.10>192.168.1.50 old>off>203.0.113.11>192.168.1.51"}}},
      {"dmz_on", {{"dmz_enable", "1"}, {"dmz_ipaddr", "100"}}},
      {"dmz_bad_host", {{"dmz_enable", "1"}, {"dmz_ipaddr", "192.168.1.100"}}},
      {"remote_range",
       {{"remote_management", "1"}, {"http_wanport", "8081"}, {"remote_ip_any", "0"},
        {"remote_ip", "198.51.100.10 20"}, {"remote_mgt_ssh", "1"}, {"sshd_enable", "1"},
        {"sshd_wanport", "2222"}}},
      {"remote_https_any",
       {{"remote_management", "1"}, {"remote_mgt_https", "1"}, {"https_lanport", "8443"},
        {"remote_mgt_telnet", "1"}, {"telnetd_enable", "1"}}},
      {"upnp",
       {{"upnp_enable", "1"},
        {"forward_port0", "8000-8001>192.168.1.60:80-81,tcp,on"},
        {"forward_port1", "9000>192.168.1.61:9000:udp:off"},
        {"forward_port2", "7000>192.168.1.255:7000:both:on"},
        {"forward_port3", "6000>192.168.1.62:6000:both:on"}}},
      // INPUT: the services that open WAN ports, the PPTP lockdown (DHCP
      // requests from the LAN only), RIP from the LAN before the
      // no_route_if drop of the same interface, the IPv6 tunnel protocol.
      {"input_services",
       {{"wan_proto", "dhcp"}, {"filter_invalid", "1"}, {"pptpd_enable", "1"},
        {"limit_pptp", "1"}, {"pptpd_lockdown", "1"}, {"proftpd_enable", "1"},
        {"proftpd_wan", "1"}, {"proftpd_port", "2121"}, {"limit_ftp", "1"},
        {"openvpn_enable", "1"}, {"openvpn_proto", "udp"}, {"openvpn_port", "1194"},
        {"openvpn_tuntap", "tun"}, {"dr_lan_rx", "1"}, {"no_route_if", "br0 eth0"},
        {"ipv6_enable", "1"}, {"wk_mode", "gateway"}, {"snmpd_enable", "1"}, {"block_snmp", "0"},
        {"vncr_enable", "1"}, {"block_ident", "0"}, {"block_wan", "0"},
        {"no_firewall_if", "eth0"}, {"block_multicast", "0"}}},
      // Extra segments: br1 isolated, br2 a segment of its own with NAT,
      // br3 an extra bridge at 0.0.0.0; eth0 is a bridge port and gets no
      // forward accept of its own.
      {"segments",
       {{"br1_isolation", "1"}, {"br1_ipaddr", "192.168.2.1"}, {"br1_netmask", "255.255.255.0"},
        {"br2_nat", "1"}, {"br2_ipaddr", "192.168.3.1"}, {"br2_netmask", "255.255.255.0"},
        {"bridges", "br3>On>32768 br9>On>32768"}, {"br3_ipaddr", "0.0.0.0"},
        {"br3_netmask", "0.0.0.0"}, {"privoxy_transp_enable", "1"}, {"ipv6_enable", "1"}},
       {{"br1", ""}, {"br2", ""}, {"br3", ""}}},
      // FORWARD: an access restriction (established after lan2wan), blocked
      // port ranges, pass-through drops, routing mode, the second wireless
      // bridge, the kill switch, the DMZ and the deferred forward rules.
      {"forward_rules",
       {{"filter_web_host1", "ads.example"}, {"filter_port", "tcp>6000>6010 both>7000>7000 "
                                                           "disable>1>2 udp>9>8"},
        {"pptp_pass", "0"}, {"l2tp_pass", "0"}, {"ipsec_pass", "0"},
        {"wl0_br1_enable", "1"}, {"wl0_br1_nat", "1"}, {"openvpncl_enable", "1"},
        {"openvpncl_killswitch", "1"}, {"dmz_enable", "1"}, {"dmz_ipaddr", "50"},
        {"forward_spec", "web>on>tcp>8080>192.168.1.10>80>"}, {"block_multicast", "0"}}},
      {"block_wan_off", {{"block_wan", "0"}, {"filter_invalid", "1"}}},
      // No gateway (routing mode): management drops instead of the input
      // chain, the routing protocol forwarded, no NOTRACK while the
      // stateful forward chain is in force.
      {"router_mode", {{"wk_mode", "bgp"}}},
      // IPv6 filter: factory, with logging, with the filter off, with
      // remote management from any source (opened) and from a range (left
      // out), tunnels and the VPN server.
      {"ipv6_filter", {{"ipv6_enable", "1"}}},
      {"ipv6_logging",
       {{"ipv6_enable", "1"}, {"log_enable", "1"}, {"log_level", "2"}, {"log_accepted", "1"},
        {"log_dropped", "1"}, {"log_rejected", "1"}, {"filter_invalid", "1"}}},
      {"ipv6_filter_off", {{"ipv6_enable", "1"}, {"filter", "off"}}},
      {"ipv6_remote",
       {{"ipv6_enable", "1"}, {"remote_management", "1"}, {"remote_mgt_ssh", "1"},
        {"sshd_enable", "1"}, {"sshd_port", "2022"}, {"ipv6_typ", "ipv6in4"},
        {"ipv6_tun_end_ipv4", "198.51.100.9"}, {"openvpn_enable", "1"},
        {"openvpn_proto", "udp6"}, {"openvpn_port", "1194"}, {"openvpn_tuntap", "tun"},
        {"openvpn_v6netmask", "2001:db8:7::/64"}}},
      {"ipv6_remote_range",
       {{"ipv6_enable", "1"}, {"remote_management", "1"}, {"remote_ip_any", "0"},
        {"remote_ip", "198.51.100.10 20"}}},
      // The IPv6 mangle table: the marks of a prioritised VLAN uplink and
      // the TOS reset; the hop limit of a mobile WAN.
      {"ipv6_marks",
       {{"ipv6_enable", "1"}, {"wan_ifname", "eth1.7"}, {"wan_priority", "1"},
        {"filter_tos", "1"}},
       {{"eth1.7", "203.0.113.2"}},
       {"eth1.7"}},
      {"ipv6_3g", {{"ipv6_enable", "1"}, {"wan_proto", "3g"}}, {{"ppp0", "198.51.100.7"}}},
      // Access restrictions: a denied MAC on any interface; a filtered
      // group (addresses, ports, services, peer-to-peer, telemetry, web
      // hosts and addresses) limited to br0; rule 14 filtered but dropped;
      // a rule whose window is not open now (no jump) and one always on.
      {"access_groups",
       {{"filter_rule1", "$STAT:1$NAME:kids$DENY:1$$"},
        {"filter_mac_grp1", "00:11:22:33:44:55"},
        {"filter_rule2", "$STAT:2$NAME:office$DENY:0$IF:br0$$"},
        {"filter_ip_grp2", "10-20 192.168.1.5 0-0 192.168.1.100-192.168.1.103"},
        {"filter_dport_grp2", "both>6000>6010 disable>1>2 tcp>8080>8081"},
        {"filter_port_grp2", "SSH<&nbsp;>Ping<&nbsp;>ad-telemetry<&nbsp;>edonkey<&nbsp;>"},
        {"filter_p2p_grp2", "1"},
        {"filter_web_host2", "example.com<&nbsp;>https://example.net<&nbsp;>"},
        {"filter_web_url2", "/ads/<&nbsp;>"},
        {"filter_rule14", "$STAT:2$NAME:r14$$"},
        {"filter_ip_grp14", "30"},
        {"filter_rule3", "$STAT:1$NAME:night$$"},
        {"filter_tod3", "22:0 6:0 1-5"},
        {"filter_mac_grp3", "00:11:22:33:44:66"},
        {"filter_rule4", "$STAT:1$NAME:all$$"},
        {"filter_tod4", "0:0 23:59 0-6"},
        {"filter_ip_grp4", "40"}}},
  };
  return c;
}

class FirewallGolden : public ::testing::TestWithParam<Config> {};

TEST_P(FirewallGolden, RuleFileMatchesAndLoads) {
  const Config &c = GetParam();
  testsupport::Sandbox sb;
  fwtest::fill_store(sb, c.settings);
  for (const auto &[name, addr] : c.interfaces) {
    sb.add_interface(name, "02:00:00:00:00:02", 1500, 0x1043, addr, addr.empty() ? "" : "255.255.255.255");
    if (name.rfind("br", 0) == 0) sb.write("/sys/class/net/" + name + "/bridge/bridge_id", "8000\n");
  }
  for (const auto &name : c.vlans) sb.write("/proc/net/vlan/" + name, "");
  // A fixed clock (Wednesday 12:00) keeps the time-of-day jumps the same.
  setenv("ROUTER_CLOCK", "3 12:00", 1);
  std::string got = fwtest::firewall_start(sb);
  ASSERT_FALSE(got.empty()) << "no rule file written";

  // The IPv4 rule file, and the IPv6 one when IPv6 is on.
  std::vector<std::pair<std::string, std::string>> files = {{".ipt", "iptables"}};
  if (sb.exists("/tmp/.ip6t")) files.push_back({".ip6t", "ip6tables"});
  for (const auto &[ext, family] : files) {
    std::string golden = std::string(TEST_DATA_DIR) + "/firewall/golden/" + c.name + ext;
    std::string text = sb.read("/tmp/" + ext).value_or("");
    if (std::getenv("UPDATE_GOLDEN")) {
      std::ofstream(golden) << text;
    } else {
      auto want = testsupport::slurp(golden);
      ASSERT_TRUE(want) << "missing golden file " << golden << " (run with UPDATE_GOLDEN=1)";
      if (*want != text) {
        std::string diff =
            testsupport::run_program({"diff", "-u", golden, sb.path("/tmp/" + ext)}).out;
        ADD_FAILURE() << "rule file differs from " << golden << ":\n" << diff;
      }
    }
  }

  std::string why = fwtest::netns_unavailable();
  if (!why.empty()) GTEST_SKIP() << "restore --test not run: " << why;
  for (const auto &[ext, family] : files) {
    std::string golden = std::string(TEST_DATA_DIR) + "/firewall/golden/" + c.name + ext;
    for (const char *variant : {"nft", "legacy"})
      EXPECT_EQ(fwtest::restore_test(variant, golden, family), "")
          << family << "-" << variant << " refused " << golden;
  }
}

INSTANTIATE_TEST_SUITE_P(Configs, FirewallGolden, ::testing::ValuesIn(configs()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
