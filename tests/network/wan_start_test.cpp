// The WAN start through the real service binary in a sandbox root: the MTU
// normalisation, the PPPoE option file (checked with Debian's pppd), the
// udhcpc vector, the VDSL VLANs, boot versus redial, the station case and
// hostile settings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/network/wan_fixture.h"
#include "tests/support/sandbox.h"

using testsupport::RunResult;
using testsupport::Sandbox;
using testsupport::file_mode;

namespace {

using wantest::KV;

const std::string kRc = std::string(STAGING_BINDIR) + "/rc";

// A virtual router with its WAN port eth1 (configured MTU 1480 so that
// "keeps its configured MTU" is visible) and the given settings.
void setup(Sandbox &sb, const KV &kv) {
  wantest::setup(sb, {{"eth1_mtu", "1480"}});
  sb.set(kv);
}

using wantest::have_pppd;
using wantest::journal_has_prefix;
using wantest::pppd_complaints;
using wantest::start;

}  // namespace

TEST(WanStart, MtuNormalisedPerProtocol) {
  struct Case {
    const char *proto, *mtu_enable, *wan_mtu;
    const char *want_enable, *want_mtu;
    const char *port_mtu;  // eth1's MTU afterwards
  } const cases[] = {
      // PPPoE: off means the PPPoE standard; on clamps to 576..1492.
      {"pppoe", "0", "1400", "1", "1492", "1480"},
      {"pppoe", "1", "300", "1", "576", "1480"},
      {"pppoe", "1", "1500", "1", "1492", "1480"},
      {"pppoe_dual", "1", "1000", "1", "1000", "1480"},
      // PPTP and L2TP clamp to 1200..1460 whatever mtu_enable says.
      {"pptp", "0", "1500", "0", "1460", "1480"},
      {"l2tp", "1", "1000", "1", "1200", "1480"},
      {"l2tp", "1", "1300", "1", "1300", "1480"},
      // Others: off means 1500 and the port's configured MTU; on raises to 576.
      {"static", "0", "1400", "0", "1500", "1480"},
      {"static", "1", "300", "1", "576", "576"},
      {"dhcp", "1", "1400", "1", "1400", "1400"},
      {"dhcp", "1", "1500", "1", "1500", "1480"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.proto) + " mtu_enable " + c.mtu_enable + " wan_mtu " + c.wan_mtu);
    Sandbox sb;
    setup(sb, {{"wan_proto", c.proto}, {"mtu_enable", c.mtu_enable}, {"wan_mtu", c.wan_mtu}});
    start(sb);
    EXPECT_EQ(sb.get("mtu_enable"), c.want_enable);
    EXPECT_EQ(sb.get("wan_mtu"), c.want_mtu);
    EXPECT_EQ(sb.iface_file("eth1", "mtu"), c.port_mtu);
  }
}

TEST(WanStart, PppoeOptionFilePlain) {
  Sandbox sb;
  setup(sb, {{"wan_proto", "pppoe"},
             {"ppp_username", "alice"},
             {"ppp_passwd", "s3cret"},
             {"mtu_enable", "0"},
             {"wan_mtu", "1400"},
             {"ppp_mppe", "require-mppe-128"}});
  start(sb);
  auto text = sb.read("/tmp/ppp/options.pppoe");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "plugin /usr/lib/rp-pppoe.so\n"
            "\n"
            "nic-eth1\n"
            "noccp\nnomppc\n"
            "noipdefault\nnoauth\ndefaultroute\nnoaccomp\nnobsdcomp\nnodeflate\nnopcomp\n"
            "require-mppe-128\n"
            "usepeerdns\n"
            "user 'alice'\n"
            "password 's3cret'\n"
            "default-asyncmap\n"
            "mtu 1492\nmru 1492\n"
            "persist\nlcp-echo-interval 3\nlcp-echo-failure 20\nlcp-echo-adaptive\n");
  EXPECT_EQ(file_mode(sb.path("/tmp/ppp")), "700");
  EXPECT_EQ(file_mode(sb.path("/tmp/ppp/options.pppoe")), "600");
  for (const char *hook : {"/tmp/ppp/ip-up", "/tmp/ppp/ip-down"}) {
    char buf[512];
    ssize_t n = readlink(sb.path(hook).c_str(), buf, sizeof buf - 1);
    ASSERT_GT(n, 0) << hook;
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), kRc);
  }
  EXPECT_TRUE(sb.journaled("daemon pppd file /tmp/ppp/options.pppoe"));
  if (have_pppd()) {
    EXPECT_EQ(pppd_complaints(*text), "");
  }
}

