// IPv6 on the router: the ipv6 service (kernel modules, IPv6 on or off,
// which interface takes router advertisements), the 6in4 tunnel to a
// broker, the DHCPv6 client that asks the provider for a delegated prefix
// and its event (dhcp6c_state), router advertisements on the LAN (radvd)
// and the DHCPv6 server (dhcp6s).
//
// With ipv6_enable 0 (the default) disable_ipv6 is 1 for "all" (every
// interface there is) and for "default" (every interface made later), so
// no listener on "::" answers from the WAN's link-local side and no router
// advertisement is taken.
//
// Values from settings and from the DHCPv6 client go into commands as
// separate words and into files only after their checks (addresses,
// interface names, numbers); a value that fails is left out and logged.
#include "network/ipv6.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "network/events.h"
#include "network/lan.h"
#include "network/wan.h"
#include "platform/checks.h"
#include "platform/firewall_utils.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

constexpr const char *kTag = "ipv6";
constexpr const char *kModules =
    "ipv6 tunnel4 ip_tunnel sit xfrm_algo esp6 ah6 mip6 tunnel6 ip6_tunnel xfrm6_mode_beet "
    "xfrm6_mode_ro xfrm6_mode_transport xfrm6_mode_tunnel xfrm6_tunnel xfrm_ipcomp ipcomp6";
constexpr const char *kUnloadModules =
    "ipcomp6 xfrm6_tunnel xfrm6_mode_tunnel xfrm6_mode_transport xfrm6_mode_ro xfrm6_mode_beet "
    "ip6_tunnel tunnel6 mip6 ah6 esp6 ipv6";
constexpr const char *kTunnel = "ip6tun";
// The client's event program: a link to this executable.
constexpr const char *kDhcp6cScript = ROUTER_BINDIR "/dhcp6c-state";

bool type_is(const char *t) { return nvram_match("ipv6_typ", t); }

// disable_ipv6 for "all" and "default".
void set_disable_ipv6(const char *v) {
  for (const char *conf : {"all", "default"}) {
    std::string rel = std::string("ipv6/conf/") + conf + "/disable_ipv6";
    if (writeprocsysnet(rel.c_str(), v) != 0)
      ost_loginfo(kTag, "cannot write /proc/sys/net/%s", rel.c_str());
  }
}

// The interface that takes router advertisements: the LAN without a WAN,
// else the WAN interface.
std::string ra_interface() {
  return nvram_match("wan_proto", "disabled") ? nvram_safe_get("lan_ifname") : safe_get_wan_face();
}

void set_accept_ra(const std::string &ifname, const char *v) {
  if (!is_ifname(ifname)) return;
  writeprocsysnet(("ipv6/conf/" + ifname + "/accept_ra").c_str(), v);
}

// The link MTU for IPv6: ipv6_mtu when set, else wan_mtu less the 20
// bytes of a tunnel's IPv4 header (deduct false: wan_mtu as it is).
int ipv6_link_mtu(bool deduct) {
  std::string set = nvram_safe_get("ipv6_mtu");
  if (!set.empty()) {
    if (auto n = parse_number(set, 1280, 65535)) return static_cast<int>(*n);
    ost_loginfo(kTag, "ipv6_mtu \"%s\" is not an MTU, wan_mtu used", log_safe(set).c_str());
  }
  int wan = nvram_default_geti("wan_mtu", 1500);
  return deduct ? wan - 20 : wan;
}

// "ADDR/LEN" when both parts are valid, else "" (logged under what).
std::string ipv6_cidr(const char *what, const std::string &addr, const std::string &len) {
  if (is_ipv6(addr) && is_prefix_len(len, 128)) return addr + "/" + len;
  ost_loginfo(kTag, "%s \"%s/%s\" is not an IPv6 prefix, left out", what, log_safe(addr).c_str(),
              log_safe(len).c_str());
  return "";
}

