// Starts that run one daemon, decided by an enable key.
#include <signal.h>

#include <string>

#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"
#include "service/stop.h"

namespace {

// Starts a daemon in the background with no further arguments.
void spawn(const char *prog) {
  const char *const argv[] = {prog, nullptr};
  _log_evalpid(argv, nullptr, 0, nullptr);
}

}  // namespace

extern "C" {

void start_resetbutton(void) { log_eval_va("resetbutton", nullptr); }

void start_iptqueue(void) {
  if (nvram_invmatchi("iptqueue_enable", 0)) log_eval_va("iptqueue", nullptr);
}

// Enabled unless the key is exactly 0: an unset key starts it.
void start_process_monitor(void) {
  if (nvram_invmatchi("pmonitor_enable", 0)) spawn("process_monitor");
}

void start_notifier(void) {
  if (nvram_match("warn_enabled", "1")) log_eval_va("notifier", nullptr);
}

void start_watchdog(void) {
  if (!nvram_matchi("disable_watchdog", 1) && pidof("watchdog") <= 0)
    log_eval_va("watchdog", nullptr);
}

void start_wland(void) {
  stop_wland();
  spawn("wland");
}

void start_nstxd(void) {
  if (nvram_matchi("nstxd_enable", 1)) {
    stop_nstxd();
    log_eval_va("nstxd", nullptr);
  }
}

// Enabled unless the key is exactly 0: an unset key starts it.
void start_wol(void) {
  stop_wol();
  if (nvram_invmatchi("wol_enable", 0)) spawn("wol");
}

void start_ttraff(void) {
  stop_ttraff();
  if (!nvram_matchi("ttraff_enable", 1)) return;
  // Without an interface of its own it counts the WAN, which must exist.
  if (nvram_empty("ttraff_iface") && (nvram_match("wan_proto", "disabled") || getWET())) return;
  spawn("ttraff");
}

void start_pppoerelay(void) {
  stop_pppoerelay();
  if (!nvram_matchi("pppoerelay_enable", 1)) return;
  const char *sta = getSTA();
  const char *ifname = sta ? sta : nvram_safe_get("wan_ifname");
  log_eval_va("pppoe-relay", "-S", ifname, "-C", "br0", nullptr);
}

void start_upnpd(void) {
  if (nvram_match("wan_proto", "disabled")) return;
  if (nvram_matchi("upnp_enable", 0)) {
    stop_upnpd();
    return;
  }
  // A running daemon rereads its settings on SIGUSR1.
  if (killall("upnpd", SIGUSR1) == 0) return;
  std::string wan = safe_get_wan_face();
  log_eval_va("upnpd", "-D", "-W", wan.c_str(), nullptr);
}

void start_vpn_modules(void) {
  static const struct {
    const char *modules;
    const char *loaded;
  } steps[] = {
      {"nf_conntrack_proto_gre ip_conntrack_proto_gre", "nf_conntrack_proto_gre successfully loaded"},
      {"nf_nat_proto_gre ip_nat_proto_gre", "nf_nat_proto_gre successfully loaded"},
      {"nf_conntrack_pptp ip_conntrack_pptp", "nf_conntrack_pptp successfully loaded"},
      {"nf_nat_pptp ip_nat_pptp", "nf_nat_pptp successfully loaded"},
  };
  stop_vpn_modules();
  if (!nvram_matchi("pptp_pass", 1)) return;
  for (const auto &s : steps) {
    insmod(s.modules);
    ost_loginfo("vpn modules", "%s", s.loaded);
  }
}

// Crashes on purpose, so the crash report (labelled "crashtest") can be
// checked.
void start_crashtest(void) { raise(SIGSEGV); }

}  // extern "C"
