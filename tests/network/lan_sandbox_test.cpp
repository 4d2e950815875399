// The LAN service in the sandbox: port selection, the commit rule,
// lan_gateway, the hosts file with hostile names, the LAN MAC, and the MAC
// derivations.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "network/lan.h"
#include "platform/board.h"
#include "platform/nvram.h"
#include "platform/nvram_internal.h"
#include "platform/utils.h"
#include "tests/support/sandbox.h"

using testsupport::RunResult;
using testsupport::Sandbox;

namespace {

// Compares whole journal lines, so one missing or extra argument makes the match fail.
bool has_line(const std::vector<std::string> &lines, const std::string &l) {
  return std::find(lines.begin(), lines.end(), l) != lines.end();
}

// rfind with position 0 can match only at the start of the line, so text further along never
// counts.
bool has_prefix(const std::vector<std::string> &lines, const std::string &p) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(p, 0) == 0; });
}

// The ports br0 holds in the sandbox mirror, sorted.
std::string brif(const Sandbox &sb) {
  std::string out;
  // The blank goes in front of each name but the first, so the result compares directly with
  // strings such as "eth0 eth1"; an empty bridge gives "".
  for (const std::string &p : testsupport::tree_of(sb.path("/sys/class/net/br0/brif")))
    out += (out.empty() ? "" : " ") + p;
  return out;
}

RunResult lan_start(const Sandbox &sb) {
  RunResult r = sb.service({"lan", "start"});
  // EXPECT rather than ASSERT, because ASSERT needs a function returning void. A failed start is
  // reported with its stderr and the test goes on.
  EXPECT_EQ(r.status, 0) << r.err;
  return r;
}

}  // namespace

// Which ports become the WAN port, get bridged, and are handed to ead.
TEST(LanPorts, WanPortChoiceAndBridgedPorts) {
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> settings;
    // wan is compared with both wan_ifname and wan_ifnames, and "" means no wired WAN port. A null
    // ead leaves the ead command unchecked for that case; it does not claim that ead stays away.
    const char *wan, *bridged, *ead;
  };
  const Case cases[] = {
      {"board default WAN port, in the port list and skipped", {{"wan_proto", "dhcp"}}, "eth1", "eth0",
       "run ead -d eth0 -d eth1 -B"},
      {"wan_ifname2 names the WAN port", {{"wan_proto", "dhcp"}, {"wan_ifname2", "eth0"}}, "eth0", "eth1",
       "run ead -d eth0 -d eth1 -B"},
      {"hostile wan_ifname2 is ignored", {{"wan_proto", "dhcp"}, {"wan_ifname2", "../../x"}}, "eth1", "eth0",
       nullptr},
      {"disabled", {{"wan_proto", "disabled"}}, "", "eth0 eth1", nullptr},
      {"3g", {{"wan_proto", "3g"}}, "", "eth0 eth1", nullptr},
      {"iphone", {{"wan_proto", "iphone"}}, "", "eth0 eth1", nullptr},
      {"android", {{"wan_proto", "android"}, {"wan_ifname2", "eth0"}}, "", "eth0 eth1", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh sandbox, so a wan_ifname2 from one row cannot choose the port of the
    // next.
    Sandbox sb("virtual");
    sb.add_interface("eth0", "02:00:00:00:10:00");
    sb.add_interface("eth1", "02:00:00:00:10:01");
    sb.set(c.settings);
    lan_start(sb);
    EXPECT_EQ(sb.get("wan_ifname"), c.wan);
    EXPECT_EQ(sb.get("wan_ifnames"), c.wan);
    EXPECT_EQ(brif(sb), c.bridged);
    if (c.ead) {
      EXPECT_TRUE(sb.journaled(c.ead));
    }
  }
}

