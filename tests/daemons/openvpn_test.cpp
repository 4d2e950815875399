// The OpenVPN server and client starts and stops in a sandbox root with the
// real service binary (their files, what they leave out, the policy rules
// and kill switch in the journal, the password check run by the real sh),
// and for real: Debian's openvpn as the server in one router's namespaces
// and as the client in a second router's, across a veth pair, with keys
// made by openssl; a LAN host behind the client reaches the far side only
// through the tunnel, the kill switch drops its traffic once the tunnel is
// gone, and split DNS and the policy rules are read back from each kernel.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "daemons/openvpn.h"
#include "tests/network/lan_realmode.h"
#include "tests/support/netns.h"
#include "tests/support/sandbox.h"

namespace {

using testsupport::RunResult;
using testsupport::has_line;
using testsupport::Sandbox;
using KV = std::vector<std::pair<std::string, std::string>>;

const std::string kGolden = std::string(TEST_DATA_DIR) + "/daemons/golden/";

// The programs' directory of this build stands as /sbin in the golden
// files, so they hold for any build directory.
void check_golden(const std::string &name, const std::string &built) {
  std::string text = built;
  const std::string bindir = ROUTER_BINDIR;
  for (size_t at = text.find(bindir); at != std::string::npos; at = text.find(bindir, at))
    text.replace(at, bindir.size(), "/sbin");
  const std::string path = kGolden + name;
  if (std::getenv("UPDATE_GOLDEN")) std::ofstream(path) << text;
  EXPECT_EQ(text, testsupport::slurp(path).value_or("(no golden file)")) << name;
}

// A routed UDP server on 10.8.0.0/24 with TLS authentication and EC keys.
KV server_settings() {
  return {{"openvpn_enable", "1"},        {"openvpn_onwan", "0"},          {"openvpn_switch", "1"},
          {"openvpn_port", "1194"},       {"openvpn_proto", "udp"},        {"openvpn_auth", "SHA256"},
          {"openvpn_cipher", "AES-256-GCM"}, {"openvpn_dc1", "AES-256-GCM"}, {"openvpn_dc3", "CHACHA20-POLY1305"},
          {"openvpn_scramble", "off"},    {"openvpn_lzo", "off"},          {"openvpn_dupcn", "0"},
          {"openvpn_proxy", "0"},         {"openvpn_tlscip", "0"},         {"openvpn_tuntap", "tun"},
          {"openvpn_net", "10.8.0.0"},    {"openvpn_tunmask", "255.255.255.0"}, {"openvpn_dh_btn", "1"},
          {"openvpn_tls_btn", "0"},       {"openvpn_allowcnwan", "1"},     {"openvpn_mit", "1"},
          {"wan_proto", "static"},        {"wan_ifname", "eth1"},          {"dnsmasq_enable", "0"}};
}

// The client of that server: only 192.168.1.10 through the tunnel, with
// the kill switch, split DNS and NAT into the tunnel.
KV client_settings() {
  return {{"openvpncl_enable", "1"},       {"openvpncl_tuntap", "tun"},       {"openvpncl_proto", "udp"},
          {"openvpncl_remoteip", "198.51.100.1"}, {"openvpncl_remoteport", "1194"}, {"openvpncl_auth", "SHA256"},
          {"openvpncl_cipher", "AES-256-GCM"}, {"openvpncl_dc1", "AES-256-GCM"}, {"openvpncl_scramble", "off"},
          {"openvpncl_lzo", "off"},        {"openvpncl_tlscip", "0"},         {"openvpncl_certtype", "1"},
          {"openvpncl_tls_btn", "0"},      {"openvpncl_nat", "1"},            {"openvpncl_fw", "1"},
          {"openvpncl_route", "# the kids' laptop\n192.168.1.10\n"},          {"openvpncl_spbr", "1"},
          {"openvpncl_killswitch", "1"},   {"openvpncl_splitdns", "1"},       {"wan_proto", "static"},
          {"wan_ifname", "eth1"},          {"wan_gateway", "198.51.100.1"}};
}

// ---------------------------------------------------------------- server

TEST(OpenvpnServer, OffOrOtherServiceDoesNothing) {
  struct Case {
    const char *name, *service;
    KV settings;
  } cases[] = {
      {"disabled", "openvpnserver", {{"openvpn_enable", "0"}}},
      {"system service of a WAN-bound server", "openvpnserversys", {{"openvpn_onwan", "1"}}},
      {"WAN service of a system server", "openvpnserverwan", {{"openvpn_onwan", "0"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.set(server_settings());
    sb.set(c.settings);
    ASSERT_EQ(sb.service({c.service, "start"}).status, 0);
    EXPECT_TRUE(sb.journal().empty()) << testing::PrintToString(sb.journal());
    EXPECT_FALSE(sb.exists("/tmp/openvpn"));
  }
  Sandbox sb;
  sb.set(server_settings());
  sb.set("openvpn_onwan", "1");
  ASSERT_EQ(sb.service({"openvpnserverwan", "start"}).status, 0);
  EXPECT_TRUE(sb.journaled("run /tmp/openvpnserver --config /tmp/openvpn/openvpn.conf --daemon"));
}

TEST(OpenvpnServer, FilesAndModes) {
  Sandbox sb;
  sb.set(server_settings());
  sb.set({{"openvpn_ca", "CA"}, {"openvpn_crt", "CRT"}, {"openvpn_key", "KEY"}, {"openvpn_tlsauth", "TA"},
          {"openvpn_clcon", "logger connected"}, {"openvpn_config", "push \"dhcp-option DNS 10.8.0.1\""}});
  ASSERT_EQ(sb.service({"openvpnserver", "start"}).status, 0);
  check_golden("openvpn_server.conf", sb.read("/tmp/openvpn/openvpn.conf").value_or(""));
  check_golden("openvpn_server_route-up.sh", sb.read("/tmp/openvpn/route-up.sh").value_or(""));
  for (const char *f : {"dh.pem", "ca.crt", "cert.pem", "ca.crl", "key.pem", "ta.key", "cert.p12", "static.key"})
    EXPECT_EQ(testsupport::file_mode(sb.path(std::string("/tmp/openvpn/") + f)), "600") << f;
  for (const char *f : {"clcon.sh", "cldiscon.sh", "route-up.sh", "route-down.sh", "ccd/DEFAULT"})
    EXPECT_EQ(testsupport::file_mode(sb.path(std::string("/tmp/openvpn/") + f)), "700") << f;
  EXPECT_EQ(testsupport::file_mode(sb.path("/tmp/openvpn")), "700");
  EXPECT_EQ(sb.read("/tmp/openvpn/clcon.sh").value_or(""), "#!/bin/sh\nlogger connected\n");
  EXPECT_EQ(sb.read("/tmp/openvpn/key.pem").value_or(""), "KEY");
  for (const char *sh : {"route-up.sh", "route-down.sh"}) {
    RunResult r = testsupport::run_program({"sh", "-n", sb.path(std::string("/tmp/openvpn/") + sh)});
    EXPECT_EQ(r.status, 0) << sh << ": " << r.err;
  }
}

TEST(OpenvpnServer, ConfigurationLines) {
  struct Case {
    const char *name;
    KV settings;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"data ciphers skip an empty second", {}, {"data-ciphers AES-256-GCM:CHACHA20-POLY1305"}, {}},
      {"no data ciphers", {{"openvpn_dc1", ""}, {"openvpn_dc3", ""}}, {}, {"data-ciphers"}},
      {"route to the LAN pushed",
       {{"openvpn_redirgate", "2"}, {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}},
       {"push \"route 192.168.1.0 255.255.255.0 vpn_gateway\""}, {}},
      {"fragment on TCP", {{"openvpn_proto", "tcp-server"}, {"openvpn_fragment", "1400"}},
       {"mtu-disc yes", "tcp-nodelay"}, {"fragment 1400"}},
      {"fragment on UDP", {{"openvpn_fragment", "1400"}, {"openvpn_mssfix", "1"}},
       {"fragment 1400", "mssfix", "fast-io"}, {"mtu-disc yes"}},
      {"bridged, proxy, no gateway", {{"openvpn_tuntap", "tap"}, {"openvpn_proxy", "1"}, {"openvpn_redirgate", "0"}},
       {"server-bridge nogw", "dev tap2"}, {"server-bridge", "ifconfig-pool-persist /tmp/openvpn/ip-pool 86400"}},
      {"bridged, proxy, gateway", {{"openvpn_tuntap", "tap"}, {"openvpn_proxy", "1"}, {"openvpn_redirgate", "1"}},
       {"server-bridge", "dev tap2", "push \"redirect-gateway def1\""}, {"server-bridge nogw"}},
      {"static key", {{"openvpn_tls_btn", "2"}, {"openvpn_static", "S"}, {"openvpn_ca", "CA"}},
       {"secret /tmp/openvpn/static.key"}, {"ca /tmp/openvpn/ca.crt"}},
      {"scramble", {{"openvpn_scramble", "xormask 5"}}, {"disable-dco", "scramble xormask 5"}, {}},
      {"scramble unset counts as off", {{"openvpn_scramble", ""}}, {}, {"disable-dco"}},
      {"a port or network that is not one is left out",
       {{"openvpn_port", "1194 --up /bin/sh"}, {"openvpn_net", "10.8.0.0\nup /bin/sh"}},
       {"dev tun2"}, {"port 1194 --up /bin/sh", "up /bin/sh"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.set(server_settings());
    sb.set(c.settings);
    ASSERT_EQ(sb.service({"openvpnserver", "start"}).status, 0);
    std::string conf = sb.read("/tmp/openvpn/openvpn.conf").value_or("");
    for (const auto &l : c.present) EXPECT_TRUE(has_line(conf, l)) << l << "\n" << conf;
    for (const auto &l : c.absent) EXPECT_FALSE(has_line(conf, l)) << l << "\n" << conf;
  }
  // Without the generated settings: the key lines and the administrator's.
  Sandbox sb;
  sb.set(server_settings());
  sb.set({{"openvpn_switch", "0"}, {"openvpn_ca", "CA"}, {"openvpn_config", "port 1195\ndev tun5"}});
  ASSERT_EQ(sb.service({"openvpnserver", "start"}).status, 0);
  EXPECT_EQ(sb.read("/tmp/openvpn/openvpn.conf").value_or(""), "ca /tmp/openvpn/ca.crt\nport 1195\ndev tun5\n");
  // Lines from a web form end in "\r\n": each is kept, without the "\r".
  sb.set("openvpn_config", "port 1195\r\ndev tun5\r\n");
  ASSERT_EQ(sb.service({"openvpnserver", "start"}).status, 0);
  EXPECT_EQ(sb.read("/tmp/openvpn/openvpn.conf").value_or(""), "ca /tmp/openvpn/ca.crt\nport 1195\ndev tun5\n");
  EXPECT_TRUE(sb.exists("/tmp/openvpn/route-up.sh"));
  EXPECT_TRUE(sb.exists("/tmp/openvpn/route-down.sh"));
}

TEST(OpenvpnServer, FirewallScriptHoldsOnlyCheckedValues) {
  Sandbox sb;
  sb.set(server_settings());
  sb.set({{"openvpn_net", "10.8.0.0/8 -j ACCEPT; reboot #"}, {"openvpn_allowcnlan", "1"}});
  ASSERT_EQ(sb.service({"openvpnserver", "start"}).status, 0);
  std::string up = sb.read("/tmp/openvpn/route-up.sh").value_or("");
  std::string down = sb.read("/tmp/openvpn/route-down.sh").value_or("");
  EXPECT_EQ(up.find("reboot"), std::string::npos) << up;
  EXPECT_EQ(down.find("reboot"), std::string::npos) << down;
  EXPECT_EQ(up.find("MASQUERADE"), std::string::npos) << "no masquerade without a valid network";
  EXPECT_EQ(up.find("nvram get"), std::string::npos) << "no setting read when the script runs";

  Sandbox good;
  good.set(server_settings());
  good.set({{"openvpn_allowcnlan", "1"}, {"ipv6_enable", "1"}, {"openvpn_v6netmask", "2001:db8:7::/64"}});
  ASSERT_EQ(good.service({"openvpnserver", "start"}).status, 0);
  up = good.read("/tmp/openvpn/route-up.sh").value_or("");
  for (const char *rule : {"iptables -t nat -A POSTROUTING -s 10.8.0.0/255.255.255.0 -o eth1 -j MASQUERADE",
                           "iptables -t nat -A POSTROUTING -s 10.8.0.0/255.255.255.0 -o br+ -j MASQUERADE",
                           "ip6tables -t nat -A POSTROUTING -s 2001:db8:7::/64 -o eth1 -j MASQUERADE",
                           "ip6tables -t nat -A POSTROUTING -s 2001:db8:7::/64 -o br+ -j MASQUERADE"})
    EXPECT_TRUE(has_line(up, std::string("echo \"") + rule + "\"")) << rule << "\n" << up;
  down = good.read("/tmp/openvpn/route-down.sh").value_or("");
  EXPECT_TRUE(has_line(down, "ip6tables -t nat -D POSTROUTING -s 2001:db8:7::/64 -o br+ -j MASQUERADE 2>/dev/null"));
}

TEST(OpenvpnServer, UserPasswordCheck) {
  Sandbox sb;
  sb.set(server_settings());
  sb.set({{"openvpn_enuserpass", "1"},
          {"openvpn_userpassnum", "3"},
          {"openvpn_userpass", "ann=s3cr3t* bob= cy=a$(id)b"}});
  ASSERT_EQ(sb.service({"openvpnserver", "start"}).status, 0);
  EXPECT_EQ(sb.read("/tmp/openvpn/openvpn-auth").value_or(""), "ann s3cr3t*\nbob \ncy a$(id)b\n");
  EXPECT_EQ(testsupport::file_mode(sb.path("/tmp/openvpn/openvpn-auth")), "600");
  std::string conf = sb.read("/tmp/openvpn/openvpn.conf").value_or("");
  EXPECT_TRUE(has_line(conf, "auth-user-pass-verify /tmp/openvpn/quickAuth.sh via-env")) << conf;

  // The script reads the file at its fixed path: run a copy pointed at ours.
  std::string script = sb.read("/tmp/openvpn/quickAuth.sh").value_or("");
  size_t at = script.find("/tmp/openvpn/openvpn-auth");
  ASSERT_NE(at, std::string::npos) << script;
  script.replace(at, 25, sb.path("/tmp/openvpn/openvpn-auth"));
  sb.write("/check.sh", script);
  struct Case {
    const char *user, *pass;
    int want;
  } cases[] = {
      {"ann", "s3cr3t*", 0}, {"ann", "s3cr3tX", 1}, {"ann", "s3cr3t", 1}, {"ann", "*", 1},
      {"bob", "", 1},        {"bob", " ", 1},       {"cy", "a$(id)b", 0},  {"cy", "aXb", 1},
      {"an*", "s3cr3t*", 1}, {"", "", 1},           {"dan", "x", 1},       {"ann s3cr3t*", "", 1},
  };
  for (const auto &c : cases) {
    RunResult r = testsupport::run_program({"sh", sb.path("/check.sh")}, {{"username", c.user}, {"password", c.pass}});
    EXPECT_EQ(r.status, c.want) << c.user << " / " << c.pass << r.err;
  }

  // Fewer entries than the number: two lines.
  Sandbox two;
  two.set(server_settings());
  two.set({{"openvpn_enuserpass", "1"}, {"openvpn_userpassnum", "3"}, {"openvpn_userpass", "a=1 b=2"}});
  ASSERT_EQ(two.service({"openvpnserver", "start"}).status, 0);
  EXPECT_EQ(two.read("/tmp/openvpn/openvpn-auth").value_or(""), "a 1\nb 2\n");
}

TEST(OpenvpnServer, StopCleansUpAlsoAfterTheDaemonDied) {
  for (bool running : {true, false}) {
    SCOPED_TRACE(running ? "daemon running" : "daemon already gone");
    Sandbox sb;
    sb.set(server_settings());
    ASSERT_EQ(sb.service({"openvpnserver", "start"}).status, 0);
    sb.write("/tmp/openvpnsrv_fw.sh", "#!/bin/sh\n");
    // The tunnel had come up; a daemon that stops runs its own hook.
    // The marker holds the tunnel's address and mask for the hook; a line
    // that is not an address stays out of its environment.
    if (running)
      sb.set_procs({"openvpnserver 700"});
    else
      sb.write(kOvpnSrvUp, "ifconfig_local=10.8.0.1\nifconfig_netmask=255.255.255.0\nifconfig_local=1;reboot\n");
    sb.clear_journal();
    ASSERT_EQ(sb.service({"openvpnserver", "stop"}).status, 0);
    for (const char *f : {"/tmp/openvpn/key.pem", "/tmp/openvpn/openvpn.conf", "/tmp/openvpn/route-up.sh",
                          "/tmp/openvpnsrv_fw.sh", "/tmp/openvpn/ccd/DEFAULT"})
      EXPECT_FALSE(sb.exists(f)) << f;
    EXPECT_TRUE(sb.exists("/tmp/openvpn/clcon.sh"));
    EXPECT_EQ(sb.journaled("run env dev=tun2 ifconfig_local=10.8.0.1 ifconfig_netmask=255.255.255.0 "
                           "/tmp/openvpn/route-down.sh"),
              !running)
        << "a dead daemon's hook is run by the stop: " << testing::PrintToString(sb.journal());
    EXPECT_TRUE(sb.procs().empty());
  }
  // Never started: nothing to do.
  Sandbox none;
  ASSERT_EQ(none.service({"openvpnserver", "stop"}).status, 0);
  EXPECT_TRUE(none.journal().empty()) << testing::PrintToString(none.journal());
}

// ---------------------------------------------------------------- client

TEST(OpenvpnClient, PolicyLines) {
  struct Case {
    const char *line, *rule;
    bool valid;
  } cases[] = {
      {"192.168.1.10", "from 192.168.1.10", true},
      {"iif br1", "iif br1", true},
      {"# comment", "", true},
      {"10.0.0.0/24", "from 10.0.0.0/24", true},
      {"10.0.0.0/33", "from 10.0.0.0/33", false},
      {"10.0.0.256", "from 10.0.0.256", false},
      {"10.0.0.0/", "from 10.0.0.0/", false},
      {"10.0.0.0/0", "from 10.0.0.0/0", false},
      {"10.0.0.1 # the printer", "from 10.0.0.1", true},
      {"10.0.0.1\r", "from 10.0.0.1", true},
      {"to 8.8.8.8 fwmark 3", "to 8.8.8.8 fwmark 3", true},
      {"to 8.8.8", "to 8.8.8", false},
      {"   ", "", true},
  };
  for (const auto &c : cases) {
    bool valid = true;
    EXPECT_EQ(pbr_rule_text(c.line, &valid), c.rule) << c.line;
    EXPECT_EQ(valid, c.valid) << c.line;
  }
}

TEST(OpenvpnClient, StartPolicyRoutesAndKillSwitch) {
  Sandbox sb;
  sb.set(client_settings());
  sb.set("openvpncl_route", "192.168.1.10\niif br1\n# a comment\n10.0.0.0/33\n10.0.0.0/24");
  ASSERT_EQ(sb.service({"openvpn", "start"}).status, 0);
  EXPECT_EQ(sb.journal_starting("run ip rule add"),
            (std::vector<std::string>{"run ip rule add from 192.168.1.10 table 10", "run ip rule add iif br1 table 10",
                                      "run ip rule add from 10.0.0.0/24 table 10"}));
  EXPECT_TRUE(sb.journaled("log openvpn 'ip rule from 10.0.0.0/33 has NO valid IP address, not added to table 10'"));
  EXPECT_TRUE(sb.journaled("run ip route add prohibit default table 10"));
  EXPECT_TRUE(sb.journal_starting("run iptables -I FORWARD").empty()) << "mode 1 has no general drop";
  EXPECT_EQ(testsupport::file_mode(sb.path("/tmp/openvpncl/client.key")), "600");
  EXPECT_EQ(testsupport::file_mode(sb.path("/tmp/openvpncl/ca.crt")), "600");
  EXPECT_TRUE(sb.journaled("run openvpn --config /tmp/openvpncl/openvpn.conf --daemon"));
  check_golden("openvpn_client.conf", sb.read("/tmp/openvpncl/openvpn.conf").value_or(""));
  check_golden("openvpn_client_route-up.sh", sb.read("/tmp/openvpncl/route-up.sh").value_or(""));
  for (const char *sh : {"route-up.sh", "route-down.sh"}) {
    RunResult r = testsupport::run_program({"sh", "-n", sb.path(std::string("/tmp/openvpncl/") + sh)});
    EXPECT_EQ(r.status, 0) << sh << ": " << r.err;
  }

  for (const char *mode : {"0", "2"}) {
    SCOPED_TRACE(std::string("mode ") + mode);
    Sandbox m;
    m.set(client_settings());
    m.set("openvpncl_spbr", mode);
    ASSERT_EQ(m.service({"openvpn", "start"}).status, 0);
    EXPECT_TRUE(m.journaled("run iptables -I FORWARD -o eth1 -j DROP"));
    EXPECT_FALSE(m.journaled("run ip route add prohibit default table 10"));
    EXPECT_EQ(m.journaled("run ip route add default via 198.51.100.1 table 10"), std::string(mode) == "2");
  }
}

TEST(OpenvpnClient, ConfigurationLines) {
  struct Case {
    const char *name;
    KV settings;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"static key: no client line", {{"openvpncl_tls_btn", "2"}, {"openvpncl_static", "S"}},
       {"secret /tmp/openvpncl/static.key"}, {"client"}},
      {"a third server without its port",
       {{"openvpncl_multirem", "1"}, {"openvpncl_remoteip2", "198.51.100.7"}, {"openvpncl_remoteport2", "1195"},
        {"openvpncl_remoteip3", "198.51.100.8"}},
       {"remote 198.51.100.1 1194", "remote 198.51.100.7 1195", "server-poll-timeout 20"}, {"remote 198.51.100.8 "}},
      {"policy mode 1 ignores the server's gateway", {},
       {"redirect-private def1", "pull-filter ignore \"redirect-gateway\"", "dev tun1", "remote-cert-tls server",
        "tls-auth /tmp/openvpncl/ta.key 1"},
       {}},
      {"obfuscation with its pass phrase", {{"openvpncl_scramble", "obfuscate"}, {"openvpncl_scrmblpw", "pp1"}},
       {"disable-dco", "scramble obfuscate pp1"}, {}},
      {"a remote that is not an address or name", {{"openvpncl_remoteip", "198.51.100.1 1194\nup /bin/sh"}}, {},
       {"up /bin/sh"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.set(client_settings());
    sb.set("openvpncl_tlsauth", "TA");
    sb.set(c.settings);
    ASSERT_EQ(sb.service({"openvpn", "start"}).status, 0);
    std::string conf = sb.read("/tmp/openvpncl/openvpn.conf").value_or("");
    for (const auto &l : c.present) EXPECT_TRUE(has_line(conf, l)) << l << "\n" << conf;
    for (const auto &l : c.absent) EXPECT_EQ(conf.find("\n" + l), std::string::npos) << l << "\n" << conf;
  }
}

TEST(OpenvpnClient, AccessPointEscapeRulesCarryTheBridge) {
  Sandbox sb;
  sb.set(client_settings());
  sb.set({{"wan_proto", "disabled"}, {"openvpncl_spbr", "2"}, {"openvpncl_route", "192.168.1.10\ndport 443\nbad;x"}});
  ASSERT_EQ(sb.service({"openvpn", "start"}).status, 0);
  std::string up = sb.read("/tmp/openvpncl/route-up.sh").value_or("");
  EXPECT_NE(up.find("iptables -I FORWARD -i br0 -o eth1 -j vpn-pbr"), std::string::npos) << up;
  EXPECT_NE(up.find("iptables -A vpn-pbr -s 192.168.1.10 -j ACCEPT"), std::string::npos) << up;
  EXPECT_NE(up.find("iptables -A vpn-pbr -p udp --dport 443 -j ACCEPT"), std::string::npos) << up;
  EXPECT_EQ(up.find("bad;x"), std::string::npos) << up;
  std::string down = sb.read("/tmp/openvpncl/route-down.sh").value_or("");
  EXPECT_TRUE(has_line(down, "iptables -D FORWARD -i br0 -o eth1 -j vpn-pbr 2>/dev/null")) << down;
}

TEST(OpenvpnClient, StopsCleanUp) {
  // The WAN's stop leaves a disabled client alone.
  Sandbox off;
  off.set(client_settings());
  ASSERT_EQ(off.service({"openvpn", "start"}).status, 0);
  off.set("openvpncl_enable", "0");
  off.set_procs({"openvpn 900"});
  off.clear_journal();
  ASSERT_EQ(off.service({"openvpn_wandone", "stop"}).status, 0);
  EXPECT_TRUE(off.journal().empty()) << testing::PrintToString(off.journal());
  EXPECT_TRUE(off.exists("/tmp/openvpncl/client.key"));

  for (bool running : {true, false}) {
    SCOPED_TRACE(running ? "daemon running" : "daemon already gone");
    Sandbox sb;
    sb.set(client_settings());
    sb.set("openvpn_get_dns", "10.8.0.1");
    ASSERT_EQ(sb.service({"openvpn", "start"}).status, 0);
    sb.write("/tmp/openvpncl_fw.sh", "#!/bin/sh\n");
    sb.write("/tmp/OVPNDEL", "iptables -t nat -D PREROUTING x\n");
    if (running)
      sb.set_procs({"openvpn 900"});
    else
      sb.write(kOvpnClUp, "");
    sb.clear_journal();
    ASSERT_EQ(sb.service({"openvpn", "stop"}).status, 0);
    for (const char *f : {"/tmp/openvpncl/client.key", "/tmp/openvpncl/openvpn.conf", "/tmp/openvpncl_fw.sh", "/tmp/OVPNDEL"})
      EXPECT_FALSE(sb.exists(f)) << f;
    EXPECT_TRUE(sb.exists("/tmp/openvpncl/policy_ips"));
    EXPECT_TRUE(sb.journaled("run ip route flush table 10"));
    EXPECT_TRUE(sb.journaled("run iptables -D FORWARD -o eth1 -j DROP"));
    EXPECT_EQ(sb.journaled("run env dev=tun1 /tmp/openvpncl/route-down.sh"), !running);
    EXPECT_EQ(sb.get("openvpn_get_dns"), "");
  }
}

// ---------------------------------------------------------------- for real

using lantest::out;
using lantest::sh;

// A network and mount namespace of a second router, with its own /tmp,
// /var and /run; its pid once ready ("" otherwise).
std::string router_holder() {
  RunResult r = sh("unshare -n -m sh -c 'mount -t tmpfs tmpfs /tmp && mount -t tmpfs tmpfs /var && "
                   "mount -t tmpfs tmpfs /run && mkdir /var/run && exec sleep 300' </dev/null >/dev/null 2>&1 & echo $!");
  std::string pid = r.out.substr(0, r.out.find('\n'));
  if (pid.empty()) return "";
  bool ready = lantest::wait_for([&] { return out("cat /proc/" + pid + "/comm 2>/dev/null") == "sleep"; }, 5000);
  return ready ? pid : "";
}

TEST(OpenvpnNetns, TunnelPolicyRoutesKillSwitchAndSplitDns) {
  if (!testsupport::in_test_namespace()) {
    if (sh("test -x /usr/sbin/openvpn && command -v openssl").status != 0)
      GTEST_SKIP() << "openvpn or openssl (Debian's openvpn, openssl) is not installed";
    if (sh("test -c /dev/net/tun").status != 0) GTEST_SKIP() << "no /dev/net/tun here";
  }
  RUN_IN_NAMESPACES({"-n", "-p"});
  ASSERT_EQ(lantest::private_router_fs("virtual"), "");
  // Keys: an EC certificate authority, a server and a client certificate,
  // and the TLS authentication key.
  RunResult r = sh(
      "set -e; mkdir -p /var/run /tmp/pki && cd /tmp/pki; "
      "ec='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes'; "
      "openssl req -x509 $ec -keyout ca.key -out ca.crt -days 2 -subj /CN=test-ca 2>/dev/null; "
      "for who in server client; do "
      "  openssl req $ec -keyout $who.key -out $who.csr -subj /CN=$who 2>/dev/null; "
      "  [ $who = server ] && eku=serverAuth || eku=clientAuth; "
      "  printf 'basicConstraints=CA:FALSE\\nkeyUsage=digitalSignature,keyAgreement\\nextendedKeyUsage=%s\\n' $eku > $who.ext; "
      "  openssl x509 -req -in $who.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile $who.ext "
      "    -out $who.crt 2>/dev/null; "
      "done; openvpn --genkey secret ta.key");
  ASSERT_EQ(r.status, 0) << r.err;
  auto pki = [](const char *f) { return testsupport::slurp(std::string("/tmp/pki/") + f).value_or(""); };

  // The client router, and a LAN host behind it.
  const std::string C = router_holder(), L = testsupport::netns_holder(300);
  ASSERT_FALSE(C.empty());
  ASSERT_FALSE(L.empty());
  const std::string inC = "nsenter -t " + C + " -n -m ", inL = "nsenter -t " + L + " -n ";
  struct Reap {
    std::vector<std::string> pids;
    ~Reap() {
      for (const auto &p : pids) kill(atoi(p.c_str()), SIGKILL);
    }
  } reap{{C, L}};
  r = sh("set -e; ip link set lo up; ip link add wan0 type veth peer name cwan; ip link set cwan netns " + C +
         "; ip addr add 198.51.100.1/24 dev wan0; ip link set wan0 up; "
         "ip addr add 203.0.113.10/32 dev lo; " +
         inC + "sh -c 'set -e; ip link set lo up; ip link set cwan name eth1; ip addr add 198.51.100.2/24 dev eth1; "
               "ip link set eth1 up; ip route add default via 198.51.100.1; "
               "ip link add eth0 type veth peer name lanh; ip link set lanh netns " + L +
         "; ip addr add 192.168.1.1/24 dev eth0; ip link set eth0 up; sysctl -qw net.ipv4.ip_forward=1; "
         "echo \"nameserver 198.51.100.1\" > /tmp/resolv.dnsmasq'; " +
         inL + "sh -c 'set -e; ip link set lo up; ip addr add 192.168.1.10/24 dev lanh; ip link set lanh up; "
               "ip route add default via 192.168.1.1'");
  ASSERT_EQ(r.status, 0) << r.err;

  // The server router (this namespace).
  lantest::set(server_settings());
  lantest::set({{"openvpn_ca", pki("ca.crt")}, {"openvpn_crt", pki("server.crt")}, {"openvpn_key", pki("server.key")},
                {"openvpn_tlsauth", pki("ta.key")},
                {"openvpn_config", "push \"dhcp-option DNS 10.8.0.1\"\n"
                                   "push \"dhcp-option DNS 10.8.0.9;touch${IFS}/tmp/pushed\"\nlog /tmp/server.log"}});
  r = lantest::service({"openvpnserver", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(lantest::wait_for([] { return !out("ip -4 -o addr show dev tun2 2>/dev/null").empty(); }, 10000))
      << testsupport::slurp("/tmp/server.log").value_or("(no server log)");
  EXPECT_EQ(testsupport::file_mode("/tmp/openvpn/key.pem"), "600");

  // The client router: its settings and start inside its namespaces.
  auto cset = [&](const std::string &k, const std::string &v) {
    RunResult s = testsupport::run_program({"nsenter", "-t", C, "-n", "-m", NVRAM_BIN, "set", k + "=" + v});
    ASSERT_EQ(s.status, 0) << k << ": " << s.err;
  };
  // /etc is this router's overlay; the client reads its board from it too.
  for (const auto &[k, v] : client_settings()) cset(k, v);
  cset("openvpncl_ca", pki("ca.crt"));
  cset("openvpncl_client", pki("client.crt"));
  cset("openvpncl_key", pki("client.key"));
  cset("openvpncl_tlsauth", pki("ta.key"));
  cset("openvpncl_config", "log /tmp/client.log");
  r = testsupport::run_program({"nsenter", "-t", C, "-n", "-m", SERVICE_BIN, "openvpn", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(out(inC + "ip rule show | grep -c 'from 192.168.1.10 lookup 10'"), "1");
  // The kill switch holds from the start on, also while the tunnel's
  // hook replaces the table's routes.
  std::string gap;
  const bool up = lantest::wait_for(
      [&] {
        std::string t = out(inC + "sh -c 'test -s /tmp/openvpncl_fw.sh && echo hooked; ip route show table 10'");
        if (t.find("prohibit default") == std::string::npos && gap.empty()) gap = t.empty() ? "(empty)" : t;
        return t.find("hooked") != std::string::npos && t.find("0.0.0.0/1 via 10.8.0.1") != std::string::npos;
      },
      15000);
  ASSERT_TRUE(up) << out(inC + "cat /tmp/client.log") << "\nserver:\n" << testsupport::slurp("/tmp/server.log").value_or("");
  EXPECT_EQ(gap, "") << "table 10 was without its prohibit route";
  EXPECT_NE(out(inC + "ip route show table 10").find("prohibit default"), std::string::npos);

  // The LAN host reaches the far side through the tunnel (its source in
  // table 10, masqueraded into the tunnel).
  r = sh(inL + "busybox ping -c 1 -W 5 10.8.0.1");
  EXPECT_EQ(r.status, 0) << r.out << out(inC + "ip route show table 10");
  r = sh(inL + "busybox ping -c 1 -W 5 203.0.113.10");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(out(inC + "iptables -t nat -S POSTROUTING"), "");
  EXPECT_NE(out(inC + "iptables -t nat -S POSTROUTING").find("-A POSTROUTING -o tun1 -j MASQUERADE"), std::string::npos);
  // Split DNS: the listed source's queries go to the server the far end
  // pushed; the pushed value that is not an address was dropped.
  std::string nat = out(inC + "iptables -t nat -S PREROUTING");
  for (const char *p : {"udp", "tcp"})
    EXPECT_NE(nat.find(std::string("-A PREROUTING -s 192.168.1.10/32 -p ") + p + " -m " + p +
                       " --dport 53 -j DNAT --to-destination 10.8.0.1"),
              std::string::npos)
        << nat;
  EXPECT_NE(sh(inC + "test -e /tmp/pushed").status, 0) << "a pushed option ran a command";
  EXPECT_EQ(out(inC + "cat /tmp/resolv.dnsmasq_isp"), "nameserver 198.51.100.1");
  EXPECT_NE(out(inC + "cat /tmp/OVPNDEL").find("--dport 53 -j DNAT --to 10.8.0.1"), std::string::npos);

  // The tunnel dies (no hook runs): the kill switch keeps the listed
  // source off the WAN, while the router itself still reaches it.
  EXPECT_EQ(sh(inC + "test -e /tmp/openvpncl/tunnel-up").status, 0);
  sh(inC + "sh -c 'kill -9 $(cat /var/run/openvpncl.pid)'");
  ASSERT_TRUE(lantest::wait_for([&] { return sh(inC + "ip link show tun1").status != 0; }, 5000));
  EXPECT_EQ(sh(inC + "busybox ping -c 1 -W 2 203.0.113.10").status, 0) << "the WAN itself works";
  r = sh(inL + "busybox ping -c 1 -W 2 203.0.113.10");
  EXPECT_NE(r.status, 0) << "traffic of the listed source leaked to the WAN: " << r.out;

  // The stop cleans up after the dead daemon: rules, table, keys.
  r = testsupport::run_program({"nsenter", "-t", C, "-n", "-m", SERVICE_BIN, "openvpn", "stop"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(out(inC + "ip rule show | grep -c 'lookup 10'"), "0");
  EXPECT_EQ(out(inC + "ip route show table 10"), "");
  EXPECT_NE(sh(inC + "test -e /tmp/openvpncl/client.key").status, 0);
  EXPECT_EQ(out(inC + "iptables -t nat -S PREROUTING | grep -c DNAT"), "0") << "split DNS rules left: " << r.err;

  // The general kill switch (no policy mode): nothing is forwarded to the
  // WAN while the client runs; its stop lets the host out again.
  ASSERT_EQ(sh("ip route add 192.168.1.0/24 via 198.51.100.2").status, 0);
  cset("openvpncl_spbr", "0");
  r = testsupport::run_program({"nsenter", "-t", C, "-n", "-m", SERVICE_BIN, "openvpn", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(out(inC + "iptables -S FORWARD").find("-A FORWARD -o eth1 -j DROP"), std::string::npos);
  EXPECT_NE(sh(inL + "busybox ping -c 1 -W 2 203.0.113.10").status, 0) << "forwarded to the WAN past the kill switch";
  r = testsupport::run_program({"nsenter", "-t", C, "-n", "-m", SERVICE_BIN, "openvpn", "stop"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(out(inC + "iptables -S FORWARD").find("-j DROP"), std::string::npos);
  EXPECT_EQ(sh(inL + "busybox ping -c 1 -W 5 203.0.113.10").status, 0) << "the host stays cut off after the stop";

  // The server's stop: its hook undoes the masquerade rule.
  EXPECT_NE(out("iptables -t nat -S POSTROUTING").find("-s 10.8.0.0/24 -o eth1 -j MASQUERADE"), std::string::npos);
  r = lantest::service({"openvpnserver", "stop"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(lantest::wait_for([] { return sh("pidof openvpnserver").status != 0; }, 5000));
  EXPECT_EQ(out("iptables -t nat -S POSTROUTING").find("MASQUERADE"), std::string::npos);
  EXPECT_NE(sh("test -e /tmp/openvpn/key.pem").status, 0);

  // A server that died with its tunnel up: the stop runs its hook with the
  // tunnel's addresses, so the raw-table drop goes with the masquerade.
  r = lantest::service({"openvpnserver", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(lantest::wait_for([] { return sh("test -e /tmp/openvpn/tunnel-up").status == 0; }, 10000));
  EXPECT_NE(out("iptables -t raw -S PREROUTING").find("-j DROP"), std::string::npos);
  sh("kill -9 $(cat /var/run/openvpnd.pid)");
  ASSERT_TRUE(lantest::wait_for([] { return sh("ip link show tun2").status != 0; }, 5000));
  r = lantest::service({"openvpnserver", "stop"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(out("iptables -t raw -S PREROUTING").find("-j DROP"), std::string::npos) << out("iptables -t raw -S");
  EXPECT_EQ(out("iptables -t nat -S POSTROUTING").find("MASQUERADE"), std::string::npos);
}

}  // namespace
