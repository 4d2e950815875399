// Dynamic routing: the routing suite's files (zebra, ospfd, ospf6d, bgpd,
// ripd) and its supervisor's start, the OLSR daemon's file and start, and
// the saving of the daemons' own running configuration into the store.
#include "daemons/routing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/checks.h"
#include "platform/firewall_utils.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

const char *get(const std::string &key) { return nvram_safe_get(key.c_str()); }

// An address that is set: a valid one other than 0.0.0.0.
bool has_addr(const char *a) { return is_ipv4(a) && strcmp(a, "0.0.0.0") != 0; }

// The interface that carries the WAN, "" when the WAN is disabled.
std::string wan_face() { return nvram_match("wan_proto", "disabled") ? "" : safe_get_wan_face(); }

// The stored text in use as the whole file.
bool custom(ConfFile &f, const char *daemon) {
  if (!nvram_matchi(format("%s_copt", daemon).c_str(), 1)) return false;
  f.text = get(format("%s_conf", daemon));
  if (!f.text.empty() && f.text.back() != '\n') f.text += '\n';
  return true;
}

// "ADDR/LEN" of an address and its dotted mask, "" when either fails.
std::string prefix(ConfFile &f, const char *what, const char *addr, const char *mask) {
  if (!has_addr(addr)) return "";
  if (!is_netmask(mask)) {
    conf_refuse(f, std::string(what) + " netmask", mask);
    return "";
  }
  return format("%s/%d", addr, netmask_prefix(mask));
}

// An interface name from the settings for a line of its own; refused when
// it is not one.
bool ifname_ok(ConfFile &f, const char *what, const std::string &name) {
  if (is_ifname(name)) return true;
  if (!name.empty()) conf_refuse(f, what, name);
  return false;
}

// The router's interfaces other than loopback: the bridges apart from the
// rest, each list sorted and without repeats.
void interface_lists(std::vector<std::string> &ports, std::vector<std::string> &bridges) {
  for (const std::string &n : interface_names()) {
    if (n == "lo" || !is_ifname(n)) continue;
    (isbridge(n.c_str()) ? bridges : ports).push_back(n);
  }
}

// A number of the OLSR file: digits with at most one decimal point, or
// nothing (an unset value stays empty, as before). The daemon reads its
// file as tokens, not lines: any other text, even on one line, could close
// a block and add directives such as a LoadPlugin.
bool olsr_number(std::string_view v) {
  if (v.empty()) return true;
  if (v.size() > 16) return false;
  bool digit = false, dot = false;
  for (char c : v) {
    if (c == '.' && !dot && digit) {
      dot = true;
      digit = false;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      return false;
    }
  }
  return digit;
}

// A RIP version for the version lines: "1", "2" or both.
bool rip_version_ok(const char *v) { return !strcmp(v, "1") || !strcmp(v, "2") || !strcmp(v, "1 2"); }

void rip_versions(ConfFile &f, const char *tx_key, const char *rx_key) {
  for (const auto &[key, word] : {std::pair{tx_key, "send"}, std::pair{rx_key, "receive"}}) {
    const char *v = nvram_safe_get(key);
    if (!strcmp(v, "0")) continue;
    if (rip_version_ok(v))
      conf_linef(f, "  ip rip %s version %s", word, v);
    else
      conf_refuse(f, key, v);
  }
}

// The end of an OSPF file: its log file when logs are on, the vty section.
void vty_tail(ConfFile &f, const char *log) {
  if (nvram_matchi("zebra_log", 1)) {
    conf_line(f, "!");
    conf_line(f, std::string("log file ") + log);
  }
  f.text += "!\nline vty\n!\n";
}

// Writes a built file; 0, or the error number of the failed write (told on
// standard error with the path).
int write_conf(const ConfFile &f, const char *path) {
  errno = 0;
  if (conf_write(f, path, 0600) == 0) return 0;
  int e = errno ? errno : EIO;
  fprintf(stderr, "%s: %s\n", path, strerror(e));
  return e;
}

}  // namespace

ConfFile build_zebra_conf() {
  ConfFile f;
  f.tag = "zebra";
  if (nvram_matchi("zebra_copt", 1) && nvram_matchi("zebra_log", 1)) conf_line(f, "log file /var/log/zebra.log");
  // The stored text is the administrator's whole configuration.
  f.text += nvram_safe_get("zebra_conf");
  if (!f.text.empty() && f.text.back() != '\n') f.text += '\n';
  return f;
}

