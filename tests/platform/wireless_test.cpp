// The wireless helper interface on the board description: radios described
// in /etc/board, channel lists and offsets, capability strings, station
// lists and radio switching.
#include "platform/wireless.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/board.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "tests/support/sandbox.h"

using testsupport::Sandbox;
using Lines = std::vector<std::string>;

namespace {

// Copies the list into freq and flags pairs so that the tests can count and search it. The fourth
// argument stays 255 throughout.
std::vector<std::pair<int, int>> channels(const char *ifname, const char *country, int width) {
  std::vector<std::pair<int, int>> out;
  // The list ends at an entry whose freq is -1, not at a null pointer; the result is dereferenced
  // at once, so the call must return a list.
  for (const mac80211_channel *c = mac80211_get_channels_simple(ifname, country, width, 255); c->freq != -1; ++c)
    out.emplace_back(c->freq, c->flags);
  return out;
}

// Returns -1 for a frequency that is not in the list, so a check against 0 also proves that the
// channel is listed and merely has no flags.
int flags_of(const std::vector<std::pair<int, int>> &list, int freq) {
  for (auto &[f, fl] : list)
    if (f == freq) return fl;
  return -1;
}

}  // namespace

TEST(WirelessBoard, RowsAndDescribedRadios) {
  Sandbox sb("router");
  sb.enter();
  EXPECT_EQ(getdevicecount(), 2);
  // A virtual interface name answers for its radio: the part after the dot does not matter here.
  EXPECT_EQ(is_ath9k("wlan1.2"), 1);
  EXPECT_EQ(has_5ghz("wlan1"), 1);
  EXPECT_EQ(has_5ghz("wlan0"), 0);
  // The board changes within the same process, so the next lookups must follow the new description
  // and not an earlier answer.
  sb.set_board("hwsim");
  EXPECT_EQ(getdevicecount(), 3);
  EXPECT_EQ(has_ac("wlan2"), 1);
  EXPECT_EQ(get_ath9k_phy_idx(2), 2);
  sb.set_board("virtual");
  EXPECT_EQ(getdevicecount(), 0);
  EXPECT_EQ(get_wdev(), "");

  // Radios are numbered by the order of their lines: wlan0 is ath9k, wlan1 legacy and wlan2
  // ath10k. The legacy one still takes an index, and the unknown word at the end does not drop its
  // radio.
  sb.write("/etc/board",
           "virtual\nradio ath9k 2g tx=3 rx=2 atf\nradio legacy 2g\n"
           "radio ath10k 5g ac phy=4 ht=LDPC,SHORT-GI-20 auto=-1 bogus\n");
  EXPECT_EQ(board().id, "virtual");
  EXPECT_EQ(board().lan_port, "eth0");
  ASSERT_EQ(getdevicecount(), 3);
  EXPECT_EQ(get_wdev(), "wlan0");
  EXPECT_EQ(mac80211_get_avail_tx_antenna("wlan0"), 3);
  EXPECT_EQ(mac80211_get_avail_rx_antenna("wlan0.1"), 2);
  EXPECT_EQ(has_airtime_fairness("wlan0"), 1);
  EXPECT_EQ(is_mac80211("wlan0.3"), 1);
  EXPECT_EQ(is_mac80211("wlan1"), 0);  // the legacy driver
  EXPECT_EQ(is_mac80211("wlan3"), 0);  // no such radio
  EXPECT_EQ(is_mac80211("wlan0."), 0);
  EXPECT_EQ(is_mac80211("wlanx"), 0);
  // Without phy= the index is the radio's own number; phy=4 overrides it for radio 2, and a radio
  // that is not there gives -1.
  EXPECT_EQ(get_ath9k_phy_idx(1), 1);
  EXPECT_EQ(get_ath9k_phy_idx(2), 4);
  EXPECT_EQ(get_ath9k_phy_idx(3), -1);
  // Everything is asked for, but the ht= list limits the answer to the two capabilities it names.
  EXPECT_EQ(mac80211_get_caps("wlan2", 1, 1, 1, 1, 0), "[LDPC][SHORT-GI-20]");
  EXPECT_EQ(mac80211autochannel("wlan2", nullptr, 0, 2, 0), nullptr);  // auto=-1: the choice fails
}

