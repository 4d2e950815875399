// The wireless helper interface on the board description: radio facts,
// channel lists, regulatory names, capability strings, station lists and
// radio switching.
#include "platform/wireless.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/board.h"
#include "platform/nvram.h"
#include "platform/utils.h"

namespace {

bool has_word(const std::vector<std::string> &words, const char *w) {
  for (const auto &x : words)
    if (x == w) return true;
  return false;
}

// The radio's flag, 0 for a name that is no radio's.
int radio_flag(const char *ifname, bool BoardRadio::*field) {
  const BoardRadio *r = wifi_radio_of(ifname);
  return r && r->*field ? 1 : 0;
}

// ---- Channels. ----

// 20 MHz channel numbers of each band, in frequency order.
constexpr int k5GHz[] = {36,  40,  44,  48,  52,  56,  60,  64,  100, 104, 108, 112, 116,
                         120, 124, 128, 132, 136, 140, 144, 149, 153, 157, 161, 165};
// The first channel of every block of 40, 80 and 160 MHz in the 5 GHz band
// (a block is its first channel and the ones that follow 4 numbers apart).
constexpr int k5GHz40[] = {36, 44, 52, 60, 100, 108, 116, 124, 132, 140, 149, 157};
constexpr int k5GHz80[] = {36, 52, 100, 116, 132, 149};
constexpr int k5GHz160[] = {36, 100};

// Channel 1 is 2412 MHz and channel 13 is 2472 MHz. Channel 14 (2484 MHz) does not fit this
// spacing, and build_channels stops at 13.
int chan_freq_2g(int ch) { return 2407 + 5 * ch; }
int chan_freq_5g(int ch) { return 5000 + 5 * ch; }

// Countries that have 2.4 GHz channels 1 to 11 only.
bool eleven_channels(const char *country) {
  // These are two-letter codes, as getIsoName returns them. A stored name such as "UNITED_STATES"
  // matches none of them, and like a null country it gets the 13-channel list.
  static const char *const kEleven[] = {"US", "CA", "TW", "MX", "PR", "CO", "PA", "GT", "DO"};
  for (const char *c : kEleven)
    if (country && strcmp(country, c) == 0) return true;
  return false;
}

// Width in MHz of a 20 MHz channel's block: 40, 80 or 160 (8080 counts as
// 80); anything else as 40 (the HT40 pair).
int block_width(int width) {
  if (width == 80 || width == 8080) return 80;
  if (width == 160) return 160;
  return 40;
}

// The place (0 = lowest) of 5 GHz channel ch inside its block of width w,
// -1 when no block of that width holds it.
int block_place_5g(int ch, int w) {
  const int *starts = k5GHz40;
  size_t n = sizeof k5GHz40 / sizeof *k5GHz40;
  if (w == 80) starts = k5GHz80, n = sizeof k5GHz80 / sizeof *k5GHz80;
  if (w == 160) starts = k5GHz160, n = sizeof k5GHz160 / sizeof *k5GHz160;
  // Counted in 20 MHz channels, so 80 gives 4. Channel 48 at width 80 falls in the block from 36
  // to 48 and has place 3. Channel 165 lies past the last block of every width and gives -1.
  int channels = w / 20;
  for (size_t i = 0; i < n; ++i)
    if (ch >= starts[i] && ch < starts[i] + 4 * channels && (ch - starts[i]) % 4 == 0)
      return (ch - starts[i]) / 4;
  return -1;
}

// Position flags (see wireless.h) of place p in a block of width w.
unsigned char place_flag(int p, int w) {
  // The caller must sort out place -1 first, since a shift by a negative count is undefined. A 160
  // MHz block uses all eight bits for places 0 to 7, an 80 MHz block 0x04 to 0x20, a 40 MHz pair
  // 0x08 and 0x10. Channel 48 at width 80 has place 3, hence 0x20.
  if (w == 160) return static_cast<unsigned char>(1u << p);
  if (w == 80) return static_cast<unsigned char>(0x04u << p);
  return static_cast<unsigned char>(0x08u << p);
}

// One finished list, found again by radio, country and width together. Callers hold bare pointers
// into channels. Those survive growth of the cache, because moving an entry keeps its vector's
// buffer, but they end when the entry is erased.
struct CachedList {
  int radio;
  std::string country;
  int width;
  std::vector<mac80211_channel> channels;
};

std::vector<CachedList> &channel_cache() {
  static auto *cache = new std::vector<CachedList>;  // lives as long as the process
  return *cache;
}

std::vector<mac80211_channel> build_channels(const BoardRadio &r, const char *country, int width) {
  std::vector<mac80211_channel> out;
  // A dual-band radio gets both bands in one list, 2.4 GHz first; mac80211autochannel relies on
  // that order. The country only shortens the 2.4 GHz part, and the 5 GHz part is the same for
  // every country.
  if (r.band_2g) {
    int last = eleven_channels(country) ? 11 : 13;
    for (int ch = 1; ch <= last; ++ch) {
      unsigned char flags = 0;
      if (width == 40) {
        // These are the same bits place_flag gives the lower and upper channel of a 40 MHz pair,
        // but here both can be set. With 11 channels, channel 3 gets 0x08, channel 6 gets 0x18 and
        // channel 9 gets 0x10.
        if (ch + 4 <= last) flags |= 0x08;  // the secondary channel above
        if (ch - 4 >= 1) flags |= 0x10;     // below
      }
      out.push_back({chan_freq_2g(ch), flags});
    }
  }
  if (r.band_5g) {
    for (int ch : k5GHz) {
      unsigned char flags = 0;
      if (width == 40 || width == 80 || width == 160 || width == 8080) {
        int w = block_width(width);
        int p = block_place_5g(ch, w);
        // A channel outside every block stays in the list with flags 0, as 165 does at width 40.
        // Callers that need the wide channel must test the flags.
        if (p >= 0) flags = place_flag(p, w);
      }
      out.push_back({chan_freq_5g(ch), flags});
    }
  }
  // The end mark. The list is handed out as a bare pointer without a length, so loops over it stop
  // at frequency -1.
  out.push_back({-1, 0});
  return out;
}

// The width `<if>_channelbw` names: 40 for "40" and "2040", 80, 160, 8080
// for "80+80", 5, 10; else 20.
int configured_width(const char *ifname) {
  std::string key = std::string(ifname) + "_channelbw";
  const char *bw = nvram_safe_get(key.c_str());
  if (!strcmp(bw, "40") || !strcmp(bw, "2040")) return 40;
  if (!strcmp(bw, "80")) return 80;
  if (!strcmp(bw, "160")) return 160;
  if (!strcmp(bw, "80+80")) return 8080;
  if (!strcmp(bw, "5")) return 5;
  if (!strcmp(bw, "10")) return 10;
  return 20;
}

// Joins the words in the form hostapd expects for capabilities: LDPC and GF become "[LDPC][GF]",
// and no words give an empty string.
std::string bracketed(const std::vector<std::string> &words) {
  std::string out;
  for (const auto &w : words) out += "[" + w + "]";
  return out;
}

}  // namespace

