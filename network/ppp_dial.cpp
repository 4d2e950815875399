// Keeping PPP links up: the redial daemon (the `redial` program and its
// start), the forced dial of a demand link, the PPPoE stop, the dual-access
// PPPoE link, the multi-PPPoE connections and the heartbeat login client.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "network/events.h"
#include "network/wan.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"
#include "service/stop.h"

namespace {

constexpr const char *kRedialLink = "/tmp/ppp/redial";
// It holds the password: mode 0600 in the PPP directory (mode 0700), not in
// the world-writable /tmp.
constexpr const char *kBpaloginConf = "/tmp/ppp/bpalogin.conf";
constexpr int kDefaultRedialPeriod = 30;

// The heartbeat provider's regional login domains; their login server is
// kHeartbeatLabel in that domain.
constexpr const char *kHeartbeatDomains[] = {"nsw.bigpond.net.au", "vic.bigpond.net.au",
                                             "qld.bigpond.net.au", "sa.bigpond.net.au",
                                             "wa.bigpond.net.au"};
constexpr const char *kHeartbeatLabel = "sm-server";

void add(ConfFile &out, std::string_view line) { conf_line(out, line); }

std::string wan_port() {
  if (const char *sta = getSTA()) return sta;
  return nvram_safe_get("wan_ifname");
}

// The daemon that keeps the WAN of proto dialled (and redials by itself
// while it runs); nullptr for protocols without one.
const char *link_daemon(const std::string &proto) {
  if (proto == "l2tp") return "xl2tpd";
  if (proto == "heartbeat") return "bpalogin";
  if (proto == "3g") return nvram_match("3gdata", "sierradirectip") ? "udhcpc" : "pppd";
  if (proto == "pppoe" || proto == "pppoe_dual" || proto == "pptp" || proto == "pppoa")
    return "pppd";
  return nullptr;
}

}  // namespace

int redial_period() {
  // A period that is not a positive number would make the daemon's loop
  // spin (or its argument negative).
  auto p = parse_number(nvram_safe_get("ppp_redialperiod"), 1, 86400);
  return p ? static_cast<int>(*p) : kDefaultRedialPeriod;
}

// The redial daemon: every PERIOD seconds, when the WAN link is down and no
// daemon of its protocol is left to dial it, the WAN is brought up again
// (`service wan_redial start`).
extern "C" int redial_prog(int argc, char **argv) {
  auto given = argc > 1 ? parse_number(argv[1], 1, 86400) : std::nullopt;
  int period = given ? static_cast<int>(*given) : kDefaultRedialPeriod;
  for (;;) {
    sleep(static_cast<unsigned>(period));
    std::string proto = nvram_safe_get("wan_proto");
    const char *daemon = link_daemon(proto);
    // The link file: ip-up (or the heartbeat login) writes it.
    if (!daemon || f_exists("/tmp/ppp/link") || pidof(daemon) > 0) {
      ost_debug(1, "redial: %s up or dialling", proto.c_str());
      continue;
    }
    ost_loginfo("redial", "WAN link down and no %s running, redialling", daemon);
    eval_va(ROUTER_BINDIR "/service", "wan_redial", "start", nullptr);
    ost_debug(1, "redial: %s down, redialled", proto.c_str());
  }
}

extern "C" void start_redial(void) {
  if (pidof("redial") > 0) stop_redial();
  make_ppp_dir();
  make_symlink(ROUTER_BINDIR "/redial", kRedialLink);
  std::string period = std::to_string(redial_period());
  const char *argv[] = {kRedialLink, period.c_str(), nullptr};
  pid_t pid = 0;
  ost_logstart("ppp_redial", _evalpid(argv, nullptr, 0, &pid));
}

// Dials a demand link now: its first packet (to the peer) or the tunnel
// daemon's connect command.
extern "C" void start_force_to_dial(void) {
  std::string gw = nvram_safe_get("wan_gateway");
  sleep(1);
  std::string proto = nvram_safe_get("wan_proto");
  if (proto == "l2tp") {
    l2tp_dial(nvram_safe_get("l2tp_server_name"));
  } else if (proto == "heartbeat") {
    start_heartbeat_boot();
  } else if (is_ipv4(gw)) {
    const char *argv[] = {"ping", "-c", "1", gw.c_str(), nullptr};
    _evalpid(argv, nullptr, 3, nullptr);
  } else {
    ost_loginfo("pppd", "wan_gateway \"%s\" is no address, no packet to dial with",
                log_safe(gw, 64).c_str());
  }
}

extern "C" void stop_pppoe(void) {
  remove_file("/tmp/ppp/link");
  stop_process("pppd", "pppoe process");
  if (nvram_matchi("wan_vdsl", 1)) {
    std::string iface = nvram_safe_get("wan_iface");
    if (valid_ifname(iface)) {
      ifconfig(iface.c_str(), 0, nullptr, nullptr);
      eval_va("vconfig", "rem", iface.c_str(), nullptr);
    }
  }
}

// ---- dual-access PPPoE ----

