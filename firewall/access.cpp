// The access-restriction groups: grp_k says which LAN clients rule k
// affects (MAC addresses, addresses and ranges, destination ports, optionally
// on some interfaces) and sends them to its target; advgrp_k says what is
// blocked for them (services of the catalogue, peer-to-peer protocols,
// telemetry address tables, web hosts and web address fragments).
//
// Every value from the settings or the catalogue is checked before it goes
// into a rule: a failing one is logged and its rule left out, and no value
// can carry a quote, a backslash or a control byte into a rule line.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "firewall/firewall.h"
#include "platform/checks.h"
#include "platform/data_files.h"
#include "platform/firewall_utils.h"
#include "platform/nvram.h"
#include "platform/utils.h"

namespace {

constexpr const char *kSep = "<&nbsp;>";

const char *drp() { return fw.drop_target.c_str(); }
const char *rej() { return fw.reject_target.c_str(); }

// The items of a "<&nbsp;>"-separated list, each cut at max characters; the
// walk ends at the first empty item. With terminated, only items followed by
// the separator count (an unterminated last item is dropped).
std::vector<std::string> items(const std::string &list, size_t max, bool terminated) {
  std::vector<std::string> out;
  size_t pos = 0, sl = strlen(kSep);
  while (pos < list.size()) {
    size_t end = list.find(kSep, pos);
    if (end == std::string::npos && terminated) break;
    std::string item = list.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (item.empty()) break;
    out.push_back(item.substr(0, max));
    if (end == std::string::npos) break;
    pos = end + sl;
  }
  return out;
}

// Text that may stand between double quotes of a rule line: printable, no
// quote or backslash, at most max bytes (the string match takes 128).
bool quotable(const std::string &s, size_t max) {
  if (s.empty() || s.size() > max) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') return false;
  return true;
}

}  // namespace

bool proto_word(const std::string &s) {
  if (s.empty() || s.size() > 64) return false;
  for (unsigned char c : s)
    if (!isalnum(c) && c != '_' && c != '-') return false;
  return true;
}

namespace {

// The value of a "$MARK:%3d:" field: the length, then that many characters
// starting 10 characters after the marker. False when it is missing,
// malformed or longer than max.
bool marked(const std::string &def, const char *marker, size_t max, std::string &out) {
  size_t at = def.find(marker);
  if (at == std::string::npos) return false;
  // The marker is 6 characters ("$NAME:"), then "%3d:".
  const char *p = def.c_str() + at + 6;
  int len = 0;
  if (sscanf(p, "%3d:", &len) != 1 || len < 0 || (size_t)len > max) return false;
  size_t start = at + 10;
  if (start + len > def.size()) return false;
  out = def.substr(start, len);
  return true;
}

}  // namespace


std::vector<ServiceDef> service_defs(int k) {
  std::vector<ServiceDef> out;
  char *text = get_filter_services(k);
  if (!text) return out;
  for (const auto &d : items(text, 1023, false)) {
    ServiceDef s;
    if (marked(d, "$NAME:", 255, s.name) && marked(d, "$PROT:", 99, s.prot) &&
        marked(d, "$PORT:", 99, s.port))
      out.push_back(s);
  }
  free(text);
  return out;
}