// ---- Radios. ----

int wifi_radio_number(const char *ifname) {
  // Accepts the radio itself and its virtual interfaces: "wlan1" and "wlan1.2" both give 1.
  // Without digits, with other text after them, or with nothing after the dot, the name is
  // refused. The range check is made on the long value, so the cast to int cannot cut it.
  if (!ifname || strncmp(ifname, "wlan", 4) != 0) return -1;
  char *end;
  long n = strtol(ifname + 4, &end, 10);
  if (end == ifname + 4 || (*end && *end != '.')) return -1;
  if (*end == '.' && !end[1]) return -1;
  return n >= 0 && n < getdevicecount() ? static_cast<int>(n) : -1;
}

const BoardRadio *wifi_radio(int radio) {
  const auto &radios = board().radios;
  // Takes the -1 of wifi_radio_number as well, so the two can be chained without a check in
  // between. The pointer refers to the board's own entry and is not the caller's to free.
  if (radio < 0 || radio >= static_cast<int>(radios.size())) return nullptr;
  return &radios[static_cast<size_t>(radio)];
}

const BoardRadio *wifi_radio_of(const char *ifname) { return wifi_radio(wifi_radio_number(ifname)); }

int get_ath9k_phy_idx(int radio) {
  const BoardRadio *r = wifi_radio(radio);
  if (!r) return -1;
  // A negative phy in the board entry means that none is given; the radio's own number then
  // serves, so radio 1 becomes phy 1.
  return r->phy >= 0 ? r->phy : radio;
}

