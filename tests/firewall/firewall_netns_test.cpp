// The real service in real mode inside private network, PID and mount
// namespaces (the test's namespace is the router), loading its rule file
// with the real iptables-restore: traffic between a LAN client and an ISP
// host in namespaces of their own, and loads that fail.
//
// Addresses: LAN 192.168.1.0/24 (router .1 on "br0", client .10), WAN
// 203.0.113.0/24 (router .2 on "eth1", ISP host .1).
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include <string>
#include <vector>

#include "init/defaults.h"
#include "platform/nvram.h"
#include "platform/nvram_internal.h"
#include "tests/firewall/fw_fixture.h"
#include "tests/network/lan_realmode.h"
#include "tests/support/netns.h"

namespace {

using lantest::out;
using lantest::sh;
using testsupport::RunResult;

// The real-mode store: factory defaults, the virtual router, extra.
void real_store(const fwtest::Settings &extra) {
  nvram_reset_for_tests();
  for (const nvram_tuple *t = load_defaults(); t->name; ++t) nvram_set(t->name, t->value);
  free_defaults();
  fwtest::set_keys(fwtest::base_router());
  fwtest::set_keys(extra);
  nvram_reset_for_tests();
}

void set(const fwtest::Settings &kv) {
  nvram_reset_for_tests();
  fwtest::set_keys(kv);
  nvram_reset_for_tests();
}

RunResult firewall(const char *op, const testsupport::Env &env = {}) {
  RunResult r = testsupport::run_program({SERVICE_BIN, "firewall", op}, env, 60);
  EXPECT_EQ(r.status, 0) << r.err;
  return r;
}

std::string skip_reason() {
  for (const char *tool : {"busybox", "nsenter", "ip", "iptables-restore", "timeout"})
    if (sh(std::string("command -v ") + tool + " >/dev/null").status != 0)
      return std::string("missing ") + tool;
  return lantest::private_router_fs("virtual");
}

// A host in a network namespace of its own, held by a sleeping process.
struct Host {
  std::string pid;
  explicit Host() { pid = out("unshare -n sleep 300 >/dev/null 2>&1 </dev/null & echo $!"); }
  ~Host() {
    if (!pid.empty()) kill(std::stoi(pid), SIGKILL);
  }
  std::string in(const std::string &cmd) const { return "nsenter -t " + pid + " -n " + cmd; }
  // A server answering text on a TCP port, for as many connections as come.
  void serve(int port, const std::string &text) const {
    sh(in("busybox nc -ll -p " + std::to_string(port) + " -e echo " + text +
          " >/dev/null 2>&1 </dev/null &"));
  }
  // What a TCP connection to addr:port reads ("" when it cannot connect).
  std::string fetch(const std::string &addr, int port) const {
    return out(in("timeout 4 busybox nc -w 2 " + addr + " " + std::to_string(port) +
                  " </dev/null 2>/dev/null"));
  }
};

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

  set({{"dmz_enable", "1"}, {"dmz_ipaddr", "10"}});
  firewall("start");
  EXPECT_EQ(isp.fetch("203.0.113.2", 9000), "landmz");

  // Remote management open: the WAN port leads to the router's web port;
  // routing straight to the LAN address does not.
  set({{"dmz_enable", "0"}, {"remote_management", "1"}, {"http_wanport", "8081"}});
  firewall("start");
  ASSERT_EQ(sh(isp.in("ip route add 192.168.1.0/24 via 203.0.113.2")).status, 0);
  EXPECT_EQ(isp.fetch("203.0.113.2", 8081), "routerweb");
  EXPECT_EQ(isp.fetch("192.168.1.1", 80), "");
  set({{"remote_management", "0"}});
  firewall("start");
  EXPECT_EQ(isp.fetch("203.0.113.2", 8081), "");

  // DNS redirection: a LAN client asking another server gets the router's.
  set({{"dnsmasq_enable", "1"}, {"dns_redirect", "1"}});
  firewall("start");
  EXPECT_EQ(lan.fetch("198.51.100.53", 53), "routerdns");

