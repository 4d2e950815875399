// The older driver family's radios (legacy.h).
#include "wireless/legacy.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/bridge.h"
#include "platform/checks.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "platform/wireless.h"
#include "wireless/handover.h"
#include "wireless/hostapd.h"
#include "wireless/supplicant.h"
#include "wireless/wifi.h"

namespace {

const char *const kTag = "wireless";

// A setting as one tool word: no control byte, at most 64 bytes; "" (and a
// log line) for anything else, and the command is then left out.
std::string word(const std::string &ifname, const char *name, const char *def) {
  std::string v = wifi_get_or(ifname, name, def);
  if (is_conf_text(v, 64)) return v;
  ost_loginfo(kTag, "left out %s_%s \"%s\": not a valid value", ifname.c_str(), name,
              log_safe(v, 40).c_str());
  return "";
}

// An empty value means no command, which is how a setting refused by word() is left out.
void iwpriv(const std::string &ifname, const char *cmd, const std::string &value) {
  if (!value.empty()) wext_tool({"iwpriv", ifname, cmd, value});
}
void iwconfig(const std::vector<std::string> &words) {
  std::vector<std::string> argv = {"iwconfig"};
  argv.insert(argv.end(), words.begin(), words.end());
  wext_tool(argv);
}

// "infra" is not among these modes: it is created as an ad-hoc interface and gets its own handling
// in configure_legacy_radio.
bool station_mode(const std::string &m) {
  return m == "sta" || m == "wdssta" || m == "wdssta_mtik" || m == "wet";
}

// The setting is in MHz and the driver's value in steps of 5 MHz with the sign turned: 10 gives
// "-2" and -15 gives "3". A value not listed means no shift.
const char *chanshift(int mhz) {
  switch (mhz) {
    case 15: return "-3";
    case 10: return "-2";
    case 5: return "-1";
    case -5: return "1";
    case -10: return "2";
    case -15: return "3";
    default: return "0";
  }
}

void channel(const std::string &ifname, int radio) {
  // The channel is read from the radio's keys even when ifname is a virtual interface, since
  // interfaces on one radio share its channel. Values other than "0" are frequencies in MHz:
  // "5180" becomes "freq 5180M". Text that is not a number in range sends no command.
  std::string ch = wifi_get_or(format("wlan%d", radio), "channel", "0");
  if (ch == "0")
    iwconfig({ifname, "channel", "0"});
  else if (is_number(ch, 1, 99999))
    iwconfig({ifname, "freq", ch + "M"});
}

void wmm(const std::string &ifname) {
  // Polling mode forces WMM on, whatever the interface's own wmm setting says.
  iwpriv(ifname, "wmm", wifi_get_or(ifname, "pollingmode", "0") == "1" ? "1" : word(ifname, "wmm", "0"));
}

void inactivity(const std::string &ifname) {
  iwpriv(ifname, "inact_tick", word(ifname, "inact_tick", "15"));
  iwpriv(ifname, "inact", word(ifname, "inact", "300"));
}

// The second field of some `bondings` entry names vif.
bool bonded(const std::string &vif) {
  for (const auto &entry : split_words(nvram_safe_get("bondings"))) {
    auto first = entry_field(entry, 0), second = entry_field(entry, 1);
    // An entry without both fields ends the search with false, so entries after it are not looked
    // at.
    if (!first || !second) return false;
    if (*second == vif) return true;
  }
  return false;
}

// The largest maxvaps value of the radios configured so far. Radio 0 resets it, so the radios have
// to be configured from 0 upwards.
long maxvaps_seen = 0;

}  // namespace

void set_driver_param(const char *device, const char *name, long value) {
  // The value is written as decimal text below /proc/sys/dev, for example to
  // /proc/sys/dev/wifi0/distance.
  writevaproc(format("%li", value).c_str(), "/proc/sys/dev/%s/%s", device, name);
}

