// The filter table's FORWARD chain: what the router forwards between its
// LAN segments and the WAN, the deferred forward rules of the nat builders,
// the trigger rules, the schedule step, the access-restriction groups and
// the outgoing port triggers.
//
// Interfaces of the router's list other than the WAN and the LAN start new
// forwarded connections only when they are network segments of their own
// (a bridge, or an interface marked unbridged); the physical WAN port and
// the ports enslaved to a bridge never do. Values from the settings are
// checked before they go into a rule; a failing one is logged and its rule
// left out.
#include <cstdlib>
#include <cstring>
#include <string>

#include "firewall/firewall.h"
#include "platform/firewall_utils.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

// Placeholders until the schedule step and the access-restriction groups
// are built: no jumps, no state files, no group rules. Strong definitions
// elsewhere replace them.
__attribute__((weak)) int write_schedule_step() { return 0; }
__attribute__((weak)) void write_access_groups(const char *) {}

namespace {

std::string get(const char *key) { return nvram_safe_get(key); }

const char *acc() { return fw.accept_target.c_str(); }
const char *drp() { return fw.drop_target.c_str(); }
const char *rej() { return fw.reject_target.c_str(); }

bool restrictions_defined() {
  for (int k = 1; k <= 20; ++k) {
    if (*nvram_nget("filter_web_host%d", k) || *nvram_nget("filter_web_url%d", k)) return true;
    const char *r = nvram_nget("filter_rule%d", k);
    if (strncmp(r, "$STAT:1", 7) == 0 || strncmp(r, "$STAT:2", 7) == 0) return true;
  }
  return false;
}

bool iface(const std::string &name, const char *what) {
  if (fw_ifname_ok(name)) return true;
  fw_skip(what, name);
  return false;
}

}  // namespace

