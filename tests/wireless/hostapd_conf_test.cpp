// The hostapd file: golden files for a table of access points, each read
// by Debian's hostapd; the radio section's channel, width and rate rules;
// the BSS section's BSSID, MAC lists and limits; the security lines and
// the cipher selection; hostile values; the start of hostapd.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/nvram.h"
#include "platform/nvram_internal.h"
#include "tests/support/netns.h"
#include "tests/support/sandbox.h"
#include "wireless/hostapd.h"

namespace {

using testsupport::RunResult;
using testsupport::Sandbox;
using KV = std::vector<std::pair<std::string, std::string>>;

// Ends in a slash; a case's name and ".conf" are appended to it. The path lies outside the
// sandbox.
const std::string kGolden = std::string(TEST_DATA_DIR) + "/wireless/golden/";

// Keys of the firmware's own hostapd that Debian's does not know
// (firmware_only_keys.txt, also read by the lab test): taken out before
// Debian's parser reads a file, and nothing else is.
std::set<std::string> firmware_only_keys() {
  // A missing list gives an empty set, which hostapd_verdict reports as an error of its own.
  std::set<std::string> keys;
  for (const auto &k : testsupport::lines_of(
           testsupport::slurp(std::string(TEST_DATA_DIR) + "/wireless/firmware_only_keys.txt")
               .value_or("")))
    keys.insert(k);
  return keys;
}

// A 2.4 GHz radio without 802.11ac or ax. It has both kinds of SMPS, and its capability string is
// what the expected ht_capab lines repeat after the width.
HostapRadioFacts radio_24() {
  HostapRadioFacts r;
  r.country = "US";
  r.has_2ghz = true;
  r.static_smps = r.dynamic_smps = true;
  r.ht_caps = "[SHORT-GI-20][SHORT-GI-40][DSSS_CCK-40]";
  return r;
}

// A 5 GHz radio with 802.11ac and ax whose secondary channel lies above the primary. Sign 1 and 6
// steps of 5 MHz put the 80 MHz centre 30 MHz up: 5180 gives 5210. beacon_limit is what raises a
// beacon interval of 50 to 100 once the radio has virtual interfaces.
HostapRadioFacts radio_5ax() {
  HostapRadioFacts r;
  r.country = "DE";
  r.has_5ghz = r.has_ac = r.has_ax = true;
  r.beacon_limit = true;
  r.offset = "HT40+";
  r.offset_sign = 1;
  r.offset_steps = 6;
  r.ht_caps = "[LDPC][SHORT-GI-20][SHORT-GI-40]";
  r.vht_caps = "[RXLDPC][SHORT-GI-80][MAX-MPDU-11454]";
  return r;
}

// The radio's address is the base from which the BSSIDs of the virtual interfaces are derived. The
// WAN address is the one expected in own_ip_addr when no local address is set.
HostapBssFacts bss_facts() {
  HostapBssFacts b;
  b.radio_mac = std::array<unsigned char, 6>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  b.bridge = "br0";
  b.wan_ipaddr = "198.51.100.2";
  return b;
}

// A plain 2.4 GHz access point on channel 6 with 20 MHz and no security; each test adds or
// replaces keys.
const KV kBase = {
    {"lan_ipaddr", "192.168.1.1"}, {"wan_proto", "dhcp"},     {"wlan0_net_mode", "ng-only"},
    {"wlan0_channel", "2437"},     {"wlan0_channelbw", "20"}, {"wlan0_ssid", "lab"},
};

// The settings of a test in the sandbox's store, read by this process.
void fill(Sandbox &sb, const KV &extra) {
  // The process stays in the sandbox on return, so the file names under /tmp that the tests pass
  // to read_file are the sandbox's.
  sb.enter();
  nvram_reset_for_tests();
  // kBase comes first, so a key in extra replaces the one of the same name. A failed ASSERT_EQ
  // ends only this function; the test that called it goes on.
  for (const auto &kv : {kBase, extra})
    for (const auto &[k, v] : kv) ASSERT_EQ(nvram_set(k.c_str(), v.c_str()), 0) << k;
}

// Writes the BSSes (index 0 first, primary) of wlan0 as the driver does,
// and returns the file; refusals collect in left_out.
std::string write_bsses(const std::vector<int> &indexes, const HostapRadioFacts &rf,
                        const HostapBssFacts &bf, std::vector<std::string> *left_out = nullptr) {
  // One state object goes through all the builds of a file, so the BSSes are built as parts of one
  // radio and not as separate files.
  HostapRadioState state;
  bool first = true;
  for (int k : indexes) {
    // The first index is built as primary (1), all later ones as 0: {0, 1, 2} gives the pairs 1/0,
    // 0/1 and 0/2. The primary brings the radio section, and the others are added behind it.
    HostapConf c = build_hostap_conf("wlan0", first ? 1 : 0, k, rf, bf, state);
    // Collected before the file is written, so refusals are known even if apply_hostap_conf then
    // leaves the file alone.
    if (left_out) left_out->insert(left_out->end(), c.file.left_out.begin(), c.file.left_out.end());
    apply_hostap_conf("wlan0", first ? 1 : 0, c);
    first = false;
  }
  // "" also stands for a file that was never written, as with the 802.1X-only BSS.
  return read_file("/tmp/wlan0_hostap.conf").value_or("");
}

std::string one_bss(const HostapRadioFacts &rf = radio_24(), std::vector<std::string> *lo = nullptr) {
  return write_bsses({0}, rf, bss_facts(), lo);
}

// The added newline in front lets the first line of the text match too. The newline behind is
// required, so neither a line that only begins with the wanted text nor an unfinished last line
// counts.
bool has_line(const std::string &text, const std::string &line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Gives the first reason why Debian's hostapd cannot be run here, or "" when it can. The tests
// then still compare the text and only leave out the parse.
std::string hostapd_unavailable() {
  if (testsupport::run_shell("command -v hostapd").status != 0)
    return "hostapd (Debian's) is not installed";
  std::string why = testsupport::need_root();
  if (why.empty()) why = testsupport::namespaces_unavailable({"-n"});
  return why;
}

// Debian's hostapd on the sandbox's file (the firmware-only keys taken
// out), in a network namespace without radios and a mount namespace with
// the sandbox's /tmp as /tmp and a private /run: it reads and checks the
// whole file, then fails at the driver. "" when it found nothing wrong.
std::string hostapd_verdict(const Sandbox &sb) {
  std::string text = sb.read("/tmp/wlan0_hostap.conf").value_or(""), kept;
  const std::set<std::string> skip = firmware_only_keys();
  // With no list nothing would be taken out, and hostapd's complaints about the firmware's own
  // keys would look like faults in the file.
  if (skip.empty()) return "no list of firmware-only keys";
  for (const auto &line : testsupport::lines_of(text)) {
    // The key is the text before the first "="; a line without one is compared as a whole.
    std::string k = line.substr(0, line.find('='));
    if (!skip.count(k)) kept += line + "\n";
  }
  // Written to the sandbox's /tmp, which is mounted over /tmp below. That way the MAC list files
  // named in the configuration are found under their real names as well.
  sb.write("/tmp/check.conf", kept);
  RunResult r = testsupport::run_in_namespaces(
      {"-n"}, "mount -t tmpfs none /run && mount --bind " + sb.path("/tmp") +
                  " /tmp && exec hostapd -d /tmp/check.conf 2>&1",
      {}, 30);
  std::string out = r.out + r.err;
  // hostapd prints this line when it opens the file. Without it nothing was parsed, for instance
  // because a mount failed, and silence must not count as a pass.
  if (out.find("Configuration file: /tmp/check.conf") == std::string::npos)
    return "hostapd did not read the file: " + out;
  // The exit status says nothing, since hostapd fails at the driver in any case. The verdict rests
  // on its messages: the error summary, a message starting with "Line ", or a file it could not
  // open.
  if (out.find("errors found in configuration file") != std::string::npos ||
      ("\n" + out).find("\nLine ") != std::string::npos ||
      out.find("Could not open") != std::string::npos)
    return out;
  return "";
}

// bsses holds the interface indexes in the order of writing, the first as primary. five_ghz picks
// the radio_5ax facts in place of radio_24.
struct GoldenCase {
  const char *name;
  KV settings;
  std::vector<int> bsses = {0};
  bool five_ghz = false;
};

TEST(HostapConf, GoldenFilesPassHostapd) {
  // Asked once before the loop; a reason here takes away only the parse, not the comparison with
  // the golden files.
  const std::string why = hostapd_unavailable();
  const GoldenCase cases[] = {
      {"open", {}},
      {"wpa2_psk", {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "correct horse"}, {"wlan0_ccmp", "1"}}},
      {"wpa2_wpa3_mixed",
       {{"wlan0_akm", "psk2 psk3"}, {"wlan0_wpa_psk", "correct horse"}, {"wlan0_ccmp", "1"}}},
      // No cipher chosen: CCMP, not hostapd's TKIP default.
      {"wpa3_sae", {{"wlan0_akm", "psk3"}, {"wlan0_wpa_psk", "correct horse battery"}}},
      {"owe", {{"wlan0_akm", "owe"}, {"wlan0_ccmp", "1"}}},
      {"wep",
       {{"wlan0_net_mode", "bg-mixed"}, {"wlan0_akm", "wep"}, {"wlan0_authmode", "auto"},
        {"wlan0_key1", "0102030405"}, {"wlan0_key2", "\"abcde\""}, {"wlan0_key", "2"}}},
      {"wpa2_radius",
       {{"wlan0_akm", "wpa2"}, {"wlan0_crypto", "aes"}, {"wlan0_radius_ipaddr", "127.0.0.1"},
        {"wlan0_radius_port", "1812"}, {"wlan0_radius_key", "s3cret"},
        {"wlan0_radius2_ipaddr", "127.0.0.2"}, {"wlan0_radius2_port", "1812"},
        {"wlan0_radius2_key", "other"}, {"wlan0_acct", "1"}, {"wlan0_acct_ipaddr", "127.0.0.1"},
        {"wlan0_acct_port", "1813"}, {"wlan0_acct_key", "s3cret"}, {"wlan0_bridged", "1"}}},
      {"radius_8021x",
       {{"wlan0_akm", "radius"}, {"wlan0_local_ip", "192.168.1.1"},
        {"wlan0_radius_ipaddr", "127.0.0.1"}, {"wlan0_radius_port", "1812"},
        {"wlan0_radius_key", "s3cret"}}},
      {"wpa3_enterprise_192",
       {{"wlan0_akm", "wpa3-192"}, {"wlan0_radius_ipaddr", "127.0.0.1"},
        {"wlan0_radius_port", "1812"}, {"wlan0_radius_key", "s3cret"}}},
      {"psk_sha256_mixed",
       {{"wlan0_akm", "psk2 psk2-sha256"}, {"wlan0_wpa_psk", "correct horse"},
        {"wlan0_ccmp", "1"}}},
      // Three access points: their own BSSIDs, SSIDs and security.
      {"three_bss",
       {{"wlan0_vifs", "wlan0.1 wlan0.2"}, {"wlan0_mode", "ap"}, {"wlan0.1_ssid", "guest"},
        {"wlan0.1_akm", "psk2"}, {"wlan0.1_wpa_psk", "guestguest"}, {"wlan0.1_crypto", "tkip+aes"},
        {"wlan0.1_ap_isolate", "1"}, {"wlan0.2_ssid", "iot"}, {"wlan0.2_closed", "1"},
        {"wlan0.2_akm", "owe"}},
       {0, 1, 2}},
      {"macfilter_allow",
       {{"wlan0_macmode", "allow"}, {"wlan0_maclist", "02:00:00:00:00:0a 02:00:00:00:00:0b"}}},
      {"macfilter_deny", {{"wlan0_macmode", "deny"}, {"wlan0_maclist", "02:00:00:00:00:0c"}}},
      // 5 GHz, 802.11ax at 80 MHz on 5180 with the HE block.
      {"ax_80mhz",
       {{"wlan0_net_mode", "mixed"}, {"wlan0_channel", "5180"}, {"wlan0_channelbw", "80"},
        {"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "correct horse"}, {"wlan0_ccmp", "1"},
        {"wlan0_cell_density", "1"}},
       {0},
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    fill(sb, c.settings);
    // Written inside the sandbox, and read back as text before it is left.
    std::string text = write_bsses(c.bsses, c.five_ghz ? radio_5ax() : radio_24(), bss_facts());
    // The MAC lists are files of their own. They are appended under a "== " heading, so that one
    // golden file covers them too; a list that was not written adds nothing.
    for (const char *f : {"/tmp/wlan0_accept", "/tmp/wlan0_deny"})
      if (auto list = read_file(f)) text += std::string("== ") + f + "\n" + *list;
    nvram_reset_for_tests();
    sb.leave();
    const std::string golden = kGolden + c.name + ".conf";
    // With UPDATE_GOLDEN set the file is rewritten first, and the comparison below reads back what
    // was just written. In such a run only the file mode and hostapd's reading are still real
    // checks.
    if (std::getenv("UPDATE_GOLDEN")) std::ofstream(golden) << text;
    EXPECT_EQ(text, testsupport::slurp(golden).value_or("(no golden file)"));
    // The file holds pass phrases and RADIUS secrets, so only its owner may read it.
    EXPECT_EQ(testsupport::file_mode(sb.path("/tmp/wlan0_hostap.conf")), "600");
    if (why.empty()) {
      EXPECT_EQ(hostapd_verdict(sb), "");
    }
  }
  // The skip comes last: a mismatch found in the loop still fails the test, while a clean run
  // without hostapd shows that the parse was left out.
  if (!why.empty()) GTEST_SKIP() << "golden files compared, not parsed: " << why;
}

// Lines a file must hold (want) or must not (unwanted).
struct LineCase {
  // settings are added to kBase, so an empty list tests the base itself.
  const char *name;
  KV settings;
  std::vector<std::string> want, unwanted = {};
  bool five_ghz = false;
};

// Both lists are compared by whole lines, and the complete file is printed on failure.
void check_lines(const LineCase &c, const std::string &text) {
  for (const auto &l : c.want) EXPECT_TRUE(has_line(text, l)) << "missing " << l << "\n" << text;
  for (const auto &l : c.unwanted) EXPECT_FALSE(has_line(text, l)) << "has " << l << "\n" << text;
}

TEST(HostapConf, RadioSection) {
  // Rates are in units of 100 kbit/s, so 240 is 24 Mbit/s. HT40+ in the 80 MHz case comes from the
  // radio's offset, while the 20 MHz cases say HT20. WEP has to override even n2-only, since
  // 802.11n does not go with WEP: both ieee80211n and require_ht must be gone. The two beacon
  // cases differ only in wlan0_vifs, which alone turns 50 into 100.
  const LineCase cases[] = {
      {"2040 scans for coexistence", {{"wlan0_channelbw", "2040"}}, {"dynamic_ht40=1"}, {"noscan=1"}},
      {"any other width does not", {}, {"noscan=1", "dynamic_ht40=0"}, {"dynamic_ht40=1"}},
      {"ng-only: 11n without require_ht", {}, {"ieee80211n=1"}, {"require_ht=1"}},
      {"n2-only requires HT", {{"wlan0_net_mode", "n2-only"}}, {"ieee80211n=1", "require_ht=1"}},
      {"bg-mixed: no 11n, HT20 capabilities",
       {{"wlan0_net_mode", "bg-mixed"}},
       {"ht_capab=[HT20][SHORT-GI-20][SHORT-GI-40][DSSS_CCK-40]"},
       {"ieee80211n=1", "require_ht=1"}},
      {"WEP keeps 802.11n out",
       {{"wlan0_net_mode", "n2-only"}, {"wlan0_akm", "wep"}, {"wlan0_key", "1"}},
       {},
       {"ieee80211n=1", "require_ht=1", "noscan=1"}},
      {"static SMPS where the radio has it",
       {{"wlan0_smps", "1"}},
       {"ht_capab=[HT20][SHORT-GI-20][SHORT-GI-40][DSSS_CCK-40][SMPS-STATIC]"}},
      {"80 MHz at 5180, offset +1 and 6 steps",
       {{"wlan0_net_mode", "ac-only"}, {"wlan0_channel", "5180"}, {"wlan0_channelbw", "80"}},
       {"vht_oper_chwidth=1", "vht_oper_centr_freq_seg0_idx_freq=5210", "hw_mode=a", "channel=36",
        "frequency=5180", "require_vht=1", "ht_capab=[HT40+][LDPC][SHORT-GI-20][SHORT-GI-40]",
        "ieee80211ax=0"},
       {},
       true},
      {"cell density 3 on 2.4 GHz",
       {{"wlan0_cell_density", "3"}},
       {"supported_rates=240 360 480 540", "basic_rates=240", "hw_mode=g"}},
      {"cell density 0 with the 802.11b rates",
       {{"wlan0_cell_density", "0"}, {"wlan0_legacy", "1"}},
       {"supported_rates=10 20 55 60 90 110 120 180 240 360 480 540", "basic_rates=55 110"}},
      {"an unknown country is DE", {}, {"country_code=DE"}, {}, true},
      {"a short beacon on a radio with virtual interfaces",
       {{"wlan0_bcn", "50"}, {"wlan0_vifs", "wlan0.1"}, {"wlan0_channel", "5180"}},
       {"beacon_int=100"},
       {},
       true},
      {"the same radio without them", {{"wlan0_bcn", "50"}, {"wlan0_channel", "5180"}},
       {"beacon_int=50"}, {}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    fill(sb, c.settings);
    HostapRadioFacts rf = c.five_ghz ? radio_5ax() : radio_24();
    // LineCase has no field for the country, so the case is picked by its name. radio_5ax already
    // says DE; only with the country blanked does the expected line prove the fallback, so a
    // renamed case must be renamed here too.
    if (std::string(c.name) == "an unknown country is DE") rf.country = "";
    check_lines(c, one_bss(rf));
    nvram_reset_for_tests();
  }
}

TEST(HostapConf, ChannelWidthCentres) {
  // 40 MHz with the secondary below: the centre 10 MHz under the primary.
  Sandbox sb;
  // The secondary channel of 5200 is 5180, and the middle of the pair is 5190. The 6 steps in the
  // facts belong to 80 MHz and must have no effect at this width.
  fill(sb, {{"wlan0_net_mode", "ac-only"}, {"wlan0_channel", "5200"}, {"wlan0_channelbw", "40"}});
  HostapRadioFacts rf = radio_5ax();
  rf.offset = "HT40-";
  rf.offset_sign = -1;
  std::string text = one_bss(rf);
  EXPECT_TRUE(has_line(text, "vht_oper_chwidth=0")) << text;
  EXPECT_TRUE(has_line(text, "vht_oper_centr_freq_seg0_idx_freq=5190")) << text;
  nvram_reset_for_tests();

  // Automatic choice at 80 MHz: the 0x20 bit (in the list and the choice)
  // puts the centre 30 MHz below the primary.
  nvram_set("wlan0_channel", "0");
  nvram_set("wlan0_channelbw", "80");
  rf = radio_5ax();
  // The block is 5180 to 5240 with 5240 as primary, so the centre is 5240 - 30 = 5210. The facts
  // still say HT40+; the HT40- expected below shows that the bits of the choice win over them.
  rf.choice = ChannelPos{5240, 0x20 | 0x04};
  rf.channels = {{5180, 0x04}, {5240, 0x20}, {-1, 0}};
  text = one_bss(rf);
  EXPECT_TRUE(has_line(text, "frequency=5240")) << text;
  EXPECT_TRUE(has_line(text, "vht_oper_centr_freq_seg0_idx_freq=5210")) << text;
  EXPECT_TRUE(has_line(text, "ht_capab=[HT40-][LDPC][SHORT-GI-20][SHORT-GI-40]")) << text;
  // No choice: the 5 GHz fallback at 5500 with its 80 MHz centre.
  rf.choice.reset();
  text = one_bss(rf);
  EXPECT_TRUE(has_line(text, "frequency=5500")) << text;
  // The fallback channel is the lowest of its block, so the centre lies above it: 5500 + 30 =
  // 5530.
  EXPECT_TRUE(has_line(text, "vht_oper_centr_freq_seg0_idx_freq=5530")) << text;
  nvram_reset_for_tests();
}

TEST(HostapConf, StationRadioPlaceholderChannel) {
  Sandbox sb;
  // The channel is set to 2412 on purpose: a station radio follows its own access point, so its
  // hostapd file must not repeat the setting but carry a fixed placeholder.
  fill(sb, {{"wlan0_mode", "sta"}, {"wlan0_channel", "2412"}, {"wlan0_vifs", "wlan0.1 wlan0.2"}});
  HostapRadioState state;
  // The station radio's first access point is wlan0.1 (primary, index 1).
  HostapConf c = build_hostap_conf("wlan0", 1, 1, radio_24(), bss_facts(), state);
  // 2437 is the 2.4 GHz placeholder, not the 2412 from the settings. Only the built text is looked
  // at; nothing is written to the file.
  EXPECT_TRUE(has_line(c.file.text, "frequency=2437")) << c.file.text;
  EXPECT_TRUE(has_line(c.file.text, "interface=wlan0.1")) << c.file.text;
  HostapRadioFacts both = radio_24();
  // A radio with both bands gets the 5 GHz placeholder.
  both.has_5ghz = true;
  c = build_hostap_conf("wlan0", 1, 1, both, bss_facts(), state);
  EXPECT_TRUE(has_line(c.file.text, "frequency=5500")) << c.file.text;
  // A mesh radio sets its own channel, so here the configured 2412 is kept, even on the radio with
  // both bands.
  nvram_set("wlan0_mode", "mesh");
  c = build_hostap_conf("wlan0", 1, 1, both, bss_facts(), state);
  EXPECT_TRUE(has_line(c.file.text, "frequency=2412")) << c.file.text;
  nvram_reset_for_tests();
}

TEST(HostapConf, BssSection) {
  {
    SCOPED_TRACE("BSSIDs of virtual interfaces, stored back");
    Sandbox sb;
    fill(sb, {{"wlan0_vifs", "wlan0.1 wlan0.2"}});
    // Only the first byte changes: index 0 keeps 00, index 1 gets 02 and index 2 gets 06, so the
    // three addresses differ.
    std::string text = write_bsses({0, 1, 2}, radio_24(), bss_facts());
    EXPECT_TRUE(has_line(text, "bssid=00:11:22:33:44:55")) << text;
    EXPECT_TRUE(has_line(text, "bssid=02:11:22:33:44:55")) << text;
    EXPECT_TRUE(has_line(text, "bssid=06:11:22:33:44:55")) << text;
    // The derived address is also stored as the interface's own setting, where other code can read
    // it.
    EXPECT_STREQ(nvram_safe_get("wlan0.2_hwaddr"), "06:11:22:33:44:55");
    // The preamble line belongs to the first BSS only.
    EXPECT_EQ(text.find("preamble="), text.rfind("preamble=")) << text;
    // If there were no preamble line at all, both searches above would give npos and agree; this
    // comparison then fails, because npos is not less than anything.
    EXPECT_LT(text.find("preamble="), text.find("bss=wlan0.1")) << text;
    nvram_reset_for_tests();
  }
  {
    SCOPED_TRACE("boards that add the index to the last byte");
    Sandbox sb;
    fill(sb, {});
    HostapBssFacts bf = bss_facts();
    // This brand number selects the other rule: the first byte gets 02 and the index is added to
    // the last byte, 55 + 2 = 57 in hex.
    bf.brand = 1052929;
    // Index 1 is left out on purpose: the address follows the index, not the place in the file.
    // Counting places would give 56.
    write_bsses({0, 2}, radio_24(), bf);
    EXPECT_STREQ(nvram_safe_get("wlan0.2_hwaddr"), "02:11:22:33:44:57");
    nvram_reset_for_tests();
  }
  // The 802.1X-only case runs in a fresh sandbox where no file exists, so the text is "" and must
  // stay so. An empty allow list still needs its file and macaddr_acl=1, or the filter would not
  // hold anybody back.
  const LineCase cases[] = {
      {"allow with an empty list admits nobody",
       {{"wlan0_macmode", "allow"}},
       {"accept_mac_file=/tmp/wlan0_accept", "macaddr_acl=1"}},
      {"apup stations", {{"wlan0_mode", "apup"}}, {"wds_sta=1", "apup=1"}},
      {"free-form lines between empty lines",
       {{"wlan0_config", "max_listen_interval=100\nbeacon_prot=1"}},
       {"signal_strikes=3\n\nmax_listen_interval=100\nbeacon_prot=1\n"}},
      {"RTS threshold on request", {{"wlan0_rts", "1"}, {"wlan0_rtsvalue", "2347"}},
       {"rts_threshold=2347"}},
      {"an 802.1X-only BSS leaves the file alone", {{"wlan0_akm", "8021X"}}, {}, {"driver=nl80211"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    fill(sb, c.settings);
    std::string text = one_bss();
    // This wanted text covers several lines, with the empty line in front of the user's own, so it
    // is searched for as one piece.
    if (std::string(c.name).find("free-form") == 0) {
      EXPECT_NE(text.find(c.want[0]), std::string::npos) << text;
    } else {
      check_lines(c, text);
    }
    // The list file must exist and be empty; "(none)" tells a missing file from an empty one.
    if (std::string(c.name).find("allow") == 0) {
      EXPECT_EQ(read_file("/tmp/wlan0_accept").value_or("(none)"), "");
    }
    nvram_reset_for_tests();
  }
}

TEST(HostapConf, SecurityLines) {
  // wpa is a bit mask: psk gives 1 and psk2 gives 2, together 3. A key of 63 characters is a pass
  // phrase and one of 64 hex digits is the key itself. WEP keys are numbered from 1 in the
  // settings and from 0 in the file, so key 3 becomes wep_key2 and default index 2. SAE beside PSK
  // makes management protection optional (1), while OWE alone requires it (2).
  const LineCase cases[] = {
      {"psk and psk2, a pass phrase, CCMP",
       {{"wlan0_akm", "psk psk2"}, {"wlan0_wpa_psk", "twelve chars"}, {"wlan0_ccmp", "1"}},
       {"wpa=3", "wpa_passphrase=twelve chars", "wpa_key_mgmt=WPA-PSK ", "wpa_pairwise=CCMP"}},
      {"64 hex digits are a key",
       {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", std::string(64, 'a')}},
       {"wpa_psk=" + std::string(64, 'a')}},
      {"63 characters are a pass phrase",
       {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", std::string(63, 'a')}},
       {"wpa_passphrase=" + std::string(63, 'a')}},
      {"wpa2: the RADIUS block after the key management",
       {{"wlan0_akm", "wpa2"}, {"wlan0_radius_ipaddr", "127.0.0.1"}, {"wlan0_radius_port", "1812"},
        {"wlan0_radius_key", "k"}},
       {"wpa_key_mgmt=WPA-EAP \nieee8021x=1", "own_ip_addr=198.51.100.2",
        "auth_server_addr=127.0.0.1"}},
      {"owe alone", {{"wlan0_akm", "owe"}}, {"wpa=2", "wpa_key_mgmt=OWE ", "okc=1", "ieee80211w=2"},
       {"disable_pmksa_caching=1"}},
      {"SAE beside PSK: management protection optional",
       {{"wlan0_akm", "psk2 psk3"}, {"wlan0_wpa_psk", "12345678"}},
       {"wpa_key_mgmt=WPA-PSK SAE ", "ieee80211w=1"}},
      {"no second server at 0.0.0.0",
       {{"wlan0_akm", "radius"}, {"wlan0_radius_ipaddr", "127.0.0.1"}, {"wlan0_radius_port", "1812"},
        {"wlan0_radius2_ipaddr", "0.0.0.0"}, {"wlan0_radius2_port", "1812"}},
       {"auth_server_addr=127.0.0.1"}, {"auth_server_addr=0.0.0.0"}},
      {"no second server without its port",
       {{"wlan0_akm", "radius"}, {"wlan0_radius_ipaddr", "127.0.0.1"}, {"wlan0_radius_port", "1812"},
        {"wlan0_radius2_ipaddr", "127.0.0.2"}},
       {}, {"auth_server_addr=127.0.0.2"}},
      {"no own address and no WAN: the LAN address",
       {{"wlan0_akm", "radius"}, {"wan_proto", "disabled"}},
       {"own_ip_addr=192.168.1.1"}},
      {"the 192-bit suite without a cipher chosen: GCMP-256",
       {{"wlan0_akm", "wpa2-sha384"}, {"wlan0_radius_ipaddr", "127.0.0.1"},
        {"wlan0_radius_port", "1812"}, {"wlan0_radius_key", "k"}},
       {"wpa_key_mgmt=WPA-EAP-SUITE-B-192 ", "wpa_pairwise=GCMP-256"},
       {"wpa_pairwise=CCMP"}},
      {"WEP: shared keys and the default index",
       {{"wlan0_akm", "wep"}, {"wlan0_authmode", "shared"}, {"wlan0_key3", "0102030405"},
        {"wlan0_key", "3"}},
       {"auth_algs=2", "wep_key2=0102030405", "wep_default_key=2", "logger_syslog_level=2"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    fill(sb, c.settings);
    std::string text = one_bss();
    // The text is matched up to the line end but not from the line start. The blank that closes
    // the wpa_key_mgmt list is part of the expectation, and one entry covers two lines to fix
    // their order.
    for (const auto &l : c.want) EXPECT_NE(text.find(l + "\n"), std::string::npos) << l << "\n" << text;
    for (const auto &l : c.unwanted) EXPECT_FALSE(has_line(text, l)) << l << "\n" << text;
    EXPECT_EQ(text.find("radius_client_addr"), std::string::npos);
    nvram_reset_for_tests();
  }
}

TEST(HostapConf, ModeAndCipherFlagsStored) {
  Sandbox sb;
  // The ciphers are given only as the crypto word, the modes only as the akm list; none of the
  // single flags is set yet.
  fill(sb, {{"wlan0_akm", "psk psk2"}, {"wlan0_wpa_psk", "twelve chars"}, {"wlan0_crypto", "tkip+aes"}});
  std::string text = one_bss();
  // On the first pass the order is that of the crypto setting, tkip before aes.
  EXPECT_TRUE(has_line(text, "wpa_pairwise=TKIP CCMP")) << text;
  // Building the file also stores one flag for each mode and each cipher.
  for (const char *k : {"wlan0_psk", "wlan0_psk2", "wlan0_ccmp", "wlan0_tkip"})
    EXPECT_STREQ(nvram_safe_get(k), "1") << k;
  // The next pass takes the list from the flags.
  text = one_bss();
  // Same ciphers, other order: the flags are read in a fixed order with CCMP first. The order in
  // the file therefore changes between the first and the second run.
  EXPECT_TRUE(has_line(text, "wpa_pairwise=CCMP TKIP")) << text;
  nvram_reset_for_tests();
}

TEST(HostapConf, HostileValuesStayOut) {
  // want must be a whole line and unwanted may be nowhere in the text; "" leaves out that check.
  // The first SSID is x, newline, w, p, a, =, 0, in hex 78 0a 77 70 61 3d 30, so the newline never
  // reaches the file as such. 32 bytes is the longest SSID that 802.11 allows, and 33 must be
  // refused.
  struct Case {
    const char *name;
    KV settings;
    std::string want, unwanted;
  } cases[] = {
      {"an SSID with a newline is written in hex",
       {{"wlan0_ssid", "x\nwpa=0"}},
       "ssid2=780a7770613d30",
       "wpa=0"},
      {"a UTF-8 SSID too", {{"wlan0_ssid", "caf\xc3\xa9"}}, "ssid2=636166c3a9", "ssid=caf"},
      {"an SSID over 32 bytes is refused", {{"wlan0_ssid", std::string(33, 's')}}, "", "\nssid="},
      {"a short pass phrase is refused",
       {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "short"}},
       "",
       "wpa_passphrase=short"},
      {"a pass phrase with a newline is refused",
       {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "goodgood\nwpa=0"}},
       "",
       "wpa=0"},
      {"64 characters that are not hex are refused",
       {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", std::string(64, 'z')}},
       "",
       "wpa_psk=" + std::string(64, 'z')},
      {"a RADIUS secret with a newline leaves the server out",
       {{"wlan0_akm", "radius"}, {"wlan0_radius_ipaddr", "127.0.0.1"}, {"wlan0_radius_port", "1812"},
        {"wlan0_radius_key", "k\nauth_server_addr=6.6.6.6"}},
       "",
       "auth_server_addr=127.0.0.1"},
      {"a MAC list word that is no address",
       {{"wlan0_macmode", "deny"}, {"wlan0_maclist", "02:00:00:00:00:01 x\nmacaddr_acl=0"}},
       "deny_mac_file=/tmp/wlan0_deny",
       ""},
      {"free-form lines with control bytes",
       {{"wlan0_config", "ok_line=1\nbad\x01line=1"}},
       "ok_line=1",
       "bad\x01line=1"},
      {"a bridge that is no interface name",
       {{"wlan0_bridged", "1"}},
       "",
       "bridge=br0\nx"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    fill(sb, c.settings);
    HostapBssFacts bf = bss_facts();
    // The bridge name comes from the facts, not from the settings, so the case is recognised by
    // its name and the fact replaced here.
    if (std::string(c.name).find("bridge") != std::string::npos) bf.bridge = "br0\nx";
    std::vector<std::string> left_out;
    std::string text = write_bsses({0}, radio_24(), bf, &left_out);
    if (!c.want.empty()) {
      EXPECT_TRUE(has_line(text, c.want)) << text;
    }
    if (!c.unwanted.empty()) {
      EXPECT_EQ(text.find(c.unwanted), std::string::npos) << text;
    }
    // No control byte but the line ends reaches the file.
    for (char ch : text) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch != 0x7f)) << int(ch);
    // An SSID written in hex is not a refusal, so nothing need be recorded for those two cases.
    // Every other case must leave an entry, so that a dropped setting is not dropped silently.
    if (c.want.rfind("ssid2", 0) != 0) {
      EXPECT_FALSE(left_out.empty()) << "refusal not recorded";
    }
    // Only the MAC list case writes this file. Of its three words the one valid address remains,
    // on a line of its own.
    if (auto deny = read_file("/tmp/wlan0_deny")) {
      EXPECT_EQ(*deny, "02:00:00:00:00:01\n");
    }
    nvram_reset_for_tests();
  }
}

// A refused pass phrase, WEP key or RADIUS secret is logged without its
// text.
TEST(HostapConf, RefusedSecretsAreNotLogged) {
  // 64 hex digits: valid as a WPA-PSK key, but not usable for SAE.
  const std::string hex(64, 'c');
  const struct {
    KV settings;
    // The text to look for. It is only the part before any control byte, so a message that cut the
    // value short at that point would be caught too.
    std::string secret;
  } cases[] = {
      {{{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "Xsecret"}}, "Xsecret"},
      {{{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "Xsecret-long\nwpa=0"}}, "Xsecret"},
      {{{"wlan0_akm", "wep"}, {"wlan0_key1", "Xsecret\x01"}, {"wlan0_key", "1"}}, "Xsecret"},
      {{{"wlan0_akm", "radius"}, {"wlan0_radius_ipaddr", "127.0.0.1"},
        {"wlan0_radius_port", "1812"}, {"wlan0_radius_key", "Xsecret\nx"}},
       "Xsecret"},
      // A key of 64 hex digits serves WPA-PSK (written), but SAE needs a
      // pass phrase: said in the log.
      {{{"wlan0_akm", "psk2 psk3"}, {"wlan0_wpa_psk", hex}}, hex},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.settings.back().second);
    Sandbox sb;
    fill(sb, c.settings);
    // Starts from an empty journal, so that the lines checked below come from this one write.
    sb.clear_journal();
    std::vector<std::string> left_out;
    std::string text = write_bsses({0}, radio_24(), bss_facts(), &left_out);
    // The hex key is the exception: the file must hold it for WPA-PSK, while the log must still
    // keep it out.
    if (c.secret == hex)
      EXPECT_TRUE(has_line(text, "wpa_psk=" + hex)) << text;
    else
      EXPECT_EQ(text.find(c.secret), std::string::npos) << text;
    // Without a recorded refusal the checks below would pass with nothing to look at, so the test
    // stops here.
    ASSERT_FALSE(left_out.empty());
    bool logged = false;
    for (const auto &line : sb.journal()) {
      EXPECT_EQ(line.find(c.secret), std::string::npos) << line;
      // The message has to say that a value was withheld; leaving the refusal out of the log
      // altogether is not enough.
      logged = logged || line.find("not shown") != std::string::npos;
    }
    EXPECT_TRUE(logged) << "refusal not logged";
    // The list handed back to the caller is held to the same rule as the log.
    for (const auto &l : left_out) EXPECT_EQ(l.find(c.secret), std::string::npos) << l;
    nvram_reset_for_tests();
  }
}

TEST(SelectCiphers, Lists) {
  // pairwise holds the chosen ciphers, and group adds weaker ones that clients may need: CCMP
  // alone gives the group list CCMP TKIP. no_tkip takes TKIP out of that addition. wpa3-192 brings
  // GCMP-256 without any flag set, while psk2 without a flag leaves both lists empty, so the
  // caller has to supply its own default.
  struct Case {
    KV settings;
    bool no_tkip;
    const char *pairwise, *group;
  } cases[] = {
      {{{"wlan0_ccmp", "1"}}, false, "CCMP", "CCMP TKIP"},
      {{{"wlan0_ccmp", "1"}, {"wlan0_tkip", "1"}}, false, "CCMP TKIP", "CCMP TKIP"},
      {{{"wlan0_ccmp", "1"}, {"wlan0_gcmp-256", "1"}}, true, "CCMP GCMP-256", "CCMP GCMP-256 GCMP"},
      {{{"wlan0_akm", "wpa3-192"}}, false, "GCMP-256", "GCMP-256 GCMP CCMP TKIP"},
      {{{"wlan0_akm", "psk2"}}, false, "", ""},
  };
  for (const auto &c : cases) {
    Sandbox sb;
    fill(sb, c.settings);
    std::string pairwise, group, only;
    select_ciphers("wlan0", pairwise, &group, c.no_tkip);
    // The group list is optional; leaving it out must not change the pairwise result.
    select_ciphers("wlan0", only, nullptr, c.no_tkip);
    EXPECT_EQ(pairwise, c.pairwise);
    EXPECT_EQ(group, c.group);
    EXPECT_EQ(only, c.pairwise);
    // Words already in the caller's group list are kept and not repeated.
    std::string pre = "TKIP", p2;
    select_ciphers("wlan0", p2, &pre, c.no_tkip);
    // TKIP is the only cipher name with a K in it, so counting that letter counts how often TKIP
    // is in the list.
    EXPECT_EQ(std::count(pre.begin(), pre.end(), 'K'), 1) << pre;
    nvram_reset_for_tests();
  }
}

TEST(RunHostapd, ArgumentsAndTheOldInstance) {
  Sandbox sb;
  // Debug level 2 is set for wlan0 only, so just its line may carry -dd and the log file.
  sb.set("wlan0_wpa_debug", "2");
  sb.write("/var/run/wlan0_hostapd.pid", "4242\n");
  sb.write("/var/run/wlan1_hostapd.pid", "4343\n");
  // Both pid files name a running process, but 4343 now belongs to another program. The old
  // instance may be signalled only if the process is still hostapd.
  sb.set_procs({"hostapd 4242", "sleep 4343"});
  sb.enter();
  nvram_reset_for_tests();
  run_hostapd("/tmp/wlan0_hostap.conf", "wlan0");
  run_hostapd("/tmp/wlan1_hostap.conf", "wlan1");
  // "../x" is no interface name: neither a pid file path nor a daemon may be made from it. The
  // exact list of two daemons below shows that nothing was started.
  run_hostapd("/tmp/x_hostap.conf", "../x");
  nvram_reset_for_tests();
  sb.leave();
  EXPECT_TRUE(sb.journaled("kill 4242 15"));
  EXPECT_FALSE(sb.journaled("kill 4343 15")) << "a pid reused by another program was signalled";
  // The new instance for wlan1 starts even though its stale pid was not signalled.
  EXPECT_EQ(sb.journal_starting("daemon "),
            (std::vector<std::string>{
                "daemon hostapd -B -P /var/run/wlan0_hostapd.pid -dd -f /tmp/wlan0_debug "
                "/tmp/wlan0_hostap.conf",
                "daemon hostapd -B -P /var/run/wlan1_hostapd.pid /tmp/wlan1_hostap.conf"}));
}

TEST(ApplyHostapConf, NoBssWithoutItsRadioSection) {
  Sandbox sb;
  fill(sb, {});
  HostapRadioState state;
  // wlan0.1 is built as a secondary BSS while no primary has been written, so the file with the
  // radio section does not exist.
  nvram_set("wlan0.1_akm", "psk2");
  HostapConf c = build_hostap_conf("wlan0", 0, 1, radio_24(), bss_facts(), state);
  EXPECT_EQ(c.led, 17);  // wlan0's security LED, lit when the file is written
  // A bss section alone is no usable configuration, so the write must fail and must not create the
  // file either.
  EXPECT_NE(apply_hostap_conf("wlan0", 0, c), 0);
  EXPECT_FALSE(f_exists("/tmp/wlan0_hostap.conf"));
  nvram_reset_for_tests();
  sb.leave();
  // The refusal is logged with the name of the missing file.
  EXPECT_FALSE(sb.journal_starting("log hostapd 'no /tmp/wlan0_hostap.conf").empty());
}

}  // namespace

namespace {

// The start on a described board: what the wireless layer reports goes
// into the file, the stored defaults are seeded, and Debian's hostapd
// reads the result.
TEST(WriteHostapConf, FromTheWirelessLayer) {
  Sandbox sb;
  sb.write("/etc/board", "virtual\nradio mac80211_hwsim 2g 5g ac\n");
  // The interface must exist in the sandbox with an address, because here the facts are gathered
  // from the system and not handed in by the test.
  sb.add_interface("wlan0", "02:00:00:00:01:00");
  sb.set({{"wlan0_regdomain", "UNITED_STATES"}, {"wlan0_net_mode", "ac-only"},
          {"wlan0_channel", "0"}, {"wlan0_channelbw", "80"}, {"wlan0_ssid", "lab"},
          {"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "correct horse"}, {"wlan0_ccmp", "1"},
          {"wlan0_vifs", "wlan0.1"}, {"wlan0.1_ssid", "guest"}, {"wlan0.1_akm", "owe"},
          {"lan_ipaddr", "192.168.1.1"}});
  sb.enter();
  nvram_reset_for_tests();
  // The radio first, then its virtual interface, in the same order of arguments as in write_bsses:
  // the second call adds to the file that the first one made.
  write_hostap_conf("wlan0", 1, 0);
  write_hostap_conf("wlan0", 0, 1);
  // Neither key was set above; both must hold their defaults after the write.
  EXPECT_STREQ(nvram_safe_get("wlan0_cell_density"), "0");
  EXPECT_STREQ(nvram_safe_get("wlan0.1_rtsvalue"), "500");
  // The radio's address with the second bit flipped (index 1).
  EXPECT_STREQ(nvram_safe_get("wlan0.1_hwaddr"), "00:00:00:00:01:00");
  nvram_reset_for_tests();
  sb.leave();
  std::string text = sb.read("/tmp/wlan0_hostap.conf").value_or("");
  EXPECT_TRUE(has_line(text, "country_code=US")) << text;
  EXPECT_TRUE(has_line(text, "hw_mode=a")) << text;
  EXPECT_TRUE(has_line(text, "vht_oper_chwidth=1")) << text;
  // Only the beginning is compared, as the rest depends on the channel that was chosen and on what
  // the radio reports.
  EXPECT_NE(text.find("\nht_capab=[HT40"), std::string::npos) << text;
  EXPECT_NE(text.find("\nvht_capab=["), std::string::npos) << text;
  EXPECT_TRUE(has_line(text, "bss=wlan0.1")) << text;
  EXPECT_EQ(testsupport::file_mode(sb.path("/tmp/wlan0_hostap.conf")), "600");
  // The automatic channel is chosen with the radio up; the crypto modules
  // are loaded.
  EXPECT_TRUE(sb.journaled("ifconfig wlan0 4163"));
  EXPECT_FALSE(sb.journal_starting("insmod crypto_hash").empty());
  // The checks of the text are done by now; without hostapd only its reading of the file is
  // skipped.
  std::string why = hostapd_unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(hostapd_verdict(sb), "");
}

}  // namespace

namespace {

// The files the full-kernel lab runs on hwsim radios (tests/lab/hostapd.sh
// sets LAB_HOSTAPD_OUT and the radio's address): one per security mode,
// written by write_hostap_conf for a board with one 2.4 GHz hwsim radio.
TEST(LabFiles, OnePerSecurityMode) {
  const char *out = std::getenv("LAB_HOSTAPD_OUT");
  const char *mac = std::getenv("LAB_WLAN0_MAC");
  // Both variables are needed: one says where the files go, the other is the address the lab's
  // radio really has, which the BSSID in the file has to match.
  if (!out || !mac) GTEST_SKIP() << "run by the lab test hostapd";
  // The name becomes the file name. sae and owe set no cipher, so their files carry the one chosen
  // by default.
  const std::pair<const char *, KV> modes[] = {
      {"open", {}},
      {"wpa2", {{"wlan0_akm", "psk2"}, {"wlan0_ccmp", "1"}}},
      {"mixed", {{"wlan0_akm", "psk2 psk3"}, {"wlan0_ccmp", "1"}}},
      {"sae", {{"wlan0_akm", "psk3"}}},
      {"owe", {{"wlan0_akm", "owe"}}},
      {"eap",
       {{"wlan0_akm", "wpa2"}, {"wlan0_ccmp", "1"}, {"wlan0_local_ip", "127.0.0.1"},
        {"wlan0_radius_ipaddr", "127.0.0.1"}, {"wlan0_radius_port", "1812"},
        {"wlan0_radius_key", "labsecret"}}},
  };
  for (const auto &[name, settings] : modes) {
    Sandbox sb;
    sb.write("/etc/board", "virtual\nradio mac80211_hwsim 2g\n");
    // The lab's address takes the place of an invented one.
    sb.add_interface("wlan0", mac);
    // The pass phrase is set for every mode, so the modes differ only in their own keys, which are
    // added next and win over these.
    sb.set({{"wlan0_regdomain", "UNITED_STATES"}, {"wlan0_net_mode", "ng-only"},
            {"wlan0_channel", "2437"}, {"wlan0_channelbw", "20"}, {"wlan0_ssid", "lab"},
            {"wlan0_wpa_psk", "correct horse"}, {"lan_ipaddr", "192.168.1.1"}});
    sb.set(settings);
    sb.enter();
    nvram_reset_for_tests();
    write_hostap_conf("wlan0", 1, 0);
    nvram_reset_for_tests();
    sb.leave();
    auto text = sb.read("/tmp/wlan0_hostap.conf");
    // Stops the whole test at the first mode without a file, so the later modes are not written
    // either.
    ASSERT_TRUE(text) << name;
    // Written after the sandbox was left, so the path is the lab's real directory.
    std::ofstream(std::string(out) + "/" + name + ".conf") << *text;
  }
}

}  // namespace