ConfFile build_ospfd_conf() {
  ConfFile f;
  f.tag = "ospfd";
  if (custom(f, "ospfd")) return f;
  std::vector<std::string> ports, bridges;
  interface_lists(ports, bridges);
  const std::string wan = wan_face();
  const bool wan_up = has_addr(nvram_safe_get("wan_ipaddr"));
  const char *lan_ip = nvram_safe_get("lan_ipaddr");
  for (const std::string &p : ports) {
    if (p == "etherip0") continue;
    if ((nvram_match((p + "_bridged").c_str(), "0") && has_addr(get(p + "_ipaddr"))) || (p == wan && wan_up))
      conf_linef(f, "interface %s", p.c_str());
  }
  for (const std::string &b : bridges) {
    if (b == "br0" ? has_addr(lan_ip) : (has_addr(get(b + "_ipaddr")) || (b == wan && wan_up)))
      conf_linef(f, "interface %s", b.c_str());
  }
  for (const char *line : {"router ospf", " passive-interface lo", " passive-interface br0:0"}) conf_line(f, line);
  if (has_addr(lan_ip)) conf_linef(f, " ospf router-id %s", lan_ip);
  for (const char *line : {" redistribute kernel metric-type 1", " redistribute connected metric-type 1",
                           " redistribute static metric-type 1"})
    conf_line(f, line);
  auto network = [&](const char *what, const char *addr, const char *mask) {
    std::string p = prefix(f, what, addr, mask);
    if (!p.empty()) conf_linef(f, " network %s area 0.0.0.0", p.c_str());
  };
  for (const std::string &p : ports) {
    if (p == wan)
      network("wan", nvram_safe_get("wan_ipaddr"), nvram_safe_get("wan_netmask"));
    else if (nvram_match((p + "_bridged").c_str(), "0"))
      network(p.c_str(), get(p + "_ipaddr"), get(p + "_netmask"));
  }
  for (const std::string &b : bridges) {
    if (wan != "br0" && b == wan)
      network("wan", nvram_safe_get("wan_ipaddr"), nvram_safe_get("wan_netmask"));
    else if (b == "br0")
      network("lan", lan_ip, nvram_safe_get("lan_netmask"));
    else
      network(b.c_str(), get(b + "_ipaddr"), get(b + "_netmask"));
  }
  conf_line(f, nvram_match("ospfd_default_route", "1") ? " default-information originate"
                                                       : " no default-information originate");
  const char *name = nvram_safe_get("router_name");
  if (*name) {
    if (is_hostname(name))
      conf_linef(f, "hostname %s", name);
    else
      conf_refuse(f, "router_name", name);
  }
  vty_tail(f, "/var/log/ospf.log");
  return f;
}

