// The site survey of survey.h: the scan, the element decoding and the file.
#include "wireless/survey.h"

#include <linux/nl80211.h>
#include <net/if.h>

#include <cstdio>
#include <cstring>

#include "platform/checks.h"
#include "platform/genl.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "platform/wireless.h"
#include "service/ops.h"

namespace {

// Indexed by the type byte of a cipher suite selector, so the order must not change. Type 3 is an
// empty word, which append_enc_word ignores.
const char *const kCiphers[14] = {
    "Use group cipher suite", "WEP-40",       "TKIP",         "",         "CCMP",
    "WEP-104",                "AES-128-CMAC", "NO-GROUP",     "GCMP-128", "GCMP-256",
    "CCMP-256",               "AES-128-GMAC", "AES-256-GMAC", "AES-256-CMAC"};

bool oui_is(const uint8_t *p, uint8_t a, uint8_t b, uint8_t c) {
  return p[0] == a && p[1] == b && p[2] == c;
}

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Reads four bytes, three of OUI and one of type, so callers must have checked that many. The
// limits 5 and 13 keep the index inside the table; 00:0f:ac with type 4 gives "CCMP", and another
// OUI adds nothing.
void cipher_word(site_survey_list &rec, const uint8_t *suite) {
  if ((oui_is(suite, 0x00, 0x50, 0xf2) && suite[3] <= 5) ||
      (oui_is(suite, 0x00, 0x0f, 0xac) && suite[3] <= 13))
    append_enc_word(rec, kCiphers[suite[3]]);
}

// The rsn flag only changes types 1 and 2, which WPA and WPA2 share. An unknown type returns null
// and the caller adds no word.
const char *akm_word(uint8_t type, bool rsn) {
  switch (type) {
    case 1: return rsn ? "EAP/WPA2" : "EAP/WPA";
    case 2: return rsn ? "PSK2" : "PSK";
    case 3: return "FT/EAP";
    case 4: return "FT/PSK";
    case 5: return "EAP/SHA-256";
    case 6: return "PSK/SHA-256";
    case 7: return "TDLS/TPK";
    case 8: return "SAE/PSK3";
    case 9: return "FT/SAE";
    case 11: return "EAP/SUITE-B";
    case 12: return "EAP/SUITE-B-192";
    case 14: return "FILS/SHA256";
    case 15: return "FILS/SHA384";
    case 16: return "FT-FILS/SHA256";
    case 17: return "FT-FILS/SHA384";
    case 18: return "OWE";
    default: return nullptr;
  }
}

// An RSN (or WPA) element from its version field on; every count is
// checked against what remains.
void parse_rsn_ie(site_survey_list &rec, const char *def, size_t len, const uint8_t *data,
                  bool is_rsn) {
  if (len < 6) return append_enc_word(rec, def);
  cipher_word(rec, data + 2);
  const uint8_t *p = data + 6;
  size_t left = len - 6;
  if (left < 2) return;
  size_t count = le16(p);
  p += 2, left -= 2;
  if (!(4 * count + 1 < left)) return;
  for (size_t i = 0; i < count; i++, p += 4, left -= 4) cipher_word(rec, p);
  if (left < 2) return append_enc_word(rec, "IEEE 802.1X");
  count = le16(p);
  p += 2, left -= 2;
  if (!(4 * count + 1 < left)) return;
  for (size_t i = 0; i < count; i++, p += 4, left -= 4)
    if (oui_is(p, 0x00, 0x0f, 0xac) || oui_is(p, 0x00, 0x50, 0xf2))
      if (const char *w = akm_word(p[3], is_rsn)) append_enc_word(rec, w);
  if (left < 2) return;
  p += 2, left -= 2;  // capabilities
  if (left < 2) return;
  count = le16(p);
  p += 2, left -= 2;
  if (!(16 * count + 1 < left)) return;
  p += 16 * count, left -= 16 * count;
  // The group management cipher is present only with management frame protection and needs four
  // bytes; its word joins the others in the same list.
  if (left > 3) cipher_word(rec, p);
}

// The rate from the MCS bitmap of an HT capabilities element: 150 to 600
// for one to four full streams.
void ht_rate(site_survey_list &rec, const uint8_t *mcs) {
  int kept = -1;
  bool follows = false;
  for (int i = 0; i <= 76; i++) {
    if (!(mcs[i / 8] & (1 << (i % 8)))) continue;
    // MCS 32 is the 40 MHz duplicate rate and belongs to no stream group, so it does not move
    // kept.
    if (i == 32) {
      follows = true;
      continue;
    }
    follows = i == kept + 1;
    kept = i;
  }
  if (!follows) return;
  // Assigns and does not add, so it replaces the count of basic and extended rates gathered so
  // far.
  if (kept == 7) rec.rate_count = 150;
  if (kept == 15) rec.rate_count = 300;
  if (kept == 23) rec.rate_count = 450;
  if (kept == 31) rec.rate_count = 600;
}

// Cuts the name to the field less one byte, and the zeroed field keeps it terminated. The source
// needs no terminator.
void copy_name(site_survey_list &rec, const uint8_t *p, size_t n) {
  if (n > sizeof rec.radioname - 1) n = sizeof rec.radioname - 1;
  memset(rec.radioname, 0, sizeof rec.radioname);
  memcpy(rec.radioname, p, n);
}

// The caller guarantees four bytes, enough for the OUI and type; reads past those have their own
// length test.
void vendor(site_survey_list &rec, const uint8_t *d, size_t len) {
  if (oui_is(d, 0x00, 0x10, 0x18) && d[3] == 2 && len >= 7) {
    rec.numsta = d[4];
    if (d[6] & 0x80) rec.extcap = 0x10;
  }
  if (oui_is(d, 0x00, 0x0c, 0x42)) {
    // Byte 17 is the length of the name that follows. A length of 5 needs an element of at least
    // 23 bytes, otherwise the name is skipped.
    if (len >= 18 && d[17] <= 15 && 18u + d[17] <= len) copy_name(rec, d + 18, d[17]);
    if (len >= 9 && (d[8] & 0x04)) rec.extcap = 0x20;
  }
  // The WPA element carries its OUI and type before the version field, so four bytes are stepped
  // over to reach the layout parse_rsn_ie expects.
  if (oui_is(d, 0x00, 0x50, 0xf2) && d[3] == 1 && len >= 6)
    parse_rsn_ie(rec, "TKIP", len - 4, d + 4, false);
  if (oui_is(d, 0x50, 0x6f, 0x9a) && d[3] == 28 && len >= 5) append_enc_word(rec, "OWE");
}

// Decodes one element into the record; walk_ies has already made sure that len bytes are there.
// Each case tests the length before it reads, and an element of the wrong size is ignored.
void element(site_survey_list &rec, uint8_t id, const uint8_t *d, size_t len) {
  switch (id) {
    case 0:
      // Once a mesh ID has been taken (bit 0x01, set in case 114) the SSID no longer replaces it,
      // so the mesh ID wins in either order.
      if (len <= 32 && !(rec.extcap & 0x01)) {
        memset(rec.SSID, 0, sizeof rec.SSID);
        memcpy(rec.SSID, d, len);
      }
      break;
    case 1:
    case 50:
      // Each byte of a rates element is one rate, so 8 basic and 4 extended rates make 12.
      rec.rate_count += static_cast<int32_t>(len);
      break;
    case 3:
      if (len == 1) rec.channel = d[0];
      break;
    case 5:
      if (len >= 4) rec.dtim_period = d[1];
      break;
    case 45:
      if (len == 26) {
        rec.extcap |= 0x02;
        const uint16_t cap = le16(d);
        // Bit 0x0002 is 40 MHz support. The short guard interval has separate bits for 20 MHz
        // (0x0020) and 40 MHz (0x0040), so the one matching the width is tested.
        if (cap & 0x0002) {
          rec.channel |= 0x2000;
          append_enc_word(rec, cap & 0x0040 ? "HT40SGI" : "HT40");
        } else {
          append_enc_word(rec, cap & 0x0020 ? "HT20SGI" : "HT20");
        }
        // The MCS bitmap starts after the two capability bytes and the A-MPDU parameter byte.
        ht_rate(rec, d + 3);
      }
      break;
    case 48:
      if (len >= 2) parse_rsn_ie(rec, "CCMP", len, d, true);
      break;
    case 61:
      if (len == 22) {
        rec.channel |= 0x1000;
        rec.extcap |= 0x02;
        // The low two bits are the secondary channel offset; nonzero means that a 40 MHz channel
        // is in use, not just supported.
        if (d[1] & 0x03) rec.extcap |= 0x0a;
      }
      break;
    case 114:
      if (len <= 32) {
        rec.extcap |= 0x01;
        memset(rec.SSID, 0, sizeof rec.SSID);
        memcpy(rec.SSID, d, len);
      }
      break;
    case 191:
      if (len >= 12) {
        rec.extcap |= 0x04;
        // Bits 2 and 3 give the supported width: 0 for 80 MHz, 1 for 160, 2 for both 160 and
        // 80+80. The value 3 adds no word.
        switch ((d[0] >> 2) & 0x03) {
          case 0:
            append_enc_word(rec, d[0] & 0x20 ? "VHT80SGI" : "VHT80");
            break;
          case 1:
            append_enc_word(rec, d[0] & 0x40 ? "VHT160SGI" : "VHT160");
            rec.channel |= 0x1100;
            break;
          case 2:
            append_enc_word(rec, "VHT160");
            append_enc_word(rec, "VHT80+80");
            rec.channel |= 0x1200;
            break;
        }
      }
      break;
    case 192:
      if (len >= 5) {
        rec.channel |= 0x1000;
        // The low byte of channel is the channel number and the bits above it are width flags.
        // With channel 36 already stored, a width byte of 1 gives 0x1124.
        if (d[0] == 1) rec.channel |= 0x1100;
        if (d[0] == 2 || d[0] == 3) rec.channel |= 0x0200;
        rec.extcap |= 0x04;
      }
      break;
    case 133:
      // The station count and the device name, where the element is long
      // enough to hold them.
      if (len >= 28) rec.numsta = static_cast<int16_t>(d[26] << 8 | d[27]);
      // Tested apart from the station count, so an element of 25 to 27 bytes still yields the
      // name.
      if (len >= 25) copy_name(rec, d + 10, 15);
      break;
    case 221:
      if (len >= 4) vendor(rec, d, len);
      break;
    case 255:
      // Element 255 carries its real type in the first byte; 35 is the HE capabilities. The
      // remaining 21 to 54 bytes are the sizes accepted.
      if (len >= 1 && d[0] == 35 && len - 1 >= 21 && len - 1 <= 54) rec.extcap |= 0x40;
      break;
  }
}

// Folds a missing and a too short attribute into null, so callers need a single test before they
// read.
const void *attr_ptr(const struct nlattr *a, size_t need) {
  return a && nlattr_len(a) >= need ? nlattr_data(a) : nullptr;
}

uint64_t first8(const struct nlattr *a) { return a ? nlattr_uint(a) : 0; }

// The SSID for the readable line: control and non-ASCII bytes escaped.
std::string shown_ssid(const site_survey_list &rec) {
  size_t n = strnlen(rec.SSID, sizeof rec.SSID);
  // An SSID sent as zero bytes has no length here either, so it also shows as hidden.
  if (n == 0) return "hidden";
  return log_safe(std::string_view(rec.SSID, n), 64);
}

void survey_reply(const void *attrs, size_t len, void *arg) {
  survey_take_survey(*static_cast<SurveyTables *>(arg), attrs, len);
}

// The count is both the next free slot of recs and the number of networks accepted so far.
struct ScanArg {
  std::vector<site_survey_list> *recs;
  const SurveyTables *tables;
  size_t count = 0;
};

void scan_reply(const void *attrs, size_t len, void *arg) {
  auto *a = static_cast<ScanArg *>(arg);
  // Replies beyond the record table are ignored.
  if (a->count >= a->recs->size()) return;
  site_survey_list &rec = (*a->recs)[a->count];
  if (survey_take_bss(rec, *a->tables, attrs, len))
    a->count++;
  else
    memset(&rec, 0, sizeof rec), rec.numsta = -1;
}

}  // namespace

