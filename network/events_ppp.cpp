// The PPP daemon's ip-up and ip-down, the multi-PPPoE daemon's lost
// connection and the heartbeat login client's login and logout. Values from
// the PPP peer are copied without blanks and checked before they are stored
// or used.
#include <cstdint>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "network/events.h"
#include "network/routes.h"
#include "network/wan.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"
#include "service/stop.h"

void run_custom_scripts(const char *pattern) __attribute__((weak));

namespace {

constexpr const char *kLink = "/tmp/ppp/link";
constexpr const char *kTag = "pppd";
constexpr int kEinval = 22;
// Before this time (2004-06-21) the clock has not been set.
constexpr time_t kClockUnset = 1087818159;

// Appends text to a file (written whole: temporary file and rename); 0, or
// the error number after perror naming the file.
int append_file(const char *path, const std::string &text) {
  std::string old = read_file(path).value_or("");
  errno = 0;
  if (write_file_atomic(path, old + text, 0644) == 0) return 0;
  int err = errno ? errno : EIO;
  perror(path);
  return err;
}

// A PPP environment value that passes check; nullopt when absent or unfit
// (logged).
template <class Check>
std::optional<std::string> ppp_env(const char *name, Check check) {
  char buf[128];
  if (!copy_env_value(buf, name)) return std::nullopt;
  if (check(std::string_view(buf))) return std::string(buf);
  ost_loginfo(kTag, "%s \"%s\" from the PPP peer dropped", name, peer_shown(buf).c_str());
  return std::nullopt;
}

bool usable_gateway(const std::string &gw) { return peer_ipv4(gw) && gw != "0.0.0.0"; }

// "route del default", then "route add default gw GW".
void replace_default_route(const char *gw) {
  route_del(nullptr, 0, nullptr, nullptr, nullptr);
  route_add(nullptr, 0, "0.0.0.0", gw, "0.0.0.0");
}

// Runs iptables with the rule unless the rule is there already (-C), so a
// rule is never inserted twice by repeated events.
void iptables_once(const char *table, const char *op, const std::vector<std::string> &rule) {
  std::vector<std::string> check = {"iptables", "-t", table, "-C"};
  check.insert(check.end(), rule.begin(), rule.end());
  if (eval_argv(check) == 0) return;
  std::vector<std::string> add = {"iptables", "-t", table, op};
  add.insert(add.end(), rule.begin(), rule.end());
  eval_argv(add);
}

void custom_scripts(const char *suffix) {
  if (run_custom_scripts) run_custom_scripts(suffix);
}

}  // namespace

char *copy_env_value(char *buffer, const char *name) {
  const char *v = getenv(name);
  if (!v) return nullptr;
  size_t n = 0;
  for (const char *p = v; *p && n < 127; p++)
    if (*p != ' ' && *p != '\t') buffer[n++] = *p;
  buffer[n] = '\0';
  return buffer;
}

