// The site survey: nl80211 scan and survey replies built with libnl-3 in
// the test (no socket, no driver) decoded into exact records; hostile
// elements; the survey file of the real service binary in a sandbox root.
#include <gtest/gtest.h>
#include <linux/genetlink.h>

#include "platform/genl.h"

#if ROUTER_TEST_LIBNL
#include <linux/nl80211.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"
#include "wireless/survey.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ie(uint8_t id, const Bytes &data) {
  Bytes out = {id, static_cast<uint8_t>(data.size())};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes ssid(const std::string &s) { return ie(0, Bytes(s.begin(), s.end())); }
// RSN: version 1, group CCMP, one pairwise CCMP, one key management of
// type akm, capabilities 0.
Bytes rsn(uint8_t akm) {
  return ie(48, {1, 0, 0x00, 0x0f, 0xac, 4, 1, 0, 0x00, 0x0f, 0xac, 4, 1, 0, 0x00, 0x0f, 0xac, akm, 0, 0});
}
// HT capabilities with 40 MHz and its short guard interval, MCS 0-15.
Bytes ht_caps() {
  Bytes d(26, 0);
  d[0] = 0x42;
  d[3] = 0xff;
  d[4] = 0xff;
  return ie(45, d);
}

// A scan reply as the kernel sends it (message type 0x1c, NEW_SCAN_RESULTS).
struct Msg {
  struct nl_msg *m = nlmsg_alloc();
  Msg(uint8_t cmd) { genlmsg_put(m, 0, 0, 0x1c, 0, NLM_F_MULTI, cmd, 1); }
  ~Msg() { nlmsg_free(m); }
  const void *attrs() const { return genlmsg_attrdata(genl(), 0); }
  size_t len() const { return static_cast<size_t>(genlmsg_attrlen(genl(), 0)); }
  struct genlmsghdr *genl() const { return static_cast<struct genlmsghdr *>(nlmsg_data(nlmsg_hdr(m))); }
  std::string bytes() const {
    auto *h = nlmsg_hdr(m);
    return std::string(reinterpret_cast<const char *>(h), h->nlmsg_len);
  }
};

Msg *bss_msg(const uint8_t mac[6], uint32_t freq, int32_t mbm, const Bytes &ies) {
  auto *msg = new Msg(NL80211_CMD_NEW_SCAN_RESULTS);
  nla_put_u32(msg->m, NL80211_ATTR_IFINDEX, 3);
  struct nlattr *nest = nla_nest_start(msg->m, NL80211_ATTR_BSS);
  nla_put(msg->m, NL80211_BSS_BSSID, 6, mac);
  nla_put_u32(msg->m, NL80211_BSS_FREQUENCY, freq);
  nla_put_u16(msg->m, NL80211_BSS_BEACON_INTERVAL, 100);
  nla_put_u16(msg->m, NL80211_BSS_CAPABILITY, 0x0411);
  nla_put_u32(msg->m, NL80211_BSS_SIGNAL_MBM, static_cast<uint32_t>(mbm));
  nla_put(msg->m, NL80211_BSS_INFORMATION_ELEMENTS, static_cast<int>(ies.size()), ies.data());
  nla_nest_end(msg->m, nest);
  return msg;
}

Msg *survey_msg(uint32_t freq, bool with_noise, uint64_t active, uint64_t busy) {
  auto *msg = new Msg(NL80211_CMD_NEW_SURVEY_RESULTS);
  nla_put_u32(msg->m, NL80211_ATTR_IFINDEX, 3);
  struct nlattr *nest = nla_nest_start(msg->m, NL80211_ATTR_SURVEY_INFO);
  nla_put_u32(msg->m, NL80211_SURVEY_INFO_FREQUENCY, freq);
  if (with_noise) nla_put_u8(msg->m, NL80211_SURVEY_INFO_NOISE, static_cast<uint8_t>(-90));
  nla_put_u64(msg->m, NL80211_SURVEY_INFO_TIME, active);
  nla_put_u64(msg->m, NL80211_SURVEY_INFO_TIME_BUSY, busy);
  nla_nest_end(msg->m, nest);
  return msg;
}

const uint8_t kMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0a};