void write_duid(const char *path, const std::string &mac) {
  remove_file(path);
  std::string bytes = duid_file_bytes(mac);
  if (bytes.empty()) {
    ost_loginfo(kTag, "MAC address \"%s\" does not parse, no %s", log_safe(mac).c_str(), path);
    return;
  }
  if (write_file_atomic(path, bytes, 0644) != 0) perror(path);
}

// The client's MAC address: the LAN's derived one, else et0macaddr_safe.
std::string client_mac() {
  char buf[18] = "";
  if (derive_lan_hwaddr(buf) && *buf) return buf;
  return std::string(nvram_safe_get("et0macaddr_safe")).substr(0, 17);
}

// "send raw-option CODE xx:yy:...;" from a text of hexadecimal digit pairs;
// a text that is not whole pairs of hex digits is left out.
void raw_hex_option(ConfFile &f, const char *code, const char *key) {
  std::string v = nvram_safe_get(key);
  if (v.empty()) return;
  bool ok = v.size() % 2 == 0 && v.size() <= 512;
  for (char c : v) ok = ok && isxdigit(static_cast<unsigned char>(c));
  if (!ok) {
    conf_refuse(f, key, v);
    return;
  }
  std::string line = std::string("send raw-option ") + code + " ";
  for (size_t i = 0; i < v.size(); i += 2) line += (i ? ":" : "") + v.substr(i, 2);
  conf_line(f, line + ";");
}

// "send raw-option CODE HEAD:LL:LL:xx:..;": the text's length in two bytes
// and each of its bytes in hexadecimal.
void raw_text_option(ConfFile &f, const char *code, const char *head, const char *key) {
  std::string v = nvram_safe_get(key);
  if (v.empty()) return;
  if (v.size() > 255) {
    conf_refuse(f, key, v);
    return;
  }
  std::string line = format("send raw-option %s %s%02X:%02X", code, head,
                            static_cast<unsigned>(v.size() >> 8), static_cast<unsigned>(v.size() & 0xff));
  for (unsigned char c : v) line += format(":%02X", c);
  conf_line(f, line + ";");
}

// The router's DNS servers for the LAN side, IPv6 only.
std::vector<std::string> ipv6_servers(int flag) {
  std::vector<std::string> out;
  for (const auto &s : get_dns_list(flag))
    if (is_ipv6(s)) out.push_back(s);
  return out;
}

// A word list from the DHCPv6 client's environment, each word held to
// check (domain names without their closing dot); null when the variable
// is absent. Words that fail are logged and dropped.
const char *client_words(const char *var, bool (*check)(std::string_view), std::string &out,
                         bool names = false) {
  const char *v = getenv(var);
  if (!v) return nullptr;
  out.clear();
  for (std::string w : split_words(v, " \t\n")) {
    if (names && w.size() > 1 && w.back() == '.') w.pop_back();
    if (!check(w)) {
      ost_loginfo("dhcp6c", "%s word \"%s\" ignored", var, log_safe(w).c_str());
      continue;
    }
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out.c_str();
}

// A LAN file without a usable LAN interface name is no file: empty text.
ConfFile no_lan(ConfFile &f, const std::string &lan) {
  conf_refuse(f, "lan_ifname", lan);
  f.text.clear();
  return f;
}

bool check_ipv6(std::string_view s) { return is_ipv6(s); }
bool check_domain(std::string_view s) { return is_domain(s); }

}  // namespace

// ---- Pure parts. ----

std::string duid_file_bytes(const std::string &mac) {
  if (!is_mac(mac)) return "";
  std::string out(12, '\0');
  uint16_t len = 10;  // the machine's own byte order
  memcpy(&out[0], &len, 2);
  out[3] = 3;  // DUID-LL
  out[5] = 1;  // Ethernet
  for (int i = 0; i < 6; i++)
    out[6 + i] = static_cast<char>(strtoul(mac.substr(i * 3, 2).c_str(), nullptr, 16));
  return out;
}