// A station interface takes the WAN: no wired WAN port, every port bridged,
// wan_hwaddr derived; wlan ports are not given to ead nor taken down and up.
TEST(LanPorts, StationModeAndWirelessPorts) {
  Sandbox sb("router");
  sb.enter();
  // Taken by value between enter and leave, so the port names below stay those of the sandbox's
  // board once the test has left it.
  const Board b = board();
  sb.leave();
  ASSERT_FALSE(b.radios.empty());
  std::string all;
  int n = 0;
  for (const std::string &p : b.ethernet_ports) {
    // The counter supplies the last digit of the MAC (20:00, 20:01 and so on), so this gives
    // well-formed addresses for at most ten ports.
    sb.add_interface(p, "02:00:00:00:20:0" + std::to_string(n++));
    all += (all.empty() ? "" : " ") + p;
  }
  sb.add_interface("wlan0", "02:00:00:00:30:00");
  sb.set({{"wan_proto", "dhcp"}, {"wlan0_mode", "sta"}, {"et0macaddr", "02:00:00:00:40:10"}});
  lan_start(sb);
  EXPECT_EQ(sb.get("wan_ifname"), "");
  EXPECT_EQ(sb.get("sta_ifname"), "wlan0");
  // The list names every LAN candidate, present or not: wlan2, wlan3 and ofdm are here although
  // the bridge check below does not expect them. The names are spelled out, so a change to the
  // board's ports has to be made here too.
  EXPECT_EQ(sb.get("lan_ifnames"), "ixp0 ixp1 eth0 eth1 wlan0 wlan1 wlan2 wlan3 ofdm");
  // One above et0macaddr: 40:10 becomes 40:11.
  EXPECT_EQ(sb.get("wan_hwaddr"), "02:00:00:00:40:11");
  std::vector<std::string> sorted = testsupport::tree_of(sb.path("/sys/class/net/br0/brif"));
  // wlan1, an access point, is created and bridged by the wireless
  // configuration the LAN start runs.
  std::string want = all + " wlan0 wlan1";
  std::vector<std::string> w;
  for (const auto &p : split_words(want)) w.push_back(p);
  // The board's own order puts ixp0 before eth0, so the expected names need sorting before they
  // can match the directory listing.
  std::sort(w.begin(), w.end());
  EXPECT_EQ(sorted, w);
  auto j = sb.journal();
  EXPECT_TRUE(has_line(j, "ifconfig wlan0 4163 0.0.0.0"));
  EXPECT_TRUE(has_line(j, "mtu wlan0 1500"));
  // Between its first ifconfig and joining the bridge, wlan0 stays up.
  auto first = std::find(j.begin(), j.end(), "ifconfig wlan0 4163 0.0.0.0");
  // The search starts at the first ifconfig, so the two iterators bound a stretch of the journal.
  // If that ifconfig is missing, joined is the end as well and the ASSERT below stops the test.
  auto joined = std::find(first, j.end(), "bridge addif br0 wlan0");
  ASSERT_NE(joined, j.end());
  // std::find returns its end argument when nothing matches, so getting joined back means that
  // wlan0 was neither taken down nor brought up again in the stretch.
  EXPECT_EQ(std::find(first, joined, "ifconfig wlan0 0"), joined);
  EXPECT_EQ(std::find(first, joined, "ifconfig wlan0 4163"), joined);
  // A wired port is taken down and up around its MTU change.
  const std::string p0 = b.ethernet_ports.back();
  auto wired = std::find(j.begin(), j.end(), "ifconfig " + p0 + " 4163 0.0.0.0");
  auto wired_joined = std::find(wired, j.end(), "bridge addif br0 " + p0);
  // The opposite check: the down must lie inside the stretch. A port that was never configured
  // fails here too, since both bounds are then the end of the journal.
  EXPECT_NE(std::find(wired, wired_joined, "ifconfig " + p0 + " 0"), wired_joined);
  for (const auto &l : j) {
    if (l.rfind("run ead", 0) == 0) {
      EXPECT_EQ(l.find("wlan0"), std::string::npos) << l;
    }
  }
}

// The interface keys are written and committed only when they change.
TEST(LanCommit, OnlyWhenTheInterfaceKeysChange) {
  Sandbox sb("virtual");
  sb.add_interface("eth0");
  sb.add_interface("eth1");
  sb.set("wan_proto", "dhcp");
  sb.enter();
  nvram_reset_for_tests();
  // The path is kept as a string because the checks below look at the file after the sandbox has
  // been left.
  const std::string image = nvram_flash_image();
  sb.leave();
  // Polls every 100 ms, the sleep being part of the loop's step: 50 allows about 5 s for a commit
  // to show, 10 watches about 1 s for one that must not come.
  auto appears = [&](int tenths) {
    for (int i = 0; i < tenths; ++i, usleep(100 * 1000))
      if (access(image.c_str(), F_OK) == 0) return true;
    return false;
  };
  lan_start(sb);
  ASSERT_TRUE(appears(50)) << "first start commits";
  // With the first image gone, a file at this path can only come from a new commit.
  unlink(image.c_str());
  lan_start(sb);
  EXPECT_FALSE(appears(10)) << "an unchanged start commits nothing";
  // Moves the WAN from the default eth1 to eth0, which changes wan_ifname and with it the keys
  // being compared.
  sb.set("wan_ifname2", "eth0");
  lan_start(sb);
  EXPECT_TRUE(appears(50)) << "a changed WAN port commits";
}

