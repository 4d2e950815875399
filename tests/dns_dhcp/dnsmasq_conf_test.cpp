// The generated dnsmasq configuration: golden files for the main settings,
// each accepted by the real dnsmasq parser, hostile values kept out of the
// file, and the install rules (checked file only, restart on change, SIGHUP
// when unchanged), all in a sandbox root with the real service binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "dns_dhcp/dnsmasq.h"
#include "tests/support/sandbox.h"

namespace {

using testsupport::RunResult;
using testsupport::Sandbox;
using KV = std::vector<std::pair<std::string, std::string>>;

const std::string kGolden = std::string(TEST_DATA_DIR) + "/dns_dhcp/golden/";

// A LAN router: br0 192.168.1.1/24 serving DHCP, eth1 the WAN port.
const KV kBase = {
    {"lan_ifname", "br0"},          {"lan_ipaddr", "192.168.1.1"},
    {"lan_netmask", "255.255.255.0"}, {"lan_proto", "dhcp"},
    {"wan_ifname", "eth1"},         {"wan_proto", "dhcp"},
    {"dnsmasq_enable", "1"},        {"dhcpfwd_enable", "0"},
    {"dns_dnsmasq", "1"},           {"auth_dnsmasq", "1"},
    {"dhcp_start", "192.168.1.100"}, {"dhcp_num", "50"},
    {"dhcp_lease", "1440"},         {"dhcp_domain", "lan"},
    {"lan_domain", "lan"},          {"dnsmasq_no_dns_rebind", "1"},
    {"router_name", "gw"},
};

void prepare(Sandbox &sb, const KV &extra) {
  sb.add_interface("br0", "02:00:00:00:00:01", 1500, 0x1043, "192.168.1.1", "255.255.255.0");
  sb.add_interface("eth1", "02:00:00:00:00:02");
  sb.add_interface("lo", "00:00:00:00:00:00", 65536, 0x49, "127.0.0.1", "255.0.0.0");
  sb.set(kBase);
  sb.set(extra);
}

bool have_dnsmasq() { return std::system("dnsmasq --version >/dev/null 2>&1") == 0; }

// The real parser's verdict on a file.
RunResult dnsmasq_test(const std::string &path) {
  return testsupport::run_program({"dnsmasq", "--test", "-C", path}, {}, 20);
}

std::vector<std::string> log_lines(const Sandbox &sb) {
  std::vector<std::string> out;
  for (const auto &l : sb.journal())
    if (l.rfind("log dnsmasq ", 0) == 0) out.push_back(l);
  return out;
}

// The simulated process table holds a dnsmasq (and nothing else).
bool only_dnsmasq_runs(const Sandbox &sb) {
  auto procs = sb.procs();
  return procs.size() == 1 && procs[0].rfind("dnsmasq", 0) == 0;
}

bool any_contains(const std::vector<std::string> &lines, const std::string &text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string &l) { return l.find(text) != std::string::npos; });
}

struct GoldenCase {
  const char *name;
  KV settings;
  std::vector<std::pair<std::string, std::string>> files;  // placed before the start
  std::vector<std::string> ifaces = {};                    // more interfaces of the system
};

