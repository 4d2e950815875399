// Supervision of the wireless daemons: checkhostapd restarts a daemon whose
// process is gone, restarthostapd restarts every one, and
// restarthostapd_ifneeded those gone or without a pid file. An access
// point's hostapd is restarted alone; a station's supplicant by rebuilding
// the wireless set-up and the WAN connection.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/checks.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"
#include "wireless/handover.h"
#include "wireless/wifi.h"

namespace {

enum Mode { kCheck = 0, kForce = 1, kIfNeeded = 2 };

// Modes served by a supplicant: the stations, and the client bridge, which
// is a station too (not an access point).
bool supplicant_mode(const std::string &mode) {
  for (const char *m : {"mesh", "sta", "wdssta", "wdssta_mtik", "infra", "wet"})
    if (mode == m) return true;
  return false;
}

void restart(const std::string &i, bool supplicant, int mode, int pid) {
  const char *tag = supplicant ? "wpa_supplicant" : "hostapd";
  if (mode == kForce) ost_loginfo(tag, "daemon on %s with pid %d is forced to be restarted....", i.c_str(), pid);
  else ost_loginfo(tag, "daemon on %s with pid %d died, restarting....", i.c_str(), pid);
  if (supplicant) {
    deconfigure_wifi();
    configure_wifi();
    start_wan_boot();
    return;
  }
  run_hostapd(("/tmp/" + i + "_hostap.conf").c_str(), i.c_str());
  if (!strcmp(wifi_get(i, "mode"), "sta")) return;
  // hostapd puts its bridged interfaces back itself; the others need their
  // addresses again.
  if (!strcmp(wifi_get(i, "bridged"), "0")) wifi_own_address(i.c_str());
  for (const std::string &v : wifi_vif_words(i))
    if (valid_ifname(v) && !strcmp(wifi_get(v, "bridged"), "0")) wifi_own_address(v.c_str());
}

void check_wifi_daemon(const std::string &i, int mode) {
  const bool supplicant = supplicant_mode(wifi_get(i, "mode"));
  const char *program = supplicant ? "wpa_supplicant" : "hostapd";
  const std::string pidfile = "/var/run/" + i + (supplicant ? "_wpa_supplicant.pid" : "_hostapd.pid");
  auto text = read_file(pidfile);
  if (!text) {
    if (mode == kCheck) return;
    mode = kForce;
  }
  int pid = text ? atoi(text->c_str()) : 0;
  if (pid > 0) {
    if (mode == kForce) {
      // A pid the file names is signalled only while it is that daemon.
      if (pid_is_program(pid, program)) kill_pid(pid, SIGKILL);
    } else if (pid_is_program(pid, program)) {
      return;  // alive
    }
    restart(i, supplicant, mode, pid);
    return;
  }
  if (mode == kForce) restart(i, supplicant, mode, pid);
}

void check_wifi_daemons(int mode) {
  for (int n = 0; n < getdevicecount(); ++n) {
    const std::string r = format("wlan%d", n);
    if (!strcmp(wifi_get(r, "net_mode"), "disabled")) continue;
    check_wifi_daemon(r, mode);
    // A mac80211 radio's one hostapd serves all its interfaces.
    if (is_mac80211(r.c_str())) continue;
    for (const std::string &v : wifi_vif_words(r))
      if (valid_ifname(v)) check_wifi_daemon(v, mode);
  }
}

}  // namespace

extern "C" {
void start_checkhostapd(void) { check_wifi_daemons(kCheck); }
void start_restarthostapd(void) { check_wifi_daemons(kForce); }
void start_restarthostapd_ifneeded(void) { check_wifi_daemons(kIfNeeded); }
}