namespace {

// A telemetry address table of data/ ("a.b.c.d/n" lines, # comments).
std::vector<std::string> address_table(const char *name) {
  std::vector<std::string> out;
  for (const DataFile *d = data_files; d->name; d++) {
    if (strcmp(d->name, name) != 0) continue;
    for (const auto &line : split_words(d->text, "\n"))
      if (!line.empty() && line[0] != '#' && is_ipv4_cidr(line)) out.push_back(line);
  }
  return out;
}

void telemetry_rules(int k, const char *table, bool with_prefix) {
  for (const auto &block : address_table(table)) {
    if (with_prefix) {
      rule_append("advgrp_%d -d %s -j %s", k, block.c_str(), drp());
    } else {
      std::string addr = block.substr(0, block.find('/'));
      rule_append("advgrp_%d -d %s -j %s", k, addr.c_str(), drp());
    }
  }
}



void bittorrent_l7(int k) {
  insmod("ipt_layer7 xt_layer7");
  rule_append("advgrp_%d -m length --length 0:550 -m layer7 --l7proto bt -j %s", k, drp());
  rule_append("advgrp_%d -m layer7 --l7proto bt1 -j %s", k, drp());
  rule_append("advgrp_%d -m layer7 --l7proto bt2 -j %s", k, drp());
}

void service_rules(int k, const ServiceDef &d) {
  const char *port = d.port.c_str();
  bool tcp = d.prot == "tcp" || d.prot == "both", udp = d.prot == "udp" || d.prot == "both";
  if ((tcp || udp) && !fw_port_range_ok(d.port)) {
    fw_skip("blocked service port (filter services)", d.name + " " + d.port);
  } else {
    if (tcp) rule_append("advgrp_%d -p tcp --dport %s -j %s", k, port, drp());
    if (udp) rule_append("advgrp_%d -p udp --dport %s -j %s", k, port, drp());
  }
  if (d.prot == "icmp") rule_append("advgrp_%d -p icmp -j %s", k, drp());
  nvram_seti("dnsmasq_telemetry", 0);
  if (d.name == "windows-telemetry") {
    nvram_seti("dnsmasq_ms_telemetry", 1);
    return telemetry_rules(k, "telemetry_addr_ms", true);
  }
  if (d.name == "ad-telemetry") return telemetry_rules(k, "telemetry_addr_ad", true);
  if (d.name == "ubnt-telemetry") {
    nvram_seti("dnsmasq_ubnt_telemetry", 1);
    return telemetry_rules(k, "telemetry_addr_ubnt", false);
  }
  if (d.prot == "l7") {
    std::string name = d.name;
    for (auto &c : name) c = (char)tolower((unsigned char)c);
    if (!proto_word(name)) return fw_skip("application protocol (filter services)", d.name);
    insmod("ipt_layer7 xt_layer7");
    rule_append("advgrp_%d -m layer7 --l7proto %s -j %s", k, name.c_str(), drp());
  }
  if (d.prot == "p2p") {
    if (const char *option = ipp2p_option(d.name.c_str())) {
      insmod("ipt_ipp2p xt_ipp2p");
      rule_append("advgrp_%d -m ipp2p --%s -j %s", k, option, drp());
      if (strcmp(option, "bit") == 0) bittorrent_l7(k);
    }
  }
}

void all_p2p(int k) {
  insmod("ipt_layer7 xt_layer7 ipt_ipp2p xt_ipp2p");
  for (const char *o : {"edk", "dc", "gnu", "kazaa", "bit", "apple", "soul", "winmx", "ares",
                        "mute", "waste", "xdcc"})
    rule_append("advgrp_%d -m ipp2p --%s -j %s", k, o, drp());
  rule_append("advgrp_%d -m length --length 0:550 -m layer7 --l7proto bt -j %s", k, drp());
  rule_append("advgrp_%d  -p tcp -m layer7 --l7proto ares -j %s", k, drp());
  static const char *const kL7[] = {
      "bt4",      "bt1",        "bittorrent", "bt2",       "gnutella", "applejuice",
      "directconnect", "soulseek", "openft",  "fasttrack", "imesh",    "audiogalaxy",
      "bearshare", "edonkey",   "freenet",    "gnucleuslan", "goboogy", "hotline",
      "mute",     "napster",    "soribada",   "tesla"};
  static const char *const kTcp[] = {"gnutella", "directconnect", "soulseek", "openft",
                                     "bearshare", "mute", "napster", "soribada"};
  for (const char *p : kL7) {
    bool tcp = false;
    for (const char *t : kTcp) tcp = tcp || strcmp(t, p) == 0;
    rule_append("advgrp_%d %s-m layer7 --l7proto %s -j %s", k, tcp ? "-p tcp " : "", p, drp());
  }
}

void web_rules(int k, const char *key, const char *match) {
  std::string v = nvram_nget("%s%d", key, k);
  if (v.empty()) return;
  insmod("ipt_webstr");
  if (quotable(v, 4096))
    rule_append("advgrp_%d -p tcp -m webstr --%s \"%s\" -j %s", k, match, v.c_str(), rej());
  else
    fw_skip("web filter list (filter_web_*)", v);
  for (auto item : items(v, 255, true)) {
    size_t at = item.find("https://");
    if (at != std::string::npos) item = item.substr(8);
    if (!quotable(item, 128)) {
      fw_skip("web host or address fragment (filter_web_*)", item);
      continue;
    }
    rule_append("advgrp_%d -p tcp -m string --string \"%s\" --algo bm --from 1 --to 600 -j %s", k,
                item.c_str(), rej());
  }
}

// "a.b.c." followed by a host number given as decimal digits, when the lan
// prefix is valid and the result is an address.
std::string prefixed(const std::string &lan_prefix, const std::string &host) {
  std::string a = lan_prefix + host;
  if (!fw.lan_prefix_valid || a.size() > 31 || !fw_addr_ok(a)) return "";
  return a;
}

// The source and the destination rule of grp_k for one client, on each of
// the interfaces or, with none, on all.
void both_ways(int k, const std::vector<std::string> &ifs, const std::string &src,
               const std::string &dst, const char *target) {
  std::vector<std::string> each = ifs.empty() ? std::vector<std::string>{""} : ifs;
  for (const auto &i : each) {
    std::string in = i.empty() ? "" : "-i " + i + " ";
    rule_append("grp_%d %s%s -j %s", k, in.c_str(), src.c_str(), target);
    rule_append("grp_%d %s%s -j %s", k, in.c_str(), dst.c_str(), target);
  }
}

}  // namespace

