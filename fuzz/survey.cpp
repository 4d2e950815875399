// The site survey's decoding of what any transmitter in radio range can
// send: the input is the attribute part of one nl80211 scan reply (the
// first byte chooses how it is wrapped), decoded into a record whose
// capability text and names must stay NUL-terminated in their fields.
#include <cstring>
#include <string>
#include <vector>

#include <linux/netlink.h>
#include <linux/nl80211.h>

#include "fuzz/fuzz_support.h"
#include "wireless/survey.h"

namespace {

void put_attr(std::vector<uint8_t> &out, uint16_t type, const uint8_t *data, size_t len) {
  size_t at = out.size();
  out.resize(at + NLA_ALIGN(NLA_HDRLEN + len));
  uint16_t l = static_cast<uint16_t>(NLA_HDRLEN + len), t = type;
  memcpy(&out[at], &l, 2);
  memcpy(&out[at + 2], &t, 2);
  if (len) memcpy(&out[at + NLA_HDRLEN], data, len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 60000) return 0;
  const uint8_t mode = data[0];
  data++, size--;
  SurveyTables t;
  site_survey_list r;
  std::vector<uint8_t> attrs;
  if (mode & 1) {
    // The input is the information elements of a well-formed reply.
    std::vector<uint8_t> bss;
    const uint8_t mac[6] = {2, 0, 0, 0, 0, 1};
    const uint32_t freq = 2412;
    put_attr(bss, NL80211_BSS_BSSID, mac, 6);
    put_attr(bss, NL80211_BSS_FREQUENCY, reinterpret_cast<const uint8_t *>(&freq), 4);
    put_attr(bss, (mode & 2) ? NL80211_BSS_BEACON_IES : NL80211_BSS_INFORMATION_ELEMENTS, data,
             size > 65000 ? 65000 : size);
    put_attr(attrs, NL80211_ATTR_BSS | NLA_F_NESTED, bss.data(), bss.size());
  } else {
    // The input is the attributes themselves.
    attrs.assign(data, data + size);
  }
  if (survey_take_bss(r, t, attrs.data(), attrs.size())) {
    fuzz_check(memchr(r.ENCINFO, 0, sizeof r.ENCINFO) != nullptr, "capability text unterminated",
               std::string_view());
    fuzz_check(memchr(r.SSID, 0, sizeof r.SSID) != nullptr, "SSID unterminated", std::string_view());
    fuzz_check(memchr(r.radioname, 0, sizeof r.radioname) != nullptr, "name unterminated",
               std::string_view());
    fuzz_check(memchr(r.BSSID, 0, sizeof r.BSSID) != nullptr, "BSSID unterminated",
               std::string_view());
    survey_line(0, r);
  }
  survey_take_survey(t, attrs.data(), attrs.size());
  return 0;
}