std::string ipv6_prefix_of(const std::string &addr, int len) {
  struct in6_addr a;
  if (!is_ipv6(addr) || inet_pton(AF_INET6, addr.c_str(), &a) != 1) return "";
  if (len < 0) len = 0;
  if (len > 128) len = 128;
  int clear = 128 - len;
  for (int i = 15; i >= 0 && clear > 0; i--) {
    if (clear >= 8) {
      a.s6_addr[i] = 0;
      clear -= 8;
    } else {
      a.s6_addr[i] &= static_cast<uint8_t>(0xff << clear);
      clear = 0;
    }
  }
  char text[INET6_ADDRSTRLEN];
  return inet_ntop(AF_INET6, &a, text, sizeof text) ? text : "";
}

std::vector<std::string> dhcp6c_prefix_interfaces() {
  std::vector<std::string> out;
  if (nvram_matchi("dhcp6c_custom", 0)) return {"br0"};
  std::string list = std::string(nvram_safe_get("dnsipv6_interfaces")).substr(0, 127);
  for (const auto &w : split_words(list, " "))
    if (w.size() <= 31 && is_ifname(w)) out.push_back(w);
  return out;
}

ConfFile build_dhcp6c_conf(const std::string &wan, const std::string &script) {
  ConfFile f;
  f.tag = "dhcp6c";
  int len = nvram_geti("ipv6_pf_len");
  conf_linef(f, "interface %s {", wan.c_str());
  conf_line(f, " send ia-pd 0;");
  conf_line(f, " send rapid-commit;");
  conf_line(f, " request domain-name-servers;");
  conf_linef(f, " script \"%s\";", script.c_str());
  if (nvram_match("wan_proto", "dhcp_auth")) {
    conf_line(f, "send raw-option 6 00:0b:00:11:00:17:00:18;");
    raw_hex_option(f, "11", "dhcp6c_authentication");
    raw_hex_option(f, "1", "dhcp6c_clientid");
    raw_text_option(f, "16", "00:00:04:0e:", "dhcp6c_vendorclass");
    raw_text_option(f, "15", "", "dhcp6c_userclass");
  }
  conf_line(f, "};");
  conf_line(f, "id-assoc pd 0 {");
  conf_linef(f, "prefix ::/%d infinity;", len);
  int k = 0;
  for (const auto &ifname : dhcp6c_prefix_interfaces()) {
    conf_linef(f, " prefix-interface %s {", ifname.c_str());
    conf_linef(f, "  sla-id %d;", k++);
    conf_linef(f, "  sla-len %d;", len > 64 ? 0 : 64 - len);
    conf_line(f, " };");
  }
  conf_line(f, "};");
  conf_line(f, "id-assoc na 0 { };");
  return f;
}

