// Radios switched on and off, the radio schedule program, the security
// LEDs and the client-bridge relay daemon.
#include <cstring>
#include <string>
#include <vector>

#include "platform/checks.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "platform/wireless.h"
#include "service/ops.h"
#include "wireless/wifi.h"

namespace {

// A radio or virtual interface is secured when its key-management list
// holds a WPA-family word, or is "wep" alone.
bool secured(const std::string &ifname) {
  static const char *const kWords[] = {"psk",     "psk2", "psk3", "owe",      "psk2-sha256", "wpa",
                                       "wpa2",    "wpa3", "wpa3-128", "wpa3-192", "wpa2-sha256", "wpa2-sha384"};
  const std::string key = ifname + "_akm";
  for (const char *w : kWords)
    if (nvhas(key.c_str(), w)) return true;
  return nvram_match(key.c_str(), "wep");
}

void light_security_led(const std::string &ifname) {
  if (ifname.compare(0, 5, "wlan0") == 0) led_control(17, 0);
  if (ifname.compare(0, 5, "wlan1") == 0) led_control(18, 0);
}

}  // namespace

extern "C" {

void start_radio_on(void) { radio_on(-1); }
void start_radio_on_0(void) { radio_on(0); }
void start_radio_on_1(void) { radio_on(1); }
void start_radio_on_2(void) { radio_on(2); }
void start_radio_off(void) { radio_off(-1); }
void start_radio_off_0(void) { radio_off(0); }
void start_radio_off_1(void) { radio_off(1); }
void start_radio_off_2(void) { radio_off(2); }
// Switching a radio is one act: there is nothing to stop.
void stop_radio_on(void) {}
void stop_radio_on_0(void) {}
void stop_radio_on_1(void) {}
void stop_radio_on_2(void) {}
void stop_radio_off(void) {}
void stop_radio_off_0(void) {}
void stop_radio_off_1(void) {}
void stop_radio_off_2(void) {}

// The schedule program runs while a radio has a schedule and not every
// radio is disabled (the keys of radios the board lacks count too).
void start_radio_timer(void) {
  if (nvram_matchi("radio0_timer_enable", 0) && nvram_matchi("radio1_timer_enable", 0) &&
      nvram_matchi("radio2_timer_enable", 0))
    return;
  if (nvram_match("wlan0_net_mode", "disabled") && nvram_match("wlan1_net_mode", "disabled") &&
      nvram_match("wlan2_net_mode", "disabled"))
    return;
  const char *argv[] = {"radio_timer", nullptr};
  _log_evalpid(argv, nullptr, 0, nullptr);
}

// LEDs 17 and 18 out, then lit for each radio whose access point or
// virtual interface is secured.
void start_ses_led_control(void) {
  led_control(17, 1);
  led_control(18, 1);
  for (int i = 0; i < getdevicecount(); ++i) {
    const std::string r = format("wlan%d", i);
    if (!strcmp(wifi_get(r, "net_mode"), "disabled")) continue;
    std::string mode = wifi_get(r, "mode");
    if ((mode == "ap" || mode == "wdsap" || mode == "apup") && secured(r)) light_security_led(r);
    for (const std::string &v : wifi_vif_words(r))
      if (secured(v)) light_security_led(v);
  }
}

// relayd between the client-bridge interface and its bridge. The values
// are separate words (the debug form's shell line quotes each).
void start_stabridge(void) {
  const char *wet = getWET();
  if (!wet) return;
  const std::string w = wet, bridge = getBridge(wet);
  if (!valid_ifname(w) || !valid_ifname(bridge)) {
    ost_loginfo("relayd", "%s has no usable bridge, not started", w.c_str());
    return;
  }
  const char *lan = nvram_safe_get("lan_ipaddr");
  const bool fixed_gw = nvram_matchi((w + "_relayd_gw_auto").c_str(), 0);
  const std::string gw = wifi_get(w, "relayd_gw_ipaddr");
  if (nvram_matchi((w + "_relayd_debug").c_str(), 1)) {
    std::string line = "relayd -I " + shell_quote(bridge) + " -I " + shell_quote(w);
    if (fixed_gw) line += " -G " + shell_quote(gw);
    line += " -L " + shell_quote(lan) + " -D -B -dd 2>&1 |/usr/bin/logger &";
    ost_system(line.c_str());
    return;
  }
  std::vector<std::string> argv = {"relayd", "-I", bridge, "-I", w};
  if (fixed_gw) argv.insert(argv.end(), {"-G", gw});
  argv.insert(argv.end(), {"-L", lan, "-D", "-B"});
  daemon_argv(argv);
}

}  // extern "C"
