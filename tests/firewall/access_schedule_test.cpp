// Access-restriction groups and their time-of-day schedules, through the
// real service program in a sandbox root with an injected clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/firewall/fw_fixture.h"
#include "tests/support/netns.h"
#include "tests/support/sandbox.h"

namespace {

using fwtest::Settings;

// Stores filter settings in a sandbox, starts the firewall under a fixed clock and checks the rule
// text that comes back. The group tests look at the chains built for one numbered rule, with valid
// items and then with malformed ones. The schedule tests follow a time window into three outputs:
// the jump from lan2wan, the flag in /tmp/.rule and the lines in /tmp/crontab. The last test runs
// filter and filtersync directly and reads the sandbox journal for the iptables commands they
// issue.
int count(const std::string &text, const std::string &needle) {
  int n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

// The clock is a weekday number, 0 for Sunday, and a time, so the default is Wednesday noon. It
// goes into this process's environment and stays set after the call, until the next call replaces
// it.
std::string rules(testsupport::Sandbox &sb, const Settings &kv, const char *clock = "3 12:00") {
  fwtest::fill_store(sb, kv);
  setenv("ROUTER_CLOCK", clock, 1);
  return fwtest::firewall_start(sb);
}

TEST(AccessGroups, TelemetryServiceWritesItsTableAndSetsTheDnsFlag) {
  testsupport::Sandbox sb;
  std::string t = rules(sb, {{"filter_rule5", "$STAT:2$$"}, {"filter_ip_grp5", "7"},
                             {"filter_port_grp5", "windows-telemetry<&nbsp;>"}});
  EXPECT_EQ(count(t, "-A advgrp_5 -d "), 167);
  // The leading "-A " keeps advgrp_5 lines out of this count, and the trailing space keeps out
  // longer numbers such as grp_50.
  EXPECT_EQ(count(t, "-A grp_5 "), 2);
  EXPECT_NE(t.find("-A grp_5 -s 192.168.1.7 -j advgrp_5\n"), std::string::npos) << t;
  EXPECT_EQ(sb.get("dnsmasq_ms_telemetry"), "1");
  EXPECT_EQ(sb.get("dnsmasq_ubnt_telemetry"), "0");
}

TEST(AccessGroups, ItemsThatDoNotMatchOrAreUnsafeWriteNothing) {
  testsupport::Sandbox sb;
  // Each setting breaks a different rule: 300 and 999 exceed an address's last byte, 80>79 is a
  // reversed range, 080 has a leading zero and 70000 is above 65535. Rule 7 reaches its bad port
  // text by naming a service defined in filter_services.
  std::string t = rules(
      sb, {{"filter_rule6", "$STAT:2$IF:br0 bad/if$$"},
           // A name of another length than its definition, no definition.
           {"filter_port_grp6", "SS<&nbsp;>SSHX<&nbsp;>nothing<&nbsp;>"},
           {"filter_mac_grp6", "00:11:22:33:44:55\" 00:11:22:33:44:zz"},
           {"filter_ip_grp6", "300 5-999 0-0 abc"},
           {"filter_dport_grp6", "tcp>80>79 udp>080>81 tcp>1>70000"},
           // A quote would end the string match early; the last item has
           // no separator and is not used.
           {"filter_web_host6", "a\"b.com<&nbsp;>tail.example"},
           {"filter_services", "$NAME:003:Bad$PROT:003:tcp$PORT:009:1 -j ACC<&nbsp;>"},
           {"filter_port_grp7", "Bad<&nbsp;>"}, {"filter_rule7", "$STAT:2$$"}});
  EXPECT_EQ(count(t, "-A grp_6 "), 0) << t;
  EXPECT_EQ(count(t, "-A advgrp_6 "), 0) << t;
  EXPECT_EQ(count(t, "-A advgrp_7"), 0) << t;
  EXPECT_EQ(t.find("\""), std::string::npos) << t;
}

TEST(Schedules, CronLinesStateFileAndJumpsFollowTheClock) {
  // Rule 3 runs 22:00-06:00 Monday to Friday; rule 2 always; rule 1 has no
  // schedule (always in force, not counted in the state file).
  const Settings kv = {{"filter_rule1", "$STAT:1$$"}, {"filter_rule2", "$STAT:1$$"},
                       {"filter_tod2", "0:0 23:59 0-0"}, {"filter_rule3", "$STAT:1$$"},
                       {"filter_tod3", "22:0 6:0 1-5"}, {"filter_rule4", "$STAT:1$$"},
                       {"filter_tod4", "8:30 17:0 0,6"}, {"filter_rule5", "$STAT:1$$"},
                       {"filter_tod5", "8:30 17:0 0,6\n* * * * * root x"}};
  // Only the current weekday is matched against 1-5, even for a window that crosses midnight.
  // Monday 05:59 is therefore inside, while Saturday 01:00 is outside although Friday's window
  // opened at 22:00.
  struct Case {
    const char *clock;
    bool rule3;
  } cases[] = {{"5 23:00", true}, {"6 01:00", false}, {"1 05:59", true}, {"3 12:00", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.clock);
    testsupport::Sandbox sb;
    std::string t = rules(sb, kv, c.clock);
    EXPECT_NE(t.find("-A lan2wan -j grp_1\n-A lan2wan -j grp_2\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("-A lan2wan -j grp_3\n") != std::string::npos, c.rule3);
    // Rule 5's times are valid up to a newline followed by a cron line. The whole schedule is
    // refused: no jump, a 0 flag and nothing in the crontab.
    EXPECT_EQ(t.find("lan2wan -j grp_5"), std::string::npos);
    // Entry n belongs to rule n, with 20 in all. Rule 4 stays 0 in every case, since Saturday
    // 01:00 is before its 8:30 start.
    EXPECT_EQ(sb.read("/tmp/.rule").value_or(""),
              std::string("0,1,") + (c.rule3 ? "1" : "0") + ",0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,\n");
    // The crontab is the same for all four clocks, and the all-day rule 2 needs no lines in it.
    EXPECT_EQ(sb.read("/tmp/crontab").value_or(""),
              "00 22 * * 1-5 root /sbin/filter add 3\n"
              "00  6 * * 1-5 root /sbin/filter del 3\n"
              "30  8 * * 0,6 root /sbin/filter add 4\n"
              "00 17 * * 0,6 root /sbin/filter del 4\n");
    // The crontab does not depend on the clock, so checking it with the real program once, in the
    // first case, is enough.
    if (c.clock != cases[0].clock) continue;
    // Debian's crontab reads the lines once the user field is gone (it
    // installs into /var/spool/cron: a private mount namespace over a tmpfs).
    if (testsupport::run_shell("command -v crontab && test -d /var/spool/cron").status != 0 ||
        !testsupport::namespaces_unavailable({"-n"}).empty())
      continue;
    std::string tmp = sb.path("/user.cron");
    auto r = testsupport::run_in_namespaces(
        {"-n"}, "mount -t tmpfs tmpfs /var/spool/cron && mkdir -p /var/spool/cron/crontabs && "
                "awk '{$6=\"\"; print}' " + sb.path("/tmp/crontab") + " > " + tmp +
                    " && crontab " + tmp);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

TEST(Schedules, FilterAndFiltersyncSwitchTheJump) {
  testsupport::Sandbox sb;
  fwtest::fill_store(sb, {});
  fwtest::close_store();
  auto r = sb.service({"filter", "main", "add"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "usage: filter [add|del] number\n");

  // Rules 2 and 4 are marked active by hand, so adding rule 5 must insert at position 3: two
  // active rules before it, plus one.
  sb.write("/tmp/.rule", "0,1,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,\n");
  sb.clear_journal();
  EXPECT_EQ(sb.service({"filter", "main", "add", "5"}).status, 0);
  EXPECT_TRUE(sb.journaled("run iptables -w 10 -I lan2wan 3 -j grp_5"));
  EXPECT_EQ(sb.read("/tmp/.rule").value_or(""), "0,1,0,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,\n");
  sb.clear_journal();
  // Rule 3's flag is already 0, yet the delete is still issued.
  EXPECT_EQ(sb.service({"filter", "main", "del", "3"}).status, 0);
  EXPECT_TRUE(sb.journaled("run iptables -w 10 -D lan2wan -j grp_3"));
  for (const auto &l : sb.journal()) EXPECT_EQ(l.find("-I lan2wan"), std::string::npos) << l;
  // A number that does not parse still exits with 0, unlike a missing one, which gets the usage
  // text.
  EXPECT_EQ(sb.service({"filter", "main", "add", "x"}).status, 0);

  // filtersync: rule 3's window opens, then closes.
  sb.set({{"filter_rule3", "$STAT:1$$"}, {"filter_tod3", "22:0 6:0 1-5"}, {"sfe", "0"}});
  sb.clear_journal();
  sb.service({"filtersync", "main"}, {{"ROUTER_CLOCK", "2 23:30"}});
  // Only rule 2 is flagged ahead of rule 3, hence position 2.
  EXPECT_TRUE(sb.journaled("run iptables -w 10 -I lan2wan 2 -j grp_3"));
  EXPECT_EQ(sb.get("tod3_enabled"), "1");
  sb.clear_journal();
  // Still inside the window, and tod3_enabled already records it as open, so a repeated run must
  // not insert a second jump.
  sb.service({"filtersync", "main"}, {{"ROUTER_CLOCK", "2 23:45"}});
  for (const auto &l : sb.journal()) EXPECT_EQ(l.find("lan2wan"), std::string::npos) << l;
  sb.service({"filtersync", "main"}, {{"ROUTER_CLOCK", "3 07:00"}});
  EXPECT_TRUE(sb.journaled("run iptables -w 10 -D lan2wan -j grp_3"));
  EXPECT_EQ(sb.get("tod3_enabled"), "");
}

}  // namespace
