// WAN bring-up: prepares the WAN port (MAC address, MTU, transmit queue) and
// hands over to the protocol's branch. The connection completes later, in the
// WAN completion, from here (fixed addresses, demand links) or from the
// address events the DHCP client and the PPP daemon report.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "network/lan.h"
#include "network/routes.h"
#include "network/wan.h"
#include "platform/board.h"
#include "platform/bridge.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"
#include "service/stop.h"

namespace {

bool is(const std::string &a, const char *b) { return a == b; }

// Protocols whose port is the physical WAN port rather than the WAN
// interface.
bool port_protocol(const std::string &proto) {
  return is(proto, "pppoe") || is(proto, "pppoe_dual") || is(proto, "pptp") ||
         is(proto, "l2tp");
}

// The physical WAN port: the station interface when one is configured.
std::string wan_port() {
  if (const char *sta = getSTA()) return sta;
  return nvram_safe_get("wan_ifname");
}

// MAC text plus n (MAC_ADD n times), "" when it is not a MAC address.
std::string mac_add(const std::string &mac, int n) {
  char buf[32];
  snprintf(buf, sizeof buf, "%s", mac.c_str());
  for (int i = 0; i < n; i++)
    if (MAC_ADD(buf) != 0) return "";
  return buf;
}

// Six bytes of a MAC text; false when it is not one.
bool ether_atoe(const std::string &text, unsigned char out[6]) {
  unsigned b[6];
  if (!is_mac(text) || sscanf(text.c_str(), "%2x%*c%2x%*c%2x%*c%2x%*c%2x%*c%2x", &b[0], &b[1], &b[2],
                              &b[3], &b[4], &b[5]) != 6)
    return false;
  for (int i = 0; i < 6; i++) out[i] = static_cast<unsigned char>(b[i]);
  return true;
}

// The WAN MAC address, as text.
std::string choose_wan_mac(const std::string &dev, const std::string &proto) {
  std::string clone = nvram_safe_get("def_hwaddr");
  if (nvram_matchi("mac_clone_enable", 1) && !clone.empty() && clone != "00:00:00:00:00:00")
    return clone;
  const char *wifi = getSTA();
  if (!wifi) wifi = getWET();
  if (wifi && (dev == wifi || port_protocol(proto))) {
    if (nvram_matchi("port_swap", 1)) {
      if (!nvram_empty("et1macaddr")) return mac_add(nvram_safe_get("et1macaddr"), 2);
      return mac_add(nvram_safe_get("et0macaddr"), 3);
    }
    return mac_add(getSystemMac(), 2);
  }
  char buf[32] = "";
  derive_wan_hwaddr(buf);
  return buf;
}

// The configured MTU of a port, as a number (0 when unknown).
int configured_mtu(const std::string &dev) { return getMTU(dev.c_str()); }

void store_hwaddr(const std::string &ifname) {
  std::string mac = get_hwaddr(ifname.c_str());
  if (!mac.empty()) nvram_set("wan_hwaddr", mac.c_str());
}

void branch_static(const std::string &wan_face) {
  ifconfig(wan_face.c_str(), IFUP, nvram_safe_get("wan_ipaddr"), nvram_safe_get("wan_netmask"));
  start_wan_done(wan_face.c_str());
  log_eval_va("gratarp", wan_face.c_str(), nullptr);
}

void branch_pppoe(int status, const std::string &port) {
  std::string user = ppp_credential("ppp_username");
  std::string pass = ppp_credential("ppp_passwd");
  if (!ppp_settings_ok(user, pass, true)) return;
  if (!valid_ifname(port)) {
    ost_loginfo("pppd", "no valid PPPoE port, PPP not started");
    return;
  }
  make_ppp_dir();
  std::string nic = prepare_pppoe_nic(port, false);
  // An option file that cannot be written is not fatal: pppd then reports.
  write_ppp_file("/tmp/ppp/options.pppoe", pppoe_options(nic, user, pass, false));
  link_ppp_hooks();
  for (const char *f : {"/tmp/ppp/log", "/tmp/ppp/connect-log", "/tmp/ppp/set-pppoepid"})
    remove_file(f);
  stop_dhcpc();
  stop_pptp();
  stop_process("pppd", "PPP daemon");
  start_pppmodules();
  log_eval_va("pppd", "file", "/tmp/ppp/options.pppoe", nullptr);
  demand_or_redial(status, "start_pppoe");
}

void set_tvnicfrom() {
  if (nvram_matchi("pptp_iptv", 1))
    nvram_set("tvnicfrom", getSTA() ? getSTA() : nvram_safe_get("wan_iface"));
  else
    nvram_unset("tvnicfrom");
}

// The underlay of a tunnel learns its address by DHCP; the DHCP event then
// starts the tunnel.
void dhcp_underlay(const std::string &port) {
  nvram_set("wan_get_dns", "");
  launch_dhcpc(port.c_str(), nullptr, nullptr);
}

void branch_pppoe_dual(int status, const std::string &port) {
  set_tvnicfrom();
  if (nvram_matchi("pptp_use_dhcp", 1)) {
    dhcp_underlay(port);
    return;
  }
  std::string iface = getSTA() ? getSTA() : nvram_safe_get("wan_iface");
  std::string gw = nvram_safe_get("pptp_wan_gateway_static");
  if (gw.empty()) gw = "0.0.0.0";
  ifconfig(iface.c_str(), IFUP, nvram_safe_get("wan_ipaddr_static"),
           nvram_safe_get("wan_netmask_static"));
  dns_to_resolv();
  for (const auto &dns : wan_dns_servers()) route_host_add(iface.c_str(), dns.c_str(), gw.c_str());
  route_del(iface.c_str(), 0, "0.0.0.0", gw.c_str(), "0.0.0.0");
  start_firewall();
  launch_pppoe_dual(status);
}

}  // namespace

