// The supplicant file: golden files for pre-shared key, EAP, open, WEP,
// mesh and ad-hoc networks, each read by Debian's wpa_supplicant (which
// parses the file before it looks for the interface), and the edge cases.
#include "wireless/supplicant.h"

#include "wireless/handover.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/nvram.h"
#include "platform/nvram_internal.h"
#include "tests/support/sandbox.h"

namespace {

using testsupport::Sandbox;
using testsupport::has_line;
using KV = std::vector<std::pair<std::string, std::string>>;

const std::string kGolden = std::string(TEST_DATA_DIR) + "/wireless/golden/";

// Keys of the firmware's own wpa_supplicant that Debian's does not know.
const char *const kFirmwareOnly[] = {"htmode", "smps", "noscan"};

// Enters the sandbox and stores the settings, then returns with the sandbox still entered. The
// caller builds or writes its file next and must then reset nvram and leave.
void fill(Sandbox &sb, const KV &kv) {
  sb.enter();
  nvram_reset_for_tests();
  for (const auto &[k, v] : kv) nvram_set(k.c_str(), v.c_str());
}

// What Debian's wpa_supplicant says against the file ("" when it read it
// whole), firmware-only keys taken out first; nullopt without the program.
std::optional<std::string> parse_verdict(Sandbox &sb, const std::string &text) {
  std::string kept;
  for (const auto &l : testsupport::lines_of(text)) {
    bool fw = false;
    // The leading tab and the "=" tie the match to a whole key inside a network block:
    // "\tnoscan=1" is dropped, while "\tdisable_ht40=1" stays.
    for (const char *k : kFirmwareOnly)
      if (l.rfind(std::string("\t") + k + "=", 0) == 0) fw = true;
    if (!fw) kept += l + "\n";
  }
  sb.write("/parse.conf", kept);
  // The interface wlnone0 is not meant to exist, so the program gives up soon after parsing and
  // does not stay running.
  auto r = testsupport::run_program({"wpa_supplicant", "-c", sb.path("/parse.conf"), "-i", "wlnone0", "-D", "nl80211"},
                                    {}, 20);
  // 127 is the shell's status for a command not found. Other failures are not treated as a missing
  // program, because the absent interface makes the run fail even when the file is good.
  if (r.status == -1 || r.status == 127) return std::nullopt;
  // Collects only complaints about the file, so those about the interface do not count against it.
  std::string bad;
  for (const auto &l : testsupport::lines_of(r.out + r.err))
    if (l.rfind("Line ", 0) == 0 || l.find("Failed to read or parse") != std::string::npos) bad += l + "\n";
  return bad;
}

}  // namespace

