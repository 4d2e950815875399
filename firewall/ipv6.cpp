// The IPv6 packet filter: a default-deny filter table written whole to
// /tmp/.ip6t and loaded with one ip6tables-restore run, checked and
// fail-closed exactly like the IPv4 rule set (load_rule_set). A rerun
// replaces the table as a whole, so it never stands half-built or open
// while it is being rebuilt.
//
// Beyond the rules of the filter:
//  - from the WAN interface, link-local and multicast sources reach only
//    ICMPv6 and DHCPv6 replies, not the router's services;
//  - remote management over IPv6 opens only when management is open from
//    any source: remote_ip limits it to IPv4 sources;
//  - echo requests are accepted at most 30 a minute: from the WAN the limit
//    comes before the connection-state accept, and the type list that
//    follows the general limited accept leaves type 128 out;
//  - isolated segments get what they get in IPv4: DHCP(v6), DNS and
//    ICMPv6 from the router, no new connections to or from the LAN.
// Every IPv6 rule of the firewall is in that one file: the mangle table
// (the marks that go with the IPv4 ones, MSS clamping, the hop limit of the
// mobile WANs) comes before the filter table and is replaced whole as well,
// so overlapping starts never pile up copies and a rule switched off is
// gone after the next start.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "firewall/firewall.h"
#include "platform/conf_file.h"
#include "platform/firewall_utils.h"
#include "platform/nvram.h"
#include "platform/utils.h"

namespace {

std::string get(const char *key) { return nvram_safe_get(key); }

// The file being built, on the common builder: a rule holding a control
// byte is left out (and logged) there.
ConfFile g_file;

void add(const char *fmt, ...) FW_PRINTF(1, 2);
void add(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string line = vformat(fmt, ap);
  va_end(ap);
  conf_line(g_file, line);
}

// The minimal safe IPv6 set: nothing new from outside gets in or through;
// the router keeps neighbour discovery and its own connections, the LAN
// reaches the router.
std::string failsafe6() {
  std::string t =
      "*filter\n:INPUT DROP [0:0]\n:FORWARD DROP [0:0]\n:OUTPUT ACCEPT [0:0]\n"
      "-A INPUT -i lo -j ACCEPT\n"
      "-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT\n"
      "-A FORWARD -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT\n";
  for (const char *type : {"133", "134", "135", "136"})
    t += std::string("-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type ") + type +
         " -m hl --hl-eq 255 -j ACCEPT\n";
  std::string lan = get("lan_ifname");
  if (fw_ifname_ok(lan)) t += "-A INPUT -i " + lan + " -j ACCEPT\n";
  t += "COMMIT\n";
  return t;
}

// The mangle table: the marks of a prioritised VLAN uplink and the TOS
// reset (with IPv6 on, as for IPv4), MSS clamping, the hop limit of the
// mobile WANs.
void write_ipv6_mangle(const std::string &wan6) {
  for (const char *line : {"*mangle", ":PREROUTING ACCEPT [0:0]", ":INPUT ACCEPT [0:0]",
                           ":FORWARD ACCEPT [0:0]", ":OUTPUT ACCEPT [0:0]",
                           ":POSTROUTING ACCEPT [0:0]"})
    add("%s", line);
  const std::string &wan = fw.wanface;
  const bool marks = nvram_match("ipv6_enable", "1");
  if (marks && wan_vlan_priority(wan)) {
    add("-A PREROUTING -i %s -j MARK --set-mark 0x100000", wan.c_str());
    add("-A POSTROUTING -o %s -j MARK --set-mark 0x100000", wan.c_str());
    add("-A POSTROUTING -m mark --mark 0x100000 -j CLASSIFY --set-class 0:1");
    add("-A POSTROUTING -o %s -p udp --dport 547 -j CLASSIFY --set-class 0:0", wan.c_str());
  }
  if (marks && nvram_matchi("filter_tos", 1))
    add("-A POSTROUTING -m mark --mark 0x100000 -j TOS --set-tos 0x00");
  add("-A FORWARD -p tcp -m tcp --tcp-flags SYN,RST SYN -j TCPMSS --clamp-mss-to-pmtu");
  if (wan_is_mobile() && !wan6.empty()) add("-I POSTROUTING -o %s -j HL --hl-set 65", wan6.c_str());
  add("COMMIT");
}

}  // namespace

const RuleSetFiles kIpv6RuleSet = {"ip6tables-restore", "/tmp/.ip6t",          "/tmp/.ip6t.loaded",
                                   "/tmp/.ip6t.err",    "/tmp/.ip6t.failsafe", failsafe6,
                                   "IPv6 rule"};

void write_ipv6_tunnel_rules() {
  std::string typ = get("ipv6_typ");
  const char *acc = fw.accept_target.c_str();
  if (typ == "ipv6rd" || typ == "ipv6in4" || typ == "ipv6to4") rule_line("-I INPUT -p 41 -j %s", acc);
  std::string end = get("ipv6_tun_end_ipv4");
  if (typ == "ipv6in4" && !end.empty() && end != "0.0.0.0") {
    if (fw_addr_ok(end))
      rule_line("-I INPUT -p icmp -s %s -j %s", end.c_str(), acc);
    else
      fw_skip("tunnel end ICMP (ipv6_tun_end_ipv4)", end);
  }
}