TEST(WirelessChannels, ListsFlagsAndOffsets) {
  Sandbox sb("router");
  sb.write("/etc/board", "virtual\nradio ath9k 2g\nradio ath10k 5g ac\n");
  sb.enter();
  auto us = channels("wlan0", "US", 40), de = channels("wlan0", "DE", 20);
  EXPECT_EQ(us.size(), 11u);
  EXPECT_EQ(de.size(), 13u);
  // The lowest channel has no partner below it and 2462, the last in the US list, none above, so
  // each keeps one bit where 2437 has both.
  EXPECT_EQ(flags_of(us, 2412), 0x08);         // only above
  EXPECT_EQ(flags_of(us, 2437), 0x08 | 0x10);  // either side
  EXPECT_EQ(flags_of(us, 2462), 0x10);
  EXPECT_EQ(flags_of(de, 2437), 0);  // 20 MHz: no positions

  auto a80 = channels("wlan1", "DE", 80), a160 = channels("wlan1", "DE", 160);
  // At 80 MHz the bit tells the channel's place in its block 5180, 5200, 5220, 5240: first 0x04,
  // second 0x08, fourth 0x20. The same 0x08 means "above" in the 40 MHz list, so flags can only be
  // read together with the width.
  EXPECT_EQ(flags_of(a80, 5180), 0x04);
  EXPECT_EQ(flags_of(a80, 5200), 0x08);
  EXPECT_EQ(flags_of(a80, 5240), 0x20);
  EXPECT_EQ(flags_of(a80, 5825), 0);  // channel 165 is in no 80 MHz block
  EXPECT_EQ(flags_of(a160, 5180), 0x01);
  EXPECT_EQ(flags_of(a160, 5320), 0x80);
  EXPECT_EQ(flags_of(a160, 5745), 0);
  // 5 GHz pairs are fixed: 5200 belongs with 5180 below it, so the bit for above stays clear
  // although 5220 is listed.
  EXPECT_EQ(flags_of(channels("wlan1", "DE", 40), 5200), 0x10);

  // The block's centre is freq + sign * steps * 5 MHz. For 5200 at 80 MHz that is 5200 + 2 * 5 =
  // 5210, while the offset is HT40- because the 40 MHz partner is 5180. Offset and sign can
  // therefore disagree.
  struct Case {
    int freq;
    const char *bw;
    const char *offset;  // nullptr: none
    int sign, steps;
  } cases[] = {
      {5180, "80", "HT40+", 1, 6},    {5200, "80", "HT40-", 1, 2},  {5220, "80", "HT40+", -1, 2},
      {5240, "80", "HT40-", -1, 6},   {5180, "160", "HT40+", 1, 14}, {5300, "160", "HT40+", -1, 10},
      {5320, "160", "HT40-", -1, 14}, {5180, "40", "HT40+", 1, 2},  {5200, "2040", "HT40-", -1, 2},
      {5825, "40", nullptr, 0, 0},    {5745, "80+80", "HT40+", 1, 6}, {2412, "40", "HT40+", 1, 2},
      {2447, "40", "HT40-", -1, 2},   {0, "40", nullptr, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.freq) + " " + c.bw);
    // The 2.4 GHz cases also go through wlan1, a 5 GHz radio, so the offset has to come from the
    // stored frequency and not from the radio's band.
    nvram_seti("wlan1_channel", c.freq);
    nvram_set("wlan1_channelbw", c.bw);
    int sign = 0, steps = 0;
    const char *o = get_channeloffset("wlan1", &sign, &steps);
    if (!c.offset) {
      EXPECT_EQ(o, nullptr);
      EXPECT_EQ(sign, 0);
      continue;
    }
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(o, c.offset);
    EXPECT_EQ(sign, c.sign);
    EXPECT_EQ(steps, c.steps);
  }
  // The width is still "40" from the last case, where 5180 has an offset to return.
  nvram_set("wlan1_channel", "5180");
  EXPECT_NE(get_channeloffset("wlan1", nullptr, nullptr), nullptr);  // outputs are optional

  EXPECT_EQ(ieee80211_mhz2ieee(2412), 1);
  // Channel 14 lies off the 5 MHz grid of the others: (2484 - 2407) / 5 would give 15.
  EXPECT_EQ(ieee80211_mhz2ieee(2484), 14);
  EXPECT_EQ(ieee80211_mhz2ieee(5180), 36);
  EXPECT_EQ(ieee80211_mhz2ieee(5825), 165);
  EXPECT_EQ(ieee80211_mhz2ieee(0), 0);

  // The automatic choice: a channel a block of the width holds, 5 GHz first.
  mac80211_ac *ac = mac80211autochannel("wlan1", nullptr, 0, 2, 2);
  // Stops the test before a null result is dereferenced. A result that is not null is released
  // with free_mac80211_ac.
  ASSERT_NE(ac, nullptr);
  EXPECT_EQ(ac->freq, 5180);
  EXPECT_EQ(ac->flags, 0x04);
  free_mac80211_ac(ac);
  ac = mac80211autochannel("wlan0", nullptr, 0, 2, 0);
  ASSERT_NE(ac, nullptr);
  EXPECT_EQ(ac->freq, 2412);
  free_mac80211_ac(ac);
  EXPECT_EQ(mac80211autochannel("wlan0", nullptr, 0, 2, 2), nullptr);  // no 80 MHz on 2.4 GHz
  EXPECT_EQ(mac80211autochannel("eth0", nullptr, 0, 2, 0), nullptr);
}