// Compares the whole written file with a stored copy, so a change in key order or spacing fails
// too. The comparison needs no outside program; the parse by wpa_supplicant comes on top where it
// is installed.
TEST(SupplicantConf, GoldenFilesReadByWpaSupplicant) {
  struct Case {
    const char *name;
    KV settings;
    int adhoc;
  } cases[] = {
      {"sup_psk2", {{"wlan0_akm", "psk2"}, {"wlan0_ssid", "home net"}, {"wlan0_wpa_psk", "0123456789"},
                    {"wlan0_net_mode", "mixed"}, {"wlan0_channelbw", "20"}, {"wlan0_ccmp", "1"},
                    {"wlan0_bssid", "02:00:00:00:00:0a"}, {"wlan0_bgscan_mode", "learn"}}, 0},
      {"sup_psk_raw", {{"wlan0_akm", "psk psk2"}, {"wlan0_ssid", "x"}, {"wlan0_crypto", "tkip+aes"},
                       {"wlan0_wpa_psk", std::string(64, 'a')}, {"wlan0_net_mode", "bg-mixed"}}, 0},
      {"sup_eap", {{"wlan0_akm", "peap tls wpa2"}, {"wlan0_ssid", "corp"}, {"wlan0_ccmp", "1"},
                   {"wlan0_tls8021xuser", "alice"}, {"wlan0_tls8021xpasswd", "keypass"},
                   {"wlan0_tls8021xca", "CA"}, {"wlan0_tls8021xpem", "PEM"}, {"wlan0_tls8021xprv", "PRV"},
                   {"wlan0_peap8021xuser", "bob"}, {"wlan0_peap8021xpasswd", "pw \"q\""},
                   {"wlan0_peap8021xphase2", "auth=MSCHAPV2"}, {"wlan0_shortgi", "0"}}, 0},
      {"sup_open", {{"wlan0_ssid", "cafe"}, {"wlan0_net_mode", "ng-only"}, {"wlan0_channelbw", "20"}}, 0},
      {"sup_wep", {{"wlan0_akm", "wep"}, {"wlan0_ssid", "old"}, {"wlan0_key1", "abcde"},
                   {"wlan0_key3", "0123456789abcdef0123456789"}, {"wlan0_key", "3"}, {"wlan0_authmode", "shared"}}, 0},
      {"sup_mesh", {{"wlan0_mode", "mesh"}, {"wlan0_akm", "psk2"}, {"wlan0_ssid", "mesh"}, {"wlan0_wpa_psk", "meshpass1"},
                    {"wlan0_channel", "5180"}, {"wlan0_channelbw", "80"}, {"wlan0_net_mode", "ac-only"},
                    {"wlan0_ccmp", "1"}}, 0},
      {"sup_adhoc", {{"wlan0_mode", "infra"}, {"wlan0_ssid", "cell"}, {"wlan0_channel", "2437"},
                     {"wlan0_cellid", "02:00:00:00:00:cc"}}, 1},
  };
  // Goes false as soon as one case could not be parsed, which turns the result into a skip after
  // the cases are through.
  bool parsed = true;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.write("/etc/board", "virtual\nradio mac80211_hwsim 2g 5g ac\n");
    fill(sb, c.settings);
    write_supplicant_conf("wlan0", c.adhoc);
    // The fallback text makes a missing file show up as an ordinary mismatch. The golden file
    // below has a different one, so two missing files cannot compare equal.
    std::string text = sb.read("/tmp/wlan0_wpa_supplicant.conf").value_or("(no file)");
    // The file can hold pass phrases and WEP keys in clear text, so only its owner may read it.
    EXPECT_EQ(testsupport::file_mode(sb.path("/tmp/wlan0_wpa_supplicant.conf")), "600");
    nvram_reset_for_tests();
    sb.leave();
    const std::string golden = kGolden + c.name + ".conf";
    // With UPDATE_GOLDEN set, the golden file is replaced before it is read back, so the
    // comparison below passes whatever was built. The temporary stream closes at the end of this
    // statement, which is why the new text is complete by then. Look through the changed golden
    // files before keeping them.
    if (std::getenv("UPDATE_GOLDEN")) std::ofstream(golden) << text;
    EXPECT_EQ(text, testsupport::slurp(golden).value_or("(no golden file)"));
    auto verdict = parse_verdict(sb, text);
    if (!verdict) parsed = false;
    else EXPECT_EQ(*verdict, "") << text;
  }
  if (!parsed) GTEST_SKIP() << "golden files compared, not parsed: no wpa_supplicant";
}

