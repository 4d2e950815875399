// Dynamic routing with the real service binary in a sandbox root: the
// supervisor's command for each routing mode, the daemons' files (checked
// by Debian's FRR dry run, which reads the same configuration language),
// the saving of the running configuration, the OLSR file as exact text;
// and two routers in network namespaces whose FRR daemons, started on the
// generated files, form an OSPF adjacency and learn each other's LAN.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "daemons/routing.h"
#include "tests/support/netns.h"
#include "tests/support/sandbox.h"

namespace {

using testsupport::RunResult;
using testsupport::Sandbox;
using KV = std::vector<std::pair<std::string, std::string>>;

const std::string kGolden = std::string(TEST_DATA_DIR) + "/daemons/golden/";

void check_golden(const std::string &name, const std::string &text) {
  const std::string path = kGolden + name;
  if (std::getenv("UPDATE_GOLDEN")) std::ofstream(path) << text;
  EXPECT_EQ(text, testsupport::slurp(path).value_or("(no golden file)")) << name;
}

// The router's ports as the sandbox shows them: eth0, eth1 and the bridge
// br0.
void add_ports(const Sandbox &sb) {
  sb.add_interface("eth0");
  sb.add_interface("eth1", "02:00:00:00:00:02");
  sb.add_interface("br0", "02:00:00:00:00:03");
  sb.write("/sys/class/net/br0/bridge/bridge_id", "8000.020000000003");
}

KV router(const char *lan, const char *wan, const char *mode) {
  return {{"wk_mode", mode},          {"lan_ifname", "br0"},          {"lan_ipaddr", lan},
          {"lan_netmask", "255.255.255.0"}, {"wan_proto", "static"},   {"wan_ifname", "eth1"},
          {"wan_ipaddr", wan},        {"wan_netmask", "255.255.255.0"}, {"dr_lan_tx", "2"},
          {"dr_lan_rx", "2"},         {"dr_wan_tx", "2"},             {"dr_wan_rx", "2"}};
}

std::string supervisor(const Sandbox &sb) {
  auto lines = sb.journal_starting("shell");
  return lines.empty() ? "(none)" : lines[0];
}

TEST(Zebra, SupervisorCommandPerMode) {
  struct Case {
    const char *name;
    KV settings;
    const char *want;  // the shell line, or "(none)"
    const char *err;   // standard error
  } cases[] = {
      {"OSPF and RIP, in that order", {{"wk_mode", "ospf router"}},
       "shell 'watchquagga -dz -r '\\''%s -d'\\'' zebra ospfd ripd'", ""},
      {"every direction off: RIP is left out and says so", {{"wk_mode", "router ospf"}, {"dr_lan_tx", "0"},
        {"dr_lan_rx", "0"}, {"dr_wan_tx", "0"}, {"dr_wan_rx", "0"}},
       "shell 'watchquagga -dz -r '\\''%s -d'\\'' zebra ospfd'", "zebra disabled.\n"},
      {"BGP does not depend on the RIP directions", {{"wk_mode", "bgp"}, {"dr_lan_tx", "0"}, {"dr_lan_rx", "0"},
        {"dr_wan_tx", "0"}, {"dr_wan_rx", "0"}, {"routing_bgp_as", "65001"}},
       "shell 'watchquagga -dz -r '\\''%s -d'\\'' zebra bgpd'", ""},
      {"custom zebra text: RIP runs whatever the directions", {{"wk_mode", "router"}, {"zebra_copt", "1"},
        {"dr_lan_tx", "0"}, {"dr_lan_rx", "0"}, {"dr_wan_tx", "0"}, {"dr_wan_rx", "0"}},
       "shell 'watchquagga -dz -r '\\''%s -d'\\'' zebra ripd'", ""},
      {"OSPFv3", {{"wk_mode", "ospf6 other"}}, "shell 'watchquagga -dz -r '\\''%s -d'\\'' zebra ospf6d'", ""},
      {"no mode", {{"wk_mode", ""}}, "(none)", ""},
      {"no known word", {{"wk_mode", "static mesh"}}, "(none)", ""},
      {"OLSR starts no routing suite", {{"wk_mode", "olsr"}}, "(none)", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    add_ports(sb);
    sb.set(router("192.168.1.1", "198.51.100.2", ""));
    sb.set(c.settings);
    RunResult r = sb.service({"zebra", "start"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(supervisor(sb), c.want);
    EXPECT_EQ(r.err, c.err);
    if (std::string(c.want) == "(none)") {
      EXPECT_TRUE(sb.journal_starting("log").empty()) << "nothing started, nothing logged";
    } else {
      EXPECT_EQ(sb.journal_starting("log zebra").size(), 1u);
    }
    EXPECT_TRUE(sb.journal_starting("daemon olsrd").empty());
  }
}

TEST(Zebra, FilesFromSettings) {
  Sandbox sb;
  add_ports(sb);
  sb.set(router("192.168.1.1", "198.51.100.2", "ospf ospf6 bgp router"));
  sb.set({{"router_name", "gw1"},
          {"ospfd_default_route", "1"},
          {"routing_bgp_as", "65001"},
          {"routing_bgp_neighbor_ip", "198.51.100.1"},
          {"routing_bgp_neighbor_as", "65002"},
          {"dr_lan_tx", "0"},
          {"dr_wan_rx", "1 2"},
          {"wl_wds2_ospf", "-10"},
          {"wl_wds2_if", "wds0.2"}});
  ASSERT_EQ(sb.service({"zebra", "start"}).status, 0);
  EXPECT_EQ(sb.read(kZebraConf).value_or("(none)"), "");
  for (const char *name : {"ospfd.conf", "ospf6d.conf", "bgpd.conf", "ripd.conf"})
    check_golden(name, sb.read(std::string("/tmp/") + name).value_or("(none)"));
  const std::string ospf = sb.read(kOspfdConf).value_or("");
  EXPECT_NE(ospf.find(" network 192.168.1.1/24 area 0.0.0.0\n"), std::string::npos) << ospf;
  const std::string rip = sb.read(kRipdConf).value_or("");
  EXPECT_EQ(rip.find("interface br0\n  ip rip send"), std::string::npos) << rip;
  EXPECT_NE(rip.find("  distribute-list private out br0\n"), std::string::npos) << rip;
  EXPECT_EQ(sb.read(kBgpdConf).value_or("").find("local-as"), std::string::npos);
}

TEST(Zebra, RipWithoutWanAndRefusedValues) {
  Sandbox sb;
  add_ports(sb);
  sb.set(router("192.168.1.1", "0.0.0.0", "router ospf"));
  sb.set({{"wan_proto", "disabled"}, {"dr_wan_tx", "2"}, {"dr_lan_rx", "3\nredistribute kernel"},
          {"router_name", "gw\nline vty"}, {"lan_netmask", "255.0.255.0"}});
  ASSERT_EQ(sb.service({"zebra", "start"}).status, 0);
  EXPECT_EQ(sb.read(kRipdConf).value_or(""),
            "router rip\n  network br0\nredistribute connected\ninterface br0\n  ip rip send version 2\n"
            "router rip\naccess-list private deny any\n");
  const std::string ospf = sb.read(kOspfdConf).value_or("");
  EXPECT_EQ(ospf.find("hostname"), std::string::npos) << ospf;
  EXPECT_EQ(ospf.find(" network"), std::string::npos) << "no WAN address, and a LAN mask that is not one";
  EXPECT_EQ(sb.journal_starting("log ripd").size(), 1u) << testing::PrintToString(sb.journal());
}

TEST(Zebra, CustomTextsAndWriteMemory) {
  Sandbox sb;
  add_ports(sb);
  sb.set(router("192.168.1.1", "198.51.100.2", "ospf"));
  sb.set({{"zebra_copt", "1"}, {"zebra_log", "1"}, {"zebra_conf", "hostname z\n"}, {"ospfd_copt", "1"},
          {"ospfd_conf", "router ospf\n network 10.0.0.0/8 area 0.0.0.0"}});
  ASSERT_EQ(sb.service({"zebra", "start"}).status, 0);
  EXPECT_EQ(sb.read(kZebraConf).value_or(""), "log file /var/log/zebra.log\nhostname z\n");
  EXPECT_EQ(sb.read(kOspfdConf).value_or(""), "router ospf\n network 10.0.0.0/8 area 0.0.0.0\n");

  // Only the zebra file is there: its text becomes the custom one, the
  // others' custom texts are switched off.
  Sandbox wm;
  wm.set({{"ospfd_copt", "1"}, {"ospfd_conf", "old"}, {"bgpd_copt", "1"}});
  wm.write(kZebraConf, "hostname saved\n");
  ASSERT_EQ(wm.service({"quagga_writememory", "start"}).status, 0);
  EXPECT_EQ(wm.get("zebra_copt"), "1");
  EXPECT_EQ(wm.get("zebra_conf"), "hostname saved\n");
  for (const char *d : {"ospfd", "ospf6d", "bgpd", "ripd"}) {
    EXPECT_EQ(wm.get(std::string(d) + "_copt"), "0") << d;
    EXPECT_EQ(wm.get(std::string(d) + "_conf"), "") << d;
  }
}

// Debian's FRR daemon's dry run on a file: "" when it takes every line,
// else the lines it refused. The daemons read their file as their own user,
// so it is copied where that user can read it.
std::string frr_dryrun(const std::string &daemon, const std::string &text) {
  char dir[] = "/tmp/frrcheck.XXXXXX";
  if (!mkdtemp(dir)) return "mkdtemp failed";
  chmod(dir, 0755);
  const std::string path = std::string(dir) + "/" + daemon + ".conf";
  std::ofstream(path) << text;
  chmod(path.c_str(), 0644);
  RunResult r = testsupport::run_program({"/usr/lib/frr/" + daemon, "-C", "-f", path}, {}, 30);
  testsupport::run_program({"rm", "-rf", dir});
  std::string bad;
  for (const std::string &l : testsupport::lines_of(r.out + r.err))
    if (l.find("config line") != std::string::npos || l.rfind("%", 0) == 0) bad += l + "\n";
  if (r.status != 0) bad += "status " + std::to_string(r.status) + "\n";
  return bad;
}

TEST(Zebra, FrrTakesEveryGeneratedFile) {
  if (testsupport::run_shell("test -x /usr/lib/frr/zebra && test -x /usr/lib/frr/ospfd").status != 0)
    GTEST_SKIP() << "FRR (Debian's frr) is not installed";
  const KV variants[] = {
      {{"router_name", "gw1"}, {"ospfd_default_route", "1"}, {"routing_bgp_as", "65001"},
       {"routing_bgp_neighbor_ip", "198.51.100.1"}, {"routing_bgp_neighbor_as", "65002"}, {"dr_lan_tx", "0"},
       {"dr_wan_rx", "0"}, {"wl_wds1_ospf", "-1"}, {"wl_wds1_if", "wds0"}},
      {{"wan_proto", "disabled"}, {"routing_bgp_as", "4200000000"}, {"dr_lan_rx", "1 2"}},
      {{"br1_ipaddr", "10.1.0.1"}, {"br1_netmask", "255.255.0.0"}, {"eth0_bridged", "0"}, {"eth0_ipaddr", "10.2.0.1"},
       {"eth0_netmask", "255.255.255.252"}},
  };
  for (const KV &v : variants) {
    Sandbox sb;
    add_ports(sb);
    sb.add_interface("br1", "02:00:00:00:00:04");
    sb.write("/sys/class/net/br1/bridge/bridge_id", "8000.020000000004");
    sb.set(router("192.168.1.1", "198.51.100.2", "ospf ospf6 bgp router"));
    sb.set(v);
    ASSERT_EQ(sb.service({"zebra", "start"}).status, 0);
    for (const char *d : {"zebra", "ospfd", "ospf6d", "bgpd", "ripd"}) {
      const std::string text = sb.read(std::string("/tmp/") + d + ".conf").value_or("");
      SCOPED_TRACE(std::string(d) + ":\n" + text);
      EXPECT_EQ(frr_dryrun(d, text), "");
    }
  }
}

TEST(Olsrd, FileAsExactText) {
  Sandbox sb;
  sb.set({{"wk_mode", "olsr"}, {"lan_ipaddr", "192.168.1.1"}, {"olsrd_pollsize", "0.1"}, {"olsrd_redundancy", "2"},
          {"olsrd_coverage", "7"}, {"olsrd_lqfisheye", "1"}, {"olsrd_lqaging", "0.1"}, {"olsrd_hysteresis", "1"},
          {"olsrd_lqlevel", "2"}, {"olsrd_interfaces", "wlan0>2.0>20.0>5.0>300.0>5.0>300.0>5.0>300.0>1.0 eth2>1"},
          {"olsrd_hna", "10.0.0.0 255.0.0.0\n}\nLoadPlugin \"x.so\""}});
  ASSERT_EQ(sb.service({"olsrd", "start"}).status, 0);
  check_golden("olsrd.conf", sb.read(kOlsrdConf).value_or("(none)"));
  const std::string text = sb.read(kOlsrdConf).value_or("");
  EXPECT_NE(text.find("\tPlParam \"Net\"\t\"192.168.1.0 255.255.255.0\"\n"), std::string::npos);
  EXPECT_NE(text.find("UseHysteresis\tyes\nLinkQualityLevel\t0\n"), std::string::npos);
  EXPECT_EQ(text.find("x.so"), std::string::npos) << "an announced network cannot end its block";
  EXPECT_EQ(sb.journal_starting("insmod"), std::vector<std::string>{"insmod ipip"});
  EXPECT_EQ(sb.journal_starting("daemon"), std::vector<std::string>{"daemon olsrd"});

  // Without hysteresis the level is the setting's; a custom text is the
  // whole file.
  sb.set({{"olsrd_hysteresis", "0"}});
  ASSERT_EQ(sb.service({"olsrd", "start"}).status, 0);
  EXPECT_NE(sb.read(kOlsrdConf).value_or("").find("UseHysteresis\tno\nLinkQualityLevel\t2\n"), std::string::npos);
  sb.set("olsrd_conf", "DebugLevel 1\n");
  ASSERT_EQ(sb.service({"olsrd", "start"}).status, 0);
  EXPECT_EQ(sb.read(kOlsrdConf).value_or(""), "DebugLevel 1\n");

  // The daemon reads tokens, not lines: a value on one line can still close
  // its block and load a plugin, so the numbers must be numbers.
  Sandbox inj;
  inj.set({{"wk_mode", "olsr"}, {"lan_ipaddr", "192.168.1.1"}, {"olsrd_pollsize", "0.1 LoadPlugin \"a.so\" { }"},
           {"olsrd_lqaging", "0.1#"}, {"olsrd_interfaces", "wlan0>2.0}LoadPlugin\"b.so\"{ eth2>1.5>20"}});
  ASSERT_EQ(inj.service({"olsrd", "start"}).status, 0);
  const std::string itext = inj.read(kOlsrdConf).value_or("");
  for (const char *bad : {"a.so", "b.so", "wlan0", "Pollrate", "LinkQualityAging\t"})
    EXPECT_EQ(itext.find(bad), std::string::npos) << bad << "\n" << itext;
  EXPECT_NE(itext.find("Interface \"eth2\"\n{\n\tHelloInterval\t1.5\n\tHelloValidityTime\t20\n"), std::string::npos)
      << itext;
  EXPECT_EQ(inj.journal_starting("log olsrd 'left out").size(), 3u) << testing::PrintToString(inj.journal());

  // Another mode starts no olsrd.
  Sandbox other;
  other.set({{"wk_mode", "ospf"}, {"lan_ipaddr", "192.168.1.1"}});
  ASSERT_EQ(other.service({"olsrd", "start"}).status, 0);
  EXPECT_TRUE(other.journal_starting("daemon").empty());
  EXPECT_FALSE(other.exists(kOlsrdConf));
}

// Two routers, each a bridge br0 with its LAN and a WAN port eth1 on a
// shared link. Each router's files come from its own settings; FRR's zebra
// and ospfd run on them in each router's namespace (the supervisor would
// start them so). They form an adjacency over eth1 and each puts the other's
// LAN into its kernel routing table.
TEST(Zebra, OspfAdjacencyBetweenTwoRouters) {
  if (testsupport::run_shell("test -x /usr/lib/frr/zebra && test -x /usr/lib/frr/ospfd").status != 0)
    GTEST_SKIP() << "FRR (Debian's frr) is not installed";
  std::string why = testsupport::namespaces_unavailable({"-n"});
  if (!why.empty()) GTEST_SKIP() << why;
  char dir[] = "/tmp/ospfpair.XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  chmod(dir, 0755);
  const std::string top = dir;
  struct Router {
    const char *lan, *wan, *name;
  } routers[] = {{"192.168.1.1", "198.51.100.1", "r1"}, {"192.168.2.1", "198.51.100.2", "r2"}};
  for (const auto &r : routers) {
    Sandbox sb;
    add_ports(sb);
    sb.set(router(r.lan, r.wan, "ospf"));
    sb.set("router_name", r.name);
    ASSERT_EQ(sb.service({"zebra", "start"}).status, 0);
    const std::string d = top + "/" + r.name;
    mkdir(d.c_str(), 0777);
    chmod(d.c_str(), 0777);  // the daemons' own user puts its sockets there
    for (const char *f : {"zebra.conf", "ospfd.conf"}) {
      std::ofstream(d + "/" + f) << sb.read(std::string("/tmp/") + f).value_or("");
      chmod((d + "/" + f).c_str(), 0644);
    }
  }
  // Each router's daemons with their own sockets and pid files.
  auto frr = [&](const std::string &name) {
    const std::string d = top + "/" + name;
    std::string s;
    for (const char *daemon : {"zebra", "ospfd"})
      s += std::string("/usr/lib/frr/") + daemon + " -f " + d + "/" + daemon + ".conf -i " + d + "/" + daemon +
           ".pid -z " + d + "/zserv.api --vty_socket " + d + " -P 0 --log file:" + d + "/" + daemon +
           ".log > " + d + "/" + daemon + ".out 2>&1 & sleep 0.5; ";
    return s;
  };
  // The LAN bridge gets a port, so that it has a carrier.
  const std::string lan = "ip link add br0 type bridge && ip link add lanp type veth peer name lanq && "
                          "ip link set lanp master br0 && ip link set lanp up && ip link set lanq up && "
                          "ip link set br0 up && ip link set lo up";
  const std::string line =
      "set -e; unshare -n sleep 150 & H=$!; "
      "for i in $(seq 50); do [ \"$(readlink /proc/$H/ns/net)\" != \"$(readlink /proc/self/ns/net)\" ] && break; "
      "sleep 0.1; done; in2=\"nsenter -t $H -n\"; " +
      lan + " && ip addr add 192.168.1.1/24 dev br0; " + "$in2 sh -c '" + lan +
      " && ip addr add 192.168.2.1/24 dev br0'; "
      "ip link add eth1 type veth peer name eth1b; ip link set eth1b netns $H; $in2 ip link set eth1b name eth1; "
      "ip addr add 198.51.100.1/24 dev eth1; ip link set eth1 up; "
      "$in2 ip addr add 198.51.100.2/24 dev eth1; $in2 ip link set eth1 up; set +e; " +
      frr("r1") + "$in2 sh -c '" + frr("r2") + "'; "
      // OSPF waits its dead interval (40 s) before it elects a designated
      // router on a broadcast link; then the routes come within seconds.
      "ok=; for i in $(seq 120); do "
      "ip route show 192.168.2.0/24 | grep -q 198.51.100.2 && $in2 ip route show 192.168.1.0/24 | grep -q "
      "198.51.100.1 && { ok=1; break; }; sleep 1; done; "
      "echo \"r1: $(ip route show 192.168.2.0/24)\"; echo \"r2: $($in2 ip route show 192.168.1.0/24)\"; "
      "kill $(cat " + top + "/r1/*.pid " + top + "/r2/*.pid) 2>/dev/null; kill $H; wait; test -n \"$ok\"";
  RunResult r = testsupport::run_in_namespaces({"-n"}, line, {}, 200);
  std::string logs;
  for (const char *f : {"r1/ospfd.out", "r1/zebra.out", "r2/ospfd.out"})
    logs += std::string(f) + ":\n" + testsupport::slurp(top + "/" + f).value_or("") + "\n";
  EXPECT_EQ(r.status, 0) << r.out << r.err << logs;
  // "192.168.2.0/24 nhid N via ...": FRR installs its routes through
  // next-hop objects.
  for (const char *want : {"r1: 192.168.2.0/24 ", "via 198.51.100.2 dev eth1 proto ospf", "r2: 192.168.1.0/24 ",
                           "via 198.51.100.1 dev eth1 proto ospf"})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  testsupport::run_program({"rm", "-rf", top});
}

}  // namespace
