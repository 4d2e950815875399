// Quick restart, stop and start cycles of the real dnsmasq in private
// network, PID and mount namespaces: every start leaves the daemon running
// and answering, every stop leaves none behind (dnsmasq forks as it starts,
// so a stop that returns early meets a daemon the next start cannot bind
// beside).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dns_query.h"
#include "platform/utils.h"
#include "tests/support/netns.h"
#include "tests/support/sandbox.h"

namespace {

using testsupport::RunResult;
using testsupport::run_program;

const testsupport::Env kEnv = {{"SERVICE_ROOT", std::nullopt},
                               {"NVRAM_FLASH_IMAGE", "/tmp/flash.img"}};

RunResult run(const std::string &prog, const std::vector<std::string> &args) {
  std::vector<std::string> argv = {prog};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, kEnv, 30);
}

// "" when exactly one dnsmasq runs and the pid file names it, else what is
// wrong.
std::string one_daemon() {
  std::vector<int> pids = pidsof("dnsmasq");
  if (pids.size() != 1) return std::to_string(pids.size()) + " dnsmasq processes";
  std::string file = testsupport::slurp("/run/dnsmasq.pid").value_or("");
  if (std::atoi(file.c_str()) != pids[0])
    return "pid file \"" + file + "\", process " + std::to_string(pids[0]);
  return "";
}

void reap_orphans() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

TEST(DnsmasqCycles, EveryStartLeavesItRunning) {
  if (!testsupport::in_test_namespace()) {
    std::string why = testsupport::rerun_unavailable({"-n", "-p"});
    if (!why.empty()) GTEST_SKIP() << why;
    if (run_program({"sh", "-c", "command -v dnsmasq"}).status != 0) GTEST_SKIP() << "no dnsmasq";
    RunResult r = testsupport::rerun_in_namespaces({"-n", "-p"}, 400);
    EXPECT_FALSE(r.timed_out) << "namespace run timed out";
    EXPECT_EQ(r.status, 0) << "inside the namespaces:\n" << r.out << r.err;
    return;
  }
  unsetenv("SERVICE_ROOT");
  ASSERT_EQ(mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777"), 0);
  ASSERT_EQ(mount("tmpfs", "/run", "tmpfs", 0, "mode=755"), 0);
  RunResult r = run_program({"sh", "-c",
                             "set -e; ip link set lo up; ip link add br0 type bridge; "
                             "ip addr add 192.168.1.1/24 dev br0; ip link set br0 up"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *kv : {"lan_ifname=br0", "lan_ipaddr=192.168.1.1", "lan_netmask=255.255.255.0",
                         "lan_proto=dhcp", "dnsmasq_enable=1", "dhcpfwd_enable=0",
                         "dhcp_start=192.168.1.100", "dhcp_num=50", "dhcp_lease=60",
                         "wan_proto=disabled", "dnsmasq_options=log-facility=/tmp/dnsmasq.log"})
    ASSERT_EQ(run(NVRAM_BIN, {"set", kv}).status, 0) << kv;

  // The early stop failed 4 to 11 % of the cycles: 100 cycles catch it in
  // all but about 2 % of runs, and CI runs this test twice (native and
  // sanitized).
  const int kCycles = 100;
  int failures = 0;
  std::string first;
  auto fail = [&](int cycle, const std::string &step, const std::string &what) {
    if (failures++ == 0) first = "cycle " + std::to_string(cycle) + ", " + step + ": " + what;
  };
  for (int i = 0; i < kCycles; i++) {
    for (const char *cmd : {"restart", "stop", "start"}) {
      RunResult s = run(SERVICE_BIN, {"dnsmasq", cmd});
      reap_orphans();
      if (s.status != 0) fail(i, cmd, "status " + std::to_string(s.status) + " " + s.err);
      if (std::string(cmd) == "stop") {
        if (!pidsof("dnsmasq").empty()) fail(i, cmd, "a dnsmasq is left");
        continue;
      }
      // Checked at once: the start returns only when the daemon runs.
      std::string wrong = one_daemon();
      if (!wrong.empty()) fail(i, cmd, wrong);
    }
    if (dns_query_a("localhost", {"192.168.1.1"}, 2000).empty()) fail(i, "start", "no answer");
  }
  EXPECT_EQ(failures, 0) << first << "\n"
                         << testsupport::slurp("/tmp/dnsmasq.log").value_or("");
  run(SERVICE_BIN, {"dnsmasq", "stop"});
}

}  // namespace