int is_mac80211(const char *ifname) {
  const BoardRadio *r = wifi_radio_of(ifname);
  // Any driver other than "legacy" counts as mac80211, ath9k included. A name that belongs to no
  // radio gives 0, not a default driver.
  return r && r->driver != "legacy" ? 1 : 0;
}

int is_ath9k(const char *ifname) {
  const BoardRadio *r = wifi_radio_of(ifname);
  return r && r->driver == "ath9k" ? 1 : 0;
}

int has_airtime_fairness(const char *ifname) { return radio_flag(ifname, &BoardRadio::airtime_fairness); }
int has_2ghz(const char *ifname) { return radio_flag(ifname, &BoardRadio::band_2g); }
int has_5ghz(const char *ifname) { return radio_flag(ifname, &BoardRadio::band_5g); }
int has_ac(const char *ifname) { return radio_flag(ifname, &BoardRadio::ac); }
int has_ax(const char *ifname) { return radio_flag(ifname, &BoardRadio::ax); }
int has_static_smps(const char *ifname) { return radio_flag(ifname, &BoardRadio::static_smps); }
int has_dynamic_smps(const char *ifname) { return radio_flag(ifname, &BoardRadio::dynamic_smps); }
int has_beacon_limit(const char *ifname) { return radio_flag(ifname, &BoardRadio::beacon_limit); }
int has_qam256(const char *ifname) { return radio_flag(ifname, &BoardRadio::qam256); }
int has_uapsd(const char *ifname) { return radio_flag(ifname, &BoardRadio::uapsd); }
int issuperchannel(const char *ifname) { return radio_flag(ifname, &BoardRadio::superchannel); }

// ---- Antennas. ----

int mac80211_get_avail_tx_antenna(const char *ifname) {
  const BoardRadio *r = wifi_radio_of(ifname);
  return r ? r->tx_antennas : 0;
}

int mac80211_get_avail_rx_antenna(const char *ifname) {
  const BoardRadio *r = wifi_radio_of(ifname);
  return r ? r->rx_antennas : 0;
}

int mac80211_set_antennas(const char *ifname, int tx, int rx) {
  // A null or unknown name passes through both lookups as -1 and is refused below. The iw command
  // reads the two numbers as bit masks of antennas, so 3 selects the first two; an empty mask is
  // refused too.
  int phy = get_ath9k_phy_idx(wifi_radio_number(ifname));
  if (phy < 0 || tx <= 0 || rx <= 0) return -1;
  return iw({"phy", format("phy%d", phy), "set", "antenna", std::to_string(tx), std::to_string(rx)});
}

// ---- Regulatory domain. ----

