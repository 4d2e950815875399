// Radios of the older driver family: configurewifi on a described board
// with such a radio, checked from the journal (its tools are journaled
// only), the rate and mode setters, and its hostapd file read by Debian's
// hostapd with the driver line swapped.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/nvram.h"
#include "platform/nvram_internal.h"
#include "tests/support/netns.h"
#include "tests/support/sandbox.h"
#include "wireless/legacy.h"

namespace {

using testsupport::Sandbox;
using KV = std::vector<std::pair<std::string, std::string>>;

// Gives the sandbox one radio of the legacy family, on 2g, and a wlan0 interface with a fixed
// address. It has to run before the service starts, since configurewifi works from the described
// board.
void board(Sandbox &sb) {
  sb.write("/etc/board", "virtual\nradio legacy 2g\n");
  sb.add_interface("wlan0", "02:00:00:00:00:10");
}

// Each case gets its own sandbox and one run of the service. Values are expected to be mapped, not
// passed through: chanshift -10 becomes channelshift 2 and 7 becomes 0, a distance of 0 or none is
// written as 100000, and wmm 0 beside polling mode still gives wmm 1. Only presence or absence in
// the journal is checked, so neither the order of the lines nor extra ones matter.
TEST(LegacyRadio, ConfigureFromTheJournal) {
  struct Case {
    const char *name;
    KV settings;
    // The empty default lets a case leave this list out.
    std::vector<std::string> want, unwanted = {};
  } cases[] = {
      {"a station without virtual interfaces",
       {{"wlan0_mode", "sta"}, {"wlan0_chanshift", "-10"}, {"wlan0_distance", "0"}},
       {"run wlanconfig wlan0 create wlandev wifi0 wlanmode sta", "run iwpriv wlan0 channelshift 2",
        "write /proc/sys/dev/wifi0/distance 100000", "write /proc/sys/dev/wifi0/dynack_count 20",
        "daemon wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -B -Dwext -iwlan0 -c "
        "/tmp/wlan0_wpa_supplicant.conf"},
       {"run wlanconfig wlan0 create wlandev wifi0 wlanmode sta nosbeacon"}},
      {"an access point with polling mode and a virtual interface",
       {{"wlan0_mode", "ap"}, {"wlan0_pollingmode", "1"}, {"wlan0_wmm", "0"}, {"wlan0_chanshift", "7"},
        {"wlan0_vifs", "wlan0.1"}, {"wlan0.1_mode", "sta"}, {"wlan0_channel", "2437"},
        {"wlan0_ssid", "old ap"}},
       {"run wlanconfig wlan0 create wlandev wifi0 wlanmode ap",
        "run wlanconfig wlan0.1 create wlandev wifi0 wlanmode sta nosbeacon",
        "run iwpriv wlan0 wmm 1", "run iwpriv wlan0 channelshift 0",
        "write /proc/sys/dev/wifi0/distance 100000", "run iwconfig wlan0 freq 2437M",
        "run iwconfig wlan0 essid -- 'old ap'"}},
      {"MAC authentication against RADIUS",
       {{"wlan0_akm", "radius"}, {"wlan0_radius_ipaddr", "127.0.0.1"}, {"wlan0_radius_port", "1812"},
        {"wlan0_radius_key", "k"}},
       {"daemon qix-radauth -n1 wlan0 127.0.0.1 1812 k 1 1 0"}},
      {"a deny list", {{"wlan0_macmode", "deny"}, {"wlan0_maclist", "02:00:00:00:00:01 x;y"}},
       {"run iwpriv wlan0 maccmd 3", "run iwpriv wlan0 maccmd 2",
        "run iwpriv wlan0 addmac 02:00:00:00:00:01"},
       {"run iwpriv wlan0 addmac 'x;y'"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    board(sb);
    sb.set(c.settings);
    ASSERT_EQ(sb.service({"configurewifi", "start"}).status, 0);
    for (const auto &l : c.want) EXPECT_TRUE(sb.journaled(l)) << l;
    for (const auto &l : c.unwanted) EXPECT_FALSE(sb.journaled(l)) << l;
  }
}

// Two interfaces ask for the same minimum rate of 9 and differ in bandwidth. The 20 MHz one has it
// reset to 0 and gets no minrate command, the 10 MHz one keeps it. The mode g-only must turn into
// two commands, mode 3 and pureg 1.
TEST(LegacyRadio, RatesAndModes) {
  Sandbox sb;
  sb.set({{"wlan0_minrate", "9"}, {"wlan0_channelbw", "20"}, {"wlan0_net_mode", "g-only"},
          {"wlan1_minrate", "9"}, {"wlan1_channelbw", "10"}});
  sb.enter();
  // The setters run in the test process itself, not in the service binary, so they have to be
  // called between enter() and leave().
  nvram_reset_for_tests();
  set_legacy_rates("wlan0", "wlan0");
  set_legacy_rates("wlan1", "wlan1");
  set_legacy_mode("wlan0", "wlan0");
  EXPECT_STREQ(nvram_safe_get("wlan0_minrate"), "0");  // reset at 20 MHz without XR
  EXPECT_STREQ(nvram_safe_get("wlan1_minrate"), "9");  // kept at 10 MHz
  nvram_reset_for_tests();
  sb.leave();
  EXPECT_FALSE(sb.journaled("run iwpriv wlan0 minrate 9"));
  EXPECT_TRUE(sb.journaled("run iwpriv wlan1 minrate 9"));
  EXPECT_TRUE(sb.journaled("run iwpriv wlan0 mode 3"));
  EXPECT_TRUE(sb.journaled("run iwpriv wlan0 pureg 1"));
}

TEST(LegacyRadio, HostapdFilePassesHostapd) {
  const std::pair<const char *, KV> cases[] = {
      {"wpa2", {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "correct horse"}, {"wlan0_crypto", "aes"},
                {"wlan0_config", "ssid=old"}}},
      {"wep", {{"wlan0_akm", "wep"}, {"wlan0_key1", "0102030405"}, {"wlan0_key", "1"},
               {"wlan0_bridged", "0"}}},
  };
  // Holds the first obstacle found, in the order program, root, namespaces; empty means hostapd
  // can be run.
  std::string why = testsupport::run_shell("command -v hostapd").status == 0 ? testsupport::need_root() : "no hostapd";
  if (why.empty()) why = testsupport::namespaces_unavailable({"-n"});
  for (const auto &[name, settings] : cases) {
    SCOPED_TRACE(name);
    Sandbox sb;
    sb.set(settings);
    sb.enter();
    nvram_reset_for_tests();
    int led = 0;
    ConfFile f = build_legacy_hostap("wlan0", led);
    nvram_reset_for_tests();
    sb.leave();
    EXPECT_EQ(led, 17);
    ASSERT_EQ(f.text.rfind("interface=wlan0\n", 0), 0u) << f.text;
    // This has to be an ASSERT: the replace below takes the position found, and npos would make it
    // throw.
    ASSERT_NE(f.text.find("\ndriver=madwifi\n"), std::string::npos) << f.text;
    if (!why.empty()) continue;
    // Debian's hostapd has no madwifi driver: nl80211 stands in, and an SSID
    // where the file has none.
    std::string text = f.text;
    // 14 is the length of "driver=madwifi", so the rest of the text stays as built.
    text.replace(text.find("driver=madwifi"), 14, "driver=nl80211");
    if (text.find("\nssid=") == std::string::npos) text += "ssid=old\n";
    sb.write("/tmp/check.conf", text);
    auto r = testsupport::run_in_namespaces(
        {"-n"}, "mount -t tmpfs none /run && exec hostapd -d " + sb.path("/tmp/check.conf") + " 2>&1", {}, 30);
    // The exit status is not looked at; the verdict rests on the output, into which 2>&1 also
    // brings stderr.
    EXPECT_EQ(r.out.find("errors found"), std::string::npos) << r.out;
    // Proves that hostapd got as far as the file. Without it, a run that printed nothing would
    // pass the check above.
    EXPECT_NE(r.out.find("Configuration file:"), std::string::npos) << r.out;
  }
  // Skipping only after the loop keeps the checks on the text itself running for both cases on
  // machines without hostapd.
  if (!why.empty()) GTEST_SKIP() << why;
}

}  // namespace
