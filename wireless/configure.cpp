// The wireless configuration driver: loads the drivers, tears down what an
// earlier pass left, sets the regulatory domain, configures every radio
// (highest number first) with its virtual interfaces, starts hostapd and
// wpa_supplicant as each radio's mode needs, bridges or addresses every
// interface, then builds the secondary bridge br1 and the WDS links.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "network/lan.h"
#include "platform/bridge.h"
#include "platform/checks.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "platform/wireless.h"
#include "service/ops.h"
#include "wireless/handover.h"
#include "wireless/legacy.h"
#include "wireless/wifi.h"

namespace {

constexpr const char *kTag = "wireless";

bool one_of(std::string_view v, std::initializer_list<const char *> words) {
  for (const char *w : words)
    if (v == w) return true;
  return false;
}

// The transmit power of an interface in mBm: 100 x `<if>_txpwrdbm`
// (default 16 dBm; a value that is not a number of dBm counts as unset).
std::string txpower_mbm(const std::string &ifname) {
  std::string dbm = wifi_get_or(ifname, "txpwrdbm", "16");
  if (!is_number(dbm, -100, 100)) {
    ost_loginfo(kTag, "%s: transmit power %s is not a number of dBm, 16 used", ifname.c_str(),
                log_safe(dbm).c_str());
    dbm = "16";
  }
  return std::to_string(100 * atoi(dbm.c_str()));
}

// `iw reg set 00`, then the code of the country `wlan0_regdomain` names
// ("DE" for a name the library does not know).
void set_regdomain() {
  const char *code = getIsoName(wifi_get_or("wlan0", "regdomain", "UNITED_STATES").c_str());
  iw({"reg", "set", "00"});
  iw({"reg", "set", code ? code : "DE"});
}

// The debug option of a supplicant from `<radio>_wpa_debug`.
const char *debug_option(const std::string &r) {
  switch (atoi(wifi_get(r, "wpa_debug"))) {
    case 1: return "-Bds";
    case 2: return "-Bdds";
    case 3: return "-Bddds";
    default: return "-B";
  }
}

// The bridge of an interface as a supplicant's -b word, "" when there is
// none usable.
std::string bridge_of(const std::string &ifname) {
  std::string b = getBridge(ifname.c_str());
  return valid_ifname(b) ? b : "";
}

void supplicant(const std::vector<std::string> &argv) {
  std::vector<std::string> cmd = {"wpa_supplicant"};
  cmd.insert(cmd.end(), argv.begin(), argv.end());
  daemon_argv(cmd);
}

// The position (from 1) of the radio's companion access point among its
// virtual interfaces: the first enabled one in mode ap or wdsap, else the
// last enabled one; 0 when none is enabled.
int companion_index(const std::string &r) {
  int k = 0, first_ap = 0, last = 0;
  for (const std::string &v : wifi_vif_words(r)) {
    ++k;
    std::string mode = wifi_get(v, "mode");
    if (mode == "disabled" || !strcmp(wifi_get(v, "net_mode"), "disabled")) continue;
    if (!first_ap && (mode == "ap" || mode == "wdsap")) first_ap = k;
    last = k;
  }
  return first_ap ? first_ap : last;
}

// The supplicants of a station-type radio, and hostapd for its companion
// access point.
void station_start(const std::string &r, const std::string &mode, const char *debug) {
  const std::string pid = "/var/run/" + r + "_wpa_supplicant.pid";
  const std::string conf = "/tmp/" + r + "_wpa_supplicant.conf";
  const std::string iface = "-i" + r;
  const std::string hostapd_conf = "/tmp/" + r + "_hostap.conf";
  std::string bridge = bridge_of(r);
  // Tested for 1 without a default: an unset value is not 1 here.
  const bool bridged = !bridge.empty() && nvram_match((r + "_bridged").c_str(), "1");
  auto with = [&](bool use_bridge, std::vector<std::string> extra) {
    std::vector<std::string> argv = {"-P", pid};
    if (use_bridge && bridged) argv.insert(argv.end(), {"-b", bridge});
    argv.insert(argv.end(), {debug, "-Dnl80211", iface});
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"-c", conf});
    supplicant(argv);
  };
  int k = companion_index(r);
  if (k) {
    if (mode != "mesh") run_hostapd(hostapd_conf.c_str(), r.c_str());
    std::string ctrl = format("/var/run/hostapd/%s.%d", r.c_str(), k);
    if (mode == "mesh" || mode == "infra") {
      with(true, {});
      run_hostapd(hostapd_conf.c_str(), r.c_str());
    } else {
      with(one_of(mode, {"wdssta", "wdssta_mtik", "wet"}), {"-H", ctrl});
    }
    return;
  }
  if (mode == "tdma") return;
  with(one_of(mode, {"wdssta", "wdssta_mtik", "mesh", "wet"}), {});
}

