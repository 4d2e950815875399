// init_start, init_stop, init_restart, reset_bootfails, the boot-time
// tuning and the startservices/stopservices companions.
#include <sys/stat.h>

#include "boot_fixture.h"

using namespace boottest;

namespace {

// The full list of steps expected from init_start; only the radio step varies. start_setup_vlans
// and start_resetbutton each stand twice, and the lists are compared for equality, so a dropped
// repeat, an added step or a swap fails the test.
Lines init_start_steps(const char *radio) {
  return {"start_jffs2",       "start_syslog",     "start_ipv6",        "start_resetbutton",
          "start_setup_vlans", "start_bridging",   "start_lan",         "start_setup_vlans",
          "start_bonding",     "start_stabridge",  "start_vlantagging", "start_bridgesif",
          "start_wan_boot",    "start_ttraff",     radio,               "start_radio_timer",
          "start_chilli",      "start_wifidog",    "start_httpd",       "stop_resetbutton",
          "start_resetbutton"};
}

}  // namespace

// The steps in boot order (setup_vlans before the bridges and again after
// the LAN, IPv6 switched off before both), and the radio-off boot. (LEDs 16 to 18, put out on a radio-off
// boot, exist on none of our boards, so the journal cannot show them.)
TEST(InitStart, StepOrderAndRadios) {
  // The radios stay off only when radiooff_button and radiooff_boot_off are both 1; a 0 in either
  // must give start_radio_on.
  struct Case {
    const char *button, *boot_off, *step;
  } cases[] = {{"1", "1", "start_radio_off"}, {"1", "0", "start_radio_on"},
               {"0", "1", "start_radio_on"}};
  for (const auto &c : cases) {
    BootSandbox sb("router");
    sb.set({{"router_name", "r"}, {"radiooff_button", c.button}, {"radiooff_boot_off", c.boot_off},
            {"wl_lazy_wds", "1"}, {"ipv6_enable", "0"}});
    sb.start("init_start");
    EXPECT_EQ(sb.debug_with("boot step "), init_start_steps(c.step)) << c.button << c.boot_off;
    Lines j = sb.journal();
    // Other journal lines may stand between these, so only their relative order is fixed, while
    // the boot steps above must match exactly.
    std::string bin = STAGING_BINDIR;
    // IPv6 is off before the LAN and the WAN come up, for the interfaces
    // there are and those made later.
    EXPECT_TRUE(in_order(j, {"run /etc/preinit", "write /proc/sys/net/ipv6/conf/all/disable_ipv6 1",
                             "write /proc/sys/net/ipv6/conf/default/disable_ipv6 1",
                             "run " + bin + "/startservices",
                             "shell '/etc/postinit&'", "led 1 1", "kill resetbutton 15",
                             "run " + bin + "/startservice_f modules_wait"}));
    EXPECT_EQ(sb.get("sysup"), "1");
    EXPECT_EQ(sb.get("wl0_lazy_wds"), "1");
  }
}

TEST(BootTuning, CongestionControlOnBothKernelKinds) {
  struct Case {
    // True puts tcp_available_congestion_control in place, and the choice is then written as one
    // name. False leaves the file out, and the choice is made with 0/1 switches, followed by both
    // vegas parameters.
    bool pluggable;
    const char *value;
    Lines writes;  // journal lines of ipv4/tcp_* writes
  } cases[] = {
      {true, "bic", {"write /proc/sys/net/ipv4/tcp_congestion_control bic"}},
      {true, "", {"write /proc/sys/net/ipv4/tcp_congestion_control westwood"}},
      {false, "bic", {"write /proc/sys/net/ipv4/tcp_westwood 0",
                      "write /proc/sys/net/ipv4/tcp_vegas_cong_avoid 0",
                      "write /proc/sys/net/ipv4/tcp_bic 1",
                      "write /proc/sys/net/ipv4/tcp_vegas_alpha 3",
                      "write /proc/sys/net/ipv4/tcp_vegas_beta 3"}},
      {false, "westwood", {"write /proc/sys/net/ipv4/tcp_westwood 1",
                           "write /proc/sys/net/ipv4/tcp_vegas_cong_avoid 0",
                           "write /proc/sys/net/ipv4/tcp_bic 0",
                           "write /proc/sys/net/ipv4/tcp_vegas_alpha 3",
                           "write /proc/sys/net/ipv4/tcp_vegas_beta 3"}},
      {false, "", {"write /proc/sys/net/ipv4/tcp_westwood 0",
                   "write /proc/sys/net/ipv4/tcp_vegas_cong_avoid 1",
                   "write /proc/sys/net/ipv4/tcp_bic 0",
                   "write /proc/sys/net/ipv4/tcp_vegas_alpha 3",
                   "write /proc/sys/net/ipv4/tcp_vegas_beta 3"}},
  };
  for (const auto &c : cases) {
    BootSandbox sb("virtual");
    if (c.pluggable)
      sb.write("/proc/sys/net/ipv4/tcp_available_congestion_control", "reno cubic bic westwood");
    sb.set({{"router_name", "r"}, {"tcp_congestion_control", c.value}});
    sb.start("init_start");
    Lines tcp = sb.journal_with("write /proc/sys/net/ipv4/tcp_");
    // init_start tunes first; later steps may write other tcp_ settings.
    ASSERT_GE(tcp.size(), c.writes.size());
    // Only the first tcp_ writes are compared: one line for the pluggable kind, five for the
    // other. The size check before this keeps the end of the range inside the list.
    EXPECT_EQ(Lines(tcp.begin(), tcp.begin() + c.writes.size()), c.writes)
        << c.pluggable << " " << c.value;
    // On the pluggable kind an empty choice becomes westwood, which is also stored in the setting.
    // On the other kind it selects vegas, as the last case shows with tcp_vegas_cong_avoid 1.
    if (c.pluggable && !*c.value) {
      EXPECT_EQ(sb.get("tcp_congestion_control"), "westwood");
    }
  }
  // Alpha takes the 5 from its setting, while an empty beta gives 3, the same value the cases
  // above get with neither setting made.
  BootSandbox sb("virtual");
  sb.set({{"router_name", "r"}, {"net.ipv4.vegas_alpha", "5"}, {"net.ipv4.vegas_beta", ""}});
  sb.start("init_start");
  EXPECT_TRUE(sb.journaled("write /proc/sys/net/ipv4/tcp_vegas_alpha 5"));
  EXPECT_TRUE(sb.journaled("write /proc/sys/net/ipv4/tcp_vegas_beta 3"));
}

