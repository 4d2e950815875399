// The dnsmasq service: /tmp/dnsmasq.conf written whole from the settings,
// checked with the daemon's own parser, and the daemon (re)started on it.
//
// A new file is written under a temporary name and checked with
// "dnsmasq --test"; only a file that passes replaces /tmp/dnsmasq.conf.
// dnsmasq re-reads its hosts and lease files on SIGHUP but not its
// configuration, so a changed file restarts the daemon, and an unchanged one
// only gets SIGHUP. A rejected file leaves the running daemon and its file
// alone (and starts the daemon on the last good file when a restart stopped
// it), so a bad setting never takes DNS and DHCP down.
#include "dns_dhcp/dnsmasq.h"

#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "network/lan.h"
#include "network/wan.h"
#include "platform/conf_file.h"
#include "platform/data_files.h"
#include "platform/nvram.h"
#include "platform/sandbox.h"
#include "platform/timezone.h"
#include "platform/utils.h"
#include "service/ops.h"
#include "service/stop.h"

namespace {

constexpr const char *TAG = "dnsmasq";

// ---- value checks ----

// A lease or range count: digits only, no more than 9 of them.
std::optional<long> parse_number(std::string_view s) {
  auto n = ::parse_number(s, 0, 999999999);
  if (!n) return std::nullopt;
  return static_cast<long>(*n);
}

// ---- the file being built ----

// The file on the common builder: a line holding a control byte is
// refused there.
struct Builder {
  ConfFile file{.tag = TAG};
  void line(std::string_view l) { conf_line(file, l); }
};

void skip(const char *what, std::string_view value) {
  // The value itself may be hostile: log it with control bytes escaped.
  ost_loginfo(TAG, "skipping %s \"%s\": not a valid value", what, log_safe(value, 80).c_str());
}

// A comma-separated list of items for the serving line.
struct ItemList {
  std::string items;
  void add(std::string_view item) {
    if (item.empty()) return;
    if (!items.empty()) items.push_back(',');
    items.append(item);
  }
};

void add_ifname(ItemList &list, std::string_view name, const char *what) {
  if (dns_valid_conf_ifname(name)) list.add(name);
  else skip(what, name);
}

void add_address(ItemList &list, std::string_view addr, const char *what) {
  if (dns_valid_ipv4(addr) || dns_valid_ipv6(addr)) list.add(addr);
  else skip(what, addr);
}

// The extra items of dnsmasq_addif/addifvpn/addlisten: words separated by
// commas or blanks; an empty value adds nothing.
template <typename Add>
void add_extra(const char *key, Add add) {
  if (!nvram_exists(key)) return;
  for (const auto &w : split_words(nvram_safe_get(key), ", ")) add(w);
}

// An IPv6 address of the interface (not link-local); "" when none.
std::string interface_ipv6(const std::string &name) { return getifaddr6(name.c_str()); }

bool ipv4_set(const char *value) {
  return value && *value && strcmp(value, "0.0.0.0") != 0;
}

// One entry of mdhcpd, as the serving line and the DHCP part use it.
struct Segment {
  std::string ifname, mode, ipaddr, netmask;
  std::string start, count, lease;
};

std::vector<Segment> segments() {
  std::vector<Segment> out;
  int n = nvram_geti("mdhcpd_count");
  char buf[MDHCPD_FIELD_SIZE];
  for (int i = 0; i < n; i++) {
    Segment s;
    s.ifname = get_mdhcpd_field(0, i, buf);
    if (s.ifname.empty()) continue;
    s.mode = get_mdhcpd_field(1, i, buf);
    s.start = get_mdhcpd_field(2, i, buf);
    s.count = get_mdhcpd_field(3, i, buf);
    s.lease = get_mdhcpd_field(4, i, buf);
    if (!dns_valid_conf_ifname(s.ifname)) {
      skip("additional DHCP interface", s.ifname);
      continue;
    }
    s.ipaddr = nvram_nget("%s_ipaddr", s.ifname.c_str());
    s.netmask = nvram_nget("%s_netmask", s.ifname.c_str());
    if (s.ipaddr.empty() || s.netmask.empty()) continue;
    out.push_back(s);
  }
  return out;
}

bool segment_listens(const Segment &s) { return s.mode != "Off"; }
bool segment_dhcp(const Segment &s) { return s.mode == "On"; }

// ---- the serving line ----

void serving_line(Builder &b, const std::vector<Segment> &segs) {
  std::string lan = nvram_safe_get("lan_ifname");
  std::string wan = safe_get_wan_face();
  bool v6 = nvram_matchi("ipv6_enable", 1);
  bool pptpd = nvram_matchi("pptpd_enable", 1);
  ItemList list;
  const char *directive = "interface=";

  auto other_interfaces = [&](auto add) {
    for (const auto &name : interface_names()) {
      if (name == wan || name == lan) continue;
      const char *addr = nvram_nget("%s_ipaddr", name.c_str());
      if (ipv4_set(addr)) add(name, addr);
    }
  };

  if (nvram_matchi("chilli_enable", 1) || nvram_matchi("hotss_enable", 1)) {
    std::string hs = nvram_matchi("hotss_enable", 1) ? nvram_safe_get("hotss_interface")
                                                     : nvram_safe_get("chilli_interface");
    add_ifname(list, hs, "hotspot interface");
    if (dnsmasq_serves_lan() && lan != hs) add_ifname(list, lan, "lan_ifname");
  } else if (pptpd) {
    directive = "listen-address=";
    list.add("127.0.0.1");
    if (dnsmasq_serves_lan()) {
      add_address(list, nvram_safe_get("lan_ipaddr"), "lan_ipaddr");
      if (v6) {
        std::string a6 = interface_ipv6(lan);
        if (!a6.empty()) list.add(a6);
      }
    }
    other_interfaces([&](const std::string &, const char *addr) {
      add_address(list, addr, "interface address");
    });
    add_extra("dnsmasq_addlisten",
              [&](const std::string &w) { add_address(list, w, "dnsmasq_addlisten"); });
  } else {
    if (dnsmasq_serves_lan()) add_ifname(list, lan, "lan_ifname");
    other_interfaces([&](const std::string &name, const char *) {
      add_ifname(list, name, "interface");
    });
    add_extra("dnsmasq_addif", [&](const std::string &w) { add_ifname(list, w, "dnsmasq_addif"); });
    add_extra("dnsmasq_addifvpn",
              [&](const std::string &w) { add_ifname(list, w, "dnsmasq_addifvpn"); });
  }
  for (const auto &s : segs) {
    if (!segment_listens(s)) continue;
    if (pptpd) {
      add_address(list, s.ipaddr, "additional interface address");
      if (v6) {
        std::string a6 = interface_ipv6(s.ifname);
        if (!a6.empty()) list.add(a6);
      }
    } else {
      list.add(s.ifname);  // checked in segments()
    }
  }
  // A bare "interface=" would mean nothing: leave the line out.
  if (!list.items.empty()) b.line(std::string(directive) + list.items);
}

// ---- DHCPv6 and router advertisements ----

void ipv6_lines(Builder &b) {
  if (!nvram_matchi("ipv6_enable", 1) || !nvram_matchi("dnsipv6_enable", 1)) return;
  const char *mode = nvram_geti("dnsipv6_rastate") != 0 ? "slaac" : "ra-stateless";
  std::string lease;  // "" leaves the lease field out (dnsmasq's default)
  std::string lt = nvram_safe_get("dnsipv6_leasetime");
  if (lt == "0") lease = "infinite";
  else if (dns_valid_number(lt)) lease = lt + "m";
  else if (!lt.empty()) skip("dnsipv6_leasetime", lt);

  std::string rs = nvram_safe_get("dnsipv6_range_start");
  std::string re = nvram_safe_get("dnsipv6_range_end");
  bool range_ok = dns_valid_ipv6("::" + rs) && dns_valid_ipv6("::" + re) && !rs.empty() &&
                  !re.empty();
  if (!range_ok) skip("DHCPv6 range", rs + "-" + re);
  std::string life = nvram_safe_get("dnsipv6_ralifetime");
  bool life_ok = dns_valid_number(life);
  if (!life.empty() && !life_ok) skip("dnsipv6_ralifetime", life);

  for (const auto &ifname : split_words(nvram_safe_get("dnsipv6_interfaces"))) {
    if (ifname.size() > 31 || !dns_valid_conf_ifname(ifname)) {
      skip("dnsipv6_interfaces", ifname);
      continue;
    }
    if (range_ok) {
      std::string l = format("dhcp-range=::%s,::%s,constructor:%s,ra-names,%s", rs.c_str(),
                             re.c_str(), ifname.c_str(), mode);
      if (!lease.empty()) l += "," + lease;
      b.line(l);
    }
    if (life_ok) b.line(format("ra-param=%s,10,%s", ifname.c_str(), life.c_str()));
  }
  b.line("enable-ra");
  b.line("quiet-dhcp6");
  b.line("quiet-ra");
}

// ---- local domain ----

void domain_line(Builder &b) {
  std::string d;
  const char *what = "lan_domain";
  if (nvram_match("dhcp_domain", "wan")) {
    if (!nvram_empty("wan_domain")) {
      d = nvram_safe_get("wan_domain");
      what = "wan_domain";
    } else if (!nvram_empty("wan_get_domain")) {
      d = nvram_safe_get("wan_get_domain");  // learned from the WAN's DHCP server
      what = "wan_get_domain";
    }
  } else {
    d = nvram_safe_get("lan_domain");
  }
  if (d.empty()) return;
  if (dns_valid_domain(d)) b.line("domain=" + d);
  else skip(what, d);
}

// ---- upstream servers handed to clients when DNS is off ----

// The upstream servers from the resolver files (the router's own loopback
// addresses are not handed out).
void upstream_servers(std::vector<std::string> &v4, std::vector<std::string> &v6) {
  auto text = read_file(DNSMASQ_RESOLV);
  if (!text || text->find("nameserver") == std::string::npos) text = read_file("/tmp/resolv.conf");
  if (!text) return;
  for (const auto &l : split_words(*text, "\n")) {
    auto w = split_words(l, " \t");
    if (w.size() < 2 || w[0] != "nameserver") continue;
    const std::string &a = w[1];
    if (a.size() > 255) continue;
    if (dns_valid_ipv4(a)) {
      if (a.rfind("127.", 0) != 0 && a != "0.0.0.0") v4.push_back(a);
    } else if (dns_valid_ipv6(a)) {
      if (a != "::1") v6.push_back(a);
    }
  }
}

// ---- DHCP ranges ----

struct Net {
  uint32_t net, mask, bcast;
};

std::optional<Net> network_of(std::string_view addr, std::string_view mask) {
  auto a = parse_ipv4(addr);
  if (!a || !dns_valid_netmask(mask)) return std::nullopt;
  uint32_t m = *parse_ipv4(mask);
  return Net{*a & m, m, (*a & m) | ~m};
}

// "first,last": first and count, with the last address clamped to the last
// host below the broadcast address. nullopt when first is no host of net.
std::optional<std::string> range_text(const char *who, const Net &n, uint32_t first,
                                      long count) {
  if ((first & n.mask) != n.net || first == n.net || first == n.bcast || count < 1) {
    ost_loginfo(TAG, "%s: range start %s with %ld addresses is not in %s/%s, no range",
                who, ipv4_text(first).c_str(), count, ipv4_text(n.net).c_str(),
                ipv4_text(n.mask).c_str());
    return std::nullopt;
  }
  uint64_t last = static_cast<uint64_t>(first) + static_cast<uint64_t>(count) - 1;
  if (last >= n.bcast) {
    last = n.bcast - 1;
    ost_loginfo(TAG, "%s: range of %ld addresses from %s clamped to %s", who, count,
                ipv4_text(first).c_str(), ipv4_text(static_cast<uint32_t>(last)).c_str());
  }
  return ipv4_text(first) + "," + ipv4_text(static_cast<uint32_t>(last));
}

std::string lease_suffix(const std::string &minutes, const char *what) {
  if (dns_valid_number(minutes)) return "," + minutes + "m";
  if (!minutes.empty()) skip(what, minutes);
  return "";
}

void lan_range(Builder &b, const std::string &lan) {
  std::string start = nvram_safe_get("dhcp_start");
  std::string mask = nvram_safe_get("lan_netmask");
  auto net = network_of(nvram_safe_get("lan_ipaddr"), mask);
  auto first = parse_ipv4(start);
  auto count = parse_number(nvram_safe_get("dhcp_num"));
  if (!net) {
    skip("LAN address and netmask", std::string(nvram_safe_get("lan_ipaddr")) + "/" + mask);
    return;
  }
  if (!first || !count) {
    skip("LAN range", start + "+" + nvram_safe_get("dhcp_num"));
    return;
  }
  auto r = range_text("LAN", *net, *first, *count);
  if (!r) return;
  b.line("dhcp-range=" + lan + "," + *r + "," + mask +
         lease_suffix(nvram_safe_get("dhcp_lease"), "dhcp_lease"));
}

void segment_range(Builder &b, const Segment &s) {
  auto net = network_of(s.ipaddr, s.netmask);
  auto host = parse_number(s.start);
  auto count = parse_number(s.count);
  if (!net || !host || !count) {
    skip("additional DHCP range", s.ifname + " " + s.ipaddr + "/" + s.netmask + " " + s.start +
                                      "+" + s.count);
    return;
  }
  uint64_t first = static_cast<uint64_t>(net->net) + static_cast<uint64_t>(*host);
  if (first > 0xffffffffu) first = net->bcast;  // rejected below
  auto r = range_text(s.ifname.c_str(), *net, static_cast<uint32_t>(first), *count);
  if (!r) return;
  b.line("dhcp-range=" + s.ifname + "," + *r + "," + s.netmask +
         lease_suffix(s.lease, "additional DHCP lease time"));
}

// ---- static leases ----

struct StaticLease {
  std::string mac, name, address, minutes;
};

std::vector<StaticLease> static_leases() {
  std::vector<StaticLease> out;
  int n = nvram_geti("static_leasenum");
  if (n <= 0) return out;
  auto words = split_words(nvram_safe_get("static_leases"), " ");
  for (int i = 0; i < n && i < static_cast<int>(words.size()); i++) {
    const std::string &w = words[static_cast<size_t>(i)];
    std::vector<std::string> parts;
    size_t pos = 0;
    for (int k = 0; k < 4; k++) {
      size_t eq = k < 3 ? w.find('=', pos) : std::string::npos;
      parts.push_back(w.substr(pos, eq == std::string::npos ? std::string::npos : eq - pos));
      if (eq == std::string::npos) break;
      pos = eq + 1;
    }
    if (parts.size() < 3 || parts[0].empty() || parts[1].empty() || parts[2].empty()) continue;
    StaticLease l{parts[0], parts[1], parts[2], parts.size() > 3 ? parts[3] : ""};
    if (!dns_valid_mac(l.mac)) {
      skip("static lease MAC", l.mac);
      continue;
    }
    if (!dns_valid_domain(l.name)) {
      skip("static lease name", l.name);
      continue;
    }
    if (!dns_valid_ipv4(l.address)) {
      skip("static lease address", l.address);
      continue;
    }
    if (!l.minutes.empty() && !dns_valid_number(l.minutes)) {
      skip("static lease time", l.minutes);
      continue;
    }
    out.push_back(l);
  }
  return out;
}

// ---- the DHCP part ----

void dhcp_part(Builder &b, DnsmasqConfig &cfg, const std::vector<Segment> &segs,
               bool leases_changed, bool flash_leases) {
  bool lan_served = lan_dhcp_served();
  if (!lan_served && nvram_geti("mdhcpd_count") <= 0) return;
  std::string lan = nvram_safe_get("lan_ifname");
  bool lan_ok = lan_served && dns_valid_conf_ifname(lan);
  if (lan_served && !lan_ok) skip("lan_ifname", lan);

  if (nvram_matchi("dhcpd_usenvram", 1)) {
    b.line("leasefile-ro");
    b.line(format("dhcp-script=%s", DNSMASQ_LEASE_SCRIPT));
  } else if (flash_leases) {
    b.line("dhcp-leasefile=/jffs/dnsmasq.leases");
  } else {
    b.line("dhcp-leasefile=/tmp/dnsmasq.leases");
  }

  long lease_max = 0;
  if (lan_served)
    lease_max += parse_number(nvram_safe_get("dhcp_num")).value_or(0) +
                 std::max(0, nvram_geti("static_leasenum"));
  for (const auto &s : segs)
    if (segment_dhcp(s)) lease_max += parse_number(s.count).value_or(0);
  b.line(format("dhcp-lease-max=%ld", lease_max));

  if (lan_ok) {
    std::string ip = nvram_safe_get("lan_ipaddr");
    if (dns_valid_ipv4(ip)) b.line("dhcp-option=" + lan + ",3," + ip);
    else skip("lan_ipaddr", ip);
  }
  for (const auto &s : segs) {
    if (!segment_dhcp(s)) continue;
    if (dns_valid_ipv4(s.ipaddr)) b.line("dhcp-option=" + s.ifname + ",3," + s.ipaddr);
    else skip("additional interface address", s.ipaddr);
  }

  const char *wins = nvram_safe_get("wan_wins");
  if (ipv4_set(wins)) {
    if (dns_valid_ipv4(wins)) b.line(std::string("dhcp-option=44,") + wins);
    else skip("wan_wins", wins);
  }

  if (nvram_matchi("dns_dnsmasq", 0)) {
    b.line("port=0");
    std::vector<std::string> v4, v6;
    upstream_servers(v4, v6);
    if (nvram_matchi("ipv6_enable", 1) && nvram_matchi("dnsipv6_enable", 1) && !v6.empty()) {
      std::string l = "dhcp-option=option6:dns-server";
      for (const auto &a : v6) l += ",[" + a + "]";
      b.line(l);
    }
    if (!v4.empty()) {
      std::string l = "dhcp-option=option:dns-server";
      for (const auto &a : v4) l += "," + a;
      b.line(l);
    }
  }

  if (nvram_matchi("auth_dnsmasq", 1)) b.line("dhcp-authoritative");

  if (lan_ok) lan_range(b, lan);
  for (const auto &s : segs)
    if (segment_dhcp(s)) segment_range(b, s);

  for (const auto &l : static_leases()) {
    b.line("dhcp-host=" + l.mac + "," + l.name + "," + l.address + "," +
           (l.minutes.empty() ? std::string("infinite") : l.minutes + "m"));
    if (leases_changed) cfg.stale_lease_keys.push_back("dnsmasq_lease_" + l.address);
    cfg.hosts.emplace_back(l.name, l.address);
  }
}

// ---- fixed lines, defaults and block lists ----

void fixed_lines(Builder &b) {
  b.line("bogus-priv");
  // An included file that is missing would fail the whole file.
  if (f_exists(DNSMASQ_SPECIAL_USE)) b.line(format("conf-file=%s", DNSMASQ_SPECIAL_USE));
  b.line("clear-on-reload");
  // The daemon serves the router's hosts file (LAN names, static leases).
  b.line(format("addn-hosts=%s", DNSMASQ_HOSTS));
  if (nvram_matchi("dnssec_proxy", 1)) b.line("proxy-dnssec");
  if (nvram_matchi("dnsmasq_rc", 1)) b.line("dhcp-rapid-commit");
  if (nvram_matchi("dnsmasq_no_dns_rebind", 1)) b.line("stop-dns-rebind");
  if (nvram_matchi("dnsmasq_add_mac", 1)) b.line("add-mac");
  b.line("dhcp-option=252,\"\\n\"");

  std::string opts = nvram_safe_get("dnsmasq_options");
  auto number_or = [](const char *key, int def) {
    auto n = parse_number(nvram_safe_get(key));
    return n ? *n : def;
  };
  if (opts.find("cache-size=") == std::string::npos)
    b.line(format("cache-size=%ld", number_or("dnsmasq_cachesize", 1500)));
  if (opts.find("dns-forward-max=") == std::string::npos)
    b.line(format("dns-forward-max=%ld", number_or("dnsmasq_forward_max", 150)));
}

void block_lists(Builder &b) {
  if (nvram_matchi("dnsmasq_ms_telemetry", 1))
    for (const auto &n : dns_name_table("telemetry_ms")) b.line("server=/" + n + "/");
  if (nvram_matchi("dnsmasq_ubnt_telemetry", 1))
    for (const auto &n : dns_name_table("telemetry_ubnt")) b.line("server=/" + n + "/");
  if (nvram_matchi("dns_redirectdot", 1)) {
    std::string l = "address=/";
    for (const auto &n : dns_name_table("telemetry_relay")) l += n + "/";
    b.line(l);
  }
}

// ---- installing and running ----

bool jffs_mounted() { return nvram_matchi("jffs_mounted", 1); }

// The flash lease file is used when /jffs holds the flash file system and
// the file exists or could be created.
bool use_flash_leases() {
  if (!jffs_mounted() || !nvram_matchi("dhcpd_usejffs", 1)) return false;
  const char *path = "/jffs/dnsmasq.leases";
  if (f_exists(path)) return true;
  return write_file_atomic(path, "", 0644) == 0;
}

// dnsmasq forks into the background; the start returns once the daemon
// serves, and logs when it does not run.
void start_daemon() {
  start_forking_daemon({"dnsmasq", "-u", "root", "-g", "root", "-C", DNSMASQ_CONF}, "dnsmasq");
}

// Runs the daemon's parser on path; 0 when it accepts the file, else its
// status and the message in out.
int check_file(const char *path, std::string &out) {
  const char *argv[] = {"dnsmasq", "--test", "-C", path, nullptr};
  int st = _evalpid(argv, DNSMASQ_CHECK_OUT, 10, nullptr);
  out = read_file(DNSMASQ_CHECK_OUT).value_or("");
  remove_file(DNSMASQ_CHECK_OUT);
  return st;
}

}  // namespace

