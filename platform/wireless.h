// The wireless helper interface: the board's radios and what they can do,
// their channels, the regulatory domain, station lists and switching radios
// on and off.
//
// Its backend is the board description (platform/board.h): radio N is
// wlanN, described by the board's radio N (driver, bands, antennas,
// capabilities); /etc/board may describe the radios itself, so tests and
// the lab can have a board with one, two or three radios. Calls that take
// an interface name accept the radio interface wlanN and its virtual
// interfaces (wlanN.k, wlanN.staK): they answer for radio N, and for any
// other name as for a radio without that capability.
//
// Only mac80211_set_antennas, radio_on/radio_off and the tool commands
// below change anything; they go through the effects seam.
// getdevicecount() and is_mac80211() are declared in platform/utils.h.
#pragma once

#include <string>
#include <vector>

struct BoardRadio;

// ---- Radios. ----
// The radio number of an interface name, -1 when it is not one of this
// board's radios or their virtual interfaces.
int wifi_radio_number(const char *ifname);
// The description of radio N or of the radio of an interface; nullptr when
// there is none.
const BoardRadio *wifi_radio(int radio);
const BoardRadio *wifi_radio_of(const char *ifname);
// The index of radio N's phy ("phy%d"), -1 when there is no such radio.
int get_ath9k_phy_idx(int radio);

// Driver and capability predicates (0 or 1).
int is_ath9k(const char *ifname);
int has_airtime_fairness(const char *ifname);
int has_2ghz(const char *ifname);
int has_5ghz(const char *ifname);
int has_ac(const char *ifname);
int has_ax(const char *ifname);
int has_static_smps(const char *ifname);
int has_dynamic_smps(const char *ifname);
int has_beacon_limit(const char *ifname);
int has_qam256(const char *ifname);
int has_uapsd(const char *ifname);
int issuperchannel(const char *ifname);

// ---- Antennas. ----
int mac80211_get_avail_tx_antenna(const char *ifname);  // bit mask, 0 when unknown
int mac80211_get_avail_rx_antenna(const char *ifname);
// Sets the radio's antennas: `iw phy PHY set antenna TX RX`. 0 on success.
int mac80211_set_antennas(const char *ifname, int tx, int rx);

// ---- Regulatory domain. ----
// The two-letter ISO 3166 code of a country name as the settings store it
// ("UNITED_STATES" gives "US"); nullptr when the name is unknown.
const char *getIsoName(const char *country);
// Applies the library's regulatory adjustments to radio N: its cached
// channel lists are dropped, so the next list follows the domain just set.
void adjust_regulatory(int radio);
// Drops every cached channel list.
void invalidate_channelcache();

// ---- Channels. ----
// Position flags of a channel: the bit of its place inside a wider channel
// that holds it. 160 MHz: 0x01 (lowest 20 MHz of eight) to 0x80 (highest);
// 80 MHz: 0x04 (lowest of four) to 0x20; 40 MHz: 0x08 (lower) and 0x10
// (upper). A channel that no wider channel of that width holds has none.
struct mac80211_channel {
  int freq;             // MHz; -1 ends a list
  unsigned char flags;  // position flags for the width asked for
};
// The radio's channels in the country's regulatory list for a width (20,
// 40, 80, 160 or 8080 for 80+80), each with its position flags for that
// width, ended by an entry of frequency -1. max_eirp is accepted for the
// callers' sake (255: no limit). Kept until invalidate_channelcache().
const mac80211_channel *mac80211_get_channels_simple(const char *ifname, const char *country,
                                                     int width, int max_eirp);
// The automatic channel choice for width code 0 (20 MHz), 1 (40), 2 (80)
// or 4 (160 and 80+80): a usable channel of the radio and its position
// flags; nullptr when none can be chosen. Released with free_mac80211_ac.
struct mac80211_ac {
  int freq;
  unsigned char flags;
};
mac80211_ac *mac80211autochannel(const char *ifname, const char *range, int scans, int amount,
                                 int width_code);
void free_mac80211_ac(mac80211_ac *ac);
// The HT40 offset of the interface's configured channel (`<if>_channel`
// in MHz of the radio, `<if>_channelbw` its width): "HT40+" when the
// secondary 20 MHz lies above the primary, "HT40-" below. sign (+1 or -1)
// and steps (the number of 5 MHz steps from the primary channel to the
// centre of the 80 or 160 MHz channel; either may be null) are set with
// it. nullptr, outputs untouched, when no wider channel holds that channel
// (or it is 0, automatic).
const char *get_channeloffset(const char *ifname, int *sign, int *steps);
// The channel number of a frequency in MHz, 0 when it is none.
int ieee80211_mhz2ieee(int freq);

// ---- Capability strings in hostapd's bracketed syntax. ----
// The radio's HT capabilities that the arguments ask for and the radio has
// ("[LDPC][SHORT-GI-20]..."); smps is the power-save mode (its bracket is
// the caller's).
std::string mac80211_get_caps(const char *ifname, int shortgi, int greenfield, int ht40, int ldpc,
                              int smps);
// The radio's VHT capabilities ("" for a radio without 802.11ac).
std::string mac80211_get_vhtcaps(const char *ifname, int shortgi, int vht80, int vht160,
                                 int vht8080, int su_beamformer, int mu_beamformer);

// ---- Stations and MAC addresses. ----
// The MAC addresses of the stations associated with an interface, in the
// order the driver lists them: `iw dev IF station dump`; in sandbox mode
// the first word of each line of DIR/sys/class/net/IF/stations.
std::vector<std::string> getassoclist(const char *ifname);
// The six bytes of an interface's MAC address into mac; -1 when it cannot
// be read.
int wl_hwaddr(const char *ifname, unsigned char mac[6]);

// ---- Switching radios. ----
// Takes radio N (-1: every radio) with its virtual interfaces down, or up
// again, through the interface flags. 0 on success.
int radio_off(int radio);
int radio_on(int radio);

// ---- Commands of the wireless tools. ----
// Runs `iw WORDS...` and waits (journaled "run iw ..." in sandbox mode).
int iw(const std::vector<std::string> &words);
// `iw phy PHY interface add IFNAME type WORDS...`; in sandbox mode the new
// interface appears under DIR/sys/class/net, as the kernel's would.
int iw_add_interface(const char *phy, const char *ifname, const std::vector<std::string> &type);
// `iw IFNAME del`; in sandbox mode the interface goes away.
int iw_del_interface(const char *ifname);
// The older driver family's tools (iwconfig, iwpriv, wlanconfig): only
// journaled ("run iwconfig ..."), never run, in every mode: no radio of a
// board we build for speaks to them. 0.
int wext_tool(const std::vector<std::string> &argv);

// ---- The EAP methods hostapd is offered (its eap_user lines). ----
std::string hostapd_eap_get_types();