// Keeps ENCINFO a list parted by spaces, without repeats. "PSK2" after "CCMP" adds five bytes and
// gives "CCMP PSK2". A word that would not fit with its space and the terminator is left out
// whole, not cut.
void append_enc_word(site_survey_list &rec, const char *word) {
  if (!word || !*word) return;
  if (strhas(rec.ENCINFO, word)) return;
  size_t have = strnlen(rec.ENCINFO, sizeof rec.ENCINFO);
  size_t add = strlen(word) + (have ? 1 : 0);
  if (have + add > sizeof rec.ENCINFO - 1) return;
  if (have) rec.ENCINFO[have++] = ' ';
  memcpy(rec.ENCINFO + have, word, strlen(word));
  rec.ENCINFO[have + strlen(word)] = '\0';
}

void walk_ies(site_survey_list &rec, const uint8_t *ie, size_t len, int mask) {
  // The first test keeps len - 2 from wrapping, the second stops at an element that claims more
  // than is left: with 10 bytes left a length of 8 is taken and 9 ends the walk.
  while (len >= 2 && ie[1] <= len - 2) {
    element(rec, ie[0], ie + 2, ie[1]);
    len -= ie[1] + 2u;
    ie += ie[1] + 2;
  }
}

// Called once per channel reply and files the values under the frequency in MHz, where
// survey_take_bss looks them up.
void survey_take_survey(SurveyTables &t, const void *attrs, size_t len) {
  const struct nlattr *tb[NL80211_ATTR_MAX + 1];
  nlattr_parse(tb, NL80211_ATTR_MAX, attrs, len);
  if (!tb[NL80211_ATTR_SURVEY_INFO]) return;
  const struct nlattr *si[NL80211_SURVEY_INFO_MAX + 1];
  const struct nlattr *nest = tb[NL80211_ATTR_SURVEY_INFO];
  if (!nlattr_parse(si, NL80211_SURVEY_INFO_MAX, nlattr_data(nest), nlattr_len(nest))) return;
  auto *f = static_cast<const uint32_t *>(attr_ptr(si[NL80211_SURVEY_INFO_FREQUENCY], 4));
  if (!f) return;
  uint32_t freq;
  memcpy(&freq, f, 4);
  // The frequency is used as an array index, so a value beyond the tables is dropped.
  if (freq >= static_cast<uint32_t>(kSurveyFreqs)) return;
  auto *noise = static_cast<const int8_t *>(attr_ptr(si[NL80211_SURVEY_INFO_NOISE], 1));
  // -95 stands in when the driver reports no noise.
  t.noise[freq] = noise ? *noise : -95;
  // The two times are only useful as a pair; if one is missing both become 0, and survey_line then
  // shows quality 0.
  if (si[NL80211_SURVEY_INFO_TIME] && si[NL80211_SURVEY_INFO_TIME_BUSY]) {
    t.active[freq] = first8(si[NL80211_SURVEY_INFO_TIME]);
    t.busy[freq] = first8(si[NL80211_SURVEY_INFO_TIME_BUSY]);
  } else {
    t.active[freq] = t.busy[freq] = 0;
  }
}