TEST(LanGateway, DefaultRouteOnlyForARealGateway) {
  struct Case {
    const char *value;  // nullptr: unset
    bool route;
  };
  const Case cases[] = {{nullptr, false}, {"0.0.0.0", false}, {"192.168.1.254", true}, {"10.0.0.1;reboot", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    Sandbox sb("virtual");
    sb.add_interface("eth0");
    if (c.value) sb.set("lan_gateway", c.value);
    lan_start(sb);
    auto j = sb.journal();
    EXPECT_EQ(has_line(j, "run ip route add default via 192.168.1.254 dev br0"), c.route);
    EXPECT_EQ(has_prefix(j, "run ip route add default"), c.route);
  }
}

TEST(LanHosts, ExactFileAndSameOnSecondWrite) {
  Sandbox sb("virtual");
  sb.set({{"lan_ipaddr", "192.168.1.1"}, {"router_name", "gw"}, {"lan_domain", "lan"}});
  lan_start(sb);
  // The whole file is compared, so a second start that appended instead of rewriting would show up
  // as doubled lines.
  const std::string want = "127.0.0.1\tlocalhost\n192.168.1.1\tgw\n192.168.1.1\tgw.lan\n";
  EXPECT_EQ(sb.read("/tmp/hosts").value_or("<none>"), want);
  lan_start(sb);
  EXPECT_EQ(sb.read("/tmp/hosts").value_or("<none>"), want);

  // wan_hostname wins; without a domain the qualified line is the same name.
  sb.set({{"wan_hostname", "host1"}, {"lan_domain", ""}});
  lan_start(sb);
  EXPECT_EQ(sb.read("/tmp/hosts").value_or("<none>"), "127.0.0.1\tlocalhost\n192.168.1.1\thost1\n");
  EXPECT_FALSE(has_prefix(sb.journal(), "shell ")) << "written without a shell";
}

TEST(LanHosts, HostileNamesAndAddressesAreLeftOut) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> settings;
    // What must follow the localhost line, which is expected in each case.
    const char *want;
  };
  const std::string local = "127.0.0.1\tlocalhost\n";
  // A bad router_name or lan_ipaddr costs both name lines, while a bad lan_domain costs only the
  // qualified one: "gw" stays and no "gw.lan" line is written. The embedded newlines would
  // otherwise start a hosts line of their own.
  const Case cases[] = {
      {{{"router_name", "gw\n10.0.0.1\tevil"}}, ""},
      {{{"router_name", "$(reboot)"}}, ""},
      {{{"router_name", "a b"}}, ""},
      {{{"router_name", "-x"}}, ""},
      {{{"router_name", "gw"}, {"lan_domain", "lan\n6.6.6.6 evil"}}, "192.168.1.1\tgw\n"},
      {{{"router_name", "gw"}, {"lan_ipaddr", "192.168.1.1\n6.6.6.6"}}, ""},
  };
  for (const Case &c : cases) {
    Sandbox sb("virtual");
    sb.set("lan_ipaddr", "192.168.1.1");
    // Applied after the good address, so the last case can replace lan_ipaddr with its bad one.
    sb.set(c.settings);
    lan_start(sb);
    EXPECT_EQ(sb.read("/tmp/hosts").value_or("<none>"), local + c.want) << c.settings.front().second;
  }
}