void set_legacy_mode(const char *keys, const char *device) {
  // keys is the prefix of the settings and device the interface that gets the commands. They
  // differ when the radio's settings are applied to its first virtual interface.
  const std::string k = keys, x = device;
  iwpriv(x, "xr", "0");
  const std::string nm = wifi_get_or(k, "net_mode", "mixed");
  // A net_mode not in this table sends no mode command. "g-only" and "bg-mixed" share value 3; the
  // pureg command below is what sets them apart.
  const struct {
    const char *mode, *value;
  } modes[] = {{"mixed", "0"},  {"b-only", "2"},  {"g-only", "3"},  {"ng-only", "7"},
               {"na-only", "6"}, {"bg-mixed", "3"}, {"a-only", "1"}};
  for (const auto &m : modes)
    if (nm == m.mode) iwpriv(x, "mode", m.value);
  if (nm == "g-only") iwpriv(x, "pureg", "1");
  // At 40 MHz a second mode command replaces the one from the table: "g-only" goes from 3 to 6 and
  // "a-only" from 1 to 5. xr stays off there, as the command at the top left it, and is set from
  // its key for the other widths.
  if (wifi_get_or(k, "channelbw", "20") == "40") {
    if (nm == "g-only") iwpriv(x, "mode", "6");
    if (nm == "a-only") iwpriv(x, "mode", "5");
  } else {
    iwpriv(x, "xr", wifi_get_or(k, "xr", "0") == "1" ? "1" : "0");
  }
  iwpriv(x, "ff", wifi_get_or(k, "ff", "0") == "1" ? "1" : "0");
}

void set_legacy_rates(const char *keys, const char *device) {
  const std::string k = keys, x = device;
  const std::string min_s = wifi_get_or(k, "minrate", "0"), max_s = wifi_get_or(k, "maxrate", "0");
  // Text that is not a number reads as 0, which means no limit is sent.
  double min = atof(min_s.c_str()), max = atof(max_s.c_str());
  const int w = atoi(wifi_get_or(k, "channelbw", "20").c_str());
  const bool xr = wifi_get_or(k, "xr", "0") == "1";
  // Comparing doubles for equality works here because these values, halves included, are exact in
  // binary.
  const double odd[] = {27, 1.5, 2, 3, 4.5, 9, 13.5};
  const bool is_odd = std::find(std::begin(odd), std::end(odd), min) != std::end(odd);
  // Drops a minimum rate that does not go with the channel width. At 20 MHz a minimum of 27 is
  // reset unless xr is on, at 10 MHz 54 is reset but 27 stays, and at 5 MHz 13.5 is the highest
  // that stays.
  bool reset = (w == 20 && !xr && is_odd) || (w == 40 && is_odd) ||
               (w == 10 && (min > 27 || min == 1.5 || min == 2 || min == 13.5)) ||
               (w == 5 && min > 13.5) || (w == 2 && min > 6.75);
  if (reset) {
    // Clearing min keeps the old text in min_s from being sent below, and the stored setting is
    // cleared with it. The maximum rate is left as it is.
    min = 0;
    nvram_set((k + "_minrate").c_str(), "0");
  }
  if (wifi_get_or(k, "net_mode", "mixed") == "b-only") iwconfig({x, "rate", "11M", "auto"});
  if (max > 0 && is_conf_text(max_s, 16)) iwpriv(x, "maxrate", max_s);
  if (min > 0 && is_conf_text(min_s, 16)) iwpriv(x, "minrate", min_s);
}

void set_legacy_scanlist(const char *ifname) {
  const std::string i = ifname;
  // The list is emptied first, so that the words added below make up the whole list and nothing
  // remains from an earlier configuration.
  iwpriv(i, "setscanlist", "-ALL");
  const std::string list = wifi_get_or(i, "scanlist", "default");
  if (!list.empty() && list != "default") {
    for (const auto &w : split_words(list))
      if (is_conf_text(w, 32)) iwpriv(i, "setscanlist", "+" + w);
  } else {
    iwpriv(i, "setscanlist", "+ALL");
  }
}

void set_legacy_protection(const char *ifname) {
  const std::string i = ifname;
  // The defaults are stored before the keys are read, so the settings hold a value for each of the
  // three afterwards.
  nvram_default_nget("None", "%s_protmode", ifname);
  nvram_default_nget("0", "%s_rts", ifname);
  nvram_default_nget("500", "%s_rtsvalue", ifname);
  if (wifi_get_or(i, "rts", "0") == "1") {
    // If the threshold is refused, no rts command is sent and the driver keeps the one it has.
    std::string v = word(i, "rtsvalue", "500");
    if (!v.empty()) iwconfig({i, "rts", v});
  } else {
    iwconfig({i, "rts", "off"});
  }
  const std::string p = wifi_get_or(i, "protmode", "None");
  iwpriv(i, "protmode", p == "CTS" ? "1" : p == "RTS/CTS" ? "2" : "0");
}

