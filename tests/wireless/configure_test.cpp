// The wireless configuration driver and the per-radio set-up through the
// real service binary in a sandbox root: boards with one, two and three
// described radios, checked from the journal of what configurewifi would do.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/nvram.h"
#include "platform/nvram_internal.h"
#include "tests/support/sandbox.h"

namespace {

using testsupport::Sandbox;
using Lines = std::vector<std::string>;
using KV = std::vector<std::pair<std::string, std::string>>;

// Board text for /etc/board. The tx=3 and rx=2 of this radio are the masks that AntennasAreMasks
// expects its settings to be cut to.
constexpr const char *kOne = "virtual\nradio ath9k 2g 5g tx=3 rx=2 atf\n";
// With no phy= given, the tests below expect wlan0 on phy0 and wlan1 on phy1.
constexpr const char *kTwo = "virtual\nradio ath9k 2g\nradio ath10k 5g ac\n";
// Phy indexes that are not the radio numbers.
constexpr const char *kThree = "virtual\nradio ath9k 2g phy=4\nradio ath9k 5g phy=2\nradio mt76 5g ac phy=0\n";

// Points this process's store at the sandbox (settings are set directly:
// much faster than a program run per key).
void enter(Sandbox &sb) {
  // Every call needs a later sb.leave() before the service program is run or the journal is read.
  // The reset comes after the switch, so that what this process held of an earlier sandbox's store
  // is not carried into this one.
  sb.enter();
  nvram_reset_for_tests();
}

// Runs `service configurewifi start` on a board with settings; the journal.
Lines configure(Sandbox &sb, const char *board, const KV &settings, const Lines &procs = {}) {
  sb.write("/etc/board", board);
  enter(sb);
  // Set before the loop, so a test can still name another bridge. The br0 in the expected lines
  // comes from here.
  nvram_set("lan_ifname", "br0");
  for (const auto &[k, v] : settings) nvram_set(k.c_str(), v.c_str());
  // All settings are stored and the sandbox is left before the service starts, since the service
  // is a program of its own that reads them from the sandbox.
  sb.leave();
  if (!procs.empty()) sb.set_procs(procs);
  // A failing exit status is reported but does not stop the helper: the journal is returned all
  // the same, and the caller's checks then show how far the run came.
  EXPECT_EQ(sb.service({"configurewifi", "start"}).status, 0);
  return sb.journal();
}

// Keeps the journal's order, so callers can compare sequences as well as contents. It is a plain
// prefix match: "ifconfig wds0.1" would also pick up a line for wds0.10.
Lines starting(const Lines &lines, const std::string &prefix) {
  Lines out;
  for (const auto &l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// The whole line must be equal. A command with one more argument does not count, which is why the
// expected strings are spelled out in full.
bool has(const Lines &lines, const std::string &line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Index of the first line equal to line, or -1.
long at(const Lines &lines, const std::string &line) {
  // Only the first match is found. When a command is journaled twice, as the regulatory domain is,
  // an order check built on this speaks of the first time.
  auto it = std::find(lines.begin(), lines.end(), line);
  return it == lines.end() ? -1 : it - lines.begin();
}

}  // namespace

TEST(ConfigureWifi, NoRadios) {
  Sandbox sb;
  // The board text names no radio at all, and the sandbox lists one running process, so that the
  // kill of it has something to find.
  Lines j = configure(sb, "virtual\n", {}, {"roaming_daemon 77"});
  EXPECT_TRUE(starting(j, "run iw").empty());
  EXPECT_TRUE(has(j, "kill roaming_daemon 9"));
  EXPECT_TRUE(has(j, "run " STAGING_BINDIR "/startservice resetleds -f"));
  // These two writes are expected although the board has no radio: they do not depend on one being
  // described. With sfe unset the redirect value is 0; the next test sets sfe to 3 and expects 1.
  EXPECT_TRUE(has(j, "write /sys/kernel/debug/ieee80211/phy2/ath11k/ext_rx_stats 1"));
  EXPECT_TRUE(has(j, "write /proc/sys/dev/nss/general/redirect 0"));
}

TEST(ConfigureWifi, OrderRegulatoryAndPower) {
  Sandbox sb;
  // Only wlan2 has a power of its own. iw takes hundredths of a dBm, so 20 becomes 2000, while the
  // two radios without a setting are expected at 1600.
  Lines j = configure(sb, kThree, {{"wlan2_txpwrdbm", "20"}, {"sfe", "3"}});
  // Radios from the highest number down, each on its own phy.
  long w2 = at(j, "run iw phy phy0 interface add wlan2 type managed");
  long w1 = at(j, "run iw phy phy2 interface add wlan1 type managed");
  long w0 = at(j, "run iw phy phy4 interface add wlan0 type managed");
  // With w2 known to be 0 or more, the two comparisons below also prove that the other lines
  // exist: a missing line has index -1, which cannot be greater than w2.
  ASSERT_GE(w2, 0);
  EXPECT_LT(w2, w1);
  EXPECT_LT(w1, w0);
  // The domain before and after the radios; unset is the United States.
  EXPECT_EQ(starting(j, "run iw reg"), (Lines{"run iw reg set 00", "run iw reg set US", "run iw reg set 00",
                                              "run iw reg set US"}));
  // The first "reg set US" must come before the first interface is created, and wlan2 is the first
  // one.
  EXPECT_LT(at(j, "run iw reg set US"), w2);
  // The final power step in radio order, on each radio's own phy.
  Lines power = starting(j, "run iw phy");
  // Leaves only the txpower lines of the per-phy commands; the lines that create interfaces share
  // the same prefix.
  power.erase(std::remove_if(power.begin(), power.end(),
                             [](const std::string &l) { return l.find("txpower") == std::string::npos; }),
              power.end());
  // Only the last three lines are compared, so power commands from the set-up of the single radios
  // do not disturb the check. The order here is wlan0, wlan1, wlan2, the reverse of the order in
  // which the interfaces were created.
  EXPECT_EQ(Lines(power.end() - 3, power.end()),
            (Lines{"run iw phy phy4 set txpower fixed 1600", "run iw phy phy2 set txpower fixed 1600",
                   "run iw phy phy0 set txpower fixed 2000"}));
  // The same power is also set on the interface itself, not only on its phy.
  EXPECT_TRUE(has(j, "run iw dev wlan2 set txpower fixed 2000"));
  EXPECT_TRUE(has(j, "write /proc/sys/dev/nss/general/redirect 1"));
  // Each radio leaves a marker file under its radio number, not under its phy index.
  for (int n = 0; n < 3; ++n) EXPECT_TRUE(sb.exists("/tmp/wlan" + std::to_string(n) + "_configured"));
}

TEST(ConfigureWifi, CountryNames) {
  // ATLANTIS is no known country and ends as DE. That differs from an unset key, which the test
  // above expects to end as US.
  const std::pair<const char *, const char *> cases[] = {{"GERMANY", "DE"}, {"JAPAN", "JP"}, {"ATLANTIS", "DE"}};
  for (const auto &[name, code] : cases) {
    SCOPED_TRACE(name);
    Sandbox sb;
    Lines j = configure(sb, kOne, {{"wlan0_regdomain", name}});
    EXPECT_EQ(starting(j, "run iw reg"), (Lines{"run iw reg set 00", std::string("run iw reg set ") + code,
                                                "run iw reg set 00", std::string("run iw reg set ") + code}));
  }
  // A board whose only radio is of the older driver family sets no domain.
  Sandbox sb;
  // The missing domain must not come from a set-up that broke off, so the marker file of the radio
  // is checked as well.
  Lines j = configure(sb, "virtual\nradio legacy 2g\n", {});
  EXPECT_TRUE(starting(j, "run iw reg").empty());
  EXPECT_TRUE(sb.exists("/tmp/wlan0_configured"));
}

TEST(ConfigureWifi, NarrowChannelsDebugAndDriverExtras) {
  // The second column is what must reach the chanbw file: 10 and 5 pass unchanged, 40 is written
  // as 20 and an empty setting as 2.
  struct Case {
    const char *bw;
    const char *chanbw;
  } cases[] = {{"10", "10"}, {"5", "5"}, {"40", "20"}, {"", "2"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bw);
    Sandbox sb;
    Lines j = configure(sb, kOne, {{"wlan0_channelbw", c.bw}, {"wlan0_atf", "0"}, {"wlan0_intmit", "0"}});
    EXPECT_TRUE(has(j, std::string("write /sys/kernel/debug/ieee80211/phy0/ath9k/chanbw ") + c.chanbw));
    // The two settings of 0 must be written out as 0, not just left alone: airtime_flags follows
    // wlan0_atf and ani follows wlan0_intmit.
    EXPECT_TRUE(has(j, "write /sys/kernel/debug/ieee80211/phy0/airtime_flags 0"));
    EXPECT_TRUE(has(j, "write /sys/kernel/debug/ieee80211/phy0/ath9k/ani 0"));
  }
}

TEST(ConfigureWifi, StationDaemons) {
  // The part that all supplicant lines for wlan0 share. The options that vary (-b, the debug
  // level, -H) come after the pid file, so each case appends its own ending. The supplicant of a
  // virtual interface has no -P and is spelled out in full.
  const std::string sup = "daemon wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid ";
  const std::string hostapd = "daemon hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf";
  // daemons is the complete list in the order of starting. A station radio with access points
  // starts hostapd first and hands the supplicant one interface with -H: wlan0.2 when it is an
  // access point, but wlan0.1 once wlan0.2 is disabled, even though wlan0.1 is itself in mode sta.
  // A mesh radio starts them the other way round, and its supplicant gets no -H. For the
  // supplicant only a bridged key of exactly 1 gives -b br0; an unset key gives nothing.
  struct Case {
    const char *name;
    KV settings;
    Lines daemons;
  } cases[] = {
      {"a station alone", {{"wlan0_mode", "sta"}},
       {sup + "-B -Dnl80211 -iwlan0 -c /tmp/wlan0_wpa_supplicant.conf"}},
      {"debug level 2", {{"wlan0_mode", "sta"}, {"wlan0_wpa_debug", "2"}},
       {sup + "-Bdds -Dnl80211 -iwlan0 -c /tmp/wlan0_wpa_supplicant.conf"}},
      {"the access point among the virtual interfaces is the companion",
       {{"wlan0_mode", "sta"}, {"wlan0_vifs", "wlan0.1 wlan0.2"}, {"wlan0.1_mode", "sta"}, {"wlan0.2_mode", "ap"}},
       {hostapd, sup + "-B -Dnl80211 -iwlan0 -H /var/run/hostapd/wlan0.2 -c /tmp/wlan0_wpa_supplicant.conf"}},
      {"a disabled access point leaves the last enabled one",
       {{"wlan0_mode", "sta"}, {"wlan0_vifs", "wlan0.1 wlan0.2"}, {"wlan0.1_mode", "sta"}, {"wlan0.2_mode", "ap"},
        {"wlan0.2_net_mode", "disabled"}},
       {hostapd, sup + "-B -Dnl80211 -iwlan0 -H /var/run/hostapd/wlan0.1 -c /tmp/wlan0_wpa_supplicant.conf"}},
      {"ad-hoc TDMA alone starts nothing", {{"wlan0_mode", "tdma"}}, {}},
      {"a bridged client bridge", {{"wlan0_mode", "wet"}, {"wlan0_bridged", "1"}},
       {sup + "-b br0 -B -Dnl80211 -iwlan0 -c /tmp/wlan0_wpa_supplicant.conf"}},
      {"an unset bridged key is not 1 for the supplicant", {{"wlan0_mode", "wet"}},
       {sup + "-B -Dnl80211 -iwlan0 -c /tmp/wlan0_wpa_supplicant.conf"}},
      {"a mesh radio with a companion starts hostapd after its supplicant",
       {{"wlan0_mode", "mesh"}, {"wlan0_bridged", "1"}, {"wlan0_vifs", "wlan0.1"}, {"wlan0_channel", "2412"}},
       {sup + "-b br0 -B -Dnl80211 -iwlan0 -c /tmp/wlan0_wpa_supplicant.conf", hostapd}},
      {"an access point radio", {{"wlan0_mode", "ap"}}, {hostapd}},
      {"a mesh virtual interface gets its own supplicant",
       {{"wlan0_vifs", "wlan0.1"}, {"wlan0.1_mode", "mesh"}, {"wlan0.1_bridged", "1"}, {"wlan0.1_ssid", "m"}},
       {hostapd, "daemon wpa_supplicant -b br0 -B -Dnl80211 -iwlan0.1 -c /tmp/wlan0.1_wpa_supplicant.conf"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    // The lists are compared as a whole, so one daemon too many or two in the wrong order fails,
    // and the empty list of the TDMA case means that no daemon may start.
    EXPECT_EQ(starting(configure(sb, kOne, c.settings), "daemon"), c.daemons);
  }
}

TEST(ConfigureWifi, BridgingAndOwnAddresses) {
  Sandbox sb;
  // wlan0 is assigned to br2 by bridgesif, wlan0.1 is unbridged with an address, wlan0.2 is a
  // station, and wlan1 is unbridged with an address broken by a newline. The word ../x stands in
  // the interface list to be turned away.
  Lines j = configure(sb, kTwo,
                      {{"wlan0_vifs", "wlan0.1 wlan0.2 ../x"}, {"wlan0.1_bridged", "0"}, {"wlan0.1_ipaddr", "10.0.0.1"},
                       {"wlan0.1_netmask", "255.255.255.0"}, {"wlan0.2_mode", "sta"}, {"wlan1_mode", "sta"},
                       {"wlan1_bridged", "0"}, {"wlan1_ipaddr", "10.1.0.1\nx"}, {"wlan1_netmask", "255.0.0.0"},
                       {"bridgesif", "br2>wlan0>10"}});
  EXPECT_TRUE(has(j, "bridge addif br2 wlan0"));
  EXPECT_TRUE(has(j, "mtu wlan0.1 1500"));
  // With bridged at 0 the interface gets its own address and netmask in one command, the way the
  // next test expects it for WDS links too.
  EXPECT_TRUE(has(j, "ifconfig wlan0.1 4163 10.0.0.1 255.255.255.0"));
  EXPECT_TRUE(starting(j, "ifconfig wlan0.2").empty());  // a station is left to its supplicant
  EXPECT_TRUE(starting(j, "ifconfig wlan1 4163").empty());  // not an address: left without one
  // The refused address costs wlan1 only the address; the rest of its set-up still takes place.
  EXPECT_TRUE(has(j, "txqueuelen wlan1 1000"));
  // The bad word is skipped and logged, while wlan0.1 before it is still configured.
  EXPECT_TRUE(has(j, "log wireless '../x is not an interface name, left out'"));
  // A bridged key of 0 must keep the interface out of the LAN bridge, even though its own address
  // was refused.
  EXPECT_TRUE(starting(j, "bridge addif br0 wlan1").empty());
}

TEST(ConfigureWifi, SecondaryBridgeAndWdsLinks) {
  Sandbox sb;
  // Three links: the first of kind 2, which needs br1, the second of kind 1 with address and peer,
  // the third of kind 1 with a peer that is no MAC address.
  Lines j = configure(sb, kOne,
                      {{"wlan0_mode", "ap"}, {"wlan0_wds1_if", "wds0.1"}, {"wlan0_wds1_enable", "2"}, {"wlan0_wds2_if", "wds0.2"},
                       {"wlan0_wds2_enable", "1"}, {"wlan0_wds2_ipaddr", "10.9.0.1"}, {"wlan0_wds2_netmask", "255.255.255.252"},
                       {"wlan0_wds2_hwaddr", "02:00:00:00:00:99"}, {"wlan0_wds3_if", "wds0.3"}, {"wlan0_wds3_enable", "1"},
                       {"wlan0_wds3_hwaddr", "not-a-mac"}});
  // Without br1 a link of kind 2 stays down.
  EXPECT_EQ(starting(j, "ifconfig wds0.1"), (Lines{"ifconfig wds0.1 0"}));
  // br1_enable is unset here, so br1 must not be created just because a link asks for it.
  EXPECT_TRUE(starting(j, "bridge addbr br1").empty());
  EXPECT_TRUE(has(j, "run iw phy phy0 interface add wds0.2 type wds"));
  EXPECT_TRUE(has(j, "run iw dev wds0.2 set peer 02:00:00:00:00:99"));
  EXPECT_TRUE(has(j, "ifconfig wds0.2 4163 10.9.0.1 255.255.255.252"));
  // Without a valid peer address no iw command may be run on the link at all.
  EXPECT_TRUE(starting(j, "run iw dev wds0.3").empty());
  // The service stored its defaults from its own process, so this process has to enter the sandbox
  // again to read them. Link 10 has its default although the test named only links 1 to 3.
  enter(sb);
  EXPECT_STREQ(nvram_safe_get("wlan0_br1_ipaddr"), "0.0.0.0");
  EXPECT_STREQ(nvram_safe_get("wlan0_wds10_enable"), "0");
  sb.leave();

  Sandbox sb2;
  Lines j2 = configure(sb2, kOne,
                       {{"wlan0_br1_enable", "1"}, {"wlan0_br1_ipaddr", "10.8.0.1"}, {"wlan0_wds1_if", "wds0.1"},
                        {"wlan0_wds1_enable", "2"}});
  EXPECT_TRUE(has(j2, "bridge addbr br1"));
  EXPECT_TRUE(has(j2, "ifconfig br1 4163 10.8.0.1 255.255.255.0"));
  EXPECT_TRUE(has(j2, "bridge addif br1 wds0.1"));
}

TEST(ConfigureSingle, InterfaceTypes) {
  // The centre of a wide channel is worked out from the primary. At 80 MHz the block from 5180 to
  // 5240 has its middle at 5180 + 30 = 5210; at 160 MHz the block from 5500 to 5640 has it at 5500
  // + 70 = 5570. A mesh name with a blank must arrive quoted as one argument. A secured mesh is
  // created without mesh_id, because the supplicant does the joining.
  struct Case {
    const char *name;
    KV settings;
    Lines iw;  // the lines that must be journaled
  } cases[] = {
      {"WDS station", {{"wlan0_mode", "wdssta"}},
       {"run iw phy phy0 interface add wlan0 type managed 4addr on mtikwds off"}},
      {"WDS station for the other kind of peer", {{"wlan0_mode", "wdssta_mtik"}},
       {"run iw phy phy0 interface add wlan0 type managed 4addr on mtikwds on"}},
      {"distance 0 is automatic", {{"wlan0_distance", "0"}}, {"run iw phy phy0 set distance auto"}},
      {"distance", {{"wlan0_distance", "2000"}}, {"run iw phy phy0 set distance 2000"}},
      {"compression", {{"wlan0_fc", "3"}}, {"run iw dev wlan0 set compr lz4 512"}},
      {"mesh at 80 MHz gets its centre",
       {{"wlan0_mode", "mesh"}, {"wlan0_net_mode", "mixed"}, {"wlan0_channel", "5180"}, {"wlan0_channelbw", "80"},
        {"wlan0_ssid", "mesh one"}},
       {"run iw phy phy0 interface add wlan0 type mp mesh_id 'mesh one'", "run iw dev wlan0 set freq 5180 80MHz 5210"}},
      {"a secured mesh is joined by its supplicant",
       {{"wlan0_mode", "mesh"}, {"wlan0_akm", "psk2"}, {"wlan0_channel", "2412"}},
       {"run iw phy phy0 interface add wlan0 type mp", "run iw dev wlan0 set freq 2412 NOHT"}},
      {"40 MHz below by default",
       {{"wlan0_mode", "mesh"}, {"wlan0_net_mode", "ng-only"}, {"wlan0_channel", "2462"}, {"wlan0_channelbw", "40"},
        {"wlan0_ssid", "m"}},
       {"run iw dev wlan0 set freq 2462 HT40-"}},
      {"ad-hoc at 20 MHz",
       {{"wlan0_mode", "infra"}, {"wlan0_net_mode", "mixed"}, {"wlan0_channel", "2437"}, {"wlan0_ssid", "cell"}},
       {"run iw phy phy0 interface add wlan0 type ibss", "ifconfig wlan0 4163",
        "run iw dev wlan0 ibss join cell 2437 HT20"}},
      {"ad-hoc at 160 MHz",
       {{"wlan0_mode", "infra"}, {"wlan0_net_mode", "ac-only"}, {"wlan0_channel", "5500"}, {"wlan0_channelbw", "160"},
        {"wlan0_ssid", "cell"}},
       {"run iw dev wlan0 ibss join cell 5500 160MHz 5570"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    Lines j = configure(sb, kOne, c.settings);
    // Only the presence of each line is checked, neither its place nor what else was run. On
    // failure the iw lines of the journal are printed beside the missing one.
    for (const auto &l : c.iw) EXPECT_TRUE(has(j, l)) << l << "\n" << testing::PrintToString(starting(j, "run iw"));
  }
}

TEST(ConfigureSingle, RefusedValues) {
  Sandbox sb;
  // Two kinds of bad value are mixed here. A bad channel or network name leaves the command out,
  // because there is no sensible replacement; a bad distance, threshold or power is replaced by
  // the default.
  Lines j = configure(sb, kTwo,
                      {{"wlan0_mode", "infra"}, {"wlan0_channel", "2437; reboot"}, {"wlan0_ssid", "cell"},
                       {"wlan1_mode", "mesh"}, {"wlan1_ssid", "two\nlines"}, {"wlan1_channel", "5180"},
                       {"wlan0_distance", "far"}, {"wlan0_fc", "1"}, {"wlan0_fc_th", "-x"}, {"wlan0_txpwrdbm", "9e9"}});
  // Mode and name of the cell are fine; the bad channel alone must prevent the join.
  EXPECT_TRUE(starting(j, "run iw dev wlan0 ibss").empty());
  // The newline in the name stops the creation of the mesh interface itself, not only the joining.
  EXPECT_TRUE(starting(j, "run iw phy phy1 interface add wlan1").empty());
  // "far" ends as 500, "-x" as 512 and "9e9" as 1600, the same power an unset key gives.
  EXPECT_TRUE(has(j, "run iw phy phy0 set distance 500"));
  EXPECT_TRUE(has(j, "run iw dev wlan0 set compr lzo 512"));
  EXPECT_TRUE(has(j, "run iw dev wlan0 set txpower fixed 1600"));
}

TEST(ConfigureSingle, DisabledRadioOnlyPutsItsLedOut) {
  Sandbox sb("router");
  // The board needs a described LED for this check, so it uses the router board in place of the
  // virtual one.
  Lines j = configure(sb, "router\nradio ath9k 2g\n", {{"wlan0_net_mode", "disabled"}});
  // For this LED the value 1 means out and 0 means lit, so 11 1 must appear and 11 0 must not.
  EXPECT_TRUE(has(j, "led 11 1"));
  EXPECT_FALSE(has(j, "led 11 0"));
  EXPECT_TRUE(starting(j, "run iw phy phy0 interface").empty());
  EXPECT_TRUE(starting(j, "run iw phy phy0 set txpower").size() == 1u);  // the driver's final step only
  // A disabled radio still counts as configured: the marker is written even though no interface
  // was created.
  EXPECT_TRUE(sb.exists("/tmp/wlan0_configured"));
}

TEST(ConfigureSingle, AntennasAreMasks) {
  // The radio has tx=3 and rx=2. A setting is cut to the bits the radio has: 7 and 7 become 3 and
  // 2. If no bit is left, as with a receive setting of 1 against the mask 2, the full mask is
  // used, and an empty setting gets the full mask too.
  struct Case {
    const char *tx, *rx;
    const char *set;
    const char *keys_tx, *keys_rx;
  } cases[] = {
      {"7", "7", "run iw phy phy0 set antenna 3 2", "3", "2"},
      {"1", "2", "run iw phy phy0 set antenna 1 2", "1", "2"},
      // 1 is below 2 as a number, but names an antenna the receiver lacks.
      {"3", "1", "run iw phy phy0 set antenna 3 2", "3", "2"},
      {"", "", "run iw phy phy0 set antenna 3 2", "3", "2"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.tx) + "/" + c.rx);
    Sandbox sb;
    Lines j = configure(sb, kOne, {{"wlan0_txantenna", c.tx}, {"wlan0_rxantenna", c.rx}});
    EXPECT_TRUE(has(j, c.set));
    // The corrected masks are also written back to the settings, so the store agrees with what the
    // radio was given.
    EXPECT_EQ(sb.get("wlan0_txantenna"), c.keys_tx);
    EXPECT_EQ(sb.get("wlan0_rxantenna"), c.keys_rx);
  }
}

TEST(ConfigureSingle, VirtualInterfacesAndTheFirstBss) {
  // hostapd creates the interfaces of its bss= lines itself, but the one on the interface= line
  // has to exist before. A station radio therefore creates its first enabled access point with iw:
  // with wlan0.1 disabled that is wlan0.2, and wlan0.3 follows as a plain bss= line.
  struct Case {
    const char *name;
    KV settings;
    Lines created;  // iw lines creating virtual interfaces
    Lines bss;      // the interface= and bss= lines of the hostapd file
  } cases[] = {
      {"an access point radio's BSSes are hostapd's",
       {{"wlan0_vifs", "wlan0.1 wlan0.2"}},
       {},
       {"interface=wlan0", "bss=wlan0.1", "bss=wlan0.2"}},
      {"a station radio creates the first enabled one",
       {{"wlan0_mode", "sta"}, {"wlan0_vifs", "wlan0.1 wlan0.2 wlan0.3"}, {"wlan0.1_mode", "disabled"}},
       {"run iw phy phy0 interface add wlan0.2 type managed"},
       {"interface=wlan0.2", "bss=wlan0.3"}},
      // The mesh interface listed first writes no BSS: the access point
      // after it still opens the hostapd file with the radio section.
      {"a mesh interface first",
       {{"wlan0_mode", "sta"}, {"wlan0_vifs", "wlan0.1 wlan0.2"}, {"wlan0.1_mode", "mesh"}, {"wlan0.1_ssid", "m"}},
       {"run iw phy phy0 interface add wlan0.1 type mp mesh_id m",
        "run iw phy phy0 interface add wlan0.2 type managed"},
       {"interface=wlan0.2"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    Lines j = configure(sb, kOne, c.settings);
    Lines created;
    // The prefix ends in the dot, so the line that creates wlan0 itself is not counted.
    for (const auto &l : starting(j, "run iw phy phy0 interface add wlan0."))
      created.push_back(l);
    EXPECT_EQ(created, c.created);
    std::string conf = sb.read("/tmp/wlan0_hostap.conf").value_or("");
    EXPECT_EQ(conf.rfind("driver=nl80211\n", 0), 0u) << conf;  // the radio section comes first
    Lines bss;
    for (const auto &l : testsupport::lines_of(conf))
      if (l.rfind("interface=", 0) == 0 || l.rfind("bss=", 0) == 0) bss.push_back(l);
    // The order counts: the interface= line must come first, and there may be only one of it.
    EXPECT_EQ(bss, c.bss);
  }
}