// Fills the record from one scan reply. A false return may leave it partly filled, so the caller
// has to clear it.
bool survey_take_bss(site_survey_list &rec, const SurveyTables &t, const void *attrs, size_t len) {
  memset(&rec, 0, sizeof rec);
  // -1 marks a station count that no element reported, as 0 is a real count.
  rec.numsta = -1;
  const struct nlattr *tb[NL80211_ATTR_MAX + 1];
  nlattr_parse(tb, NL80211_ATTR_MAX, attrs, len);
  if (!tb[NL80211_ATTR_BSS]) {
    fprintf(stderr, "bss info missing!\n");
    return false;
  }
  const struct nlattr *bss[NL80211_BSS_MAX + 1];
  const struct nlattr *nest = tb[NL80211_ATTR_BSS];
  if (!nlattr_parse(bss, NL80211_BSS_MAX, nlattr_data(nest), nlattr_len(nest))) {
    fprintf(stderr, "failed to parse nested attributes!\n");
    return false;
  }
  auto *mac = static_cast<const uint8_t *>(attr_ptr(bss[NL80211_BSS_BSSID], 6));
  if (!mac) return false;
  snprintf(rec.BSSID, sizeof rec.BSSID, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
           mac[3], mac[4], mac[5]);
  const uint32_t freq = static_cast<uint32_t>(first8(bss[NL80211_BSS_FREQUENCY]));
  rec.frequency = static_cast<uint16_t>(freq);
  rec.beacon_period = static_cast<uint16_t>(first8(bss[NL80211_BSS_BEACON_INTERVAL]));
  rec.capability = static_cast<uint16_t>(first8(bss[NL80211_BSS_CAPABILITY]));
  if (auto *s = attr_ptr(bss[NL80211_BSS_SIGNAL_MBM], 4)) {
    int32_t mbm;
    memcpy(&mbm, s, 4);
    // The signal arrives in hundredths of a dBm: -6500 becomes -65.
    rec.RSSI = static_cast<int16_t>(mbm / 100);
  }
  const struct nlattr *ies = bss[NL80211_BSS_INFORMATION_ELEMENTS];
  // The beacon's elements are used only when the general set is absent; the two are not merged.
  if (!ies) ies = bss[NL80211_BSS_BEACON_IES];
  if (ies) walk_ies(rec, static_cast<const uint8_t *>(nlattr_data(ies)), nlattr_len(ies), 1);
  if (freq < static_cast<uint32_t>(kSurveyFreqs)) {
    rec.phy_noise = static_cast<int16_t>(t.noise[freq]);
    rec.active = t.active[freq];
    rec.busy = t.busy[freq];
  }
  // Networks that send no channel element get the number from the frequency. Only the low byte is
  // filled in, so width flags already set survive: 5180 MHz gives 36.
  if ((rec.channel & 0xff) == 0)
    rec.channel = static_cast<uint16_t>(rec.channel | (ieee80211_mhz2ieee(static_cast<int>(freq)) & 0xff));
  return true;
}

