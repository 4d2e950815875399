// The system log and cron starts in a sandbox root with the real service
// binary: the log daemon's arguments in RAM and on flash, and cron's job
// files: their lines, values that try to smuggle in a schedule or a command,
// the administrator's own lines, and a golden set checked by Debian's
// crontab parser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "daemons/logging.h"
#include "init/build_info.h"
#include "tests/support/netns.h"
#include "tests/support/sandbox.h"

namespace {

using testsupport::RunResult;
using testsupport::Sandbox;
using KV = std::vector<std::pair<std::string, std::string>>;

const std::string kGolden = std::string(TEST_DATA_DIR) + "/daemons/golden/";

TEST(Syslog, DaemonArguments) {
  struct Case {
    const char *name;
    KV settings;
    std::vector<std::string> daemons;
    bool rotated;
  } cases[] = {
      {"RAM", {{"syslogd_enable", "1"}, {"klogd_enable", "1"}},
       {"daemon syslogd -t -Z -L", "daemon klogd"}, false},
      {"RAM, remote, no klogd",
       {{"syslogd_enable", "1"}, {"klogd_enable", "0"}, {"syslogd_rem_ip", "192.168.1.9"}},
       {"daemon syslogd -t -Z -L -R 192.168.1.9"}, false},
      {"flash, remote with port",
       {{"syslogd_enable", "1"}, {"syslogd_jffs2", "1"}, {"syslogd_rem_ip", "logs.example.org:5140"}},
       {"daemon syslogd -t -Z -b 5 -L -R logs.example.org:5140 -O /jffs/log/messages"}, true},
      {"flash busy: RAM, nothing rotated",
       {{"syslogd_enable", "1"}, {"syslogd_jffs2", "1"}, {"flash_active", "1"}},
       {"daemon syslogd -t -Z -L"}, false},
      {"a remote host that is no host is left out",
       {{"syslogd_enable", "1"}, {"syslogd_rem_ip", "1.2.3.4 -O /etc/passwd"}},
       {"daemon syslogd -t -Z -L"}, false},
      {"disabled: no klogd either", {{"syslogd_enable", "0"}, {"klogd_enable", "1"}}, {}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.set(c.settings);
    sb.write("/jffs/log/messages", "old log\n");
    ASSERT_EQ(sb.service({"syslog", "start"}).status, 0);
    EXPECT_EQ(sb.journal_starting("daemon "), c.daemons);
    std::vector<std::string> want_cp;
    if (c.rotated)
      want_cp = {"run cp -f /jffs/log/messages.old /jffs/log/messages.old.old",
                 "run cp -f /jffs/log/messages /jffs/log/messages.old"};
    EXPECT_EQ(sb.journal_starting("run cp"), want_cp);
    EXPECT_EQ(sb.read("/jffs/log/messages"), c.rotated ? "" : "old log\n");
  }
}

TEST(Syslog, UnwritableFlashLogFallsBackToRam) {
  Sandbox sb;
  sb.set({{"syslogd_enable", "1"}, {"syslogd_jffs2", "1"}});
  sb.write("/jffs/log", "a file where the directory should be");
  ASSERT_EQ(sb.service({"syslog", "start"}).status, 0);
  EXPECT_EQ(sb.journal_starting("daemon "), (std::vector<std::string>{"daemon syslogd -t -Z -L"}));
}

// The job files of /tmp/cron.d after a cron start: name -> text.
std::vector<std::pair<std::string, std::string>> cron_files(const Sandbox &sb) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto &name : testsupport::tree_of(sb.path("/tmp/cron.d")))
    out.push_back({name, sb.read("/tmp/cron.d/" + name).value_or("?")});
  return out;
}

