// The mobile-broadband WAN: the modem is set up through comgt's AT-command
// scripts, then connected as a direct-IP interface (wwan0, served by the
// DHCP client) or as a PPP dial-up over its data port. The settings reach
// comgt as environment variables of its own process: never on a command
// line, never through a shell.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "init/boot.h"
#include "network/wan.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"
#include "service/stop.h"

namespace {

constexpr const char *kTag = "3g";
constexpr const char *kOptions = "/tmp/ppp/options.pppoe";

void add(ConfFile &out, std::string_view line) { conf_line(out, line); }

// The key of the selected SIM profile: key, or key_<n> for wan_select n
// other than empty and 1.
std::string profile_key(const char *key) {
  std::string sel = nvram_safe_get("wan_select");
  if (sel.empty() || sel == "1") return key;
  return std::string(key) + "_" + sel;
}

std::string profile(const char *key) { return nvram_safe_get(profile_key(key).c_str()); }

// comgt -s -d PORT SCRIPT with env, into outfile when given.
void comgt(const std::vector<EnvValue> &env, const std::string &port, const char *script,
           const char *outfile = nullptr) {
  eval_env(env, {"comgt", "-s", "-d", port, script}, outfile);
}

// A profile value for the modem: no control character, bounded; logs the
// refusal.
bool modem_value_ok(const std::string &key, const std::string &value) {
  if (is_conf_text(value, 128)) return true;
  ost_loginfo(kTag, "%s holds a newline or control character, not sent to the modem",
              key.c_str());
  return false;
}

void set_network_mode(const std::string &control) {
  std::string variant = nvram_safe_get("3gnmvariant");
  if (variant.empty()) return;
  if (!is_conf_text(variant, 16)) {
    ost_loginfo(kTag, "3gnmvariant holds a control character, network mode not set");
    return;
  }
  std::string conmode = profile("wan_conmode");
  int mode = conmode.empty() ? 0 : atoi(conmode.c_str());
  if (mode == 5) {
    // Alternates between automatic and the second mode on successive starts.
    if (nvram_matchi("3gnetmodetoggle", 1)) {
      nvram_seti("3gnetmodetoggle", 0);
      mode = 2;
    } else {
      nvram_seti("3gnetmodetoggle", 1);
      mode = 0;
    }
  }
  auto netmode = [&](int m) {
    eval_env({{"COMGNMVARIANT", variant}, {"COMGTNM", std::to_string(m)}},
             {"comgt", "-d", control, "-s", "/etc/comgt/netmode.comgt"}, "/tmp/comgt-netmode.out");
  };
  if (mode == 6 || mode == 0) {
    netmode(4);
    eval_argv({"comgt", "-d", control, "-s", "/etc/comgt/cgatt.comgt"});
  }
  netmode(mode);
}

void connect_direct_ip(int status, const std::string &control, const std::string &user,
                       const std::string &pass) {
  eval_argv({"comgt", "-d", control, "-s", "/etc/comgt/hangup-dip.comgt"});
  if (!user.empty() && !pass.empty()) {
    comgt({{"COMGTPASSWORD", pass, true}, {"COMGTUSERNAME", user}, {"COMGTPROF", "3"}}, control,
          user == "chap" ? "/etc/comgt/dip-auth-chap.comgt" : "/etc/comgt/dip-auth.comgt");
  }
  comgt({{"COMGTPROF", "3"}}, control, "/etc/comgt/dip-prof.comgt");
  eval_env({}, {"comgt", "-d", control, "-s", "/etc/comgt/dial-dip.comgt"},
           "/tmp/comgt-dial.out");
  rmmod("sierra_net");
  insmod("sierra_net");
  launch_dhcpc("wwan0", nullptr, nullptr);
  if (status != 1) start_redial();
}

void connect_ppp(int status, const std::string &data, const std::string &user,
                 const std::string &pass) {
  if (!modem_port_ok(data)) {
    ost_loginfo(kTag, "data port \"%s\" is no device, not dialling", log_safe(data, 64).c_str());
    return;
  }
  if (!user.empty() && !pass.empty()) write_ppp_secrets(user, pass);
  std::string dial = modem_dial_string(atoi(profile("wan_dial").c_str()));
  // pppd would otherwise dial with whatever option file an earlier link
  // left there.
  if (write_ppp_file(kOptions, modem_ppp_options(dial, data, user, pass)) != 0) {
    perror(kOptions);
    ost_loginfo(kTag, "%s not written, not dialling", kOptions);
    return;
  }
  start_pppmodules();
  log_eval_va("pppd", "file", kOptions, nullptr);
  demand_or_redial(status, "start_3g");
}

}  // namespace

