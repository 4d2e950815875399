// The real service in real mode inside private network, PID and mount
// namespaces (the test's namespace is the router), loading its rule file
// with the real iptables-restore: traffic between a LAN client and an ISP
// host in namespaces of their own, and loads that fail.
//
// Addresses: LAN 192.168.1.0/24 (router .1 on "br0", client .10), WAN
// 203.0.113.0/24 (router .2 on "eth1", ISP host .1).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include <string>
#include <vector>

#include "init/defaults.h"
#include "platform/nvram.h"
#include "platform/nvram_internal.h"
#include "tests/firewall/fw_fixture.h"
#include "tests/firewall/fw_netns.h"
#include "tests/network/lan_realmode.h"
#include "tests/support/netns.h"

namespace {

using lantest::out;
using lantest::sh;
using testsupport::RunResult;

// The real-mode store: factory defaults, the virtual router, extra; set()
// adds to it.
void real_store(const fwtest::Settings &extra) { fwtest::real_store(extra, true); }
void set(const fwtest::Settings &kv) { fwtest::real_store(kv, false); }

RunResult firewall(const char *op, const testsupport::Env &env = {}) {
  RunResult r = testsupport::run_program({SERVICE_BIN, "firewall", op}, env, 60);
  EXPECT_EQ(r.status, 0) << r.err;
  return r;
}

std::string skip_reason() { return fwtest::netns_skip_reason(); }

using fwtest::Host;

std::string router_fetch(const std::string &addr, int port) {
  return out("timeout 4 busybox nc -w 2 " + addr + " " + std::to_string(port) +
             " </dev/null 2>/dev/null");
}

void router_serve(int port, const std::string &text) {
  sh("busybox nc -ll -p " + std::to_string(port) + " -e echo " + text +
     " >/dev/null 2>&1 </dev/null &");
}

TEST(FirewallNetns, TrafficThroughTheRouter) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  std::string why = skip_reason();
  if (!why.empty()) GTEST_SKIP() << why;
  Host lan, isp;
  ASSERT_FALSE(lan.pid.empty());
  ASSERT_FALSE(isp.pid.empty());
  RunResult r = sh(
      "set -e; ip link set lo up;"
      "ip link add br0 type veth peer name eth0 netns " + lan.pid + ";"
      "ip link add eth1 type veth peer name eth0 netns " + isp.pid + ";"
      "ip addr add 192.168.1.1/24 dev br0; ip link set br0 up;"
      "ip addr add 203.0.113.2/24 dev eth1; ip link set eth1 up;"
      "ip route add default via 203.0.113.1;" +
      lan.in("sh -c 'ip link set lo up; ip addr add 192.168.1.10/24 dev eth0; ip link set eth0 up;"
             "ip route add default via 192.168.1.1'") + ";" +
      isp.in("sh -c 'ip link set lo up; ip addr add 203.0.113.1/24 dev eth0; ip link set eth0 up'"));
  ASSERT_EQ(r.status, 0) << r.err;
  lan.serve(80, "lanweb");
  lan.serve(9000, "landmz");
  isp.serve(7000, "isp");
  router_serve(80, "routerweb");
  router_serve(53, "routerdns");

  real_store({{"forward_spec", "web>on>tcp>8080>192.168.1.10>80>"}});
  firewall("start");
  // Masquerading: the ISP host has no route to the LAN, so only a
  // connection that carries the router's address gets its answer.
  EXPECT_EQ(lan.fetch("203.0.113.1", 7000), "isp");
  EXPECT_EQ(isp.fetch("203.0.113.2", 8080), "lanweb");  // port forward
  EXPECT_EQ(isp.fetch("203.0.113.2", 9000), "");
  // A host on the WAN segment that routes the LAN prefix to the router
  // reaches the forwarded host only through the published port.
  ASSERT_EQ(sh(isp.in("ip route add 192.168.1.0/24 via 203.0.113.2")).status, 0);
  EXPECT_EQ(isp.fetch("192.168.1.10", 80), "") << "forwarded port reached untranslated";

  set({{"dmz_enable", "1"}, {"dmz_ipaddr", "10"}});
  firewall("start");
  EXPECT_EQ(isp.fetch("203.0.113.2", 9000), "landmz");
  EXPECT_EQ(isp.fetch("192.168.1.10", 9000), "") << "DMZ host reached untranslated";