  // WAN down (DHCP without a lease), remote management on: nothing new
  // from the WAN side gets in, nothing is forwarded, the LAN still reaches
  // the router.
  set({{"wan_proto", "dhcp"}, {"wan_ipaddr", "0.0.0.0"}, {"remote_management", "1"}});
  firewall("start");
  EXPECT_EQ(isp.fetch("192.168.1.1", 80), "");
  EXPECT_EQ(isp.fetch("192.168.1.10", 80), "");
  EXPECT_EQ(lan.fetch("203.0.113.1", 7000), "");
  EXPECT_EQ(lan.fetch("192.168.1.1", 80), "routerweb");
  EXPECT_EQ(router_fetch("127.0.0.1", 80), "routerweb");
}

// Installs a restore program in front of the real one (dir first on PATH):
// it names the backend given in /tmp/backend for --version, fails --test
// of rule_file while /tmp/fail_test<tag> exists, and while
// /tmp/fail_load<tag> exists loads only the tables before the filter table
// (as a load that fails in its last table does) and fails.
void install_restore_shim(const std::string &dir, const std::string &program,
                          const std::string &rule_file, const std::string &tag) {
  std::string real = out("command -v " + program);
  sh("mkdir -p " + dir);
  std::ofstream(dir + "/" + program)
      << "#!/bin/sh\n"
         "if [ \"$1\" = --version ]; then echo \"" << program << " v1.8.9 ($(cat /tmp/backend))\"; exit 0; fi\n"
         "for a; do last=$a; done\n"
         "test=; for a; do [ \"$a\" = --test ] && test=1; done\n"
         "echo \"$*\" >> /tmp/restore.log\n"
         "if [ \"$last\" = " << rule_file << " ]; then\n"
         "  if [ -n \"$test\" ] && [ -e /tmp/fail_test" << tag << " ]; then echo 'Error occurred at line: 2' >&2; exit 1; fi\n"
         "  if [ -z \"$test\" ] && [ -e /tmp/fail_load" << tag << " ]; then\n"
         "    sed '/^\\*filter/,$d' " << rule_file << " > /tmp/half" << tag << "; " << real << " -w 10 /tmp/half" << tag << "; exit 1\n"
         "  fi\n"
         "fi\n"
         "exec " << real << " \"$@\"\n";
  sh("chmod 755 " + dir + "/" + program);
}

// A check or load that fails never leaves the router open: the previous
// rule set stays (or is loaded again after a half-done load), and with no
// rule set in force a minimal safe one is loaded; the same for the IPv6
// filter. The failures are forced by restore programs in front of the real
// ones, which report the legacy backend, so that the check pass runs.
TEST(FirewallNetns, FailedLoadsFailClosed) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  std::string why = skip_reason();
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(sh("ip link set lo up").status, 0);
  sh("echo legacy > /tmp/backend");
  install_restore_shim("/tmp/shim", "iptables-restore", "/tmp/.ipt", "");
  install_restore_shim("/tmp/shim", "ip6tables-restore", "/tmp/.ip6t", "6");
  testsupport::Env env = {{"PATH", "/tmp/shim:" + std::string(getenv("PATH"))}};
  auto nat = [] { return out("iptables -w -t nat -S"); };
  auto input_policy = [] { return out("iptables -w -S INPUT | head -1"); };

  real_store({});
  sh("touch /tmp/fail_test");
  firewall("start", env);
  EXPECT_EQ(input_policy(), "-P INPUT DROP") << "no rule set in force: the safe set";
  EXPECT_EQ(out("iptables -w -S INPUT | grep -c 'i br0 -j ACCEPT'"), "1");
  EXPECT_EQ(nat().find("SNAT"), std::string::npos);

  sh("rm /tmp/fail_test");
  firewall("start", env);
  EXPECT_EQ(input_policy(), "-P INPUT ACCEPT");
  EXPECT_NE(nat().find("--to-source 203.0.113.2"), std::string::npos);

  set({{"forward_spec", "web>on>tcp>8080>192.168.1.10>80>"}});
  sh("touch /tmp/fail_test");
  firewall("start", env);
  EXPECT_EQ(nat().find("8080"), std::string::npos) << "the previous rule set stays";
  EXPECT_NE(nat().find("--to-source 203.0.113.2"), std::string::npos);

  sh("rm /tmp/fail_test; touch /tmp/fail_load");
  firewall("start", env);
  EXPECT_EQ(nat().find("8080"), std::string::npos) << "the half-done load is undone";
  EXPECT_NE(nat().find("--to-source 203.0.113.2"), std::string::npos);

  firewall("stop", env);
  sh("rm /tmp/fail_load; touch /tmp/fail_test");
  firewall("start", env);
  EXPECT_EQ(input_policy(), "-P INPUT DROP") << "after a stop nothing is in force";
  sh("rm /tmp/fail_test");

  // IPv6: the first load fails: the minimal safe filter (the LAN reaches
  // the router, nothing else new); then the real filter replaces it.
  set({{"ipv6_enable", "1"}});
  sh("touch /tmp/fail_test6");
  firewall("start", env);
  EXPECT_EQ(out("ip6tables -w -S INPUT | head -1"), "-P INPUT DROP");
  EXPECT_EQ(out("ip6tables -w -S INPUT | grep -c -- '-A INPUT -i br0 -j ACCEPT'"), "1");
  EXPECT_EQ(out("ip6tables -w -S | grep -c 'rt-type 0'"), "0");
  sh("rm /tmp/fail_test6");
  firewall("start", env);
  EXPECT_EQ(out("ip6tables -w -S | grep -c 'rt-type 0'"), "3");
  set({{"forward_spec", ""}, {"remote_management", "1"}});
  sh("touch /tmp/fail_load6");
  firewall("start", env);
  EXPECT_EQ(out("ip6tables -w -S INPUT | grep -c 'dport 80 '"), "0") << "the previous filter stays";
  EXPECT_EQ(out("ip6tables -w -S | grep -c 'rt-type 0'"), "3");
}