TEST(Cron, JobFiles) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  const std::string check_ps = "*/2 * * * * root /sbin/check_ps\n";
  struct Case {
    const char *name;
    KV settings;
    Files want;
  } cases[] = {
      {"nothing enabled", {}, {{"check_ps", check_ps}}},
      {"daily reconnect at 04:30",
       {{"reconnect_enable", "1"}, {"reconnect_minutes", "30"}, {"reconnect_hours", "4"}},
       {{"check_ps", check_ps}, {"pppoe_reconnect", "30 4 * * * root /sbin/service wan_redial start\n"}}},
      {"reboot schedule not in mode 2",
       {{"schedule_enable", "1"}, {"schedule_hour_time", "1"}, {"schedule_minutes", "0"},
        {"schedule_hours", "3"}, {"schedule_weekdays", "*"}},
       {{"check_ps", check_ps}}},
      {"reboot schedule",
       {{"schedule_enable", "1"}, {"schedule_hour_time", "2"}, {"schedule_minutes", "0"},
        {"schedule_hours", "3"}, {"schedule_weekdays", "1-5"}},
       {{"check_ps", check_ps},
        {"check_schedules", "0 3 * * 1-5 root /sbin/service run_rc_shutdown start; /sbin/reboot\n"}}},
      {"peer backups, both off: empty file", {{"jffs_mounted", "1"}},
       {{"check_ps", check_ps}, {"ppp_peer_backup", ""}}},
      {"peer backups",
       {{"jffs_mounted", "1"}, {"pppoeserver_enabled", "1"}, {"pptpd_enable", "1"}},
       {{"check_ps", check_ps},
        {"ppp_peer_backup", "1 0,12 * * * root /bin/cp /tmp/pppoe_peer.db /jffs/etc/freeradius/\n"
                            "1 0,12 * * * root /bin/cp /tmp/pptp_peer.db /jffs/etc/freeradius/\n"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.set(c.settings);
    ASSERT_EQ(sb.service({"cron", "start"}).status, 0);
    EXPECT_EQ(cron_files(sb), c.want);
    EXPECT_EQ(testsupport::file_mode(sb.path("/tmp/cron.d")), "700");
    EXPECT_EQ(sb.journal_starting("daemon "), (std::vector<std::string>{"daemon cron"}));
  }
}

// Values that would add a line, a command or a schedule cron cannot read:
// the job is skipped and the refusal logged.
TEST(Cron, SmuggledOrInvalidSchedulesAreSkipped) {
  const char *values[] = {
      "30 * * * * root /bin/evil",  // a whole job of its own
      "30\n* * * * * root /bin/evil",  // a second line
      "60", "*/0", "5-3", "1,,2", "-1", "", "*;reboot",
  };
  for (const char *v : values) {
    SCOPED_TRACE(v);
    Sandbox sb;
    sb.set({{"reconnect_enable", "1"}, {"reconnect_minutes", v}, {"reconnect_hours", "4"},
            {"schedule_enable", "1"}, {"schedule_hour_time", "2"}, {"schedule_minutes", "0"},
            {"schedule_hours", "3"}, {"schedule_weekdays", v}});
    ASSERT_EQ(sb.service({"cron", "start"}).status, 0);
    EXPECT_FALSE(sb.exists("/tmp/cron.d/pppoe_reconnect"));
    EXPECT_FALSE(sb.exists("/tmp/cron.d/check_schedules"));
    EXPECT_EQ(sb.journal_starting("log cron 'left out pppoe_reconnect job (reconnect_minutes)").size(), 1u);
    EXPECT_EQ(sb.journal_starting("log cron 'left out check_schedules job (schedule_weekdays)").size(), 1u);
  }
}

TEST(Cron, AdministratorLinesOneByOne) {
  Sandbox sb;
  sb.set({{"cron_jobs",
           "# nightly\n"
           "MAILTO=\"\"\n"
           "*/5 * * * * root /usr/bin/logger tick\n"
           "0\t1 * * 0 root /bin/sync\r\n"
           "@reboot root /bin/true\n"
           "\n"
           "61 * * * * root /bin/bad-minute\n"
           "* * * * root /bin/four-fields\n"
           "* * * * * /bin/no-user\n"
           "@often root /bin/x\n"
           "* * * * * root \x01/bin/control\n"
           "1 2 3 4 5 root"}});  // no command
  ASSERT_EQ(sb.service({"cron", "start"}).status, 0);
  EXPECT_EQ(sb.read("/tmp/cron.d/cron_jobs"),
            "# nightly\n"
            "MAILTO=\"\"\n"
            "*/5 * * * * root /usr/bin/logger tick\n"
            "0 1 * * 0 root /bin/sync\n"
            "@reboot root /bin/true\n");
  EXPECT_EQ(sb.journal_starting("log cron 'left out cron_jobs line").size(), 6u);
}

TEST(Cron, DisabledJobsDisappearAndMyCronIsCopied) {
  Sandbox sb;
  sb.set({{"reconnect_enable", "1"}, {"reconnect_minutes", "30"}, {"reconnect_hours", "4"},
          {"cron_jobs", "* * * * * root /bin/true"}});
  ASSERT_EQ(sb.service({"cron", "start"}).status, 0);
  ASSERT_TRUE(sb.exists("/tmp/cron.d/pppoe_reconnect"));
  sb.set({{"reconnect_enable", "0"}, {"cron_jobs", ""}});
  sb.write("/jffs/mycron.d/mine", "1 1 * * * root /bin/true\n");
  sb.clear_journal();
  ASSERT_EQ(sb.service({"cron", "start"}).status, 0);
  EXPECT_FALSE(sb.exists("/tmp/cron.d/pppoe_reconnect"));
  EXPECT_FALSE(sb.exists("/tmp/cron.d/cron_jobs"));
  EXPECT_TRUE(sb.journaled("run cp -af /jffs/mycron.d/. /tmp/cron.d/"));
  EXPECT_TRUE(sb.journal_starting("run cp -af /tmp/mycron.d").empty()) << "missing directories are ignored";

  // cron_enable 0 starts nothing and writes nothing.
  Sandbox off;
  off.set({{"cron_enable", "0"}});
  ASSERT_EQ(off.service({"cron", "start"}).status, 0);
  EXPECT_TRUE(off.journal().empty());
  EXPECT_FALSE(off.exists("/tmp/cron.d"));
}

const KV kHotspot = {{"hotss_enable", "1"}, {"hotss_uphost", "hotspot.example.net"},
                     {"hotss_operatorid", "op1"}, {"hotss_locationid", "loc2"},
                     {"wl0_hwaddr", "02:00:00:AA:BB:CC"}};

TEST(Cron, HotspotKeepAlive) {
  Sandbox sb;
  sb.set(kHotspot);
  sb.enter();
  std::vector<CronFile> files = build_cron_files(58);  // started at 10:58
  ASSERT_EQ(files.back().name, "hotss_checkalive");
  std::string date = build_date_long();
  for (char &c : date)
    if (c == ' ') c = '-';
  EXPECT_EQ(files.back().file.text,
            "1 * * * * root /usr/bin/wget \"http://hotspot.example.net/up.php?mac=02-00-00-AA-BB-CC"
            "&nasid=op1_loc2&os_date=" + date +
            "&install=2&uptime=$(uptime | sed -e 's/ /\\%20/g' -e 's/:/\\%3A/g' -e 's/,/\\%2C/g')\""
            " -O /tmp/lastup.html\n");
  // A value that would break out of the quoted address: no job at all.
  sb.leave();
  sb.set({{"hotss_locationid", "x\"; /bin/evil; \""}});
  sb.enter();
  files = build_cron_files(0);
  EXPECT_NE(files.back().name, "hotss_checkalive");
}

// Every job on; the files side by side, the build date replaced.
std::string all_jobs_text(const Sandbox &sb) {
  std::string text;
  for (const auto &[name, content] : cron_files(sb)) text += "== " + name + "\n" + content;
  std::string date = build_date_long();
  for (char &c : date)
    if (c == ' ') c = '-';
  for (size_t p; (p = text.find(date)) != std::string::npos;) text.replace(p, date.size(), "DATE");
  return text;
}

TEST(Cron, GoldenJobsPassTheCrontabParser) {
  Sandbox sb;
  sb.set(kHotspot);
  sb.set({{"reconnect_enable", "1"}, {"reconnect_minutes", "30"}, {"reconnect_hours", "4"},
          {"schedule_enable", "1"}, {"schedule_hour_time", "2"}, {"schedule_minutes", "15"},
          {"schedule_hours", "2,14"}, {"schedule_weekdays", "0-6/2"},
          {"jffs_mounted", "1"}, {"pppoeserver_enabled", "1"}, {"pptpd_enable", "1"},
          {"cron_jobs", "MAILTO=\"\"\n*/5 8-18 * * 1-5 root /usr/bin/logger tick\n@daily root /bin/sync"}});
  ASSERT_EQ(sb.service({"cron", "start"}).status, 0);
  std::string text = all_jobs_text(sb);
  // The keep-alive minute follows the clock: pin it for the golden file.
  size_t hot = text.find("== hotss_checkalive\n");
  ASSERT_NE(hot, std::string::npos);
  size_t minute_end = text.find(' ', hot + 20);
  text.replace(hot + 20, minute_end - hot - 20, "M");
  const std::string golden = kGolden + "cron_all_jobs.txt";
  if (std::getenv("UPDATE_GOLDEN")) std::ofstream(golden) << text;
  EXPECT_EQ(text, testsupport::slurp(golden).value_or("(no golden file)"));

  // Debian's crontab parses each file as a user crontab: the user field
  // goes, the rest is checked as cron reads it. It installs into
  // /var/spool/cron, so it runs in a private mount namespace over a tmpfs.
  if (testsupport::run_shell("command -v crontab && test -d /var/spool/cron").status != 0)
    GTEST_SKIP() << "crontab (Debian's cron) is not installed";
  std::string why = testsupport::namespaces_unavailable({"-n"});
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string tmp = sb.path("/crontab.tmp");
  std::string line =
      "mount -t tmpfs tmpfs /var/spool/cron && mkdir -p /var/spool/cron/crontabs && rc=0 && "
      "for f in " + sb.path("/tmp/cron.d") + "/*; do "
      "awk '/^#/ || /^[A-Za-z_][A-Za-z0-9_]*=/ {print; next} $1 ~ /^@/ {$2=\"\"; print; next} "
      "{$6=\"\"; print}' \"$f\" > " + tmp + " && crontab " + tmp +
      " || { echo \"refused: $f\"; rc=1; }; done; exit $rc";
  RunResult r = testsupport::run_in_namespaces({"-n"}, line);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(CronField, Forms) {
  const std::pair<const char *, bool> cases[] = {
      {"*", true},     {"0", true},     {"59", true},   {"*/15", true}, {"1-5", true},
      {"0-30/5", true}, {"1,2,3", true}, {"60", false},  {"05", false}, {"*/0", false},
      {"5-1", false},  {",1", false},   {"1,", false},  {"a", false},   {"1 2", false},
      {"", false},     {"1/2", false},  {"--1", false},
  };
  for (const auto &[s, ok] : cases) EXPECT_EQ(is_cron_field(s, 0, 59), ok) << s;
}

}  // namespace