void write_forward_chain(const char *wan_c, const char *lan_c, const char *lan_prefix, int dmz,
                         int block_flags, const char *iflist) {
  const std::string wan = wan_c ? wan_c : "", lan = lan_c ? lan_c : "";
  const char *w = wan.c_str(), *l = lan.c_str();
  const bool wan_ok = !wan.empty() && iface(wan, "FORWARD rules of the WAN interface");
  const bool lan_ok = iface(lan, "FORWARD rules of the LAN interface (lan_ifname)");
  const bool filter_off = nvram_match("filter", "off");
  const std::string cur_wan = safe_get_wan_face(), lan_if = get("lan_ifname");
  const std::string wan_port = get("wan_ifname");
  const auto words = split_words(iflist ? iflist : "");
  // The other interfaces of the list: neither the current WAN nor the LAN.
  auto others = [&](auto fn) {
    for (const auto &word : words)
      if (word.size() <= 79 && word != cur_wan && word != lan_if && fw_ifname_ok(word)) fn(word);
  };

  const bool restricted = restrictions_defined();
  if (nvram_matchi("openvpncl_enable", 1) && nvram_matchi("openvpncl_killswitch", 1) &&
      !nvram_match("openvpncl_spbr", "1") && wan_ok) {
    rule_forward("-o %s -j %s", w, drp());
    ost_loginfo("openvpn", "General Killswitch for OpenVPN enabled via Firewall");
  }
  const std::string lanip = get("lan_ipaddr"), lanmask = get("lan_netmask");
  const bool lan_net_ok = fw_addr_ok(lanip) && netmask_prefix(lanmask.c_str()) >= 0;
  others([&](const std::string &word) {
    if (!nvram_nmatch("1", "%s_isolation", word.c_str())) return;
    if (lan_net_ok)
      rule_forward("-i %s -d %s/%s -m state --state NEW -j %s", word.c_str(), lanip.c_str(),
                   lanmask.c_str(), drp());
    else
      fw_skip("isolation from the LAN (lan_ipaddr, lan_netmask)", lanip + "/" + lanmask);
  });
  if (!restricted) rule_forward("-m state --state RELATED,ESTABLISHED -j %s", acc());
  if (nvram_matchi("filter_invalid", 1) && wan_ok) {
    std::string wip = get("wan_ipaddr");
    if (fw_addr_ok(wip))
      rule_forward("! -s %s -o %s -p tcp -m state --state INVALID -j %s", wip.c_str(), w, drp());
    else
      fw_skip("INVALID drop towards the WAN (wan_ipaddr)", wip);
  }
  rule_forward("-j upnp");
  const bool dtag = nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1);
  const std::string tv = get("tvnicfrom");
  if (dtag && iface(tv, "television interface (tvnicfrom)")) {
    rule_forward("-i %s -j %s", tv.c_str(), acc());
    rule_forward("-o %s -j %s", tv.c_str(), acc());
  }
  others([&](const std::string &word) {
    if (is_lan_segment(word.c_str()) && nvram_nmatch("1", "%s_nat", word.c_str()))
      rule_forward("-i %s -j lan2wan", word.c_str());
  });
  rule_forward("-j lan2wan");
  if (!filter_off && block_flags != 0 && wan_ok && lan_ok) {
    insmod("ipt_webstr");
    rule_forward("-i %s -o %s -p tcp -m webstr --content %d -j %s", l, w, block_flags, rej());
  }
  if (restricted) rule_forward("-m state --state RELATED,ESTABLISHED -j %s", acc());
  if (lan_ok) rule_forward("-i %s -o %s -j %s", l, l, acc());
  if (lan_ok && nvram_matchi("pptpd_lockdown", 1)) rule_forward("-i %s -j %s", l, drp());
  if (!filter_off && lan_ok) {
    for (const auto &entry : split_words(get("filter_port"))) {
      auto proto = entry_field(entry, 0), from = entry_field(entry, 1), to = entry_field(entry, 2);
      if (!proto || !from || !to || *proto == "disable") continue;
      bool tcp = *proto == "tcp" || *proto == "both", udp = *proto == "udp" || *proto == "both";
      if (!tcp && !udp) continue;
      if (!fw_port_ok(*from) || !fw_port_ok(*to) || atoi(from->c_str()) > atoi(to->c_str())) {
        fw_skip("blocked port range (filter_port)", entry);
        continue;
      }
      if (tcp) rule_forward("-i %s -p tcp --dport %s:%s -j %s", l, from->c_str(), to->c_str(), drp());
      if (udp) rule_forward("-i %s -p udp --dport %s:%s -j %s", l, from->c_str(), to->c_str(), drp());
    }
  }
  std::string mode = get("wk_mode");
  if (mode == "ospf") rule_forward("-p ospf -j %s", acc());
  if (mode == "bgp") {
    rule_forward("-p tcp --sport 179 -j %s", acc());
    rule_forward("-p tcp --dport 179 -j %s", acc());
  }
  if (mode == "olsr") {
    rule_forward("-p udp --dport 698 -j %s", acc());
    rule_forward("-p udp --sport 698 -j %s", acc());
  }
  if (nvram_matchi("wl0_br1_enable", 1)) {
    if (nvram_matchi("wl0_br1_nat", 1)) {
      rule_forward("-i br0 -o br1 -j %s", acc());
      rule_forward("-o br0 -i br1 -m state --state ESTABLISHED,RELATED -j %s", acc());
    } else if (nvram_matchi("wl0_br1_nat", 2)) {
      rule_forward("-o br0 -i br1 -j %s", acc());
      rule_forward("-i br0 -o br1 -m state --state ESTABLISHED,RELATED -j %s", acc());
    } else {
      rule_forward("-i br1 -o br0 -j %s", acc());
    }
    if (!cur_wan.empty() && fw_ifname_ok(cur_wan))
      rule_forward("-i br1 -o %s -j %s", cur_wan.c_str(), acc());
  }
  if (nvram_states("pptp_pass")) start_vpn_modules();
  if (!filter_off && wan_ok) {
    if (nvram_matchi("pptp_pass", 1)) {
      int m = netmask_prefix(lanmask.c_str());
      if (fw_addr_ok(lanip) && m >= 0) {
        rule_forward("-o %s -s %s/%d -p tcp --dport %d -j %s", w, lanip.c_str(), m, 1723, acc());
        rule_forward("-o %s -s %s/%d -p gre -j %s", w, lanip.c_str(), m, acc());
      } else {
        fw_skip("PPTP pass-through (lan_ipaddr, lan_netmask)", lanip + "/" + lanmask);
      }
    } else if (nvram_matchi("pptp_pass", 0)) {
      rule_forward("-o %s -p tcp --dport %d -j %s", w, 1723, drp());
    }
    if (nvram_matchi("l2tp_pass", 0)) rule_forward("-o %s -p udp --dport %d -j %s", w, 1701, drp());
    if (nvram_matchi("ipsec_pass", 0)) rule_forward("-o %s -p udp --dport %d -j %s", w, 500, drp());
  }
  std::string proto = get("wan_proto");
  bool tv_if = dtag || ((proto == "pptp" || proto == "l2tp" || proto == "pppoe_dual") &&
                        nvram_matchi("pptp_iptv", 1) && nvram_get("tvnicfrom"));
  if (tv_if) {
    if (doMultiCast() > 0 && iface(tv, "television interface (tvnicfrom)"))
      rule_forward("-i %s -p udp --destination %s -j %s", tv.c_str(), "224.0.0.0/4", acc());
  } else if (doMultiCast() > 0 && wan_ok) {
    rule_forward("-i %s -p udp --destination %s -j %s", w, "224.0.0.0/4", acc());
  }
  write_deferred_rules();
  if (wan_ok && lan_ok) {
    rule_forward("-i %s -o %s -j TRIGGER --trigger-type in", w, l);
    rule_forward("-i %s -j trigger_out", l);
  }
  if (dmz && lan_ok) {
    std::string host = lan_host(get("dmz_ipaddr"));
    (void)lan_prefix;  // the host is built on the validated prefix
    if (host.empty())
      fw_skip("DMZ (dmz_ipaddr)", get("dmz_ipaddr"));
    else
      // Only what the DMZ translation sent there (kTranslatedOnly).
      rule_forward("-o %s -d %s %s -j %s", l, host.c_str(), kTranslatedOnly, acc());
  }
  others([&](const std::string &word) {
    const char *wd = word.c_str();
    if (nvram_nmatch("1", "%s_isolation", wd)) {
      rule_forward("-i br0 -o %s -m state --state NEW -j %s", wd, drp());
      if (nvram_matchi("privoxy_transp_enable", 1) && lan_net_ok)
        rule_line("-I INPUT -i %s -d %s/%s -p tcp --dport 8118 -j %s", wd, lanip.c_str(),
                  lanmask.c_str(), acc());
    }
    // Only a segment of its own starts connections; the physical WAN port
    // (under PPP) and bridge ports do not.
    if (wan_ok && word != wan_port && is_lan_segment(wd)) {
      rule_forward("-i %s -o %s -j TRIGGER --trigger-type in", w, wd);
      rule_forward("-i %s -j trigger_out", wd);
      rule_forward("-i %s -m state --state NEW -j %s", wd, acc());
    }
  });
  if (lan_ok) rule_forward("-i %s -m state --state NEW -j %s", l, acc());
  write_bridge_rules(w, "FORWARD", 1);
  if (!filter_off) rule_forward("-j %s", drp());
  if (write_schedule_step()) write_access_groups(fw.lan_prefix.c_str());
  write_port_triggers(get("port_trigger").c_str());
}
