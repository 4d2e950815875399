// The WAN completion (wan_done): once the WAN interface has its address it
// replaces the default route, sets up IPv6, installs the static routes,
// restarts what depends on the WAN address, rebuilds the firewall and marks
// the WAN up. stop_wan is its reverse; start_wan_service its last step.
#include <arpa/inet.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "network/events.h"
#include "network/ipv6.h"
#include "network/lan.h"
#include "network/routes.h"
#include "network/wan.h"
#include "platform/bridge.h"
#include "platform/nvram.h"
#include "platform/private_dir.h"
#include "platform/utils.h"
#include "service/ops.h"

void run_custom_scripts(const char *pattern) __attribute__((weak));

namespace {

constexpr const char *kUptime = "/tmp/.wanuptime";
constexpr int kWanLed = 4;
// Deleting the default routes of an interface stops at the first failure;
// this bounds it should the kernel keep answering yes.
constexpr int kMaxRouteDeletes = 8;

bool usable_gateway(const std::string &gw) { return peer_ipv4(gw) && gw != "0.0.0.0"; }

// The default routes of another interface than the one that now carries
// the WAN (the L2TP underlay, the second PPPoE link).
void del_default_routes(const std::string &ifname, const std::string &wan) {
  if (!valid_ifname(ifname) || ifname == wan) return;
  for (int i = 0; i < kMaxRouteDeletes; i++)
    if (route_del(ifname.c_str(), 0, nullptr, nullptr, nullptr) != 0) break;
}

std::string companion(const char *name) { return std::string(ROUTER_BINDIR) + "/" + name; }

void service_f(const char *verb, const char *name) {
  eval_va(companion(verb).c_str(), name, "-f", nullptr);
}

// accept_ra 2 (router advertisements taken even while forwarding).
void accept_ra(const std::string &ifname) {
  if (!peer_ifname(ifname)) return;
  writeprocsys(("net/ipv6/conf/" + ifname + "/accept_ra").c_str(), "2");
}

// The LAN's IPv6 address: ipv6_addr in canonical form, else ipv6_prefix
// with its last 16 bits set to 1; "" when neither is an address.
std::string lan_ipv6_address() {
  struct in6_addr a;
  char text[INET6_ADDRSTRLEN];
  const char *addr = nvram_safe_get("ipv6_addr");
  if (*addr) {
    if (strlen(addr) < INET6_ADDRSTRLEN && inet_pton(AF_INET6, addr, &a) == 1)
      return inet_ntop(AF_INET6, &a, text, sizeof text) ? text : "";
    return "";
  }
  const char *prefix = nvram_safe_get("ipv6_prefix");
  if (!*prefix || strlen(prefix) >= INET6_ADDRSTRLEN || inet_pton(AF_INET6, prefix, &a) != 1)
    return "";
  a.s6_addr[14] = 0;
  a.s6_addr[15] = 1;
  return inet_ntop(AF_INET6, &a, text, sizeof text) ? text : "";
}

void ipv6_default_route(const std::string &dev) {
  if (peer_ifname(dev)) eval_va("ip", "route", "add", "::/0", "dev", dev.c_str(), "metric", "2048", nullptr);
}

// The global IPv6 addresses of the interfaces this set-up gives addresses
// again: the LAN (native, 6in4) or the ones the DHCPv6 client splits the
// delegated prefix over. The provider's addresses on the WAN stay.
void flush_readdressed(const std::string &type, const std::string &lan) {
  std::vector<std::string> devs;
  if (type == "ipv6native" || type == "ipv6in4") devs.push_back(lan);
  if (type == "ipv6pd") devs = dhcp6c_prefix_interfaces();
  for (const auto &d : devs)
    if (valid_ifname(d)) eval_va("ip", "-6", "addr", "flush", "dev", d.c_str(), "scope", "global", nullptr);
}

void setup_ipv6(const std::string &ifname, bool disabled) {
  std::string type = nvram_safe_get("ipv6_typ");
  std::string lan = nvram_safe_get("lan_ifname");
  flush_readdressed(type, lan);
  std::string ra_if = disabled ? lan : ifname;
  if (type == "ipv6native") {
    accept_ra(ra_if);
    std::string addr = lan_ipv6_address();
    int len = nvram_geti("ipv6_pf_len");
    if (len == 0) len = 64;
    if (!addr.empty() && len > 0 && len <= 128 && peer_ifname(lan))
      eval_va("ip", "-6", "addr", "add", (addr + "/" + std::to_string(len)).c_str(), "dev",
              lan.c_str(), nullptr);
    ipv6_default_route(ra_if);
  } else if (type == "ipv6pd") {
    accept_ra(ifname);
    service_f("stopservice", "dhcp6c");
    service_f("startservice", "dhcp6c");
    ipv6_default_route(ra_if);
  } else if (type == "ipv6in4") {
    ipv6_tunnel_down(ifname.c_str());
    ipv6_tunnel_up(ifname.c_str());
  }
  service_f("stopservice", "dhcp6s");
  service_f("startservice", "dhcp6s");
}

bool parse4(const char *s, uint32_t &out) {
  auto a = s ? parse_ipv4(s) : std::nullopt;
  if (a) out = *a;
  return a.has_value();
}

// The WAN address lies in the LAN's network (or the LAN address in the
// WAN's): the board signals the conflict.
void address_conflict(const std::string &wan_ip, bool disabled) {
  uint32_t w, wm, l, lm;
  if (disabled || !parse4(wan_ip.c_str(), w) || w == 0) return;
  if (!parse4(nvram_safe_get("lan_ipaddr"), l)) return;
  bool have_lm = parse4(nvram_safe_get("lan_netmask"), lm);
  bool have_wm = parse4(nvram_safe_get("wan_netmask"), wm);
  if ((have_lm && (w & lm) == (l & lm)) || (have_wm && (w & wm) == (l & wm)))
    eval_va("ledtool", "5", nullptr);
}

void pptp_custom_ipup() {
  const char *script = nvram_safe_get("pptp_customipup");
  if (!*script) return;
  make_private_dir("/tmp/ppp", 0700);
  const char *path = "/tmp/ppp/sh_pptp_customipup";
  if (write_file_atomic(path, script, 0744) != 0) {
    perror(path);
    return;
  }
  eval_va(path, nullptr);
}

void write_uptime() {
  struct sysinfo info;
  memset(&info, 0, sizeof info);
  if (sysinfo(&info) != 0) return;
  char text[24];
  snprintf(text, sizeof text, "%u", static_cast<unsigned>(info.uptime));
  // Written whole; skipped (logged) when it cannot be.
  if (write_file_atomic(kUptime, text, 0644) != 0) perror(kUptime);
}

void tunnel_broker_update(const std::string &ifname) {
  std::string url = nvram_safe_get("ipv6_tun_upd_url");
  if (!url.empty() && peer_text(url, 1024)) {
    // Bounded: the broker may not answer; "--" keeps the URL a URL.
    const char *argv[] = {"wget", "-T", "20", "-O", "/tmp/tunnelstat", "--", url.c_str(), nullptr};
    _evalpid(argv, nullptr, 30, nullptr);
  }
  if (nvram_matchi("wshaper_enable", 1)) {
    ipv6_tunnel_down(ifname.c_str());
    ipv6_tunnel_up(ifname.c_str());
  }
}

}  // namespace

