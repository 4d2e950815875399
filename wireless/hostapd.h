// The access-point daemon's file, /tmp/<radio>_hostap.conf: one radio
// section, then one BSS section per access point of the radio (its
// SSID, BSSID, MAC access list, WMM and signal limits, and its security
// lines), and the start of hostapd on it.
//
// The builders are pure: they read settings and what the wireless layer
// reported about the radio (HostapRadioFacts, HostapBssFacts, gathered by
// the start), and return the text with what they left out, the settings
// to store and the MAC list files. write_hostap_conf applies them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/conf_file.h"
#include "wireless/handover.h"  // write_hostap_conf, run_hostapd

// A channel of a radio's list, or the automatic choice: its frequency in
// MHz and the position flags of the primary inside a wider channel
// (0x01..0x80: the 20 MHz slot counted from the upper or lower edge).
struct ChannelPos {
  int freq = -1;
  unsigned flags = 0;
};

// The arguments of the radio's HT and VHT capability strings, from the
// settings (hostap_caps_args).
struct HostapCapsArgs {
  bool short_gi = true, greenfield = false, wide = false, ldpc = true;
  int smps = 0;
  bool vht80 = false, vht160 = false, vht8080 = false, su_bf = false, mu_bf = false;
};

// What the wireless layer tells about a radio for its radio section.
struct HostapRadioFacts {
  std::string country;  // ISO code of wlan0_regdomain; "" when unknown
  bool has_2ghz = false, has_5ghz = false, has_ac = false, has_ax = false;
  bool static_smps = false, dynamic_smps = false, beacon_limit = false;
  // The HT40 offset of the configured channel ("HT40+", "HT40-"; "" when
  // the layer gave none), its sign and the 5 MHz steps to the centre of a
  // wider channel.
  std::string offset;
  int offset_sign = 0, offset_steps = 6;
  std::string ht_caps, vht_caps;  // bracketed capability strings
  // The automatic channel choice (only asked for when the channel is 0)
  // and the radio's channel list it is looked up in.
  std::optional<ChannelPos> choice;
  std::vector<ChannelPos> channels;
};

// What the BSS section needs besides the settings.
struct HostapBssFacts {
  bool qam256 = false, has_2ghz = false, uapsd = false, superchannel = false;
  std::optional<std::array<unsigned char, 6>> radio_mac;  // the radio's own address
  int brand = 0;              // board identifier
  std::string bridge;         // the bridge the BSS belongs to
  std::string wan_ipaddr;     // the current WAN address ("" when none)
  std::string eap_types;      // hostapd lines naming the EAP methods offered
};

// Values a radio section leaves for the BSS sections after it.
struct HostapRadioState {
  int width = 20;  // 5, 10, 20, 40, 80, 160, 8080 (80+80)
  int freq = 0, freq2 = 0, steps = 6, sign = 0;
  std::string vht_caps;
};

// One BSS written: the text and what goes with it.
struct HostapConf {
  ConfFile file;
  std::vector<std::pair<std::string, std::string>> store;  // settings to set
  std::vector<std::pair<std::string, ConfFile>> files;      // MAC list files
  int led = 0;  // security LED to light (0: none)
};

inline constexpr const char *kHostapConfFmt = "/tmp/%s_hostap.conf";

// Channel width of the radio's `<R>_channelbw`.
int hostap_width(const std::string &radio);
// The BSS name: the radio for the primary index 0, else "<radio>.<index>".
std::string hostap_bss_name(const std::string &radio, int primary, int index);
// True when the radio section gets a placeholder channel (a virtual
// interface of a station radio, not in mesh mode).
bool hostap_placeholder(const std::string &radio, const std::string &bss);
// The capability-string arguments for the radio's settings.
HostapCapsArgs hostap_caps_args(const std::string &radio);

// The pairwise cipher list of an interface (and, with group non-null, the
// group list appended to it) from its cipher flags and key-management
// modes; no_tkip keeps TKIP out of the group candidates of the AES rows.
void select_ciphers(const std::string &ifname, std::string &pairwise, std::string *group,
                    bool no_tkip);

// The radio section of radio for the first BSS bss; fills state.
void build_hostap_radio(ConfFile &f, const std::string &radio, const std::string &bss,
                        const HostapRadioFacts &facts, HostapRadioState &state);
// The BSS section of bss (index, primary as in write_hostap_conf).
void build_hostap_bss(HostapConf &out, const std::string &radio, const std::string &bss,
                      int primary, int index, const HostapBssFacts &facts,
                      const HostapRadioState &state);
// The WPA lines of ifname (also used by the files of other drivers).
void build_hostap_security(HostapConf &out, const std::string &ifname, int primary,
                           const HostapBssFacts &facts);
// The WEP authentication and key lines of ifname.
void build_hostap_wep_keys(ConfFile &f, const std::string &ifname);
// The security LED of an interface (wlan0's, wlan1's; 0: none).
int hostap_security_led(const std::string &ifname);
// The whole text one write_hostap_conf call adds: with primary 1 the radio
// section, an empty line and "interface=", else "bss=", then the BSS
// section. An 802.1X-only BSS gives nothing (empty text).
HostapConf build_hostap_conf(const std::string &radio, int primary, int index,
                             const HostapRadioFacts &radio_facts,
                             const HostapBssFacts &bss_facts, HostapRadioState &state);

// Applies one built BSS: primary 1 writes the radio's file anew, 0 adds
// the BSS to it (never to a file without its radio section); mode 0600,
// as it holds keys and RADIUS secrets. Then the MAC list files, the
// settings and the security LED. 0 when the file was written.
int apply_hostap_conf(const std::string &radio, int primary, const HostapConf &conf);
// write_hostap_conf (wireless/handover.h) gathers what the wireless layer
// knows of the radio, seeds the stored defaults, builds and applies.
// run_hostapd stops the instance its pid file /var/run/<ifname>_hostapd.pid
// names and starts hostapd with the debug level of `<ifname>_wpa_debug`.
