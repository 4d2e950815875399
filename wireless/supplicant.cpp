// The supplicant file of a mac80211 station, mesh or ad-hoc interface:
// pre-shared key, EAP (TLS, PEAP, TTLS, LEAP), open and WEP networks.
#include "wireless/supplicant.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/checks.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "platform/wireless.h"
#include "wireless/handover.h"
#include "service/ops.h"
#include "wireless/hostapd.h"
#include "wireless/wifi.h"

namespace {

bool one_of(const std::string &v, std::initializer_list<const char *> words) {
  for (const char *w : words)
    if (v == w) return true;
  return false;
}

// Collects one interface's file: the methods append lines to f in the order they are called, so
// call order is file order. The braces of the pre-shared-key, open and WEP blocks are written by
// the build functions, those of the EAP blocks by eap_networks. It holds references only, so the
// interface name and the SupplicantConf must outlive it.
struct Builder {
  const std::string &i;  // the interface
  SupplicantConf &out;
  // Both build functions bind this to out.file, so a line added here lands in the result they
  // return.
  ConfFile &f;

  const char *get(const char *name) const { return wifi_get(i, name); }
  bool akm(const char *word) const { return nvhas((i + "_akm").c_str(), word) != 0; }
  // One or more lines (the text's own newlines part them).
  void line(const std::string &text) {
    // "a\nb" gives two conf_tab_line calls, "a" and "b"; text without a newline gives one. A
    // trailing newline would add a last call with an empty line.
    size_t pos = 0;
    for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
      conf_tab_line(f, std::string_view(text).substr(pos, nl - pos));
    conf_tab_line(f, std::string_view(text).substr(pos));
  }
  // Does no checking itself: quoted and secret test the value first, and a value they refuse
  // leaves the whole line out.
  void put_quoted(const char *name, const std::string &value) {
    line(std::string("\t") + name + "=\"" + value + "\"");
  }
  // "\tNAME=\"VALUE\"" when the value may stand in a file.
  void quoted(const char *name, const std::string &value) {
    if (conf_value_ok(f, i + "_" + name, value)) put_quoted(name, value);
  }
  // The same for a secret: a refusal logs its length, not its text.
  void secret(const char *name, const std::string &value) {
    if (conf_secret_ok(f, i + "_" + name, value)) put_quoted(name, value);
  }

  // Pins the network to one access point. Spaces are dropped from the first 31 characters, so "
  // 00:11:22:33:44:55" still passes. An empty, malformed or all-zero address writes no line, which
  // leaves the choice of access point open.
  void bssid() {
    std::string b;
    for (char c : std::string(get("bssid")).substr(0, 31))
      if (c != ' ') b += c;
    if (b.size() == 17 && b != "00:00:00:00:00:00" && is_mac(b)) line("\tbssid=" + b);
  }
  void sgi() {
    if (is_mac80211(i.c_str()) && !strcmp(get("shortgi"), "0")) line("\tdisable_sgi=1");
  }
  void ssid(const char *value) { quoted("ssid", value); }

