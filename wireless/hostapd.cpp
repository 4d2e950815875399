// Applying a built hostapd file, and starting hostapd on it.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/checks.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "platform/wireless.h"
#include "wireless/hostapd.h"

namespace {

// What a radio section leaves for the BSS sections written after it in
// the same run.
HostapRadioState g_radio_state;

// The radio's facts from the wireless layer. An automatic channel (channel
// 0, no placeholder) is chosen here, with the radio up, before the build.
HostapRadioFacts radio_facts(const std::string &radio, const std::string &bss) {
  const char *r = radio.c_str();
  HostapRadioFacts f;
  const char *domain = nvram_safe_get("wlan0_regdomain");
  const char *iso = getIsoName(*domain ? domain : "UNITED_STATES");
  f.country = iso ? iso : "";
  f.has_2ghz = has_2ghz(r);
  f.has_5ghz = has_5ghz(r);
  f.has_ac = has_ac(r);
  f.has_ax = has_ax(r);
  f.static_smps = has_static_smps(r);
  f.dynamic_smps = has_dynamic_smps(r);
  f.beacon_limit = has_beacon_limit(r);
  const int w = hostap_width(radio);
  if (w == 40 || w == 80 || w == 160 || w == 8080) {
    int sign = 0, steps = 6;
    const char *o = get_channeloffset(r, &sign, w == 40 ? nullptr : &steps);
    f.offset = o ? o : "";
    f.offset_sign = sign;
    f.offset_steps = steps;
  }
  const HostapCapsArgs a = hostap_caps_args(radio);
  f.ht_caps = mac80211_get_caps(r, a.short_gi, a.greenfield, a.wide, a.ldpc, a.smps);
  f.vht_caps = mac80211_get_vhtcaps(r, a.short_gi, a.vht80, a.vht160, a.vht8080, a.su_bf, a.mu_bf);
  if (!hostap_placeholder(radio, bss) && nvram_ngeti("%s_channel", r) == 0) {
    fprintf(stderr, "call mac80211autochannel for interface: %s\n", r);
    ifconfig(r, IFUP, nullptr, nullptr);
    const int code = w == 160 || w == 8080 ? 4 : w == 80 ? 2 : w == 40 ? 1 : 0;
    if (mac80211_ac *ac = mac80211autochannel(r, nullptr, 2, 0, code)) {
      f.choice = ChannelPos{ac->freq, ac->flags};
      free_mac80211_ac(ac);
      fprintf(stderr, "mac80211autochannel interface: %s frequency: %d\n", r, f.choice->freq);
      const char *cc = f.country.empty() ? "DE" : f.country.c_str();
      for (const mac80211_channel *c = mac80211_get_channels_simple(r, cc, w, 255); c && c->freq != -1;
           c++)
        f.channels.push_back(ChannelPos{c->freq, c->flags});
    }
  }
  return f;
}

HostapBssFacts bss_facts(const std::string &radio, const std::string &bss) {
  const char *b = bss.c_str();
  HostapBssFacts f;
  f.qam256 = has_qam256(b);
  f.has_2ghz = has_2ghz(b);
  f.uapsd = has_uapsd(b);
  f.superchannel = issuperchannel(radio.c_str());
  std::array<unsigned char, 6> mac{};
  if (wl_hwaddr(radio.c_str(), mac.data()) == 0) f.radio_mac = mac;
  f.brand = getRouterBrand();
  f.bridge = getBridge(b);
  f.wan_ipaddr = get_wan_ipaddr();
  f.eap_types = hostapd_eap_get_types();
  return f;
}

}  // namespace

void write_hostap_conf(const char *radio, int primary, int index) {
  if (!radio || !is_ifname(radio)) {
    ost_loginfo("hostapd", "no file for the bad interface name \"%s\"",
                log_safe(radio ? radio : "").c_str());
    return;
  }
  const std::string r = radio, bss = hostap_bss_name(r, primary, index);
  insmod("crypto_hash crypto_null aead ctr ccm cmac");
  if (nvram_nmatch("8021X", "%s_akm", bss.c_str())) return;
  if (primary == 1) {
    nvram_default_nget("0", "%s_cell_density", radio);
    nvram_default_nget("1", "%s_legacy", radio);
  }
  nvram_default_nget("None", "%s_protmode", bss.c_str());
  nvram_default_nget("0", "%s_rts", bss.c_str());
  nvram_default_nget("500", "%s_rtsvalue", bss.c_str());
  HostapRadioFacts rf;
  if (primary == 1) rf = radio_facts(r, bss);
  HostapConf c = build_hostap_conf(r, primary, index, rf, bss_facts(r, bss), g_radio_state);
  if (apply_hostap_conf(r, primary, c) != 0) return;
  fprintf(stderr, "setup %s %s\n", bss.c_str(), nvram_nget("%s_hwaddr", bss.c_str()));
}

int apply_hostap_conf(const std::string &radio, int primary, const HostapConf &conf) {
  if (conf.file.text.empty()) return -1;
  const std::string path = format(kHostapConfFmt, radio.c_str());
  std::string text;
  if (primary != 1) {
    // A further BSS goes after the ones before it; a file that is not
    // there has no radio section to go under.
    auto old = read_file(path);
    if (!old || old->empty()) {
      ost_loginfo("hostapd", "no %s with its radio section: %s left out", path.c_str(),
                  conf.file.text.substr(0, conf.file.text.find('\n')).c_str());
      return -1;
    }
    text = *old;
  }
  text += conf.file.text;
  if (write_file_atomic(path, text, 0600) != 0) {
    ost_loginfo("hostapd", "cannot write %s", path.c_str());
    return -1;
  }
  for (const auto &[file, list] : conf.files) conf_write(list, file, 0644);
  for (const auto &[k, v] : conf.store) nvram_set(k.c_str(), v.c_str());
  if (conf.led) led_control(conf.led, 0);
  return 0;
}

void run_hostapd(const char *path, const char *ifname) {
  if (!path || !ifname || !is_ifname(ifname)) {
    ost_loginfo("hostapd", "not started: bad interface name \"%s\"",
                log_safe(ifname ? ifname : "").c_str());
    return;
  }
  const std::string pidfile = format("/var/run/%s_hostapd.pid", ifname);
  // The instance the pid file names, when it is still a hostapd (a pid
  // reused by another program is left alone). It is given up to 2 s to
  // go, so the new one finds the interface and control socket free.
  int old = read_pidfile(pidfile.c_str(), "hostapd");
  if (old > 0 && kill_pid(old, SIGTERM) == 0) {
    for (int i = 0; i < 20 && pid_is_program(old, "hostapd"); i++) usleep(100 * 1000);
  }
  std::vector<std::string> argv = {"hostapd", "-B", "-P", pidfile};
  int level = nvram_ngeti("%s_wpa_debug", ifname);
  if (level >= 1 && level <= 3) {
    argv.push_back(level == 1 ? "-d" : level == 2 ? "-dd" : "-ddd");
    argv.push_back("-f");
    argv.push_back(format("/tmp/%s_debug", ifname));
  }
  argv.push_back(path);
  start_forking_daemon(argv, "hostapd");
}