const char *getIsoName(const char *country) {
  // The country names the settings store, with their ISO 3166 codes.
  static const char *const kCountries[][2] = {
      {"ALBANIA", "AL"},        {"ALGERIA", "DZ"},          {"ARGENTINA", "AR"},
      {"ARMENIA", "AM"},        {"AUSTRALIA", "AU"},        {"AUSTRIA", "AT"},
      {"AZERBAIJAN", "AZ"},     {"BAHRAIN", "BH"},          {"BELARUS", "BY"},
      {"BELGIUM", "BE"},        {"BELIZE", "BZ"},           {"BOLIVIA", "BO"},
      {"BOSNIA_AND_HERZEGOVINA", "BA"}, {"BRAZIL", "BR"},   {"BRUNEI_DARUSSALAM", "BN"},
      {"BULGARIA", "BG"},       {"CANADA", "CA"},           {"CHILE", "CL"},
      {"CHINA", "CN"},          {"COLOMBIA", "CO"},         {"COSTA_RICA", "CR"},
      {"CROATIA", "HR"},        {"CYPRUS", "CY"},           {"CZECH_REPUBLIC", "CZ"},
      {"DENMARK", "DK"},        {"DOMINICAN_REPUBLIC", "DO"}, {"ECUADOR", "EC"},
      {"EGYPT", "EG"},          {"EL_SALVADOR", "SV"},      {"ESTONIA", "EE"},
      {"FINLAND", "FI"},        {"FRANCE", "FR"},           {"GEORGIA", "GE"},
      {"GERMANY", "DE"},        {"GREECE", "GR"},           {"GUATEMALA", "GT"},
      {"HONDURAS", "HN"},       {"HONG_KONG", "HK"},        {"HUNGARY", "HU"},
      {"ICELAND", "IS"},        {"INDIA", "IN"},            {"INDONESIA", "ID"},
      {"IRAN", "IR"},           {"IRELAND", "IE"},          {"ISRAEL", "IL"},
      {"ITALY", "IT"},          {"JAMAICA", "JM"},          {"JAPAN", "JP"},
      {"JORDAN", "JO"},         {"KAZAKHSTAN", "KZ"},       {"KENYA", "KE"},
      {"KOREA_REPUBLIC", "KR"}, {"KUWAIT", "KW"},           {"LATVIA", "LV"},
      {"LEBANON", "LB"},        {"LIECHTENSTEIN", "LI"},    {"LITHUANIA", "LT"},
      {"LUXEMBOURG", "LU"},     {"MACAU", "MO"},            {"MACEDONIA", "MK"},
      {"MALAYSIA", "MY"},       {"MALTA", "MT"},            {"MEXICO", "MX"},
      {"MONACO", "MC"},         {"MOROCCO", "MA"},          {"NETHERLANDS", "NL"},
      {"NEW_ZEALAND", "NZ"},    {"NORWAY", "NO"},           {"OMAN", "OM"},
      {"PAKISTAN", "PK"},       {"PANAMA", "PA"},           {"PERU", "PE"},
      {"PHILIPPINES", "PH"},    {"POLAND", "PL"},           {"PORTUGAL", "PT"},
      {"PUERTO_RICO", "PR"},    {"QATAR", "QA"},            {"ROMANIA", "RO"},
      {"RUSSIA", "RU"},         {"SAUDI_ARABIA", "SA"},     {"SERBIA", "RS"},
      {"SINGAPORE", "SG"},      {"SLOVAKIA", "SK"},         {"SLOVENIA", "SI"},
      {"SOUTH_AFRICA", "ZA"},   {"SPAIN", "ES"},            {"SRI_LANKA", "LK"},
      {"SWEDEN", "SE"},         {"SWITZERLAND", "CH"},      {"SYRIA", "SY"},
      {"TAIWAN", "TW"},         {"THAILAND", "TH"},         {"TRINIDAD_AND_TOBAGO", "TT"},
      {"TUNISIA", "TN"},        {"TURKEY", "TR"},           {"UKRAINE", "UA"},
      {"UNITED_ARAB_EMIRATES", "AE"}, {"UNITED_KINGDOM", "GB"}, {"UNITED_STATES", "US"},
      {"URUGUAY", "UY"},        {"UZBEKISTAN", "UZ"},       {"VENEZUELA", "VE"},
      {"VIETNAM", "VN"},        {"YEMEN", "YE"},            {"ZIMBABWE", "ZW"},
  };
  // The comparison is exact, including capitals and underscores. Unknown names give null, so
  // callers need a fallback of their own. The result points to a constant and must not be freed.
  if (!country) return nullptr;
  for (const auto &c : kCountries)
    if (strcmp(country, c[0]) == 0) return c[1];
  return nullptr;
}

void adjust_regulatory(int radio) {
  // Only drops the radio's lists; the next mac80211_get_channels_simple builds them anew. Pointers
  // handed out earlier for this radio are invalid afterwards.
  auto &cache = channel_cache();
  // Runs from the back because erase shifts the later entries down, and those have been looked at
  // by then. The test comes before the decrement, which lets the unsigned index reach 0 and stop.
  for (size_t i = cache.size(); i-- > 0;)
    if (cache[i].radio == radio) cache.erase(cache.begin() + static_cast<long>(i));
}

// Ends every list handed out so far, for all radios, not just one.
void invalidate_channelcache() { channel_cache().clear(); }

// ---- Channels. ----

