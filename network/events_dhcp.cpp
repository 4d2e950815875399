// The DHCP clients' events: the WAN client's script (/tmp/dhcpc) arrives as
// dhcpc_main, the IPTV client's (/tmp/dhcpc_tv) as dhcpc_tv_main. Every
// value of the lease is checked before it is stored or used; a value that
// fails is dropped with a log line.
#include <sys/sysinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "network/events.h"
#include "network/routes.h"
#include "network/wan.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"
#include "service/stop.h"

namespace {

constexpr const char *kTag = "dhcpc";
constexpr const char *kExpires = "/tmp/udhcpc.expires";
constexpr const char *kStaticRoutes = "/tmp/udhcpstaticroutes";
constexpr const char *kTvRoutes = "/tmp/tvrouting";
constexpr int kEinval = 22;

// An environment value with its trailing line ends removed; nullopt when
// the variable is absent.
std::optional<std::string> env_value(const char *name) {
  const char *v = getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// A value that passes check, else nullopt (logged when present).
template <class Check>
std::optional<std::string> checked(const char *name, Check check) {
  auto v = env_value(name);
  if (!v) return std::nullopt;
  if (check(*v)) return v;
  ost_loginfo(kTag, "%s \"%s\" from the DHCP server dropped", name, peer_shown(*v).c_str());
  return std::nullopt;
}

// The lease, every value checked: nullopt where absent or unfit.
struct Lease {
  std::optional<std::string> iface, ip, subnet, router, dns, domain, lease;
};

Lease read_lease() {
  Lease l;
  l.iface = checked("interface", [](const std::string &s) { return peer_ifname(s); });
  l.ip = checked("ip", [](const std::string &s) { return peer_ipv4(s); });
  l.subnet = checked("subnet", [](const std::string &s) { return peer_netmask(s); });
  // udhcpc lists every router; the first one is the gateway.
  if (auto r = env_value("router")) {
    std::vector<std::string> w = split_words(*r, " \t");
    if (!w.empty() && peer_ipv4(w[0]))
      l.router = w[0];
    else
      ost_loginfo(kTag, "router \"%s\" from the DHCP server dropped", peer_shown(*r).c_str());
  }
  if (auto d = env_value("dns")) l.dns = peer_dns_list(*d, kTag, "dns");
  l.domain = checked("domain", [](const std::string &s) { return peer_domain(s); });
  l.lease = checked("lease", [](const std::string &s) { return peer_number(s, 10); });
  return l;
}

bool tunnel_underlay(const std::string &proto) {
  return ((proto == "pptp" || proto == "pppoe_dual") && nvram_matchi("pptp_use_dhcp", 1)) ||
         (proto == "l2tp" && nvram_matchi("l2tp_use_dhcp", 1));
}

// A gateway for a route: a dotted address other than 0.0.0.0.
bool usable_gateway(const char *gw) { return peer_ipv4(gw) && strcmp(gw, "0.0.0.0") != 0; }

void host_routes_to_dns(const std::string &iface, const char *gw) {
  if (!usable_gateway(gw)) return;
  for (const std::string &d : get_dns_list(0)) route_host_add(iface.c_str(), d.c_str(), gw);
}

void keep_gateway_for_ipdown() {
  if (nvram_exists("wan_gateway"))
    nvram_set("wan_gateway_buf", nvram_safe_get("wan_gateway"));
  else
    nvram_unset("wan_gateway_buf");
}

// Resolves the tunnel server name into key, unless it comes out 0.0.0.0 or
// empty.
void resolve_server(const char *name_key, const char *ip_key) {
  char ip[64] = "";
  getIPFromName(nvram_safe_get(name_key), ip, sizeof ip);
  if (*ip && strcmp(ip, "0.0.0.0") != 0) nvram_set(ip_key, ip);
}

void lease_pptp_underlay(const std::string &iface) {
  const char *gw = nvram_safe_get("wan_gateway");
  dns_to_resolv();
  host_routes_to_dns(iface, gw);
  if (usable_gateway(gw)) route_add(iface.c_str(), 0, "0.0.0.0", gw, "0.0.0.0");
  keep_gateway_for_ipdown();
  resolve_server("pptp_server_name", "pptp_server_ip");
  const char *server = nvram_safe_get("pptp_server_ip");
  if (nvram_match("wan_gateway", "0.0.0.0") || nvram_match("wan_netmask", "0.0.0.0")) {
    const char *buf = nvram_safe_get("wan_gateway_buf");
    if (usable_gateway(buf)) route_host_add(iface.c_str(), server, buf);
  } else if (usable_gateway(gw)) {
    route_host_add(iface.c_str(), server, gw, nvram_safe_get("wan_netmask"));
  }
  install_saved_routes(kStaticRoutes, true);
}

void lease_l2tp_underlay(const std::string &iface) {
  const char *gw = nvram_safe_get("wan_gateway");
  dns_to_resolv();
  host_routes_to_dns(iface, gw);
  keep_gateway_for_ipdown();
  resolve_server("l2tp_server_name", "l2tp_server_ip");
  route_host_del(iface.c_str(), gw, nullptr);
  const char *buf = nvram_safe_get("wan_gateway_buf");
  if (usable_gateway(buf)) route_host_add(iface.c_str(), nvram_safe_get("l2tp_server_ip"), buf);
  install_saved_routes(kStaticRoutes, true);
  start_firewall();
  start_l2tp_boot();
}

void lease_heartbeat(const std::string &iface) {
  const char *gw = nvram_safe_get("wan_gateway");
  // Replaced in one kernel call: the router is never without a default
  // route, and keeps the old one when the new one cannot be installed.
  if (usable_gateway(gw)) wan_default_route(iface, gw);
  dns_to_resolv();
  start_firewall();
  stop_wland();
  start_wland();
  start_heartbeat_boot();
}

// Stores value under key when it differs; true when it did.
bool store_changed(const char *key, const std::string &value) {
  if (value == nvram_safe_get(key)) return false;
  nvram_set(key, value.c_str());
  return true;
}

uint64_t lease_seconds(const std::string &s) { return strtoull(s.c_str(), nullptr, 10); }

// The classless static routes of a lease: option 121 (staticroutes), else
// the older option 249 (msstaticroutes).
std::vector<ClasslessRoute> lease_classless_routes() {
  if (auto r = env_value("staticroutes")) return parse_classless_routes(*r, kTag);
  if (auto ms = env_value("msstaticroutes")) return parse_classless_routes(*ms, kTag);
  return {};
}

int dhcp_deconfig() {
  auto iface = checked("interface", [](const std::string &s) { return peer_ifname(s); });
  ifconfig(iface ? iface->c_str() : "", IFUP, "0.0.0.0", nullptr);
  write_lease_expiry(0);
  nvram_set("wan_ipaddr", "0.0.0.0");
  nvram_set("wan_netmask", "0.0.0.0");
  nvram_set("wan_gateway", "0.0.0.0");
  nvram_set("wan_get_dns", "");
  nvram_set("wan_lease", "0");
  remove_file("/tmp/get_lease_time");
  remove_file("/tmp/lease_time");
  // The lease's routes go with it, wherever they went.
  wan_routes_remove(kWanAll);
  remove_file(kStaticRoutes);
  return 0;
}

// The resolver files and the DNS server follow a new server list or domain
// at once (a renewal that changes nothing else runs no completion).
void resolver_follows_lease() {
  dns_to_resolv();
  start_dnsmasq();
}

int dhcp_update() {
  Lease l = read_lease();
  int changes = 0;
  bool resolver = false;
  const std::pair<const std::optional<std::string> *, const char *> fields[] = {
      {&l.ip, "wan_ipaddr"},     {&l.subnet, "wan_netmask"},    {&l.router, "wan_gateway"},
      {&l.dns, "wan_get_dns"},   {&l.domain, "wan_get_domain"}, {&l.lease, "wan_lease"}};
  for (const auto &[value, key] : fields) {
    if (!*value || !store_changed(key, **value)) continue;
    changes++;
    if (value == &l.dns || value == &l.domain) resolver = true;
  }
  if (l.lease) write_lease_expiry(lease_seconds(*l.lease));
  if (changes) set_host_domain_name();
  if (resolver) resolver_follows_lease();
  return 0;
}

}  // namespace

void write_lease_expiry(uint64_t seconds) {
  struct sysinfo info;
  memset(&info, 0, sizeof info);
  sysinfo(&info);
  // 64-bit: an infinite lease (0xffffffff seconds) must not wrap.
  uint64_t expires = static_cast<uint64_t>(info.uptime > 0 ? info.uptime : 0) + seconds;
  char text[32];
  snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(expires));
  if (write_file_atomic(kExpires, text, 0644) != 0) perror(kExpires);
}

