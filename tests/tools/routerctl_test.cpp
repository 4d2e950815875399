// routerctl in a sandbox root standing in for the live router: status after
// the dispatcher's runs, plan (the dry run) against it, and the log.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "tests/support/sandbox.h"

using testsupport::RunResult;
using testsupport::Sandbox;

namespace {

const std::string kRouterctl = std::string(STAGING_BINDIR) + "/routerctl";

// Detached commits of the boot re-parent to us, so they can be waited for
// before the live root is compared.
const bool subreaper = [] { return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }();

void wait_orphans() {
  (void)subreaper;
  for (int i = 0; i < 2000; i++) {
    int st;
    pid_t p = waitpid(-1, &st, WNOHANG);
    if (p < 0 && errno == ECHILD) return;
    if (p > 0) continue;
    struct timespec ts = {0, 5 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  ADD_FAILURE() << "background children still running";
}

RunResult routerctl(const Sandbox &sb, const std::vector<std::string> &args,
                    const testsupport::Env &env = {}, int timeout_s = 120) {
  std::vector<std::string> argv = {kRouterctl};
  argv.insert(argv.end(), args.begin(), args.end());
  return sb.run(argv, env, timeout_s);
}

// The last-operation fields of `status NAME --json`.
std::string last_of(const Sandbox &sb, const std::string &name) {
  RunResult r = routerctl(sb, {"status", name, "--json"});
  std::smatch m;
  std::regex last("\"last\":\\{\"op\":\"([a-z]+)\",\"time\":[0-9]+,\"check\":\"([a-z-]+)\",\"end\":\"([a-z]+)\"");
  if (!std::regex_search(r.out, m, last)) return r.out.find("\"last\":null") != std::string::npos ? "none" : r.out;
  return std::string(m[1]) + " " + std::string(m[2]) + " " + std::string(m[3]);
}

// Every file under the root with its contents (LMDB's reader table aside),
// to show that a plan leaves the live router as it was.
std::map<std::string, std::string> snapshot(const Sandbox &sb) {
  std::map<std::string, std::string> files;
  for (const std::string &rel : testsupport::tree_of(sb.root())) {
    std::string p = sb.root() + "/" + rel;
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (rel.size() >= 8 && rel.compare(rel.size() - 8, 8, "lock.mdb") == 0) continue;
    files[rel] = testsupport::slurp(p).value_or("(unreadable)");
  }
  return files;
}

// A live router in a sandbox root: ports, the boot chain, a static WAN.
void boot(Sandbox &sb) {
  sb.add_interface("eth0", "02:00:00:00:00:10");
  sb.add_interface("eth1", "02:00:00:00:00:11");
  for (const char *step : {"devinit", "sysinit", "post_sysinit"}) {
    RunResult r = sb.service({step, "start"});
    ASSERT_EQ(r.status, 0) << step << r.err;
  }
  sb.set({{"wan_proto", "static"}, {"wan_ipaddr", "198.51.100.2"}, {"wan_netmask", "255.255.255.0"},
          {"wan_gateway", "198.51.100.1"}, {"wan_dns", "198.51.100.1"}});
  ASSERT_EQ(sb.service({"init_start", "start"}).status, 0);
  wait_orphans();
}

// The lines of one file's diff in a plan's output.
std::vector<std::string> diff_lines(const std::string &out, const std::string &file, char sign) {
  std::vector<std::string> got;
  bool in = false;
  for (const std::string &l : testsupport::lines_of(out)) {
    if (l.rfind("--- ", 0) == 0 || l.rfind("----", 0) == 0) in = l.rfind("--- " + file + "\t", 0) == 0;
    else if (in && !l.empty() && l[0] == sign && l.rfind("+++ ", 0) != 0) got.push_back(l.substr(1));
  }
  return got;
}

}  // namespace

TEST(RouterctlStatus, ShowsEachStartAndStopTheDispatcherRan) {
  Sandbox sb;
  sb.set("sshd_enable", "1");
  sb.set_procs({"dropbear 500"});
  EXPECT_EQ(last_of(sb, "sshd"), "none");
  struct Step {
    std::vector<std::string> args;
    const char *last;
  };
  const Step steps[] = {
      {{"sshd", "start"}, "start changed done"},        // first snapshot of its keys
      {{"sshd", "start"}, "start unchanged skipped"},   // nothing changed, daemon runs
      {{"sshd", "start", "-f"}, "start forced done"},
      {{"sshd", "stop"}, "stop none done"},
      {{"sshd", "start"}, "start changed done"},        // the stop forgot the snapshot
      {{"lan", "start"}, "start none done"},            // no change check
      {{"dnsmasq", "restart"}, "restart none done"},
  };
  for (const Step &s : steps) {
    RunResult r = sb.service(s.args);
    // The dispatcher's own output and status stay as they were.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(last_of(sb, s.args[0]), s.last) << s.args[0] << " " << s.args[1];
  }

  sb.set_procs({"dropbear 500", "dropbear 501"});
  RunResult all = routerctl(sb, {"status"});
  ASSERT_EQ(all.status, 0) << all.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(all.out, m, std::regex("(^|\n)sshd: ([^\n]*)"))) << all.out;
  EXPECT_NE(std::string(m[2]).find("dropbear[500,501]; sshd_enable=1; last: start "), std::string::npos) << m[2];
  EXPECT_NE(all.out.find("\ndnsmasq: dnsmasq[not running]; dnsmasq_enable unset; last: restart "), std::string::npos);
  EXPECT_EQ(all.out.find("\nlan:"), std::string::npos) << "lan has no daemon or enable key";

  // One service: its change-check keys too, secrets by length only.
  sb.set("http_passwd", "$1$salt$hash");
  RunResult one = routerctl(sb, {"status", "sshd"});
  EXPECT_NE(one.out.find("change check keys: sshd_enable=1 http_username unset http_passwd set (12 bytes, not shown)"),
            std::string::npos)
      << one.out;
  EXPECT_EQ(one.out.find("$1$salt$hash"), std::string::npos);

  // An operation that crashed left its record "running": it never finished.
  EXPECT_NE(sb.service({"crashtest", "start"}).status, 0);
  EXPECT_NE(routerctl(sb, {"status", "crashtest"}).out.find("did not finish"), std::string::npos);
  EXPECT_EQ(last_of(sb, "crashtest"), "start none unfinished");
  // A torn or foreign record is no record.
  sb.write("/tmp/.service/sshd", "op=start check=changed end=done time=1 pid=1\n");
  EXPECT_EQ(last_of(sb, "sshd"), "none");

  RunResult bad = routerctl(sb, {"status", "no_such_service"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("no service no_such_service"), std::string::npos);
}

TEST(RouterctlPlan, FirewallStartShowsExactlyTheNewForwardRules) {
#ifdef ROUTER_CROSS_TEST
  GTEST_SKIP() << "the plan runs its own program again, which the kernel cannot run for the "
                  "cross build: the native build runs this test";
#endif
  Sandbox sb;
  boot(sb);
  ASSERT_EQ(sb.service({"firewall", "start"}).status, 0);
  sb.set("forward_spec", "web>on>tcp>8000>192.168.1.50>80>");
  std::map<std::string, std::string> before = snapshot(sb);
  std::string tmp = sb.path("/plan-tmp");
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);

  RunResult r = routerctl(sb, {"plan", "firewall", "start"}, {{"TMPDIR", tmp}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("exit status: 0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nrun iptables-restore"), std::string::npos) << r.out;
  const std::vector<std::string> added = {
      "-A PREROUTING -p tcp -m tcp -d 198.51.100.2 --dport 8000 -j DNAT --to-destination 192.168.1.50:80",
      "-A FORWARD -i eth1 -p tcp -m tcp -d 192.168.1.50 --dport 80 -m conntrack --ctstate DNAT -j ACCEPT"};
  EXPECT_EQ(diff_lines(r.out, "/tmp/.ipt", '+'), added) << r.out;
  EXPECT_EQ(diff_lines(r.out, "/tmp/.ipt", '-'), std::vector<std::string>{}) << r.out;
  EXPECT_NE(r.out.find("---- settings (0) ----"), std::string::npos);

  // The live router is as it was, and the plan's root is gone.
  EXPECT_TRUE(snapshot(sb) == before) << "the plan changed the live root";
  EXPECT_TRUE(testsupport::tree_of(tmp).empty());
}

TEST(RouterctlPlan, ShowsSkippedStartsAndTheSettingsAnOperationWrites) {
#ifdef ROUTER_CROSS_TEST
  GTEST_SKIP() << "the plan runs its own program again: the native build runs this test";
#endif
  Sandbox sb;
  sb.set("sshd_enable", "1");
  sb.set_procs({"dropbear 500"});
  ASSERT_EQ(sb.service({"sshd", "start"}).status, 0);
  const std::vector<std::string> running = sb.procs();  // the start's own server
  ASSERT_EQ(running.size(), 1u);
  // The change snapshot travels with the store: the start would be skipped.
  RunResult skip = routerctl(sb, {"plan", "sshd", "start"});
  ASSERT_EQ(skip.status, 0) << skip.err;
  EXPECT_NE(skip.out.find("the change check would skip the start"), std::string::npos) << skip.out;
  EXPECT_NE(skip.out.find("---- effects (0) ----"), std::string::npos) << skip.out;
  // A stop of a running daemon: the signal it would send, nothing done.
  RunResult stop = routerctl(sb, {"plan", "sshd", "stop"});
  EXPECT_NE(stop.out.find("\nkill dropbear 15\n"), std::string::npos) << stop.out;
  EXPECT_EQ(sb.procs(), running);
  // dnsmasq seeds its enable key when the LAN hands out addresses.
  sb.set({{"lan_proto", "dhcp"}, {"dnsmasq_enable", "0"}});
  RunResult dns = routerctl(sb, {"plan", "dnsmasq", "start"});
  EXPECT_NE(dns.out.find("changed dnsmasq_enable=1 (now: 0)"), std::string::npos) << dns.out;
  EXPECT_EQ(sb.get("dnsmasq_enable"), "0");

  EXPECT_EQ(routerctl(sb, {"plan", "no_such", "start"}).status, 1);
  EXPECT_EQ(routerctl(sb, {"plan", "sshd"}).status, 2);
}

TEST(RouterctlLog, ShowsTheLogLinesAndTheWarnings) {
  Sandbox sb;
  sb.write("/.sandbox/journal",
           "run iptables-restore -w 5 /tmp/.ipt\n"
           "log dnsmasq 'daemon successfully started'\n"
           "log firewall 'rule left out, it holds a control character: x'\n"
           "log firewall 'rule left out, it holds a control character: x'\n"
           "log nvram 'set: refused key \"a=b\"'\n");
  RunResult all = routerctl(sb, {"log"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out,
            "dnsmasq: daemon successfully started\n"
            "firewall: rule left out, it holds a control character: x\n"
            "firewall: rule left out, it holds a control character: x\n"
            "nvram: set: refused key \"a=b\"\n");
  EXPECT_EQ(routerctl(sb, {"log", "--warnings"}).out,
            "firewall: rule left out, it holds a control character: x (2 times)\n"
            "nvram: set: refused key \"a=b\"\n");

  // -f goes on with what is appended.
  std::thread writer([&] {
    struct timespec ts = {1, 0};
    nanosleep(&ts, nullptr);
    std::string j = sb.read("/.sandbox/journal").value_or("");
    sb.write("/.sandbox/journal", j + "log wan 'WAN is up'\n");
  });
  RunResult f = routerctl(sb, {"log", "-f"}, {}, 4);
  writer.join();
  EXPECT_TRUE(f.timed_out);
  EXPECT_NE(f.out.find("dnsmasq: daemon successfully started\n"), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("wan: WAN is up\n"), std::string::npos) << f.out;
}