TEST(SurveyParse, ExactRecord) {
  SurveyTables t;
  std::unique_ptr<Msg> s(survey_msg(2437, true, 1000, 250));
  survey_take_survey(t, s->attrs(), s->len());
  Bytes ies = cat({ssid("cafe"), ie(1, {0x82, 0x84, 0x8b, 0x96, 12, 18, 24, 36}), ie(3, {6}),
                   ie(5, {0, 3, 0, 0}), ht_caps(), rsn(2)});
  std::unique_ptr<Msg> m(bss_msg(kMac, 2437, -4500, ies));
  site_survey_list r;
  ASSERT_TRUE(survey_take_bss(r, t, m->attrs(), m->len()));
  EXPECT_STREQ(r.SSID, "cafe");
  EXPECT_STREQ(r.BSSID, "02:00:00:00:00:0a");
  EXPECT_EQ(r.channel, 6 | 0x2000);
  EXPECT_EQ(r.frequency, 2437);
  EXPECT_EQ(r.RSSI, -45);
  EXPECT_EQ(r.phy_noise, -90);
  EXPECT_EQ(r.beacon_period, 100);
  EXPECT_EQ(r.capability, 0x0411);
  EXPECT_EQ(r.extcap, 0x02);
  // CCMP once (group and pairwise), the key management, the width.
  EXPECT_STREQ(r.ENCINFO, "HT40SGI CCMP PSK2");
  EXPECT_EQ(r.rate_count, 300);  // MCS 0-15: two streams
  EXPECT_EQ(r.dtim_period, 3);
  EXPECT_EQ(r.active, 1000u);
  EXPECT_EQ(r.busy, 250u);
  EXPECT_EQ(r.numsta, -1);
  EXPECT_EQ(survey_line(0, r),
            "[ 0] SSID[                cafe] BSSID[02:00:00:00:00:0a] channel[ 6/8198] "
            "frequency[2437] numsta[-1] rssi[-45] noise[-90] active[1000] busy[250] quality[75] "
            "beacon[100] cap[411] dtim[3] rate[300] enc[HT40SGI CCMP PSK2]\n");
}