const char *modem_dial_string(int mode) {
  static const char *const kDial[] = {"ATD*99***1#", "ATD*99#",     "ATDT#777",
                                      "ATD*99***3#", "ATD*99***2#", "ATD*99***4#"};
  if (mode < 0 || mode >= static_cast<int>(std::size(kDial))) return "*99***1#";
  return kDial[mode];
}

ConfFile modem_ppp_options(const std::string &dial, const std::string &data,
                           const std::string &user, const std::string &pass) {
  ConfFile o{.tag = "pppd"};
  bool secrets = !user.empty() && !pass.empty();
  if (secrets) {
    add(o, "chap-secrets /tmp/ppp/chap-secrets");
    add(o, "pap-secrets /tmp/ppp/pap-secrets");
  }
  for (const char *l : {"defaultroute", "usepeerdns", "noipdefault", "noauth", "ipcp-max-failure 30"})
    add(o, l);
  int mtu = atoi(nvram_safe_get("wan_mtu"));
  if (nvram_match("mtu_enable", "1") && mtu > 0) {
    add(o, format("mtu %d", mtu));
    add(o, format("mru %d", mtu));
  }
  add(o, "crtscts");
  add(o, "460800");
  // pppd runs the connect line with a shell: the dial string comes from the
  // fixed table and the port is a plain device name (modem_port_ok).
  add(o, "connect \"COMGTDIAL='" + dial + "' /usr/sbin/comgt -s -d " + data +
             " /etc/comgt/dial.comgt >/tmp/comgt.out 2>&1\"");
  if (!user.empty()) add(o, "user " + ppp_quote(user));
  if (!pass.empty()) add(o, "password " + ppp_quote(pass));
  add(o, data);
  return o;
}

void start_wan_3g(int status) {
  if (!nvram_matchi("usb_enable", 1)) {
    nvram_seti("usb_enable", 1);
    nvram_async_commit();
    load_usb_drivers(1);
  }
  stop_dhcpc();
  stop_pptp();
  make_ppp_dir();
  link_ppp_hooks();
  for (const char *f : {"/tmp/ppp/log", "/tmp/ppp/connect-log", "/tmp/ppp/set-pppoepid"})
    remove_file(f);
  get3GControlDevice();
  std::string control = nvram_safe_get("3gcontrol");
  if (control == "hso") return;
  if (!modem_port_ok(control)) {
    ost_loginfo(kTag, "control port \"%s\" is no device, modem not set up",
                log_safe(control, 64).c_str());
    return;
  }
  const bool dip = nvram_match("3gdata", "sierradirectip");

  if (nvram_match("3gnmvariant", "1")) {
    sleep(3);
    const char *atc = profile("wan_roaming") == "1" ? "AT^SYSCONFIG=16,3,1,4" : "AT^SYSCONFIG=16,3,0,4";
    comgt({{"COMGTATC", atc}}, control, "/etc/comgt/atcommand.comgt");
  }
  std::string apn = profile("wan_apn");
  if (!apn.empty() && profile("wan_dial") != "2" && modem_value_ok(profile_key("wan_apn"), apn)) {
    if (dip)
      comgt({{"COMGTAPN", apn}, {"COMGTPROF", "3"}}, control, "/etc/comgt/dip-apn.comgt");
    else
      comgt({{"COMGTAPN", apn}}, control, "APN");
  }
  std::string pin = profile("wan_pin");
  if (!pin.empty() && modem_value_ok(profile_key("wan_pin"), pin))
    comgt({{"COMGTPIN", pin, true}}, control, "PIN");
  set_network_mode(control);

  std::string user = ppp_credential(profile_key("ppp_username").c_str());
  std::string pass = ppp_credential(profile_key("ppp_passwd").c_str());
  if (!modem_value_ok(profile_key("ppp_username"), user) ||
      !modem_value_ok(profile_key("ppp_passwd"), pass))
    return;
  if (dip)
    connect_direct_ip(status, control, user, pass);
  else
    connect_ppp(status, nvram_safe_get("3gdata"), user, pass);
}