void start_wan_done(const char *ifname_arg) {
  if (nvram_matchi("wan_testmode", 1)) {
    fputs("[WAN IF] testmode: skipping wan_done\n", stderr);
    return;
  }
  std::string ifname = ifname_arg && valid_ifname(ifname_arg) ? ifname_arg : "";
  std::string proto = nvram_safe_get("wan_proto");
  bool disabled = proto == "disabled";

  // Default route. An unset or empty gateway counts as 0.0.0.0. The new
  // route replaces the old one in one kernel call (a gateway outside the
  // subnet gets its on-link route first), so no event leaves the router
  // without a default route: when the new one cannot be installed, the old
  // one stays and the reason is logged.
  std::string gw = proto == "pptp" ? nvram_safe_get("pptp_get_ip") : nvram_safe_get("wan_gateway");
  if (gw.empty()) gw = "0.0.0.0";
  if (!disabled && usable_gateway(gw) && !ifname.empty()) {
    bool retry = (proto == "pppoe" || proto == "pppoa" || proto == "pppoe_dual") &&
                 nvram_matchi("ppp_demand", 1);
    int rc = -1;
    for (int attempt = 1; attempt <= (retry ? 6 : 1); attempt++) {
      if ((rc = wan_default_route(ifname, gw)) == 0) break;
      if (attempt < (retry ? 6 : 1)) sleep(1);
    }
    if (rc == 0) {
      if (proto == "l2tp") del_default_routes(nvram_safe_get("wan_ifname"), ifname);
      if ((proto == "pppoe" || proto == "pppoe_dual") && check_wan_link(1))
        del_default_routes(nvram_safe_get("wan_ifname_1"), ifname);
    }
  } else if (!disabled && gw != "0.0.0.0") {
    ost_loginfo("wan", "gateway \"%s\" is not an address, default route kept",
                peer_shown(gw).c_str());
  }

  // Host routes of the tunnels.
  const char *wan_iface = nvram_safe_get("wan_iface");
  if (proto == "pptp") {
    route_host_del(wan_iface, nvram_safe_get("wan_gateway"), nullptr);
    route_host_del(wan_iface, nvram_safe_get("pptp_server_ip"), nullptr);
    route_host_add(wan_iface, nvram_safe_get("pptp_get_ip"), nullptr);
  } else if (proto == "l2tp") {
    route_host_del(wan_iface, nvram_safe_get("wan_gateway"), nullptr);
    route_host_add(wan_iface, nvram_safe_get("l2tp_get_ip"), nullptr);
    if (nvram_matchi("l2tp_use_dhcp", 1))
      route_host_add(nvram_safe_get("wan_ifname"), nvram_safe_get("l2tp_server_ip"),
                     nvram_safe_get("wan_gateway_buf"));
  }

  dns_to_resolv();
  if (!nvram_matchi("ipv6_enable", 0)) setup_ipv6(ifname, disabled);
  start_set_routes();

  stop_upnpd();
  stop_zebra();
  start_zebra();
  start_upnpd();
  stop_wland();
  start_wland();

  if (proto == "pptp") pptp_custom_ipup();
  const char *lan = nvram_safe_get("lan_ifname");
  if (*lan) br_set_stp_state(lan, getBridgeSTP(lan));

  std::string wan_ip = get_wan_ipaddr();
  address_conflict(wan_ip, disabled);

  if (run_custom_scripts) run_custom_scripts(".ipup");
  led_control(kWanLed, 1);
  if (!disabled) {
    led_control(kWanLed, 0);
    ost_loginfo("wan", "WAN is up. IP: %s", wan_ip.c_str());
    if (proto == "3g") {
      stop_redial();
      start_redial();
    }
  }
  write_uptime();
  nvram_set("wan_iface", nvram_safe_get("wan_ifname"));

  restart_dnsmasq();
  stop_openvpn_wandone();
  start_openvpn();
  stop_openvpnserverwan();
  start_openvpnserverwan();
  stop_dhcpfwd();
  start_dhcpfwd();
  stop_radvd();
  start_radvd();

  if ((!nvram_matchi("dtag_vlan8", 1) && !nvram_matchi("dtag_bng", 1)) ||
      nvram_matchi("wan_vdsl", 0))
    stop_igmprt();
  start_igmprt();

  start_duallink();
  start_firewall();

  if (nvram_matchi("ipv6_enable", 1) && nvram_match("ipv6_typ", "ipv6in4"))
    tunnel_broker_update(ifname);
  start_wan_service();
  nvram_set("wanup", "1");
}