  // Mesh and ad-hoc networks have no access point to take a channel from, so frequency and width
  // are spelled out here. Mesh is tested first and wins if both arguments are set.
  void fixed_network(int adhoc, bool mesh) {
    if (mesh) line(format("\tmode=5\n\tmesh_fwding=%d", atoi(wifi_get_or(i, "mesh_fwding", "1").c_str())));
    else line("\tmode=1");
    // The channel setting is used as a frequency in MHz, not as a channel number.
    int freq = atoi(wifi_get_or(i, "channel", "0").c_str());
    line("\tfixed_freq=1");
    line(format("\tfrequency=%d", freq));
    std::string bw = wifi_get_or(i, "channelbw", "20");
    std::string ht = "20";
    // These stay 0 for 20 MHz, so centre below would equal freq; get_channeloffset receives their
    // addresses only for the wider modes.
    int sign = 0, steps = 0;
    if (one_of(bw, {"40", "2040", "80", "80+80", "160"})) {
      const char *o = get_channeloffset(i.c_str(), &sign, &steps);
      // Skips the first two characters of the returned text, because the htmode line below puts
      // its own "HT" in front: a text of "HT40+" would become "40+".
      if (o) ht = o + 2;
      line("\tht40=1");
    }
    line("\thtmode=HT" + ht);
    if (one_of(bw, {"80", "80+80", "160"})) {
      line("\tvht=1");
      if (has_ax(i.c_str())) line("\the=1");
    }
    // Each step is 5 MHz, counted from the primary channel to the middle of the block. With freq
    // 5180, steps 6 and sign 1 the centre is 5180 + 30 = 5210.
    int centre = freq + 5 * steps * sign;
    if (bw == "80") line(format("\tmax_oper_chwidth=1\n\tvht_center_freq1=%d", centre));
    // 80+80 needs two centres: the first is computed as for 80, the second is read from the
    // channel2 setting in MHz.
    if (bw == "80+80")
      line(format("\tmax_oper_chwidth=3\n\tvht_center_freq1=%d\n\tvht_center_freq2=%d", centre,
                  atoi(wifi_get_or(i, "channel2", "0").c_str())));
    if (bw == "160") line(format("\tmax_oper_chwidth=2\n\tvht_center_freq1=%d", centre));
    // A fixed cell address applies to ad-hoc only. One that is not a MAC is logged as refused and
    // the bssid line is left out, while the rest of the block stays.
    if (adhoc && *get("cellid")) {
      if (is_mac(get("cellid"))) line(std::string("\tbssid=") + get("cellid"));
      else conf_refuse(f, i + "_cellid", get("cellid"));
    }
  }

  // The words add up: a list with wpa2 and 802.1x gives "WPA-EAP IEEE8021X ". Cipher lines are
  // written only with wpa or wpa2, since plain 802.1X negotiates no pairwise cipher.
  void eap_key_mgmt() {
    std::string pairwise, group;
    select_ciphers(i, pairwise, &group, false);
    bool wpa = akm("wpa") || akm("wpa2");
    if (!pairwise.empty() && wpa) line("\tpairwise=" + pairwise + "\n\tgroup=" + group);
    std::string km = "\tkey_mgmt=";
    if (wpa) km += "WPA-EAP ";
    if (akm("802.1x")) km += "IEEE8021X ";
    line(km);
  }

  // The certificate file /tmp/<if>/NAME with the value of key.
  std::string cert(const char *name, const char *key) {
    std::string path = "/tmp/" + i + "/" + name;
    out.certs.emplace_back(path, get(key));
    return path;
  }

  // phase2, anonymous identity and the extra line of an EAP method.
  void eap_tail(const std::string &m) {
    if (*get((m + "8021xphase2").c_str())) quoted("phase2", get((m + "8021xphase2").c_str()));
    if (*get((m + "8021xanon").c_str())) quoted("anonymous_identity", get((m + "8021xanon").c_str()));
    const char *add = get((m + "8021xaddopt").c_str());
    if (*add && conf_value_ok(f, i + "_" + m + "8021xaddopt", add)) line(std::string("\t") + add);
  }

  // Writes one complete network block for each method found in the key-management list, in the
  // order of the array, so a list with peap and ttls gives two blocks for the same SSID. A null
  // ssid_arg means the stored SSID.
  void eap_networks(const char *ssid_arg, bool sgi_flag) {
    const char *methods[] = {"tls", "peap", "ttls", "leap"};
    for (const char *m : methods) {
      if (!akm(m)) continue;
      line("network={");
      if (sgi_flag) sgi();
      ssid(ssid_arg ? ssid_arg : get("ssid"));
      bssid();
      line("\tscan_ssid=1");
      eap_key_mgmt();
      std::string mm = m;
      const char *user = nvram_prefix_get((mm + "8021xuser").c_str(), i.c_str());
      const char *pass = nvram_prefix_get((mm + "8021xpasswd").c_str(), i.c_str());
      if (mm == "tls") {
        line("\teap=TLS");
        quoted("identity", user);
        quoted("ca_cert", cert("ca.pem", "tls8021xca"));
        quoted("client_cert", cert("user.pem", "tls8021xpem"));
        quoted("private_key", cert("user.prv", "tls8021xprv"));
        secret("private_key_passwd", pass);
        line("\teapol_flags=3");
      } else if (mm == "peap") {
        line("\teap=PEAP");
        quoted("identity", user);
        secret("password", pass);
        // The CA is optional here, unlike for TLS above: with an empty setting neither the ca_cert
        // line nor the certificate file is produced.
        if (*get("peap8021xca")) quoted("ca_cert", cert("ca.pem", "peap8021xca"));
        quoted("phase1", *get("peap8021xphase1") ? get("peap8021xphase1") : "peapver=0");
      } else if (mm == "ttls") {
        line("\teap=TTLS");
        quoted("identity", user);
        secret("password", pass);
        if (*get("ttls8021xca")) quoted("ca_cert", cert("ca.pem", "ttls8021xca"));
      } else {
        // This branch is leap, the only method left after the three tests above.
        line("\teap=LEAP\n\tauth_alg=LEAP\n\tproto=WPA RSN");
        quoted("identity", user);
        secret("password", pass);
      }
      eap_tail(mm);
      line("}");
    }
  }