void set_legacy_macfilter(const char *ifname) {
  const std::string i = ifname;
  // This command runs on each call, also when no filter mode is set. After it the policy is
  // chosen, and the addresses are added last.
  iwpriv(i, "maccmd", "3");
  const std::string mode = wifi_get_or(i, "macmode", "");
  if (mode != "deny" && mode != "allow") return;
  iwpriv(i, "maccmd", mode == "deny" ? "2" : "1");
  // A word that is not a MAC address is skipped, and the rest of the list still applies.
  for (const auto &mac : split_words(wifi_get_or(i, "maclist", "")))
    if (is_mac(mac)) iwpriv(i, "addmac", mac);
}

ConfFile build_legacy_hostap(const char *ifname, int &led) {
  ConfFile f;
  f.tag = "hostapd";
  // led is an output and stays 0 unless a security mode is found. An empty text in the result
  // tells write_legacy_hostap that hostapd has nothing to do for this interface.
  led = 0;
  const std::string i = ifname;
  const std::string akm = wifi_get_or(i, "akm", "");
  const std::string k = i + "_akm";
  auto has = [&](const char *w) { return nvhas(k.c_str(), w) != 0; };
  if (akm == "8021X") return f;
  // WEP is tested first and returns its own short file, so it wins over any other word in the same
  // akm list.
  if (has("wep")) {
    led = hostap_security_led(i);
    conf_linef(f, "interface=%s", ifname);
    if (wifi_get_or(i, "bridged", "") == "1") {
      std::string b = getBridge(ifname);
      if (is_ifname(b)) conf_linef(f, "bridge=%s", b.c_str());
    }
    f.text += "driver=madwifi\nlogger_syslog=-1\nlogger_syslog_level=2\nlogger_stdout=-1\n"
              "logger_stdout_level=2\ndebug=0\n";
    build_hostap_wep_keys(f, i);
    return f;
  }
  for (const char *w : {"psk2", "psk2-sha256", "psk", "psk3", "wpa", "wpa2", "wpa2-sha256",
                        "wpa2-sha384", "wpa3", "wpa3-192", "wpa3-128"}) {
    // The first match builds the whole file and returns, so the body runs at most once. The
    // matched word is not handed on: build_hostap_security gets the interface and works out the
    // details from there.
    if (!has(w)) continue;
    HostapConf c;
    c.file.tag = "hostapd";
    conf_linef(c.file, "interface=%s", ifname);
    conf_line(c.file, "driver=madwifi");
    HostapBssFacts facts;
    facts.bridge = getBridge(ifname);
    facts.wan_ipaddr = get_wan_ipaddr();
    build_hostap_security(c, i, 1, facts);
    // The builder hands back the settings it wants kept in c.store, and they are saved here.
    for (const auto &[key, value] : c.store) nvram_set(key.c_str(), value.c_str());
    led = c.led;
    conf_line(c.file, "");
    std::string extra = wifi_get_or(i, "config", "");
    // The administrator's own lines come last, after the generated ones.
    for (const auto &line : split_words(extra, "\n")) conf_line(c.file, line);
    return c.file;
  }
  return f;
}