namespace {

// The IPv6 rule file from the settings (wan6 checked already); nothing is
// done to the system here.
ConfFile ipv6_rule_file(const std::string &wan6) {
  const char *w = wan6.c_str();
  const bool has_wan = !wan6.empty();
  const int log_level = nvram_matchi("log_enable", 1) ? nvram_geti("log_level") : 0;
  const char *acc = fw.accept_target.c_str(), *drp = fw.drop_target.c_str();
  const std::string lan = get("lan_ifname");
  const bool lan_ok = fw_ifname_ok(lan);
  if (!lan_ok) fw_skip("IPv6 rules of the LAN interface (lan_ifname)", lan);
  // "! -i <wan>": not from the WAN side (no restriction without a WAN).
  const std::string not_wan = has_wan ? "! -i " + wan6 + " " : "";

  g_file = ConfFile{.tag = "firewall"};
  write_ipv6_mangle(wan6);
  for (const char *line : {"*filter", ":INPUT DROP [0:0]", ":FORWARD DROP [0:0]", ":OUTPUT ACCEPT [0:0]"})
    add("%s", line);
  if (log_level > 0)
    for (const char *chain : {"logdrop", "logaccept", "logreject"}) add(":%s - [0:0]", chain);
  for (const char *chain : {"INPUT", "FORWARD", "OUTPUT"})
    add("-A %s -m rt --rt-type 0 -j %s", chain, drp);
  // Echo requests from the WAN, limited before the connection-state
  // accept: the requests of one ping after its first count as
  // ESTABLISHED and would pass any limit placed later.
  if (has_wan) {
    add("-A INPUT -i %s -p ipv6-icmp --icmpv6-type 128 -m limit --limit 30/minute -j %s", w, acc);
    add("-A INPUT -i %s -p ipv6-icmp --icmpv6-type 128 -j %s", w, drp);
  }
  add("-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j %s", acc);
  if (nvram_matchi("filter_invalid", 1)) add("-A INPUT -m conntrack --ctstate INVALID -j %s", drp);

  // Remote management: the router's LAN-side ports, opened directly on the
  // WAN interface (IPv6 is not translated).
  bool web = nvram_matchi("remote_management", 1) && fw_port_ok(get("http_wanport"));
  bool ssh = nvram_matchi("remote_mgt_ssh", 1) && fw_port_ok(get("sshd_wanport")) &&
             nvram_matchi("sshd_enable", 1);
  bool telnet = nvram_matchi("remote_mgt_telnet", 1) && fw_port_ok(get("telnet_wanport")) &&
                nvram_matchi("telnetd_enable", 1);
  if ((web || ssh || telnet) && has_wan) {
    if (!management_from_any()) {
      ost_loginfo("firewall",
                  "IPv6 remote management left out: remote_ip admits IPv4 sources only");
    } else {
      if (web) add("-A INPUT -i %s -p tcp --dport %d -j %s", w, fw.web_port, acc);
      std::string sp = get("sshd_port");
      if (ssh && fw_port_ok(sp))
        add("-A INPUT -i %s -p tcp --dport %s -j %s", w, sp.c_str(), acc);
      else if (ssh)
        fw_skip("IPv6 remote ssh management (sshd_port)", sp);
      if (telnet) add("-A INPUT -i %s -p tcp --dport 23 -j %s", w, acc);
    }
  }

  add("-A INPUT -i lo -j %s", acc);
  add("-A INPUT ! -i lo -s ::1/128 -j %s", drp);
  add("-A FORWARD -s ::1/128 -j %s", drp);
  if (has_wan) {
    add("-A INPUT -i %s -s fc00::/7 -j %s", w, drp);
    add("-A FORWARD -i %s -s fc00::/7 -j %s", w, drp);
  }
  add("-A FORWARD -m conntrack --ctstate RELATED,ESTABLISHED -j %s", acc);
  add("-A INPUT -p udp --sport 547 --dport 546 -m conntrack --ctstate NEW -j %s", acc);
  // Isolated segments, as in IPv4: addresses (DHCPv6), names and ICMPv6
  // from the router, nothing new to or from the LAN. Before the LAN and
  // link-local accepts, which would admit them otherwise.
  for (const auto &word : split_words(fw.iflist)) {
    if (word.size() > 31 || word == wan6 || word == lan || !fw_ifname_ok(word)) continue;
    if (!nvram_nmatch("1", "%s_isolation", word.c_str())) continue;
    const char *wd = word.c_str();
    add("-A INPUT -i %s -p udp --dport 547 -j %s", wd, acc);
    add("-A INPUT -i %s -p udp --dport 53 -j %s", wd, acc);
    add("-A INPUT -i %s -p tcp --dport 53 -j %s", wd, acc);
    add("-A INPUT -i %s ! -p ipv6-icmp -m conntrack --ctstate NEW -j %s", wd, drp);
    if (lan_ok) {
      add("-A FORWARD -i %s -o %s -m conntrack --ctstate NEW -j %s", wd, lan.c_str(), drp);
      add("-A FORWARD -i %s -o %s -m conntrack --ctstate NEW -j %s", lan.c_str(), wd, drp);
    }
  }
  if (lan_ok) add("-A INPUT -i %s -j %s", lan.c_str(), acc);
  add("-A INPUT %s-s fe80::/10 -j %s", not_wan.c_str(), acc);
  add("-A INPUT %s-d ff00::/8 -j %s", not_wan.c_str(), acc);
  if (lan_ok) add("-A FORWARD -m conntrack --ctstate NEW -i %s -j %s", lan.c_str(), acc);
  for (const auto &word : split_words(fw.iflist)) {
    if (word.size() > 31 || word == wan6 || word == lan || !fw_ifname_ok(word)) continue;
    if (!is_lan_segment(word.c_str())) continue;
    add("-A FORWARD -m conntrack --ctstate NEW -i %s -j %s", word.c_str(), acc);
    add("-A INPUT -i %s -j %s", word.c_str(), acc);
  }

  add("-A INPUT -p ipv6-icmp --icmpv6-type 128 -j %s -m limit --limit 30/minute", acc);
  struct IcmpGroup {
    std::initializer_list<int> types;
    const char *src;    // "-s fe80::/10 " or ""
    const char *extra;  // " -m hl --hl-eq N" or ""
  };
  const IcmpGroup groups[] = {
      {{1, 2, 3, 4, 129}, "", ""},  // echo requests (128) only through the limit above
      {{133, 134, 135, 136, 141, 142}, "", " -m hl --hl-eq 255"},
      {{130, 131, 132, 143}, "-s fe80::/10 ", ""},
      {{148, 149}, "", " -m hl --hl-eq 255"},
      {{151, 152, 153}, "-s fe80::/10 ", " -m hl --hl-eq 1"},
      {{144, 145, 146, 147}, "", ""},
  };
  for (const auto &g : groups)
    for (int type : g.types)
      add("-A INPUT %s-p ipv6-icmp -m icmp6 --icmpv6-type %d%s -j %s", g.src, type, g.extra, acc);
  for (int type : {1, 2, 3, 4, 128, 129})
    add("-A FORWARD -p ipv6-icmp -m icmp6 --icmpv6-type %d -j %s", type, acc);
  if (get("ipv6_typ") == "ipv6in4") add("-A FORWARD -o ip6tun -j %s", acc);

  auto log_chains = [] {
    for (const auto &r : log_chain_rules("icmp6-adm-prohibited")) add("-A %s", r.c_str());
  };
  if (nvram_match("filter", "off") || nvram_match("wan_proto", "disabled")) {
    add("-I INPUT -j %s", acc);
    add("-I FORWARD -j %s", acc);
    if (log_level > 0) log_chains();
  } else if (log_level > 0) {
    add("-A INPUT -j %s", fw.reject_target.c_str());
    add("-A FORWARD -j %s", fw.reject_target.c_str());
    log_chains();
  } else {
    add("-A INPUT -j REJECT --reject-with icmp6-adm-prohibited");
    add("-A FORWARD -j REJECT --reject-with icmp6-adm-prohibited");
  }

  if (nvram_matchi("openvpn_enable", 1) && !nvram_empty("openvpn_v6netmask") &&
      nvram_matchi("ipv6_enable", 1)) {
    std::string vp = get("openvpn_proto"), p = get("openvpn_port");
    bool udp = vp == "udp" || vp == "udp6", tcp = vp == "tcp-server" || vp == "tcp6-server";
    if ((udp || tcp) && has_wan) {
      if (fw_port_ok(p))
        add("-I INPUT -p %s --dport %s -i %s -j %s", udp ? "udp" : "tcp", p.c_str(), w, acc);
      else
        fw_skip("IPv6 OpenVPN server (openvpn_port)", p);
    }
    if (nvram_match("openvpn_tuntap", "tun")) {
      add("-I INPUT -i tun2 -j %s", acc);
      add("-I FORWARD -i tun2 -j %s", acc);
    }
  }
  add("COMMIT");
  return std::move(g_file);
}

}  // namespace

void write_ipv6_filter(const char *wan6_c) {
  // The kernel's side first: the tables, and the hop-limit target of the
  // mobile WANs.
  insmod("nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter ip6table_mangle");
  std::string wan6 = wan6_c ? wan6_c : "";
  if (!wan6.empty() && !fw_ifname_ok(wan6)) {
    fw_skip("IPv6 rules of the WAN interface", wan6);
    wan6.clear();
  }
  if (wan_is_mobile() && !wan6.empty()) insmod("xt_HL");
  load_rule_set(kIpv6RuleSet, ipv6_rule_file(wan6).text);
}
