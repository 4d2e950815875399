// post_sysinit and the factory-defaults services: restore_defaults (decide
// on a reset and fill in missing keys), defaults (unconditional reset) and
// hostname.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "init/boot.h"
#include "init/build_info.h"
#include "init/defaults.h"
#include "init/scripts.h"
#include "platform/board.h"
#include "platform/firewall_utils.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

// The keys the boot-failure guard leaves in the store it emptied, with
// their values (those that are set).
std::vector<std::pair<std::string, std::string>> guard_entries(void) {
  std::vector<std::string> keys = {"boot_fails", "boot_last_fail", "lan_ipaddr", "lan_netmask",
                                   "lan_gateway"};
  for (int i = 0; i < 4; ++i) {
    keys.push_back(format("wlan%d_net_mode", i));
    keys.push_back(format("wl%d_net_mode", i));
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto &k : keys)
    if (const char *v = nvram_get(k.c_str())) out.emplace_back(k, v);
  return out;
}

bool is_interface_default(const char *name) {
  for (const auto &kv : board().interface_defaults)
    if (kv.first == name) return true;
  return false;
}


// A web-interface style that is installed, when router_style names none.
// The styles are the directory's entries (hidden names aside), in name
// order; the first one other than "pwc" is the replacement.
void check_router_style(bool reset) {
  std::string first;
  bool found = false;
  const char *current = nvram_safe_get("router_style");
  for (const auto &name : list_dir_entries("/www/style")) {
    if (name[0] == '.') continue;
    if (first.empty() && name != "pwc") first = name.substr(0, 31);
    if (name == current) found = true;
  }
  if (found || first.empty()) return;
  nvram_set("router_style", first.c_str());
  if (!reset) nvram_async_commit();
}

void unset_obsolete_keys(void) {
  static const char *const keys[] = {
      "ppp_username_1", "ppp_passwd_1", "ppp_idletime_1", "ppp_demand_1", "ppp_redialperiod_1",
      "ppp_service_1", "mpppoe_enable", "mpppoe_dname", "hsiab_mode", "hsiab_provider",
      "hsiab_device_id", "hsiab_device_password", "hsiab_admin_url", "hsiab_registered",
      "hsiab_configured", "hsiab_register_ops", "hsiab_session_ops", "hsiab_config_ops",
      "hsiab_manual_reg_ops", "hsiab_proxy_host", "hsiab_proxy_port", "hsiab_conf_time",
      "hsiab_stats_time", "hsiab_session_time", "hsiab_sync", "hsiab_config", "artemis_enable",
      "artemis_SVCGLOB", "artemis_HB_DB", "artemis_provisioned",
  };
  for (const char *k : keys) nvram_safe_unset(k);
  nvram_unset("3gnetmodetoggle");
}

void write_login_banner(void) {
  const char *board_name =
      nvram_exists("alternate_name") ? nvram_safe_get("alternate_name") : board().name.c_str();
  std::string text = format("Ostrum firmware v3.0-r%s std\nRelease: %s\nBoard: %s\n",
                            build_revision(), build_date_short().c_str(), board_name);
  write_file_atomic("/tmp/loginprompt", text, 0644);
}

}  // namespace