ConfFile build_radvd_conf(const std::string &wan, const std::vector<std::string> &dns) {
  ConfFile f;
  f.tag = "radvd";
  const bool managed = nvram_matchi("dhcp6s_enable", 1) &&
                       (nvram_matchi("dhcp6s_seq_ips", 1) || *nvram_safe_get("dhcp6s_hosts"));
  const bool to4 = type_is("ipv6to4");
  int mtu = ipv6_link_mtu(!type_is("ipv6native"));
  std::string prefix = to4 ? "0:0:0:1::" : nvram_safe_get("ipv6_prefix");
  if (!to4 && !prefix.empty() && !is_ipv6(prefix)) {
    conf_refuse(f, "ipv6_prefix", prefix);
    prefix.clear();
  }
  if (prefix.empty()) prefix = "::";
  std::string lan = nvram_safe_get("lan_ifname");
  if (!is_ifname(lan)) return no_lan(f, lan);
  conf_linef(f, "interface %s", lan.c_str());
  conf_line(f, "{");
  for (const char *l : {" IgnoreIfMissing on;", " AdvSendAdvert on;", " MinRtrAdvInterval 3;",
                        " MaxRtrAdvInterval 10;", " AdvHomeAgentFlag off;"})
    conf_line(f, l);
  conf_linef(f, " AdvManagedFlag %s;", managed ? "on" : "off");
  conf_line(f, " AdvOtherConfigFlag on;");
  conf_linef(f, " AdvLinkMTU %d;", mtu);
  conf_linef(f, " prefix %s/64 ", prefix.c_str());
  conf_line(f, " {");
  conf_line(f, "  AdvOnLink on;");
  conf_linef(f, "  AdvAutonomous %s;", managed ? "off" : "on");
  conf_line(f, "  AdvValidLifetime 30;");
  conf_line(f, "  AdvPreferredLifetime 20;");
  if (to4) {
    if (is_ifname(wan))
      conf_linef(f, "  Base6to4Interface %s;", wan.c_str());
    else
      conf_refuse(f, "6to4 interface", wan);
  }
  conf_line(f, " };");
  if (!dns.empty()) {
    std::string line = " RDNSS";
    for (const auto &s : dns) line += " " + s;
    conf_line(f, line + "{};");
  }
  conf_line(f, "};");
  return f;
}

ConfFile build_dhcp6s_conf(const std::vector<std::string> &dns) {
  ConfFile f;
  f.tag = "dhcp6s";
  conf_linef(f, "option refreshtime %d;", 900);
  if (!dns.empty()) {
    std::string line = "option domain-name-servers";
    for (const auto &s : dns) line += " " + s;
    conf_line(f, line + ";");
  }
  std::string domain = nvram_safe_get("ipv6_get_domain");
  if (!domain.empty()) {
    if (is_domain(domain))
      conf_linef(f, "option domain-name \"%s\";", domain.c_str());
    else
      conf_refuse(f, "ipv6_get_domain", domain);
  }
  conf_line(f, "");
  std::string lan = nvram_safe_get("lan_ifname");
  if (!is_ifname(lan)) return no_lan(f, lan);
  conf_linef(f, "interface %s {", lan.c_str());
  std::string prefix = nvram_safe_get("ipv6_prefix");
  bool pool = nvram_matchi("dhcp6s_seq_ips", 1);
  if (pool && !(is_ipv6(prefix + "1000") && is_ipv6(prefix + "ffff"))) {
    conf_refuse(f, "ipv6_prefix (address pool)", prefix);
    pool = false;
  }
  conf_tab_line(f, "\tallow rapid-commit;");
  if (pool) {
    conf_tab_line(f, "\taddress-pool pool1 30 86400;");
    conf_line(f, "};");
    conf_line(f, "pool pool1 {");
    conf_tab_line(f, " \t range " + prefix + "1000 to " + prefix + "ffff;");
  }
  conf_line(f, "};");
  std::string hosts = nvram_safe_get("dhcp6s_hosts");
  if (!hosts.empty()) {
    conf_line(f, "");
    for (const auto &l : split_words(hosts, "\n")) conf_tab_line(f, l);
  }
  return f;
}

int set_if_changed(const char *key, const char *value) {
  if (!value) {
    if (!nvram_exists(key)) return 0;
    nvram_unset(key);
    return 1;
  }
  if (nvram_match(key, value)) return 0;
  nvram_set(key, value);
  return 1;
}

// ---- The tunnel. ----

void ipv6_tunnel_down(const char *ifname) {
  const bool to4_rd = type_is("ipv6rd") || type_is("ipv6to4");
  const std::string dev = ifname ? ifname : "";
  if (to4_rd && is_ifname(dev)) eval_va("ip", "tunnel", "del", dev.c_str(), nullptr);
  if (type_is("ipv6in4")) eval_va("ip", "tunnel", "del", kTunnel, nullptr);
  std::string lan = nvram_safe_get("lan_ifname");
  if (to4_rd && is_ifname(lan))
    eval_va("ip", "-6", "addr", "flush", "dev", lan.c_str(), "scope", "global", nullptr);
}