  // Remote management open: the WAN port leads to the router's web port;
  // routing straight to the LAN address does not.
  set({{"dmz_enable", "0"}, {"remote_management", "1"}, {"http_wanport", "8081"}});
  firewall("start");
  EXPECT_EQ(isp.fetch("203.0.113.2", 8081), "routerweb");
  EXPECT_EQ(isp.fetch("192.168.1.1", 80), "");
  set({{"remote_management", "0"}});
  firewall("start");
  EXPECT_EQ(isp.fetch("203.0.113.2", 8081), "");

  // DNS redirection: a LAN client asking another server gets the router's.
  set({{"dnsmasq_enable", "1"}, {"dns_redirect", "1"}});
  firewall("start");
  EXPECT_EQ(lan.fetch("198.51.100.53", 53), "routerdns");

  // Nothing new from the WAN side gets in, nothing is forwarded, the LAN
  // and the router itself still reach the router.
  auto only_lan_gets_in = [&](const char *state) {
    for (const char *addr : {"203.0.113.2", "192.168.1.1", "192.168.1.10"})
      EXPECT_EQ(isp.fetch(addr, 80), "") << state << ", from the WAN to " << addr;
    EXPECT_EQ(lan.fetch("203.0.113.1", 7000), "") << state;
    EXPECT_EQ(lan.fetch("192.168.1.1", 80), "routerweb") << state;
    EXPECT_EQ(router_fetch("127.0.0.1", 80), "routerweb") << state;
  };
  set({{"wan_proto", "dhcp"}, {"wan_ipaddr", "0.0.0.0"}, {"remote_management", "1"}});
  firewall("start");
  only_lan_gets_in("WAN down (DHCP without a lease), remote management on");

  // Stopped, the WAN up again: the minimal safe set, not open tables.
  set({{"wan_proto", "static"}, {"wan_ipaddr", "203.0.113.2"}});
  firewall("start");
  firewall("stop");
  only_lan_gets_in("firewall stopped");
}

// The backends' programs under their plain names in /tmp/tools (put first
// on PATH): iptables, ip6tables and their -restore and -save of variant b
// ("nft" or "legacy"). "" or what is missing.
std::string link_backend(const std::string &b) {
  for (std::string t : {"iptables", "iptables-restore", "iptables-save", "ip6tables",
                        "ip6tables-restore", "ip6tables-save"}) {
    size_t dash = t.find('-');
    std::string real = "/usr/sbin/" + (dash == std::string::npos
                                           ? t + "-" + b
                                           : t.substr(0, dash) + "-" + b + t.substr(dash));
    if (sh("test -x " + real).status != 0) return "missing " + real;
    sh("mkdir -p /tmp/tools; ln -sf " + real + " /tmp/tools/" + t);
  }
  return "";
}

// A shell line run with the backend's programs first on PATH.
std::string tool(const std::string &cmd) { return "PATH=/tmp/tools:$PATH " + cmd; }

class FirewallBackend : public ::testing::TestWithParam<const char *> {
 protected:
  // Namespaces, the private file system and the backend's programs; the
  // reason to skip, or "".
  std::string prepare() {
    std::string why = skip_reason();
    if (why.empty()) why = link_backend(GetParam());
    if (why.empty() && sh("ip link set lo up").status != 0) why = "cannot bring lo up";
    return why;
  }
  testsupport::Env env_ = {{"PATH", "/tmp/shim:/tmp/tools:" + std::string(getenv("PATH"))}};
};

// Installs a restore program in front of the backend's one (/tmp/shim
// first on PATH). While /tmp/refuse<tag> exists it refuses rule_file as a
// parse error does, replacing nothing; while /tmp/fail_load<tag> exists it
// loads only the tables before the filter table (as a load that fails in
// its last table does) and fails.
void install_restore_shim(const std::string &program, const std::string &rule_file,
                          const std::string &tag) {
  std::string real = "/tmp/tools/" + program;
  sh("mkdir -p /tmp/shim");
  std::ofstream("/tmp/shim/" + program)
      << "#!/bin/sh\n"
         "for a; do last=$a; done\n"
         "echo \"$*\" >> /tmp/restore.log\n"
         "if [ \"$last\" = " << rule_file << " ]; then\n"
         "  if [ -e /tmp/refuse" << tag << " ]; then echo 'Error occurred at line: 2' >&2; exit 1; fi\n"
         "  if [ -e /tmp/fail_load" << tag << " ]; then\n"
         "    sed '/^\\*filter/,$d' " << rule_file << " > /tmp/half" << tag << "; " << real << " -w 10 /tmp/half" << tag << "; exit 1\n"
         "  fi\n"
         "fi\n"
         "exec " << real << " \"$@\"\n";
  sh("chmod 755 /tmp/shim/" + program);
}

