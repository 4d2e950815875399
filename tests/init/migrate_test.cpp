// The nvram start through the real binary: the format ladder on an old
// store (radio interface names, the structured lists, the commits) and the
// every-boot clean-up of a current one.
#include <string>
#include <utility>
#include <vector>

#include "boot_fixture.h"

using namespace boottest;

namespace {

using KV = std::vector<std::pair<std::string, std::string>>;

// Loses the running store; what remains is the flash image.
void reboot(const BootSandbox &sb) {
  // A failed ASSERT returns from this helper only, so the calling test carries on; the macro also
  // needs the function to return void.
  ASSERT_EQ(testsupport::run_program({"rm", "-rf", sb.path("/tmp/nvram")}).status, 0);
}

}  // namespace

TEST(NvramMigration, OldStoreClimbsEveryStepAndIsCommitted) {
  BootSandbox sb("virtual");
  // No nvram_ver is seeded, so the ladder starts at its bottom. The input mixes collisions and
  // near misses: ath0_ssid competes with an existing wlan0_ssid, and athena holds "ath" with no
  // digit after it, in both key and value.
  sb.set(KV{
      {"ath0_ssid", "home net"},
      {"lan_ifnames", "eth0 ath0 ath1.1"},
      {"athena", "ath x"},
      {"bat_ath1_if", "ath1"},
      {"wlan0_ssid", "stale"},
      {"rc_startup", "ifconfig  ath0 up"},
      {"bridgesif", "br1>ath0>10 br0>eth1>1>1>0>50>extra"},
      {"vlan_tags", "ath2>7>0"},
      {"static_route", "10.0.0.0:255.255.255.0:0.0.0.0:0:ath1 192.0.2.0:255.255.255.0:10.0.0.1:1:eth0"},
      {"mdhcpd", "ath0.1>On>100>50>3600"},
      {"olsrd_interfaces", ""},
      {"port3vlans", "1 2"},
  });
  sb.start("nvram");
  reboot(sb);  // both commits (the background one and the waiting one) reached flash
  // Read after the running store is gone, so every value checked below has to come from the flash
  // image.
  Store s = sb.store();
  // Short list entries are filled up and long ones cut: br1>ath0>10 is renamed and gains 0>1>100,
  // while br0 loses its seventh field, "extra". Each static_route entry gains an empty last field,
  // seen as the trailing colon.
  const KV want = {
      {"nvram_ver", "10"},
      {"block_multicast", "1"},
      {"wlan0_ssid", "home net"},  // the converted name wins over a stale new one
      {"lan_ifnames", "eth0 wlan0 wlan1.1"},
      {"athena", "ath x"},
      {"bat_wlan1_if", "wlan1"},
      {"rc_startup", "ifconfig  wlan0 up"},  // blanks kept as they were
      {"bridgesif", "br1>wlan0>10>0>1>100 br0>eth1>1>1>0>50"},
      {"vlan_tags", "wlan2>7>0"},
      {"static_route",
       "10.0.0.0:255.255.255.0:0.0.0.0:0:wlan1: 192.0.2.0:255.255.255.0:10.0.0.1:1:eth0:"},
      {"mdhcpd", "wlan0.1>On>100>50>3600"},
      {"olsrd_interfaces", ""},
      {"portvlan_count", "16"},
      {"portvlanlist", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"},
      {"wifi_display", "wlan0"},
      {"vlans", "0"},
  };
  for (const auto &[k, v] : want) {
    // Presence is checked apart from the value because olsrd_interfaces is expected to be empty,
    // which a lookup of a missing key would also yield.
    EXPECT_TRUE(s.count(k)) << k << " missing";
    EXPECT_EQ(s[k], v) << k;
  }
  for (const char *gone : {"ath0_ssid", "bat_ath1_if", "port3vlans"}) EXPECT_EQ(s.count(gone), 0u) << gone;
}

TEST(NvramMigration, StepsRunOnlyFromTheVersionTheStoreHas) {
  struct Case {
    const char *ver;
    bool renames, port_vlans, wifi_display;
  };
  // The versions sit around the step boundaries: 4 still gets the renames, 5 only the port VLANs
  // and wifi_display, 7 neither, and 10 nothing at all.
  for (const Case &c : {Case{"4", true, true, true}, Case{"5", false, true, true},
                        Case{"7", false, false, false}, Case{"10", false, false, false}}) {
    // Each version needs its own sandbox, since a start leaves the store at version 10.
    BootSandbox sb("virtual");
    sb.set(KV{{"nvram_ver", c.ver}, {"ath0_ssid", "x"}, {"port0vlans", "1"}});
    sb.start("nvram");
    SCOPED_TRACE(std::string("nvram_ver=") + c.ver);
    EXPECT_EQ(sb.get("nvram_ver"), "10");
    EXPECT_EQ(sb.get("wlan0_ssid"), c.renames ? "x" : "");
    EXPECT_EQ(sb.get("portvlan_count"), c.port_vlans ? "16" : "");
    EXPECT_EQ(sb.get("wifi_display"), c.wifi_display ? "wlan0" : "");
    // The old key is removed by a later step than the one creating portvlan_count: from version 7
    // it still disappears although no portvlan_count is written. Only a store already at 10 keeps
    // it.
    EXPECT_EQ(sb.get("port0vlans"), std::string(c.ver) == "10" ? "1" : "");
  }
}

// A current store: the clean-up changes the running store only.
TEST(NvramMigration, EveryBootCleanupOfACurrentStore) {
  BootSandbox sb("virtual");
  sb.set(KV{{"nvram_ver", "10"}, {"router_name", "r"}});
  // Commits before the stale values are set, so flash holds a version 10 store without them and
  // the check after the reboot can tell whether the start committed.
  ASSERT_EQ(sb.run({NVRAM_BIN, "commit"}).status, 0);
  sb.set(KV{
      {"wl0_hwaddr", "02:00:00:00:00:01"}, {"wan_get_dns", "192.0.2.1"}, {"filter_id", "4"},
      {"action_service", "x"}, {"forward_port0", "a"}, {"forward_port999", "b"},
      {"forward_cur", "7"}, {"svqos_port1bw", "full"}, {"svqos_port4bw", "100"},
      {"filter_services7", "x"}, {"tod20_enabled", "1"}, {"wan_3g_imsi", "1"},
      {"openvpn_lzo", "1"}, {"openvpncl_lzo", "0"}, {"do_reboot", "1"}, {"auth_time", "9"},
      {"hopseq", ""}, {"hopdwell", "5"}, {"lasthour", "3"}, {"svqos_aqd", "cake"},
  });
  sb.start("nvram");
  Store s = sb.store();
  for (const char *gone : {"wl0_hwaddr", "action_service", "forward_port0", "forward_port999",
                           "filter_services7", "tod20_enabled", "wan_3g_imsi", "do_reboot",
                           "lasthour"})
    EXPECT_EQ(s.count(gone), 0u) << gone;
  // Values already valid stay, such as svqos_port4bw at 100, while "full" becomes upper case.
  // dist_type was never seeded, so the clean-up has to create it.
  const KV want = {{"wan_get_dns", ""},       {"filter_id", "1"},       {"forward_cur", "0"},
                   {"svqos_port1bw", "FULL"}, {"svqos_port4bw", "100"}, {"openvpn_lzo", "adaptive"},
                   {"openvpncl_lzo", "no"},   {"auth_time", "0"},       {"dist_type", "std"},
                   {"hopseq", "0"},           {"hopdwell", "1000"},     {"svqos_aqd", "sfq"}};
  for (const auto &[k, v] : want) EXPECT_EQ(s[k], v) << k;
  reboot(sb);
  // The running store held filter_id=1 before the reboot; a commit during the start would have
  // carried it into flash.
  EXPECT_EQ(sb.get("filter_id"), "") << "a current store is not committed";
}

TEST(NvramMigration, ValueRewritesOfEveryBoot) {
  struct Case {
    const char *key, *before, *after;
  };
  // A svqos_macs entry is completed to six fields and a svqos_ips entry to five, so "cc 1 2 y"
  // gains two zeros. When the walk ends early, the complete entries after that point are lost too:
  // the last row starts with a two-field entry and comes out empty.
  const Case cases[] = {
      {"svqos_aqd", "pie", "pie"},
      {"svqos_aqd", "fq_codel", "fq_codel"},
      {"svqos_aqd", "fq_codel_fast", "sfq"},
      {"svqos_aqd", "", "sfq"},
      {"openvpn_lzo", "adaptive", "adaptive"},
      {"openvpn_lzo", "", ""},
      // MAC entries: a daemon's entry is dropped, short ones get "0" fields,
      // also the last one.
      {"svqos_macs", "aa 1 2 hostapd 0 0 | bb 1 2 x 3 4 | cc 1 2 y |",
       "bb 1 2 x 3 4 | cc 1 2 y 0 0 |"},
      {"svqos_macs", "aa 1 2 pppd | bb 1 2 x 5 |", "bb 1 2 x 5 0 |"},
      // An entry with too few fields ends the walk.
      {"svqos_macs", "aa 1 2 x | bb 1 | cc 1 2 y |", "aa 1 2 x 0 0 |"},
      {"svqos_ips", "10.0.0.1 1 2 | 10.0.0.2 1 2 3 4 | 10.0.0.3 1 2 3 |",
       "10.0.0.1 1 2 0 0 | 10.0.0.2 1 2 3 4 | 10.0.0.3 1 2 3 0 |"},
      {"svqos_ips", "10.0.0.1 1 | 10.0.0.2 1 2 3 4 |", ""},
  };
  for (const Case &c : cases) {
    BootSandbox sb("virtual");
    // Seeding version 10 keeps the ladder out of it, so a changed value can only come from the
    // every-boot clean-up.
    sb.set(KV{{"nvram_ver", "10"}, {c.key, c.before}});
    sb.start("nvram");
    EXPECT_EQ(sb.get(c.key), c.after) << c.key << "=" << c.before;
  }
}