// Looks for single lines where a full golden file would say too much. In the mesh case, channel
// 5240 at 80 MHz lies in the block from 5170 to 5250, whose centre is 5210; 5240 is its topmost 20
// MHz channel, so the second half of the 40 MHz pair must lie below, hence HT40-. WEP keys count
// from 1 in the settings and from 0 in the file, so key2 is expected as wep_key1.
TEST(SupplicantConf, EdgeCases) {
  struct Case {
    const char *name;
    KV settings;
    int adhoc;
    // Lines that must be in the text and lines that must not. A list left out is empty and checks
    // nothing.
    std::vector<std::string> want, unwanted;
  } cases[] = {
      {"a pass phrase is quoted, RSN alone", {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "0123456789"}}, 0,
       {"ap_scan=1", "\tproto=RSN", "\tpsk=\"0123456789\""}},
      {"a 20 MHz channel has no HT40", {{"wlan0_akm", "psk2"}, {"wlan0_channelbw", "20"}}, 0, {"\tdisable_ht40=1"}},
      {"40 MHz has", {{"wlan0_akm", "psk2"}, {"wlan0_channelbw", "40"}}, 0, {}, {"\tdisable_ht40=1"}},
      {"a mesh: no ap_scan, mode 5, noscan, no TKIP in the group",
       {{"wlan0_mode", "mesh"}, {"wlan0_akm", "psk2"}, {"wlan0_ccmp", "1"}}, 0,
       {"\tmode=5", "\tnoscan=1", "\tgroup=CCMP"}, {"ap_scan=1", "ap_scan=2"}},
      {"ad-hoc: ap_scan 2, mode 1, the cell", {{"wlan0_cellid", "02:00:00:00:00:cc"}}, 1,
       {"ap_scan=2", "\tmode=1", "\tbssid=02:00:00:00:00:cc"}},
      {"mesh at 5180, 80 MHz below", {{"wlan0_mode", "mesh"}, {"wlan0_channel", "5240"}, {"wlan0_channelbw", "80"}}, 0,
       {"\tvht_center_freq1=5210", "\thtmode=HT40-"}},
      {"learn mode defaults",
       {{"wlan0_akm", "psk2"}, {"wlan0_bgscan_mode", "learn"}, {"wlan0_bgscan_short_int", "0"}}, 0,
       {"\tbgscan=\"learn:30:-45:300:/tmp/wlan0_bgscan.db\""}},
      {"EAP blocks TLS first", {{"wlan0_akm", "peap tls"}}, 0, {"\teap=TLS"}},
      {"WEP without a default key writes no index",
       {{"wlan0_akm", "wep"}, {"wlan0_key2", "abcdefghijklm"}}, 0,
       {"wep_key1=\"abcdefghijklm\""}, {"wep_tx_keyidx=-1"}},
      {"a newline cannot open a second network",
       {{"wlan0_ssid", "x\"\n}\nnetwork={\n\tssid=\"evil"}, {"wlan0_supplicantext", "ok=1\nbad\x01line"}}, 0,
       {"ok=1"}, {"\tssid=\"evil\"", "bad\x01line"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.write("/etc/board", "virtual\nradio mac80211_hwsim 2g 5g ac\n");
    fill(sb, c.settings);
    // Builds the text in memory and does not go through the written file. It reads the settings,
    // so it must come before the reset and leave().
    SupplicantConf conf = build_supplicant_conf("wlan0", c.adhoc);
    nvram_reset_for_tests();
    sb.leave();
    for (const auto &l : c.want) EXPECT_TRUE(has_line(conf.file.text, l)) << "missing " << l << "\n" << conf.file.text;
    for (const auto &l : c.unwanted) EXPECT_FALSE(has_line(conf.file.text, l)) << "has " << l << "\n" << conf.file.text;
    // The case is picked by the start of its name, so renaming it would drop this check without a
    // failure. Its setting lists peap before tls, which shows that the order in the file does not
    // follow the setting.
    if (std::string(c.name).rfind("EAP", 0) == 0) {
      auto tls = conf.file.text.find("eap=TLS"), peap = conf.file.text.find("eap=PEAP");
      EXPECT_LT(tls, peap);
    }
  }
  // A list naming no mode the file serves writes none.
  Sandbox sb;
  // Here wpa2 stands alone, with no EAP method beside it. The build must report it as not known,
  // and the writer must then create no file at all, not an empty one.
  fill(sb, {{"wlan0_akm", "wpa2"}});
  EXPECT_FALSE(build_supplicant_conf("wlan0", 0).known);
  write_supplicant_conf("wlan0", 0);
  EXPECT_FALSE(sb.exists("/tmp/wlan0_wpa_supplicant.conf"));
  nvram_reset_for_tests();
  sb.leave();
}

// A refused pass phrase, WEP key or EAP password reaches the log (and the
// journal) by its length only, never its text.
TEST(SupplicantConf, RefusedSecretsAreNotLogged) {
  // Each secret starts with the marker Xsecret and contains a control character that gets it
  // refused. The WEP key is split into two literals because a hex escape takes in all hex digits
  // that follow: "\x01abcd" would be read as one number.
  const KV cases[] = {
      {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "Xsecret\x01pass"}},
      {{"wlan0_akm", "wep"}, {"wlan0_key1", "Xsecret\x01" "abcd"}, {"wlan0_key", "1"}},
      {{"wlan0_akm", "peap wpa2"}, {"wlan0_peap8021xuser", "bob"}, {"wlan0_peap8021xpasswd", "Xsecret\nx"}},
      {{"wlan0_akm", "ttls wpa2"}, {"wlan0_ttls8021xpasswd", "Xsecret\x1b"}},
      {{"wlan0_akm", "leap wpa2"}, {"wlan0_leap8021xpasswd", "Xsecret\r"}},
      {{"wlan0_akm", "tls wpa2"}, {"wlan0_tls8021xprv", "PRV"}, {"wlan0_tls8021xpasswd", "Xsecret\x7f"}},
  };
  for (const auto &c : cases) {
    // The name of the last setting labels the case; its value is kept out of the trace, as it may
    // be the secret.
    SCOPED_TRACE(c.back().first);
    Sandbox sb;
    sb.write("/etc/board", "virtual\nradio mac80211_hwsim 2g 5g ac\n");
    fill(sb, c);
    // Clears what storing the settings may have journaled, so the search below sees only what the
    // build itself logs.
    sb.clear_journal();
    SupplicantConf conf = build_supplicant_conf("wlan0", 0);
    nvram_reset_for_tests();
    sb.leave();
    EXPECT_EQ(conf.file.text.find("Xsecret"), std::string::npos) << conf.file.text;
    // Makes sure that something was refused. Otherwise a build that ignored the setting would pass
    // the searches for the marker.
    ASSERT_FALSE(conf.file.left_out.empty());
    for (const auto &l : conf.file.left_out) EXPECT_EQ(l.find("Xsecret"), std::string::npos) << l;
    // At least one journal line must say "not shown"; an empty journal would also be free of the
    // marker, but would mean the refusal went unreported.
    bool logged = false;
    for (const auto &line : sb.journal()) {
      EXPECT_EQ(line.find("Xsecret"), std::string::npos) << line;
      logged = logged || line.find("not shown") != std::string::npos;
    }
    EXPECT_TRUE(logged) << "refusal not logged";
  }
}