// A load that fails never leaves the router open: the previous rule set
// stays (or is loaded again after a half-done load), and with no rule set
// in force a minimal safe one is loaded; the same for the IPv6 filter. No
// check pass runs before a load, on either backend. The failures are
// forced by restore programs in front of the real ones.
TEST_P(FirewallBackend, FailedLoadsFailClosed) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  std::string why = prepare();
  if (!why.empty()) GTEST_SKIP() << why;
  install_restore_shim("iptables-restore", "/tmp/.ipt", "");
  install_restore_shim("ip6tables-restore", "/tmp/.ip6t", "6");
  auto nat = [] { return out(tool("iptables -w 10 -t nat -S")); };
  auto input_policy = [] { return out(tool("iptables -w 10 -S INPUT | head -1")); };

  real_store({});
  sh("touch /tmp/refuse");
  firewall("start", env_);
  EXPECT_EQ(input_policy(), "-P INPUT DROP") << "no rule set in force: the safe set";
  EXPECT_EQ(out(tool("iptables -w 10 -S INPUT | grep -c 'i br0 -j ACCEPT'")), "1");
  EXPECT_EQ(nat().find("SNAT"), std::string::npos);

  sh("rm /tmp/refuse");
  firewall("start", env_);
  EXPECT_EQ(input_policy(), "-P INPUT ACCEPT");
  EXPECT_NE(nat().find("--to-source 203.0.113.2"), std::string::npos);

  set({{"forward_spec", "web>on>tcp>8080>192.168.1.10>80>"}});
  sh("touch /tmp/refuse");
  firewall("start", env_);
  EXPECT_EQ(nat().find("8080"), std::string::npos) << "the previous rule set stays";
  EXPECT_NE(nat().find("--to-source 203.0.113.2"), std::string::npos);

  sh("rm /tmp/refuse; touch /tmp/fail_load");
  firewall("start", env_);
  EXPECT_EQ(nat().find("8080"), std::string::npos) << "the half-done load is undone";
  EXPECT_NE(nat().find("--to-source 203.0.113.2"), std::string::npos);

  firewall("stop", env_);
  sh("rm /tmp/fail_load; touch /tmp/refuse");
  firewall("start", env_);
  EXPECT_EQ(input_policy(), "-P INPUT DROP") << "after a stop only the safe set is in force";
  sh("rm /tmp/refuse");
  EXPECT_EQ(out("grep -c -- '--test /tmp/.ipt$' /tmp/restore.log"), "0") << "a check pass ran";

  // IPv6: the first load fails: the minimal safe filter (the LAN reaches
  // the router, nothing else new); then the real filter replaces it.
  set({{"ipv6_enable", "1"}});
  sh("touch /tmp/refuse6");
  firewall("start", env_);
  EXPECT_EQ(out(tool("ip6tables -w 10 -S INPUT | head -1")), "-P INPUT DROP");
  EXPECT_EQ(out(tool("ip6tables -w 10 -S INPUT | grep -c -- '-A INPUT -i br0 -j ACCEPT'")), "1");
  EXPECT_EQ(out(tool("ip6tables -w 10 -S | grep -c 'rt-type 0'")), "0");
  sh("rm /tmp/refuse6");
  firewall("start", env_);
  EXPECT_EQ(out(tool("ip6tables -w 10 -S | grep -c 'rt-type 0'")), "3");
  set({{"forward_spec", ""}, {"remote_management", "1"}, {"filter_tos", "1"}});
  sh("touch /tmp/fail_load6");
  firewall("start", env_);
  EXPECT_EQ(out(tool("ip6tables -w 10 -S INPUT | grep -c 'dport 80 '")), "0")
      << "the previous filter stays";
  EXPECT_EQ(out(tool("ip6tables -w 10 -S | grep -c 'rt-type 0'")), "3");
  EXPECT_EQ(out(tool("ip6tables -w 10 -t mangle -S | grep -c -- '-j TOS'")), "0")
      << "the half-done load's mangle table is undone";
}