void ipv6_tunnel_up(const char *ifname) {
  std::string remote = nvram_safe_get("ipv6_tun_end_ipv4");
  std::string client = nvram_safe_get("ipv6_tun_client_addr");
  std::string client_len = nvram_safe_get("ipv6_tun_client_addr_pref");
  std::string prefix = nvram_safe_get("ipv6_prefix");
  std::string pf_len = nvram_safe_get("ipv6_pf_len");
  ipv6_tunnel_down(ifname);
  int mtu = ipv6_link_mtu(true);
  std::string local = get_wan_ipaddr();
  if (!is_ipv4(local) || !is_ipv4(remote)) {
    ost_loginfo(kTag, "6in4 tunnel not set up: local \"%s\" or broker \"%s\" is not an address",
                log_safe(local).c_str(), log_safe(remote).c_str());
    return;
  }
  eval_va("ip", "tunnel", "add", kTunnel, "mode", "sit", "ttl", "64", "local", local.c_str(),
          "remote", remote.c_str(), nullptr);
  eval_va("ip", "link", "set", kTunnel, "mtu", std::to_string(mtu).c_str(), nullptr);
  eval_va("ip", "link", "set", kTunnel, "up", nullptr);
  std::string a = ipv6_cidr("tunnel client address", client, client_len);
  if (!a.empty()) eval_va("ip", "-6", "addr", "add", a.c_str(), "dev", kTunnel, nullptr);
  std::string lan = nvram_safe_get("lan_ifname");
  std::string p = ipv6_cidr("LAN prefix", prefix, pf_len);
  if (!p.empty() && is_ifname(lan))
    eval_va("ip", "-6", "addr", "add", p.c_str(), "dev", lan.c_str(), nullptr);
  eval_va("ip", "-6", "route", "add", "2000::/3", "dev", kTunnel, nullptr);
}

// ---- Service operations. ----

extern "C" void start_ipv6(void) {
  if (nvram_matchi("ipv6_enable", 0)) {
    set_disable_ipv6("1");
    return;
  }
  insmod(kModules);
  set_accept_ra(ra_interface(), "2");
  set_disable_ipv6("0");
  ost_loginfo(kTag, "successfully started");
}

extern "C" void stop_ipv6(void) {
  rmmod(kUnloadModules);
  set_accept_ra(ra_interface(), "1");
  set_disable_ipv6("1");
  ost_loginfo(kTag, "successfully stopped");
}

extern "C" void start_dhcp6c(void) {
  if (!nvram_matchi("ipv6_enable", 1) || !type_is("ipv6pd")) return;
  nvram_unset("ipv6_prefix");
  nvram_unset("ipv6_rtr_addr");
  nvram_unset("ipv6_get_dns");
  write_duid(kDhcp6cDuid, client_mac());
  std::string wan = safe_get_wan_face();
  if (!is_ifname(wan)) {
    ost_loginfo("dhcp6c", "no usable WAN interface \"%s\", client not started", log_safe(wan).c_str());
    return;
  }
  // The client is always told to read /tmp/dhcp6c.conf: the generated
  // file is written there too.
  if (nvram_matchi("dhcp6c_custom", 1) && nvram_exists("dhcp6c_conf")) {
    writenvram("dhcp6c_conf", kDhcp6cConf);
  } else if (conf_write(build_dhcp6c_conf(wan, kDhcp6cScript), kDhcp6cConf) != 0) {
    perror(kDhcp6cConf);
  }
  if (nvram_match("wan_priority", "1") && isvlan(wan.c_str())) prioritise_vlan(wan);
  if (nvram_match("dhcp6c_norelease", "1"))
    log_eval_va("dhcp6c", "-n", "-c", kDhcp6cConf, "-T", "LL", wan.c_str(), nullptr);
  else
    log_eval_va("dhcp6c", "-c", kDhcp6cConf, "-T", "LL", wan.c_str(), nullptr);
}