// One radio's turn: its interfaces, daemons, bridge ports and driver
// extras, between the removal and the creation of its configured marker.
void configure_radio(int n) {
  const std::string r = format("wlan%d", n);
  const std::string marker = format("/tmp/wlan%d_configured", n);
  remove_file(marker);
  if (n == 0) led_control(17, 1);
  if (n == 1) led_control(18, 1);
  [&] {
    if (!is_mac80211(r.c_str())) {
      configure_legacy_radio(n);
      return;
    }
    configure_single_ath9k(n);
    const std::string phy = format("phy%d", get_ath9k_phy_idx(n));
    if (wifi_get_or(r, "net_mode", "mixed") == "disabled") return;

    // Narrow channels: 5 and 10 MHz pass, wider ones are 20, unset 2.
    int w = nvram_geti((r + "_channelbw").c_str());
    w = w > 20 ? 20 : w < 2 ? 2 : w;
    writeproc(("/sys/kernel/debug/ieee80211/" + phy + "/ath9k/chanbw").c_str(), std::to_string(w).c_str());

    const char *debug = debug_option(r);
    const std::string power = txpower_mbm(r);
    iw({"phy", phy, "set", "txpower", "fixed", power});

    const std::string mode = wifi_get(r, "mode");
    if (wifi_station_mode(mode)) station_start(r, mode, debug);
    else run_hostapd(("/tmp/" + r + "_hostap.conf").c_str(), r.c_str());

    // A bridged station is the wireless WAN: the WAN start takes it.
    const std::string bridged = wifi_get_or(r, "bridged", "1");
    if (mode == "sta") {
      if (bridged == "0") wifi_own_address(r.c_str());
    } else if (bridged == "1") {
      wifi_bridge_port(r.c_str());
      ifconfig(r.c_str(), IFUP, "0.0.0.0", nullptr);
    } else {
      wifi_own_address(r.c_str());
    }

    for (const std::string &v : wifi_vif_words(r)) {
      if (!wifi_usable_name(v)) continue;
      const std::string vmode = wifi_get(v, "mode");
      if (vmode == "mesh") {
        std::vector<std::string> argv = {"wpa_supplicant"};
        std::string b = bridge_of(v);
        if (!b.empty() && nvram_match((v + "_bridged").c_str(), "1")) argv.insert(argv.end(), {"-b", b});
        argv.insert(argv.end(), {debug, "-Dnl80211", "-i" + v, "-c", "/tmp/" + v + "_wpa_supplicant.conf"});
        daemon_argv(argv);
      }
      if (vmode == "sta") continue;
      if (wifi_get_or(v, "bridged", "1") == "1") wifi_bridge_port(v.c_str());
      else wifi_own_address(v.c_str());
    }

    if (one_of(mode, {"ap", "wdsap", "apup"})) {
      for (int k = 1; k <= 10; ++k) {
        std::string wds = nvram_nget("%s_wds%d_if", r.c_str(), k);
        std::string peer = nvram_nget("%s_wds%d_hwaddr", r.c_str(), k);
        if (wds.empty() || nvram_ngeti("%s_wds%d_enable", r.c_str(), k) == 0 || peer.empty()) continue;
        if (!wifi_usable_name(wds)) continue;
        if (!is_mac(peer)) {
          ost_loginfo(kTag, "%s: WDS peer %s is not a MAC address, link %d left out", r.c_str(),
                      log_safe(peer).c_str(), k);
          continue;
        }
        iw_add_interface(phy.c_str(), wds.c_str(), {"wds"});
        iw({"dev", wds, "set", "peer", peer});
        ifconfig(wds.c_str(), IFUP, "0.0.0.0", nullptr);
      }
    }

    iw({"dev", r, "set", "txpower", "fixed", power});

    if (is_ath9k(r.c_str())) {
      std::string ani = wifi_get_or(r, "intmit", "1");
      if (is_number(ani, -1000, 1000))
        writeproc(("/sys/kernel/debug/ieee80211/" + phy + "/ath9k/ani").c_str(), ani.c_str());
    }
    if (has_airtime_fairness(r.c_str()))
      writeproc(("/sys/kernel/debug/ieee80211/" + phy + "/airtime_flags").c_str(),
                wifi_get_or(r, "atf", "1") == "1" ? "3" : "0");
  }();
  writestr(marker.c_str(), "");
}

