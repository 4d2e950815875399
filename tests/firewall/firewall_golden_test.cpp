// The whole rule file /tmp/.ipt for a table of configurations, against
// golden files (UPDATE_GOLDEN=1 rewrites them), and each golden file
// accepted by iptables-restore --test of both the nft and the legacy
// variant in a private network namespace (only legacy refuses a jump to an
// undeclared chain).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/firewall/fw_fixture.h"
#include "tests/support/sandbox.h"

namespace {

using fwtest::Settings;

struct Config {
  const char *name;
  Settings settings;
  std::vector<std::pair<std::string, std::string>> interfaces = {};  // name, address
};

const std::vector<Config> &configs() {
  static const std::vector<Config> c = {
      {"factory", {}},
      {"log_level_0", {{"log_enable", "1"}, {"log_level", "0"}, {"log_dropped", "1"}}},
      {"log_level_1",
       {{"log_enable", "1"}, {"log_level", "1"}, {"log_accepted", "1"}, {"log_dropped", "1"},
        {"log_rejected", "1"}, {"filter_invalid", "1"}, {"limit_ssh", "1"}}},
      {"filter_off", {{"filter", "off"}, {"http_wanport", ""}, {"sshd_port", "22"}}},
      // WAN down (DHCP without a lease) while remote management is on: no
      // translation, the WAN side is dropped, the isolated segment br1
      // keeps DHCP and DNS.
      {"wan_inactive",
       {{"wan_proto", "dhcp"}, {"wan_ipaddr", "0.0.0.0"}, {"remote_management", "1"},
        {"dns_redirect", "1"}, {"br1_ipaddr", "192.168.2.1"}, {"br1_netmask", "255.255.255.0"},
        {"br1_isolation", "1"}},
       {{"br1", ""}}},
      {"3g", {{"wan_proto", "3g"}}, {{"ppp0", "198.51.100.7"}}},
      {"port_ranges",
       {{"forward_port",
         "games>on>both>27000>27010>100 cams>on>tcp>5000>5001>192.168.1.20 "
         "old>off>udp>6000>6001>50 zero>on>tcp>7000>7001>0 bcast>on>tcp>7100>7101>255"}}},
      {"single_ports",
       {{"forward_spec",
         "web>on>tcp>8080>192.168.1.10>80> self>on>tcp>2222>192.168.1.1>22> "
         "sip>on>both>5060>192.168.1.30>5060>198.51.100.0/24 dis>off>tcp>9000>192.168.1.40>9000>"}}},
      {"one_to_one",
       {{"forward_ip", "srv>on>203.0.113.10>192.168.1.50 old>off>203.0.113.11>192.168.1.51"}}},
      {"dmz_on", {{"dmz_enable", "1"}, {"dmz_ipaddr", "100"}}},
      {"dmz_bad_host", {{"dmz_enable", "1"}, {"dmz_ipaddr", "192.168.1.100"}}},
      {"remote_range",
       {{"remote_management", "1"}, {"http_wanport", "8081"}, {"remote_ip_any", "0"},
        {"remote_ip", "198.51.100.10 20"}, {"remote_mgt_ssh", "1"}, {"sshd_enable", "1"},
        {"sshd_wanport", "2222"}}},
      {"remote_https_any",
       {{"remote_management", "1"}, {"remote_mgt_https", "1"}, {"https_lanport", "8443"},
        {"remote_mgt_telnet", "1"}, {"telnetd_enable", "1"}}},
      {"upnp",
       {{"upnp_enable", "1"},
        {"forward_port0", "8000-8001>192.168.1.60:80-81,tcp,on"},
        {"forward_port1", "9000>192.168.1.61:9000:udp:off"},
        {"forward_port2", "7000>192.168.1.255:7000:both:on"},
        {"forward_port3", "6000>192.168.1.62:6000:both:on"}}},
  };
  return c;
}

class FirewallGolden : public ::testing::TestWithParam<Config> {};

TEST_P(FirewallGolden, RuleFileMatchesAndLoads) {
  const Config &c = GetParam();
  testsupport::Sandbox sb;
  fwtest::fill_store(sb, c.settings);
  for (const auto &[name, addr] : c.interfaces) {
    sb.add_interface(name, "02:00:00:00:00:02", 1500, 0x1043, addr, addr.empty() ? "" : "255.255.255.255");
    if (name.rfind("br", 0) == 0) sb.write("/sys/class/net/" + name + "/bridge/bridge_id", "8000\n");
  }
  std::string got = fwtest::firewall_start(sb);
  ASSERT_FALSE(got.empty()) << "no rule file written";

  std::string golden = std::string(TEST_DATA_DIR) + "/firewall/golden/" + c.name + ".ipt";
  if (std::getenv("UPDATE_GOLDEN")) {
    std::ofstream(golden) << got;
  } else {
    auto want = testsupport::slurp(golden);
    ASSERT_TRUE(want) << "missing golden file " << golden << " (run with UPDATE_GOLDEN=1)";
    if (*want != got) {
      std::string diff = testsupport::run_program({"diff", "-u", golden, sb.path("/tmp/.ipt")}).out;
      ADD_FAILURE() << "rule file differs from " << golden << ":\n" << diff;
    }
  }

  std::string why = fwtest::netns_unavailable();
  if (!why.empty()) GTEST_SKIP() << "iptables-restore --test not run: " << why;
  for (const char *variant : {"nft", "legacy"})
    EXPECT_EQ(fwtest::restore_test(variant, golden), "") << variant << " refused " << golden;
}

INSTANTIATE_TEST_SUITE_P(Configs, FirewallGolden, ::testing::ValuesIn(configs()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
