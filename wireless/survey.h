// The site survey: the networks a scan found, decoded from nl80211's scan
// results and channel survey into /tmp/site_survey, 256 fixed records the
// web interface reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char *kSiteSurveyFile = "/tmp/site_survey";
inline constexpr int kSurveyRecords = 256;
inline constexpr int kSurveyFreqs = 7000;  // survey tables: 0 to 6999 MHz

// One record, in the machine's byte order; the layout is fixed (offsets in
// the comments), the paddings are zero.
struct site_survey_list {
  char SSID[33];            // 0
  char BSSID[18];           // 33
  uint8_t pad0;             // 51
  uint16_t channel;         // 52: number | 0x0100 80 MHz | 0x0200 160 | 0x1000 HT/VHT op | 0x2000 HT40
  uint16_t frequency;       // 54
  int16_t RSSI;             // 56
  int16_t phy_noise;        // 58
  uint16_t beacon_period;   // 60
  uint16_t capability;      // 62
  uint16_t extcap;          // 64: 0x01 mesh, 0x02 HT, 0x04 VHT, 0x08 HT40, 0x10/0x20 vendor, 0x40 HE
  char ENCINFO[128];        // 66
  uint16_t pad1;            // 194
  int32_t rate_count;       // 196
  uint8_t dtim_period;      // 200
  uint8_t pad2[7];          // 201
  uint64_t active;          // 208
  uint64_t busy;            // 216
  int16_t numsta;           // 224
  char radioname[16];       // 226
  uint8_t pad3[6];          // 242
};
static_assert(sizeof(site_survey_list) == 248, "survey record size");

// The channel survey, by frequency.
struct SurveyTables {
  std::vector<int> noise = std::vector<int>(kSurveyFreqs, 0);
  std::vector<uint64_t> active = std::vector<uint64_t>(kSurveyFreqs, 0);
  std::vector<uint64_t> busy = std::vector<uint64_t>(kSurveyFreqs, 0);
};

// One reply of the channel survey dump (its attributes).
void survey_take_survey(SurveyTables &t, const void *attrs, size_t len);
// One reply of the scan dump into rec (cleared first); false (and a line
// on standard error where the Part names one) when it holds no network.
bool survey_take_bss(site_survey_list &rec, const SurveyTables &t, const void *attrs, size_t len);
// The information elements of a network into its record.
void walk_ies(site_survey_list &rec, const uint8_t *ie, size_t len, int mask);
// Adds word to the record's capability text unless it is there already.
void append_enc_word(site_survey_list &rec, const char *word);
// The readable line of record i.
std::string survey_line(int i, const site_survey_list &rec);
