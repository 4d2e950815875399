// The tunnelled PPP links of the WAN: the PPTP option file and the L2TP
// client (xl2tpd with its configuration and the PPP options of its link).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "network/routes.h"
#include "network/wan.h"
#include "platform/nvram.h"
#include "platform/private_dir.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

constexpr const char *kPptpOptions = "/tmp/ppp/options.pptp";
constexpr const char *kL2tpOptions = "/tmp/ppp/options.l2tp";
constexpr const char *kXl2tpdConf = "/tmp/xl2tpd/xl2tpd.conf";
// Writing "c <lac>" into the daemon's control pipe makes it dial. A shell
// does the redirection; the name reaches it as "$1", never as script text.
constexpr const char *kDialScript = "echo \"c $1\" >  /var/run/xl2tpd/l2tp-control";
// The write blocks while no daemon reads the pipe; bounded so that a daemon
// that did not come up cannot hold the WAN start.
constexpr int kDialTimeout = 5;

void add(ConfFile &out, std::string_view line) { conf_line(out, line); }

int num(const char *key) { return atoi(nvram_safe_get(key)); }

// A host name or address as the pptp command line of options.pptp takes
// it: pppd hands that line to a shell, so only a name or an address may
// appear in it. An unset one is left to pptp to report.
bool host_word_ok(std::string_view v) { return v.empty() || is_domain(v) || is_ip(v); }

// Logs why a value is refused (in a form safe for the log).
void refuse(const char *tag, const char *key, std::string_view value, const char *what) {
  ost_loginfo(tag, "%s \"%s\" %s", key, log_safe(value, 64).c_str(), what);
}

void link_tunnel_hooks() {
  link_ppp_hooks();
  make_symlink("/dev/null", "/tmp/ppp/connect-errors");
}

ConfFile pptp_options(const std::string &server, const std::string &address,
                      const std::string &user) {
  ConfFile o{.tag = "pptp"};
  add(o, "defaultroute");
  add(o, "usepeerdns");
  std::string pty = "pty 'pptp " + server;
  // Without an address pptp binds to none rather than taking the next
  // switch for one.
  if (!address.empty()) pty += " --localbind " + address;
  pty += " --nolaunchpppd";
  if (nvram_matchi("pptp_reorder", 0)) pty += " --nobuffer";
  const bool sync = nvram_matchi("pptp_synchronous", 1);
  add(o, pty + (sync ? " --sync'" : "'"));
  if (sync) add(o, "sync");
  add(o, "user " + ppp_quote(user));
  if (nvram_matchi("mtu_enable", 1)) add(o, format("mtu %d", num("wan_mtu")));
  if (nvram_matchi("ppp_demand", 1)) {
    add(o, format("idle %d", num("ppp_idletime") * 60));
    for (const char *l : {"demand", "persist", "10.64.64.64:10.112.112.112", "ipcp-accept-remote",
                          "ipcp-accept-local", "connect true", "noipdefault", "ktune"})
      add(o, l);
  }
  if (nvram_invmatchi("pptp_encrypt", 0)) {
    add(o, "mppe required,stateless");
  } else {
    add(o, "nomppe");
    add(o, "noccp");
  }
  for (const char *l : {"default-asyncmap", "nopcomp", "noaccomp", "novj", "nobsdcomp",
                        "nodeflate", "lcp-echo-failure 20", "lcp-echo-interval 3",
                        "lcp-echo-adaptive", "noipdefault", "lock", "noauth"})
    add(o, l);
  // Extra pppd options of the administrator, on one line: several options
  // may share it, and a control character could start lines no one wrote.
  std::string extra = nvram_safe_get("pptp_extraoptions");
  if (!extra.empty() && conf_value_ok(o, "pptp_extraoptions", extra)) add(o, extra);
  return o;
}

const char *yes_unless_zero(const char *key) { return nvram_matchi(key, 0) ? "no" : "yes"; }

ConfFile xl2tpd_conf(const std::string &lac, const std::string &lns, const std::string &user) {
  ConfFile c{.tag = "xl2tpd"};
  for (const char *l : {"[global]", "port = 1701", "debug avp = no", "debug network = no",
                        "debug packet = no", "debug state = no", "debug tunnel = no"})
    add(c, l);
  add(c, "[lac " + lac + "]");
  add(c, "lns = " + lns);
  add(c, format("require chap = %s", yes_unless_zero("l2tp_req_chap")));
  add(c, format("refuse pap = %s", yes_unless_zero("l2tp_ref_pap")));
  add(c, "redial = yes");
  add(c, "redial timeout = 15");
  add(c, format("require authentication = %s", yes_unless_zero("l2tp_req_auth")));
  add(c, "name = " + user);
  add(c, "pppoptfile = /tmp/ppp/options.l2tp");
  add(c, "length bit = yes");
  return c;
}

ConfFile l2tp_options(const std::string &user) {
  ConfFile o{.tag = "xl2tpd"};
  if (nvram_matchi("mtu_enable", 1) && num("wan_mtu") > 0) {
    add(o, format("mtu %d", num("wan_mtu")));
    add(o, format("mru %d", num("wan_mtu")));
  }
  add(o, "defaultroute");
  add(o, "usepeerdns");
  add(o, "user " + ppp_quote(user));
  if (nvram_matchi("ppp_demand", 1)) {
    add(o, format("idle %d", num("ppp_idletime") * 60));
    for (const char *l : {"ipcp-accept-remote", "ipcp-accept-local", "noipdefault",
                          "connect true", "ktune"})
      add(o, l);
  }
  // No "crtscts" and no "lock" (serial-line options): the link is an L2TP
  // session (a kernel socket or a pty), and pppd with the kernel's L2TP
  // plug-in refuses both, so the session never came up.
  for (const char *l : {"default-asyncmap", "nopcomp", "refuse-eap", "noaccomp"})
    add(o, l);
  if (nvram_matchi("l2tp_encrypt", 0)) {
    add(o, "nomppe");
    add(o, "noccp");
  } else {
    add(o, "mppe required,stateless");
    add(o, "require-mschap-v2");
  }
  for (const char *l : {"novj", "nobsdcomp", "nodeflate", "lcp-echo-failure 12",
                        "lcp-echo-interval 30", "lcp-echo-adaptive", "noauth"})
    add(o, l);
  if (nvram_matchi("ipv6_enable", 1)) add(o, "+ipv6");
  return o;
}