// The secondary bridge br1 of every radio that enables it (the last one's
// address wins), and each radio's WDS link interfaces.
void secondary_bridge_and_wds(int count) {
  for (int n = 0; n < count; ++n) {
    std::string en = format("wlan%d_br1_enable", n), ip = format("wlan%d_br1_ipaddr", n),
                mask = format("wlan%d_br1_netmask", n);
    if (!nvram_exists(en.c_str())) nvram_seti(en.c_str(), 0);
    if (!nvram_exists(ip.c_str())) nvram_set(ip.c_str(), "0.0.0.0");
    if (!nvram_exists(mask.c_str())) nvram_set(mask.c_str(), "255.255.255.0");
    if (!nvram_matchi(en.c_str(), 1)) continue;
    ifconfig("br1", 0, nullptr, nullptr);
    br_del_bridge("br1");
    br_add_bridge("br1");
    br_set_stp_state("br1", getBridgeSTP("br1"));
    br_set_bridge_max_age("br1", getBridgeMaxAge("br1"));
    br_set_bridge_forward_delay("br1", getBridgeForwardDelay("br1"));
    if (nvram_match(ip.c_str(), "0.0.0.0")) continue;
    const char *a = nvram_safe_get(ip.c_str()), *m = nvram_safe_get(mask.c_str());
    if (is_ipv4(a) && is_netmask(m)) ifconfig("br1", IFUP, a, m);
    else ost_loginfo(kTag, "%s or %s is not an address, br1 left without one", ip.c_str(), mask.c_str());
    br_set_stp_state("br1", getBridgeSTP("br1"));
  }
  for (int n = 0; n < count; ++n) {
    for (int k = 1; k <= 10; ++k) {
      std::string en = format("wlan%d_wds%d_enable", n, k);
      if (!nvram_exists(en.c_str())) nvram_seti(en.c_str(), 0);
      std::string name = nvram_nget("wlan%d_wds%d_if", n, k);
      if (name.empty() || !wifi_usable_name(name)) continue;
      ifconfig(name.c_str(), 0, nullptr, nullptr);
      int enable = nvram_geti(en.c_str());
      if (enable == 1) {
        const char *a = nvram_nget("wlan%d_wds%d_ipaddr", n, k), *m = nvram_nget("wlan%d_wds%d_netmask", n, k);
        // The kernel sets the broadcast address from the netmask.
        if (is_ipv4(a) && is_netmask(m)) ifconfig(name.c_str(), IFUP, a, m);
        else ost_loginfo(kTag, "WDS link %s: no usable address, left down", name.c_str());
      } else if (enable == 2 && nvram_nmatch("1", "wlan%d_br1_enable", n)) {
        ifconfig(name.c_str(), IFUP, nullptr, nullptr);
        br_add_interface("br1", name.c_str());
      } else if (enable == 3) {
        ifconfig(name.c_str(), IFUP, nullptr, nullptr);
        std::string b = bridge_of(name);
        if (!b.empty()) br_add_interface(b.c_str(), name.c_str());
      }
    }
  }
}

}  // namespace

