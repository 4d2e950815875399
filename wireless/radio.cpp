// The set-up of one mac80211 radio: LED, 256-QAM switch, antennas, the
// radio interface created with the type its mode needs (joining an ad-hoc
// cell or setting a mesh channel), MAC address, distance, power saving,
// RTS threshold, frame compression, its daemons' files and its virtual
// interfaces.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/checks.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "platform/wireless.h"
#include "wireless/handover.h"
#include "wireless/wifi.h"

namespace {

constexpr const char *kTag = "wireless";

// LED id of the radio named by the first five characters of ifname: a for
// wlan0, b for wlan1, 0 for the others.
int radio_led(const std::string &ifname, int a, int b) {
  if (ifname.compare(0, 5, "wlan0") == 0) return a;
  if (ifname.compare(0, 5, "wlan1") == 0) return b;
  return 0;
}

void debugfs_write(const std::string &phy, const char *file, const std::string &value) {
  writeproc(("/sys/kernel/debug/ieee80211/" + phy + "/" + file).c_str(), value.c_str());
}

// A configured antenna mask is taken when every antenna it names is
// present; otherwise the antennas present are used.
int fit_antennas(int configured, int available) {
  if (configured > 0 && (configured & ~available) == 0) return configured;
  return available;
}

void set_antennas(int n, const std::string &r) {
  int avail_tx = mac80211_get_avail_tx_antenna(r.c_str());
  int avail_rx = mac80211_get_avail_rx_antenna(r.c_str());
  int tx = avail_tx, rx = avail_rx;
  std::string ktx = format("wlan%d_txantenna", n), krx = format("wlan%d_rxantenna", n);
  if (!nvram_empty(ktx.c_str()) && !nvram_empty(krx.c_str())) {
    int ctx = nvram_geti(ktx.c_str()), crx = nvram_geti(krx.c_str());
    tx = fit_antennas(ctx, avail_tx);
    rx = fit_antennas(crx, avail_rx);
    if (tx != ctx || rx != crx) {
      nvram_seti(ktx.c_str(), tx);
      nvram_seti(krx.c_str(), rx);
    }
  } else {
    nvram_default_get(ktx.c_str(), std::to_string(avail_tx).c_str());
    nvram_default_get(krx.c_str(), std::to_string(avail_rx).c_str());
  }
  mac80211_set_antennas(r.c_str(), tx, rx);
}

bool secured_mesh(const std::string &ifname) {
  std::string key = ifname + "_akm";
  return nvhas(key.c_str(), "psk") || nvhas(key.c_str(), "psk2") || nvhas(key.c_str(), "psk3");
}

// An SSID for iw: 1 to 32 bytes without control bytes.
bool usable_ssid(const std::string &ifname, const char *ssid) {
  size_t n = strlen(ssid);
  bool ok = n >= 1 && n <= 32;
  for (size_t i = 0; ok && i < n; ++i)
    if (static_cast<unsigned char>(ssid[i]) < 0x20 || ssid[i] == 0x7f) ok = false;
  if (!ok) ost_loginfo(kTag, "%s: the SSID is not 1 to 32 printable bytes, left out", ifname.c_str());
  return ok;
}

// The frequency of `<if>_channel` in MHz as decimal text, "" (logged) when
// it is not one.
std::string channel_mhz(const std::string &ifname) {
  const char *f = wifi_get(ifname, "channel");
  if (is_number(f, 1, 100000)) return std::to_string(atoi(f));
  ost_loginfo(kTag, "%s: channel %s is not a frequency in MHz, left out", ifname.c_str(),
              log_safe(f).c_str());
  return "";
}

// The centre of a wider channel around freq: the library's steps of 5 MHz
// in the direction of its sign.
std::string centre_of(const std::string &ifname, const std::string &freq) {
  int sign = 0, steps = 0;
  get_channeloffset(ifname.c_str(), &sign, &steps);
  return std::to_string(atoi(freq.c_str()) + 5 * steps * sign);
}

// The iw words after FREQ for mode word ht: the centre for 80 and 160 MHz,
// and the second segment's for 80+80.
std::vector<std::string> width_words(const std::string &ifname, const std::string &freq,
                                     const char *ht) {
  std::vector<std::string> w = {freq, ht};
  if (!strcmp(ht, "NOHT") || !strncmp(ht, "HT", 2)) return w;
  w.push_back(centre_of(ifname, freq));
  if (!strcmp(ht, "80+80MHz")) w.push_back("5775");
  return w;
}

void mesh_setup(const std::string &r, const std::string &phy) {
  nvram_default_get((r + "_akm").c_str(), "disabled");
  std::string freq = channel_mhz(r);
  const char *ht = gethtmode(r.c_str());
  if (secured_mesh(r)) {
    iw_add_interface(phy.c_str(), r.c_str(), {"mp"});
  } else {
    const char *ssid = wifi_get(r, "ssid");
    if (usable_ssid(r, ssid)) iw_add_interface(phy.c_str(), r.c_str(), {"mp", "mesh_id", ssid});
  }
  if (freq.empty()) return;
  std::vector<std::string> cmd = {"dev", r, "set", "freq"};
  for (auto &w : width_words(r, freq, ht)) cmd.push_back(w);
  iw(cmd);
}

void adhoc_setup(const std::string &r, const std::string &phy) {
  iw_add_interface(phy.c_str(), r.c_str(), {"ibss"});
  std::string freq = channel_mhz(r);
  ifconfig(r.c_str(), IFUP, nullptr, nullptr);
  const char *ht = gethtmode(r.c_str());
  const char *ssid = wifi_get(r, "ssid");
  if (freq.empty() || !usable_ssid(r, ssid)) return;
  std::vector<std::string> cmd = {"dev", r, "ibss", "join", ssid};
  for (auto &w : width_words(r, freq, ht)) cmd.push_back(w);
  iw(cmd);
}

void frame_compression(const std::string &ifname) {
  static const char *const kAlgo[] = {nullptr, "lzo", "lzma", "lz4", "zstd"};
  int fc = atoi(wifi_get_or(ifname, "fc", "0").c_str());
  if (fc < 1 || fc > 4) {
    iw({"dev", ifname, "set", "compr", "off"});
    return;
  }
  std::string th = wifi_get_or(ifname, "fc_th", "512");
  if (!is_number(th, 0, 1000000)) {
    ost_loginfo(kTag, "%s: compression threshold %s is not a number, 512 used", ifname.c_str(),
                log_safe(th).c_str());
    th = "512";
  }
  iw({"dev", ifname, "set", "compr", kAlgo[fc], th});
}

// MAC cloning of a station radio from the address in key.
void clone_mac(const std::string &r, const char *key) {
  if (!nvram_matchi("mac_clone_enable", 1)) return;
  const char *mac = nvram_safe_get(key);
  if (!*mac || !strcmp(mac, "00:00:00:00:00:00")) return;
  if (!is_mac(mac)) {
    ost_loginfo(kTag, "%s is not a MAC address, not cloned", key);
    return;
  }
  set_hwaddr(r.c_str(), mac);
}

}  // namespace