  // The cipher, protocol and key lines of a pre-shared-key network.
  void psk_lines(bool mesh, bool psk, bool psk2) {
    std::string pairwise, group;
    select_ciphers(i, pairwise, &group, mesh);
    if (mesh) line("\tnoscan=1");
    if (!pairwise.empty()) {
      line("\tpairwise=" + pairwise + "\n\tgroup=" + group);
    } else {
      std::string crypto = get("crypto");
      struct Single {
        const char *crypto, *flag, *pairwise, *group;
      } singles[] = {{"tkip", "tkip", "TKIP", "TKIP"},
                     {"ccmp-256", "ccmp-256", "CCMP-256", "CCMP-256"},
                     {"gcmp", "gcmp", "GCMP", "GCMP"},
                     {"gcmp-256", "gcmp-256", "GCMP-256", "GCMP-256"}};
      if (crypto == "aes") {
        out.flags.push_back(i + "_ccmp");
        // A station also accepts a TKIP group key, as an access point serving mixed clients sends
        // one. A mesh takes CCMP only.
        line(mesh ? "\tpairwise=CCMP\n\tgroup=CCMP" : "\tpairwise=CCMP\n\tgroup=CCMP TKIP");
      } else if (crypto == "tkip+aes") {
        out.flags.push_back(i + "_tkip");
        out.flags.push_back(i + "_ccmp");
        line("\tpairwise=CCMP TKIP\n\tgroup=CCMP TKIP");
      }
      for (const auto &c : singles) {
        // The words are compared whole, so at most one row matches and "gcmp" does not also pick
        // "gcmp-256". The aes and tkip+aes words handled above match no row.
        if (crypto != c.crypto) continue;
        out.flags.push_back(i + "_" + c.flag);
        line(std::string("\tpairwise=") + c.pairwise + "\n\tgroup=" + c.group);
      }
    }
    // Callers come here only with psk or psk2 set, so the last case means psk alone.
    if (psk2 && psk) line("\tproto=WPA RSN");
    else if (psk2) line("\tproto=RSN");
    else line("\tproto=WPA");
    const std::string key = get("wpa_psk");
    // 64 hex digits are the finished key and go in bare; 8 to 63 characters are a passphrase and
    // go in quotes, from which wpa_supplicant derives the key with the SSID. 64 characters that
    // are not all hex fit neither form and are refused. The refusal passes a fixed text, so the
    // key itself is not handed to the log.
    if (key.size() == 64 && key.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
      line("\tpsk=" + key);
    else if (key.size() >= 8 && key.size() <= 63)
      secret("psk", key);
    else
      conf_refuse(f, i + "_wpa_psk", "(not 8 to 63 characters or 64 hex digits)");
  }

  // The administrator's own lines, each held to the file's rules.
  void extra() {
    for (const std::string &l : split_words(get("supplicantext"), "\n")) {
      std::string t = l;
      // Text with CRLF line ends leaves a carriage return behind after the split at newlines.
      if (!t.empty() && t.back() == '\r') t.pop_back();
      if (conf_value_ok(f, i + "_supplicantext", t)) conf_line(f, t);
    }
  }

  // The key-management modes' flags; the EAPOL version line.
  std::string start(bool psk, bool psk2) {
    if (psk) out.flags.push_back(i + "_psk");
    if (psk2) out.flags.push_back(i + "_psk2");
    const std::string eapol = wifi_get_or(i, "eapol_version", "1");
    if (!is_number(eapol, 1, 3)) conf_refuse(f, i + "_eapol_version", eapol);
    return "eapol_version=" + (is_number(eapol, 1, 3) ? eapol : std::string("1"));
  }

  // The WEP lines: ASCII keys (5, 13 or 16 characters) quoted, hex keys
  // bare; a default key outside 1 to 4 writes no transmit index.
  void wep() {
    line(!strcmp(get("authmode"), "shared") ? "auth_alg=SHARED" : "auth_alg=OPEN");
    for (int k = 1; k <= 4; ++k) {
      std::string key = nvram_nget("%s_key%d", i.c_str(), k);
      if (key.empty()) continue;
      // Both length and digits decide: "0123456789" has 10 hex digits and goes in bare, while 13
      // characters that all happen to be hex digits are still an ASCII key and get quotes.
      bool hex = (key.size() == 10 || key.size() == 26 || key.size() == 32) &&
                 key.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
      if (!conf_secret_ok(f, format("%s_key%d", i.c_str(), k), key)) continue;
      line(format("wep_key%d=", k - 1) + (hex ? key : "\"" + key + "\""));
    }
    // The setting counts from 1 and the file from 0, so key 2 gives wep_tx_keyidx=1. An empty
    // setting becomes -1 and writes nothing.
    int tx = atoi(get("key")) - 1;
    if (tx >= 0 && tx <= 3) line(format("wep_tx_keyidx=%d", tx));
  }
};

// The network modes that leave 802.11n on; for a mode not listed here build_supplicant_conf writes
// disable_ht=1.
bool ht_mode(const std::string &nm) {
  return one_of(nm, {"n-only", "n2-only", "ac-only", "acn-mixed", "xacn-mixed", "ax-only", "n5-only", "na-only",
                     "ng-only", "mixed", "axg-only"});
}

}  // namespace

// Takes the first branch that fits: pre-shared key, then EAP, then open or WEP. A list with both
// psk and peap therefore gives only the pre-shared-key block. When none fits, known stays false
// and no lines are written, which apply_supplicant_conf turns into -1.
SupplicantConf build_supplicant_conf(const std::string &i, int adhoc) {
  SupplicantConf out;
  out.file.tag = "wpa_supplicant";
  Builder b{i, out, out.file};
  const bool psk = b.akm("psk"), psk2 = b.akm("psk2");
  const bool eap = b.akm("leap") || b.akm("peap") || b.akm("tls") || b.akm("ttls");
  // Compared as a whole further down, unlike the word searches above, so open and WEP need the
  // list to be exactly that word.
  const std::string akm = wifi_get_or(i, "akm", "disabled");
  const bool mesh = !strcmp(b.get("mode"), "mesh");
  const std::string eapol_line = b.start(psk, psk2);
  const std::string nm = b.get("net_mode");
  // With ap_scan=1 wpa_supplicant scans and picks the network itself. A mesh gets no ap_scan line.
  const char *ap_scan = adhoc ? "ap_scan=2" : "ap_scan=1";
  if (psk || psk2) {
    out.known = out.secured = true;
    if (!mesh) b.line(ap_scan);
    // Opens the network block; the lines up to the closing brace belong inside it.
    b.line("ctrl_interface=/var/run/wpa_supplicant\nfast_reauth=1\n" + eapol_line + "\nnetwork={");
    if (!one_of(nm, {"ac-only", "acn-mixed", "ax-only", "xacn-mixed", "mixed", "axg-only"})) {
      b.line("\tdisable_vht=1");
      if (has_ax(i.c_str())) b.line("\tdisable_he=1");
    }
    // Modes such as ac-only keep VHT but must still lose HE on a radio that has it.
    if (has_ax(i.c_str()) && !one_of(nm, {"ax-only", "xacn-mixed", "mixed", "axg-only"})) b.line("\tdisable_he=1");
    if (!ht_mode(nm)) b.line("\tdisable_ht=1");
    else b.line(format("\tsmps=%d", atoi(wifi_get_or(i, "smps", "0").c_str())));
    // atoi reads the leading digits: "80+80" counts as 80 and "2040" as 2040, so both keep HT40,
    // while an empty setting counts as 0 and disables it.
    if (atoi(b.get("channelbw")) < 40) b.line("\tdisable_ht40=1");
    b.sgi();
    b.ssid(b.get("ssid"));
    // A mesh or ad-hoc block gets its fixed frequency; a client block scans for its access point
    // instead.
    if (mesh || adhoc) b.fixed_network(adhoc, mesh);
    else {
      b.bssid();
      b.line("\tscan_ssid=1");
    }
    std::string bg = b.get("bgscan_mode");
    if (bg == "simple" || bg == "learn") {
      // Empty, non-numeric and 0 all give the default, so with nothing stored the simple mode
      // writes "simple:30:-45:300".
      auto param = [&](const char *name, int def) {
        int v = atoi(b.get(name));
        return v == 0 ? def : v;
      };
      int s = param("bgscan_short_int", 30), t = param("bgscan_threshold", -45), l = param("bgscan_long_int", 300);
      if (bg == "simple") b.line(format("\tbgscan=\"simple:%d:%d:%d\"", s, t, l));
      else b.line(format("\tbgscan=\"learn:%d:%d:%d:/tmp/%s_bgscan.db\"", s, t, l, i.c_str()));
    }
    // A secured mesh authenticates its peers with SAE: wpa_supplicant
    // refuses a mesh network with WPA-PSK.
    b.line(mesh ? "\tkey_mgmt=SAE" : "\tkey_mgmt=WPA-PSK ");
    b.psk_lines(mesh, psk, psk2);
    b.line("}");
  } else if (eap) {
    out.known = out.secured = true;
    b.line("ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\nfast_reauth=1\n" + eapol_line);
    b.eap_networks(nullptr, true);
  } else if (akm == "disabled" || akm == "wep") {
    out.known = true;
    out.secured = akm == "wep";
    b.line("ctrl_interface=/var/run/wpa_supplicant");
    if (!mesh) b.line(ap_scan);
    b.line("network={");
    if (!one_of(nm, {"ac-only", "acn-mixed", "ax-only", "xacn-mixed", "mixed"})) b.line("\tdisable_vht=1");
    if (!ht_mode(nm)) b.line("\tdisable_ht=1");
    else if (atoi(b.get("channelbw")) < 40) b.line("\tdisable_ht40=1");
    b.sgi();
    b.ssid(b.get("ssid"));
    if (mesh || adhoc) b.fixed_network(adhoc, mesh);
    else {
      b.bssid();
      b.line("\tscan_ssid=1");
    }
    // NONE serves open and WEP alike; what makes it WEP is the key lines that follow.
    b.line("\tkey_mgmt=NONE");
    if (akm == "wep") b.wep();
    b.line("}");
  } else {
    // Leaves before extra(), so the administrator's lines are not added to a file that will not be
    // written.
    return out;
  }
  b.extra();
  return out;
}

// The same choice of branches as build_supplicant_conf, without the mesh, ad-hoc and 802.11n/ac/ax
// lines. It also sets eap, which setup_supplicant_wext needs for its driver call and its choice of
// bridge.
SupplicantConf build_supplicant_wext(const std::string &i, const char *ssid) {
  SupplicantConf out;
  out.file.tag = "wpa_supplicant";
  Builder b{i, out, out.file};
  const bool psk = b.akm("psk"), psk2 = b.akm("psk2");
  const bool eap = b.akm("leap") || b.akm("peap") || b.akm("tls") || b.akm("ttls");
  const std::string akm = wifi_get_or(i, "akm", "disabled");
  const std::string eapol_line = b.start(psk, psk2);
  // Only a null ssid falls back to the setting; an empty string counts as given.
  const char *name = ssid ? ssid : b.get("ssid");
  if (psk || psk2) {
    out.known = out.secured = true;
    b.line("ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\nfast_reauth=1\n" + eapol_line + "\nnetwork={");
    b.ssid(name);
    b.bssid();
    b.line("\tscan_ssid=1\n\tkey_mgmt=WPA-PSK ");
    b.psk_lines(false, psk, psk2);
    b.line("}");
  } else if (eap) {
    out.known = out.secured = out.eap = true;
    b.line("ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\nfast_reauth=1\n" + eapol_line);
    b.eap_networks(name, false);
  } else if (akm == "disabled" || akm == "wep") {
    out.known = true;
    out.secured = akm == "wep";
    b.line("ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\nnetwork={");
    b.ssid(name);
    b.bssid();
    b.line("\tscan_ssid=1\n\tkey_mgmt=NONE");
    if (akm == "wep") b.wep();
    b.line("}");
  } else {
    return out;
  }
  b.extra();
  return out;
}

// Returns -1 with nothing touched when the build found no mode, otherwise the result of
// conf_write. The configuration goes last, after the certificate files it names.
int apply_supplicant_conf(const std::string &i, const SupplicantConf &conf) {
  if (!conf.known) return -1;
  if (!conf.certs.empty()) {
    make_dirs("/tmp/" + i, 0700);
    // Sets the mode explicitly, so a directory left from an earlier run ends up with 0700 as well.
    set_mode(("/tmp/" + i).c_str(), 0700);
    for (const auto &[path, value] : conf.certs) write_file_atomic(path, value, 0600);
  }
  for (const auto &k : conf.flags) nvram_set(k.c_str(), "1");
  if (conf.secured) {
    // Only the first five characters are compared, so a virtual interface such as wlan0.1 drives
    // the LED of its radio.
    if (i.compare(0, 5, "wlan0") == 0) led_control(17, 0);
    if (i.compare(0, 5, "wlan1") == 0) led_control(18, 0);
  }
  return conf_write(conf.file, "/tmp/" + i + "_wpa_supplicant.conf", 0600);
}

// The name is checked first because it becomes part of setting names and of paths under /tmp.
void write_supplicant_conf(const char *ifname, int adhoc) {
  if (!ifname || !valid_ifname(ifname)) return;
  const std::string i = ifname;
  nvram_default_get((i + "_akm").c_str(), "disabled");
  insmod("crypto_hash crypto_null aead ctr ccm cmac");
  apply_supplicant_conf(i, build_supplicant_conf(i, adhoc));
}

// Stores the default, loads the modules, writes the file and then starts the daemon on it. If the
// file was not written, no daemon is started.
void setup_supplicant_wext(const char *ifname, const char *ssid) {
  if (!ifname || !valid_ifname(ifname)) return;
  const std::string i = ifname;
  static const char *const kDebug[] = {"-B", "-Bds", "-Bdds", "-Bddds"};
  const std::string level = wifi_get(i, "wpa_debug");
  // The exact comparison keeps the index within 1 to 3: level "2" gives "-Bdds", and an unlisted
  // level such as "7" gives plain "-B".
  const char *debug = level == "1" || level == "2" || level == "3" ? kDebug[atoi(level.c_str())] : "-B";
  nvram_default_get((i + "_akm").c_str(), "disabled");
  insmod("crypto_hash crypto_null aead ctr ccm cmac");
  SupplicantConf conf = build_supplicant_wext(i, ssid);
  if (apply_supplicant_conf(i, conf) != 0) return;
  if (conf.eap) wext_tool({"iwpriv", i, "hostroaming", "2"});
  std::vector<std::string> argv = {"wpa_supplicant", "-P", "/var/run/" + i + "_wpa_supplicant.pid"};
  const std::string mode = wifi_get(i, "mode");
  std::string bridge = conf.eap ? nvram_safe_get("lan_ifname") : getBridge(i.c_str());
  // The -b option is passed only for the WDS and mesh modes, and only when the interface is marked
  // as bridged and the bridge name is valid.
  if ((mode == "wdssta" || mode == "mesh" || mode == "wdssta_mtik") && !strcmp(wifi_get(i, "bridged"), "1") &&
      valid_ifname(bridge))
    argv.insert(argv.end(), {"-b", bridge});
  // The -c path must stay the one apply_supplicant_conf writes.
  argv.insert(argv.end(), {debug, "-Dwext", "-i" + i, "-c", "/tmp/" + i + "_wpa_supplicant.conf"});
  daemon_argv(argv);
}

// A return of 0 means that the name was accepted, not that wpa_supplicant is running.
extern "C" int supplicant_main(int argc, char **argv) {
  if (argc < 2 || !valid_ifname(argv[1])) {
    fprintf(stderr, "usage: supplicant <interface> [ssid]\n");
    return -1;
  }
  setup_supplicant_wext(argv[1], argc > 2 ? argv[2] : nullptr);
  return 0;
}