void write_legacy_hostap(const char *ifname) {
  // The name becomes part of the path of the configuration file below, so it is checked before
  // anything else.
  if (!is_ifname(ifname)) return;
  const std::string i = ifname;
  if (wifi_get_or(i, "akm", "") == "8021X") return;
  insmod("crypto_hash crypto_null aead ctr ccm cmac");
  int led = 0;
  ConfFile f = build_legacy_hostap(ifname, led);
  if (!f.text.empty()) {
    const std::string path = format(kHostapConfFmt, ifname);
    if (led) led_control(led, 0);
    // hostapd is started only if its file was written, so it does not run on an old one. The file
    // can hold keys, hence the mode 0600.
    if (conf_write(f, path, 0600) == 0) run_hostapd(path.c_str(), ifname);
    return;
  }
  if (wifi_get_or(i, "akm", "") == "radius") {
    // The RADIUS MAC-authentication daemon, its values as separate words.
    const std::string type = wifi_get_or(i, "radmactype", "0");
    const std::string addr = wifi_get_or(i, "radius_ipaddr", ""), port = wifi_get_or(i, "radius_port", "");
    const std::string secret = wifi_get_or(i, "radius_key", "");
    // One bad value stops the daemon from being started at all; the log line leaves the key itself
    // out.
    if (!is_ip(addr) || !is_port(port) || !is_conf_text(secret, 128)) {
      ost_loginfo(kTag, "%s: no RADIUS MAC authentication: bad server address, port or key", ifname);
      return;
    }
    std::vector<std::string> argv = {"qix-radauth"};
    // Types 0, 1 and 2 map to -n1, -n2 and -n3; another type adds no option.
    if (type == "0") argv.push_back("-n1");
    if (type == "1") argv.push_back("-n2");
    if (type == "2") argv.push_back("-n3");
    for (const std::string &v : {i, addr, port, secret, std::string("1"), std::string("1"), std::string("0")})
      argv.push_back(v);
    daemon_argv(argv);
    return;
  }
  // With neither hostapd nor the RADIUS daemon in charge, a key left in the driver from earlier
  // settings is removed.
  iwconfig({i, "key", "off"});
}

