// The hostapd file's builders: the radio section, the BSS sections and
// their security lines, and the cipher selection they share with the
// station daemon's file.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/checks.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "platform/wireless.h"
#include "wireless/hostapd.h"

namespace {

// Joins the two parts with an underscore: "wlan0" and "ssid" give "wlan0_ssid", and the BSS name
// "wlan0.1" gives "wlan0.1_ssid". The setting helpers below build their names through it.
std::string key(const std::string &name, const char *setting) { return name + "_" + setting; }

// The setting of name, or def when it is unset or empty (read only: the
// start seeds the defaults that must be stored).
std::string get(const std::string &name, const char *setting, const char *def = "") {
  const char *v = nvram_get(key(name, setting).c_str());
  return v && *v ? v : def;
}
// The default covers an unset or empty setting only; text that does not begin with a number goes
// through atoi and reads as 0.
int geti(const std::string &name, const char *setting, int def) {
  const char *v = nvram_get(key(name, setting).c_str());
  return v && *v ? atoi(v) : def;
}
// Compares the text itself, so "01" or "on" counts as off here, while geti(...) == 1 would take
// "01" as on.
bool is1(const std::string &name, const char *setting) { return get(name, setting) == "1"; }

bool one_of(const std::string &v, std::initializer_list<const char *> set) {
  for (const char *s : set)
    if (v == s) return true;
  return false;
}

// The word list `<name>_akm` holds one of the words.
bool akm_has(const std::string &name, std::initializer_list<const char *> words) {
  std::string k = key(name, "akm");
  for (const char *w : words)
    if (nvhas(k.c_str(), w)) return true;
  return false;
}

void pair(ConfFile &f, const char *k, const std::string &v) { conf_pair(f, k, v); }

// Fixed lines that open the radio section. Two settings of the same families, wmm_ac_be_txop_limit
// and tx_queue_data2_burst, are absent because they depend on the network mode; build_hostap_radio
// adds them straight after.
const char *const kRadioHead =
    "driver=nl80211\nctrl_interface=/var/run/hostapd\n"
    "wmm_ac_bk_cwmin=4\nwmm_ac_bk_cwmax=10\nwmm_ac_bk_aifs=7\nwmm_ac_bk_txop_limit=0\n"
    "wmm_ac_bk_acm=0\nwmm_ac_be_aifs=3\nwmm_ac_be_cwmin=4\nwmm_ac_be_cwmax=10\n"
    "wmm_ac_be_acm=0\nwmm_ac_vi_aifs=2\nwmm_ac_vi_cwmin=3\nwmm_ac_vi_cwmax=4\n"
    "wmm_ac_vi_txop_limit=94\nwmm_ac_vi_acm=0\nwmm_ac_vo_aifs=2\nwmm_ac_vo_cwmin=2\n"
    "wmm_ac_vo_cwmax=3\nwmm_ac_vo_txop_limit=47\nwmm_ac_vo_acm=0\n"
    "tx_queue_data3_aifs=7\ntx_queue_data3_cwmin=15\ntx_queue_data3_cwmax=1023\n"
    "tx_queue_data3_burst=0\ntx_queue_data2_aifs=3\ntx_queue_data2_cwmin=15\n"
    "tx_queue_data2_cwmax=63\ntx_queue_data1_aifs=1\ntx_queue_data1_cwmin=7\n"
    "tx_queue_data1_cwmax=15\ntx_queue_data1_burst=3.0\ntx_queue_data0_aifs=1\n"
    "tx_queue_data0_cwmin=3\ntx_queue_data0_cwmax=7\ntx_queue_data0_burst=1.5\n";

// Appended to the text as it stands, so the last entry must keep its newline or the next line
// written would run into it.
const char *const kHeFixed =
    "he_default_pe_duration=4\nhe_rts_threshold=1023\nhe_mu_edca_qos_info_param_count=0\n"
    "he_mu_edca_qos_info_q_ack=0\nhe_mu_edca_qos_info_queue_request=0\n"
    "he_mu_edca_qos_info_txop_request=0\nhe_mu_edca_ac_be_aifsn=8\nhe_mu_edca_ac_be_aci=0\n"
    "he_mu_edca_ac_be_ecwmin=9\nhe_mu_edca_ac_be_ecwmax=10\nhe_mu_edca_ac_be_timer=255\n"
    "he_mu_edca_ac_bk_aifsn=15\nhe_mu_edca_ac_bk_aci=1\nhe_mu_edca_ac_bk_ecwmin=9\n"
    "he_mu_edca_ac_bk_ecwmax=10\nhe_mu_edca_ac_bk_timer=255\nhe_mu_edca_ac_vi_ecwmin=5\n"
    "he_mu_edca_ac_vi_ecwmax=7\nhe_mu_edca_ac_vi_aifsn=5\nhe_mu_edca_ac_vi_aci=2\n"
    "he_mu_edca_ac_vi_timer=255\nhe_mu_edca_ac_vo_aifsn=5\nhe_mu_edca_ac_vo_aci=3\n"
    "he_mu_edca_ac_vo_ecwmin=5\nhe_mu_edca_ac_vo_ecwmax=7\nhe_mu_edca_ac_vo_timer=255\n";

// The settings read here, mubf and subf, also feed hostap_caps_args, so one switch governs both
// the HE lines and the arguments for the VHT capability string. The single-user switch turns on
// both roles, beamformer and beamformee.
void he_beamforming(ConfFile &f, const std::string &r) {
  if (is1(r, "mubf")) conf_line(f, "he_mu_beamformer=1");
  if (is1(r, "subf")) {
    conf_line(f, "he_su_beamformer=1");
    conf_line(f, "he_su_beamformee=1");
  }
}

void he_fixed_and_colour(ConfFile &f, const std::string &r) {
  f.text += kHeFixed;
  // Unset writes he_bss_color=128; a stored 0 or a negative number leaves the colour line out,
  // while the partial and TWT lines are written either way.
  int colour = geti(r, "bss_color", 128);
  if (colour > 0) conf_linef(f, "he_bss_color=%d", colour);
  conf_linef(f, "he_bss_color_partial=%d", is1(r, "bss_color_partial") ? 1 : 0);
  conf_linef(f, "he_twt_required=%d", is1(r, "twt_required") ? 1 : 0);
}

// The operating width and centre lines, under the names of prefix ("vht"
// or "he").
void width_lines(ConfFile &f, const char *prefix, const HostapRadioState &s) {
  // Centre in MHz, counted from the primary channel in 5 MHz steps. A primary at 5500 with 6 steps
  // and sign 1 gives 5500 + 5 * 6 = 5530, the middle of an 80 MHz block; 14 steps give 5570 for
  // 160 MHz.
  const int centre = s.freq + 5 * s.steps * s.sign;
  switch (s.width) {
    case 8080:
      conf_linef(f, "%s_oper_chwidth=3", prefix);
      conf_linef(f, "%s_oper_centr_freq_seg0_idx_freq=%d", prefix, centre);
      // The second 80 MHz segment has its own centre, taken as it is from freq2, since it need not
      // adjoin the first.
      conf_linef(f, "%s_oper_centr_freq_seg1_idx_freq=%d", prefix, s.freq2);
      break;
    case 160:
      conf_linef(f, "%s_oper_chwidth=2", prefix);
      conf_linef(f, "%s_oper_centr_freq_seg0_idx_freq=%d", prefix, centre);
      break;
    case 40:
      conf_linef(f, "%s_oper_chwidth=0", prefix);
      // The centre of a 40 MHz channel is always 10 MHz from the primary, so steps is not used:
      // 5500 with sign -1 gives 5490. A sign of 0 leaves the centre on the primary.
      conf_linef(f, "%s_oper_centr_freq_seg0_idx_freq=%d", prefix, s.freq + 10 * s.sign);
      break;
    case 80:
      conf_linef(f, "%s_oper_chwidth=1", prefix);
      conf_linef(f, "%s_oper_centr_freq_seg0_idx_freq=%d", prefix, centre);
      break;
    // Widths 5, 10 and 20 end here and get no centre line, as the primary is the whole channel.
    default:
      conf_linef(f, "%s_oper_chwidth=0", prefix);
  }
}

// A placeholder or fallback frequency: 2437 on a 2.4 GHz radio, 5500 on a
// 5 GHz one, with the offsets of a channel at 5500 for the wider widths.
void fixed_channel(const HostapRadioFacts &facts, HostapRadioState &s, std::string &offset,
                   bool placeholder) {
  // The 5 GHz test comes second, so a radio that has both bands gets 5500; one that reports
  // neither keeps 0.
  s.freq = facts.has_2ghz ? 2437 : 0;
  if (facts.has_5ghz) s.freq = 5500;
  switch (s.width) {
    case 80:
    case 8080:
      // The centre becomes 5500 + 5 * 6 = 5530 and the second segment 5775. Plain 80 MHz sets
      // freq2 too, but width_lines reads it for 80+80 only.
      s.sign = 1, s.steps = 6, s.freq2 = 5775, offset = "HT40+";
      break;
    case 160:
      s.sign = 1, s.steps = 14, offset = "HT40+";
      break;
    case 40:
      // A placeholder keeps the sign that build_hostap_radio put in the state before the call;
      // only the fallback for a missing automatic choice forces the upper side.
      if (!placeholder) s.sign = 1;
      offset = "HT40+";
      break;
    default:
      offset = "HT20";
  }
}

// The position bits of an automatic choice, applied in table order (the
// last bit that counts wins).
struct PosRule {
  // chosen_channel folds 8080 into 80 before it compares, so one set of rows serves both widths.
  int width;  // 80 stands for 80 and 80+80
  unsigned bit;
  int sign, steps;  // steps 0: unchanged
  const char *offset;
};
// Each bit is one 20 MHz slot, and sign and steps lead from its middle to the centre of the block.
// At 160 MHz, 0x01 is the lowest slot, 14 steps (70 MHz) below the centre, and 0x80 the highest.
// An 80 MHz block uses the four bits 0x04 to 0x20. The offset alternates because neighbouring
// slots pair up into 40 MHz channels. Row order matters: with bits 0x14 at 80 MHz, the 0x10 row
// applies first and the 0x04 row then replaces it.
const PosRule kPosRules[] = {
    {80, 0x10, -1, 2, "HT40+"},  {80, 0x04, 1, 6, "HT40+"},   {80, 0x20, -1, 6, "HT40-"},
    {80, 0x08, 1, 2, "HT40-"},   {160, 0x01, 1, 14, "HT40+"}, {160, 0x02, 1, 10, "HT40-"},
    {160, 0x04, 1, 6, "HT40+"},  {160, 0x08, 1, 2, "HT40-"},  {160, 0x10, -1, 2, "HT40+"},
    {160, 0x20, -1, 6, "HT40-"}, {160, 0x40, -1, 10, "HT40+"}, {160, 0x80, -1, 14, "HT40-"},
    {40, 0x10, -1, 0, "HT40-"},  {40, 0x08, 1, 0, "HT40+"},
};

void chosen_channel(const HostapRadioFacts &facts, HostapRadioState &s, std::string &offset) {
  // Reads the optional without a test, so the caller must have checked that facts.choice holds a
  // value.
  s.freq = facts.choice->freq;
  // Stays 0 when the chosen frequency is not in the radio's list. No rule then matches, and sign,
  // steps and offset keep what the caller had set from the facts.
  unsigned entry = 0;
  for (const auto &c : facts.channels)
    if (c.freq == s.freq) {
      entry = c.flags;
      break;
    }
  // A position counts only if both the channel list and the automatic choice carry it: 0x0c in the
  // list and 0x04 in the choice leave 0x04, which at 80 MHz means sign 1, 6 steps and HT40+.
  const unsigned bits = entry & facts.choice->flags;
  const int w = s.width == 8080 ? 80 : s.width;
  if (w != 80 && w != 160 && w != 40) {
    offset = "HT20";
    return;
  }
  for (const auto &r : kPosRules) {
    if (r.width != w || !(bits & r.bit)) continue;
    s.sign = r.sign;
    // The 40 MHz rows hold 0 here, as width_lines uses a fixed 10 MHz for that width and needs
    // only the sign.
    if (r.steps) s.steps = r.steps;
    offset = r.offset;
  }
}

// Space counts as printable, and an empty string passes, so callers check the length themselves.
// The unsigned type makes bytes from 0x80 up compare as large numbers and fail the test.
bool printable_ascii(const std::string &s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

// True for an empty string as well; the key check tests for 64 characters first. The unsigned type
// matters because isxdigit is undefined for negative values other than EOF.
bool all_hex(const std::string &s) {
  for (unsigned char c : s)
    if (!isxdigit(c)) return false;
  return true;
}

std::string upper_mac(const unsigned char b[6]) {
  return format("%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
}

// Writes out only after all six bytes have been read, so a failed call leaves the caller's buffer
// as it was. bssid_line relies on this when it tries one source after another with the same
// buffer.
bool parse_mac(const std::string &s, unsigned char out[6]) {
  if (!is_mac(s)) return false;
  unsigned v[6];
  if (sscanf(s.c_str(), "%02x:%02x:%02x:%02x:%02x:%02x", &v[0], &v[1], &v[2], &v[3], &v[4],
             &v[5]) != 6)
    return false;
  for (int i = 0; i < 6; i++) out[i] = static_cast<unsigned char>(v[i]);
  return true;
}

// Only queues the setting in out.store; nothing is stored while the text is being built.
void set_flag(HostapConf &out, const std::string &ifname, const char *setting) {
  out.store.emplace_back(key(ifname, setting), "1");
}

// The interface's security LED: wlan0's and wlan1's have their own.
int security_led(const std::string &ifname) {
  // Compares the first five characters, so a virtual interface such as "wlan0.1" shares the LED of
  // its radio.
  if (ifname.compare(0, 5, "wlan0") == 0) return 17;
  if (ifname.compare(0, 5, "wlan1") == 0) return 18;
  return 0;
}

void log_lines(ConfFile &f, const std::string &ifname) {
  conf_line(f, "logger_syslog=-1");
  // An unset level is treated like "2". A value outside 1 to 3 writes no level line, which leaves
  // hostapd's own default in force.
  std::string d = get(ifname, "wpa_debug");
  if (d == "1")
    conf_line(f, "logger_syslog_level=1");
  else if (d == "2" || d.empty())
    conf_line(f, "logger_syslog_level=2");
  else if (d == "3")
    conf_line(f, "logger_syslog_level=0");
  conf_line(f, "logger_stdout=-1");
  conf_line(f, "logger_stdout_level=2");
}

void bridge_line(HostapConf &out, const std::string &ifname, const HostapBssFacts &facts) {
  if (!is1(ifname, "bridged")) return;
  if (is_ifname(facts.bridge))
    conf_linef(out.file, "bridge=%s", facts.bridge.c_str());
  else
    conf_refuse(out.file, "bridge", facts.bridge);
}

// A RADIUS server's three lines; an address or port that does not read as
// one leaves the server out.
void radius_server(ConfFile &f, const char *kind, const std::string &addr,
                   const std::string &port, const std::string &secret) {
  // All three values are checked before the first line is written, so a server appears whole or
  // not at all. hostapd applies a port or secret line to the server address last read, and a stray
  // one would change the server before it.
  if (!is_ip(addr)) return conf_refuse(f, format("%s server address", kind), addr);
  if (!is_port(port)) return conf_refuse(f, format("%s server port", kind), port);
  if (!conf_secret_ok(f, format("%s server secret", kind), secret, f.max_line)) return;
  conf_linef(f, "%s_server_addr=%s", kind, addr.c_str());
  conf_linef(f, "%s_server_port=%s", kind, port.c_str());
  conf_linef(f, "%s_server_shared_secret=%s", kind, secret.c_str());
}

void radius_block(ConfFile &f, const std::string &ifname, const HostapBssFacts &facts) {
  conf_line(f, "ieee8021x=1");
  // Picks the address hostapd gives as its own to the RADIUS server. A configured local_ip wins
  // and is also used as the client's source address; otherwise it is the WAN address, or the LAN
  // address when the WAN is disabled or has none yet.
  std::string own = get(ifname, "local_ip", "0.0.0.0");
  if (own != "0.0.0.0") {
    pair(f, "radius_client_addr", own);
  } else if (nvram_match("wan_proto", "disabled") || facts.wan_ipaddr.empty()) {
    own = nvram_safe_get("lan_ipaddr");
  } else {
    own = facts.wan_ipaddr;
  }
  pair(f, "own_ip_addr", own);
  conf_line(f, "eap_server=0");
  conf_line(f, "auth_algs=1");
  pair(f, "radius_retry_primary_interval", get(ifname, "radius_retry", "600"));
  // The text may hold several directives, one on each line; they are split so that every one goes
  // through conf_line separately.
  for (const auto &line : split_words(facts.eap_types, "\n")) conf_line(f, line);
  radius_server(f, "auth", get(ifname, "radius_ipaddr"), get(ifname, "radius_port"),
                get(ifname, "radius_key"));
  std::string second = get(ifname, "radius2_ipaddr", "0.0.0.0");
  if (second != "0.0.0.0" && !get(ifname, "radius2_port").empty())
    radius_server(f, "auth", second, get(ifname, "radius2_port"), get(ifname, "radius2_key"));
  if (is1(ifname, "acct"))
    radius_server(f, "acct", get(ifname, "acct_ipaddr"), get(ifname, "acct_port"),
                  get(ifname, "acct_key"));
}

}  // namespace

void build_hostap_wep_keys(ConfFile &f, const std::string &ifname) {
  std::string mode = get(ifname, "authmode");
  // auth_algs is a bit mask: 1 is open system, 2 is shared key, and "auto" allows both with 3. Any
  // other mode, or none, means open.
  conf_linef(f, "auth_algs=%d", mode == "shared" ? 2 : mode == "auto" ? 3 : 1);
  // The settings count the keys from 1 and hostapd from 0, so key1 becomes wep_key0 and key4
  // becomes wep_key3. The default key index below is shifted in the same way. Empty slots are
  // skipped without moving the later ones.
  for (int i = 1; i <= 4; i++) {
    std::string k = nvram_safe_get(format("%s_key%d", ifname.c_str(), i).c_str());
    if (k.empty()) continue;
    const std::string name = format("wep_key%d", i - 1);
    if (conf_secret_ok(f, name, k, f.max_line)) conf_pair(f, name, k);
  }
  // The default key is one of the four; any other index is refused by
  // hostapd and leaves the line out here.
  std::string idx = get(ifname, "key");
  if (is_number(idx, 1, 4))
    conf_linef(f, "wep_default_key=%d", atoi(idx.c_str()) - 1);
  else
    conf_refuse(f, "default WEP key", idx);
}

int hostap_security_led(const std::string &ifname) { return security_led(ifname); }

namespace {

// Unlike build_hostap_security this writes no bridge line; build_hostap_bss has already done so by
// the time it calls here.
void wep_lines(HostapConf &out, const std::string &ifname) {
  out.led = security_led(ifname);
  log_lines(out.file, ifname);
  build_hostap_wep_keys(out.file, ifname);
}

// The SSID: as text when it is printable ASCII, else in hex (ssid2), so
// no control byte reaches the file; hostapd takes 1 to 32 bytes.
void ssid_line(ConfFile &f, const std::string &ssid) {
  // The size is in bytes, not characters: a name of 20 letters that take two bytes each in UTF-8
  // is 40 bytes long and is refused.
  if (ssid.empty() || ssid.size() > 32) return conf_refuse(f, "SSID", ssid);
  if (printable_ascii(ssid)) return pair(f, "ssid", ssid);
  std::string hex;
  // The unsigned type keeps each byte at two digits; a signed 0xc3 would print as ffffffc3. The
  // UTF-8 name "Café" becomes ssid2=436166c3a9.
  for (unsigned char c : ssid) hex += format("%02x", c);
  conf_linef(f, "ssid2=%s", hex.c_str());
}

void mac_filter(HostapConf &out, const std::string &bss) {
  ost_debug(1, "mac80211: start %s", "setMacFilter");
  std::string mode = get(bss, "macmode");
  // Any other mode, including an unset one, leaves kind null, and the BSS gets neither an ACL line
  // nor a list file.
  const char *kind = mode == "deny" ? "deny" : mode == "allow" ? "accept" : nullptr;
  if (kind) {
    std::string path = format("/tmp/%s_%s", bss.c_str(), kind);
    conf_linef(out.file, "%s_mac_file=%s", kind, path.c_str());
    // With 0 hostapd lets in every station that is not on the deny list; with 1 it lets in only
    // those on the accept list.
    conf_linef(out.file, "macaddr_acl=%d", mode == "deny" ? 0 : 1);
    ConfFile list;
    list.tag = "hostapd";
    for (const auto &w : split_words(get(bss, "maclist"))) {
      if (is_mac(w))
        conf_line(list, w);
      else
        conf_refuse(out.file, "MAC list address", w);
    }
    // The list is queued even when no address was usable, because the line above already names its
    // path. With "allow", an empty list admits no station.
    out.files.emplace_back(path, std::move(list));
  }
  ost_debug(1, "mac80211: leave %s", "setMacFilter");
}

void bssid_line(HostapConf &out, const std::string &radio, const std::string &bss, int index,
                const HostapBssFacts &facts) {
  unsigned char base[6] = {0};
  std::string text;
  std::string clone = nvram_safe_get("def_whwaddr");
  std::string own = get(radio, "hwaddr");
  // The sources are tried in order: the cloned address (wlan0 only, and only when cloning is on),
  // the radio's stored hwaddr, then the address the radio reported. parse_mac fills base as part
  // of the test, so base and text always describe the same address when the virtual ones are
  // derived below.
  if (nvram_matchi("mac_clone_enable", 1) && clone != "00:00:00:00:00:00" && radio == "wlan0" &&
      parse_mac(clone, base)) {
    text = clone;
  } else if (parse_mac(own, base)) {
    text = own;
  } else if (facts.radio_mac) {
    memcpy(base, facts.radio_mac->data(), 6);
    text = upper_mac(base);
  }
  if (index != 0) {
    // A virtual BSS with an address of its own keeps it; one is derived from the radio's only when
    // there is none.
    std::string set = get(bss, "hwaddr");
    if (is_mac(set)) {
      text = set;
    } else if (!text.empty()) {
      if (facts.brand == 1052929 || facts.brand == 1057025) {
        // Sets the locally administered bit and counts up in the last byte, which wraps without a
        // carry: a last byte of FE with index 3 becomes 01.
        base[0] |= 0x02;
        base[5] = static_cast<unsigned char>(base[5] + (index & 0x0f));
      } else {
        // The changes go into the first byte, giving each of the first indexes its own address:
        // index 1 flips 0x02, index 2 flips 0x06 and index 3 flips 0x0a, so a base starting with
        // 00 gives 02, 06 and 0A. Bit 0 is never touched, which keeps the address unicast.
        base[0] ^= static_cast<unsigned char>(((index - 1) * 4) | 0x02);
      }
      text = upper_mac(base);
    }
  }
  // Without any address the line stays out and hostapd takes the
  // interface's own.
  if (text.empty()) return;
  conf_linef(out.file, "bssid=%s", text.c_str());
  // Queued under the BSS's own name, so the next start finds the address above and a virtual BSS
  // keeps it even if the radio's address changes. When the BSS is the radio itself, this updates
  // the radio's hwaddr.
  out.store.emplace_back(key(bss, "hwaddr"), text);
}

}  // namespace

int hostap_width(const std::string &radio) {
  std::string bw = get(radio, "channelbw");
  // "2040" counts as 40 here; build_hostap_radio looks at the setting again to tell the dynamic
  // form from the fixed one.
  if (bw == "40" || bw == "2040") return 40;
  if (bw == "10") return 10;
  if (bw == "5") return 5;
  if (bw == "80") return 80;
  if (bw == "160") return 160;
  if (bw == "80+80") return 8080;
  // Unset and unknown values both end up at 20 MHz.
  return 20;
}

std::string hostap_bss_name(const std::string &radio, int primary, int index) {
  // Both conditions must hold: primary 1 with index 1 on wlan0 gives "wlan0.1", and that
  // difference from the radio's name is what hostap_placeholder tests.
  if (index == 0 && primary == 1) return radio;
  return format("%s.%d", radio.c_str(), index);
}

bool hostap_placeholder(const std::string &radio, const std::string &bss) {
  return bss != radio && get(radio, "mode") != "mesh";
}

HostapCapsArgs hostap_caps_args(const std::string &radio) {
  HostapCapsArgs a;
  const int w = hostap_width(radio);
  const std::string nm = get(radio, "net_mode");
  a.short_gi = geti(radio, "shortgi", 1) == 1;
  a.greenfield = geti(radio, "gf", 0) == 1;
  a.wide = w > 20;
  // The listed modes turn LDPC on whatever the setting says; in other modes it is on unless the
  // setting is something other than 1.
  a.ldpc = geti(radio, "ldpc", 1) == 1 ||
           one_of(nm, {"mixed", "ac-only", "acn-mixed", "axg-only", "xacn-mixed", "ax-only"});
  a.smps = geti(radio, "smps", 0);
  // The wider widths include the 80 MHz capability, so 160 and 80+80 set this flag along with
  // their own.
  a.vht80 = w == 80 || w == 160 || w == 8080;
  a.vht160 = w == 160;
  a.vht8080 = w == 8080;
  a.su_bf = geti(radio, "subf", 0) == 1;
  a.mu_bf = geti(radio, "mubf", 0) == 1;
  return a;
}

void select_ciphers(const std::string &ifname, std::string &pairwise, std::string *group,
                    bool no_tkip) {
  struct Row {
    bool on;
    const char *name, *candidates, *candidates_no_tkip;
  };
  // Row order is the order of the ciphers in the pairwise list. The two GCMP rows can also be
  // switched on by a WPA3 word in akm, without their cipher flag.
  const Row rows[] = {
      {is1(ifname, "ccmp"), "CCMP", "CCMP TKIP", "CCMP"},
      {is1(ifname, "tkip"), "TKIP", "TKIP", "TKIP"},
      {is1(ifname, "ccmp-256"), "CCMP-256", "CCMP-256 GCMP-256 GCMP CCMP TKIP",
       "CCMP-256 GCMP-256 GCMP CCMP"},
      {akm_has(ifname, {"wpa3-192"}) || is1(ifname, "gcmp-256"), "GCMP-256",
       "GCMP-256 GCMP CCMP TKIP", "GCMP-256 GCMP CCMP"},
      {akm_has(ifname, {"wpa3-128"}) || is1(ifname, "gcmp"), "GCMP", "GCMP CCMP TKIP",
       "GCMP CCMP"},
  };
  std::string candidates;
  for (const auto &r : rows) {
    if (!r.on) continue;
    // The names are added to what the caller passes in, so a caller that wants a fresh list must
    // start with an empty string.
    if (!pairwise.empty()) pairwise += ' ';
    pairwise += r.name;
    if (!candidates.empty()) candidates += ' ';
    candidates += no_tkip ? r.candidates_no_tkip : r.candidates;
  }
  if (!group) return;
  // Rows overlap in their candidates, so words already present are skipped: CCMP and TKIP together
  // yield "CCMP TKIP TKIP", which becomes the group list "CCMP TKIP". With no_tkip and CCMP alone
  // the group is just "CCMP", but an enabled TKIP row still brings TKIP in.
  for (const auto &w : split_words(candidates)) {
    if (strhas(group->c_str(), w.c_str())) continue;
    if (!group->empty()) *group += ' ';
    *group += w;
  }
}

void build_hostap_radio(ConfFile &f, const std::string &r, const std::string &bss,
                        const HostapRadioFacts &facts, HostapRadioState &s) {
  f.text += kRadioHead;
  const std::string &cc = facts.country;
  // Only two capital letters are accepted; an empty, lower-case or longer code falls back to DE.
  bool cc_ok = cc.size() == 2 && isupper(static_cast<unsigned char>(cc[0])) &&
               isupper(static_cast<unsigned char>(cc[1]));
  conf_linef(f, "country_code=%s", cc_ok ? cc.c_str() : "DE");
  const std::string nm = get(r, "net_mode");
  if (one_of(nm, {"ac-only", "mixed", "acn-mixed", "ax-only", "axg-only", "xacn-mixed"})) {
    conf_line(f, "tx_queue_data2_burst=2.0");
    conf_line(f, "wmm_ac_be_txop_limit=0");
  } else {
    conf_line(f, "tx_queue_data2_burst=0");
    conf_line(f, "wmm_ac_be_txop_limit=64");
  }
  // Clears what an earlier radio left, since the BSS sections that follow read this state for
  // their width and centre lines.
  s = HostapRadioState{};
  s.width = hostap_width(r);
  const int w = s.width;
  // The explicit 0 is written only when the hardware has the standard but the chosen mode leaves
  // it out.
  if (facts.has_ac && !one_of(nm, {"acn-mixed", "ac-only", "ax-only", "xacn-mixed", "mixed"}))
    conf_line(f, "ieee80211ac=0");
  if (facts.has_ax && !one_of(nm, {"xacn-mixed", "ax-only", "axg-only", "mixed"}))
    conf_line(f, "ieee80211ax=0");

  std::string offset = "HT20";
  // High throughput is not allowed with WEP, so a WEP radio skips the block. Its offset stays
  // "HT20" and its sign 0, whatever width is set, unless the channel selection below changes them.
  if (one_of(nm, {"ng-only", "na-only", "n2-only", "n5-only", "ac-only", "ax-only", "axg-only",
                  "acn-mixed", "xacn-mixed", "mixed"}) &&
      get(r, "akm") != "wep") {
    if (!one_of(nm, {"ng-only", "mixed", "na-only"})) conf_line(f, "require_ht=1");
    conf_line(f, "ieee80211n=1");
    if (get(r, "channelbw") == "2040") {
      conf_line(f, "dynamic_ht40=1");
    } else {
      conf_line(f, "noscan=1");
      conf_line(f, "dynamic_ht40=0");
    }
    if (w == 80 || w == 160 || w == 8080) {
      offset = facts.offset;
      s.sign = facts.offset_sign;
      s.steps = facts.offset_steps;
    } else if (w == 40) {
      // Steps are not taken over here, as the 40 MHz centre depends on the sign alone.
      offset = facts.offset;
      s.sign = facts.offset_sign;
    }
  }

  if (hostap_placeholder(r, bss)) {
    fixed_channel(facts, s, offset, true);
  } else {
    // Despite the name, the setting holds a frequency in MHz: it is compared with 4000 and turned
    // into a channel number further down. 0 asks for the automatic choice, or for the fixed
    // frequency when no choice was delivered.
    s.freq = geti(r, "channel", 0);
    s.freq2 = geti(r, "channel2", 0);
    if (s.freq == 0) {
      if (facts.choice)
        chosen_channel(facts, s, offset);
      else
        fixed_channel(facts, s, offset, false);
    }
  }

  const HostapCapsArgs a = hostap_caps_args(r);
  // Power save is announced only when the setting asks for it and the radio supports that same
  // kind; otherwise the marker is left out.
  const char *smps = a.smps == 1 && facts.static_smps    ? "[SMPS-STATIC]"
                     : a.smps == 2 && facts.dynamic_smps ? "[SMPS-DYNAMIC]"
                                                         : nullptr;
  // A capability string that does not pass the check drops the whole ht_capab line. Otherwise the
  // offset goes first in its own brackets: "HT40+" with "[SHORT-GI-40]" gives
  // ht_capab=[HT40+][SHORT-GI-40].
  if (!conf_value_ok(f, "HT capabilities", facts.ht_caps)) {
  } else if (!offset.empty()) {
    conf_linef(f, "ht_capab=[%s]%s%s", offset.c_str(), facts.ht_caps.c_str(), smps ? smps : "");
  } else if (smps) {
    conf_linef(f, "ht_capab=%s%s", facts.ht_caps.c_str(), smps);
  }
  // Kept for build_hostap_bss, which writes the VHT lines itself when 256-QAM is used on 2.4 GHz.
  s.vht_caps = facts.vht_caps;

  // conf_pair writes the vht_capab line as part of the test, so it must stay last: it may run only
  // once the band, the mode and the capabilities have all passed. If it fails, none of the VHT and
  // HE lines below are written.
  if (facts.has_ac && s.freq >= 4000 && facts.has_5ghz &&
      one_of(nm, {"mixed", "ac-only", "acn-mixed", "ax-only", "xacn-mixed"}) &&
      !s.vht_caps.empty() && conf_pair(f, "vht_capab", s.vht_caps)) {
    const bool ax = facts.has_ax;
    if (nm == "ac-only")
      f.text += "ieee80211ac=1\nrequire_vht=1\nieee80211d=1\nieee80211h=1\n";
    if (nm == "acn-mixed")
      f.text += "ieee80211ac=1\nrequire_ht=1\nieee80211d=1\nieee80211h=1\n";
    if (ax && one_of(nm, {"xacn-mixed", "ax-only"})) {
      f.text += "ieee80211ax=1\nieee80211ac=1\nrequire_ht=1\nieee80211d=1\nieee80211h=1\n";
      if (nm == "ax-only") f.text += "require_vht=1\nrequire_he=1\n";
    }
    if (nm == "mixed") {
      if (ax) conf_line(f, "ieee80211ax=1");
      f.text += "ieee80211ac=1\nieee80211d=1\nieee80211h=1\n";
    }
    // Holds in the same cases that write ieee80211ax=1 above, so the HE parameters do not appear
    // without HE being on.
    const bool he = ax && one_of(nm, {"mixed", "xacn-mixed", "ax-only"});
    if (he) {
      he_beamforming(f, r);
      he_fixed_and_colour(f, r);
    }
    conf_line(f, "no_country_ie=1");
    width_lines(f, "vht", s);
    if (he) width_lines(f, "he", s);
  }

  const int density = geti(r, "cell_density", 0);
  const bool legacy = geti(r, "legacy", 1) != 0;
  // Rates are in units of 100 kbit/s, so 60 is 6 Mbit/s. A higher cell density drops the slow
  // rates, which shrinks the usable range of the cell; density 0 on 5 GHz writes no rate lines and
  // leaves hostapd's defaults.
  if (s.freq >= 4000) {
    conf_line(f, "hw_mode=a");
    if (density == 1)
      f.text += "supported_rates=60 90 120 180 240 360 480 540\nbasic_rates=60 120 240\n";
    else if (density == 2)
      f.text += "supported_rates=120 180 240 360 480 540\nbasic_rates=120 240\n";
    else if (density == 3)
      f.text += "supported_rates=240 360 480 540\nbasic_rates=240\n";
  } else if (nm == "b-only") {
    conf_line(f, "hw_mode=b");
    if (density == 1)
      f.text += "supported_rates=55 110\nbasic_rates=55 110\n";
    else if (density > 2)
      f.text += "supported_rates=110\nbasic_rates=110\n";
  } else {
    // The 2.4 GHz counterpart of the HE lines above; that block needs at least 4000 MHz, so the
    // two cannot both run. No HE width lines are written here.
    if (one_of(nm, {"mixed", "axg-only"}) && facts.has_ax) {
      he_beamforming(f, r);
      conf_line(f, "ieee80211ax=1");
      he_fixed_and_colour(f, r);
    }
    conf_line(f, "hw_mode=g");
    // legacy decides whether 802.11b rates stay: at density 2 it keeps 11 Mbit/s (110) as the
    // basic rate. Density 0 and 1 share the last two branches, where it also keeps 1, 2 and 5.5
    // Mbit/s.
    if (density == 2 && legacy)
      f.text += "supported_rates=110 120 180 240 360 480 540\nbasic_rates=110\n";
    else if (density == 2)
      f.text += "supported_rates=120 180 240 360 480 540\nbasic_rates=120 240\n";
    else if (density > 2 || density < 0)
      f.text += "supported_rates=240 360 480 540\nbasic_rates=240\n";
    else if (legacy)
      f.text += "supported_rates=10 20 55 60 90 110 120 180 240 360 480 540\nbasic_rates=55 110\n";
    else
      f.text += "supported_rates=60 90 120 180 240 360 480 540\nbasic_rates=60 120 240\n";
  }
  // Both lines come from the same final frequency, so they agree: 2437 gives channel 6 and 5500
  // gives channel 100.
  conf_linef(f, "channel=%d", ieee80211_mhz2ieee(s.freq));
  conf_linef(f, "frequency=%d", s.freq);
  int beacon = geti(r, "bcn", 100);
  // Raises a short interval to 100 only when the radio has virtual interfaces and reports the
  // limit; longer intervals stay as set.
  if (!get(r, "vifs").empty() && facts.beacon_limit && beacon < 100) beacon = 100;
  conf_linef(f, "beacon_int=%d", beacon);
}

void build_hostap_security(HostapConf &out, const std::string &ifname, int primary,
                           const HostapBssFacts &facts) {
  ConfFile &f = out.file;
  out.led = security_led(ifname);
  bridge_line(out, ifname, facts);
  log_lines(f, ifname);
  pair(f, "eapol_version", get(ifname, "eapol_version", "1"));
  conf_line(f, "eapol_key_index_workaround=0");
  if (geti(ifname, "disable_eapol_key_retries", 0) == 1)
    conf_line(f, "wpa_disable_eapol_key_retries=1");

  const bool psk = akm_has(ifname, {"psk"}), psk2 = akm_has(ifname, {"psk2"});
  const bool wpa = akm_has(ifname, {"wpa"}), wpa2 = akm_has(ifname, {"wpa2"});
  const bool owe = akm_has(ifname, {"owe"}), sae = akm_has(ifname, {"psk3"});
  const bool psk_sha256 = akm_has(ifname, {"psk2-sha256"});
  const bool eap_sha256 = akm_has(ifname, {"wpa2-sha256", "wpa3"});
  const bool suite_b = akm_has(ifname, {"wpa3-128"});
  const bool suite_b192 = akm_has(ifname, {"wpa3-192", "wpa2-sha384"});
  // The WPA3 and SHA-256 modes are RSN (WPA2) modes with key-management
  // words of their own; every selected mode names at least one.
  const bool legacy = psk || psk2 || wpa || wpa2;
  const bool modern = owe || sae || psk_sha256 || eap_sha256 || suite_b || suite_b192;
  // A bit mask: 1 for WPA, 2 for RSN. psk with psk2 gives 3, while psk2 with psk3 gives 2, as both
  // are RSN modes.
  conf_linef(f, "wpa=%d", ((psk || wpa) ? 1 : 0) + ((psk2 || wpa2 || modern) ? 2 : 0));
  if (psk) set_flag(out, ifname, "psk");
  if (psk2) set_flag(out, ifname, "psk2");
  if (owe) set_flag(out, ifname, "owe");
  if (wpa) set_flag(out, ifname, "wpa");
  if (wpa2) set_flag(out, ifname, "wpa2");

  if (psk || psk2 || sae || psk_sha256) {
    // A pass phrase of 8 to 63 printable characters, or a key of 64 hex
    // digits; anything else is refused and no key line is written.
    std::string k = get(ifname, "wpa_psk");
    if (k.size() == 64 && all_hex(k)) {
      conf_linef(f, "wpa_psk=%s", k.c_str());
      // SAE derives its keys from the pass phrase itself: with a key
      // alone no SAE station can join, and hostapd does not say so.
      if (sae) conf_refuse_secret(f, "SAE pass phrase (a 64-digit key serves WPA-PSK only)", k);
    } else if (k.size() >= 8 && k.size() <= 63 && printable_ascii(k))
      conf_linef(f, "wpa_passphrase=%s", k.c_str());
    else
      conf_refuse_secret(f, "WPA pass phrase (8 to 63 characters or 64 hex digits)", k);
  }
  std::string mgmt;
  auto add = [&](bool on, const char *word) {
    // Every word leaves a space behind it, so psk2 with psk3 gives "WPA-PSK SAE " with one at the
    // end.
    if (on) mgmt.append(word).push_back(' ');
  };
  add(psk || psk2, "WPA-PSK");
  add(psk_sha256, "WPA-PSK-SHA256");
  add(sae, "SAE");
  add(wpa || wpa2, "WPA-EAP");
  add(eap_sha256, "WPA-EAP-SHA256");
  add(suite_b, "WPA-EAP-SUITE-B");
  add(suite_b192, "WPA-EAP-SUITE-B-192");
  add(owe, "OWE");
  if (!mgmt.empty()) conf_linef(f, "wpa_key_mgmt=%s", mgmt.c_str());
  // The WPA3 modes and OWE protect management frames: required when no
  // older mode shares the BSS, optional beside one.
  if (modern) conf_linef(f, "ieee80211w=%d", legacy ? 1 : 2);
  // The 192-bit suite is tested first, so it decides the cipher when both suites are selected.
  if (suite_b192)
    conf_line(f, "group_mgmt_cipher=BIP-GMAC-256");
  else if (suite_b)
    conf_line(f, "group_mgmt_cipher=BIP-GMAC-128");
  // Only the modes that authenticate through 802.1X need a server; pass phrase modes and OWE get
  // no RADIUS lines.
  if (wpa || wpa2 || eap_sha256 || suite_b || suite_b192) radius_block(f, ifname, facts);

  std::string list;
  // Passing no group string asks for the pairwise list alone.
  select_ciphers(ifname, list, nullptr, false);
  if (!list.empty()) {
    conf_linef(f, "wpa_pairwise=%s", list.c_str());
  } else {
    // No cipher flag gives a list, so the single crypto setting is used instead. The matching
    // flags are queued for storing, and once they are stored the next build takes the branch
    // above.
    const std::string crypto = get(ifname, "crypto");
    struct Legacy {
      const char *crypto, *flag, *flag2, *line;
    };
    const Legacy table[] = {
        {"aes", "ccmp", nullptr, "wpa_pairwise=CCMP"},
        {"ccmp-256", "ccmp-256", nullptr, "wpa_pairwise=CCMP-256"},
        {"gcmp", "gcmp", nullptr, "wpa_pairwise=GCMP"},
        {"gcmp-256", "gcmp-256", nullptr, "wpa_pairwise=GCMP-256"},
        {"tkip", "tkip", nullptr, "wpa_pairwise=TKIP"},
        {"tkip+aes", "ccmp", "tkip", "wpa_pairwise=TKIP CCMP"},
    };
    bool found = false;
    for (const auto &t : table) {
      if (crypto != t.crypto) continue;
      found = true;
      set_flag(out, ifname, t.flag);
      if (t.flag2) set_flag(out, ifname, t.flag2);
      // High throughput may not use TKIP as its pairwise cipher, so an additional BSS that has
      // TKIP alone turns 802.11n off for itself.
      if (crypto == "tkip" && primary == 0) conf_line(f, "ieee80211n=0");
      conf_line(f, t.line);
    }
    // hostapd's own default is TKIP, which no WPA3 or OWE station takes;
    // the 192-bit suite's stations take GCMP-256 only.
    if (!found && modern)
      conf_line(f, suite_b192 ? "wpa_pairwise=GCMP-256" : "wpa_pairwise=CCMP");
  }
  if (owe) {
    conf_line(f, "okc=1");
  } else {
    conf_line(f, "okc=0");
    conf_line(f, "disable_pmksa_caching=1");
  }
  std::string rekey = get(ifname, "wpa_gtk_rekey");
  // Left out when unset, so that hostapd chooses its own interval.
  if (!rekey.empty()) pair(f, "wpa_group_rekey", rekey);
  conf_linef(f, "wpa_strict_rekey=%d", geti(ifname, "wpa_strict_rekey", 0));
}

void build_hostap_bss(HostapConf &out, const std::string &r, const std::string &bss, int primary,
                      int index, const HostapBssFacts &facts, const HostapRadioState &s) {
  ConfFile &f = out.file;
  conf_linef(f, "multicast_to_unicast=%d", geti(bss, "m2u", 0) == 1 ? 1 : 0);
  // Lifts the width limit in the next condition: without it, 256-QAM on 2.4 GHz is allowed only
  // below 80 MHz.
  const bool gate = facts.superchannel && get(r, "regulatory") == "0" && get(r, "fwtype") == "ostrum";
  const bool turbo =
      facts.qam256 && facts.has_2ghz && (s.width < 80 || gate) && is1(r, "turbo_qam");
  // The VHT lines go in once, with the first BSS. On 2.4 GHz the radio section has not written
  // them, as its own VHT block starts at 4000 MHz. The capabilities, width and centre come from
  // the state that build_hostap_radio filled.
  if (primary == 1 && turbo && conf_pair(f, "vht_capab", s.vht_caps)) {
    conf_line(f, "ieee80211ac=1");
    width_lines(f, "vht", s);
  }
  conf_line(f, "no_country_ie=1");
  if (turbo) conf_line(f, "vendor_vht=1");
  if (index == 0) pair(f, "preamble", get(bss, "preamble", "1"));
  pair(f, "disassoc_low_ack", get(bss, "d_lowack", "1"));
  std::string mode = get(bss, "mode");
  if (mode == "wdsap" || mode == "apup") conf_line(f, "wds_sta=1");
  if (mode == "apup") conf_line(f, "apup=1");
  pair(f, "wmm_enabled", get(bss, "wmm", "1"));
  if (facts.uapsd) pair(f, "uapsd_advertisement_enabled", get(bss, "uapsd", "0"));
  bssid_line(out, r, bss, index, facts);
  mac_filter(out, bss);
  if (geti(bss, "ap_isolate", 0) == 1) conf_line(f, "ap_isolate=1");
  conf_linef(f, "ignore_broadcast_ssid=%d", geti(bss, "closed", 0) == 1 ? 1 : 0);
  pair(f, "max_num_sta", get(bss, "maxassoc", "256"));
  pair(f, "dtim_period", get(bss, "dtim", "2"));
  ssid_line(f, get(bss, "ssid", "ostrum"));
  bridge_line(out, bss, facts);

  const std::string akm = get(bss, "akm");
  // WEP is tested first and wins over any WPA word set beside it. Plain RADIUS is reached only
  // when no WPA word is present, and gets the server lines without any wpa= line. An unknown or
  // empty akm writes no security lines.
  if (akm_has(bss, {"wep"})) {
    wep_lines(out, bss);
  } else if (akm != "disabled") {
    if (akm_has(bss, {"psk2", "psk", "psk3", "wpa", "wpa2", "wpa3", "owe", "wpa3-128", "wpa3-192",
                      "wpa2-sha256", "wpa2-sha384", "psk2-sha256"}))
      build_hostap_security(out, bss, primary, facts);
    else if (akm_has(bss, {"radius"}))
      radius_block(f, bss, facts);
  }
  pair(f, "signal_connect", get(bss, "connect", "-128"));
  pair(f, "signal_stay", get(bss, "stay", "-128"));
  pair(f, "signal_poll_time", get(bss, "poll_time", "10"));
  pair(f, "signal_strikes", get(bss, "strikes", "3"));
  if (get(bss, "rts", "0") == "1") pair(f, "rts_threshold", get(bss, "rtsvalue", "500"));
  conf_line(f, "");
  // Free-form directives, written line by line so each is checked.
  std::string extra = get(bss, "config");
  if (!extra.empty()) {
    size_t start = 0;
    // The last line may lack a newline, so nl falls back to the end of the text. "a=1\nb=2" gives
    // two lines; "a=1\n" gives one, as the empty rest ends the loop. Blank lines in the middle are
    // kept.
    while (start <= extra.size()) {
      size_t nl = extra.find('\n', start);
      if (nl == std::string::npos) nl = extra.size();
      std::string line = extra.substr(start, nl - start);
      if (nl == extra.size() && line.empty()) break;
      conf_line(f, line);
      start = nl + 1;
    }
  }
  conf_line(f, "");
}

HostapConf build_hostap_conf(const std::string &radio, int primary, int index,
                             const HostapRadioFacts &radio_facts, const HostapBssFacts &bss_facts,
                             HostapRadioState &state) {
  HostapConf out;
  out.file.tag = "hostapd";
  const std::string bss = hostap_bss_name(radio, primary, index);
  // Checked first because both names go into the text, and the BSS name also into the path of its
  // MAC list file. On refusal the text stays empty and only the refusal is recorded.
  if (!is_ifname(radio) || !is_ifname(bss)) {
    conf_refuse(out.file, "interface", bss);
    return out;
  }
  if (get(bss, "akm") == "8021X") return out;
  // Fills state, which the later calls with primary 0 only read; the caller must therefore build
  // the first BSS before the others and pass the same object each time.
  if (primary == 1) {
    build_hostap_radio(out.file, radio, bss, radio_facts, state);
    conf_line(out.file, "");
    conf_linef(out.file, "interface=%s", bss.c_str());
  } else {
    // hostapd applies the lines after "bss=" to that BSS until the next one begins, so this line
    // must come before everything build_hostap_bss writes.
    conf_linef(out.file, "bss=%s", bss.c_str());
  }
  build_hostap_bss(out, radio, bss, primary, index, bss_facts, state);
  return out;
}