extern "C" {

void start_post_sysinit(void) {
  nvram_set("ntp_done", "0");

  led_control(0, 0);  // power
  for (int led : {8, 9, 1, 6, 11, 12, 13, 4, 3, 7, 16, 17, 18}) led_control(led, 1);

  start_nvram();
  const std::string &vlan2hwname = board().vlan2hwname;
  if (!vlan2hwname.empty()) nvram_set("vlan2hwname", vlan2hwname.c_str());
  start_restore_defaults();
  set_ip_forward('1');
  start_boot_tuning();
  const char *wb = nvram_safe_get("vm.dirty_writeback_centisecs");
  writeprocsys("vm/dirty_writeback_centisecs", *wb ? wb : "1500");
  start_mkfiles();
  start_hostname();
  stop_httpd();
  write_login_banner();
}

void start_restore_defaults(void) {
  const Board &b = board();
  const nvram_tuple *defaults = load_defaults();

  // Only an explicit non-zero request resets a filled store.
  bool reset = nvram_geti("sv_restore_defaults") != 0;
  if (nvram_match("product_name", "INSPECTION")) {
    nvram_unset("product_name");
    reset = true;
  }
  // A store the boot-failure guard emptied holds only what the guard kept
  // (its count, the radios off, the LAN address when asked): that survives
  // the reset to factory defaults below.
  std::vector<std::pair<std::string, std::string>> guard_kept;
  if (!nvram_exists("router_name")) {  // never filled, or emptied by the guard
    reset = true;
    if (nvram_geti("boot_fails") > 5) guard_kept = guard_entries();
  }
  if (reset) nvram_clear();

  int radios = b.default_radios >= 0 ? b.default_radios : getdevicecount();

  run_custom_scripts(".pf");

  for (const auto &kv : b.interface_defaults)
    if (reset || !nvram_exists(kv.first.c_str())) nvram_set(kv.first.c_str(), kv.second.c_str());

  for (const nvram_tuple *t = defaults; t->name; ++t) {
    if (!reset && nvram_exists(t->name)) continue;
    if (is_interface_default(t->name)) continue;
    // Radio settings are named both "wlN_" and "wlanN_": prune both forms.
    auto radio_key = [&](int n) {
      char a[8], b[8];
      snprintf(a, sizeof a, "wl%d_", n);
      snprintf(b, sizeof b, "wlan%d_", n);
      return strncmp(t->name, a, strlen(a)) == 0 || strncmp(t->name, b, strlen(b)) == 0;
    };
    bool absent_radio = (radios <= 1 && (radio_key(1) || radio_key(2))) ||
                        (radios == 2 && radio_key(2));
    if (absent_radio) continue;  // set and unset again: never set at all
    nvram_set(t->name, t->value);
  }
  free_defaults();

  if (nvram_empty("http_username") || nvram_match("http_username", "admin")) {
    nvram_set("http_username", ROUTER_ADMIN_USER_HASH);
    nvram_set("http_passwd", ROUTER_ADMIN_PASSWD_HASH);
  }
  if (reset) nvram_set("lan_ipaddr", "192.168.1.1");
  for (const auto &kv : guard_kept) nvram_set(kv.first.c_str(), kv.second.c_str());

  nvram_set("os_version", build_revision());
  nvram_set("os_date", build_date_long().c_str());

  for (const char *k : {"shutdown", "cert_running", "probe_working", "probe_blacklist"})
    nvram_unset(k);

  if (!nvram_exists("overclocking") && nvram_exists("clkfreq")) {
    std::string clk = nvram_safe_get("clkfreq");
    clk = clk.substr(0, clk.find(','));
    if (clk.size() > 63) clk.resize(63);
    nvram_set("overclocking", clk.c_str());
  }

  nvram_unset("flash_active");
  for (const char *k : {"service_running", "ntp_success", "wanup", "sysup", "ddns_once"})
    nvram_seti(k, 0);
  for (const char *k : {"rc_opt_run", "ipv6_get_dns", "ipv6_get_domain", "ipv6_get_sip_name",
                        "ipv6_get_sip_servers"})
    nvram_unset(k);

  // An old DHCP start value held the last octet only.
  const char *start = nvram_safe_get("dhcp_start");
  if (is_decimal(start, 3) && is_ipv4(nvram_safe_get("lan_ipaddr"))) {
    std::string lan = nvram_safe_get("lan_ipaddr");
    std::string full = lan.substr(0, lan.rfind('.') + 1) + start;
    nvram_set("dhcp_start", full.c_str());
  }

  if (check_now_boot()) nvram_seti("portprio_support", 0);

  check_router_style(reset);

  if (reset) {
    unset_obsolete_keys();
    setWifiPass();
    for (int i = 0; i < 256; ++i) {
      del_wds_wsec(0, i);
      del_wds_wsec(1, i);
    }
    nvram_async_commit();
  }
}

void start_defaults(void) {
  fprintf(stderr, "restore nvram to defaults\n");
  nvram_clear();
  for (const nvram_tuple *t = load_defaults(); t->name; ++t) nvram_set(t->name, t->value);
  free_defaults();
  nvram_commit();
}

void start_hostname(void) {
  const char *name = nvram_safe_get("router_name");
  host_set_hostname(*name ? name : "ostrum");
  const char *domain = nvram_safe_get("wan_domain");
  if (*domain) host_set_domainname(domain);
}

}  // extern "C"