// A rule that the real restore program refuses in the filter table (the
// last table of the file), on both backends: a web-content block whose
// extension the probe cache wrongly says is there. The new port forward
// must not be in force afterwards: each table commits on its own and the
// nat table before it is already replaced, so the previous set is loaded
// again at once. Without a previous set, the minimal safe one is loaded.
TEST_P(FirewallBackend, RefusedFilterTableLeavesThePreviousSet) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  std::string why = prepare();
  if (!why.empty()) GTEST_SKIP() << why;
  auto nat = [&] { return out(tool("iptables -w 10 -t nat -S")); };
  auto fwd = [&] { return out(tool("iptables -w 10 -S FORWARD")); };

  real_store({{"forward_spec", "web>on>tcp>8080>192.168.1.10>80>"}});
  firewall("start", env_);
  ASSERT_NE(nat().find("--dport 8080"), std::string::npos) << nat();
  std::string fwd_before = fwd();

  set({{"forward_spec", "web>on>tcp>9090>192.168.1.10>80>"}, {"block_java", "1"}});
  std::ofstream("/tmp/.ipt.xtables", std::ios::app) << "webstr 1\n";
  firewall("start", env_);
  EXPECT_NE(out("grep -c webstr /tmp/.ipt"), "0") << "the refused rule is in the file";
  EXPECT_EQ(nat().find("--dport 9090"), std::string::npos) << nat();
  EXPECT_NE(nat().find("--dport 8080"), std::string::npos) << nat();
  EXPECT_EQ(fwd(), fwd_before);

  // Nothing in force (after a stop): the minimal safe set.
  firewall("stop", env_);
  firewall("start", env_);
  EXPECT_EQ(out(tool("iptables -w 10 -S INPUT | head -1")), "-P INPUT DROP");
  EXPECT_EQ(nat().find("--dport 9090"), std::string::npos) << nat();
}

// What a filter table dump (iptables-save -t filter) shows: "safe" for
// the minimal safe set (INPUT and FORWARD drop by policy), "full" for a
// built rule set (both chains end in the catch-all drop), otherwise the
// dump itself: the table is open to something.
std::string filter_kind(const std::string &dump) {
  std::string in_policy, fwd_policy, last_in, last_fwd;
  for (const auto &l : testsupport::lines_of(dump)) {
    if (l.rfind(":INPUT ", 0) == 0) in_policy = l.substr(7, l.find(' ', 7) - 7);
    if (l.rfind(":FORWARD ", 0) == 0) fwd_policy = l.substr(9, l.find(' ', 9) - 9);
    if (l.rfind("-A INPUT ", 0) == 0) last_in = l;
    if (l.rfind("-A FORWARD ", 0) == 0) last_fwd = l;
  }
  if (in_policy == "DROP" && fwd_policy == "DROP") return "safe";
  if (last_in == "-A INPUT -j DROP" && last_fwd == "-A FORWARD -j DROP") return "full";
  return dump;
}

// The minimal safe set is in force: nothing translated, the LAN reaches
// the router.
void expect_safe_set(const std::string &after) {
  std::string filter = out(tool("iptables-save -t filter"));
  EXPECT_EQ(filter_kind(filter), "safe") << after;
  EXPECT_NE(filter.find("-A INPUT -i br0 -j ACCEPT"), std::string::npos) << after;
  EXPECT_EQ(out(tool("iptables-save -t nat | grep -c '^-A'")), "0") << after;
}