TEST(WirelessCaps, OnlyWhatIsAskedAndPresent) {
  Sandbox sb("router");
  sb.write("/etc/board", "virtual\nradio ath9k 2g\nradio mac80211_hwsim 2g 5g ac\nradio ath9k 5g vht=SHORT-GI-80\n");
  sb.enter();
  EXPECT_EQ(mac80211_get_caps("wlan0", 1, 1, 1, 1, 0),
            "[LDPC][SHORT-GI-20][SHORT-GI-40][TX-STBC][RX-STBC1][DSSS_CCK-40]");
  // The STBC entries stay with every argument at 0, so the arguments that drop LDPC and SHORT-GI
  // do not control them.
  EXPECT_EQ(mac80211_get_caps("wlan0", 0, 0, 0, 0, 0), "[TX-STBC][RX-STBC1]");
  EXPECT_EQ(mac80211_get_caps("wlan1", 1, 1, 0, 1, 0), "[GF][SHORT-GI-20]");  // no LDPC on hwsim
  EXPECT_EQ(mac80211_get_vhtcaps("wlan1", 1, 1, 0, 0, 1, 1),
            "[MAX-MPDU-11454][RXLDPC][SHORT-GI-80][TX-STBC-2BY1][RX-STBC-1234][MAX-A-MPDU-LEN-EXP7]");
  EXPECT_EQ(mac80211_get_vhtcaps("wlan1", 0, 1, 1, 0, 0, 0),
            "[MAX-MPDU-11454][RXLDPC][TX-STBC-2BY1][RX-STBC-1234][MAX-A-MPDU-LEN-EXP7][VHT160]");
  // SHORT-GI-160 appears only here, where the first and the fourth argument are both set; the
  // calls above have one or the other at 0.
  EXPECT_EQ(mac80211_get_vhtcaps("wlan1", 1, 1, 0, 1, 0, 0),
            "[MAX-MPDU-11454][RXLDPC][SHORT-GI-80][SHORT-GI-160][TX-STBC-2BY1][RX-STBC-1234]"
            "[MAX-A-MPDU-LEN-EXP7][VHT160-80PLUS80]");
  // The vht= list alone does not make a radio 802.11ac: without the word ac on its line the answer
  // is empty.
  EXPECT_EQ(mac80211_get_vhtcaps("wlan2", 1, 1, 0, 0, 0, 0), "");  // no 802.11ac
  EXPECT_EQ(mac80211_get_caps("eth0", 1, 1, 1, 1, 0), "");
}