ConfFile build_ospf6d_conf() {
  ConfFile f;
  f.tag = "ospf6d";
  if (custom(f, "ospf6d")) return f;
  f.text += "!\n!\n!\n!\n";
  const std::string lan = nvram_safe_get("lan_ifname");
  if (ifname_ok(f, "lan_ifname", lan)) {
    conf_linef(f, "interface %s", lan.c_str());
    conf_line(f, "!");
  }
  const std::string wan = wan_face();
  if (!wan.empty()) conf_linef(f, "interface %s", wan.c_str());
  for (int n = 0; n < getdevicecount(); n++) {
    if (nvram_nmatch("1", "wlan%d_br1_enable", n)) {
      conf_line(f, "!");
      conf_line(f, "! 'Subnet' WDS bridge");
      conf_line(f, "interface br1");
    }
    if (nvram_nmatch("ap", "wlan%d_mode", n)) {
      for (int k = 1; k <= 10; k++) {
        if (!nvram_nmatch("1", "wlan%d_wds%d_enable", n, k)) continue;
        const std::string ifname = nvram_nget("wlan%d_wds%d_if", n, k);
        if (!ifname_ok(f, "WDS interface", ifname)) continue;
        const std::string desc = nvram_nget("wlan%d_wds%d_desc", n, k);
        conf_line(f, "!");
        if (conf_value_ok(f, "WDS description", desc, 255)) conf_line(f, "! WDS: " + desc);
        conf_linef(f, "interface %s", ifname.c_str());
        const std::string cost = nvram_nget("wlan%d_wds%d_ospf", n, k);
        if (is_number(cost, 1, 65535)) conf_linef(f, " ip ospf cost %s", cost.c_str());
      }
    }
    conf_line(f, "!");
  }
  // Passive links, in the form the daemons take: "ipv6 ospf6 passive" on
  // the interface, before the router section (a passive-interface line
  // under router ospf6 is refused, and so is an interface after it).
  for (int k = 1; k <= 10; k++) {
    const std::string cost = nvram_nget("wl_wds%d_ospf", k);
    if (cost.empty() || cost[0] != '-' || !is_number(cost.substr(1), 1, 65535)) continue;
    const std::string ifname = nvram_nget("wl_wds%d_if", k);
    if (!ifname_ok(f, "WDS interface", ifname)) continue;
    conf_linef(f, "interface %s", ifname.c_str());
    conf_line(f, " ipv6 ospf6 passive");
  }
  for (const char *line : {"router ospf6", " redistribute kernel", " redistribute connected", " redistribute static"})
    conf_line(f, line);
  vty_tail(f, "/var/log/ospf6.log");
  return f;
}

ConfFile build_bgpd_conf() {
  ConfFile f;
  f.tag = "bgpd";
  if (custom(f, "bgpd")) return f;
  const char *as = nvram_safe_get("routing_bgp_as");
  if (is_number(as, 1, 4294967295LL)) {
    conf_linef(f, "router bgp %s", as);
    std::string p = prefix(f, "lan", nvram_safe_get("lan_ipaddr"), nvram_safe_get("lan_netmask"));
    if (!p.empty()) conf_linef(f, "  network %s", p.c_str());
    const std::string wan_ip = get_wan_ipaddr();
    if (!wan_face().empty() && wan_ip != "0.0.0.0") {
      p = prefix(f, "wan", wan_ip.c_str(), nvram_safe_get("wan_netmask"));
      if (!p.empty()) conf_linef(f, "  network %s", p.c_str());
    }
    // The router's own AS is the one of "router bgp": the neighbour is the
    // peer at its address with its AS.
    const char *peer = nvram_safe_get("routing_bgp_neighbor_ip");
    const char *peer_as = nvram_safe_get("routing_bgp_neighbor_as");
    if (!is_ipv4(peer))
      conf_refuse(f, "routing_bgp_neighbor_ip", peer);
    else if (!is_number(peer_as, 1, 4294967295LL))
      conf_refuse(f, "routing_bgp_neighbor_as", peer_as);
    else
      conf_linef(f, "neighbor %s remote-as %s", peer, peer_as);
  } else {
    conf_refuse(f, "routing_bgp_as", as);
  }
  conf_line(f, "access-list all permit any");
  return f;
}

ConfFile build_ripd_conf() {
  ConfFile f;
  f.tag = "ripd";
  if (custom(f, "ripd")) return f;
  const std::string lan = nvram_safe_get("lan_ifname");
  const bool lan_ok = ifname_ok(f, "lan_ifname", lan);
  const std::string wan = wan_face();
  conf_line(f, "router rip");
  if (lan_ok) conf_linef(f, "  network %s", lan.c_str());
  if (!wan.empty()) conf_linef(f, "  network %s", wan.c_str());
  conf_line(f, "redistribute connected");
  if (lan_ok) {
    conf_linef(f, "interface %s", lan.c_str());
    rip_versions(f, "dr_lan_tx", "dr_lan_rx");
  }
  if (!wan.empty()) {
    conf_linef(f, "interface %s", wan.c_str());
    rip_versions(f, "dr_wan_tx", "dr_wan_rx");
  }
  conf_line(f, "router rip");
  // A direction set to "0" is closed by a list that denies everything.
  auto closed = [&](const std::string &ifname, const char *tx, const char *rx) {
    if (nvram_match(tx, "0")) conf_linef(f, "  distribute-list private out %s", ifname.c_str());
    if (nvram_match(rx, "0")) conf_linef(f, "  distribute-list private in  %s", ifname.c_str());
  };
  if (lan_ok) closed(lan, "dr_lan_tx", "dr_lan_rx");
  if (!wan.empty()) closed(wan, "dr_wan_tx", "dr_wan_rx");
  conf_line(f, "access-list private deny any");
  return f;
}

