// The real dnsmasq serving a LAN from the generated file, inside private
// network, PID and mount namespaces (/tmp and /run private): a LAN client
// namespace on a veth pair gets a lease from the range, the static lease's
// MAC gets its fixed address, names of /tmp/hosts resolve through the
// router, and a rejected file never takes the running daemon down.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/netns.h"
#include "tests/support/sandbox.h"

namespace {

using testsupport::RunResult;
using testsupport::run_program;
using testsupport::run_shell;

RunResult sh(const std::string &line, int timeout_s = 20) {
  return run_shell(line, {{"SERVICE_ROOT", std::nullopt}}, timeout_s);
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The pid of the running dnsmasq once it has finished starting: it has
// written its pid file, and the process that started it (which waits for
// it, then exits) is gone, so it is the one live dnsmasq. "" when there is
// none; waits up to 5 s for one that differs from not (pass "" to take any).
std::string wait_dnsmasq(const std::string &not_pid = "") {
  auto settled = [&]() -> std::string {
    std::string pid = trim(testsupport::slurp("/run/dnsmasq.pid").value_or(""));
    if (pid.empty() || pid == not_pid) return "";
    // Exited processes stay as zombies here (nobody reaps them): not counted.
    for (const auto &w : testsupport::lines_of(sh("pidof dnsmasq | tr ' ' '\\n'").out)) {
      std::string stat = testsupport::slurp("/proc/" + w + "/stat").value_or("");
      size_t paren = stat.rfind(") ");
      bool live = paren != std::string::npos && stat.compare(paren + 2, 1, "Z") != 0;
      if (live && w != pid) return "";
      if (!live && w == pid) return "";
    }
    return pid;
  };
  for (int i = 0; i < 50; i++) {
    std::string pid = settled();
    if (!pid.empty()) return pid;
    sh("sleep 0.1");
  }
  return settled();
}

RunResult service(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {SERVICE_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, {{"SERVICE_ROOT", std::nullopt}, {"NVRAM_FLASH_IMAGE", "/tmp/flash.img"}},
                     30);
}

void nvram_set(const std::string &key, const std::string &value) {
  RunResult r = run_program({NVRAM_BIN, "set", key + "=" + value},
                            {{"SERVICE_ROOT", std::nullopt}, {"NVRAM_FLASH_IMAGE", "/tmp/flash.img"}},
                            20);
  ASSERT_EQ(r.status, 0) << r.err;
}

// One DHCP exchange from the client namespace; the address it was given.
std::string lease(const std::string &client_pid) {
  sh("rm -f /tmp/lease.veth1");
  RunResult r = sh("nsenter -t " + client_pid +
                       " -n busybox udhcpc -i veth1 -f -q -n -t 5 -T 1 -s /tmp/record-lease.sh",
                   20);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return trim(testsupport::slurp("/tmp/lease.veth1").value_or(""));
}

TEST(DnsmasqNetns, LanClientLeasesAndNames) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  for (const char *tool : {"dnsmasq", "busybox", "nsenter", "ip"})
    if (sh(std::string("command -v ") + tool).status != 0) GTEST_SKIP() << "missing " << tool;
  // /tmp (store, configuration, leases) and /run (the daemon's pid file)
  // private to this mount namespace.
  ASSERT_EQ(mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777"), 0);
  ASSERT_EQ(mount("tmpfs", "/run", "tmpfs", 0, "mode=755"), 0);

  // The router: br0 192.168.1.1/24 with veth0; the client holds veth1.
  RunResult r = sh(
      "set -e; ip link set lo up; ip link add br0 type bridge; "
      "ip link add veth0 type veth peer name veth1; ip link set veth0 master br0; "
      "ip addr add 192.168.1.1/24 dev br0; ip link set br0 up; ip link set veth0 up");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string client = testsupport::netns_holder(60);
  ASSERT_FALSE(client.empty());
  r = sh("set -e; ip link set veth1 netns " + client + "; nsenter -t " + client +
         " -n sh -c 'ip link set lo up; ip link set veth1 address 02:00:00:00:00:41 up'");
  ASSERT_EQ(r.status, 0) << r.err;
  // The client's lease script records the address and configures it.
  ASSERT_EQ(sh("printf '%s\\n' '#!/bin/sh' '[ \"$1\" = bound ] || exit 0' "
               "'ip addr flush dev \"$interface\"' "
               "'ip addr add \"$ip/$subnet\" dev \"$interface\"' "
               "'echo \"$ip\" > /tmp/lease.$interface' > /tmp/record-lease.sh && "
               "chmod 755 /tmp/record-lease.sh")
                .status,
            0);

  const std::vector<std::pair<std::string, std::string>> settings = {
      {"lan_ifname", "br0"}, {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
      {"lan_proto", "dhcp"}, {"dnsmasq_enable", "1"}, {"dhcpfwd_enable", "0"},
      {"dhcp_start", "192.168.1.100"}, {"dhcp_num", "50"}, {"dhcp_lease", "60"},
      {"lan_domain", "lan"}, {"router_name", "gw"}, {"wan_proto", "disabled"},
      {"static_leasenum", "1"}, {"static_leases", "02:00:00:00:00:42=printer=192.168.1.42="},
      // Keeps the daemon's log out of the system log.
      {"dnsmasq_options", "log-facility=/tmp/dnsmasq.log"},
  };
  for (const auto &[k, v] : settings) nvram_set(k, v);

  ASSERT_EQ(service({"dnsmasq", "start"}).status, 0);
  std::string pid = wait_dnsmasq();
  ASSERT_FALSE(pid.empty()) << testsupport::slurp("/tmp/dnsmasq.log").value_or("") << "\n"
                            << testsupport::slurp("/tmp/dnsmasq.conf").value_or("");

  // A client with some MAC gets an address in the range.
  std::string any = lease(client);
  ASSERT_FALSE(any.empty()) << testsupport::slurp("/tmp/dnsmasq.log").value_or("");
  int last = std::atoi(any.substr(any.rfind('.') + 1).c_str());
  EXPECT_EQ(any.rfind("192.168.1.", 0), 0u) << any;
  EXPECT_GE(last, 100);
  EXPECT_LE(last, 149);

  // The static lease's MAC gets its fixed address.
  ASSERT_EQ(sh("nsenter -t " + client +
               " -n sh -c 'ip link set veth1 down; ip link set veth1 address 02:00:00:00:00:42; "
               "ip link set veth1 up'")
                .status,
            0);
  EXPECT_EQ(lease(client), "192.168.1.42");

  // Names of /tmp/hosts (the router's own and the static lease's) resolve
  // through the router.
  auto lookup = [&](const std::string &name) {
    return sh("nsenter -t " + client + " -n busybox nslookup " + name + " 192.168.1.1", 15).out;
  };
  EXPECT_NE(lookup("gw.lan").find("192.168.1.1"), std::string::npos) << lookup("gw.lan");
  EXPECT_NE(lookup("printer.lan").find("192.168.1.42"), std::string::npos);

  // A setting the parser rejects, together with a new reservation: the
  // running daemon, its file and the names it serves stay as they were.
  std::string good = testsupport::slurp("/tmp/dnsmasq.conf").value_or("");
  std::string hosts = testsupport::slurp("/tmp/hosts").value_or("");
  nvram_set("dnsmasq_options", "log-facility=/tmp/dnsmasq.log\nno-such-option=1");
  nvram_set("static_leasenum", "2");
  nvram_set("static_leases",
            "02:00:00:00:00:42=printer=192.168.1.42= 02:00:00:00:00:43=scanner=192.168.1.43=");
  service({"dnsmasq", "start"});
  EXPECT_EQ(wait_dnsmasq(), pid);
  EXPECT_EQ(testsupport::slurp("/tmp/dnsmasq.conf").value_or(""), good);
  EXPECT_EQ(testsupport::slurp("/tmp/hosts").value_or(""), hosts);
  EXPECT_EQ(lookup("scanner.lan").find("192.168.1.43"), std::string::npos);
  // A restart (stop, then start) brings the daemon back on the last good file.
  service({"dnsmasq", "restart"});
  std::string after = wait_dnsmasq(pid);
  EXPECT_FALSE(after.empty());
  EXPECT_NE(after, pid);
  EXPECT_EQ(testsupport::slurp("/tmp/dnsmasq.conf").value_or(""), good);
  EXPECT_NE(lookup("gw.lan").find("192.168.1.1"), std::string::npos);
  EXPECT_EQ(lookup("scanner.lan").find("192.168.1.43"), std::string::npos);

  // Once the file passes, the reservation and its name are in force together.
  nvram_set("dnsmasq_options", "log-facility=/tmp/dnsmasq.log");
  service({"dnsmasq", "start"});
  ASSERT_FALSE(wait_dnsmasq(after).empty());
  EXPECT_NE(lookup("scanner.lan").find("192.168.1.43"), std::string::npos);

  service({"dnsmasq", "stop"});
  sh("kill " + client);
}

}  // namespace