void launch_pppoe_dual(int status) {
  std::string port = wan_port();
  stop_pppoe();
  stop_pptp();
  stop_l2tp();
  stop_pppoe_dual();
  if (nvram_matchi("pptp_use_dhcp", 0) && valid_ifname(port))
    ifconfig(port.c_str(), IFUP, nvram_safe_get("wan_ipaddr_static"),
             nvram_safe_get("wan_netmask_static"));
  std::string user = ppp_credential("ppp_username");
  std::string pass = ppp_credential("ppp_passwd");
  std::string nic = nvram_safe_get("wan_ifname");
  if (!ppp_settings_ok(user, pass, true)) return;
  if (!valid_ifname(nic)) {
    ost_loginfo("pppd", "no valid PPPoE port, PPP not started");
    return;
  }
  make_ppp_dir();
  // Only removes the VDSL VLANs: this link is never tagged.
  prepare_pppoe_nic(nic, true);
  if (write_ppp_file("/tmp/ppp/options.pppoe", pppoe_options(nic, user, pass, true)) != 0) {
    perror("/tmp/ppp/options.pppoe");
    return;
  }
  link_ppp_hooks();
  for (const char *f : {"/tmp/ppp/log", "/tmp/ppp/connect-log", "/tmp/ppp/set-pppoepid"})
    remove_file(f);
  stop_dhcpc();
  stop_pptp();
  stop_process("pppd", "daemon");
  start_pppmodules();
  log_eval_va("pppd", "file", "/tmp/ppp/options.pppoe", nullptr);
  if (status != 1) start_redial();
  std::string face = nvram_safe_get("pppoe_ifname");
  start_wan_done(face.c_str());
}

// ---- multi-PPPoE connections ----

namespace {

struct LinkKeys {
  const char *user, *pass, *demand, *service, *ac, *addr, *mask, *gw;
};
constexpr LinkKeys kLinkKeys[2] = {
    {"ppp_username", "ppp_passwd", "ppp_demand", "ppp_service", "ppp_ac", "wan_ipaddr",
     "wan_netmask", "wan_gateway"},
    {"ppp_username_1", "ppp_passwd_1", "ppp_demand_1", "ppp_service_1", "ppp_ac_1",
     "wan_ipaddr_1", "wan_netmask_1", "wan_gateway_1"}};

}  // namespace

// The option file of multi-PPPoE connection n (0 or 1) over port: pppd
// with the PPPoE plug-in, on ppp<n>. The credentials stay in this mode-0600
// file, off every command line.
ConfFile pppoe_link_options(int n, const std::string &port) {
  const LinkKeys &k = kLinkKeys[n];
  ConfFile o{.tag = "pppd"};
  add(o, "plugin /usr/lib/rp-pppoe.so");
  std::string plugin_opts;
  std::string svc = nvram_safe_get(k.service);
  std::string ac = nvram_safe_get(k.ac);
  if (!svc.empty()) plugin_opts += " rp_pppoe_service " + ppp_quote(svc);
  if (!ac.empty()) plugin_opts += " rp_pppoe_ac " + ppp_quote(ac);
  add(o, plugin_opts);
  add(o, "nic-" + port);
  add(o, format("unit %d", n));
  add(o, "user " + ppp_quote(ppp_credential(k.user)));
  add(o, "password " + ppp_quote(ppp_credential(k.pass)));
  int mtu = atoi(nvram_safe_get("wan_mtu"));
  if (mtu > 0) {
    add(o, format("mtu %d", mtu));
    add(o, format("mru %d", mtu));
  }
  for (const char *l : {"noipdefault", "noauth", "usepeerdns", "lcp-echo-interval 10",
                        "lcp-echo-failure 20", "nodetach"})
    add(o, l);
  // Connection attempts before pppd gives up: the redial period in steps
  // of 5 s, less the first; never negative (0: no limit).
  int tries = redial_period() / 5 - 1;
  add(o, format("maxfail %d", tries > 0 ? tries : 0));
  if (nvram_matchi(k.demand, 1)) {
    add(o, "demand");
    add(o, format("idle %d", atoi(nvram_safe_get("ppp_idletime")) * 60));
    add(o, format("10.112.112.%d:10.112.112.%d", 112 + 2 * n, 113 + 2 * n));
    add(o, "ipcp-accept-remote");
    add(o, "ipcp-accept-local");
  } else {
    add(o, "persist");
  }
  if (n == 0) add(o, "defaultroute");
  if (nvram_matchi("ppp_static", 1)) {
    std::string ip = nvram_safe_get("ppp_static_ip");
    if (is_ipv4(ip))
      add(o, ip + ":");
    else
      conf_refuse(o, "ppp_static_ip", ip);
  }
  return o;
}