const mac80211_channel *mac80211_get_channels_simple(const char *ifname, const char *country,
                                                     int width, int max_eirp) {
  int radio = wifi_radio_number(ifname);
  const BoardRadio *r = wifi_radio(radio);
  // An unknown interface gets a list that holds nothing but the end mark, so callers can loop over
  // the result without a null check.
  static const mac80211_channel kNone[] = {{-1, 0}};
  if (!r) return kNone;
  // A null country is stored under the empty string. Both lead build_channels to the same
  // 13-channel list, so they can share an entry.
  std::string c = country ? country : "";
  auto &cache = channel_cache();
  for (const auto &l : cache)
    if (l.radio == radio && l.country == c && l.width == width) return l.channels.data();
  // The cache owns the list. The caller must not free it, and may use it only until
  // adjust_regulatory for this radio or invalidate_channelcache.
  cache.push_back({radio, c, width, build_channels(*r, country, width)});
  return cache.back().channels.data();
}

mac80211_ac *mac80211autochannel(const char *ifname, const char *range, int scans, int amount,
                                 int width_code) {
  const BoardRadio *r = wifi_radio_of(ifname);
  // The board entry's auto_freq steers the choice: negative means no result, a positive value is
  // the one frequency accepted, and 0 takes the first usable channel.
  if (!r || r->auto_freq < 0) return nullptr;
  int width = width_code == 4 ? 160 : width_code == 2 ? 80 : width_code == 1 ? 40 : 20;
  // The country comes from wlan0's setting whichever radio is asked about. A name missing from the
  // table falls back to "DE".
  const char *code = getIsoName(nvram_default_get("wlan0_regdomain", "UNITED_STATES"));
  const mac80211_channel *list = mac80211_get_channels_simple(ifname, code ? code : "DE", width, 255);
  const mac80211_channel *pick = nullptr;
  for (const mac80211_channel *c = list; c->freq != -1; ++c) {
    // Above 20 MHz a channel without flags has no place in a block of that width. At 80 MHz this
    // removes the whole 2.4 GHz part.
    if (width > 20 && !c->flags) continue;
    // With auto_freq 0 the first candidate is kept, except that a 5 GHz radio trades a 2.4 GHz
    // pick for the first 5 GHz one. A dual-band radio at 20 MHz picks 2412 first, then 5180, and
    // keeps that.
    if (r->auto_freq > 0 ? c->freq == r->auto_freq : !pick || (r->band_5g && pick->freq < 4000 && c->freq > 4000))
      pick = c;
  }
  if (!pick) return nullptr;
  // ost_malloc clears the memory and aborts when there is none, so no check follows. The caller
  // owns the result and gives it back through free_mac80211_ac.
  auto *ac = static_cast<mac80211_ac *>(ost_malloc(sizeof(mac80211_ac)));
  ac->freq = pick->freq;
  ac->flags = pick->flags;
  return ac;
}

void free_mac80211_ac(mac80211_ac *ac) { free(ac); }

const char *get_channeloffset(const char *ifname, int *sign, int *steps) {
  if (!ifname) return nullptr;
  // Despite its name the setting is read as a frequency in MHz, not as a channel number. A value
  // that maps to no channel ends in null.
  int freq = nvram_geti((std::string(ifname) + "_channel").c_str());
  int ch = ieee80211_mhz2ieee(freq);
  if (ch <= 0) return nullptr;
  int place, channels;
  if (freq < 4000) {
    // 2.4 GHz pairs overlap: the secondary channel lies above up to channel 7.
    if (ch > 13) return nullptr;
    place = ch <= 7 ? 0 : 1;
    channels = 2;
  } else {
    // Settings of 5, 10 and 20 MHz also count as 40 here, so they still yield a pair. Channel 165
    // has no block and gives null.
    int w = block_width(configured_width(ifname));
    place = block_place_5g(ch, w);
    if (place < 0) return nullptr;
    channels = w / 20;
  }
  // The centre lies 10 MHz * (channels - 1) above the lowest channel.
  int offset = 10 * (channels - 1) - 20 * place;
  // The offset runs from the control channel to the centre of the block, and steps counts it in 5
  // MHz units. Channel 44 at width 80 has place 2: 10 * 3 - 20 * 2 = -10, so sign is -1 and steps
  // 2, which leads from 5220 to 5210 MHz. With 2, 4 or 8 channels the offset is an odd multiple of
  // 10, so it cannot be 0.
  if (sign) *sign = offset > 0 ? 1 : -1;
  if (steps) *steps = abs(offset) / 5;
  // Inside a wider block the channels still form 40 MHz pairs, and an even place is the lower
  // half. The word can therefore differ from sign: channel 44 above gives "HT40+" with sign -1.
  return place % 2 == 0 ? "HT40+" : "HT40-";
}