TEST(SurveyParse, PartsEdgeCases) {
  SurveyTables t;
  // No noise in the survey of 5180: -95.
  std::unique_ptr<Msg> s(survey_msg(5180, false, 0, 0));
  survey_take_survey(t, s->attrs(), s->len());
  struct Case {
    const char *name;
    uint32_t freq;
    Bytes ies;
    const char *ssid, *enc;
    int channel;
  } cases[] = {
      {"hidden network", 2412, cat({ssid(""), ie(3, {1})}), "", "", 1},
      // A WPA element with 4 bytes after its header: the default cipher.
      {"short WPA element", 2412, ie(221, {0x00, 0x50, 0xf2, 1, 1, 0, 0x00, 0x50}), "", "TKIP", 1},
      {"5 GHz without DS parameters", 5180, ssid("five"), "five", "", 36},
      {"OWE", 2412, cat({ssid("o"), ie(221, {0x50, 0x6f, 0x9a, 28, 0}), rsn(18)}), "o",
       "OWE CCMP", 1},
      {"SAE", 2412, cat({ssid("s"), rsn(8)}), "s", "CCMP SAE/PSK3", 1},
      {"mesh ID takes the SSID's place", 2412, cat({ie(114, {'m', 'e', 's', 'h'}), ssid("x")}), "mesh",
       "", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Msg> m(bss_msg(kMac, c.freq, -6000, c.ies));
    site_survey_list r;
    ASSERT_TRUE(survey_take_bss(r, t, m->attrs(), m->len()));
    EXPECT_STREQ(r.SSID, c.ssid);
    EXPECT_STREQ(r.ENCINFO, c.enc);
    EXPECT_EQ(r.channel & 0xff, c.channel);
    if (c.freq == 5180) {
      EXPECT_EQ(r.phy_noise, -95);
    }
  }
  site_survey_list r;
  std::unique_ptr<Msg> hidden(bss_msg(kMac, 2412, -6000, ssid("")));
  survey_take_bss(r, t, hidden->attrs(), hidden->len());
  EXPECT_NE(survey_line(1, r).find("SSID[              hidden]"), std::string::npos);
}

TEST(SurveyParse, HostileElementsAndAttributes) {
  SurveyTables t;
  site_survey_list r;
  // An SSID element longer than 32 bytes is not copied; an element whose
  // length runs past the end ends the walk; a huge pairwise count stops
  // the RSN decoding; a vendor element too short for its fields is
  // skipped; the control bytes of an SSID stay out of the readable line.
  Bytes over = ie(0, Bytes(40, 'A'));
  Bytes rsn_huge = ie(48, {1, 0, 0x00, 0x0f, 0xac, 4, 0xff, 0xff, 0x00, 0x0f, 0xac, 4});
  Bytes truncated = {3, 1, 11, 0, 200, 'x', 'y'};
  Bytes ies = cat({over, rsn_huge, ie(221, {0x00, 0x0c, 0x42, 0}), ie(133, {1, 2, 3}), truncated});
  std::unique_ptr<Msg> m(bss_msg(kMac, 2462, -7000, ies));
  ASSERT_TRUE(survey_take_bss(r, t, m->attrs(), m->len()));
  EXPECT_STREQ(r.SSID, "");
  EXPECT_STREQ(r.ENCINFO, "CCMP");
  EXPECT_EQ(r.channel & 0xff, 11);
  EXPECT_STREQ(r.radioname, "");
  std::unique_ptr<Msg> ctl(bss_msg(kMac, 2462, -7000, ssid("a\nb\x1b[2J")));
  ASSERT_TRUE(survey_take_bss(r, t, ctl->attrs(), ctl->len()));
  std::string line = survey_line(0, r);
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  EXPECT_EQ(line.find("a\nb"), std::string::npos);

  // Every prefix of a reply, and the reply with its lengths inflated, is
  // read without going past it (the sanitizer build checks the reads).
  std::string whole(static_cast<const char *>(m->attrs()), m->len());
  for (size_t n = 0; n <= whole.size(); n++) {
    std::vector<char> cut(whole.begin(), whole.begin() + static_cast<long>(n));
    survey_take_bss(r, t, cut.data(), cut.size());
  }
  for (size_t at = 0; at + 1 < whole.size(); at++) {
    std::string bad = whole;
    bad[at] = static_cast<char>(0xff);
    survey_take_bss(r, t, bad.data(), bad.size());
    survey_take_survey(t, bad.data(), bad.size());
  }
  // A reply without the BSS attribute holds no network.
  Msg empty(NL80211_CMD_NEW_SCAN_RESULTS);
  nla_put_u32(empty.m, NL80211_ATTR_IFINDEX, 3);
  EXPECT_FALSE(survey_take_bss(r, t, empty.attrs(), empty.len()));
}

TEST(SurveyParse, CapabilityTextNeverOverflows) {
  site_survey_list r;
  memset(&r, 0, sizeof r);
  for (int i = 0; i < 40; i++) append_enc_word(r, ("WORD" + std::to_string(i)).c_str());
  EXPECT_LE(strlen(r.ENCINFO), 127u);
  append_enc_word(r, "WORD1");
  std::string text = std::string(" ") + r.ENCINFO + " ";
  EXPECT_NE(text.find(" WORD1 "), std::string::npos) << text;
  EXPECT_EQ(text.find(" WORD1 "), text.rfind(" WORD1 ")) << text;
}

// The service binary: the dump replies stand in the sandbox for the
// kernel's; more than 256 networks still give 256 records.
TEST(SiteSurvey, FileFromTheService) {
  testsupport::Sandbox sb;
  sb.write("/etc/board", "virtual\nradio mac80211_hwsim 2g\n");
  sb.add_interface("wlan0");
  sb.set({{"wifi_display", "wlan0"}});
  std::string survey, scan;
  {
    std::unique_ptr<Msg> s(survey_msg(2412, true, 200, 50));
    survey = s->bytes();
  }
  for (int i = 0; i < 300; i++) {
    uint8_t mac[6] = {0x02, 0, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    std::unique_ptr<Msg> m(bss_msg(mac, 2412, -5000, cat({ssid("n" + std::to_string(i)), rsn(2)})));
    scan += m->bytes();
  }
  struct nlmsghdr done = {sizeof(struct nlmsghdr) + 4, NLMSG_DONE, NLM_F_MULTI, 1, 0};
  std::string tail(reinterpret_cast<const char *>(&done), sizeof done);
  tail += std::string(4, '\0');
  sb.write("/.sandbox/nl80211." + std::to_string(NL80211_CMD_GET_SURVEY), survey + tail);
  sb.write("/.sandbox/nl80211." + std::to_string(NL80211_CMD_GET_SCAN), scan + tail);
  auto r = sb.service({"site_survey", "main"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(sb.journaled("run iw dev wlan0 scan")) << r.err;
  auto file = sb.read(kSiteSurveyFile);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->size(), 256u * 248u);
  site_survey_list recs[256];
  memcpy(recs, file->data(), file->size());
  EXPECT_STREQ(recs[0].SSID, "n0");
  EXPECT_STREQ(recs[255].SSID, "n255");
  EXPECT_EQ(recs[255].phy_noise, -90);
  EXPECT_EQ(recs[255].busy, 50u);
  EXPECT_STREQ(recs[255].ENCINFO, "CCMP PSK2");
  EXPECT_NE(r.err.find("[255] SSID[                n255]"), std::string::npos);
}

}  // namespace
#else
TEST(SurveyParse, NeedsLibnl) { GTEST_SKIP() << "libnl-3 (libnl-genl-3-dev) is not installed"; }
#endif

namespace {

// The request layer against the kernel's own generic-netlink controller
// (reading its family list changes nothing): the lookup of a family and a
// dump that ends.
void count_reply(const void *, size_t, void *arg) { ++*static_cast<int *>(arg); }

TEST(GenlLayer, ControllerLookupAndDump) {
#ifdef ROUTER_CROSS_TEST
  GTEST_SKIP() << "the emulator does not carry generic netlink in the target's byte order";
#endif
  unl h;
  if (unl_genl_init(&h, "nlctrl") != 0) GTEST_SKIP() << "no generic netlink here";
  EXPECT_EQ(h.family, GENL_ID_CTRL);
  int replies = 0;
  EXPECT_EQ(unl_request(&h, CTRL_CMD_GETFAMILY, 0, 0, count_reply, &replies), 0);
  EXPECT_GE(replies, 1);
  unl_free(&h);
  EXPECT_NE(unl_genl_init(&h, "no-such-family"), 0);
}

}  // namespace
