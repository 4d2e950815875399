// Driver loading, the wireless teardown, radio switching, the schedule
// program, the security LEDs and the relay daemon, through the real service
// binary in sandbox roots.
#include <gtest/gtest.h>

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

// Stores the values in the sandbox before the service runs. Calls add up: the relay cases call
// this twice and count on the values of the first call outliving the reset in the second.
void settings(Sandbox &sb, const KV &kv) {
  sb.enter();
  nvram_reset_for_tests();
  for (const auto &[k, v] : kv) nvram_set(k.c_str(), v.c_str());
  sb.leave();
}

// Keeps the journal's order, so a test can compare an exact sequence. rfind(p, 0) matches at
// position 0 alone, and the break keeps a line that fits two prefixes from being listed twice.
Lines starting(const Lines &lines, std::initializer_list<const char *> prefixes) {
  Lines out;
  for (const auto &l : lines)
    for (const char *p : prefixes)
      if (l.rfind(p, 0) == 0) {
        out.push_back(l);
        break;
      }
  return out;
}

// The security LEDs of radios 0 and 1.
const std::string kSecurityLeds = "led 17 /sys/class/leds/sec0\nled 18 /sys/class/leds/sec1\n";

// The loads expected at the end of a start, whatever sits in the PCI slot. Two cases differ:
// noath11k stops after hwmon, and a failed compat ends the run before them.
const Lines kTail = {"insmod thermal_sys", "insmod hwmon", "insmod ath11k", "insmod qrtr",
                     "insmod mhi", "insmod qrtr-mhi", "insmod ath11k_pci"};

Lines with_tail(Lines head) {
  head.insert(head.end(), kTail.begin(), kTail.end());
  return head;
}

}  // namespace

