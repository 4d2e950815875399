// The filter table's INPUT chain (what may reach the router itself) and the
// accept rules of the extra bridges for INPUT, OUTPUT and FORWARD.
//
// Every value from the settings is checked before it goes into a rule: a
// rule whose interface, port or address fails is left out with one log
// line, the rest of the chain is written as usual.
#include <initializer_list>
#include <string>

#include "firewall/firewall.h"
#include "platform/firewall_utils.h"
#include "platform/nvram.h"
#include "platform/utils.h"

namespace {

std::string get(const char *key) { return nvram_safe_get(key); }

const char *acc() { return fw.accept_target.c_str(); }
const char *drp() { return fw.drop_target.c_str(); }

// An interface name for a rule, or false (logged) when it is unusable.
bool iface(const std::string &name, const char *what) {
  if (fw_ifname_ok(name)) return true;
  fw_skip(what, name);
  return false;
}

bool port(const std::string &p, const char *what) {
  if (fw_port_ok(p)) return true;
  fw_skip(what, p);
  return false;
}

bool is_any_of(const std::string &v, std::initializer_list<const char *> words) {
  for (const char *w : words)
    if (v == w) return true;
  return false;
}

}  // namespace

void write_input_chain(const char *wan_c, const char *lan_c, const char *wanaddr, int ssh_open,
                       int telnet_open, int web_open, const char *iflist) {
  const std::string wan = wan_c ? wan_c : "", lan = lan_c ? lan_c : "";
  const char *w = wan.c_str(), *l = lan.c_str();
  // Rules naming the WAN interface need one; the LAN's likewise.
  const bool wan_ok = !wan.empty() && iface(wan, "INPUT rules of the WAN interface");
  const bool lan_ok = iface(lan, "INPUT rules of the LAN interface (lan_ifname)");
  const bool active = wanactive(wanaddr);
  const std::string proto = get("wan_proto");
  const bool filter_off = nvram_match("filter", "off");

  rule_input("-m state --state RELATED,ESTABLISHED -j %s", acc());
  if (nvram_matchi("filter_invalid", 1)) rule_input("-m state --state INVALID -j %s", drp());
  if (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1)) {
    std::string tv = get("tvnicfrom");
    if (iface(tv, "television interface (tvnicfrom)")) rule_input("-i %s -j %s", tv.c_str(), acc());
  }
  if (wan_ok && nvram_matchi("pptpd_enable", 1) && nvram_matchi("limit_pptp", 1))
    rule_input("-i %s -p tcp --dport %d -j logbrute", w, 1723);
  if (wan_ok && (proto == "dhcp" || proto == "dhcp_auth"))
    rule_input("-i %s -p udp --sport 67 --dport 68 -j %s", w, acc());
  if (nvram_matchi("pptpd_enable", 1) || nvram_matchi("pptpd_client_enable", 1) ||
      proto == "pptp") {
    if (wan_ok) {
      rule_input("-i %s -p tcp --dport %d -j %s", w, 1723, acc());
      rule_input("-i %s -p 47 -j %s", w, acc());
    }
    // The PPTP client's tunnel packets (GRE) arrive on the port under the
    // tunnel, not on the WAN interface ppp0; without a connection-tracking
    // helper they are not seen as part of the client's connection, so the
    // server's are let in by name.
    std::string under = get("pptp_ifname"), server = get("pptp_server_ip");
    if (proto == "pptp" && fw_ifname_ok(under) && under != w && is_ipv4(server))
      rule_input("-i %s -s %s -p 47 -j %s", under.c_str(), server.c_str(), acc());
    // Lockdown: from the LAN only DHCP requests (client port 68 to the
    // router's server port 67) and what the rules above admitted.
    if (nvram_matchi("pptpd_lockdown", 1) && lan_ok) {
      rule_input("-i %s -p udp --sport 68 --dport 67 -j %s", l, acc());
      rule_input("-i %s -j %s", l, drp());
    }
  }
  if (wan_ok && nvram_matchi("proftpd_enable", 1) && nvram_matchi("proftpd_wan", 1)) {
    std::string p = get("proftpd_port");
    if (port(p, "FTP from the WAN (proftpd_port)")) {
      if (nvram_matchi("limit_ftp", 1))
        rule_input("-i %s -p tcp --dport %s -j logbrute", w, p.c_str());
      rule_input("-i %s -p tcp --dport %s -j %s", w, p.c_str(), acc());
    }
  }
  if (nvram_matchi("openvpn_enable", 1)) {
    std::string vp = get("openvpn_proto"), p = get("openvpn_port");
    bool udp = is_any_of(vp, {"udp", "udp4", "udp6"});
    bool tcp = is_any_of(vp, {"tcp-server", "tcp4-server", "tcp6-server"});
    if (wan_ok && (udp || tcp) && port(p, "OpenVPN server (openvpn_port)"))
      rule_input("-i %s -p %s --dport %s -j %s", w, udp ? "udp" : "tcp", p.c_str(), acc());
    if (nvram_match("openvpn_tuntap", "tun")) {
      rule_input("-i %s2 -j %s", "tun", acc());
      rule_forward("-i %s2 -j %s", "tun", acc());
    }
  }
  if (wan_ok && active && !nvram_matchi("dr_wan_rx", 0))
    rule_input("-p udp -i %s --dport %d -j %s", w, 520, acc());
  if (lan_ok && !nvram_matchi("dr_lan_rx", 0))
    rule_input("-p udp -i %s --dport %d -j %s", l, 520, acc());
  for (const auto &word : split_words(get("no_route_if")))
    if (word.size() <= 15 && iface(word, "routing-protocol drop (no_route_if)"))
      rule_input("-p udp -i %s --dport %d -j %s", word.c_str(), 520, drp());
  if (wan_ok && nvram_matchi("ipv6_enable", 1)) rule_input("-i %s -p 41 -j %s", w, acc());
  std::string mode = get("wk_mode");
  if (wan_ok) {
    if (mode == "ospf") rule_input("-i %s -p ospf -j %s", w, acc());
    if (mode == "bgp") rule_input("-i %s -p tcp --dport 179 -j %s", w, acc());
    if (mode == "olsr") rule_input("-i %s -p udp --dport 698 -j %s", w, acc());
  }
  for (int radio = 0; radio < 2; ++radio)
    if (nvram_nmatch("1", "wl%d_br1_enable", radio) && !nvram_nmatch("1", "wl%d_br1_nat", radio) &&
        !nvram_nmatch("2", "wl%d_br1_nat", radio))
      rule_input("-i br1 -j %s", acc());

  // Remote management: the nat table translated the WAN port to the
  // router's LAN address and port; only translated connections get in.
  std::string lanip = get("lan_ipaddr");
  if ((web_open || ssh_open || telnet_open) && wan_ok &&
      (fw_addr_ok(lanip) || (fw_skip("remote management (lan_ipaddr)", lanip), false))) {
    const char *ip = lanip.c_str();
    if (web_open)
      rule_input("-i %s -p tcp -d %s --dport %d %s -j %s", w, ip, fw.web_port, kTranslatedOnly,
                 acc());
    std::string sp = get("sshd_port");
    if (ssh_open && port(sp, "remote ssh management (sshd_port)")) {
      if (nvram_matchi("limit_ssh", 1))
        rule_input("-i %s -p tcp -d %s --dport %s %s -j logbrute", w, ip, sp.c_str(),
                   kTranslatedOnly);
      rule_input("-i %s -p tcp -d %s --dport %s %s -j %s", w, ip, sp.c_str(), kTranslatedOnly,
                 acc());
    }
    if (telnet_open) {
      if (nvram_matchi("limit_telnet", 1))
        rule_input("-i %s -p tcp -d %s --dport 23 %s -j logbrute", w, ip, kTranslatedOnly);
      rule_input("-i %s -p tcp -d %s --dport 23 %s -j %s", w, ip, kTranslatedOnly, acc());
    }
  }
  if (wan_ok && active)
    rule_input("-i %s -p icmp -j %s", w,
               filter_off ? acc() : nvram_matchi("block_wan", 1) ? drp() : acc());
  if (wan_ok) rule_input("-i %s -p igmp -j %s", w, doMultiCast() ? acc() : drp());
  if (wan_ok && nvram_matchi("snmpd_enable", 1) && (nvram_matchi("block_snmp", 0) || filter_off))
    rule_input("-i %s -p udp --dport 161 -j %s", w, acc());
  if (wan_ok && nvram_matchi("vncr_enable", 1)) {
    rule_input("-p tcp -i %s --dport 5900 -j %s", w, acc());
    rule_input("-p tcp -i %s --dport 5500 -j %s", w, acc());
  }
  if (wan_ok && (nvram_matchi("block_ident", 0) || filter_off))
    rule_input("-i %s -p tcp --dport %d -j %s", w, 113, acc());
  rule_input("-i lo -m state --state NEW -j ACCEPT");
  if (lan_ok) rule_input("-i %s -m state --state NEW -j %s", l, acc());
  for (const auto &word : split_words(get("no_firewall_if")))
    if (word.size() <= 15 && iface(word, "unfiltered interface (no_firewall_if)"))
      rule_input("-i %s -m state --state NEW -j %s", word.c_str(), acc());

  std::string cur_wan = safe_get_wan_face(), lan_if = get("lan_ifname");
  for (const auto &word : split_words(iflist ? iflist : "")) {
    if (word.size() > 79 || word == cur_wan || word == lan_if) continue;
    if (!fw_ifname_ok(word)) continue;
    if (nvram_nmatch("1", "%s_isolation", word.c_str())) {
      // An isolated segment asks the router for addresses and names only.
      rule_input("-i %s -p udp --dport 67 -j %s", word.c_str(), acc());
      rule_input("-i %s -p udp --dport 53 -j %s", word.c_str(), acc());
      rule_input("-i %s -p tcp --dport 53 -j %s", word.c_str(), acc());
      rule_input("-i %s -m state --state NEW -j %s", word.c_str(), drp());
    }
    if (is_lan_segment(word.c_str())) rule_input("-i %s -j %s", word.c_str(), acc());
  }
  write_bridge_rules(w, "INPUT", 0);
  rule_input("-j %s", drp());
}

