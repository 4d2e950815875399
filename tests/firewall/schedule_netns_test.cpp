// Time-of-day rules on a real chain: the real service in real mode inside
// private network, PID and mount namespaces, the clock injected. The
// firewall start puts the jumps of the rules in force into lan2wan; filter
// (as cron runs it) and filtersync switch them in the loaded rule set.
#include <gtest/gtest.h>

#include <string>

#include "tests/firewall/fw_netns.h"
#include "tests/network/lan_realmode.h"
#include "tests/support/netns.h"

namespace {

using lantest::out;
using lantest::sh;

testsupport::RunResult service(const std::vector<std::string> &args, const char *clock) {
  std::vector<std::string> argv = {SERVICE_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::run_program(argv, {{"ROUTER_CLOCK", std::string(clock)}}, 60);
}

// The jumps of lan2wan, in order, as "grp_K " words.
std::string jumps() {
  std::string text = out("iptables -w 10 -S lan2wan"), got;
  for (size_t p = text.find("-j grp_"); p != std::string::npos; p = text.find("-j grp_", p + 1)) {
    size_t e = text.find('\n', p);
    got += text.substr(p + 3, e - p - 3) + " ";
  }
  return got;
}

TEST(ScheduleNetns, JumpsFollowTheClockOnTheLoadedRules) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  std::string why = fwtest::netns_skip_reason();
  if (!why.empty()) GTEST_SKIP() << why;
  auto r = sh("set -e; ip link set lo up; ip link add br0 type bridge; ip link set br0 up;"
              "ip addr add 192.168.1.1/24 dev br0; ip link add eth1 type veth peer name eth1p; ip link set eth1p up;"
              "ip addr add 203.0.113.2/24 dev eth1; ip link set eth1 up");
  ASSERT_EQ(r.status, 0) << r.err;
  // Rule 1 always (no schedule), rule 2 Monday to Friday 22:00-06:00, rule
  // 4 weekends 08:30-17:00.
  fwtest::real_store({{"filter_rule1", "$STAT:1$$"}, {"filter_mac_grp1", "00:11:22:33:44:55"},
                      {"filter_rule2", "$STAT:1$$"}, {"filter_tod2", "22:0 6:0 1-5"},
                      {"filter_ip_grp2", "20"}, {"filter_rule4", "$STAT:1$$"},
                      {"filter_tod4", "8:30 17:0 0,6"}, {"filter_ip_grp4", "40"}, {"sfe", "0"}});

  auto st = service({"firewall", "start"}, "5 23:00");  // Friday 23:00
  ASSERT_EQ(st.status, 0) << st.err;
  EXPECT_EQ(jumps(), "grp_1 grp_2 ");
  EXPECT_NE(out("iptables -w 10 -S grp_2"), "");

  // cron at the windows' ends and starts, through the program link its
  // lines name.
  auto r2 = testsupport::run_program({STAGING_BINDIR "/filter", "del", "2"}, {}, 60);
  EXPECT_EQ(r2.status, 0) << r2.err;
  EXPECT_EQ(jumps(), "grp_1 ");
  EXPECT_EQ(service({"filter", "main", "del", "2"}, "6 06:00").status, 0);  // not in force
  EXPECT_EQ(jumps(), "grp_1 ");
  EXPECT_EQ(service({"filter", "main", "add", "4"}, "6 08:30").status, 0);
  EXPECT_EQ(service({"filter", "main", "add", "2"}, "6 08:30").status, 0);
  // The position counts only the scheduled rules in force with lower
  // numbers (/tmp/.rule): grp_4 goes first while grp_2 is out, then grp_2
  // before it; the unscheduled grp_1 is not counted and moves down.
  EXPECT_EQ(jumps(), "grp_2 grp_4 grp_1 ");

  // filtersync on Saturday 12:00: rule 2 is out of its window (its flag
  // was never set by filtersync, so it is left), rule 4 inside it: its
  // jump is put back once, never doubled.
  EXPECT_EQ(service({"filtersync", "main"}, "6 12:00").status, 0);
  EXPECT_EQ(jumps(), "grp_2 grp_4 grp_1 ");
  // Sunday 18:00: rule 4's window has closed; filtersync takes it out.
  EXPECT_EQ(service({"filtersync", "main"}, "0 18:00").status, 0);
  EXPECT_EQ(jumps(), "grp_2 grp_1 ");
}

}  // namespace