// A rule that the real restore program refuses in the filter table (the
// last table of the file), on both backends: a web-content block whose
// extension the probe cache wrongly says is there. The new port forward
// must not be in force afterwards: on the legacy backend the check pass
// refuses the file; on nf_tables, where each table commits on its own and
// the nat table before it is already replaced, the previous set is loaded
// again at once. Without a previous set, the minimal safe one is loaded.
class FirewallBackend : public ::testing::TestWithParam<const char *> {};

TEST_P(FirewallBackend, RefusedFilterTableLeavesThePreviousSet) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  std::string why = skip_reason();
  if (!why.empty()) GTEST_SKIP() << why;
  std::string b = GetParam();
  for (const char *tool : {"iptables", "iptables-restore", "ip6tables", "ip6tables-restore"}) {
    std::string t = tool, real = "/usr/sbin/" + t.substr(0, t.find('-') == std::string::npos ? t.size() : t.find('-')) + "-" + b +
                                 (t.find("-restore") != std::string::npos ? "-restore" : "");
    if (sh("test -x " + real).status != 0) GTEST_SKIP() << "missing " << real;
    sh("mkdir -p /tmp/tools; ln -sf " + real + " /tmp/tools/" + t);
  }
  testsupport::Env env = {{"PATH", "/tmp/tools:" + std::string(getenv("PATH"))}};
  auto nat = [&] { return out("PATH=/tmp/tools:$PATH iptables -w 10 -t nat -S"); };
  auto fwd = [&] { return out("PATH=/tmp/tools:$PATH iptables -w 10 -S FORWARD"); };
  ASSERT_EQ(sh("ip link set lo up").status, 0);

  real_store({{"forward_spec", "web>on>tcp>8080>192.168.1.10>80>"}});
  firewall("start", env);
  ASSERT_NE(nat().find("--dport 8080"), std::string::npos) << nat();
  std::string fwd_before = fwd();

  set({{"forward_spec", "web>on>tcp>9090>192.168.1.10>80>"}, {"block_java", "1"}});
  std::ofstream("/tmp/.ipt.xtables", std::ios::app) << "webstr 1\n";
  firewall("start", env);
  EXPECT_NE(out("grep -c webstr /tmp/.ipt"), "0") << "the refused rule is in the file";
  EXPECT_EQ(nat().find("--dport 9090"), std::string::npos) << nat();
  EXPECT_NE(nat().find("--dport 8080"), std::string::npos) << nat();
  EXPECT_EQ(fwd(), fwd_before);

  // Nothing in force (after a stop): the minimal safe set.
  firewall("stop", env);
  firewall("start", env);
  EXPECT_EQ(out("PATH=/tmp/tools:$PATH iptables -w 10 -S INPUT | head -1"), "-P INPUT DROP");
  EXPECT_EQ(nat().find("--dport 9090"), std::string::npos) << nat();
}

INSTANTIATE_TEST_SUITE_P(Backends, FirewallBackend, ::testing::Values("nft", "legacy"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