TEST(WanStart, PppoeOptionFileDemand) {
  Sandbox sb;
  setup(sb, {{"wan_proto", "pppoe"},
             {"ppp_username", "bob"},
             {"ppp_passwd", "pw"},
             {"ppp_demand", "1"},
             {"ppp_idletime", "5"},
             {"mtu_enable", "1"},
             {"wan_mtu", "1450"},
             {"pppoe_service", "isp"},
             {"pppoe_host_uniq", "cafe"},
             {"ppp_compression", "1"},
             {"ppp_mlppp", "1"},
             {"ppp_asyncmap", "1"},
             {"ppp_debug", "1"},
             {"ipv6_enable", "1"}});
  // pppd in demand mode makes ppp0 at once with placeholder addresses.
  sb.add_interface("ppp0", "00:00:00:00:00:00", 1492, 0x1091, "10.112.112.112", "255.255.255.255");
  sb.write("/sys/class/net/ppp0/dstaddr", "10.112.112.113\n");
  start(sb);
  auto text = sb.read("/tmp/ppp/options.pppoe");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "connect true\n"
            "plugin /usr/lib/rp-pppoe.so\n"
            " rp_pppoe_service 'isp' host-uniq 'cafe'\n"
            "nic-eth1\n"
            "mppc\n"
            "noipdefault\nnoauth\ndefaultroute\nnoaccomp\nnobsdcomp\nnodeflate\nnopcomp\n"
            "nomppe\n"
            "mp\n"
            "usepeerdns\n"
            "user 'bob'\n"
            "password 'pw'\n"
            "asyncmap 0\n"
            "mtu 1450\nmru 1450\n"
            "debug\n"
            "demand\nidle 300\n10.112.112.112:10.112.112.113\nlcp-echo-interval 600\n"
            "lcp-echo-failure 10\nlcp-echo-adaptive\nipcp-accept-remote\nipcp-accept-local\n"
            "ktune\n"
            "+ipv6\nipv6 ,::123\n");
  // The demand link's placeholder addresses are the WAN's until it dials.
  EXPECT_EQ(sb.get("wan_ipaddr"), "10.112.112.112");
  EXPECT_EQ(sb.get("wan_netmask"), "255.255.255.255");
  EXPECT_EQ(sb.get("wan_gateway"), "10.112.112.113");
  if (have_pppd()) {
    EXPECT_EQ(pppd_complaints(*text), "");
  }
}

