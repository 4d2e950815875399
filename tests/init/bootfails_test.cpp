// The boot-failure guard over simulated boots of the real binary: boots
// that die before init_start ends, power cuts between them (the running
// store is lost, the flash image stays), the reset after five and the boot
// after it.
#include <string>
#include <vector>

#include "boot_fixture.h"

using namespace boottest;

namespace {

// The running store lives under /tmp: a reboot loses it, and the next use
// loads the flash image.
void power_cut(const BootSandbox &sb) {
  ASSERT_EQ(testsupport::run_program({"rm", "-rf", sb.path("/tmp")}).status, 0);
  ASSERT_EQ(testsupport::run_program({"mkdir", "-p", sb.path("/tmp")}).status, 0);
  sb.clear_journal();
}

// A boot that begins (the guard counts it) and dies before init_start
// marks it completed; complete runs init_start to its end.
void boot(const BootSandbox &sb, bool complete) {
  for (const char *step : {"devinit", "sysinit", "check_bootfails", "post_sysinit"})
    sb.start(step);
  if (complete) sb.start("init_start");
}

Lines guard_logs(const BootSandbox &sb) {
  Lines out;
  for (const auto &l : sb.journal_with("log init "))
    if (l.find("boot") != std::string::npos) out.push_back(l.substr(9));
  return out;
}

}  // namespace

TEST(BootFailureGuard, FiveFailedBootsResetOnceThenACompletedBootCountsAgain) {
  BootSandbox sb("virtual");
  boot(sb, true);
  sb.set({{"my_setting", "kept until the reset"}, {"lan_ipaddr", "10.9.8.1"},
          {"boot_fail_keepip", "1"}});
  ASSERT_EQ(sb.run({NVRAM_BIN, "commit"}).status, 0);
  ASSERT_EQ(sb.get("boot_fails"), "0");

  const Lines expected[] = {
      {"'no previous bootfails detected! (all ok)'"},
      {"'boot failed 1 times, will reset after 5 attempts'"},
      {"'boot failed 2 times, will reset after 5 attempts'"},
      {"'boot failed 3 times, will reset after 5 attempts'"},
  };
  for (int n = 0; n < 4; ++n) {
    power_cut(sb);
    boot(sb, false);
    EXPECT_EQ(guard_logs(sb), expected[n]) << "boot " << n + 1;
    power_cut(sb);
    EXPECT_EQ(sb.get("boot_fails"), std::to_string(n + 1)) << "committed at boot " << n + 1;
    EXPECT_EQ(sb.get("my_setting"), "kept until the reset");
  }

  // The fifth: the store is emptied, the radios kept off, init rebooted.
  power_cut(sb);
  sb.start("devinit");
  sb.start("sysinit");
  sb.start("check_bootfails");
  EXPECT_EQ(guard_logs(sb), (Lines{"'boot failed 4 times, will reset after 5 attempts'",
                                   "'boot failed 5 times, do reset and reboot'"}));
  EXPECT_TRUE(sb.journaled("host kill 1 15"));
  power_cut(sb);
  Store after = sb.store();
  EXPECT_EQ(after.count("my_setting"), 0u);
  EXPECT_EQ(after["boot_fails"], "6");
  EXPECT_EQ(after["boot_last_fail"], "6");
  EXPECT_EQ(after["lan_ipaddr"], "10.9.8.1");
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(after["wlan" + std::to_string(i) + "_net_mode"], "disabled");
    EXPECT_EQ(after["wl" + std::to_string(i) + "_net_mode"], "disabled");
  }

  // The boot after the reset fills in the factory defaults around what the
  // guard kept; failing again, it only logs.
  boot(sb, false);
  EXPECT_EQ(guard_logs(sb),
            (Lines{"'boot still failed after reset. hopeless. do not alter count anymore'"}));
  EXPECT_FALSE(sb.get("router_name").empty()) << "factory defaults filled in";
  EXPECT_EQ(sb.get("lan_ipaddr"), "10.9.8.1");
  EXPECT_EQ(sb.get("wlan0_net_mode"), "disabled");
  ASSERT_EQ(sb.run({NVRAM_BIN, "commit"}).status, 0);
  power_cut(sb);
  boot(sb, false);
  EXPECT_FALSE(sb.journaled("host kill 1 15")) << "never a second reset in a row";
  EXPECT_EQ(sb.get("boot_fails"), "6");

  // A boot that completes starts the count afresh.
  power_cut(sb);
  boot(sb, true);
  power_cut(sb);
  EXPECT_EQ(sb.get("boot_fails"), "0");
  boot(sb, false);
  EXPECT_EQ(guard_logs(sb), (Lines{"'no previous bootfails detected! (all ok)'"}));
}

// What a reset keeps, from boot_fail_open and boot_fail_keepip.
TEST(BootFailureGuard, ResetKeepsLanAddressAndRadiosOnlyWhenAsked) {
  struct Case {
    const char *open, *keepip;
    const char *radio_mode;  // wlan0_net_mode after the reset ("" unset)
    const char *lan;         // lan_ipaddr after the reset
  };
  for (const Case &c : {Case{"0", "1", "disabled", "10.1.1.1"}, Case{"1", "0", "", ""},
                        Case{"", "", "disabled", ""}}) {
    BootSandbox sb("virtual");
    sb.set({{"boot_fails", "5"}, {"boot_fail_open", c.open}, {"boot_fail_keepip", c.keepip},
            {"lan_ipaddr", "10.1.1.1"}, {"lan_netmask", "255.0.0.0"}});
    sb.start("check_bootfails");
    power_cut(sb);
    SCOPED_TRACE(std::string("open=") + c.open + " keepip=" + c.keepip);
    EXPECT_EQ(sb.get("wlan0_net_mode"), c.radio_mode);
    EXPECT_EQ(sb.get("wl3_net_mode"), c.radio_mode);
    EXPECT_EQ(sb.get("lan_ipaddr"), c.lan);
    EXPECT_EQ(sb.get("lan_netmask"), *c.keepip == '1' ? "255.0.0.0" : "");
    EXPECT_EQ(sb.get("boot_fails"), "6");
  }
}

TEST(BootFailureGuard, DisabledGuardLeavesTheCountAlone) {
  BootSandbox sb("virtual");
  sb.set({{"no_bootfails", "1"}, {"boot_fails", "0"}});
  sb.start("check_bootfails");
  sb.start("reset_bootfails");
  EXPECT_EQ(sb.get("boot_fails"), "0");
  sb.set("boot_fails", "5");
  sb.start("check_bootfails");
  EXPECT_EQ(sb.get("boot_fails"), "5");
  EXPECT_TRUE(guard_logs(sb).empty());
  EXPECT_FALSE(sb.journaled("host kill 1 15"));
}
