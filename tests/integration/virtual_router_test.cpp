// The project's main command, scripts/virtual-router, end to end: for each
// scenario it boots the real service binary on the virtual board inside
// network namespaces (LAN client, router, ISP) with the real daemons and
// checks the router with real traffic. The command reports each check as
// "PASS name: ..." or "FAIL name: ..."; every check a scenario names must be
// reported and pass, and the run must leave nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/netns.h"
#include "tests/support/sandbox.h"

using testsupport::RunResult;

namespace {

const std::string kCommand = std::string(SOURCE_DIR) + "/scripts/virtual-router";

// What the LAN client and the ISP see of any booted router; its system log
// is the syslog service's syslogd from init_start on.
const std::vector<std::string> kTraffic = {"boot",          "lan-bridge",     "wan-up",
                                           "system-log",    "syslogd",        "default-route",
                                           "lan-dns-server", "firewall-nat",  "client-lease",
                                           "client-dns",    "client-ping",    "client-nat"};

struct Scenario {
  const char *name;
  std::vector<std::string> checks;  // besides kTraffic
  std::vector<std::string> report;  // texts the report holds
};

void PrintTo(const Scenario &s, std::ostream *os) { *os << s.name; }

const Scenario kScenarios[] = {
    {"dhcp", {"wan-lease"}},
    {"static",
     {"wan-address"},
     {"gateway 198.51.100.1 DNS 198.51.100.1\n",
      "; settings: syslogd_enable=1 wan_proto=static wan_ipaddr=198.51.100.2 wan_netmask=255.255.255.0"}},
    {"portforward", {"wan-lease", "portforward", "portforward-source"}},
    {"remote-closed", {"wan-lease", "mgmt-lan", "mgmt-wan-closed"}},
    {"remote-web", {"wan-lease", "web-lan", "web-wan-open", "web-wan-closed"}},
    {"renew", {"wan-lease", "renew", "renew-unchanged"}},
    {"shutdown",
     {"wan-lease", "shutdown", "shutdown-daemons", "shutdown-bridge"},
     {"after service shutdown: the state it left"}},
    // routerctl status, plan (exactly the new rule lines, the live rule set
    // unchanged) and log inside the router.
    {"operator", {"wan-lease", "status", "plan", "plan-untouched", "log"}},
    // Shaping on the WAN: the boot's firewall starts end with one QoS tree
    // and one copy of its hooks; traffic passes it; the firewall stop
    // removes it.
    {"qos", {"wan-lease", "qos-tree", "qos-traffic", "qos-stop"}},
    // Debian's cron reads the generated job files and runs an @reboot job.
    {"cron", {"wan-lease", "cron-files", "cron-runs", "cron-clean"}},
    // dropbear with its kept host key: LAN key login, ISP refused, then let
    // in by remote management.
    {"ssh", {"wan-lease", "ssh-up", "ssh-lan", "ssh-wan-closed", "ssh-key-kept", "ssh-wan-allowed"}},
    // Native IPv6: a prefix delegated by the ISP, advertised to the LAN,
    // traffic out, new connections in refused by the IPv6 filter.
    {"ipv6",
     {"wan-lease", "ipv6-prefix", "ipv6-radvd", "client-ipv6", "client-ipv6-ping", "client-ipv6-tcp",
      "ipv6-filter-lan", "ipv6-filter-router"},
     {"IPv6 addresses:\n"}},
};

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// "" when the namespaces and tools the command needs are here, else why not.
std::string cannot_run() {
  std::string why = testsupport::rerun_unavailable({"-n", "-p"});
  if (!why.empty()) return why;
  for (const char *tool : {"ip", "nsenter", "setpriv", "dnsmasq", "busybox", "iptables-save", "ss"})
    if (testsupport::run_shell(std::string("command -v ") + tool + " >/dev/null").status != 0)
      return std::string(tool) + " is not installed (scripts/setup installs it)";
  return "";
}

RunResult run_command(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {"bash", kCommand, "--bindir", STAGING_BINDIR};
  argv.insert(argv.end(), args.begin(), args.end());
  // The command bounds every wait itself; this only catches a hang.
  return testsupport::run_program(argv, {{"SERVICE_ROOT", std::nullopt}}, 400);
}

// The check names reported with word ("PASS" or "FAIL").
std::vector<std::string> reported(const std::string &out, const std::string &word) {
  std::vector<std::string> names;
  std::regex line("^" + word + " ([A-Za-z0-9-]+): ");
  for (const auto &l : testsupport::lines_of(out)) {
    std::smatch m;
    if (std::regex_search(l, m, line)) names.push_back(m[1]);
  }
  return names;
}

// The run's prefix, from its last line "result: ... (scenario S, prefix P)".
std::string prefix_of(const std::string &out) {
  std::smatch m;
  std::regex result("result: [0-9]+ passed, [0-9]+ failed \\(scenario [a-z0-9-]+, prefix (vr[0-9a-f]+)\\)");
  return std::regex_search(out, m, result) ? std::string(m[1]) : "";
}

bool leftovers(const std::string &prefix, std::string *what) {
  *what = "";
  for (const char *ns : {"c", "r", "i"})
    if (exists("/run/netns/" + prefix + ns)) *what += " namespace " + prefix + ns;
  if (exists("/tmp/virtual-router." + prefix)) *what += " /tmp/virtual-router." + prefix;
  return !what->empty();
}

class VirtualRouter : public ::testing::TestWithParam<Scenario> {};

}  // namespace