void handle_dhcp_lease(void) {
  Lease l = read_lease();
  // Without its interface or address the event is no lease at all. It
  // still ends the wait of a tunnel start for the lease.
  if (!l.iface || !l.ip) {
    ost_loginfo(kTag, "lease without a valid interface or address ignored");
    nvram_set("dhcpc_done", "1");
    return;
  }
  nvram_unset("dhcpc_done");
  std::string iface = l.iface.value_or("");
  std::string proto = nvram_safe_get("wan_proto");
  bool underlay = tunnel_underlay(proto);

  if (proto == "iphone") stop_process("ipheth-loop", "IPhone Pairing Daemon");

  bool changed = false;
  // The WAN's own address or subnet changes: the routes the old one carried
  // go, wherever they went.
  bool readdressed = false;
  std::string held_ip, held_mask;
  if (l.ip) {
    readdressed = *l.ip != nvram_safe_get("wan_ipaddr");
    if (underlay)
      held_ip = *l.ip;
    else
      changed = readdressed;
    nvram_set("wan_ipaddr", l.ip->c_str());
  }
  if (l.subnet) {
    if (underlay) {
      held_mask = *l.subnet;
    } else {
      bool other = *l.subnet != nvram_safe_get("wan_netmask");
      readdressed = readdressed || other;
      changed = changed || other;
      nvram_set("wan_netmask", l.subnet->c_str());
    }
  }
  if (l.router) {
    changed = changed || *l.router != nvram_safe_get("wan_gateway");
    nvram_set("wan_gateway", l.router->c_str());
  }
  bool dns_changed = l.dns && store_changed("wan_get_dns", *l.dns);
  // A lease without a (valid) domain clears the one of an earlier lease.
  changed = store_changed("wan_get_domain", l.domain.value_or("")) || changed;
  if (l.lease) {
    nvram_set("wan_lease", l.lease->c_str());
    write_lease_expiry(lease_seconds(*l.lease));
  }

  // The classless static routes: checked against the router's own networks
  // (now that the lease's subnet is stored), kept as data, and the earlier
  // lease's routes that this one no longer holds removed.
  std::vector<ClasslessRoute> routes = acceptable_lease_routes(lease_classless_routes(), kTag);
  if (readdressed) wan_routes_remove(kWanGateway | kWanLease);
  wan_lease_routes_keep(routes, iface);
  save_classless_routes(kStaticRoutes, routes, iface);

  if (!changed) {
    // Nothing that needs the completion: the lease's routes are put in
    // (every renewal), and new DNS servers reach the resolver files.
    install_saved_routes(kStaticRoutes, true);
    if (dns_changed) resolver_follows_lease();
    nvram_set("dhcpc_done", "1");
    return;
  }

  // The firewall is not stopped here: its previous rules stay in place
  // until the rebuild at the end of the completion replaces them in one
  // load, so the WAN is never open while it is re-addressed.
  if (underlay)
    ifconfig(iface.c_str(), IFUP, held_ip.c_str(), held_mask.c_str());
  else
    ifconfig(iface.c_str(), IFUP, nvram_safe_get("wan_ipaddr"), nvram_safe_get("wan_netmask"));

  if (proto == "heartbeat")
    lease_heartbeat(iface);
  else if (proto == "pptp" && nvram_matchi("pptp_use_dhcp", 1))
    lease_pptp_underlay(iface);
  else if (proto == "l2tp" && nvram_matchi("l2tp_use_dhcp", 1))
    lease_l2tp_underlay(iface);
  else if (proto == "pppoe_dual" && nvram_matchi("pptp_use_dhcp", 1)) {
    dns_to_resolv();
    install_saved_routes(kStaticRoutes, true);
    start_firewall();
    launch_pppoe_dual(0);
  } else {
    start_wan_done(iface.c_str());
  }
  nvram_set("dhcpc_done", "1");
}