TEST(WifiDrivers, ModulesByPciId) {
  // The order counts: the failing compat case takes the first 11 entries, ten modules and then
  // compat itself, since the failed insmod is journaled too. A module added ahead of compat must
  // raise that 11.
  const Lines compression = {"insmod xxhash", "insmod zstd_common", "insmod zstd_compress", "insmod zstd_decompress",
                             "insmod lzo_compress", "insmod lzo_decompress", "insmod lz4_compress",
                             "insmod lz4_decompress", "insmod lzma_compress", "insmod lzma_decompress",
                             "insmod compat", "insmod compat_firmware_class", "insmod cfg80211",
                             "insmod mac80211", "insmod ath"};
  // No phy appears in the sandbox, so both drivers are loaded and unloaded in turn, and then ath
  // is removed as well.
  Lines ath9k = compression;
  ath9k.insert(ath9k.end(), {"insmod ath9k overdrive=0", "rmmod ath9k", "insmod ath9k_htc", "rmmod ath9k_htc",
                             "rmmod ath"});
  Lines no_ath9k = compression;
  no_ath9k.push_back("rmmod ath");
  struct Case {
    const char *name;
    const char *id;  // of slot 0000:00:0a.0
    KV settings;
    Lines fail;
    Lines modules;
  } cases[] = {
      {"no radio on the bus", nullptr, {}, {}, kTail},
      {"no radio, no ath11k", nullptr, {{"noath11k", "1"}}, {}, {"insmod thermal_sys", "insmod hwmon"}},
      {"an 802.11n radio whose drivers add no phy", "0x002a\n", {}, {}, with_tail(ath9k)},
      {"ath9k switched off", "0x0030\n", {{"no_ath9k", "1"}}, {}, with_tail(no_ath9k)},
      {"compat fails: nothing more", "0x0030\n", {}, {"compat"},
       Lines(compression.begin(), compression.begin() + 11)},
      {"a legacy radio with the rate control", "0x0013\n", {}, {},
       with_tail({"insmod ath_hal", "insmod ath_pci ratectl=minstrel", "insmod ath_ahb ratectl=minstrel"})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    // Without an id no device file is written, which stands for an empty bus. The id decides the
    // drivers: 0x002a brings the mac80211 stack, 0x0013 the three ath_hal, ath_pci and ath_ahb
    // loads instead.
    if (c.id) sb.write("/sys/bus/pci/devices/0000:00:0a.0/device", c.id);
    settings(sb, c.settings);
    sb.set_fail(c.fail);
    ASSERT_EQ(sb.service({"wifi_drivers", "start"}).status, 0);
    EXPECT_EQ(starting(sb.journal(), {"insmod", "rmmod"}), c.modules);
    EXPECT_EQ(sb.get("rate_control"), "minstrel");
  }
}

TEST(DeconfigureWifi, RadiosFilesAndInterfaces) {
  Sandbox sb("router");
  // phy=3 ties the second radio to phy3, whose directory below lists wlan1 and wlan1.1. wlan0 is
  // not added, so no interface command is expected for it, though its hostap file must still go.
  sb.write("/etc/board", "router\nradio ath9k 2g\nradio ath9k 5g phy=3\n" + kSecurityLeds);
  for (const char *f : {"/tmp/wlan1_hostap.conf", "/tmp/wlan1_wpa_supplicant.conf", "/tmp/wlan0_hostap.conf",
                        "/tmp/wlan1_configured", "/var/run/ath_x.pid", "/var/run/keep.pid"})
    sb.write(f, "x");
  sb.add_interface("wlan1");
  sb.add_interface("wlan1.1");
  sb.write("/sys/class/ieee80211/phy3/device/net/wlan1/x", "");
  sb.write("/sys/class/ieee80211/phy3/device/net/wlan1.1/x", "");
  settings(sb, {{"lan_ifname", "br0"}});
  sb.set_procs({"hostapd 50", "wpa_supplicant 51", "other 52"});
  ASSERT_EQ(sb.service({"deconfigurewifi", "start"}).status, 0);
  for (const char *f : {"/tmp/wlan1_hostap.conf", "/tmp/wlan1_wpa_supplicant.conf", "/tmp/wlan0_hostap.conf",
                        "/tmp/wlan1_configured", "/var/run/ath_x.pid"})
    EXPECT_FALSE(sb.exists(f)) << f;
  EXPECT_TRUE(sb.exists("/var/run/keep.pid"));
  EXPECT_EQ(sb.procs(), (Lines{"other 52"}));
  Lines j = sb.journal();
  // The value 1 turns a security LED off; the LED cases further down light one with 0. 17 belongs
  // to radio 0 and 18 to radio 1, so the writes go radio by radio.
  EXPECT_EQ(starting(j, {"led"}), (Lines{"led 17 1", "led 11 1", "led 18 1", "led 12 1"}));
  // An interface leaves the bridge, goes down and is then deleted, and wlan1 is finished before
  // wlan1.1 begins.
  EXPECT_EQ(starting(j, {"bridge", "ifconfig", "run iw"}),
            (Lines{"bridge delif br0 wlan1", "ifconfig wlan1 0", "run iw wlan1 del", "bridge delif br0 wlan1.1",
                   "ifconfig wlan1.1 0", "run iw wlan1.1 del"}));
  EXPECT_FALSE(sb.exists("/sys/class/net/wlan1.1"));
}

TEST(RadioSwitching, OnOffTimerLedsRelay) {
  {
    Sandbox sb;
    sb.write("/etc/board", "virtual\nradio ath9k 2g\nradio ath9k 5g\n");
    sb.add_interface("wlan0");
    sb.add_interface("wlan1");
    ASSERT_EQ(sb.service({"radio_off", "start"}).status, 0);
    ASSERT_EQ(sb.service({"radio_on_1", "start"}).status, 0);
    ASSERT_EQ(sb.service({"radio_on_1", "stop"}).status, 0);
    // radio_off takes both interfaces down, radio_on_1 start brings up wlan1 alone, and its stop
    // adds no line. The whole journal is compared, so an extra action fails the test.
    EXPECT_EQ(sb.journal(), (Lines{"ifconfig wlan0 0", "ifconfig wlan1 0", "ifconfig wlan1 4163"}));
  }
  // An enabled timer is not enough: the second case has radio 2's timer on but the three radios
  // disabled, and no daemon starts. Disabling wlan0 alone, as in the third, does not hold it back.
  struct Timer {
    KV settings;
    bool started;
  } timers[] = {
      {{{"radio0_timer_enable", "0"}, {"radio1_timer_enable", "0"}, {"radio2_timer_enable", "0"}}, false},
      {{{"radio0_timer_enable", "0"}, {"radio1_timer_enable", "0"}, {"radio2_timer_enable", "1"},
        {"wlan0_net_mode", "disabled"}, {"wlan1_net_mode", "disabled"}, {"wlan2_net_mode", "disabled"}},
       false},
      {{{"radio0_timer_enable", "1"}, {"wlan0_net_mode", "disabled"}}, true},
  };
  for (const auto &t : timers) {
    Sandbox sb;
    settings(sb, t.settings);
    ASSERT_EQ(sb.service({"radio_timer", "start"}).status, 0);
    EXPECT_EQ(starting(sb.journal(), {"daemon"}), t.started ? Lines{"daemon radio_timer"} : Lines{});
  }
  // lit holds the lines expected after both LEDs are turned off. A station's own psk2 lights
  // nothing, as the first case shows; psk2 on its virtual interface lights LED 17.
  struct Leds {
    const char *name;
    KV settings;
    Lines lit;
  } leds[] = {
      {"a secured station's open virtual interface lights nothing",
       {{"wlan0_mode", "sta"}, {"wlan0_akm", "psk2"}, {"wlan0_vifs", "wlan0.1"}, {"wlan0.1_akm", "disabled"}}, {}},
      {"a secured virtual interface lights its radio's",
       {{"wlan0_mode", "sta"}, {"wlan0_akm", "psk2"}, {"wlan0_vifs", "wlan0.1"}, {"wlan0.1_akm", "psk2"}},
       {"led 17 0"}},
      {"WEP alone counts", {{"wlan1_mode", "ap"}, {"wlan1_akm", "wep"}}, {"led 18 0"}},
      {"WEP beside an unsecured word does not", {{"wlan1_mode", "ap"}, {"wlan1_akm", "wep radius"}}, {}},
      {"a disabled radio's virtual interfaces are not looked at",
       {{"wlan0_net_mode", "disabled"}, {"wlan0_vifs", "wlan0.1"}, {"wlan0.1_akm", "psk2"}}, {}},
  };
  for (const auto &l : leds) {
    SCOPED_TRACE(l.name);
    Sandbox sb;
    sb.write("/etc/board", std::string("router\n") + kSecurityLeds);
    settings(sb, l.settings);
    ASSERT_EQ(sb.service({"ses_led_control", "start"}).status, 0);
    Lines want = {"led 17 1", "led 18 1"};
    want.insert(want.end(), l.lit.begin(), l.lit.end());
    EXPECT_EQ(starting(sb.journal(), {"led"}), want);
  }
  struct Relay {
    KV settings;
    // Debug output is piped to the logger, so that case needs a shell and its values are quoted.
    // The journal quotes the command once more: '\'' stands for one quote, which makes the first
    // option -I 'br0'.
    const char *line;
  } relays[] = {
      {{}, "daemon relayd -I br0 -I wlan0 -L 192.168.1.1 -D -B"},
      {{{"wlan0_relayd_gw_auto", "0"}, {"wlan0_relayd_gw_ipaddr", "192.168.1.254"}, {"wlan0_relayd_debug", "1"}},
       "shell 'relayd -I '\\''br0'\\'' -I '\\''wlan0'\\'' -G '\\''192.168.1.254'\\'' -L '\\''192.168.1.1'\\'' -D -B "
       "-dd 2>&1 |/usr/bin/logger &'"},
  };
  for (const auto &r : relays) {
    Sandbox sb;
    sb.write("/etc/board", "virtual\nradio ath9k 2g\n");
    settings(sb, {{"wlan0_mode", "wet"}, {"lan_ifname", "br0"}, {"lan_ipaddr", "192.168.1.1"}});
    settings(sb, r.settings);
    ASSERT_EQ(sb.service({"stabridge", "start"}).status, 0);
    EXPECT_EQ(starting(sb.journal(), {"daemon", "shell"}), Lines{r.line});
  }
  Sandbox none;
  ASSERT_EQ(none.service({"stabridge", "start"}).status, 0);
  EXPECT_TRUE(none.journal().empty());
}