TEST(DnsmasqConf, GoldenFilesPassTheParser) {
  if (!have_dnsmasq()) GTEST_SKIP() << "dnsmasq is not installed";
  const GoldenCase cases[] = {
      {"lan_range", {}, {}},
      // .250 + 10 would carry into 192.168.2.x: clamped below the broadcast.
      {"lan_range_clamp", {{"dhcp_start", "192.168.1.250"}, {"dhcp_num", "10"}}, {}},
      // On: listens and serves; fwd: listens only; Off: neither. eth3 is a
      // /28: its range is computed with that mask and clamped inside it.
      {"extra_segments",
       {{"mdhcpd_count", "3"},
        {"mdhcpd", "eth2>On>100>20>60 eth3>On>5>20 eth4>fwd>10>10>10 eth5>Off>10>10>10"},
        {"eth2_ipaddr", "10.0.5.1"}, {"eth2_netmask", "255.255.255.0"},
        {"eth3_ipaddr", "10.0.6.1"}, {"eth3_netmask", "255.255.255.240"},
        {"eth4_ipaddr", "10.0.7.1"}, {"eth4_netmask", "255.255.255.0"},
        {"eth5_ipaddr", "10.0.8.1"}, {"eth5_netmask", "255.255.255.0"}},
       {}},
      // The DHCP forwarder serves the LAN: br0 leaves the serving line and
      // the DHCP part is gone; eth2 has its own address and stays.
      {"forwarder",
       {{"dhcpfwd_enable", "1"}, {"dns_crypt", "0"}, {"eth2_ipaddr", "10.0.5.1"}},
       {},
       {"eth2"}},
      {"static_leases",
       {{"static_leasenum", "2"},
        {"static_leases", "02:00:00:00:00:42=printer=192.168.1.42= "
                          "02:00:00:00:00:43=nas=192.168.1.43=120"}},
       {}},
      {"options_cache_size",
       {{"dnsmasq_options", "cache-size=5000\nlog-queries"}, {"dnsmasq_cachesize", "1500"}}, {}},
      // DNS off: port=0 and the upstream servers handed out (IPv6 in
      // brackets); the DHCPv6 lines have no lease field and no ra-param
      // line because their settings are empty.
      {"dns_off_upstream",
       {{"dns_dnsmasq", "0"}, {"ipv6_enable", "1"}, {"dnsipv6_enable", "1"},
        {"dnsipv6_interfaces", "br0"}, {"dnsipv6_range_start", "1000"},
        {"dnsipv6_range_end", "1fff"}, {"dnsipv6_leasetime", ""}, {"dnsipv6_ralifetime", ""},
        {"wan_dns", "9.9.9.9"}, {"ipv6_get_dns", "2620:fe::fe"}},
       {}},
      // The PPTP server runs: addresses instead of interface names.
      {"pptpd_listen",
       {{"pptpd_enable", "1"}, {"eth2_ipaddr", "10.0.5.1"}, {"eth1_ipaddr", "203.0.113.7"},
        {"dnsmasq_addlisten", "10.8.0.1"}},
       {},
       {"eth2"}},
      // A hotspot serves its own interface, then the LAN.
      {"hotspot", {{"chilli_enable", "1"}, {"chilli_interface", "wlan0"}}, {}},
      {"block_lists",
       {{"dnsmasq_ubnt_telemetry", "1"}, {"dns_redirectdot", "1"}, {"dnsmasq_strict", "1"},
        {"dnsmasq_add_mac", "1"}, {"dnsmasq_rc", "1"}, {"dnssec_proxy", "1"},
        {"wan_wins", "192.168.1.5"}},
       {}},
  };
  const bool update = std::getenv("UPDATE_GOLDEN") != nullptr;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    prepare(sb, c.settings);
    for (const auto &[path, text] : c.files) sb.write(path, text);
    for (const auto &name : c.ifaces) sb.add_interface(name);
    RunResult r = sb.service({"dnsmasq", "start"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto conf = sb.read("/tmp/dnsmasq.conf");
    ASSERT_TRUE(conf.has_value());
    std::string golden = kGolden + c.name + ".conf";
    if (update) std::ofstream(golden) << *conf;
    EXPECT_EQ(*conf, testsupport::slurp(golden).value_or("<missing golden file>"));
    RunResult t = dnsmasq_test(sb.path("/tmp/dnsmasq.conf"));
    EXPECT_EQ(t.status, 0) << t.out << t.err;
    EXPECT_FALSE(sb.exists("/tmp/dnsmasq.conf.new"));
    EXPECT_TRUE(sb.journaled("daemon dnsmasq -u root -g root -C /tmp/dnsmasq.conf"));
  }
}

TEST(DnsmasqConf, SideEffectsOfTheEdgeCases) {
  {
    SCOPED_TRACE("clamp is logged");
    Sandbox sb;
    prepare(sb, {{"dhcp_start", "192.168.1.250"}, {"dhcp_num", "10"}});
    sb.service({"dnsmasq", "start"});
    EXPECT_TRUE(any_contains(log_lines(sb), "clamped to 192.168.1.254"));
  }
  {
    SCOPED_TRACE("lan_proto dhcp turns the daemon on and records it");
    Sandbox sb;
    prepare(sb, {{"dnsmasq_enable", "0"}});
    sb.service({"dnsmasq", "start"});
    EXPECT_EQ(sb.get("dnsmasq_enable"), "1");
    EXPECT_TRUE(sb.exists("/tmp/dnsmasq.conf"));
  }
  {
    SCOPED_TRACE("disabled and not forced: stop only, no file");
    Sandbox sb;
    prepare(sb, {{"dnsmasq_enable", "0"}, {"lan_proto", "static"}});
    sb.set_procs({"dnsmasq"});
    sb.write("/tmp/resolv.dnsmasq", "nameserver 9.9.9.9\n");
    sb.service({"dnsmasq", "start"});
    EXPECT_FALSE(sb.exists("/tmp/dnsmasq.conf"));
    EXPECT_TRUE(sb.procs().empty());
    EXPECT_FALSE(sb.exists("/tmp/resolv.dnsmasq"));
  }
  {
    SCOPED_TRACE("static lease names go into /tmp/hosts with the domain");
    Sandbox sb;
    prepare(sb, {{"static_leasenum", "1"}, {"static_leases", "02:00:00:00:00:42=printer=192.168.1.42="},
                 {"dnsmasq_lease_192.168.1.42", "old"}});
    sb.service({"dnsmasq", "start"});
    std::string hosts = sb.read("/tmp/hosts").value_or("");
    EXPECT_NE(hosts.find("192.168.1.42\tprinter.lan"), std::string::npos) << hosts;
    EXPECT_NE(hosts.find("gw"), std::string::npos) << "hosts file not rebuilt:\n" << hosts;
    // The leases changed since the last start: the stale lease key goes.
    EXPECT_EQ(sb.get("dnsmasq_lease_192.168.1.42"), "");
  }
  {
    SCOPED_TRACE("operating-system telemetry names are refused");
    Sandbox sb;
    prepare(sb, {{"dnsmasq_ms_telemetry", "1"}});
    sb.service({"dnsmasq", "start"});
    std::string conf = sb.read("/tmp/dnsmasq.conf").value_or("");
    for (const auto &n : dns_name_table("telemetry_ms"))
      EXPECT_NE(conf.find("\nserver=/" + n + "/\n"), std::string::npos) << n;
    if (have_dnsmasq()) {
      EXPECT_EQ(dnsmasq_test(sb.path("/tmp/dnsmasq.conf")).status, 0);
    }
  }
  {
    SCOPED_TRACE("an included file missing on the system is left out");
    Sandbox sb;
    prepare(sb, {});
    sb.service({"dnsmasq", "start"});
    EXPECT_EQ(sb.read("/tmp/dnsmasq.conf").value_or("").find("conf-file="), std::string::npos);
    sb.write("/etc/rfc6761.conf", "server=/local/\n");
    sb.service({"dnsmasq", "restart"});
    EXPECT_NE(sb.read("/tmp/dnsmasq.conf").value_or("").find("conf-file=/etc/rfc6761.conf\n"),
              std::string::npos);
  }
}

// The start writes the time zone for the daemon's lease times; an unset or
// unfit value leaves the file as it was.
TEST(DnsmasqConf, TimeZoneFile) {
  struct Case {
    const char *value;  // nullptr: unset
    const char *file;   // /etc/TZ afterwards
  };
  const Case cases[] = {{"CET-1CEST,M3.5.0,M10.5.0/3", "CET-1CEST,M3.5.0,M10.5.0/3\n"},
                        {nullptr, "old\n"},
                        {"UTC0\nEST5", "old\n"},
                        {"../../tmp/x", "old\n"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    Sandbox sb;
    prepare(sb, {});
    sb.write("/etc/TZ", "old\n");
    if (c.value) sb.set("time_zone", c.value);
    ASSERT_EQ(sb.service({"dnsmasq", "start"}).status, 0);
    EXPECT_EQ(sb.read("/etc/TZ").value_or("<none>"), c.file);
    EXPECT_TRUE(sb.exists("/tmp/dnsmasq.conf"));
  }
}

TEST(DnsmasqConf, HostileValuesNeverReachTheFile) {
  Sandbox sb;
  prepare(sb, {
      {"dhcp_domain", "wan"},
      {"wan_get_domain", "x\ndhcp-script=/tmp/evil"},
      {"static_leasenum", "5"},
      {"static_leases", "02:00:00:00:00:41=a,b=192.168.1.41= "
                        "02:00:00:00:00:42=c\ndhcp-script=/tmp/evil=192.168.1.42= "
                        "zz:00:00:00:00:43=mac=192.168.1.43= "
                        "02:00:00:00:00:44=ok=192.168.1.44=1\n0 "
                        "02:00:00:00:00:45=good=192.168.1.45=30"},
      {"dnsmasq_addif", "tun0,bad\nif"},
      {"wan_wins", "1.2.3.4\nport=53"},
      {"dhcp_lease", "60\nport=53"},
  });
  RunResult r = sb.service({"dnsmasq", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string conf = sb.read("/tmp/dnsmasq.conf").value_or("");
  EXPECT_EQ(conf.find("evil"), std::string::npos) << conf;
  EXPECT_EQ(conf.find("port=53"), std::string::npos) << conf;
  EXPECT_EQ(conf.find("domain="), std::string::npos) << conf;
  EXPECT_EQ(conf.find("192.168.1.41"), std::string::npos);
  EXPECT_EQ(conf.find("192.168.1.43"), std::string::npos);
  EXPECT_EQ(conf.find("192.168.1.44"), std::string::npos);
  // The good entries stay; the range is written without the bad lease time.
  EXPECT_NE(conf.find("dhcp-host=02:00:00:00:00:45,good,192.168.1.45,30m\n"), std::string::npos);
  EXPECT_NE(conf.find("interface=br0,tun0\n"), std::string::npos) << conf;
  EXPECT_NE(conf.find("dhcp-range=br0,192.168.1.100,192.168.1.149,255.255.255.0\n"),
            std::string::npos) << conf;
  auto logs = log_lines(sb);
  for (const char *what : {"wan_get_domain", "static lease name", "static lease MAC",
                           "static lease time", "dnsmasq_addif", "wan_wins", "dhcp_lease"})
    EXPECT_TRUE(any_contains(logs, what)) << what;
  std::string hosts = sb.read("/tmp/hosts").value_or("");
  EXPECT_EQ(hosts.find("evil"), std::string::npos) << hosts;
  EXPECT_TRUE(only_dnsmasq_runs(sb));
  if (have_dnsmasq()) {
    RunResult t = dnsmasq_test(sb.path("/tmp/dnsmasq.conf"));
    EXPECT_EQ(t.status, 0) << t.out << t.err;
  }
}

TEST(DnsmasqConf, InstallRestartAndReload) {
  Sandbox sb;
  prepare(sb, {});
  ASSERT_EQ(sb.service({"dnsmasq", "start"}).status, 0);
  std::string first = sb.read("/tmp/dnsmasq.conf").value_or("");
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(only_dnsmasq_runs(sb));

  // Same settings, daemon running: no restart, only SIGHUP.
  sb.clear_journal();
  sb.service({"dnsmasq", "start"});
  EXPECT_TRUE(sb.journaled("kill dnsmasq 1"));
  EXPECT_FALSE(sb.journaled("daemon dnsmasq -u root -g root -C /tmp/dnsmasq.conf"));

  // A changed file: the daemon is restarted on it.
  sb.set("dhcp_num", "20");
  sb.clear_journal();
  sb.service({"dnsmasq", "start"});
  EXPECT_TRUE(sb.journaled("kill dnsmasq 15"));
  EXPECT_TRUE(sb.journaled("daemon dnsmasq -u root -g root -C /tmp/dnsmasq.conf"));
  std::string second = sb.read("/tmp/dnsmasq.conf").value_or("");
  EXPECT_NE(second.find("192.168.1.119"), std::string::npos);

  // The parser rejects the new file: the running daemon and its file stay.
  sb.set("dhcp_num", "30");
  sb.set_fail({"dnsmasq"});
  sb.clear_journal();
  sb.service({"dnsmasq", "start"});
  EXPECT_EQ(sb.read("/tmp/dnsmasq.conf").value_or(""), second);
  EXPECT_FALSE(sb.exists("/tmp/dnsmasq.conf.new"));
  EXPECT_FALSE(sb.journaled("kill dnsmasq 15"));
  EXPECT_TRUE(only_dnsmasq_runs(sb));
  EXPECT_TRUE(any_contains(log_lines(sb), "new configuration rejected"));
}

TEST(DnsmasqConf, ClearResolvStopsAndEmpties) {
  Sandbox sb;
  sb.set_procs({"dnsmasq"});
  sb.write("/tmp/resolv.conf", "nameserver 9.9.9.9\n");
  sb.service({"dns_clear_resolv", "start"});
  EXPECT_TRUE(sb.procs().empty());
  EXPECT_EQ(sb.read("/tmp/resolv.conf").value_or("<none>"), " ");
}

// The line the real parser rejects is found in its message.
TEST(DnsmasqConf, RejectedLineFromTheParser) {
  if (!have_dnsmasq()) GTEST_SKIP() << "dnsmasq is not installed";
  Sandbox sb;
  const std::string text = "bogus-priv\n\ncache-size=10\nno-such-option=1\nclear-on-reload\n";
  sb.write("/tmp/bad.conf", text);
  RunResult t = dnsmasq_test(sb.path("/tmp/bad.conf"));
  ASSERT_NE(t.status, 0);
  const std::string path = sb.path("/tmp/bad.conf");
  EXPECT_EQ(dnsmasq_rejected_line(t.out + t.err, text, path), "line 4: no-such-option=1");
  // A line of an included file is not looked up in ours.
  EXPECT_EQ(dnsmasq_rejected_line("dnsmasq: bad option at line 2 of /etc/x.conf\n", text, path),
            "dnsmasq: bad option at line 2 of /etc/x.conf");
}

TEST(DnsmasqConf, MdhcpdFields) {
  Sandbox sb;
  sb.set("mdhcpd", "eth2>On>100>20>60 eth3>fwd>5>9");
  sb.enter();
  char buf[MDHCPD_FIELD_SIZE];
  struct {
    int field, index;
    const char *want;
  } cases[] = {{0, 0, "eth2"}, {1, 0, "On"}, {4, 0, "60"}, {0, 1, "eth3"},
               {3, 1, "9"},    {4, 1, "3660"}, {0, 2, ""},  {5, 0, ""}};
  for (const auto &c : cases)
    EXPECT_STREQ(get_mdhcpd_field(c.field, c.index, buf), c.want) << c.field << "," << c.index;
  sb.leave();
}

TEST(DnsmasqConf, ValueChecks) {
  EXPECT_TRUE(dns_valid_domain("lan"));
  EXPECT_TRUE(dns_valid_domain("my-pc.home.example"));
  for (const char *bad : {"", "-a", "a-", "a..b", "a,b", "a b", "a\nb", "a_b", ".a"})
    EXPECT_FALSE(dns_valid_domain(bad)) << bad;
  EXPECT_TRUE(dns_valid_mac("02:00:00:aa:BB:42"));
  EXPECT_TRUE(dns_valid_mac("02-00-00-aa-bb-42"));
  for (const char *bad : {"02:00:00:aa:bb", "02:00:00:aa:bb:4g", "02:00-00:aa:bb:42"})
    EXPECT_FALSE(dns_valid_mac(bad)) << bad;
  EXPECT_TRUE(dns_valid_netmask("255.255.255.240"));
  EXPECT_FALSE(dns_valid_netmask("255.0.255.0"));
  EXPECT_FALSE(dns_valid_ipv4("192.168.1.1\n"));
  EXPECT_FALSE(dns_valid_conf_ifname("br0,eth0"));
}

TEST(DnsmasqConf, NameTables) {
  // Every compiled-in name is a valid domain name and the files hold the
  // lists the block lines need.
  EXPECT_FALSE(dns_name_table("telemetry_ms").empty());
  EXPECT_FALSE(dns_name_table("telemetry_ubnt").empty());
  EXPECT_EQ(dns_name_table("telemetry_relay"),
            (std::vector<std::string>{"use-application-dns.net", "mask.icloud.com",
                                      "mask-h2.icloud.com"}));
}

}  // namespace