// ---- value checks (exported for the tests of the generated file) ----

bool dns_valid_ipv4(std::string_view s) { return is_ipv4(s); }
bool dns_valid_ipv6(std::string_view s) { return is_ipv6(s); }
// A DHCP range needs a network: "0.0.0.0" is refused.
bool dns_valid_netmask(std::string_view s) { return netmask_prefix(s) > 0; }
bool dns_valid_domain(std::string_view s) { return is_domain(s); }
bool dns_valid_mac(std::string_view s) { return is_mac(s); }
bool dns_valid_number(std::string_view s) { return is_decimal(s, 9); }
bool dns_valid_conf_ifname(std::string_view s) { return is_ifname(s); }

// ---- exported helpers ----

bool dnsmasq_serves_lan() {
  if (nvram_matchi("dhcpfwd_enable", 0) || nvram_empty("dhcpfwd_enable")) return true;
  return nvram_matchi("dns_crypt", 1);
}

bool lan_dhcp_served() {
  return getWET() == nullptr && nvram_match("lan_proto", "dhcp") &&
         (nvram_matchi("dhcpfwd_enable", 0) || nvram_empty("dhcpfwd_enable"));
}

char *get_mdhcpd_field(int field, int index, char *buffer, size_t size) {
  if (!buffer || size == 0) return buffer;
  buffer[0] = '\0';
  if (field < 0 || field > 4 || index < 0) return buffer;
  auto words = split_words(nvram_safe_get("mdhcpd"), " ");
  if (index >= static_cast<int>(words.size())) return buffer;
  std::string word = words[static_cast<size_t>(index)].substr(0, 127);
  auto f = entry_field(word, field);
  std::string v = f ? *f : "";
  if (field == 4 && v.empty()) v = "3660";
  ost_snprintf(buffer, size, "%s", v.c_str());
  return buffer;
}