void write_bridge_rules(const char *wan_c, const char *chain, int with_forward) {
  const std::string wan = wan_c ? wan_c : "";
  const std::string ch = chain ? chain : "";
  for (const auto &entry : split_words(get("bridges"))) {
    if (entry.size() > 255) continue;
    auto name = entry_field(entry, 0);
    if (!name || name->empty()) break;
    const std::string &br = *name;
    if (!fw_ifname_ok(br)) {
      fw_skip("bridge (bridges)", br);
      continue;
    }
    if (!ifexists(br.c_str())) continue;
    std::string ip = nvram_nget("%s_ipaddr", br.c_str());
    std::string mask = nvram_nget("%s_netmask", br.c_str());
    if (!ip.empty() && !mask.empty() && ip != "0.0.0.0" && mask != "0.0.0.0" && fw_addr_ok(ip) &&
        netmask_prefix(mask.c_str()) >= 0)
      ifconfig(br.c_str(), IFUP, ip.c_str(), mask.c_str());
    else
      ifconfig(br.c_str(), IFUP, "", "");
    if (with_forward && !wan.empty()) {
      if (fw_ifname_ok(wan)) rule_forward("-i %s -o %s -j %s", br.c_str(), wan.c_str(), acc());
    } else if (ch == "OUTPUT") {
      rule_append("%s -o %s -j %s", ch.c_str(), br.c_str(), acc());
    } else {
      rule_append("%s -i %s -j %s", ch.c_str(), br.c_str(), acc());
    }
  }
}