void write_ip_group(const char *lan_prefix, int k, const std::vector<std::string> &ifs,
                    const char *target) {
  const std::string prefix = lan_prefix ? lan_prefix : "";
  for (const auto &word : split_words(nvram_nget("filter_ip_grp%d", k))) {
    if (word.empty() || word.size() > 255) continue;
    std::vector<std::string> blocks;
    size_t dash = word.find('-');
    if (dash != std::string::npos) {
      std::string a = word.substr(0, dash), b = word.substr(dash + 1);
      if (a.find('.') == std::string::npos || b.find('.') == std::string::npos) {
        if (atoi(a.c_str()) == 0 && atoi(b.c_str()) == 0) continue;
        a = prefixed(prefix, a);
        b = prefixed(prefix, b);
      }
      if (a == "0.0.0.0" && b == "0.0.0.0") continue;
      char buf[1024];
      if (a.empty() || b.empty() || !fw_addr_ok(a) || !fw_addr_ok(b) ||
          !*range_to_cidr(a.c_str(), b.c_str(), buf)) {
        fw_skip("client address range (filter_ip_grp)", word);
        continue;
      }
      blocks = split_words(buf);
    } else {
      // The number at the start of the word is a host number of the lan
      // prefix: "192.168.1.5" is host 192.
      int n = 0;
      if (sscanf(word.c_str(), "%d", &n) != 1 || n == 0) continue;
      std::string a = n > 0 ? prefixed(prefix, std::to_string(n)) : "";
      if (a.empty()) {
        fw_skip("client address (filter_ip_grp)", word);
        continue;
      }
      blocks.push_back(a);
    }
    for (const auto &blk : blocks)
      if (!blk.empty()) both_ways(k, ifs, "-s " + blk, "-d " + blk, target);
  }
}

void write_advanced_group(int k) {
  auto defs = service_defs(k);
  for (const auto &item : items(nvram_nget("filter_port_grp%d", k), 1023, false))
    for (const auto &d : defs)
      if (d.name.size() == item.size() && d.name == item) service_rules(k, d);
  if (nvram_nmatch("1", "filter_p2p_grp%d", k)) all_p2p(k);
  web_rules(k, "filter_web_host", "host");
  web_rules(k, "filter_web_url", "url");
}

void write_access_groups(const char *lan_prefix) {
  nvram_seti("dnsmasq_ms_telemetry", 0);
  nvram_seti("dnsmasq_ubnt_telemetry", 0);
  for (int k = 1; k <= 20; ++k) {
    std::string rule = nvram_nget("filter_rule%d", k);
    if (rule.empty()) continue;
    char stat[15], ifv[40];
    find_match_pattern(stat, sizeof stat, rule.c_str(), "$STAT:", "");
    if (strcmp(stat, "1") != 0 && strcmp(stat, "2") != 0) continue;
    find_match_pattern(ifv, sizeof ifv, rule.c_str(), "$IF:", "");
    std::vector<std::string> ifs;
    if (strcmp(ifv, "Any") != 0) {
      for (const auto &i : split_words(ifv)) {
        if (i.size() <= 31 && fw_ifname_ok(i))
          ifs.push_back(i);
        else if (!i.empty())
          fw_skip("access rule interface (filter_rule)", i);
      }
    }
    // Rule 14 drops its clients for either status.
    std::string adv = "advgrp_" + std::to_string(k);
    const char *target = (strcmp(stat, "2") == 0 && k != 14) ? adv.c_str() : drp();

    std::string macs = nvram_nget("filter_mac_grp%d", k);
    if (!macs.empty()) insmod("ipt_mac xt_mac");
    for (const auto &mac : split_words(macs)) {
      if (mac.empty()) continue;
      if (mac.size() > 255 || !is_mac(mac)) {
        fw_skip("client MAC address (filter_mac_grp)", mac);
        continue;
      }
      both_ways(k, ifs, "-m mac --mac-source " + mac, "-m mac --mac-destination " + mac, target);
    }
    write_ip_group(lan_prefix, k, ifs, target);
    for (const auto &entry : split_words(nvram_nget("filter_dport_grp%d", k))) {
      if (entry.size() > 255) continue;
      auto proto = entry_field(entry, 0), from = entry_field(entry, 1), to = entry_field(entry, 2);
      if (!proto || !from || !to || *proto == "disable") continue;
      bool tcp = *proto == "tcp" || *proto == "both", udp = *proto == "udp" || *proto == "both";
      if (!tcp && !udp) continue;
      if (!fw_port_ok(*from) || !fw_port_ok(*to) || atoi(from->c_str()) > atoi(to->c_str())) {
        fw_skip("client destination ports (filter_dport_grp)", entry);
        continue;
      }
      const char *f = from->c_str(), *t = to->c_str();
      std::vector<std::string> each = ifs.empty() ? std::vector<std::string>{""} : ifs;
      for (const auto &i : each) {
        std::string in = i.empty() ? "" : "-i " + i + " ";
        if (tcp) rule_append("grp_%d %s-p tcp --dport %s:%s -j %s", k, in.c_str(), f, t, target);
        if (udp) rule_append("grp_%d %s-p udp --dport %s:%s -j %s", k, in.c_str(), f, t, target);
      }
    }
    write_advanced_group(k);
  }
}