const char *wifi_get(std::string_view ifname, const char *name) {
  std::string key(ifname);
  key += '_';
  key += name;
  return nvram_safe_get(key.c_str());
}

std::string wifi_get_or(std::string_view ifname, const char *name, const char *def) {
  const char *v = wifi_get(ifname, name);
  return *v ? v : def;
}

bool wifi_station_mode(std::string_view mode) {
  return one_of(mode, {"sta", "wdssta", "wdssta_mtik", "infra", "mesh", "tdma", "wet"});
}

std::vector<std::string> wifi_vif_words(std::string_view radio) {
  return split_words(wifi_get(radio, "vifs"));
}

bool wifi_usable_name(const std::string &name) {
  if (valid_ifname(name)) return true;
  ost_loginfo(kTag, "%s is not an interface name, left out", log_safe(name).c_str());
  return false;
}

void wifi_own_address(const char *ifname) {
  set_mtu(ifname, getMTU(ifname));
  set_txqueuelen(ifname, getTXQ(ifname));
  const char *a = wifi_get(ifname, "ipaddr"), *m = wifi_get(ifname, "netmask");
  if (is_ipv4(a) && is_netmask(m)) ifconfig(ifname, IFUP, a, m);
  else ost_loginfo(kTag, "%s: %s_ipaddr or %s_netmask is not an address, left without one", ifname, ifname, ifname);
}

void wifi_bridge_port(const char *ifname) {
  ifconfig(ifname, IFUP, "0.0.0.0", nullptr);
  std::string b = bridge_of(ifname);
  if (!b.empty()) br_add_interface(b.c_str(), ifname);
}

void configure_wifi() {
  ost_debug(1, "mac80211: start %s", "configure_wifi");
  start_wifi_drivers();
  const char *sfe = nvram_safe_get("sfe");
  writeproc("/proc/sys/dev/nss/general/redirect", !strcmp(sfe, "3") || !strcmp(sfe, "5") ? "1" : "0");
  invalidate_channelcache();
  start_deconfigurewifi();
  const int count = getdevicecount();
  bool regulatory = false;
  for (int n = 0; n < count && !regulatory; ++n) regulatory = is_mac80211(format("wlan%d", n).c_str());
  if (regulatory) set_regdomain();
  for (int n = 0; n < count; ++n) adjust_regulatory(n);
  for (int n = count - 1; n >= 0; --n) configure_radio(n);
  if (regulatory) set_regdomain();
  for (int n = 0; n < count; ++n) adjust_regulatory(n);
  // On the radio's own phy: the phy index need not be the radio number.
  for (int n = 0; n < count; ++n)
    iw({"phy", format("phy%d", get_ath9k_phy_idx(n)), "set", "txpower", "fixed",
        txpower_mbm(format("wlan%d", n))});
  invalidate_channelcache();
  killall("roaming_daemon", 9);
  secondary_bridge_and_wds(count);
  std::string mac = get_hwaddr("wlan0");
  if (!mac.empty()) nvram_set("wl0_hwaddr", mac.c_str());
  const char *lan = nvram_safe_get("lan_ifname");
  if (valid_ifname(lan)) setup_lan_hwaddr(lan);
  eval_va(ROUTER_BINDIR "/startservice", "resetleds", "-f", nullptr);
  for (int p = 0; p < 3; ++p)
    writeproc(format("/sys/kernel/debug/ieee80211/phy%d/ath11k/ext_rx_stats", p).c_str(), "1");
  ost_debug(1, "mac80211: leave %s", "configure_wifi");
}

extern "C" void start_configurewifi(void) { configure_wifi(); }