// A normal boot writes nothing to flash; a counted failure is reset and
// committed.
TEST(ResetBootfails, CommitsOnlyWhenSomethingWasCounted) {
  BootSandbox sb("virtual");
  sb.set("boot_fails", "0");
  // Gives stat an image to look at, with boot_fails 0 already in it before the step runs.
  ASSERT_EQ(sb.run({NVRAM_BIN, "commit"}).status, 0);
  struct stat before {}, after {};
  ASSERT_EQ(stat(sb.path("/etc/nvram/flash.img").c_str(), &before), 0);
  sb.start("reset_bootfails");
  ASSERT_EQ(stat(sb.path("/etc/nvram/flash.img").c_str(), &after), 0);
  // The inode would change if a new file replaced the image, the modification time if it were
  // rewritten in place, so the two checks cover both ways of saving.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  sb.set("boot_fails", "3");
  sb.start("reset_bootfails");
  EXPECT_EQ(sb.get("boot_fails"), "0");
  // start has already waited for the background commit, so the running store can go now. The next
  // read then has to get its 0 from the flash image.
  ASSERT_EQ(testsupport::run_program({"rm", "-rf", sb.path("/tmp/nvram")}).status, 0);
  EXPECT_EQ(sb.get("boot_fails"), "0") << "committed to the flash image";
}

TEST(InitStop, DhcpClientFirstShutdownScriptsLast) {
  BootSandbox sb("virtual");
  // Without a listed udhcpc the stop would have no client to kill, and the check on the first
  // journal line depends on that kill.
  sb.set_procs({"udhcpc 4321"});
  sb.start("init_stop");
  Lines j = sb.journal();
  ASSERT_FALSE(j.empty());
  EXPECT_EQ(j.front(), "kill udhcpc 9");
  EXPECT_NE(find_line(j, std::string("run ") + STAGING_BINDIR + "/stopservices"), -1);
  // This is not the start list reversed: bridging comes before the LAN in init_start and is also
  // stopped before it here.
  EXPECT_EQ(sb.debug_with("boot step "),
            (Lines{"stop_radio_timer", "stop_ttraff", "stop_wan", "stop_stabridge", "stop_bridging",
                   "stop_bonding", "stop_bridgesif", "stop_vlantagging", "stop_lan",
                   "stop_resetbutton", "stop_ipv6", "start_run_rc_shutdown"}));
}

TEST(InitRestart, CopiesLazyWds) {
  BootSandbox sb("virtual");
  sb.set("wl_lazy_wds", "1");
  sb.start("init_restart");
  EXPECT_EQ(sb.get("wl0_lazy_wds"), "1");
}

// The companions walk data/startservices.txt: forward to start, backward
// (every entry) to stop; the firewall entry only without a WAN.
TEST(StartServices, ListForwardAndBackward) {
  const Lines all = {"dnsmasq", "firewall", "cron", "sshd", "telnetd", "upnpd", "process_monitor"};
  struct Case {
    const char *wan_proto;
    bool firewall;
  } cases[] = {{"dhcp", false}, {"disabled", true}};
  for (const auto &c : cases) {
    BootSandbox sb("virtual");
    sb.set("wan_proto", c.wan_proto);
    ASSERT_EQ(sb.run({std::string(STAGING_BINDIR) + "/startservices"}).status, 0);
    Lines want;
    // With dhcp the firewall entry is left out and six names remain; with disabled all seven are
    // expected.
    for (const auto &s : all)
      if (s != "firewall" || c.firewall) want.push_back(s);
    EXPECT_EQ(sb.debug_with("startservices: "), want) << c.wan_proto;
    EXPECT_TRUE(sb.journaled("daemon process_monitor"));
    ASSERT_EQ(sb.run({std::string(STAGING_BINDIR) + "/stopservices"}).status, 0);
    // Stopping covers all seven entries even when the firewall was not started, so the unfiltered
    // list is reversed: process_monitor first, dnsmasq last.
    EXPECT_EQ(sb.debug_with("stopservices: "), Lines(all.rbegin(), all.rend()));
    EXPECT_TRUE(sb.journaled("kill process_monitor 15"));
  }
}