TEST(WanStart, UdhcpcVector) {
  const std::string head =
      "daemon udhcpc -i eth1 -p /var/run/udhcpc.pid -s /tmp/dhcpc -O routes";
  const std::string routes121 = " -O msstaticroutes -O staticroutes";
  struct Case {
    const char *name;
    KV kv;
    std::string want;
  } const cases[] = {
      {"dhcp, dhcpc_121 unset", {{"wan_proto", "dhcp"}, {"wan_hostname", "gw"}},
       head + routes121 + " -x hostname:gw"},
      {"dhcp, dhcpc_121 0",
       {{"wan_proto", "dhcp"}, {"dhcpc_121", "0"}, {"dhcpc_vendorclass", "vc"},
        {"dhcpc_requestip", "10.0.0.9"}},
       head + " -V vc -r 10.0.0.9"},
      {"dhcp_auth",
       {{"wan_proto", "dhcp_auth"}, {"dhcp_authentication", "aa"}, {"dhcp_clientid", "cid"},
        {"dhcpc_vendorclass", "vc"}, {"dhcp_userclass", "abc"}, {"wan_hostname", "gw"}},
       head + routes121 + " -x 0x5a:aa -x 0x3d:cid -V vc -x 0x4d:616263 -x hostname:gw"},
      // A value is one argument whatever it holds: no shell sees it.
      {"hostile host name", {{"wan_proto", "dhcp"}, {"wan_hostname", "a;reboot"}},
       head + routes121 + " -x 'hostname:a;reboot'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    setup(sb, c.kv);
    sb.set({{"wan_ipaddr", "192.0.2.7"}, {"wan_get_dns", "192.0.2.53"}});
    start(sb);
    std::vector<std::string> starts;
    for (const auto &l : sb.journal())
      if (l.rfind("daemon udhcpc", 0) == 0) starts.push_back(l);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], c.want);
    // The main client's launch clears the lease keys and links its script.
    EXPECT_EQ(sb.get("wan_ipaddr"), "");
    EXPECT_EQ(sb.get("wan_get_dns"), "");
    char buf[512];
    ssize_t n = readlink(sb.path("/tmp/dhcpc").c_str(), buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), kRc);
  }
}

TEST(WanStart, VdslVlansAndIptvClient) {
  Sandbox sb;
  setup(sb, {{"wan_proto", "pppoe"},
             {"wan_ifname", "vlan2"},
             {"wan_vdsl", "1"},
             {"dtag_vlan8", "1"},
             {"dtag_bng", "0"},
             {"ppp_username", "u"},
             {"ppp_passwd", "p"},
             {"wan_ipaddr", "192.0.2.7"}});
  sb.add_interface("vlan2", "02:00:00:00:00:0a");
  start(sb);
  auto j = sb.journal();
  auto at = [&](const std::string &line) {
    return std::find(j.begin(), j.end(), line) - j.begin();
  };
  long tv = at("run vconfig add eth0 8"), inet = at("run vconfig add eth0 7");
  long client = at(
      "daemon udhcpc -i eth0.0008 -p /var/run/udhcpc_tv.pid -s /tmp/dhcpc_tv -O routes -O "
      "msstaticroutes -O staticroutes");
  ASSERT_LT(tv, static_cast<long>(j.size()));
  ASSERT_LT(client, static_cast<long>(j.size()));
  ASSERT_LT(inet, static_cast<long>(j.size()));
  EXPECT_LT(tv, client);
  EXPECT_LT(client, inet);
  EXPECT_EQ(sb.get("tvnicfrom"), "eth0.0008");
  auto text = sb.read("/tmp/ppp/options.pppoe");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\nnic-eth0.0007\n"), std::string::npos);
  // The IPTV client leaves the main WAN keys alone.
  EXPECT_EQ(sb.get("wan_ipaddr"), "192.0.2.7");
}