// Needs no sandbox, as no board or setting is prepared for the lookup. Unknown, empty and null
// names all give null.
TEST(WirelessRegulatory, CountryNames) {
  EXPECT_STREQ(getIsoName("UNITED_STATES"), "US");
  EXPECT_STREQ(getIsoName("GERMANY"), "DE");
  EXPECT_STREQ(getIsoName("JAPAN"), "JP");
  EXPECT_EQ(getIsoName("ATLANTIS"), nullptr);
  EXPECT_EQ(getIsoName(""), nullptr);
  EXPECT_EQ(getIsoName(nullptr), nullptr);
}

TEST(WirelessEffects, AntennasStationsAndSwitching) {
  Sandbox sb("router");
  sb.write("/etc/board", "virtual\nradio ath9k 2g phy=3\nradio ath9k 5g\n");
  sb.add_interface("wlan0", "02:11:22:33:44:55");
  sb.add_interface("wlan0.1");
  sb.add_interface("wlan1");
  sb.write("/sys/class/net/wlan0/stations", "02:00:00:00:00:aa -40 -95\nnot-a-mac\n02:00:00:00:00:bb -50 -95\n");
  sb.enter();
  // Only the first word of a line is returned, and the line that does not start with a MAC address
  // is skipped.
  EXPECT_EQ(getassoclist("wlan0"), (Lines{"02:00:00:00:00:aa", "02:00:00:00:00:bb"}));
  // An interface without a stations file gives an empty list, and so does a name that would climb
  // out of the interface directory.
  EXPECT_TRUE(getassoclist("wlan1").empty());
  EXPECT_TRUE(getassoclist("../x").empty());
  unsigned char mac[6];
  ASSERT_EQ(wl_hwaddr("wlan0", mac), 0);
  EXPECT_EQ(mac[0], 0x02);
  EXPECT_EQ(mac[5], 0x55);
  EXPECT_EQ(wl_hwaddr("wlan7", mac), -1);

  EXPECT_EQ(mac80211_set_antennas("wlan0", 3, 1), 0);
  // An antenna mask of 0 is refused before any command runs, so the journal below holds a single
  // iw line.
  EXPECT_EQ(mac80211_set_antennas("wlan0", 0, 1), -1);
  nvram_set("wlan0_vifs", "wlan0.1 wlan0.2");  // wlan0.2 does not exist
  nvram_set("wlan1_net_mode", "disabled");
  // -1 means all radios, each together with the interfaces in its vifs setting.
  EXPECT_EQ(radio_off(-1), 0);
  EXPECT_EQ(radio_on(-1), 0);  // the disabled radio stays down
  EXPECT_EQ(radio_off(1), 0);
  EXPECT_EQ(radio_on(2), -1);
  // Compares the whole journal in order. The iw line uses phy3 from the board line; radio_off(-1)
  // leaves the next three lines, radio_on(-1) the two with 4163, and radio_off(1) the last.
  // wlan0.2 and the failed radio_on(2) leave none.
  EXPECT_EQ(sb.journal(), (Lines{"run iw phy phy3 set antenna 3 1", "ifconfig wlan0 0", "ifconfig wlan0.1 0",
                                 "ifconfig wlan1 0", "ifconfig wlan0 4163", "ifconfig wlan0.1 4163",
                                 "ifconfig wlan1 0"}));
}