int configure_iptv_interface(void) {
  auto iface = checked("interface", [](const std::string &s) { return peer_ifname(s); });
  auto ip = checked("ip", [](const std::string &s) { return peer_ipv4(s); });
  auto subnet = checked("subnet", [](const std::string &s) { return peer_netmask(s); });
  if (!iface || !ip || !subnet) {
    ost_loginfo(kTag, "IPTV lease without interface, address or netmask ignored");
    return 0;
  }
  nvram_set("tvnicaddr", ip->c_str());
  // Up with broadcast and multicast; the kernel derives the broadcast
  // address (address | ~mask) from the mask.
  ifconfig(iface->c_str(), IFUP, ip->c_str(), subnet->c_str());
  save_classless_routes(kTvRoutes, acceptable_lease_routes(lease_classless_routes(), kTag), *iface);
  install_saved_routes(kTvRoutes, false);
  return 0;
}

extern "C" int dhcpc_main(int argc, char **argv) {
  if (check_action()) return -1;
  if (argc < 2 || !argv[1]) return kEinval;
  const char *ev = argv[1];
  if (strstr(ev, "deconfig")) {
    airbag_setpostinfo("dhcpc deconfig");
    return dhcp_deconfig();
  }
  if (strstr(ev, "bound")) {
    airbag_setpostinfo("dhcpc bound");
    handle_dhcp_lease();
    return 0;
  }
  if (strstr(ev, "renew")) {
    airbag_setpostinfo("dhcpc renew");
    handle_dhcp_lease();
    return 0;
  }
  if (strstr(ev, "update")) {
    airbag_setpostinfo("dhcpc update");
    return dhcp_update();
  }
  if (strstr(ev, "mbim")) {
    airbag_setpostinfo("dhcpc renew");
    // No firewall stop: the completion's rebuild replaces the rules whole.
    start_wan_done(nvram_safe_get("wan_ifname"));
    nvram_set("dhcpc_done", "1");
    return 0;
  }
  return kEinval;
}

extern "C" int dhcpc_tv_main(int argc, char **argv) {
  if (check_action()) return -1;
  if (argc < 2 || !argv[1]) return kEinval;
  const char *ev = argv[1];
  if (strstr(ev, "deconfig")) return 0;
  if (strstr(ev, "bound") || strstr(ev, "renew") || strstr(ev, "update"))
    return configure_iptv_interface();
  return kEinval;
}