std::vector<std::string> dns_name_table(const char *name) {
  std::vector<std::string> out;
  for (const DataFile *d = data_files; d->name; d++) {
    if (strcmp(d->name, name) != 0) continue;
    for (auto &l : split_words(d->text, "\n")) {
      size_t b = l.find_first_not_of(" \t\r");
      if (b == std::string::npos || l[b] == '#') continue;
      size_t e = l.find_last_not_of(" \t\r");
      std::string n = l.substr(b, e - b + 1);
      if (dns_valid_domain(n)) out.push_back(n);
    }
  }
  return out;
}

DnsmasqConfig build_dnsmasq_config(bool leases_changed, bool flash_leases) {
  DnsmasqConfig cfg;
  Builder b;
  auto segs = segments();
  serving_line(b, segs);
  b.line(format("resolv-file=%s", DNSMASQ_RESOLV));
  if (nvram_matchi("dnsmasq_strict", 1)) b.line("strict-order");
  ipv6_lines(b);
  domain_line(b);
  dhcp_part(b, cfg, segs, leases_changed, flash_leases);
  fixed_lines(b);
  block_lists(b);
  // The administrator's own lines, verbatim (a documented power-user
  // setting); the parser check below still guards the running daemon.
  // Each of its lines passes the builder's check like ours (a line ending
  // of the web form, "\r\n", counts as a plain newline).
  std::string opts = nvram_safe_get("dnsmasq_options");
  if (!opts.empty()) {
    size_t at = 0;
    while (at <= opts.size()) {
      size_t nl = opts.find('\n', at);
      if (nl == std::string::npos) nl = opts.size();
      std::string_view l(opts.data() + at, nl - at);
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      if (nl < opts.size() || !l.empty()) b.line(l);
      at = nl + 1;
    }
  }
  cfg.text = std::move(b.file.text);
  return cfg;
}