TEST(WanStart, BootAndRedialOfPptp) {
  // A reconnection skips the one-time PPTP set-up: modules and secrets.
  // (The forwarding switch is left out here: the firewall start sets it too.)
  // pppd is started only on an option file that exists: a boot start
  // writes it, a reconnection relies on the one written before.
  for (const char *svc : {"wan_boot", "wan_redial"}) {
    for (bool options : {false, true}) {
      bool boot = std::string(svc) == "wan_boot";
      bool written = options || boot;
      SCOPED_TRACE(std::string(svc) + (options ? " with options" : " without options"));
      Sandbox sb;
      setup(sb, {{"wan_proto", "pptp"},
                 {"pptp_use_dhcp", "0"},
                 {"ppp_username", "u"},
                 {"ppp_passwd", "p"},
                 {"wan_ipaddr", "192.0.2.7"},
                 {"wan_netmask", "255.255.255.0"},
                 {"pptp_wan_gateway", "192.0.2.1"}});
      if (options) sb.write("/tmp/ppp/options.pptp", "noauth\n");
      start(sb, svc);
      EXPECT_EQ(sb.journaled("insmod gre"), boot);
      EXPECT_EQ(sb.journaled("insmod pptp"), boot);
      EXPECT_EQ(sb.exists("/tmp/ppp/chap-secrets"), boot);
      EXPECT_EQ(sb.get("pptp_ifname"), "eth1");
      EXPECT_EQ(sb.journaled("daemon pppd file /tmp/ppp/options.pptp"), written);
      EXPECT_EQ(sb.journaled("log pptp '/tmp/ppp/options.pptp not written, pppd not started'"),
                !written);
      // The start goes on to its common end either way.
      EXPECT_TRUE(sb.journaled("bridge stp br0 off"));
      if (boot) {
        EXPECT_EQ(sb.read("/tmp/ppp/pap-secrets").value_or(""), "\"u\" * \"p\" *\n");
        EXPECT_EQ(file_mode(sb.path("/tmp/ppp/pap-secrets")), "600");
      }
    }
  }
}

TEST(WanStart, WanMacWrittenUnlessStation) {
  // The router board has radios; wlan0 in station mode carries the WAN.
  for (bool station : {false, true}) {
    SCOPED_TRACE(station ? "station" : "wired");
    Sandbox sb("router");
    setup(sb, {{"wan_proto", "dhcp"}, {"et0macaddr", "00:11:22:33:44:50"}});
    sb.add_interface("wlan0", "02:00:00:00:00:77");
    if (station) sb.set("wlan0_mode", "sta");
    start(sb);
    const std::string face = station ? "wlan0" : "eth1";
    if (station) {
      EXPECT_FALSE(journal_has_prefix(sb, "hwaddr ")) << "station MAC must stay";
      EXPECT_EQ(sb.iface_file("wlan0", "address"), "02:00:00:00:00:77");
      EXPECT_EQ(sb.get("wan_hwaddr"), "02:00:00:00:00:77");
      EXPECT_TRUE(journal_has_prefix(sb, "daemon udhcpc -i wlan0 "));
    } else {
      EXPECT_TRUE(journal_has_prefix(sb, "hwaddr eth1 "));
      EXPECT_NE(sb.iface_file("eth1", "address"), "02:00:00:00:00:09");
      EXPECT_EQ(sb.get("wan_hwaddr"), sb.iface_file("eth1", "address"));
    }
  }
}

TEST(WanStart, StaticAndDisabled) {
  Sandbox sb;
  setup(sb, {{"wan_proto", "static"},
             {"wan_ipaddr", "198.51.100.2"},
             {"wan_netmask", "255.255.255.0"}});
  start(sb);
  // The WAN port receives every multicast group and every frame.
  EXPECT_TRUE(sb.journaled("allmulti eth1"));
  EXPECT_TRUE(sb.journaled("promisc eth1"));
  EXPECT_EQ(std::stoul(sb.iface_file("eth1", "flags"), nullptr, 0) & 0x300, 0x300u);
  EXPECT_TRUE(sb.journaled("ifconfig eth1 4163 198.51.100.2 255.255.255.0"));
  EXPECT_TRUE(sb.journaled("daemon gratarp eth1"));

  Sandbox off;
  setup(off, {{"wan_proto", "disabled"}});
  start(off);
  EXPECT_FALSE(journal_has_prefix(off, "hwaddr "));
  // No WAN client; the completion still restarts the WAN-bound daemons.
  EXPECT_FALSE(journal_has_prefix(off, "daemon udhcpc"));
  EXPECT_FALSE(journal_has_prefix(off, "daemon pppd"));
  EXPECT_EQ(off.get("wan_hwaddr"), "02:00:00:00:00:09");
}