ConfFile build_olsrd_conf() {
  ConfFile f;
  f.tag = "olsrd";
  if (!nvram_empty("olsrd_conf")) {
    f.text = nvram_safe_get("olsrd_conf");
    if (f.text.back() != '\n') f.text += '\n';
    return f;
  }
  // The LAN's network: its address with the last number 0.
  std::string net;
  const char *lan_ip = nvram_safe_get("lan_ipaddr");
  if (auto a = parse_ipv4(lan_ip))
    net = ipv4_text(*a & 0xffffff00u);
  else
    conf_refuse(f, "lan_ipaddr", lan_ip);
  auto value = [&](const char *head, const char *key) {
    const char *v = nvram_safe_get(key);
    if (olsr_number(v))
      conf_tab_line(f, std::string(head) + v);
    else
      conf_refuse(f, key, v);
  };
  conf_tab_line(f, "DebugLevel\t0");
  conf_tab_line(f, "IpVersion\t4");
  conf_tab_line(f, "AllowNoInt\tyes");
  value("Pollrate\t", "olsrd_pollsize");
  value("TcRedundancy\t", "olsrd_redundancy");
  value("MprCoverage\t", "olsrd_coverage");
  if (!net.empty()) conf_linef(f, "MainIp %s", lan_ip);
  if (nvram_matchi("olsrd_smartgw", 1)) {
    for (const char *line :
         {"RtTable auto", "RtTableDefault auto", "RtTableTunnel auto", "RtTablePriority auto",
          "RtTableDefaultOlsrPriority auto", "RtTableTunnelPriority auto", "RtTableDefaultPriority auto",
          "SmartGateway yes", "SmartGatewayAllowNAT yes", "SmartGatewayUplink \"both\"", "SmartGatewayUplinkNAT yes",
          "SmartGatewaySpeed 128 1024"})
      conf_line(f, line);
  } else {
    conf_line(f, "SmartGateway no");
  }
  value("LinkQualityFishEye\t", "olsrd_lqfisheye");
  value("LinkQualityAging\t", "olsrd_lqaging");
  conf_line(f, "LinkQualityAlgorithm    \"etx_ff\"");
  const bool hyst = nvram_matchi("olsrd_hysteresis", 1);
  conf_tab_line(f, hyst ? "UseHysteresis\tyes" : "UseHysteresis\tno");
  if (hyst)
    conf_tab_line(f, "LinkQualityLevel\t0");
  else
    value("LinkQualityLevel\t", "olsrd_lqlevel");
  f.text += "LoadPlugin \"olsrd_dyn_gw.so\"\n{\n";
  f.text += "\tPlParam \"ping\"\t\"8.8.8.8\"\tPlParam \"ping\"\t\"8.8.4.4\"\tPlParam \"ping\"\t\"141.1.1.1\"}\n";
  f.text += "LoadPlugin \"olsrd_httpinfo.so\"\n{\n\tPlParam \"port\"\t\"8080\"\n\tPlParam \"Host\"\t\"127.0.0.1\"\n";
  if (!net.empty()) f.text += "\tPlParam \"Net\"\t\"" + net + " 255.255.255.0\"\n";
  f.text += "}\nIpcConnect\n{\n\tMaxConnections\t1\n\tHost\t127.0.0.1\n";
  if (!net.empty()) f.text += "\tNet\t" + net + " 255.255.255.0\n";
  f.text += "}\n";
  static const char *const kFields[] = {"HelloInterval", "HelloValidityTime", "TcInterval", "TcValidityTime",
                                        "MidInterval", "MidValidityTime", "HnaInterval", "HnaValidityTime"};
  for (const std::string &entry : split_words(nvram_safe_get("olsrd_interfaces"))) {
    std::vector<std::string> fld(10);
    for (int i = 0; i < 10; i++) fld[i] = entry_field(entry, i).value_or("");
    if (!is_ifname(fld[0])) {
      conf_refuse(f, "olsrd_interfaces", entry);
      continue;
    }
    bool ok = true;
    for (int i = 1; i < 10 && ok; i++) ok = olsr_number(fld[i]);
    if (!ok) {
      conf_refuse(f, "olsrd_interfaces", entry);
      continue;
    }
    f.text += "Interface \"" + fld[0] + "\"\n{\n";
    for (int i = 0; i < 8; i++) f.text += format("\t%s\t%s\n", kFields[i], fld[i + 1].c_str());
    f.text += "\tLinkQualityMult\tdefault\t" + fld[9] + "\n}\n";
  }
  // The announced networks, "ADDRESS MASK" a line: nothing else reaches the
  // block (a line that is not one could end it and add directives).
  if (!nvram_empty("olsrd_hna")) {
    std::string hna;
    for (const std::string &line : split_words(nvram_safe_get("olsrd_hna"), "\n")) {
      auto w = split_words(line);
      if (w.size() == 2 && is_ipv4(w[0]) && is_netmask(w[1]))
        hna += w[0] + " " + w[1] + "\n";
      else
        conf_refuse(f, "olsrd_hna", line);
    }
    f.text += "Hna4{\n" + hna + "}\n";
  }
  return f;
}