// A tunnel's WAN port without DHCP: its fixed address, and the server's
// address resolved through the tunnel gateway (host routes to the DNS
// servers and a default route only for the look-up). proto names the keys:
// <proto>_wan_gateway, <proto>_server_name, <proto>_server_ip.
void address_tunnel_port(const std::string &port, const char *proto) {
  // An unset gateway is the same as "0.0.0.0": none.
  std::string gw = nvram_safe_get(format("%s_wan_gateway", proto).c_str());
  if (gw.empty()) gw = "0.0.0.0";
  ifconfig(port.c_str(), IFUP, nvram_safe_get("wan_ipaddr"), nvram_safe_get("wan_netmask"));
  dns_to_resolv();
  std::vector<std::string> dns = wan_dns_servers();
  for (const auto &d : dns) route_host_add(port.c_str(), d.c_str(), gw.c_str());
  route_add(port.c_str(), 0, "0.0.0.0", gw.c_str(), "0.0.0.0");
  char server[64] = "";
  getIPFromName(nvram_safe_get(format("%s_server_name", proto).c_str()), server, sizeof server);
  route_del(port.c_str(), 0, "0.0.0.0", gw.c_str(), "0.0.0.0");
  for (const auto &d : dns) route_host_del(port.c_str(), d.c_str(), gw.c_str());
  nvram_set(format("%s_server_ip", proto).c_str(), server);
  // A server name that did not resolve leaves server "": no route.
  if (gw != "0.0.0.0") route_host_add(port.c_str(), server, gw.c_str());
}

namespace {

void branch_pptp(int status, const std::string &port) {
  set_tvnicfrom();
  stop_dhcpc();
  stop_pppoe();
  stop_vpn_modules();
  std::string user = ppp_credential("ppp_username");
  std::string pass = ppp_credential("ppp_passwd");
  if (!ppp_settings_ok(user, pass, false)) return;
  if (status != 1) {
    start_pppmodules();
    insmod("gre pptp");
    write_pptp_options(nvram_safe_get("pptp_server_name"), user.c_str());
    make_ppp_dir();
    if (write_ppp_secrets(user, pass) != 0) return;
    if (writeprocsysnet("ipv4/ip_forward", "1") != 0) perror("/proc/sys/net/ipv4/ip_forward");
  }
  nvram_set("pptp_ifname", port.c_str());
  if (nvram_matchi("pptp_use_dhcp", 1)) {
    nvram_set("wan_get_dns", "");
    nvram_unset("dhcpc_done");
    launch_dhcpc(port.c_str(), nullptr, nullptr);
    for (int i = 0; i < 60 && !nvram_matchi("dhcpc_done", 1); i++) sleep(1);
    stop_dhcpc();
    write_pptp_options(nvram_safe_get("pptp_server_ip"), user.c_str());
  } else {
    address_tunnel_port(port, "pptp");
  }
  // The option file comes from the PPP-links part; without it pppd would
  // only fail on a missing file, so the link is left down and said so.
  if (!f_exists("/tmp/ppp/options.pptp")) {
    ost_loginfo("pptp", "/tmp/ppp/options.pptp not written, pppd not started");
  } else {
    const char *argv[] = {"pppd", "file", "/tmp/ppp/options.pptp", nullptr};
    _log_evalpid(argv, nullptr, 0, nullptr);
    if (nvram_matchi("ppp_demand", 1)) {
      if (nvram_match("action_service", "start_pptp") ||
          nvram_match("action_service", "start_l2tp")) {
        start_force_to_dial();
        nvram_unset("action_service");
      } else {
        log_eval_va("listen", nvram_safe_get("lan_ifname"), nullptr);
      }
    }
  }
  stop_wland();
  // The rebuild replaces the rule set in one load; stopping the firewall
  // first would leave the router open in between.
  start_firewall();
  start_wland();
}

void branch_l2tp(int status, const std::string &port) {
  set_tvnicfrom();
  if (nvram_matchi("l2tp_use_dhcp", 1))
    dhcp_underlay(port);
  else
    launch_l2tp(status);
}

}  // namespace