int ieee80211_mhz2ieee(int freq) {
  // Channel 14 stands apart from the 5 MHz grid and needs its own case. 0 means no channel. The
  // division rounds down, so 2440 gives 6 just as 2437 does. Numbers repeat between bands: 2412
  // and 5955 both give 1, so the number alone does not tell the band.
  if (freq == 2484) return 14;
  if (freq > 2407 && freq < 2484) return (freq - 2407) / 5;
  if (freq >= 4910 && freq <= 4980) return (freq - 4000) / 5;
  if (freq > 5000 && freq < 5950) return (freq - 5000) / 5;
  if (freq == 5935) return 2;
  if (freq > 5950 && freq <= 7115) return (freq - 5950) / 5;
  return 0;
}

// ---- Capability strings. ----

std::string mac80211_get_caps(const char *ifname, int shortgi, int greenfield, int ht40, int ldpc,
                              int smps) {
  const BoardRadio *r = wifi_radio_of(ifname);
  if (!r) return "";
  std::vector<std::string> out;
  // Starts from what the board lists and only takes words away, keeping their order; words without
  // a switch below always stay. With shortgi set and ht40 clear, SHORT-GI-20 stays while
  // SHORT-GI-40 and DSSS_CCK-40 go.
  for (const auto &w : r->ht_caps) {
    if (w == "LDPC" && !ldpc) continue;
    if (w == "SHORT-GI-20" && !shortgi) continue;
    if (w == "SHORT-GI-40" && !(shortgi && ht40)) continue;
    if (w == "GF" && !greenfield) continue;
    if (w == "DSSS_CCK-40" && !ht40) continue;
    out.push_back(w);
  }
  return bracketed(out);
}

std::string mac80211_get_vhtcaps(const char *ifname, int shortgi, int vht80, int vht160,
                                 int vht8080, int su_beamformer, int mu_beamformer) {
  const BoardRadio *r = wifi_radio_of(ifname);
  if (!r || !r->ac) return "";
  const auto &caps = r->vht_caps;
  // A radio that can do 80+80 counts as able to do 160 too, even if its list lacks the plain
  // VHT160 word.
  bool can160 = has_word(caps, "VHT160") || has_word(caps, "VHT160-80PLUS80");
  std::vector<std::string> out;
  for (const auto &w : caps) {
    if (w == "VHT160" || w == "VHT160-80PLUS80") continue;  // the width word comes last
    if (w == "SHORT-GI-80" && !(shortgi && vht80)) continue;
    if (w == "SHORT-GI-160" && !(shortgi && (vht160 || vht8080))) continue;
    if ((w == "SU-BEAMFORMER" || w == "SU-BEAMFORMEE") && !su_beamformer) continue;
    if ((w == "MU-BEAMFORMER" || w == "MU-BEAMFORMEE") && !mu_beamformer) continue;
    out.push_back(w);
  }
  // At most one width word is added. A request for 80+80 on a radio that lists only VHT160 falls
  // back to VHT160; with neither width asked for, none is written.
  if (vht8080 && has_word(caps, "VHT160-80PLUS80")) out.push_back("VHT160-80PLUS80");
  else if ((vht160 || vht8080) && can160) out.push_back("VHT160");
  return bracketed(out);
}

// ---- Stations and MAC addresses. ----