std::string survey_line(int i, const site_survey_list &r) {
  // The share of time the channel was idle: active 200 and busy 50 give 100 - 25 = 75. Without an
  // active time the result is 0, which also avoids dividing by zero.
  const unsigned long long quality = r.active ? 100 - r.busy * 100 / r.active : 0;
  return format("[%2d] SSID[%20s] BSSID[%s] channel[%2d/%4d] frequency[%4d] numsta[%d] rssi[%d] "
                "noise[%d] active[%llu] busy[%llu] quality[%llu] beacon[%d] cap[%x] dtim[%d] "
                "rate[%d] enc[%s]\n",
                i, shown_ssid(r).c_str(), r.BSSID, r.channel & 0xff, r.channel, r.frequency,
                r.numsta, r.RSSI, r.phy_noise, static_cast<unsigned long long>(r.active),
                static_cast<unsigned long long>(r.busy), quality, r.beacon_period, r.capability,
                r.dtim_period, static_cast<int>(r.rate_count), r.ENCINFO);
}

// Removes the old file first, so a run that ends early leaves no results from an earlier one.
// Without nl80211 it still writes the file, with zero records only.
int site_survey_main(int argc, char **argv) {
  remove_file(kSiteSurveyFile);
  const char *sta = nvram_safe_get("wifi_display");
  if (!is_mac80211(sta)) {
    // The older drivers' private scan request has no driver behind it on
    // the boards built for: no results, and no file.
    fprintf(stderr, "unable to get scan results\n");
    return -1;
  }
  const char *ifname = argc > 1 ? argv[1] : sta;
  if (!is_ifname(ifname)) {
    fprintf(stderr, "site_survey: bad interface name\n");
    return 1;
  }
  std::vector<site_survey_list> recs(kSurveyRecords);
  for (auto &r : recs) r.numsta = -1;
  SurveyTables tables;
  // Makes the radio scan now; the nl80211 request further down only reads the results the kernel
  // holds.
  eval_va_silence("iw", "dev", ifname, "scan", nullptr);
  unl h;
  size_t found = 0;
  if (unl_genl_init(&h, "nl80211") == 0) {
    const uint32_t index = if_nametoindex(ifname);
    // Must come before the scan request, since survey_take_bss copies noise and times out of these
    // tables.
    unl_request(&h, NL80211_CMD_GET_SURVEY, NL80211_ATTR_IFINDEX, index, survey_reply, &tables);
    ScanArg arg{&recs, &tables};
    unl_request(&h, NL80211_CMD_GET_SCAN, NL80211_ATTR_IFINDEX, index, scan_reply, &arg);
    found = arg.count;
    unl_free(&h);
  } else {
    fprintf(stderr, "site_survey: no nl80211\n");
  }
  // Records past the networks found are zero.
  for (size_t i = found; i < recs.size(); i++) memset(&recs[i], 0, sizeof recs[i]);
  // The file is the raw record array at its full size, so readers must share the structure's
  // layout. A record with frequency 0 marks the end of the networks.
  write_file_atomic(kSiteSurveyFile,
                    std::string_view(reinterpret_cast<const char *>(recs.data()),
                                     recs.size() * sizeof(site_survey_list)),
                    0644);
  auto back = read_file(kSiteSurveyFile);
  // The exact size is required before the copy, as recs has room for just that many bytes. The
  // listing then shows what the file really holds.
  if (back && back->size() == recs.size() * sizeof(site_survey_list)) {
    memcpy(recs.data(), back->data(), back->size());
    for (size_t i = 0; i < recs.size() && recs[i].frequency != 0; i++)
      fputs(survey_line(static_cast<int>(i), recs[i]).c_str(), stderr);
  }
  return 0;
}