int write_ospf_config() {
  if (int e = write_conf(build_zebra_conf(), kZebraConf)) return e;
  return write_conf(build_ospfd_conf(), kOspfdConf);
}

extern "C" {

void start_zebra(void) {
  // The supervisor fills in "%s" with the name of a daemon it restarts.
  std::string cmd = "watchquagga -dz -r '%s -d' zebra";
  bool any = false;
  const bool rip_off = nvram_match("dr_lan_tx", "0") && nvram_match("dr_lan_rx", "0") &&
                       nvram_match("dr_wan_tx", "0") && nvram_match("dr_wan_rx", "0") &&
                       !nvram_matchi("zebra_copt", 1);
  // The zebra file goes first, then the daemon's own.
  auto pair = [](const ConfFile &own, const char *path) {
    int e = write_conf(build_zebra_conf(), kZebraConf);
    return e ? e : write_conf(own, path);
  };
  auto add = [&](const char *daemon, int rc) {
    if (rc != 0) return;
    cmd += std::string(" ") + daemon;
    any = true;
  };
  for (std::string word : split_words(nvram_safe_get("wk_mode"))) {
    if (word.size() > 31) word.resize(31);
    if (word == "ospf") {
      add("ospfd", write_ospf_config());
    } else if (word == "ospf6") {
      add("ospf6d", pair(build_ospf6d_conf(), kOspf6dConf));
    } else if (word == "bgp") {
      // BGP has nothing to do with the RIP directions: it always runs.
      add("bgpd", pair(build_bgpd_conf(), kBgpdConf));
    } else if (word == "router") {
      if (rip_off) {
        fprintf(stderr, "zebra disabled.\n");
        continue;
      }
      add("ripd", pair(build_ripd_conf(), kRipdConf));
    }
  }
  if (!any) return;
  ost_loginfo("zebra", "(%s) successfully initiated", cmd.c_str());
  ost_system(cmd.c_str());
}

void start_quagga_writememory(void) {
  for (const char *name : {"zebra", "ospfd", "ospf6d", "bgpd", "ripd"}) {
    const std::string copt = format("%s_copt", name), conf = format("%s_conf", name);
    if (auto text = read_file(format("/tmp/%s.conf", name))) {
      nvram_seti(copt.c_str(), 1);
      nvram_set(conf.c_str(), text->c_str());
    } else {
      nvram_seti(copt.c_str(), 0);
      nvram_unset(conf.c_str());
    }
  }
  nvram_async_commit();
}

void start_olsrd(void) {
  if (!nvram_match("wk_mode", "olsr")) return;
  stop_olsrd();
  insmod("ipip");
  // Gateway tunnels need IPv6 switched on first.
  if (nvram_matchi("olsrd_smartgw", 1)) {
    nvram_seti("ipv6_enable", 1);
    start_ipv6();
  }
  if (conf_write(build_olsrd_conf(), kOlsrdConf, 0644) != 0) ost_loginfo("olsrd", "cannot write %s", kOlsrdConf);
  log_eval_va("olsrd", nullptr);
}

}  // extern "C"