// The CA and the private key are given as text in the settings and must end up as files in a
// directory of the interface's own. That directory is closed to other users, the key file as well,
// and the contents must match to the last newline.
TEST(SupplicantConf, CertificatesArePrivate) {
  Sandbox sb;
  sb.write("/etc/board", "virtual\nradio ath9k 2g\n");
  fill(sb, {{"wlan0_akm", "tls"}, {"wlan0_tls8021xca", "CA\n"}, {"wlan0_tls8021xprv", "KEY\n"}});
  write_supplicant_conf("wlan0", 0);
  nvram_reset_for_tests();
  sb.leave();
  EXPECT_EQ(testsupport::file_mode(sb.path("/tmp/wlan0")), "700");
  EXPECT_EQ(testsupport::file_mode(sb.path("/tmp/wlan0/user.prv")), "600");
  EXPECT_EQ(sb.read("/tmp/wlan0/user.prv").value_or(""), "KEY\n");
  EXPECT_EQ(sb.read("/tmp/wlan0/ca.pem").value_or(""), "CA\n");
}

// Runs the supplicant tool as the service binary, with an interface and an optional SSID that wins
// over the stored one. Default key 3 is expected as index 2; the five-character key is quoted and
// the ten hex digits are not. In the EAP case bridgesif puts wlan0 in br5, yet the daemon must be
// given br0, the value of lan_ifname.
TEST(SupplicantTool, OlderDriverFamily) {
  struct Case {
    const char *name;
    KV settings;
    std::vector<std::string> args;
    std::vector<std::string> want;  // file lines
    std::string daemon;
    // Compared for equality below, so false means that the hostroaming command must be absent.
    bool roaming;
  } cases[] = {
      {"a pass phrase, the SSID from the command line",
       {{"wlan0_akm", "psk"}, {"wlan0_ssid", "stored"}, {"wlan0_wpa_psk", "secret123"}, {"wlan0_crypto", "aes"}},
       {"wlan0", "given"},
       {"\tssid=\"given\"", "\tproto=WPA", "\tpairwise=CCMP", "\tgroup=CCMP TKIP"},
       "daemon wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -B -Dwext -iwlan0 -c /tmp/wlan0_wpa_supplicant.conf",
       false},
      {"WEP keys 1 and 3, the third sends",
       {{"wlan0_akm", "wep"}, {"wlan0_ssid", "w"}, {"wlan0_key1", "abcde"}, {"wlan0_key3", "0123456789"},
        {"wlan0_key", "3"}, {"wlan0_wpa_debug", "2"}},
       {"wlan0"},
       {"wep_key0=\"abcde\"", "wep_key2=0123456789", "wep_tx_keyidx=2", "auth_alg=OPEN"},
       "daemon wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -Bdds -Dwext -iwlan0 -c "
       "/tmp/wlan0_wpa_supplicant.conf",
       false},
      {"EAP on a bridged WDS station uses the LAN bridge",
       {{"wlan0_akm", "ttls wpa2"}, {"wlan0_ssid", "corp"}, {"wlan0_mode", "wdssta"}, {"wlan0_bridged", "1"},
        {"lan_ifname", "br0"}, {"bridgesif", "br5>wlan0>10"}},
       {"wlan0"},
       {"\teap=TTLS"},
       "daemon wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -b br0 -B -Dwext -iwlan0 -c "
       "/tmp/wlan0_wpa_supplicant.conf",
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.write("/etc/board", "virtual\nradio legacy 2g\n");
    fill(sb, c.settings);
    // The service is a process of its own, so the settings must be in the sandbox and this process
    // out of it before the tool is started.
    nvram_reset_for_tests();
    sb.leave();
    std::vector<std::string> args = {"supplicant", "main"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(sb.service(args).status, 0);
    std::string text = sb.read("/tmp/wlan0_wpa_supplicant.conf").value_or("(no file)");
    for (const auto &l : c.want) EXPECT_TRUE(has_line(text, l)) << "missing " << l << "\n" << text;
    // Comparing the whole list also fails on a second daemon line, not only on a wrong one.
    EXPECT_EQ(sb.journal_starting("daemon"), std::vector<std::string>{c.daemon});
    EXPECT_EQ(sb.journaled("run iwpriv wlan0 hostroaming 2"), c.roaming);
    // Without wpa_supplicant the parse is left out and the test still passes on its other checks.
    if (auto verdict = parse_verdict(sb, text)) {
      EXPECT_EQ(*verdict, "") << text;
    }
  }
  Sandbox sb;
  // Called without an interface the tool must fail, and so it must for a name with a path in it,
  // since the name becomes part of file names under /tmp and /var/run. A result of -1 appears as
  // 255 in an eight-bit exit status.
  EXPECT_EQ(sb.service({"supplicant", "main"}).status, 255);
  EXPECT_EQ(sb.service({"supplicant", "main", "../x"}).status, 255);
}