void normalise_wan_mtu(const std::string &proto) {
  int mtu = nvram_geti("wan_mtu");
  auto clamp = [mtu](int lo, int hi) {
    if (mtu > hi)
      nvram_seti("wan_mtu", hi);
    else if (mtu < lo)
      nvram_seti("wan_mtu", lo);
  };
  if (is(proto, "pppoe") || is(proto, "pppoe_dual")) {
    if (nvram_matchi("mtu_enable", 0)) {
      nvram_seti("mtu_enable", 1);
      nvram_seti("wan_mtu", 1492);
    } else {
      clamp(576, 1492);
    }
  } else if (is(proto, "pptp") || is(proto, "l2tp")) {
    clamp(1200, 1460);
  } else if (nvram_matchi("mtu_enable", 0)) {
    nvram_seti("wan_mtu", 1500);
  } else if (mtu < 576) {
    nvram_seti("wan_mtu", 576);
  }
}

void start_wan(int status) {
  std::string wan_face = safe_get_wan_face();
  std::string proto = nvram_safe_get("wan_proto");

  if (const char *sta = getSTA()) {
    for (int i = 0; i < 10 && !ifexists(sta); i++) sleep(1);
  }
  rmmod("n_hdlc");
  std::string port = wan_port();
  if (wan_face != "wwan0") {
    set_allmulti(port.c_str());
    set_promisc(port.c_str());
  }
  start_firewall();
  if (nvram_matchi("wan_testmode", 1)) {
    fputs("[SERVICE WAN] testmode\n", stderr);
    status = 0;
  }
  if ((nvram_invmatchi("dtag_vlan8", 1) && nvram_matchi("dtag_bng", 1)) ||
      nvram_matchi("wan_vdsl", 0))
    stop_igmprt();

  // The interface requests below are the platform's (it opens its own
  // socket for each), so there is no socket to open and fail here.
  std::string dev = port_protocol(proto) ? port : wan_face;
  ifconfig(dev.c_str(), 0, nullptr, nullptr);

  std::string mac = choose_wan_mac(dev, proto);
  unsigned char bytes[6] = {0, 0, 0, 0, 0, 0};
  bool parsed = ether_atoe(mac, bytes);
  if (!is(proto, "disabled")) {
    bool zero = true;
    for (unsigned char b : bytes) zero = zero && b == 0;
    if (!parsed || zero) {
      errno = EINVAL;
      perror("Write WAN mac fail : \n");
    } else if (!getSTA() && !getWET() && wan_face != "br0" && wan_face != "wwan0") {
      ifconfig(dev.c_str(), 0, nullptr, nullptr);
      set_hwaddr(dev.c_str(), mac.c_str());
    }
  }

  normalise_wan_mtu(proto);
  int mtu;
  if (port_protocol(proto)) {
    mtu = configured_mtu(dev);
  } else {
    mtu = nvram_geti("wan_mtu");
    if (mtu == 1500) mtu = configured_mtu(dev);
  }
  if (mtu > 0) set_mtu(dev.c_str(), mtu);
  set_txqueuelen(wan_face.c_str(), getTXQ(wan_face.c_str()));

  if (is(proto, "disabled")) {
    store_hwaddr(dev);
    start_wan_done(wan_face.c_str());
    return;
  }
  ifconfig(dev.c_str(), IFUP, nullptr, nullptr);
  if (nvram_match("wl0_mode", "infra")) {
    eval_va("wl", "infra", "0", nullptr);
    eval_va("wl", "ssid", nvram_safe_get("wl0_ssid"), nullptr);
  }
  set_host_domain_name();
  nvram_set("pppd_pppifname", "");
  nvram_set("3gdata", "");

  if (is(proto, "dhcp") || is(proto, "dhcp_auth") || is(proto, "heartbeat"))
    launch_dhcpc(wan_face.c_str(), nullptr, nullptr);
  else if (is(proto, "pppoe"))
    branch_pppoe(status, port);
  else if (is(proto, "pppoe_dual"))
    branch_pppoe_dual(status, port);
  else if (is(proto, "pptp"))
    branch_pptp(status, port);
  else if (is(proto, "l2tp"))
    branch_l2tp(status, port);
  else if (is(proto, "3g"))
    start_wan_3g(status);
  else
    branch_static(wan_face);

  store_hwaddr(wan_face.rfind("ppp", 0) == 0 ? nvram_safe_get("wan_ifname") : wan_face);
  if (is(proto, "l2tp")) {
    // No default route through the WAN interface may be left; bounded so a
    // route call that keeps succeeding cannot hang the start.
    for (int i = 0; i < 64; i++)
      if (route_del(safe_get_wan_face().c_str(), 0, nullptr, nullptr, nullptr) != 0) break;
  }
  br_set_stp_state("br0", getBridgeSTP("br0"));
}

extern "C" void start_wan_boot(void) { start_wan(0); }
extern "C" void start_wan_redial(void) { start_wan(1); }
