// The DHCP forwarder's and the IGMP proxy's starts in a sandbox root with
// the real service binary: their files, the interfaces they name and when
// their daemons start.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dns_dhcp/relay.h"
#include "tests/support/netns.h"
#include "tests/support/sandbox.h"

namespace {

using testsupport::Sandbox;
using KV = std::vector<std::pair<std::string, std::string>>;

// The fixed beginning of the forwarder's configuration. The test compares kHead plus a case's body
// with the complete file, so a setting that slipped in an extra line would be noticed.
const std::string kHead =
    "user\t\troot\ngroup\t\troot\nchroot\t\t/var/run/dhcp-fwd\nlogfile\t\t/tmp/dhcp-fwd.log\n"
    "loglevel\t1\npidfile\t\t/var/run/dhcp-fwd.pid\nulimit core\t0\nulimit stack\t64K\n"
    "ulimit data\t32K\nulimit rss\t200K\nulimit nproc\t0\nulimit nofile\t0\nulimit as\t0\n";

// The journal's daemon starts in their order, each with its full command line, so a caller can
// check both the number of starts and their arguments.
std::vector<std::string> daemons(const Sandbox &sb) {
  std::vector<std::string> out;
  for (const auto &l : sb.journal())
    if (l.rfind("daemon ", 0) == 0) out.push_back(l);
  return out;
}

TEST(DhcpFwd, FileAndDaemon) {
  struct Case {
    const char *name;
    // Applied over the base settings of the loop below. In an mdhcpd record the second field
    // decides: "eth2>fwd>..." is relayed, "eth3>On>..." is not.
    KV settings;
    std::string body;  // after the head
  } cases[] = {
      {"pppoe relays the LAN to ppp0",
       {{"dhcpfwd_enable", "1"}, {"wan_proto", "pppoe"}, {"dhcpfwd_ip", "10.0.0.1"}},
       "if\tbr0\ttrue\tfalse\ttrue\nif\tppp0\tfalse\ttrue\ttrue\nname\tbr0\tws-c\nserver\tip\t10.0.0.1\n"},
      {"only the marked additional interface, not the LAN",
       {{"dhcpfwd_enable", "0"}, {"mdhcpd_count", "2"}, {"mdhcpd", "eth3>On>100>50>3600 eth2>fwd>100>50>3600"},
        {"wan_proto", "dhcp"}, {"dhcpfwd_ip", "10.0.0.1"}},
       "if\teth2\ttrue\tfalse\ttrue\nif\teth1\tfalse\ttrue\ttrue\nname\teth2\tws-c\nserver\tip\t10.0.0.1\n"},
      {"a set upstream interface wins over the protocol",
       {{"dhcpfwd_enable", "1"}, {"wan_proto", "pppoe"}, {"dhcpfwd_ifname", "vlan7"}, {"dhcpfwd_ip", "10.0.0.1"}},
       "if\tbr0\ttrue\tfalse\ttrue\nif\tvlan7\tfalse\ttrue\ttrue\nname\tbr0\tws-c\nserver\tip\t10.0.0.1\n"},
      {"3g over qmi relays to wwan0",
       {{"dhcpfwd_enable", "1"}, {"wan_proto", "3g"}, {"3gdata", "qmi"}, {"dhcpfwd_ip", "10.0.0.1"}},
       "if\tbr0\ttrue\tfalse\ttrue\nif\twwan0\tfalse\ttrue\ttrue\nname\tbr0\tws-c\nserver\tip\t10.0.0.1\n"},
      {"a server that is not an address and an injected interface are left out",
       {{"dhcpfwd_enable", "1"}, {"wan_proto", "static"}, {"wan_ifname", "eth1\nserver\tip\t6.6.6.6"},
        {"dhcpfwd_ip", "10.0.0.1\nuser x"}},
       "if\tbr0\ttrue\tfalse\ttrue\nname\tbr0\tws-c\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.set({{"lan_ifname", "br0"}, {"lan_proto", "dhcp"}, {"wan_ifname", "eth1"}});
    // Comes second so that a case can replace a base value, as the last one does with wan_ifname.
    sb.set(c.settings);
    ASSERT_EQ(sb.service({"dhcpfwd", "start"}).status, 0);
    // "(none)" makes a missing file show up as a plain difference in the failure message.
    EXPECT_EQ(sb.read(kDhcpFwdConf).value_or("(none)"), kHead + c.body);
    // The start rewrites the stored lan_proto from dhcp to static in each of these cases, also
    // where only eth2 is relayed.
    EXPECT_EQ(sb.get("lan_proto"), "static");
    // Comparing the whole list demands exactly one daemon start, with exactly these arguments.
    EXPECT_EQ(daemons(sb), std::vector<std::string>{"daemon dhcpfwd -c /tmp/dhcp-fwd/dhcp-fwd.conf"});
  }
}

// The counterpart of the marked interface above: a record with "On" alone doesn't turn the
// forwarder on, so there is no file, no daemon, and lan_proto keeps its value.
TEST(DhcpFwd, OffDoesNothing) {
  Sandbox sb;
  sb.set({{"dhcpfwd_enable", "0"}, {"lan_proto", "dhcp"}, {"mdhcpd_count", "1"}, {"mdhcpd", "eth2>On>100>50>3600"}});
  ASSERT_EQ(sb.service({"dhcpfwd", "start"}).status, 0);
  EXPECT_FALSE(sb.exists(kDhcpFwdConf));
  EXPECT_EQ(sb.get("lan_proto"), "dhcp");
  EXPECT_TRUE(daemons(sb).empty());
}

TEST(Igmprt, FileAndDaemon) {
  struct Case {
    const char *name;
    KV settings;
    // The complete file, so the order of the phyint lines counts too: the upstream first, then the
    // LAN, then the other interfaces.
    const char *want;
    bool started;
  } cases[] = {
      {"LAN receives multicast",
       {{"block_multicast", "0"}},
       "quickleave\nphyint eth1 upstream  ratelimit 0  threshold 1\nphyint br0 downstream  ratelimit 0  threshold 1\n"
       "phyint eth2 downstream  ratelimit 0  threshold 1\nphyint eth3 disabled\nphyint lo disabled\n",
       true},
      {"blocked LAN, an unbridged interface with multicast on is downstream",
       {{"block_multicast", "1"}},
       "quickleave\nphyint eth1 upstream  ratelimit 0  threshold 1\nphyint br0 disabled\nphyint br0:0 disabled\n"
       "phyint eth2 downstream  ratelimit 0  threshold 1\nphyint eth3 disabled\nphyint lo disabled\n",
       true},
      {"VDSL IPTV VLAN is the upstream, the WAN is disabled",
       {{"block_multicast", "0"}, {"dtag_vlan8", "1"}, {"wan_vdsl", "1"}, {"tvnicfrom", "vlan8"}},
       "quickleave\nphyint vlan8 upstream  ratelimit 0  threshold 1 altnet 0.0.0.0/0\nphyint eth1 disabled\n"
       "phyint br0 downstream  ratelimit 0  threshold 1\n"
       "phyint eth2 downstream  ratelimit 0  threshold 1\nphyint eth3 disabled\nphyint lo disabled\n",
       true},
      {"IPTV asked for without a usable IPTV interface: the WAN stays the upstream",
       {{"block_multicast", "0"}, {"dtag_vlan8", "1"}, {"wan_vdsl", "1"}},
       "quickleave\nphyint eth1 upstream  ratelimit 0  threshold 1\nphyint br0 downstream  ratelimit 0  threshold 1\n"
       "phyint eth2 downstream  ratelimit 0  threshold 1\nphyint eth3 disabled\nphyint lo disabled\n",
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.add_interface("eth1");
    sb.add_interface("eth2");
    sb.add_interface("eth3");
    // Both ports are unbridged and only eth2 has multicast on, which is why the cases expect eth2
    // as downstream and eth3 as disabled.
    sb.set({{"eth2_bridged", "0"}, {"eth2_multicast", "1"}, {"eth3_bridged", "0"}});
    sb.set({{"lan_ifname", "br0"}, {"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}});
    sb.set(c.settings);
    ASSERT_EQ(sb.service({"igmprt", "start"}).status, 0);
    std::string text = sb.read(kIgmpProxyConf).value_or("(none)");
    EXPECT_EQ(text, c.want);
    // The journal is printed on failure to show what was started instead.
    EXPECT_EQ(daemons(sb).size(), c.started ? 1u : 0u) << testing::PrintToString(sb.journal());
  }
}

// Separates three reasons for not starting a daemon: no downstream interface (the file is
// written), a disabled WAN (no file), and a proxy that is already running (the file is written).
TEST(Igmprt, NothingToStart) {
  {
    // No eth2 or eth3 is added here, so blocking the LAN leaves the upstream without any
    // downstream.
    Sandbox sb;
    sb.set({{"lan_ifname", "br0"}, {"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"block_multicast", "1"}});
    ASSERT_EQ(sb.service({"igmprt", "start"}).status, 0);
    EXPECT_EQ(sb.read(kIgmpProxyConf).value_or("(none)"),
              "quickleave\nphyint eth1 upstream  ratelimit 0  threshold 1\nphyint br0 disabled\nphyint br0:0 disabled\n"
              "phyint lo disabled\n");
    EXPECT_TRUE(daemons(sb).empty()) << "no downstream: no proxy";
  }
  Sandbox sb;
  sb.set({{"lan_ifname", "br0"}, {"wan_proto", "disabled"}, {"wan_ifname", "eth1"}, {"block_multicast", "0"}});
  ASSERT_EQ(sb.service({"igmprt", "start"}).status, 0);
  EXPECT_FALSE(sb.exists(kIgmpProxyConf));
  sb.set("wan_proto", "dhcp");
  // Makes the service see a running igmprt with pid 55. The start before this one left no file, so
  // the file found below was written by this second start.
  sb.set_procs({"igmprt 55"});
  ASSERT_EQ(sb.service({"igmprt", "start"}).status, 0);
  EXPECT_TRUE(sb.exists(kIgmpProxyConf));
  EXPECT_TRUE(daemons(sb).empty()) << "a running proxy is left as it is";
}

// Debian's igmpproxy reads the generated file in a private network
// namespace with the interfaces it names; it needs multicast routing in the
// kernel (skipped where the kernel has none).
TEST(Igmprt, RealProxyTakesTheFile) {
  // The file is generated first, outside the namespace; only the proxy itself runs inside, reading
  // it through its sandbox path.
  Sandbox sb;
  sb.set({{"lan_ifname", "br0"}, {"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"block_multicast", "0"}});
  ASSERT_EQ(sb.service({"igmprt", "start"}).status, 0);
  if (testsupport::run_shell("command -v igmpproxy").status != 0)
    GTEST_SKIP() << "igmpproxy (Debian's igmpproxy) is not installed";
  std::string why = testsupport::namespaces_unavailable({"-n"});
  if (!why.empty()) GTEST_SKIP() << why;
  // The veth ends carry the names eth1 and br0 that the file uses, each with an address, and their
  // peers are set up too because a veth end has no carrier while its peer is down. If a setup step
  // fails, the rest of the chain is skipped and rc shows that step's status.
  const std::string line =
      "ip link set lo up && ip link add eth1 type veth peer name up0 && ip link add br0 type veth peer name dn0 && "
      "ip addr add 10.9.0.1/24 dev eth1 && ip addr add 192.168.9.1/24 dev br0 && "
      "for i in eth1 up0 br0 dn0; do ip link set $i up; done && "
      "timeout 2 igmpproxy -n -d -v " + sb.path(kIgmpProxyConf) + " 2>&1; echo rc=$?";
  testsupport::RunResult r = testsupport::run_in_namespaces({"-n"}, line);
  // Checked before the result, since a kernel without multicast routing makes the proxy quit
  // early, which would look like a rejected file.
  if (r.out.find("MRT_INIT failed") != std::string::npos)
    GTEST_SKIP() << "the kernel has no multicast routing: " << r.out;
  // timeout returns 124 when it had to end the command after its 2 seconds. A proxy that refused
  // the file would have quit by itself with another status.
  EXPECT_NE(r.out.find("rc=124"), std::string::npos) << "the proxy should run until stopped: " << r.out << r.err;
}

}  // namespace
