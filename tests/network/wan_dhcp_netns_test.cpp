// DHCP and static WANs for real: in private network, mount and PID namespaces the
// virtual router's eth1 is one end of a veth pair whose other end lives in
// an "ISP" network namespace served by dnsmasq. `service wan_boot start`
// (real mode) launches udhcpc, which gets a lease and runs our event program
// through /tmp/dhcpc; the event program's debug line shows what it got.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "tests/network/lan_realmode.h"
#include "tests/support/netns.h"
#include "tests/support/sandbox.h"

using testsupport::RunResult;

namespace {

const testsupport::Env kRealMode = {{"SERVICE_ROOT", std::nullopt},
                                    {"SERVICE_DEBUG", std::string("/tmp/debug")},
                                    {"NVRAM_FLASH_IMAGE", std::string("/tmp/flash.img")},
                                    {"PATH", std::string("/usr/sbin:/usr/bin:/sbin:/bin")}};

RunResult sh(const std::string &line, int timeout_s = 20) {
  return testsupport::run_shell(line, kRealMode, timeout_s);
}

std::string read_trim(const std::string &path) {
  std::string s = testsupport::slurp(path).value_or("");
  while (!s.empty() && isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

std::string lower(std::string s) {
  for (auto &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Polls (50 ms) until pred holds or timeout_ms passes.
template <class Pred>
bool wait_for(Pred pred, int timeout_ms) {
  for (int t = 0; t < timeout_ms; t += 50) {
    if (pred()) return true;
    usleep(50 * 1000);
  }
  return pred();
}

// Private /tmp, /run (/var/run) and /etc (an overlay naming the virtual
// board), so nothing of a real-mode run reaches the machine's files; then
// the ISP: its own network namespace holding isp0 (10.99.0.1/24), the peer
// of our eth1, with dnsmasq serving DHCP on it when dhcp is set. "" when all
// is ready, else why not.
std::string make_isp(bool dhcp) {
  RunResult m = sh(
      "set -e; mount -t tmpfs tmpfs /tmp; mount -t tmpfs tmpfs /run; "
      "mkdir -p /run/ovl/up /run/ovl/work /var/run; "
      "mount -t overlay overlay -o lowerdir=/etc,upperdir=/run/ovl/up,workdir=/run/ovl/work /etc; "
      "echo virtual > /etc/board; "
      // The ISP's server runs under another name: the router's WAN
      // completion stops every process named dnsmasq in this PID namespace,
      // and with the ISP's gone its namespace (and eth1's peer) would go too.
      "cp /usr/sbin/dnsmasq /tmp/ispdns");
  if (m.status != 0) return "cannot make private /tmp, /run and /etc: " + m.err;
  std::string server =
      dhcp ? "exec /tmp/ispdns --no-daemon --conf-file=/dev/null --user=root --port=0 "
             "--interface=isp0 --bind-interfaces "
             "--dhcp-range=10.99.0.50,10.99.0.99,255.255.255.0,1h "
             "--dhcp-option=option:dns-server,10.99.0.1 --no-ping "
             "--dhcp-leasefile=/tmp/isp.leases --pid-file="
           : "exec sleep 600";
  RunResult isp = sh(
      "ip link set lo up; "
      "unshare -n sh -c 'echo $$ > /tmp/isp.pid; "
      "while ! ip link show isp0 >/dev/null 2>&1; do sleep 0.05; done; "
      "ip addr add 10.99.0.1/24 dev isp0; ip link set isp0 up; " +
      server +
      "' >/tmp/dnsmasq.log 2>&1 & "
      "i=0; while [ ! -s /tmp/isp.pid ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done; "
      "ip link add eth1 type veth peer name isp0 netns $(cat /tmp/isp.pid)");
  if (isp.status != 0) return "cannot make the ISP namespace: " + isp.err;
  return "";
}

}  // namespace

TEST(WanDhcpNetns, LeaseReachesEventProgram) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  for (const char *tool : {"/usr/sbin/udhcpc", "/usr/sbin/dnsmasq"})
    if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  std::string why = make_isp(true);
  ASSERT_EQ(why, "");

  const std::string nvram = NVRAM_BIN;
  RunResult set = sh(nvram + " set wan_proto=dhcp && " + nvram + " set wan_ifname=eth1 && " +
                     nvram + " set wan_hostname=vrouter && " + nvram + " set lan_ifname=br0");
  ASSERT_EQ(set.status, 0) << set.err;

  // The daemon outlives the service run: its output goes to a file.
  RunResult start = sh(std::string(SERVICE_BIN) + " wan_boot start >/tmp/svc.log 2>&1");
  ASSERT_EQ(start.status, 0) << read_trim("/tmp/svc.log");

  std::string bound;
  bool got = wait_for(
      [&] {
        for (const auto &l : testsupport::lines_of(testsupport::slurp("/tmp/debug").value_or("")))
          if (l.rfind("event dhcpc bound ", 0) == 0) bound = l;
        return !bound.empty();
      },
      // udhcpc sends three discovers 3 s apart, then backs off 20 s: a
      // server that was still starting under load is answered in the
      // second round.
      45000);
  ASSERT_TRUE(got) << "no bound event; debug:\n"
                   << read_trim("/tmp/debug") << "\nservice:\n"
                   << read_trim("/tmp/svc.log") << "\ndnsmasq:\n"
                   << read_trim("/tmp/dnsmasq.log");
  EXPECT_NE(bound.find(" interface=eth1 "), std::string::npos) << bound;
  EXPECT_NE(bound.find(" ip=10.99.0."), std::string::npos) << bound;
  EXPECT_NE(bound.find(" subnet=255.255.255.0 "), std::string::npos) << bound;
  EXPECT_NE(bound.find(" router=10.99.0.1 "), std::string::npos) << bound;
  EXPECT_NE(bound.find(" dns=10.99.0.1"), std::string::npos) << bound;
  EXPECT_NE(bound.find(" lease=3600"), std::string::npos) << bound;

  // The ISP saw the WAN MAC we set and the host name we sent.
  std::string mac = lower(read_trim("/sys/class/net/eth1/address"));
  EXPECT_EQ(mac, lower(sh(nvram + " get wan_hwaddr").out.substr(0, 17)));
  std::string leases = testsupport::slurp("/tmp/isp.leases").value_or("");
  EXPECT_NE(leases.find(mac), std::string::npos) << leases;
  EXPECT_NE(leases.find(" vrouter "), std::string::npos) << leases;

  // `service dhcpc stop` ends exactly that client. udhcpc runs the bound
  // script before it goes to the background and rewrites its pid file:
  // wait for the process that did.
  int pid = lantest::backgrounded_udhcpc();
  ASSERT_GT(pid, 1);
  EXPECT_EQ(read_trim("/proc/" + std::to_string(pid) + "/comm"), "udhcpc");
  RunResult stop = sh(std::string(SERVICE_BIN) + " dhcpc stop >>/tmp/svc.log 2>&1");
  EXPECT_EQ(stop.status, 0);
  EXPECT_TRUE(wait_for(
      [&] {
        // Gone, or a zombie waiting for us (we are the namespace's init).
        std::string st = testsupport::slurp("/proc/" + std::to_string(pid) + "/stat").value_or("");
        return st.empty() || st.find(") Z ") != std::string::npos;
      },
      10000));
}

TEST(WanDhcpNetns, StaticAddressReachesIsp) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  std::string why = make_isp(false);
  ASSERT_EQ(why, "");
  const std::string nvram = NVRAM_BIN;
  RunResult set = sh(nvram + " set wan_proto=static && " + nvram + " set wan_ifname=eth1 && " +
                     nvram + " set wan_ipaddr=10.99.0.2 && " + nvram +
                     " set wan_netmask=255.255.255.0 && " + nvram + " set lan_ifname=br0");
  ASSERT_EQ(set.status, 0) << set.err;
  RunResult start = sh(std::string(SERVICE_BIN) + " wan_boot start >/tmp/svc.log 2>&1");
  ASSERT_EQ(start.status, 0) << read_trim("/tmp/svc.log");
  RunResult addr = sh("ip -4 -o addr show dev eth1");
  EXPECT_NE(addr.out.find("inet 10.99.0.2/24"), std::string::npos) << addr.out;
  RunResult ping = sh("busybox ping -c 1 -W 2 10.99.0.1", 10);
  EXPECT_EQ(ping.status, 0) << ping.out << ping.err;
}