extern "C" void start_wan_service(void) {
  stop_process_monitor();
  stop_ddns();
  start_process_monitor();
  start_ddns();
}

extern "C" void stop_wan(void) {
  std::string face = safe_get_wan_face();
  nvram_set("wanup", "0");
  led_control(kWanLed, 1);
  remove_file(kUptime);

  stop_openvpnserverwan();
  stop_openvpn_wandone();
  stop_dhcpfwd();

  if (nvram_match("3gdata", "sierradirectip"))
    eval_va("comgt", "-d", nvram_safe_get("3gcontrol"), "-s", "/etc/comgt/hangup-dip.comgt",
            nullptr);
  else if (nvram_match("3gdata", "mbim"))
    ost_system("/jffs/bin/stop-mbim.sh");

  stop_firewall();
  ipv6_tunnel_down(face.c_str());

  stop_pppoe();
  stop_pppoe_dual();
  stop_l2tp();
  stop_dhcpc();
  stop_heartbeat();
  stop_pptp();
  stop_ntpc();
  stop_redial();
  // The routes the WAN installed go with it, whatever device they went to;
  // the lease's saved routes are not put back by a later route set-up.
  wan_routes_remove(kWanAll);
  remove_file("/tmp/udhcpstaticroutes");

  nvram_set("wan_get_dns", "");
  nvram_set("pppd_pppifname", "");

  if (valid_ifname(face)) ifconfig(face.c_str(), 0, nullptr, nullptr);
}