TEST_P(VirtualRouter, EveryCheckPassesAndNothingIsLeft) {
  std::string why = cannot_run();
  if (!why.empty()) GTEST_SKIP() << why;
  const Scenario &s = GetParam();
  if (std::string(s.name) == "cron" && testsupport::run_shell("command -v cron").status != 0)
    GTEST_SKIP() << "cron is not installed";
  if (std::string(s.name) == "ssh" &&
      testsupport::run_shell("command -v dropbear && command -v ssh && test -x /usr/lib/dropbear/dropbearconvert")
              .status != 0)
    GTEST_SKIP() << "dropbear (dropbear-bin) or the ssh client is not installed";
  if (std::string(s.name) == "ipv6" &&
      testsupport::run_shell("command -v radvd && command -v dhcp6c && command -v dhcpd").status != 0)
    GTEST_SKIP() << "radvd, dhcp6c (wide-dhcpv6-client) or dhcpd (isc-dhcp-server) is not installed";
  RunResult r = run_command({"--scenario", s.name});
  ASSERT_FALSE(r.timed_out) << r.out << r.err;

  std::vector<std::string> want = kTraffic;
  want.insert(want.end(), s.checks.begin(), s.checks.end());
  std::vector<std::string> passed = reported(r.out, "PASS");
  for (const auto &check : want)
    EXPECT_NE(std::find(passed.begin(), passed.end(), check), passed.end())
        << "check " << check << " did not pass";
  EXPECT_TRUE(reported(r.out, "FAIL").empty());
  // The report ends with the run's warnings from the router's system log.
  size_t warnings = r.out.find("\n---- warnings of the run (system log: ");
  EXPECT_NE(warnings, std::string::npos);
  EXPECT_GT(r.out.find("\nresult: "), warnings);
  for (const auto &text : s.report) EXPECT_NE(r.out.find(text), std::string::npos) << text;
  EXPECT_EQ(r.status, 0) << "exit status";

  std::string prefix = prefix_of(r.out), what;
  ASSERT_NE(prefix, "") << "no result line";
  EXPECT_FALSE(leftovers(prefix, &what)) << "left behind:" << what;
  if (HasFailure()) ADD_FAILURE() << "output:\n" << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, VirtualRouter, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &info) {
                           std::string n = info.param.name;
                           for (char &c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

// --keep leaves the router running (its process 1 and the three namespaces)
// and --down PREFIX takes all of it away.
TEST(VirtualRouterKeep, KeepLeavesItRunningAndDownRemovesIt) {
  std::string why = cannot_run();
  if (!why.empty()) GTEST_SKIP() << why;
  RunResult r = run_command({"--keep"});
  std::string prefix = prefix_of(r.out);
  ASSERT_NE(prefix, "") << r.out << r.err;
  std::string state = testsupport::slurp("/tmp/virtual-router." + prefix + "/state").value_or("");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(state, m, std::regex("router=([0-9]+)"))) << state;
  int router = std::stoi(m[1]);
  for (const char *ns : {"c", "r", "i"})
    EXPECT_TRUE(exists("/run/netns/" + prefix + ns)) << prefix << ns;
  EXPECT_EQ(kill(router, 0), 0) << "the router's process 1 is not running";
  EXPECT_NE(r.out.find("--down " + prefix), std::string::npos) << r.out;

  RunResult down = run_command({"--down", prefix});
  EXPECT_EQ(down.status, 0) << down.out << down.err;
  std::string what;
  EXPECT_FALSE(leftovers(prefix, &what)) << "left behind:" << what;
  // Gone or, for a moment, a zombie of a parent that has not reaped it.
  std::string stat = testsupport::slurp("/proc/" + std::to_string(router) + "/stat").value_or("");
  EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
}

// A failed run keeps its logs for reading, with the settings it was given
// (secrets among them): only root may read what it keeps.
TEST(VirtualRouterKeptLogs, AreTheOwnersAlone) {
  std::string why = cannot_run();
  if (!why.empty()) GTEST_SKIP() << why;
  char tmpl[] = "/tmp/vr-kept-test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string tmp = tmpl;
  chmod(tmp.c_str(), 0755);
  // A gateway the ISP does not have: the WAN checks fail at once.
  std::vector<std::string> argv = {"bash", kCommand, "--bindir", STAGING_BINDIR, "--wan-timeout", "2",
                                   "wan_proto=static", "wan_ipaddr=198.51.100.2", "wan_netmask=255.255.255.0",
                                   "wan_gateway=198.51.100.9", "ppp_passwd=Xsecret"};
  RunResult r = testsupport::run_program(argv, {{"SERVICE_ROOT", std::nullopt}, {"TMPDIR", tmp}}, 400);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  std::string prefix = prefix_of(r.out);
  ASSERT_NE(prefix, "") << r.out << r.err;
  const std::string kept = tmp + "/virtual-router-logs." + prefix;
  struct stat st{};
  ASSERT_EQ(stat(kept.c_str(), &st), 0) << r.out;
  EXPECT_EQ(st.st_mode & 077, 0u) << kept << " mode " << std::oct << (st.st_mode & 0777);
  EXPECT_NE(testsupport::slurp(kept + "/router/settings").value_or("").find("ppp_passwd=Xsecret"), std::string::npos);
  testsupport::run_program({"rm", "-rf", tmp});
}

// Without namespaces the command shows the same boot chain in a sandbox
// root: every step, and the journal of what it would have done.
TEST(VirtualRouterSandbox, ShowsTheBootJournal) {
#ifdef ROUTER_CROSS_TEST
  GTEST_SKIP() << "the script starts our programs itself, which the kernel here cannot run "
                  "for the cross build: the native build runs this test";
#endif
  RunResult r = run_command({"--sandbox", "lan_ipaddr=192.168.7.1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char *step : {"devinit", "sysinit", "post_sysinit", "init_start"})
    EXPECT_NE(r.out.find(std::string("boot step ") + step + ": exit 0"), std::string::npos) << step;
  size_t journal = r.out.find("---- journal");
  ASSERT_NE(journal, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mount proc proc /proc", journal), std::string::npos);
  // The setting given on the command line reached the LAN bring-up.
  EXPECT_NE(r.out.find("ifconfig br0 4163 192.168.7.1 255.255.255.0", journal), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("---- warnings of the run (the journal's log lines) ----\n", journal),
            std::string::npos);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("sandbox root (/[^ ]+) ")));
  EXPECT_FALSE(exists(m[1])) << "the sandbox root was left behind";
}