// ---- Hostile settings. ----

TEST(WanHostile, PasswordCannotAddPppdOptions) {
  // Unquoted, the first password becomes a `connect` command pppd runs as
  // root; the second would make pppd complain about an unknown option.
  for (const char *pw : {"x' connect 'touch /tmp/pwned", "x' bogus_injected 'y", "a\\' b\"c"}) {
    SCOPED_TRACE(pw);
    Sandbox sb;
    setup(sb, {{"wan_proto", "pppoe"}, {"ppp_username", "u"}, {"ppp_passwd", pw}});
    start(sb);
    auto text = sb.read("/tmp/ppp/options.pppoe");
    ASSERT_TRUE(text);
    auto lines = testsupport::lines_of(*text);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) { return l.rfind("connect", 0) == 0; }),
              0);
    if (have_pppd()) {
      EXPECT_EQ(pppd_complaints(*text), "");
    }
  }
  // The same in the secrets files.
  Sandbox sb;
  setup(sb, {{"wan_proto", "pptp"}, {"pptp_use_dhcp", "0"}, {"ppp_username", "u\" * \"x"},
             {"ppp_passwd", "p\\"}});
  start(sb);
  EXPECT_EQ(sb.read("/tmp/ppp/chap-secrets").value_or(""), "\"u\\\" * \\\"x\" * \"p\\\\\" *\n");
}

TEST(WanHostile, ControlCharactersRefused) {
  const KV cases[] = {
      {{"ppp_username", "bob\nconnect /bin/sh"}},
      {{"ppp_passwd", "pw\rdebug"}},
      {{"pppoe_service", "isp\nplugin /tmp/evil.so"}},
      {{"pppoe_host_uniq", "ab\tcd"}},
  };
  for (const auto &kv : cases) {
    SCOPED_TRACE(kv[0].first);
    Sandbox sb;
    setup(sb, {{"wan_proto", "pppoe"}, {"ppp_username", "u"}, {"ppp_passwd", "p"}});
    sb.set(kv);
    start(sb);
    EXPECT_FALSE(sb.exists("/tmp/ppp/options.pppoe"));
    EXPECT_FALSE(journal_has_prefix(sb, "daemon pppd"));
    EXPECT_TRUE(journal_has_prefix(sb, "log pppd '" + kv[0].first + " holds"));
    // The start went on to its common end.
    EXPECT_TRUE(sb.journaled("bridge stp br0 off"));
  }
  // PPTP writes no secrets from such a value either.
  Sandbox sb;
  setup(sb, {{"wan_proto", "pptp"}, {"ppp_username", "u\nv"}, {"ppp_passwd", "p"}});
  start(sb);
  EXPECT_FALSE(sb.exists("/tmp/ppp/pap-secrets"));
  EXPECT_FALSE(journal_has_prefix(sb, "daemon pppd"));
  // The PPPoE words play no part in a PPTP start.
  Sandbox pptp;
  setup(pptp, {{"wan_proto", "pptp"}, {"pptp_use_dhcp", "0"}, {"ppp_username", "u"},
               {"ppp_passwd", "p"}, {"pppoe_service", "isp\nx"}, {"pppoe_host_uniq", "a\tb"}});
  pptp.write("/tmp/ppp/options.pptp", "noauth\n");
  start(pptp);
  EXPECT_TRUE(pptp.journaled("daemon pppd file /tmp/ppp/options.pptp"));
}