std::vector<std::string> getassoclist(const char *ifname) {
  std::vector<std::string> macs;
  // The name becomes part of a path or a command line below, so an invalid one ends here with an
  // empty list.
  if (!ifname || !valid_ifname(ifname)) return macs;
  if (sandbox_mode()) {
    // The sandbox keeps one station per line in this file, with the MAC address as the first word.
    // Lines that start otherwise are skipped.
    auto text = read_file(std::string("/sys/class/net/") + ifname + "/stations");
    if (!text) return macs;
    for (const std::string &line : split_words(*text, "\n")) {
      auto w = split_words(line);
      if (!w.empty() && valid_mac(w[0])) macs.push_back(w[0]);
    }
    return macs;
  }
  for (const std::string &line : split_words(eval_output({"iw", "dev", ifname, "station", "dump"}), "\n")) {
    auto w = split_words(line);
    // The dump starts each station with "Station MAC" and follows it with detail lines, which this
    // test passes over.
    if (w.size() >= 2 && w[0] == "Station" && valid_mac(w[1])) macs.push_back(w[1]);
  }
  return macs;
}

int wl_hwaddr(const char *ifname, unsigned char mac[6]) {
  if (!ifname) return -1;
  std::string text = get_hwaddr(ifname);
  unsigned int b[6];
  // The scan goes into unsigned ints because %2x requires them. mac is written only once all six
  // parts are read, so a failure leaves the caller's buffer as it was.
  if (sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
    return -1;
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<unsigned char>(b[i]);
  return 0;
}

// ---- Switching radios. ----

namespace {

int switch_radio(int radio, bool on) {
  int count = getdevicecount();
  // -1 stands for all radios; anything lower, or past the last radio, is an error. On a board
  // without radios -1 does nothing and returns 0.
  if (radio >= count || radio < -1) return -1;
  int rc = 0;
  for (int n = radio < 0 ? 0 : radio; n < (radio < 0 ? count : radio + 1); ++n) {
    std::string r = format("wlan%d", n);
    // A radio disabled in the settings is not brought up, and its virtual interfaces are passed
    // over with it. Switching off makes no such exception.
    if (on && nvram_match((r + "_net_mode").c_str(), "disabled")) continue;
    std::vector<std::string> ifs = {r};
    for (const auto &v : split_words(nvram_safe_get((r + "_vifs").c_str())))
      if (valid_ifname(v)) ifs.push_back(v);
    // Interfaces that do not exist are passed over without counting as errors. A failed switch is
    // remembered in rc, and the remaining interfaces are still handled.
    for (const auto &i : ifs)
      if (ifexists(i.c_str()) && ifconfig(i.c_str(), on ? IFUP : 0, nullptr, nullptr) != 0) rc = -1;
  }
  return rc;
}

}  // namespace

int radio_off(int radio) { return switch_radio(radio, false); }
int radio_on(int radio) { return switch_radio(radio, true); }

// ---- Commands. ----

int iw(const std::vector<std::string> &words) {
  std::vector<std::string> argv = {"iw"};
  argv.insert(argv.end(), words.begin(), words.end());
  return eval_argv(argv);
}

int iw_add_interface(const char *phy, const char *ifname, const std::vector<std::string> &type) {
  if (!phy || !ifname || !valid_ifname(ifname)) return -1;
  // The type may consist of several words, as in "managed 4addr on"; they follow the type keyword
  // as separate arguments.
  std::vector<std::string> words = {"phy", phy, "interface", "add", ifname, "type"};
  words.insert(words.end(), type.begin(), type.end());
  int rc = iw(words);
  // Once the command has succeeded, the sandbox gets its own interface entry, unless one of that
  // name is already there. A failed command leaves the sandbox unchanged.
  if (rc == 0 && sandbox_mode() && !ifexists(ifname)) sandbox_add_interface(ifname);
  return rc;
}

int iw_del_interface(const char *ifname) {
  if (!ifname || !valid_ifname(ifname)) return -1;
  int rc = iw({ifname, "del"});
  // The counterpart of the step in iw_add_interface: the sandbox's entry goes only after the
  // command has succeeded.
  if (rc == 0 && sandbox_mode()) sandbox_remove_interface(ifname);
  return rc;
}

int wext_tool(const std::vector<std::string> &argv) {
  // The words go to the journal as a "run" entry. An empty list leaves no entry, and the result is
  // 0 either way.
  if (!argv.empty()) journal("run", argv);
  return 0;
}

// With an outside authentication server (the only kind the access points
// use: eap_server=0) the methods are the server's: hostapd needs no line.
std::string hostapd_eap_get_types() { return ""; }
