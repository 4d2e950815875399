// The boot sequence: init_start brings storage, logging, layer 2, the LAN,
// the WAN, the radios and the daemons up in a fixed order; init_stop takes
// them down; each step sets the crash label first, so a crash during boot
// names the step that was running.
#include <signal.h>

#include <string>

#include "init/boot.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

// One boot step: its crash label, a debug line (the boot's progress in the
// debug log), then the operation.
void step(const char *label, void (*op)(void)) {
  airbag_setpostinfo(label);
  ost_debug(2, "boot step %s", label);
  op();
}

void run_companion(const char *name, const char *arg = nullptr) {
  std::string path = std::string(ROUTER_BINDIR) + "/" + name;
  eval_va(path.c_str(), arg, nullptr);
}

}  // namespace

void start_boot_tuning(void) {
  eval_va("/etc/preinit", nullptr);
  start_conntrack();
  if (f_exists("/proc/sys/net/ipv4/tcp_available_congestion_control")) {
    writeprocsysnet("ipv4/tcp_congestion_control",
                    nvram_default_get("tcp_congestion_control", "westwood"));
    return;
  }
  // Older kernels: one switch per algorithm.
  const char *westwood = "0", *vegas = "1", *bic = "0";
  if (nvram_match("tcp_congestion_control", "westwood")) {
    westwood = "1";
    vegas = "0";
  } else if (nvram_match("tcp_congestion_control", "bic")) {
    vegas = "0";
    bic = "1";
  }
  writeprocsysnet("ipv4/tcp_westwood", westwood);
  writeprocsysnet("ipv4/tcp_vegas_cong_avoid", vegas);
  writeprocsysnet("ipv4/tcp_bic", bic);
  const char *alpha = nvram_safe_get("net.ipv4.vegas_alpha");
  const char *beta = nvram_safe_get("net.ipv4.vegas_beta");
  writeprocsysnet("ipv4/tcp_vegas_alpha", *alpha ? alpha : "3");
  writeprocsysnet("ipv4/tcp_vegas_beta", *beta ? beta : "3");
}

extern "C" {

void start_init_start(void) {
  start_boot_tuning();
  nvram_set("wl0_lazy_wds", nvram_safe_get("wl_lazy_wds"));
  step("start_jffs2", start_jffs2);
  step("start_syslog", start_syslog);
  step("start_ipv6", start_ipv6);
  step("start_resetbutton", start_resetbutton);
  step("start_setup_vlans", start_setup_vlans);
  step("start_bridging", start_bridging);
  step("start_lan", start_lan);
  step("start_setup_vlans", start_setup_vlans);
  step("start_bonding", start_bonding);
  step("start_stabridge", start_stabridge);
  step("start_vlantagging", start_vlantagging);
  step("start_bridgesif", start_bridgesif);
  run_companion("startservices");
  nvram_seti("sysup", 1);
  step("start_wan_boot", start_wan_boot);
  step("start_ttraff", start_ttraff);
  if (nvram_matchi("radiooff_button", 1) && nvram_matchi("radiooff_boot_off", 1)) {
    step("start_radio_off", start_radio_off);
    for (int led : {16, 17, 18}) led_control(led, 1);
  } else {
    step("start_radio_on", start_radio_on);
  }
  step("start_radio_timer", start_radio_timer);
  step("start_chilli", start_chilli);
  step("start_wifidog", start_wifidog);
  ost_system("/etc/postinit&");
  step("start_httpd", start_httpd);
  led_control(1, 1);  // boot complete
  step("stop_resetbutton", stop_resetbutton);
  step("start_resetbutton", start_resetbutton);
  start_drivers();  // USB host drivers, kept when USB is off
  start_reset_bootfails();
  run_companion("startservice_f", "modules_wait");
}

void start_init_stop(void) {
  killall("udhcpc", SIGKILL);  // no DHCP client reacts to interfaces going down
  run_companion("stopservices");
  step("stop_radio_timer", stop_radio_timer);
  step("stop_ttraff", stop_ttraff);
  step("stop_wan", stop_wan);
  step("stop_stabridge", stop_stabridge);
  step("stop_bridging", stop_bridging);
  step("stop_bonding", stop_bonding);
  step("stop_bridgesif", stop_bridgesif);
  step("stop_vlantagging", stop_vlantagging);
  step("stop_lan", stop_lan);
  step("stop_resetbutton", stop_resetbutton);
  step("stop_ipv6", stop_ipv6);
  step("start_run_rc_shutdown", start_run_rc_shutdown);
}

void start_init_restart(void) { nvram_set("wl0_lazy_wds", nvram_safe_get("wl_lazy_wds")); }

// A normal boot (boot_fails already 0) writes nothing to flash.
void start_reset_bootfails(void) {
  if (nvram_geti("boot_fails") == 0) return;
  nvram_seti("boot_fails", 0);
  nvram_async_commit();
}

}  // extern "C"