TEST(WanHostile, MppeWhitelist) {
  struct Case {
    const char *value, *line;
  } const cases[] = {
      {"require-mppe-128", "require-mppe-128"},
      {"mppe required,stateless", "mppe required,stateless"},
      {"require-mppe nomppe-stateful", "require-mppe nomppe-stateful"},
      {"connect /bin/sh", "nomppe"},
      {"mppe required,connect", "nomppe"},
      {"require-mppe\nconnect /bin/sh", "nomppe"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    Sandbox sb;
    setup(sb, {{"wan_proto", "pppoe"}, {"ppp_username", "u"}, {"ppp_passwd", "p"},
               {"ppp_mppe", c.value}});
    start(sb);
    auto text = sb.read("/tmp/ppp/options.pppoe");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\nnopcomp\n" + std::string(c.line) + "\n"), std::string::npos) << *text;
    EXPECT_EQ(text->find("connect"), std::string::npos);
  }
}

TEST(WanHostile, PppDirAndFilesNotFollowed) {
  Sandbox sb;
  setup(sb, {{"wan_proto", "pppoe"}, {"ppp_username", "u"}, {"ppp_passwd", "p"}});
  // Someone left a world-writable /tmp/ppp with the option file a link to a
  // file elsewhere.
  sb.write("/etc/victim", "keep\n");
  ASSERT_EQ(mkdir(sb.path("/tmp/ppp").c_str(), 0777), 0);
  chmod(sb.path("/tmp/ppp").c_str(), 0777);
  ASSERT_EQ(symlink(sb.path("/etc/victim").c_str(), sb.path("/tmp/ppp/options.pppoe").c_str()), 0);
  start(sb);
  EXPECT_EQ(file_mode(sb.path("/tmp/ppp")), "700");
  EXPECT_EQ(sb.read("/etc/victim").value_or(""), "keep\n");
  struct stat st;
  ASSERT_EQ(lstat(sb.path("/tmp/ppp/options.pppoe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(file_mode(sb.path("/tmp/ppp/options.pppoe")), "600");

  // /tmp/ppp itself a link: replaced by our own directory.
  Sandbox sb2;
  setup(sb2, {{"wan_proto", "pppoe"}, {"ppp_username", "u"}, {"ppp_passwd", "p"}});
  mkdir(sb2.path("/etc/elsewhere").c_str(), 0755);
  ASSERT_EQ(symlink(sb2.path("/etc/elsewhere").c_str(), sb2.path("/tmp/ppp").c_str()), 0);
  start(sb2);
  ASSERT_EQ(lstat(sb2.path("/tmp/ppp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_FALSE(sb2.exists("/etc/elsewhere/options.pppoe"));
}

TEST(WanHostile, StopDhcpcSignalsOnlyTheClient) {
  struct Case {
    const char *pidfile;
    bool killed;
  } const cases[] = {
      {"0\n", false}, {"-1\n", false}, {"garbage\n", false}, {"4242\n", false},  // dnsmasq's pid
      {"4343\n", true},                                                          // udhcpc's pid
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pidfile);
    Sandbox sb;
    sb.set_procs({"dnsmasq 4242", "udhcpc 4343"});
    sb.write("/var/run/udhcpc.pid", c.pidfile);
    RunResult r = sb.service({"dhcpc", "stop"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(journal_has_prefix(sb, "kill "), c.killed);
    if (c.killed) {
      EXPECT_TRUE(sb.journaled("kill 4343 15"));
    }
    auto procs = sb.procs();
    EXPECT_TRUE(std::any_of(procs.begin(), procs.end(), [](const std::string &p) {
      return p.rfind("dnsmasq", 0) == 0 && p.find("4242") != std::string::npos;
    }));
    // A file naming no udhcpc is stale and goes.
    if (!c.killed) {
      EXPECT_FALSE(sb.exists("/var/run/udhcpc.pid"));
    }
  }
  // The direct-IP modem hang-up takes the port as one word, no shell.
  Sandbox sb;
  sb.set({{"3gdata", "sierradirectip"}, {"3gcontrol", "/dev/ttyUSB0; reboot"}});
  ASSERT_EQ(sb.service({"dhcpc", "stop"}).status, 0);
  EXPECT_TRUE(sb.journaled("run comgt -d '/dev/ttyUSB0; reboot' -s /etc/comgt/hangup-dip.comgt"));
  EXPECT_FALSE(journal_has_prefix(sb, "shell "));
}

// ---- The event program. ----

TEST(EventProgram, DispatchesOnItsName) {
  Sandbox sb;
  std::string dir = sb.path("/tmp/links");
  mkdir(dir.c_str(), 0755);
  mkdir(sb.path("/tmp/ppp").c_str(), 0700);  // ip-up records the link there
  for (const char *n : {"dhcpc", "dhcpc_tv", "ip-up", "ip-down", "bogus"})
    ASSERT_EQ(symlink(kRc.c_str(), (dir + "/" + n).c_str()), 0);
  struct Case {
    std::vector<std::string> argv;
    testsupport::Env env;
    int status;
    std::string debug;  // expected debug line
  } const cases[] = {
      {{dir + "/dhcpc", "bound"},
       {{"interface", "eth1"}, {"ip", "10.0.0.5"}, {"router", "10.0.0.1"}, {"dns", "1.1.1.1"}},
       0,
       "event dhcpc bound interface=eth1 ip=10.0.0.5 router=10.0.0.1 dns=1.1.1.1"},
      {{dir + "/dhcpc_tv", "renew"}, {{"interface", "eth0.0008"}}, 0,
       "event dhcpc_tv renew interface=eth0.0008"},
      {{dir + "/ip-up", "ppp0", "/dev/null", "0", "10.1.1.2", "10.1.1.1"},
       {{"IFNAME", "ppp0"}, {"IPLOCAL", "10.1.1.2"}},
       0,
       "event ip-up ppp0 IFNAME=ppp0 IPLOCAL=10.1.1.2"},
      // The program by its own name, the hook name as first argument.
      {{kRc, "ip-down", "ppp0"}, {}, 1, "event ip-down ppp0"},
      // Values from the network stay on one debug line.
      {{dir + "/dhcpc", "bound"}, {{"domain", "x\nevent forged"}}, 0,
       "event dhcpc bound domain=x?event forged"},
      {{dir + "/bogus", "bound"}, {}, 255, "event program: no handler for bogus"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.argv[0]);
    testsupport::Env env = c.env;
    for (const char *k : {"interface", "ip", "subnet", "router", "dns", "domain", "lease",
                          "IFNAME", "IPLOCAL", "IPREMOTE", "DNS1", "DNS2"})
      if (!env.count(k)) env[k] = std::nullopt;
    unlink(sb.debug_path().c_str());
    RunResult r = sb.run(c.argv, env);
    EXPECT_EQ(r.status, c.status) << r.err;
    auto lines = sb.debug_lines();
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), c.debug) != lines.end())
        << "debug file:\n" << testing::PrintToString(lines);
  }
}

// The PPP drivers load before the PPPoE start runs pppd, each after the ones
// it uses (the lab loads them into a real kernel in this order).
TEST(WanStart, PppoeLoadsThePppDriversBeforePppd) {
  Sandbox sb;
  setup(sb, {{"wan_proto", "pppoe"}, {"ppp_username", "alice"}, {"ppp_passwd", "s3cret"}});
  start(sb);
  std::vector<std::string> loaded;
  bool pppd = false;
  for (const auto &l : sb.journal()) {
    if (l.rfind("insmod ", 0) == 0 && !pppd) loaded.push_back(l.substr(7));
    if (l.find("pppd file /tmp/ppp/options.pppoe") != std::string::npos) pppd = true;
  }
  EXPECT_TRUE(pppd);
  const std::vector<std::string> want = {
      "zlib_inflate", "zlib_deflate", "slhc",     "crc-ccitt", "ppp_generic", "bsd_comp",
      "ppp_deflate",  "ppp_async",    "ppp_synctty", "ppp_mppe", "pppox",     "pppoe"};
  EXPECT_NE(std::search(loaded.begin(), loaded.end(), want.begin(), want.end()), loaded.end())
      << testing::PrintToString(loaded);
}