// lan_hwaddr: taken from br0 when unset; a malformed value is never applied;
// a failed read of the base port's MAC stores nothing.
TEST(LanMac, LanHwaddrAndFailedReads) {
  {
    Sandbox sb("virtual");
    sb.add_interface("eth0");
    sb.set("lan_hwaddr", "02:AA:00:00:00:01");
    lan_start(sb);
    // The address is passed on in the case it was stored in; the interface file then shows it in
    // lower case.
    EXPECT_TRUE(sb.journaled("hwaddr br0 02:AA:00:00:00:01"));
    EXPECT_EQ(sb.iface_file("br0", "address"), "02:aa:00:00:00:01");
  }
  {
    Sandbox sb("virtual");  // no eth0: the base MAC cannot be read
    sb.add_interface("eth1");
    sb.set("lan_hwaddr", "02:AA:00:00:00");
    lan_start(sb);
    EXPECT_EQ(sb.get("et0macaddr"), "");
    // The malformed value, five pairs instead of six, stays as the user stored it and is not
    // replaced by a derived one.
    EXPECT_EQ(sb.get("lan_hwaddr"), "02:AA:00:00:00");
    EXPECT_FALSE(has_prefix(sb.journal(), "hwaddr br0"));
  }
  {
    Sandbox sb("virtual");
    sb.add_interface("eth0", "02:00:00:00:50:00");
    lan_start(sb);
    EXPECT_EQ(sb.get("et0macaddr"), "02:00:00:00:50:00");
    // The test fixes no value for br0's own address; it asks that the one stored is well formed
    // and is the one applied.
    std::string own = sb.get("lan_hwaddr");
    EXPECT_TRUE(valid_mac(own)) << own;
    EXPECT_TRUE(sb.journaled("hwaddr br0 " + own));
  }
}

TEST(LanMac, Derivations) {
  struct Case {
    const char *board;
    std::vector<std::pair<const char *, const char *>> settings;
    const char *wan, *lan;  // "" when nothing can be derived
  };
  // The virtual board's system MAC is fixed: 02:00:00:00:00:01.
  const Case cases[] = {
      {"virtual", {}, "02:00:00:00:00:02", "02:00:00:00:00:01"},
      {"virtual", {{"wan_proto", "disabled"}}, "02:00:00:00:00:01", "02:00:00:00:00:01"},
      {"virtual", {{"port_swap", "1"}}, "02:00:00:00:00:03", "02:00:00:00:00:02"},
      {"virtual", {{"port_swap", "1"}, {"et1macaddr", "02:AA:BB:CC:DD:EE"}}, "02:AA:BB:CC:DD:EF",
       "02:AA:BB:CC:DD:EE"},
      {"virtual", {{"port_swap", "1"}, {"et1macaddr", "bogus"}}, "", ""},
      {"router", {}, "", ""},
      {"router", {{"et0macaddr", "00:11:22:FF:FF:FF"}}, "00:11:22:00:00:00", "00:11:22:FF:FF:FF"},
      {"router", {{"et0macaddr", "00:11:22:33:44:ff"}}, "00:11:22:33:45:00", "00:11:22:33:44:ff"},
  };
  Sandbox sb("virtual");
  sb.enter();
  // The derivations run inside the test process here, so its nvram state is reset on entry and
  // again before leaving, to keep values from crossing into other tests.
  nvram_reset_for_tests();
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.board) + " " + (c.settings.empty() ? "" : c.settings.front().second));
    sb.set_board(c.board);
    // The cases share one sandbox, so each key a row may set is removed first.
    for (const char *k : {"wan_proto", "port_swap", "et1macaddr", "et0macaddr"}) nvram_unset(k);
    for (const auto &[k, v] : c.settings) nvram_set(k, v);
    // Seventeen characters and the terminator. The "x" shows that a failed derivation empties the
    // buffer instead of leaving it as it was.
    char wan[18] = "x", lan[18] = "x";
    EXPECT_EQ(derive_wan_hwaddr(wan) != nullptr, *c.wan != '\0');
    EXPECT_STREQ(wan, c.wan);
    EXPECT_EQ(derive_lan_hwaddr(lan) != nullptr, *c.lan != '\0');
    EXPECT_STREQ(lan, c.lan);
  }
  char m[18] = "00:11:22:00:00:00";
  // The borrow, like the carry, stays in the last three bytes.
  EXPECT_EQ(MAC_SUB(m), 0);
  EXPECT_STREQ(m, "00:11:22:FF:FF:FF");
  char bad[18] = "00:11:22:00:00";
  // Five pairs are refused with -1, and the text must be left unchanged.
  EXPECT_EQ(MAC_ADD(bad), -1);
  EXPECT_STREQ(bad, "00:11:22:00:00");
  nvram_reset_for_tests();
  sb.leave();
}