// Restarts (the dispatcher's stop, then start) pass only through the
// minimal safe set: a sampler reading the kernel's filter table while
// restarts run concurrently never sees it open. A restart killed between
// its stop and its start, a firewall stop and a WAN stop leave the safe
// set.
TEST_P(FirewallBackend, RestartsPassOnlyThroughTheSafeSet) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  std::string why = prepare();
  if (!why.empty()) GTEST_SKIP() << why;
  real_store({{"forward_spec", "web>on>tcp>8080>192.168.1.10>80>"}});
  firewall("start", env_);
  ASSERT_EQ(filter_kind(out(tool("iptables-save -t filter"))), "full");

  // Six workers, eight restarts each, while the test samples.
  sh("export PATH=/tmp/shim:/tmp/tools:$PATH; (for w in 1 2 3 4 5 6; do (for i in 1 2 3 4 5 6 7 8; do "
     SERVICE_BIN " firewall restart >/dev/null 2>&1 || echo $w.$i >> /tmp/restart.fail; done) & "
     "done; wait; touch /tmp/restarts.done) >/dev/null 2>&1 </dev/null &");
  int samples = 0, safe = 0, open = 0;
  std::string first_open;
  for (int i = 0; i < 4000 && sh("test -e /tmp/restarts.done").status != 0; ++i) {
    testsupport::RunResult r = sh(tool("iptables-save -t filter"));
    if (r.status != 0 || r.out.find("*filter") == std::string::npos) continue;
    ++samples;
    std::string kind = filter_kind(r.out);
    if (kind == "safe") {
      ++safe;
    } else if (kind != "full") {
      if (open++ == 0) first_open = kind;
    }
  }
  for (int i = 0; i < 600 && sh("test -e /tmp/restarts.done").status != 0; ++i) usleep(100 * 1000);
  ASSERT_EQ(sh("test -e /tmp/restarts.done").status, 0) << "the restarts did not end";
  EXPECT_EQ(out("cat /tmp/restart.fail 2>/dev/null"), "") << "restarts that failed";
  EXPECT_GE(samples, 20);
  EXPECT_EQ(open, 0) << open << " of " << samples << " samples open, the first:\n" << first_open;
  RecordProperty("samples", samples);
  RecordProperty("safe_samples", safe);
  EXPECT_EQ(filter_kind(out(tool("iptables-save -t filter"))), "full");

  // A restart killed between its stop and its start: the stop's last step
  // (the traffic monitor's set-up) holds it until it is killed.
  sh("mkdir -p /tmp/shim; printf '#!/bin/sh\\n[ -e /tmp/hold ] || exit 0\\necho $$ > /tmp/held\\n"
     "exec sleep 30\\n' > /tmp/shim/qixbwmon; chmod 755 /tmp/shim/qixbwmon; touch /tmp/hold");
  std::string pid = out("export PATH=/tmp/shim:/tmp/tools:$PATH; " SERVICE_BIN
                        " firewall restart >/dev/null 2>&1 </dev/null & echo $!");
  for (int i = 0; i < 400 && sh("test -s /tmp/held").status != 0; ++i) usleep(50 * 1000);
  ASSERT_EQ(sh("test -s /tmp/held").status, 0) << "the restart's stop did not get there";
  kill(std::stoi(pid), SIGKILL);
  kill(std::stoi(out("cat /tmp/held")), SIGKILL);
  sh("rm /tmp/hold");
  expect_safe_set("a restart killed between stop and start");

  firewall("start", env_);
  ASSERT_EQ(filter_kind(out(tool("iptables-save -t filter"))), "full");
  firewall("stop", env_);
  expect_safe_set("service firewall stop");

  firewall("start", env_);
  ASSERT_EQ(filter_kind(out(tool("iptables-save -t filter"))), "full");
  testsupport::RunResult r = testsupport::run_program({SERVICE_BIN, "wan", "stop"}, env_, 60);
  EXPECT_EQ(r.status, 0) << r.err;
  expect_safe_set("service wan stop");
}

// Starts that overlap (the lock wait ran out: the lock is held here longer
// than a start waits) leave one copy of every IPv6 rule, the mangle rules
// too; a rule switched off is gone after the next start.
TEST_P(FirewallBackend, OverlappingStartsLeaveOneCopyOfEachIpv6Rule) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  std::string why = prepare();
  if (!why.empty()) GTEST_SKIP() << why;
  if (sh("command -v flock >/dev/null").status != 0) GTEST_SKIP() << "missing flock";
  real_store({{"ipv6_enable", "1"}, {"filter_tos", "1"}});
  sh("flock /tmp/.fw_lock sleep 11 >/dev/null 2>&1 </dev/null &");
  for (int i = 0; i < 100 && sh("flock -n /tmp/.fw_lock true").status == 0; ++i) usleep(20 * 1000);
  ASSERT_NE(sh("flock -n /tmp/.fw_lock true").status, 0) << "the lock is not held";
  sh("export PATH=/tmp/tools:$PATH; (for i in $(seq 12); do (" SERVICE_BIN
     " firewall start >/dev/null 2>&1 || echo $i >> /tmp/start.fail) & done; wait; "
     "touch /tmp/starts.done) >/dev/null 2>&1 </dev/null &");
  for (int i = 0; i < 600 && sh("test -e /tmp/starts.done").status != 0; ++i) usleep(100 * 1000);
  ASSERT_EQ(sh("test -e /tmp/starts.done").status, 0) << "the starts did not end";
  EXPECT_EQ(out("cat /tmp/start.fail 2>/dev/null"), "");
  auto count6 = [](const std::string &table, const std::string &what) {
    return out(tool("ip6tables-save -t " + table + " | grep -c -- '" + what + "'"));
  };
  EXPECT_EQ(count6("mangle", "-j TOS"), "1");
  EXPECT_EQ(count6("mangle", "-j TCPMSS"), "1");
  EXPECT_EQ(count6("filter", "rt-type 0"), "3");

  set({{"filter_tos", "0"}});
  firewall("start", env_);
  EXPECT_EQ(count6("mangle", "-j TOS"), "0");
  EXPECT_EQ(count6("mangle", "-j TCPMSS"), "1");
}

INSTANTIATE_TEST_SUITE_P(Backends, FirewallBackend, ::testing::Values("nft", "legacy"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