extern "C" int dhcp6c_state_main(int, char **) {
  std::string lan = nvram_safe_get("lan_ifname");
  std::string addr = getifaddr6(lan.c_str());
  int changed = set_if_changed("ipv6_rtr_addr", addr.empty() ? nullptr : addr.c_str());
  std::string rtr = nvram_safe_get("ipv6_rtr_addr");
  if (is_ipv6(rtr)) {
    int len = nvram_geti("ipv6_pf_len");
    if (len <= 0 || len > 128) len = 64;
    std::string prefix = ipv6_prefix_of(rtr, len);
    if (!prefix.empty()) changed |= set_if_changed("ipv6_prefix", prefix.c_str());
  }
  std::string w;
  changed |= set_if_changed("ipv6_get_dns", client_words("new_domain_name_servers", check_ipv6, w));
  changed |= set_if_changed("ipv6_get_domain", client_words("new_domain_name", check_domain, w, true));
  changed |= set_if_changed("ipv6_get_sip_name", client_words("new_sip_name", check_domain, w, true));
  changed |= set_if_changed("ipv6_get_sip_servers", client_words("new_sip_servers", check_ipv6, w));
  if (changed) {
    dns_to_resolv();
    stop_radvd();
    start_radvd();
    stop_dhcp6s();
    start_dhcp6s();
  }
  return 0;
}

extern "C" void start_radvd(void) {
  if (!nvram_matchi("ipv6_enable", 1) || !nvram_matchi("radvd_enable", 1)) {
    stop_radvd();
    return;
  }
  if (writeprocsysnet("ipv6/conf/all/forwarding", "1") != 0)
    ost_loginfo("radvd", "cannot switch IPv6 forwarding on");
  // A custom flag with no custom text writes the generated file, as the
  // client's and the server's starts do (an empty file starts no radvd).
  if (nvram_matchi("radvd_custom", 1) && nvram_exists("radvd_conf")) {
    if (writenvram("radvd_conf", kRadvdConf) != 0) return;
  } else {
    ConfFile f = build_radvd_conf(safe_get_wan_face(), ipv6_servers(2));
    if (f.text.empty()) return;
    if (conf_write(f, kRadvdConf) != 0) {
      perror(kRadvdConf);
      return;
    }
  }
  if (pidof("radvd") > 0) {
    killall("radvd", SIGHUP);
    ost_loginfo("radvd", "config reloaded");
    return;
  }
  log_eval_va("radvd", "-C", kRadvdConf, nullptr);
}

extern "C" void start_dhcp6s(void) {
  if (!nvram_matchi("ipv6_enable", 1) || !nvram_matchi("dhcp6s_enable", 1)) return;
  write_duid(kDhcp6sDuid, nvram_safe_get("lan_hwaddr"));
  std::string lan = nvram_safe_get("lan_ifname");
  if (nvram_matchi("dhcp6s_custom", 1) && nvram_exists("dhcp6s_conf")) {
    if (writenvram("dhcp6s_conf", kDhcp6sConf) != 0) return;
  } else {
    // The router answers DNS itself when dnsmasq runs: its LAN address;
    // without one, the upstream servers.
    std::vector<std::string> dns;
    std::string own = getifaddr6(lan.c_str());
    if (nvram_matchi("dnsmasq_enable", 1) && !own.empty())
      dns.push_back(own);
    else
      dns = ipv6_servers(1);
    ConfFile f = build_dhcp6s_conf(dns);
    if (f.text.empty()) return;
    if (conf_write(f, kDhcp6sConf) != 0) {
      perror(kDhcp6sConf);
      return;
    }
  }
  if (!is_ifname(lan)) return;
  log_eval_va("dhcp6s", "-c", kDhcp6sConf, lan.c_str(), nullptr);
}