char *format_hwaddr(const char *ifname, char *buf) {
  unsigned char m[6];
  if (wl_hwaddr(ifname, m) < 0) return nullptr;
  snprintf(buf, 32, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

void setRTS(const char *ifname) {
  ost_debug(1, "mac80211: start %s", "setRTS");
  std::string i = ifname;
  nvram_default_get((i + "_protmode").c_str(), "None");
  nvram_default_get((i + "_rts").c_str(), "0");
  const char *value = nvram_default_get((i + "_rtsvalue").c_str(), "500");
  if (nvram_match((i + "_rts").c_str(), "1") && is_number(value, 0, 65535))
    wext_tool({"iwconfig", i, "rts", value});
  else
    wext_tool({"iwconfig", i, "rts", "off"});
  ost_debug(1, "mac80211: leave %s", "setRTS");
}

const char *gethtmode(const char *ifname) {
  ost_debug(1, "mac80211: start %s", "gethtmode");
  std::string nm = wifi_get(ifname, "net_mode");
  std::string bw = wifi_get(ifname, "channelbw");
  int w = 20;
  if (bw == "40" || bw == "2040") w = 40;
  else if (bw == "5" || bw == "10" || bw == "80" || bw == "160") w = atoi(bw.c_str());
  else if (bw == "80+80") w = 8080;
  static const char *const kHtModes[] = {"ng-only", "na-only", "n2-only", "n5-only", "axg-only",
                                         "ac-only", "acn-mixed", "ax-only", "xacn-mixed", "mixed"};
  bool ht = false;
  for (const char *m : kHtModes)
    if (nm == m) ht = true;
  const char *word = "HT20";
  if (!ht || !strcmp(wifi_get(ifname, "akm"), "wep")) word = "NOHT";
  else if (w == 8080) word = "80+80MHz";
  else if (w == 160) word = "160MHz";
  else if (w == 40) {
    std::string sb = wifi_get_or(ifname, "nctrlsb", "luu");
    word = sb == "ull" || sb == "upper" ? "HT40+" : "HT40-";
  } else if (w == 80) word = "80MHz";
  ost_debug(1, "mac80211: leave %s", "gethtmode");
  return word;
}

void configure_single_ath9k(int n) {
  ost_debug(1, "mac80211: start %s", "configure_single_ath9k");
  const int idx = get_ath9k_phy_idx(n);
  fprintf(stderr, "ath9k configure_single: phy%d wlan%d\n", idx, n);
  const std::string r = format("wlan%d", n), phy = format("phy%d", idx);

  const int led = radio_led(r, 11, 12);
  if (led) led_control(led, 1);
  if (wifi_get_or(r, "net_mode", "mixed") == "disabled") return;
  if (led) led_control(led, 0);

  // Only the file of the radio's own driver exists; the others fail.
  const char *qam = nvram_match((r + "_turbo_qam").c_str(), "1") ? "1" : "0";
  for (const char *f : {"ath10k/turboqam", "mt76/turboqam", "brcmfmac/turboqam", "turboqam"})
    debugfs_write(phy, f, qam);

  set_antennas(n, r);

  const std::string mode = wifi_get_or(r, "mode", "ap");
  bool adhoc = false;
  if (mode == "ap" || mode == "wdsap" || mode == "apup" || mode == "sta" || mode == "wet")
    iw_add_interface(phy.c_str(), r.c_str(), {"managed"});
  else if (mode == "wdssta")
    iw_add_interface(phy.c_str(), r.c_str(), {"managed", "4addr", "on", "mtikwds", "off"});
  else if (mode == "wdssta_mtik")
    iw_add_interface(phy.c_str(), r.c_str(), {"managed", "4addr", "on", "mtikwds", "on"});
  else if (mode == "mesh")
    mesh_setup(r, phy);
  else {
    adhoc_setup(r, phy);
    adhoc = true;
  }

  const std::string khw = r + "_hwaddr";
  char mac[32];
  if (nvram_empty(khw.c_str()) && format_hwaddr(r.c_str(), mac)) nvram_set(khw.c_str(), mac);

  std::string distance = wifi_get_or(r, "distance", "500");
  if (!is_number(distance, -1000000, 1000000)) {
    ost_loginfo(kTag, "%s: distance %s is not a number, 500 used", r.c_str(), log_safe(distance).c_str());
    distance = "500";
  }
  iw({"phy", phy, "set", "distance", atoi(distance.c_str()) <= 0 ? "auto" : distance});

  iw({"dev", r, "set", "power_save", "off"});
  setRTS(r.c_str());

  // primary: the next BSS written opens the hostapd file with the radio
  // section. It stays set until a BSS has done so: a mesh interface listed
  // first writes no BSS, and the access point after it must not append to
  // a file that has no radio section.
  int primary;
  if (mode == "sta") {
    clone_mac(r, "def_hwaddr");
    write_supplicant_conf(r.c_str(), 0);
    primary = 1;
  } else if (wifi_station_mode(mode)) {
    clone_mac(r, "def_whwaddr");
    write_supplicant_conf(r.c_str(), adhoc ? 1 : 0);
    primary = 1;
  } else {
    write_hostap_conf(r.c_str(), 1, 0);
    primary = 0;
  }

  int k = 0;
  for (const std::string &v : wifi_vif_words(r)) {
    ++k;
    const std::string vmode = wifi_get(v, "mode");
    if (vmode == "disabled" || !wifi_usable_name(v)) continue;
    if (vmode == "mesh") {
      if (secured_mesh(v)) {
        iw_add_interface(phy.c_str(), v.c_str(), {"mp"});
      } else {
        const char *ssid = wifi_get(v, "ssid");
        if (usable_ssid(v, ssid)) iw_add_interface(phy.c_str(), v.c_str(), {"mp", "mesh_id", ssid});
      }
      write_supplicant_conf(v.c_str(), 0);
    } else {
      if (primary) iw_add_interface(phy.c_str(), v.c_str(), {"managed"});
      write_hostap_conf(r.c_str(), primary, k);
      primary = 0;
    }
    frame_compression(v);
    setRTS(v.c_str());
  }
  frame_compression(r);
}