std::string wan_port() {
  if (const char *sta = getSTA()) return sta;
  return nvram_safe_get("wan_ifname");
}

// The one-time set-up of a boot start: modules, directories, the daemon's
// and the link's files. False when a file could not be written.
bool prepare_l2tp(const std::string &lac, const std::string &lns, const std::string &user,
                  const std::string &pass) {
  start_pppmodules();
  insmod("ipv6 udp_tunnel ip6_udp_tunnel l2tp_core l2tp_netlink l2tp_ppp");
  // Our own directories: /tmp is everyone's, and whoever could replace the
  // control pipe would receive what we write into it.
  make_ppp_dir();
  make_private_dir("/var/run/xl2tpd", 0700);
  make_private_dir("/tmp/xl2tpd", 0700);
  link_tunnel_hooks();
  if (conf_write(xl2tpd_conf(lac, lns, user), kXl2tpdConf, 0600) != 0) {
    perror(kXl2tpdConf);
    return false;
  }
  if (write_ppp_file(kL2tpOptions, l2tp_options(user)) != 0) {
    perror(kL2tpOptions);
    return false;
  }
  // A demand link dials by itself; any other is kept up by the redial
  // daemon.
  if (!nvram_matchi("ppp_demand", 1)) start_redial();
  if (write_ppp_secrets(user, pass) != 0) return false;
  if (writeprocsysnet("ipv4/ip_forward", "1") != 0) perror("/proc/sys/net/ipv4/ip_forward");
  return true;
}

}  // namespace

void l2tp_dial(const std::string &lac) {
  // Each line in the control pipe is a command of the daemon: a name with a
  // newline would add commands of its own.
  if (!ppp_value_ok(lac)) {
    refuse("xl2tpd", "l2tp_server_name", lac, "holds a newline or control character, not dialled");
    return;
  }
  const char *argv[] = {"sh", "-c", kDialScript, "sh", lac.c_str(), nullptr};
  _evalpid(argv, nullptr, kDialTimeout, nullptr);
}

void write_pptp_options(const char *server, const char *user) {
  make_ppp_dir();
  link_tunnel_hooks();
  std::string srv = server ? server : "";
  std::string usr = user ? user : "";
  std::string address = nvram_safe_get("wan_ipaddr");
  // A refused value leaves no option file, not even an earlier one: the
  // PPTP start then does not start pppd.
  const char *bad = nullptr;
  std::string bad_value;
  if (!host_word_ok(srv)) {
    bad = "PPTP server";
    bad_value = srv;
  } else if (!host_word_ok(address)) {
    bad = "wan_ipaddr";
    bad_value = address;
  } else if (!ppp_value_ok(usr)) {
    bad = "ppp_username";
    bad_value = usr;
  }
  if (bad) {
    refuse("pptp", bad, bad_value, "is no fit value, options.pptp not written");
    remove_file(kPptpOptions);
    return;
  }
  if (write_ppp_file(kPptpOptions, pptp_options(srv, address, usr)) != 0) {
    perror(kPptpOptions);
    return;
  }
  if (!nvram_matchi("ppp_demand", 1)) start_redial();
}

void launch_l2tp(int status) {
  std::string port = wan_port();
  stop_pppoe();
  stop_pptp();
  stop_l2tp();
  insmod("n_hdlc");
  if (!valid_ifname(port)) {
    ost_loginfo("xl2tpd", "no valid L2TP port, L2TP not started");
    return;
  }
  if (!nvram_matchi("l2tp_use_dhcp", 1)) address_tunnel_port(port, "l2tp");

  std::string user = ppp_credential("ppp_username");
  std::string pass = ppp_credential("ppp_passwd");
  if (!ppp_settings_ok(user, pass, false)) return;
  std::string lac = nvram_safe_get("l2tp_server_name");
  std::string lns = nvram_safe_get("l2tp_server_ip");
  for (const auto &[key, value] : {std::pair{"l2tp_server_name", lac}, {"l2tp_server_ip", lns}}) {
    if (!ppp_value_ok(value)) {
      refuse("xl2tpd", key, value, "holds a newline or control character, L2TP not started");
      return;
    }
  }

  if (status != 1 && !prepare_l2tp(lac, lns, user, pass)) return;

  log_eval_va("xl2tpd", nullptr);
  sleep(1);
  if (nvram_matchi("ppp_demand", 1)) {
    if (nvram_match("action_service", "start_l2tp")) {
      start_force_to_dial();
      nvram_unset("action_service");
    } else {
      log_eval_va("listen", nvram_safe_get("lan_ifname"), nullptr);
    }
  } else {
    l2tp_dial(lac);
  }
}

// The PPP drivers every PPP link needs, each after the ones it uses.
extern "C" void start_pppmodules(void) {
  insmod("zlib_inflate zlib_deflate slhc crc-ccitt ppp_generic bsd_comp ppp_deflate ppp_async "
         "ppp_synctty ppp_mppe pppox pppoe");
}

extern "C" void start_l2tp_boot(void) { launch_l2tp(0); }
extern "C" void start_l2tp_redial(void) { launch_l2tp(1); }