std::string dnsmasq_rejected_line(std::string_view output, std::string_view text,
                                  std::string_view path) {
  std::string out(output);
  size_t b = out.find_first_not_of(" \n");
  if (b == std::string::npos) return "";
  size_t e = out.find('\n', b);
  std::string msg = out.substr(b, e == std::string::npos ? std::string::npos : e - b);
  // "bad option at line N of FILE": quote line N when FILE is ours (an
  // included file has its own numbering).
  std::string marker = " at line ";
  size_t at = msg.find(marker);
  if (at == std::string::npos) return msg;
  char *end = nullptr;
  long n = std::strtol(msg.c_str() + at + marker.size(), &end, 10);
  if (n < 1 || std::string_view(end) != " of " + std::string(path)) return msg;
  size_t start = 0;
  for (long cur = 1; cur < n; cur++) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return msg;
    start = nl + 1;
  }
  size_t nl = text.find('\n', start);
  std::string_view l = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
  return format("line %ld: %s", n, log_safe(l, 200).c_str());
}

extern "C" {

void start_dnsmasq(void) {
  if (nvram_match("lan_proto", "dhcp") && nvram_matchi("dnsmasq_enable", 0)) {
    nvram_seti("dnsmasq_enable", 1);
    nvram_async_commit();
  }
  if (!nvram_matchi("dnsmasq_enable", 1)) {
    stop_dnsmasq();
    return;
  }
  bool leases_changed = nvram_states("static_leases") != 0;
  update_timezone();
  bool flash = use_flash_leases();

  // The resolver files first: a restart has removed /tmp/resolv.dnsmasq,
  // and the upstream list for the clients is read from them.
  dns_to_resolv();

  DnsmasqConfig cfg = build_dnsmasq_config(leases_changed, flash);
  for (const auto &key : cfg.stale_lease_keys) nvram_safe_unset(key.c_str());
  // The names of the static leases are published with the configuration
  // that holds them: the hosts file is built here and written only once the
  // file has passed the check.
  std::string hosts = hosts_text(cfg.hosts);
  if (f_exists(DNSMASQ_LEASE_SCRIPT)) eval_va("chmod", "0700", DNSMASQ_LEASE_SCRIPT, nullptr);

  bool running = pidof("dnsmasq") > 0;
  if (write_file_atomic(DNSMASQ_CONF_NEW, cfg.text, 0644) != 0) {
    perror(DNSMASQ_CONF_NEW);
    ost_loginfo(TAG, "cannot write %s", DNSMASQ_CONF_NEW);
    if (!running && f_exists(DNSMASQ_CONF)) start_daemon();
    return;
  }
  std::string msg;
  if (check_file(DNSMASQ_CONF_NEW, msg) != 0) {
    std::string why = dnsmasq_rejected_line(msg, cfg.text, DNSMASQ_CONF_NEW);
    ost_loginfo(TAG, "new configuration rejected, keeping %s: %s", DNSMASQ_CONF,
                why.empty() ? "check failed" : why.c_str());
    remove_file(DNSMASQ_CONF_NEW);
    // A restart has already stopped the daemon: bring it back on the last
    // file that passed.
    if (!running && f_exists(DNSMASQ_CONF)) start_daemon();
    return;
  }
  bool changed = read_file(DNSMASQ_CONF).value_or("") != cfg.text;
  remove_file(DNSMASQ_CONF_NEW);
  write_hosts_file(hosts);
  if (changed && write_file_atomic(DNSMASQ_CONF, cfg.text, 0644) != 0) {
    perror(DNSMASQ_CONF);
    return;
  }
  if (running && !changed) {
    // Same configuration: hosts and leases are re-read on SIGHUP.
    killall("dnsmasq", SIGHUP);
    ost_loginfo(TAG, "config reloaded");
    return;
  }
  if (running) stop_process("dnsmasq", "daemon");
  start_daemon();
}

void start_dns_clear_resolv(void) {
  stop_process("dnsmasq", "daemon");
  if (write_file_atomic("/tmp/resolv.conf", " ", 0644) != 0) perror("/tmp/resolv.conf");
}

}  // extern "C"