uint64_t add_counter(const char *stored, const char *increment) {
  // A number past the 64-bit range counts as 0, like any other non-number;
  // the sum saturates instead of wrapping.
  auto value = [](const char *s) -> uint64_t {
    if (!s || !peer_number(s, 20)) return 0;
    errno = 0;
    unsigned long long v = strtoull(s, nullptr, 10);
    return errno == ERANGE ? 0 : uint64_t(v);
  };
  uint64_t a = value(stored), b = value(increment);
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

extern "C" int ipup_main(int argc, char **argv) {
  // A pending action leaves everything as it is: checked before anything
  // changes.
  if (check_action()) return -1;
  const char *arg1 = argc > 1 && argv[1] ? argv[1] : "";
  if (strcmp(arg1, "wwan0") == 0 && argc > 2 && argv[2] && strcmp(argv[2], "fastpath") == 0) {
    start_wan_done("wwan0");
    return 0;
  }
  if (!peer_ifname(arg1)) {
    ost_loginfo(kTag, "ip-up without a valid interface name ignored");
    return kEinval;
  }
  std::string iface = arg1;
  stop_process("listen", "activity listener");
  // The link file first: when it cannot be written nothing else changes.
  if (int err = append_file(kLink, iface)) return err;
  auto ifname = ppp_env("IFNAME", [](std::string_view s) { return peer_ifname(s); });
  nvram_set("wan_iface", ifname.value_or("").c_str());
  std::string proto = nvram_safe_get("wan_proto");
  nvram_set("pppd_pppifname", iface.c_str());
  if (proto == "pppoe" || proto == "pppoe_dual") nvram_set("pppoe_ifname", iface.c_str());

  if (auto local = ppp_env("IPLOCAL", is_ipv4)) {
    ifconfig(iface.c_str(), IFUP, local->c_str(), "255.255.255.255");
    bool pppoe_like = proto == "pppoe" || proto == "pppoe_dual" || proto == "3g";
    if (pppoe_like || proto == "pptp" || proto == "l2tp")
      nvram_set("wan_ipaddr_buf", nvram_safe_get("wan_ipaddr"));
    if (pppoe_like) {
      nvram_set("wan_ipaddr", local->c_str());
      nvram_set("wan_netmask", "255.255.255.255");
      if (proto == "3g") nvram_unset("3gnetmodetoggle");
    } else if (proto == "pptp") {
      nvram_set("pptp_get_ip", local->c_str());
    } else if (proto == "l2tp") {
      nvram_set("l2tp_get_ip", local->c_str());
    }
  }
  if (auto remote = ppp_env("IPREMOTE", is_ipv4)) {
    nvram_set("wan_gateway", remote->c_str());
    if (proto == "pptp" && usable_gateway(*remote)) {
      route_del(nullptr, 0, nullptr, nullptr, nullptr);
      route_add(iface.c_str(), 0, "0.0.0.0", remote->c_str(), "0.0.0.0");
    }
  }
  auto dns_server = [](std::string_view s) { return peer_dns_server(s); };
  auto dns1 = ppp_env("DNS1", dns_server);
  auto dns2 = ppp_env("DNS2", dns_server);
  std::string dns = dns1.value_or("");
  if (dns2) dns += (dns.empty() ? "" : " ") + *dns2;
  nvram_set("wan_get_dns", dns.c_str());

  auto text = [](std::string_view s) { return peer_text(s, 127); };
  if (auto ac = ppp_env("AC_NAME", text)) nvram_set("ppp_get_ac", ac->c_str());
  if (auto srv = ppp_env("SRV_NAME", text)) nvram_set("ppp_get_srv", srv->c_str());
  if (auto mtu = ppp_env("MTU", [](std::string_view s) { return peer_number(s, 5); }))
    nvram_set("wan_run_mtu", mtu->c_str());

  start_wan_done(iface.c_str());
  return 0;
}

extern "C" int ipdown_main(int, char **) {
  if (check_action()) return -1;
  custom_scripts(".ipdown");
  led_control(4, 1);
  custom_scripts(".ipdown");
  stop_ddns();
  stop_ntpc();
  remove_file(kLink);

  std::string proto = nvram_safe_get("wan_proto");
  std::string saved_gw = nvram_safe_get("wan_gateway_buf");
  std::string wan_ifname = nvram_safe_get("wan_ifname");
  if (proto == "l2tp") {
    nvram_set("wan_get_dns", "");
    dns_to_resolv();
    if (usable_gateway(saved_gw)) {
      route_host_del(wan_ifname.c_str(), nvram_safe_get("l2tp_server_ip"), saved_gw.c_str());
      nvram_set("wan_gateway", saved_gw.c_str());
      route_add(wan_ifname.c_str(), 0, "0.0.0.0", saved_gw.c_str(), "0.0.0.0");
    }
  } else if (proto == "pptp") {
    // Without a saved underlay gateway the current default route stays.
    if (usable_gateway(saved_gw)) {
      nvram_set("wan_gateway", saved_gw.c_str());
      replace_default_route(saved_gw.c_str());
    }
    const char *underlay = nvram_safe_get("pptp_ifname");
    if (peer_ifname(underlay))
      iptables_once("nat", "-A", {"POSTROUTING", "-o", underlay, "-j", "MASQUERADE"});
  }
  nvram_set("pppoe_ifname", "");
  nvram_set("pppd_pppifname", "");

  if (nvram_matchi("ppp_traffic", 1)) {
    char rcvd[128], sent[128];
    const char *in = copy_env_value(rcvd, "BYTES_RCVD");
    const char *out = copy_env_value(sent, "BYTES_SENT");
    std::string sum_in = std::to_string(add_counter(nvram_safe_get("ppp_byte_in"), in));
    std::string sum_out = std::to_string(add_counter(nvram_safe_get("ppp_byte_out"), out));
    nvram_set("ppp_byte_in", sum_in.c_str());
    nvram_set("ppp_byte_out", sum_out.c_str());
    time_t now = time(nullptr);
    nvram_set("ppp_byte_stamp", std::to_string(now > kClockUnset ? now : 0).c_str());
    nvram_async_commit();
  }
  if (nvram_matchi("ppp_demand", 1) &&
      (proto == "pptp" || proto == "l2tp" || proto == "pppoe_dual" || proto == "pppoe")) {
    stop_process("listen", "activity listener");
    log_eval_va("listen", nvram_safe_get("lan_ifname"), nullptr);
  }
  return 1;
}

extern "C" int disconnected_pppoe_main(int argc, char **argv) {
  const char *arg = argc > 1 && argv[1] ? argv[1] : "";
  if (strcmp(arg, "0") != 0 && strcmp(arg, "1") != 0) return kEinval;
  int n = arg[0] - '0';
  if (!nvram_matchi(n ? "ppp_demand_1" : "ppp_demand", 1) || !nvram_empty("action_service"))
    return 0;
  std::string pid_key = "pppoe_pid" + std::to_string(n);
  const char *pid = nvram_safe_get(pid_key.c_str());
  // The stored pid may be stale and reused by another process by now.
  if (peer_number(pid, 9) && pid_is_program(atoi(pid), "pppd")) kill_pid(atoi(pid), SIGTERM);
  remove_file(n ? "/tmp/ppp/link_1" : kLink);
  nvram_unset(("pppoe_ifname" + std::to_string(n)).c_str());
  nvram_set(n ? "wan_get_dns_1" : "wan_get_dns", "");
  launch_pppoe_link(n);
  dns_to_resolv();
  restart_dnsmasq();
  return 0;
}

extern "C" int hb_connect_main(int argc, char **argv) {
  ost_loginfo("heartbeat", "The user has been logged in successfully");
  if (argc < 4 || !is_port(argv[1]) || !peer_text(argv[2], 127) || !peer_ipv4(argv[3])) {
    ost_loginfo("heartbeat", "login event without port, link or server address ignored");
    return kEinval;
  }
  // /tmp/ppp also holds the PPP secrets: it stays private (0700).
  make_ppp_dir();
  if (int err = append_file(kLink, argv[2])) return err;
  std::string face = safe_get_wan_face();
  start_wan_done(face.c_str());
  const char *wan_ip = nvram_safe_get("wan_ipaddr");
  if (peer_ifname(face) && peer_ipv4(wan_ip))
    iptables_once("filter", "-I",
                  {"INPUT", "-i", face, "-p", "udp", "-s", argv[3], "-d", wan_ip, "--dport",
                   argv[1], "-j", "ACCEPT"});
  return 1;
}

extern "C" int hb_disconnect_main(int argc, char **argv) {
  ost_loginfo("heartbeat", "The user has been logged out");
  if (!(argc > 1 && argv[1] && strcmp(argv[1], "1") == 0)) stop_wan();
  // The result of the removal as unlink gives it: -1 when there was none.
  if (!f_exists(kLink)) return -1;
  return remove_file(kLink) == 0 ? 0 : -1;
}
