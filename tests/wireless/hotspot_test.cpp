// The hotspot gateway and the captive portals through the real service
// binary in a sandbox root: each profile's exact files, the log targets,
// the profile switch-over, no built-in secret (a profile without its own is
// not started), hostile settings; and the gateway's firewall scripts run by
// the real sh with the real iptables in a private network namespace (up
// then down leaves the rule set as it was, a second up leaves single rules).
// The daemons themselves are not in Debian, so only their files and
// command lines are checked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/netns.h"
#include "tests/support/sandbox.h"
#include "wireless/hotspot.h"

namespace {

using testsupport::RunResult;
using testsupport::has_line;
using testsupport::Sandbox;
using KV = std::vector<std::pair<std::string, std::string>>;

// Golden files hold the expected text of a whole generated file. TEST_DATA_DIR is a string
// supplied by the build, so the tests can run from any working directory.
const std::string kGolden = std::string(TEST_DATA_DIR) + "/wireless/golden/";

// Compares a generated file with its stored copy. With UPDATE_GOLDEN set in the environment, to
// whatever value, the copy is rewritten from the current output first, so the comparison then
// shows nothing; look through the changed golden files by hand after such a run.
void check_golden(const std::string &name, const std::string &text) {
  const std::string path = kGolden + name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the next line reads the same path back.
  if (std::getenv("UPDATE_GOLDEN")) std::ofstream(path) << text;
  // An absent golden file is replaced by a marker text that no generated file equals, so the test
  // fails instead of passing on two empty strings. EXPECT lets the caller go on to its other
  // files.
  EXPECT_EQ(text, testsupport::slurp(path).value_or("(no golden file)")) << name;
}

// A static uplink shared by both gateway profiles and the Wifidog test. Tests that need a router
// without WAN set wan_proto to "disabled" on top of it.
const KV kWan = {{"wan_proto", "static"}, {"wan_ifname", "eth1"}, {"wan_ipaddr", "198.51.100.2"}};

// Settings for the profile with the operator's own RADIUS and login servers. hotss_enable is left
// out, which is what selects this profile. Three name servers are given because the configuration
// takes two, and the test needs one to be left over.
KV own_settings() {
  KV kv = kWan;
  kv.insert(kv.end(), {{"chilli_enable", "1"},
                       {"chilli_interface", "wlan0"},
                       {"chilli_radius", "radius1.example.net"},
                       {"chilli_backup", "radius2.example.net"},
                       {"chilli_pass", "rad-secret"},
                       {"chilli_url", "https://login.example.net/hotspotlogin.cgi"},
                       {"chilli_net", "192.168.182.0/24"},
                       {"chilli_uamallowed", "192.0.2.10,www.example.org"},
                       {"chilli_uamdomain", "example.org example.com"},
                       {"chilli_uamsecret", "uam-secret"},
                       {"chilli_radiusnasid", "nas1"},
                       {"wan_get_dns", "198.51.100.53 198.51.100.54 198.51.100.55"}});
  return kv;
}

// Settings for the hosted profile. chilli_enable is deliberately absent, since the service itself
// has to switch it on. The remote key has 12 digits, the length that is accepted;
// NoBuiltInSecretOrKey shows that 11 digits keep the gateway from starting.
KV hosted_settings() {
  KV kv = kWan;
  kv.insert(kv.end(), {{"hotss_enable", "1"},
                       {"hotss_interface", "wlan0"},
                       {"hotss_secret", "shared-secret"},
                       {"hotss_radius1", "radius1.hotspot.example"},
                       {"hotss_radius2", "radius2.hotspot.example"},
                       {"hotss_uamhost", "portal.hotspot.example"},
                       {"hotss_uphost", "register.hotspot.example"},
                       {"hotss_domain", "hotspot.example"},
                       {"hotss_operatorid", "op1"},
                       {"hotss_locationid", "loc2"},
                       {"hotss_remotekey", "123456789012"},
                       {"hotss_payhost", "pay.example.com"},
                       {"hotss_paydomains", "pay.example.com"},
                       {"wl0_hwaddr", "02:00:00:00:00:10"},
                       {"wan_dns", "198.51.100.53"}});
  return kv;
}

TEST(Chilli, OwnServerProfileFiles) {
  Sandbox sb;
  sb.set(own_settings());
  // Each input has a flaw to be cleaned: "bob" has no "=" and so no password, and the extra text
  // has a carriage return from a web form. Only "ann:pw1" reaches the user file.
  sb.set({{"fon_userlist", "ann=pw1 bob"}, {"chilli_additional", "a\r\nb"}});
  ASSERT_EQ(sb.service({"chilli", "start"}).status, 0);
  check_golden("chilli.conf", sb.read(kChilliConf).value_or(""));
  check_golden("chilli_ip-up.sh", sb.read(kChilliUp).value_or(""));
  check_golden("chilli_ip-down.sh", sb.read(kChilliDown).value_or(""));
  std::string conf = sb.read(kChilliConf).value_or("");
  EXPECT_TRUE(has_line(conf, "dns1 198.51.100.53")) << conf;
  EXPECT_TRUE(has_line(conf, "dns2 198.51.100.54")) << conf;
  EXPECT_EQ(conf.find("198.51.100.55"), std::string::npos) << "only two name servers";
  // The last four characters are line feed, a, line feed, b. This shows that the administrator's
  // text closes the file and begins on a line of its own.
  EXPECT_EQ(conf.substr(conf.size() - 4), "\na\nb") << "the text without carriage returns, no line feed added";
  // The cleaned text is also stored back in the setting, not just written to the file.
  EXPECT_EQ(sb.get("chilli_additional"), "a\nb");
  EXPECT_EQ(sb.read(kChilliUsers).value_or(""), "ann:pw1\n");
  EXPECT_TRUE(has_line(conf, "localusers /tmp/chilli/fonusers.local"));
  // The configuration and the user list are readable by their owner alone, as they carry
  // passwords. The two scripts get 700 instead, because they have to be executable.
  for (const char *f : {kChilliConf, kChilliUsers}) EXPECT_EQ(testsupport::file_mode(sb.path(f)), "600") << f;
  for (const char *f : {kChilliUp, kChilliDown}) EXPECT_EQ(testsupport::file_mode(sb.path(f)), "700") << f;
  EXPECT_TRUE(sb.journaled("run chilli --statedir=/var/run/chilli1 --pidfile=/var/run/chilli1/chilli.pid -c "
                           "/tmp/chilli/chilli.conf"))
      << testing::PrintToString(sb.journal());
  // This marker belongs to the hosted profile, which sets it to "0" while it holds the gateway on.
  // The own profile must leave it unset.
  EXPECT_EQ(sb.get("chilli_def_enable"), "");

  // A running daemon is only told to reread its file.
  sb.set_procs({"chilli 321"});
  // Without this, the "run chilli" entry of the first start would still be in the journal and the
  // check for no new run would fail.
  sb.clear_journal();
  ASSERT_EQ(sb.service({"chilli", "restart"}).status, 0);
  // Signal 1 is SIGHUP. The process stays alive, so a restart must not launch a second one.
  EXPECT_TRUE(sb.journaled("kill chilli 1")) << testing::PrintToString(sb.journal());
  EXPECT_TRUE(sb.journal_starting("run chilli").empty());
}

// The drop target follows log_enable alone, while the accept target also needs log_level 2. The
// first case has level 2 with logging off and must still give the plain targets.
TEST(Chilli, LogTargets) {
  struct Case {
    KV settings;
    const char *drop, *accept;
  } cases[] = {
      {{{"log_enable", "0"}, {"log_level", "2"}}, "DROP", "ACCEPT"},
      {{{"log_enable", "1"}, {"log_level", "1"}}, "logdrop", "ACCEPT"},
      {{{"log_enable", "1"}, {"log_level", "2"}}, "logdrop", "logaccept"},
  };
  for (const auto &c : cases) {
    // A new sandbox for each case, so no setting or script of the previous case can satisfy the
    // checks.
    Sandbox sb;
    sb.set(own_settings());
    sb.set(c.settings);
    ASSERT_EQ(sb.service({"chilli", "start"}).status, 0);
    std::string up = sb.read(kChilliUp).value_or("");
    // The escaped quotes and $DEV are literal text in the script: the shell fills in the tunnel's
    // name when the script runs, not the service when it writes it.
    EXPECT_TRUE(has_line(up, std::string("iptables -I FORWARD -o \"$DEV\" -j ") + c.accept)) << up;
    EXPECT_TRUE(has_line(up, std::string("iptables -t filter -I INPUT -i wlan0 ! -s \"$NET/$MASK\" -j ") + c.drop)) << up;
  }
}

// iptables -D removes a rule only when its whole specification matches, so the down script has to
// repeat the words of the up script's -I line. A change to one script needs the same change in the
// other.
TEST(Chilli, DownRemovesTheDropRuleUpAdded) {
  // hotss_enable unset: the own profile; the drop rule goes with the tunnel.
  Sandbox sb;
  sb.set(own_settings());
  ASSERT_EQ(sb.service({"chilli", "start"}).status, 0);
  EXPECT_TRUE(has_line(sb.read(kChilliDown).value_or(""), "iptables -t filter -D INPUT -i wlan0 ! -s \"$NET/$MASK\" -j DROP"));
  // Without WAN: masquerading in both.
  Sandbox ap;
  ap.set(own_settings());
  // Overrides the static WAN from own_settings. With no WAN address to translate to, the scripts
  // use MASQUERADE, which takes the address of the outgoing interface.
  ap.set("wan_proto", "disabled");
  ASSERT_EQ(ap.service({"chilli", "start"}).status, 0);
  EXPECT_TRUE(has_line(ap.read(kChilliUp).value_or(""), "iptables -t nat -I POSTROUTING -s \"$NET/$MASK\" -j MASQUERADE"));
  EXPECT_TRUE(has_line(ap.read(kChilliDown).value_or(""), "iptables -t nat -D POSTROUTING -s \"$NET/$MASK\" -j MASQUERADE"));
}

TEST(Chilli, HostileSettingsStayOutOfScriptsAndFiles) {
  Sandbox sb;
  sb.set(own_settings());
  // Each value attacks a different syntax: a shell command after the interface name, a line feed
  // that would add a second directive to the configuration, extra iptables arguments after an
  // address, and a control character inside free text. The start must still succeed, with the bad
  // values left out.
  sb.set({{"chilli_interface", "wlan0;reboot"}, {"chilli_pass", "x\nradiusserver1 evil.example"},
          {"wan_ipaddr", "198.51.100.2 -j ACCEPT; reboot"}, {"chilli_additional", "ok line\nbad\x01line\n"}});
  ASSERT_EQ(sb.service({"chilli", "start"}).status, 0);
  std::string up = sb.read(kChilliUp).value_or(""), down = sb.read(kChilliDown).value_or("");
  std::string conf = sb.read(kChilliConf).value_or("");
  for (const std::string *t : {&up, &down, &conf}) EXPECT_EQ(t->find("reboot"), std::string::npos) << *t;
  EXPECT_EQ(conf.find("evil"), std::string::npos) << conf;
  // The interface line is missing altogether; the value is not cut back to "wlan0" at the
  // semicolon.
  EXPECT_EQ(conf.find("dhcpif"), std::string::npos) << conf;
  EXPECT_EQ(conf.find("bad"), std::string::npos) << conf;
  // The free text is filtered line by line: the line with the control character goes and its good
  // neighbour stays. Finding it also proves that the file was written, so the searches above did
  // not pass on an empty string.
  EXPECT_NE(conf.find("ok line\n"), std::string::npos) << conf;
  EXPECT_EQ(up.find("SNAT"), std::string::npos) << "no translation to an address that is not one";
}

TEST(Chilli, HostedProfile) {
  Sandbox sb;
  sb.set(hosted_settings());
  ASSERT_EQ(sb.service({"chilli", "start"}).status, 0);
  check_golden("hotss.conf", sb.read(kHotssConf).value_or(""));
  EXPECT_EQ(testsupport::file_mode(sb.path(kHotssConf)), "600");
  // The hosted profile switches the gateway on by itself and records that in chilli_def_enable.
  // The last part of this test depends on the pair, as switching the profile off has to undo both.
  EXPECT_EQ(sb.get("chilli_enable"), "1");
  EXPECT_EQ(sb.get("chilli_def_enable"), "0");
  // The network name is put together as domain, "-", operator, "_", location.
  EXPECT_EQ(sb.get("wl0_ssid"), "hotspot.example-op1_loc2");
  EXPECT_EQ(sb.get("hotss_customuamproto"), "https") << "the login pages' scheme is stored with its default";
  // chilli_enable was still 0 when the scripts were written.
  std::string up = sb.read(kChilliUp).value_or("");
  EXPECT_EQ(up.find("wlan0"), std::string::npos) << up;
  // Comparing the whole list proves there is exactly one request. The MAC address comes from
  // wl0_hwaddr with its colons turned into dashes, and the single quotes keep a shell from
  // treating each "&" as the end of a command.
  EXPECT_EQ(sb.journal_starting("run /usr/bin/wget"),
            std::vector<std::string>{"run /usr/bin/wget 'http://register.hotspot.example/up.php?mac=02-00-00-00-00-10"
                                     "&operator=op1&location=loc2&remotekey=123456789012'"});
  EXPECT_TRUE(sb.journaled("run chilli --statedir=/var/run/chilli1 --pidfile=/var/run/chilli1/chilli.pid -c "
                           "/tmp/chilli/hotss.conf"));

  // Registered once per key; the next start writes the interface lines.
  sb.clear_journal();
  ASSERT_EQ(sb.service({"chilli", "start"}).status, 0);
  EXPECT_TRUE(sb.journal_starting("run /usr/bin/wget").empty());
  up = sb.read(kChilliUp).value_or("");
  EXPECT_TRUE(has_line(up, "echo 1 > /proc/sys/net/ipv4/conf/wlan0/rp_filter")) << up;

  // The hosted profile switched off: the gateway goes off with it.
  sb.set("hotss_enable", "0");
  // Pretends that a gateway is running, so the empty process list below shows that it was stopped.
  sb.set_procs({"chilli 400"});
  // The action is still "start": with the profile off, it clears chilli_enable, stops the process
  // and removes the configuration.
  ASSERT_EQ(sb.service({"chilli", "start"}).status, 0);
  EXPECT_EQ(sb.get("chilli_enable"), "0");
  EXPECT_EQ(sb.get("chilli_def_enable"), "");
  EXPECT_TRUE(sb.procs().empty());
  EXPECT_FALSE(sb.exists(kHotssConf));
}

// Every case takes a profile that starts in the tests above and spoils one setting, so the refusal
// can only come from that setting. A refusal is not an error status: the service returns 0, writes
// neither configuration, makes no registration request and logs one line.
TEST(Chilli, NoBuiltInSecretOrKey) {
  struct Case {
    const char *name;
    KV profile, change;
  } cases[] = {
      {"no shared secret", hosted_settings(), {{"hotss_secret", ""}}},
      {"no remote key", hosted_settings(), {{"hotss_remotekey", ""}}},
      {"remote key of 11 digits", hosted_settings(), {{"hotss_remotekey", "12345678901"}}},
      {"no RADIUS host", hosted_settings(), {{"hotss_radius2", ""}}},
      {"no login host", hosted_settings(), {{"hotss_uamhost", ""}}},
      {"operator that is not an identifier", hosted_settings(), {{"hotss_operatorid", "op1&x=`id`"}}},
      {"MAC authentication without its password", own_settings(), {{"chilli_macauth", "1"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.set(c.profile);
    // Applied after the profile, so the changed value replaces the good one.
    sb.set(c.change);
    ASSERT_EQ(sb.service({"chilli", "start"}).status, 0);
    EXPECT_TRUE(sb.journal_starting("run chilli").empty()) << testing::PrintToString(sb.journal());
    EXPECT_TRUE(sb.journal_starting("run /usr/bin/wget").empty());
    EXPECT_FALSE(sb.exists(kHotssConf));
    EXPECT_FALSE(sb.exists(kChilliConf));
    EXPECT_EQ(sb.journal_starting("log chilli").size(), 1u) << testing::PrintToString(sb.journal());
  }
  // The counterpart of the last case: the same MAC authentication, now with its password, does
  // produce a configuration.
  Sandbox ok;
  ok.set(own_settings());
  ok.set({{"chilli_macauth", "1"}, {"chilli_macpasswd", "mac-pw"}});
  ASSERT_EQ(ok.service({"chilli", "start"}).status, 0);
  std::string conf = ok.read(kChilliConf).value_or("");
  EXPECT_TRUE(has_line(conf, "macauth") && has_line(conf, "macpasswd mac-pw")) << conf;
}

// Runs the generated scripts for real, as text checks can't show that iptables accepts the rules
// or that down finds each rule to delete. Every profile must end with the same result.
TEST(ChilliNetns, ScriptsAreReversibleWithRealIptables) {
  // The hosted profile's scripts carry the interface lines from its second
  // start on (the first one switches the gateway on).
  struct Profile {
    const char *name;
    KV settings, change;
    int starts;
  } profiles[] = {{"with WAN", own_settings(), {}, 1},
                  {"without WAN", own_settings(), {{"wan_proto", "disabled"}}, 1},
                  {"hosted service", hosted_settings(), {}, 2}};
  for (const auto &p : profiles) {
    SCOPED_TRACE(p.name);
    Sandbox sb;
    sb.set(p.settings);
    sb.set(p.change);
    for (int i = 0; i < p.starts; ++i) ASSERT_EQ(sb.service({"chilli", "start"}).status, 0);
    // GTEST_SKIP leaves the whole test, not just this round of the loop. The service starts above
    // have been checked by then.
    if (testsupport::run_shell("command -v iptables-save").status != 0) GTEST_SKIP() << "iptables is not installed";
    std::string why = testsupport::namespaces_unavailable({"-n"});
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string env = "DEV=tun0 NET=192.168.182.0 MASK=255.255.255.0 ";
    const std::string up = env + "sh " + sb.path(kChilliUp) + " 2>/dev/null", down = env + "sh " + sb.path(kChilliDown);
    // The braces let one redirection catch both the filter and the nat table.
    const std::string save = "{ iptables -S && iptables -t nat -S; }";
    // The rules are saved before, after one up, after a second up and after down. The veth pair
    // provides a wlan0, without which its rp_filter entry in /proc would not exist. The steps are
    // joined with &&, so a failing one leaves later snapshots unwritten, cmp fails and "single" or
    // "restored" is missing from the output.
    RunResult r = testsupport::run_in_namespaces(
        {"-n"}, "ip link add wlan0 type veth peer name wlan0p && " + save + " > /tmp/before.$$ && " + up + " && " +
                    save + " > /tmp/once.$$ && " + up + " && " + save + " > /tmp/twice.$$ && " + down + " && " + save +
                    " > /tmp/after.$$; cat /proc/sys/net/ipv4/conf/wlan0/rp_filter; "
                    "cmp -s /tmp/once.$$ /tmp/twice.$$ && echo single; cmp -s /tmp/before.$$ /tmp/after.$$ && echo "
                    "restored; grep -c -- '-A' /tmp/once.$$; rm -f /tmp/*.$$");
    // The command ends with rm, so this status says little about the steps before it; the output
    // below is the real check.
    ASSERT_EQ(r.status, 0) << r.err;
    // In order: rp_filter is 1, the second up added nothing, down restored the first state, and
    // one up leaves five rules. iptables -S prints rules as -A lines and policies as -P, so
    // policies aren't counted. A rule added to or taken from the up script changes the 5.
    EXPECT_EQ(r.out, "1\nsingle\nrestored\n5\n") << r.out << r.err;
  }
}

// ------------------------------------------------------------- portals

TEST(Wifidog, FileAndForwardRule) {
  Sandbox sb;
  sb.set(kWan);
  // wd_extiface is eth9 while the WAN interface is eth1, so the configuration shows which of the
  // two was used.
  sb.set({{"wd_enable", "1"}, {"router_name", "gw1"}, {"wd_extiface", "eth9"}, {"wd_iface", "br0"},
          {"wd_gwport", "2060"}, {"wd_httpdcon", "10"}, {"wd_httpdname", "WiFiDog"}, {"wd_interval", "60"},
          {"wd_timeout", "5"}, {"wd_maclist", ""}, {"wd_hostname", "auth.example.net"}, {"wd_sslavailable", "1"},
          {"wd_sslport", "443"}, {"wd_httpport", "80"}, {"wd_auth", "1"}, {"wd_username", "gw"},
          {"wd_password", "pw"}, {"wd_path", "/"}});
  ASSERT_EQ(sb.service({"wifidog", "start"}).status, 0);
  check_golden("wifidog.conf", sb.read(kWifidogConf).value_or(""));
  EXPECT_EQ(testsupport::file_mode(sb.path(kWifidogConf)), "600");
  // The delete comes before the insert so that repeated starts leave one rule instead of piling up
  // copies. The order in the list is part of the check.
  EXPECT_EQ(sb.journal_starting("run iptables"),
            (std::vector<std::string>{"run iptables -D FORWARD -i br0 -d auth.example.net -j ACCEPT",
                                      "run iptables -I FORWARD -i br0 -d auth.example.net -j ACCEPT"}));
  EXPECT_TRUE(sb.journaled("daemon wifidog -c /tmp/wifidog/wifidog.conf"));

  // Without WAN the external interface is the setting; the administrator's
  // rule sets replace the defaults; a hostile host opens nothing.
  sb.set({{"wan_proto", "disabled"},
          {"wd_config", "FirewallRuleSet known-users {\r\nFirewallRule allow to 0.0.0.0/0\r\n}\r\n"},
          {"wd_hostname", "auth.example.net -j ACCEPT"}});
  // Drops the iptables entries of the first start, so the empty list at the end speaks for the
  // second one alone.
  sb.clear_journal();
  ASSERT_EQ(sb.service({"wifidog", "start"}).status, 0);
  std::string conf = sb.read(kWifidogConf).value_or("");
  EXPECT_TRUE(has_line(conf, "ExternalInterface eth9")) << conf;
  EXPECT_EQ(conf.find("validating-users"), std::string::npos) << conf;
  EXPECT_NE(conf.find("}\nFirewallRuleSet known-users {\nFirewallRule allow to 0.0.0.0/0\n}\n"), std::string::npos)
      << "the administrator's rule sets, each line without the web form's carriage return: " << conf;
  // With an unusable host name, not even the delete is run.
  EXPECT_TRUE(sb.journal_starting("run iptables").empty());
}

TEST(Splashd, FileAndDefaults) {
  Sandbox sb;
  // Two settings are incomplete on purpose: an address range without its mask, and a home page
  // with forced redirect off. Neither may produce a directive until the second half of the test
  // completes them.
  sb.set({{"ND_enable", "1"}, {"lan_ifname", "br0"}, {"ND_GatewayName", "Cafe"}, {"ND_DocumentRoot", "/www"},
          {"ND_ExcludePorts", "8080 8443"}, {"ND_GatewayIPRange", "10.0.0.0"}, {"ND_HomePage", "http://example.org/"},
          {"ND_ForcedRedirect", "0"}});
  ASSERT_EQ(sb.service({"splashd", "start"}).status, 0);
  check_golden("nodogsplash.conf", sb.read(kSplashConf).value_or(""));
  std::string conf = sb.read(kSplashConf).value_or("");
  EXPECT_EQ(conf.find("GatewayIPRange"), std::string::npos);
  EXPECT_EQ(conf.find("RedirectURL"), std::string::npos);
  // The interface was not set; it is taken from lan_ifname and stored.
  EXPECT_EQ(sb.get("ND_ifname"), "br0");
  // Defaults are written back to the settings as well as used in the file, so each key unset above
  // must now read as its default.
  for (const auto &[k, v] : KV{{"ND_GatewayAddr", "0.0.0.0"}, {"ND_StatusPage", "status.html"},
                               {"ND_SplashPage", "splash.html"}, {"ND_GatewayPort", "2050"},
                               {"ND_MaxClients", "250"}, {"ND_PreAuthIdleTimeout", "30"},
                               {"ND_LoginTimeout", "120"}, {"ND_CheckInterval", "600"}, {"ND_dl", "0"}, {"ND_ul", "0"}})
    EXPECT_EQ(sb.get(k), v) << k;
  EXPECT_TRUE(sb.journaled("run nodogsplash -c /tmp/nodogsplash.conf"));
  EXPECT_TRUE(sb.journaled("log nodogsplash 'nocatsplash daemon successfully started'"));

  sb.set({{"ND_GatewayIPRange_mask", "24"}, {"ND_ForcedRedirect", "1"}, {"ND_ExcludePorts", "80;id 8080"}});
  ASSERT_EQ(sb.service({"splashd", "start"}).status, 0);
  conf = sb.read(kSplashConf).value_or("");
  EXPECT_TRUE(has_line(conf, "GatewayIPRange\t10.0.0.0/24")) << conf;
  EXPECT_TRUE(has_line(conf, "RedirectURL\thttp://example.org/")) << conf;
  EXPECT_EQ(conf.find("80;id"), std::string::npos) << conf;
}

}  // namespace