void configure_legacy_radio(int n) {
  const std::string r = format("wlan%d", n), d = format("wifi%d", n);
  // The reset comes before the test for a disabled radio, so it also happens when radio 0 is off.
  if (n == 0) maxvaps_seen = 0;
  if (wifi_get_or(r, "net_mode", "mixed") == "disabled") return;
  // The names are filtered once, and the loops below all use this list, so an unusable name is not
  // created or configured anywhere.
  const std::vector<std::string> vifs = [&] {
    std::vector<std::string> ok;
    for (const auto &v : wifi_vif_words(r))
      if (wifi_usable_name(v)) ok.push_back(v);
    return ok;
  }();
  set_driver_param(d.c_str(), "pollingmode", atol(wifi_get_or(r, "pollingmode", "0").c_str()));
  // Room for the virtual interfaces and the radio's own, at least 4: two of them give 4, five give
  // 6. The running maximum means a radio after one that needed 6 is given at least 6 too.
  long maxvaps = std::max<long>(4, static_cast<long>(vifs.size()) + 1);
  maxvaps_seen = std::max(maxvaps_seen, maxvaps);
  set_driver_param(d.c_str(), "maxvaps", maxvaps_seen);

  const std::string m = wifi_get_or(r, "mode", "ap");
  // Holds the interface created first, which later receives the WDS peers. For an access point
  // that is the radio's own interface, otherwise the first virtual one if there is any.
  std::string first;
  auto create = [&](const std::string &ifname, std::vector<std::string> mode) {
    std::vector<std::string> argv = {"wlanconfig", ifname, "create", "wlandev", d, "wlanmode"};
    argv.insert(argv.end(), mode.begin(), mode.end());
    wext_tool(argv);
    if (first.empty()) first = ifname;
  };
  // An access point radio is created before its virtual interfaces, while a station or ad-hoc
  // radio follows after them.
  if (m == "ap" || m == "wdsap") create(r, {"ap"});
  for (const auto &v : vifs) {
    const std::string vm = wifi_get_or(v, "mode", "ap");
    if (station_mode(vm))
      create(v, {"sta", "nosbeacon"});
    else if (vm == "ap" || vm == "wdsap")
      create(v, {"ap"});
    else
      create(v, {"adhoc", "nosbeacon"});
    char mac[32];
    if (format_hwaddr(v.c_str(), mac)) nvram_set((v + "_hwaddr").c_str(), mac);
  }
  if (m != "ap" && m != "wdsap") {
    if (station_mode(m)) {
      // A station that is alone on the radio is created without nosbeacon; one that shares it with
      // virtual interfaces gets the flag.
      if (vifs.empty())
        create(r, {"sta"});
      else
        create(r, {"sta", "nosbeacon"});
    } else {
      create(r, {"adhoc", "nosbeacon"});
    }
  }
  const char *rc = r.c_str();
  // The first virtual interface gets the radio's mode before the radio does, and the pair is
  // repeated after the scan list is set.
  if (!vifs.empty()) set_legacy_mode(rc, vifs[0].c_str());
  set_legacy_mode(rc, rc);
  iwpriv(r, "bintval", word(r, "bcn", "100"));
  iwpriv(r, "dtim_period", word(r, "dtim", "2"));
  wmm(r);
  iwpriv(r, "doth", word(r, "doth", "0"));
  set_legacy_scanlist(rc);
  if (!vifs.empty()) set_legacy_mode(rc, vifs[0].c_str());
  set_legacy_mode(rc, rc);
  set_legacy_protection(rc);
  char mac[32];
  if (format_hwaddr(rc, mac)) nvram_set((r + "_hwaddr").c_str(), mac);

  // Polling mode uses a fixed distance and ignores the setting. Otherwise 0 or less selects the
  // same large distance with a dynack_count of 20, and a positive value is used as it is with
  // dynack_count 0.
  if (wifi_get_or(r, "pollingmode", "0") == "1") {
    set_driver_param(d.c_str(), "distance", 100000);
  } else {
    long distance = atol(wifi_get_or(r, "distance", "500").c_str());
    if (distance <= 0) {
      set_driver_param(d.c_str(), "distance", 100000);
      set_driver_param(d.c_str(), "dynack_count", 20);
    } else {
      set_driver_param(d.c_str(), "dynack_count", 0);
      set_driver_param(d.c_str(), "distance", distance);
    }
  }
  set_driver_param(d.c_str(), "csma", atol(wifi_get_or(r, "csma", "1").c_str()));
  set_driver_param(d.c_str(), "intmit", atol(wifi_get_or(r, "intmit", "-1").c_str()));
  long immunity = atol(wifi_get_or(r, "noise_immunity", "4").c_str());
  // A negative value falls back to 4, the same as the default of an unset key.
  set_driver_param(d.c_str(), "noise_immunity", immunity < 0 ? 4 : immunity);
  set_driver_param(d.c_str(), "ofdm_weak_det", atol(wifi_get_or(r, "ofdm_weak_det", "1").c_str()));
  // No board built for has the cards that need the power fix (isEMP).
  set_driver_param(d.c_str(), "diversity", atol(wifi_get_or(r, "diversity", "0").c_str()));
  set_driver_param(d.c_str(), "rxantenna", atol(wifi_get_or(r, "rxantenna", "1").c_str()));
  set_driver_param(d.c_str(), "txantenna", atol(wifi_get_or(r, "txantenna", "1").c_str()));

  iwpriv(r, "maxassoc", word(r, "maxassoc", "256"));
  const char *shift = chanshift(atoi(wifi_get_or(r, "chanshift", "0").c_str()));
  iwpriv(r, "channelshift", shift);
  if (m == "wdssta" || m == "wdsap" || m == "wdssta_mtik") iwpriv(r, "wds", "1");
  iwpriv(r, "wdssep", m == "wdsap" ? "1" : "0");

  for (const auto &v : vifs) {
    // A disabled virtual interface is skipped here although it was created above.
    if (wifi_get_or(v, "net_mode", "mixed") == "disabled") continue;
    const std::string vm = wifi_get_or(v, "mode", "ap");
    iwpriv(v, "maxassoc", word(v, "maxassoc", "256"));
    iwpriv(v, "channelshift", shift);
    set_legacy_scanlist(rc);
    set_legacy_protection(v.c_str());
    iwpriv(v, "bgscan", "0");
    if (!station_mode(vm)) channel(v, n);
    std::string ssid = wifi_get_or(v, "ssid", "ostrum_vap");
    // The "--" makes iwconfig take the next word as the name itself, so a network called "off" or
    // "any" is not read as a keyword. 32 bytes is the longest SSID that 802.11 allows.
    if (is_conf_text(ssid, 32)) iwconfig({v, "essid", "--", ssid});
    iwpriv(v, "hide_ssid", word(v, "closed", "0"));
    wmm(v);
    if (wifi_get_or(v, "ap_isolate", "0") == "1") iwpriv(v, "ap_bridge", "0");
    if (vm == "wdssta" || vm == "wdsap" || vm == "wdssta_mtik") iwpriv(v, "wds", "1");
    iwpriv(v, "addmtikie", "1");
    // Separation is switched off for an interface that is part of a bond, even in wdsap mode.
    iwpriv(v, "wdssep", vm == "wdsap" && !bonded(v) ? "1" : "0");
  }

  iwpriv(r, "addmtikie", "1");
  if (wifi_get_or(r, "ap_isolate", "0") == "1") iwpriv(r, "ap_bridge", "0");
  const std::string cellid = wifi_get_or(r, "cellid", "");
  if (m == "infra" && !cellid.empty() && is_conf_text(cellid, 32)) iwconfig({r, "ap", cellid});
  const std::string ssid = wifi_get_or(r, "ssid", "ostrum");
  const bool ssid_ok = is_conf_text(ssid, 32);
  if (ssid_ok) iwconfig({r, "essid", "--", ssid});
  iwpriv(r, "hide_ssid", word(r, "closed", "0"));
  iwpriv(r, "bgscan", "0");
  iwpriv(r, "shpreamble", wifi_get_or(r, "preamble", "1") == "1" ? "1" : "0");
  // Station and infra modes get the name a second time, after the private settings above have been
  // made.
  if (ssid_ok && (station_mode(m) || m == "infra")) iwconfig({r, "essid", "--", ssid});

  iwconfig({r, "txpower", format("%ddBm", atoi(wifi_get_or(r, "txpwrdbm", "16").c_str()))});
  set_legacy_rates(rc, rc);
  set_legacy_mode(rc, rc);
  set_legacy_macfilter(rc);
  for (const auto &v : vifs) set_legacy_macfilter(v.c_str());
  if (!station_mode(m)) channel(r, n);
  inactivity(r);

  // A "sta" radio is not added to the bridge here, and "wet" is just brought up. The other modes
  // either join the bridge or get an address of their own.
  const bool bridged = wifi_get_or(r, "bridged", "1") != "0";
  if (m == "sta") {
    if (!bridged) wifi_own_address(rc);
  } else if (m == "wet") {
    ifconfig(rc, IFUP, "0.0.0.0", nullptr);
    if (!bridged) wifi_own_address(rc);
  } else if (bridged) {
    wifi_bridge_port(rc);
    ifconfig(rc, IFUP, "0.0.0.0", nullptr);
  } else {
    wifi_own_address(rc);
  }
  for (const auto &v : vifs) {
    inactivity(v);
    if (wifi_get_or(v, "mode", "ap") == "sta") continue;
    if (wifi_get_or(v, "bridged", "1") != "0")
      wifi_bridge_port(v.c_str());
    else
      wifi_own_address(v.c_str());
  }

  // Station modes are handled by the supplicant and all others by write_legacy_hostap, which
  // itself decides between hostapd, the RADIUS daemon and no daemon.
  auto daemon = [&](const std::string &ifname, const std::string &mode) {
    if (!station_mode(mode))
      write_legacy_hostap(ifname.c_str());
    else
      setup_supplicant_wext(ifname.c_str(), nullptr);
  };
  daemon(r, m);
  for (const auto &v : vifs) daemon(v, wifi_get_or(v, "mode", "ap"));

  // A WDS link counts only with an interface name, an enable value other than "0" and a peer
  // address.
  auto wds_on = [&](int k) {
    return !wifi_get_or(r, format("wds%d_if", k).c_str(), "").empty() &&
           wifi_get_or(r, format("wds%d_enable", k).c_str(), "0") != "0" &&
           !wifi_get_or(r, format("wds%d_hwaddr", k).c_str(), "").empty();
  };
  for (int k = 1; k <= 10; k++) {
    if (!wds_on(k) || first.empty()) continue;
    const std::string hw = wifi_get_or(r, format("wds%d_hwaddr", k).c_str(), "");
    if (!is_mac(hw)) continue;
    // Peers are added to the first created interface, while the rates still come from the radio's
    // keys. All peers are in place before the loop below brings their links up.
    iwpriv(first, "wds_add", hw);
    set_legacy_rates(rc, first.c_str());
  }
  for (int k = 10; k >= 1; k--) {
    if (!wds_on(k)) continue;
    const std::string link = wifi_get_or(r, format("wds%d_if", k).c_str(), "");
    if (is_ifname(link)) ifconfig(link.c_str(), IFUP, "0.0.0.0", nullptr);
  }
  if (m == "infra") {
    // Flags without IFUP take the interface down; after a second it is brought up again, as the
    // last step once everything else is configured.
    ifconfig(rc, 0, "0.0.0.0", nullptr);
    sleep(1);
    ifconfig(rc, IFUP, "0.0.0.0", nullptr);
  }
}