void launch_pppoe_link(int n) {
  if (n != 0 && n != 1) return;
  const LinkKeys &k = kLinkKeys[n];
  std::string port = wan_port();
  std::string ifkey = format("pppoe_ifname%d", n);
  nvram_set(ifkey.c_str(), "");
  std::string user = ppp_credential(k.user);
  std::string pass = ppp_credential(k.pass);
  for (const auto &[key, value] :
       {std::pair{k.user, user}, {k.pass, pass}, {k.service, std::string(nvram_safe_get(k.service))},
        {k.ac, std::string(nvram_safe_get(k.ac))}}) {
    if (!ppp_value_ok(value)) {
      ost_loginfo("pppd", "%s holds a newline or control character, PPPoE link %d not started",
                  key, n);
      return;
    }
  }
  if (!valid_ifname(port)) {
    ost_loginfo("pppd", "no valid PPPoE port, PPPoE link %d not started", n);
    return;
  }
  make_ppp_dir();
  link_ppp_hooks();
  make_symlink(event_program_path(), "/tmp/ppp/set-pppoepid");
  for (const char *f : {"/tmp/ppp/log", "/tmp/ppp/options.pppoe", "/tmp/ppp/connect-errors"})
    remove_file(f);
  std::string file = format("/tmp/ppp/options.pppoe%d", n);
  if (write_ppp_file(file, pppoe_link_options(n, port)) != 0) {
    perror(file.c_str());
    return;
  }
  start_pppmodules();
  const char *argv[] = {"pppd", "file", file.c_str(), nullptr};
  pid_t pid = 0;
  if (_log_evalpid(argv, nullptr, 0, &pid) == 0 && pid > 0)
    nvram_set(format("pppoe_pid%d", n).c_str(), std::to_string(pid).c_str());
  if (nvram_matchi(k.demand, 1)) {
    std::string face = format("ppp%d", n);
    nvram_set(ifkey.c_str(), face.c_str());
    wait_demand_link(face.c_str(), k.addr, k.mask, k.gw);
    start_wan_done(face.c_str());
    if (nvram_match("action_service", "start_pppoe") ||
        nvram_match("action_service", "start_pppoe_1")) {
      sleep(3);
      start_force_to_dial();
      nvram_unset("action_service");
    }
  }
}

// ---- heartbeat login ----

std::pair<std::string, std::string> heartbeat_server() {
  std::string ip = nvram_safe_get("hb_server_ip");
  if (!ip.empty() && ip != "0.0.0.0") return {ip, ""};
  std::string domain = nvram_safe_get("wan_get_domain");
  for (const char *d : kHeartbeatDomains)
    if (domain == d) return {kHeartbeatLabel, domain};
  ost_loginfo("heartbeat", "Can't find HB server from domain! Use gateway.");
  return {nvram_safe_get("wan_gateway"), ""};
}

// The login client's file; left_out names what was refused.
ConfFile bpalogin_conf(const std::string &server, const std::string &domain) {
  ConfFile c{.tag = "heartbeat"};
  std::string user = nvram_safe_get("ppp_username");
  std::string pass = nvram_safe_get("ppp_passwd");
  for (const auto &[key, value] : {std::pair{"ppp_username", user}, {"ppp_passwd", pass}})
    if (!is_conf_text(value)) conf_refuse(c, key, value);
  if (!c.left_out.empty()) return c;
  conf_linef(c, "username %s", user.c_str());
  conf_linef(c, "password %s", pass.c_str());
  conf_linef(c, "authserver %s", server.c_str());
  if (!domain.empty()) conf_linef(c, "authdomain %s", domain.c_str());
  for (const char *l : {"localport 5050", "logging syslog", "debuglevel 2",
                        "minheartbeatinterval 60", "maxheartbeatinterval 420",
                        "connectedprog hb_connect", "disconnectedprog hb_disconnect"})
    add(c, l);
  return c;
}

void launch_heartbeat(int redial) {
  if (!nvram_match("wan_proto", "heartbeat")) return;
  ost_debug(2, "hb_server_ip[%s] wan_get_domain[%s]",
            log_safe(nvram_safe_get("hb_server_ip"), 64).c_str(),
            log_safe(nvram_safe_get("wan_get_domain"), 64).c_str());
  auto [server, domain] = heartbeat_server();
  if (!is_ipv4(server) && !is_domain(server)) {
    ost_loginfo("heartbeat", "login server \"%s\" is no address, not connecting",
                log_safe(server, 64).c_str());
    return;
  }
  std::string name = domain.empty() ? server : server + "." + domain;
  nvram_set("hb_server_name", name.c_str());
  ost_loginfo("heartbeat", "Connecting to HB server [%s]", name.c_str());
  ConfFile conf = bpalogin_conf(server, domain);
  if (!conf.left_out.empty()) {
    ost_loginfo("heartbeat", "%s not written, login client not started", kBpaloginConf);
    return;
  }
  make_ppp_dir();
  if (conf_write(conf, kBpaloginConf, 0600) != 0) {
    ost_loginfo("heartbeat", "Can't write %s", kBpaloginConf);
    perror(kBpaloginConf);
    return;
  }
  if (f_exists("/tmp/hb_connect_success"))
    log_eval_va("bpalogin", "-c", kBpaloginConf, "-t", nullptr);
  else
    log_eval_va("bpalogin", "-c", kBpaloginConf, nullptr);
  if (!nvram_matchi("ppp_demand", 1) && redial != 1) start_redial();
}

extern "C" void start_heartbeat_boot(void) { launch_heartbeat(0); }
extern "C" void start_heartbeat_redial(void) { launch_heartbeat(1); }
