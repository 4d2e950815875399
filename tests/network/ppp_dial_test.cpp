// Keeping PPP links up, through the real service binary in a sandbox root:
// the redial daemon (its start and the program itself), the forced dial,
// the PPPoE stop, dual-access PPPoE, multi-PPPoE connections, the heartbeat
// login client and the mobile-broadband WAN; the pppd option files checked
// with Debian's pppd, xl2tpd.conf with Debian's xl2tpd in a namespace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/network/wan_fixture.h"
#include "tests/support/exec_wrapper.h"
#include "tests/support/netns.h"
#include "tests/support/sandbox.h"

using testsupport::RunResult;
using testsupport::Sandbox;
using testsupport::file_mode;

namespace {

using wantest::have_pppd;
using wantest::journal_has_prefix;
using wantest::link_target;
using wantest::KV;
using wantest::pppd_complaints;
using wantest::setup;
using wantest::start;

// Where the built programs are looked up. The same path shows up in three roles below: the target
// of the redial link, the program run directly, and the service command expected in the journal,
// so the tests follow the staging directory rather than a fixed path.
const std::string kBin = STAGING_BINDIR;

// Matches text anywhere in a journal line, where journal_has_prefix looks at line starts. The
// secrecy checks need this: a password could turn up in the middle of a command line, and a prefix
// test would miss it.
bool journal_mentions(const Sandbox &sb, const std::string &text) {
  for (const auto &l : sb.journal())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// Lines of text without the ones starting with any of prefixes.
std::string without(const std::string &text, std::initializer_list<const char *> prefixes) {
  std::string out;
  for (const auto &l : testsupport::lines_of(text)) {
    bool drop = false;
    // rfind with position 0 can match only at the start of the line, so this is a prefix test that
    // does not scan the rest. An empty prefix would match and drop each line.
    for (const char *p : prefixes) drop = drop || l.rfind(p, 0) == 0;
    if (!drop) out += l + "\n";
  }
  return out;
}

}  // namespace

// ---- redial ----

TEST(PppRedial, PeriodNeverNegative) {
  // A positive number is passed on unchanged; zero, a negative number, a word and an empty setting
  // all end up as 30. The argument is compared as text because it is read from the journalled
  // command line.
  struct Case {
    const char *period, *arg;
  } const cases[] = {{"45", "45"}, {"30", "30"}, {"0", "30"}, {"-5", "30"}, {"abc", "30"},
                     {"", "30"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.period);
    Sandbox sb;
    setup(sb, {{"ppp_redialperiod", c.period}});
    start(sb, "redial");
    EXPECT_TRUE(sb.journaled(std::string("daemon /tmp/ppp/redial ") + c.arg));
    // The daemon is started through a link under /tmp/ppp, so the journal shows the link's path.
    // This check ties that link to the staged program.
    EXPECT_EQ(link_target(sb.path("/tmp/ppp/redial")), kBin + "/redial");
  }
  // A running redial daemon is stopped first.
  Sandbox sb;
  setup(sb, {});
  // Process table entries are a name and a pid. One daemon is listed before the start so that
  // there is something to stop; the replacement must still be started with the default period, as
  // no period is set here.
  sb.set_procs({"redial 4242"});
  start(sb, "redial");
  EXPECT_TRUE(journal_has_prefix(sb, "kill "));
  EXPECT_TRUE(sb.journaled("daemon /tmp/ppp/redial 30"));
}

TEST(PppRedial, DaemonRedialsOnlyWhenTheLinkIsGone) {
  // procs is the process table the daemon sees, link says whether /tmp/ppp/link exists, and
  // redials is whether it should ask for a new dial. The heartbeat case lists a pppd on purpose:
  // that process must not count as the login client, so a redial is still due. The DHCP case has
  // neither process nor link and still must stay quiet.
  struct Case {
    const char *name;
    KV kv;
    std::vector<std::string> procs;
    bool link, redials;
  } const cases[] = {
      {"PPPoE, no pppd, no link", {{"wan_proto", "pppoe"}}, {}, false, true},
      {"PPPoE, pppd still dialling", {{"wan_proto", "pppoe"}}, {"pppd 100"}, false, false},
      {"PPPoE, link up", {{"wan_proto", "pppoe"}}, {}, true, false},
      {"L2TP, xl2tpd redials itself", {{"wan_proto", "l2tp"}}, {"xl2tpd 100"}, false, false},
      {"heartbeat, no bpalogin", {{"wan_proto", "heartbeat"}}, {"pppd 100"}, false, true},
      {"DHCP: nothing to redial", {{"wan_proto", "dhcp"}}, {}, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    setup(sb, c.kv);
    sb.set_procs(c.procs);
    if (c.link) sb.write("/tmp/ppp/link", "ppp0");
    // The daemon loops until it is ended: it is ended once its first round
    // is in the debug file (bounded).
    // The program (through the emulator in a cross build) is the words
    // after the debug file's path.
    std::vector<std::string> cmd = {
        "sh", "-c",
        "d=$1; shift; \"$@\" & p=$!; i=0; while ! grep -q '^redial: ' \"$d\" 2>/dev/null && "
        "[ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done; kill $p; grep -q '^redial: ' \"$d\"",
        "sh", sb.debug_path()};
    // The argument 1 is the period, kept short so that the first round comes soon. The shell
    // script takes the debug file as $1 and shifts it away, which leaves these words as the
    // command it puts in the background.
    for (const auto &w : testsupport::wrapped_argv({kBin + "/redial", "1"})) cmd.push_back(w);
    // The wait is at most 200 rounds of 0.1 s, about 20 s, which stays below the 30 s limit given
    // here. The script ends with a grep, so status 0 means that the daemon logged a round; without
    // that, a daemon that did nothing would pass the cases that expect no redial.
    RunResult r = sb.run(cmd, {}, 30);
    EXPECT_EQ(r.status, 0) << r.err;
    // Comparing with the expected flag checks both directions: the line must be there when a
    // redial is due and absent when it is not.
    EXPECT_EQ(sb.journaled("run " + kBin + "/service wan_redial start"), c.redials);
  }
}

// ---- forced dial ----

TEST(PppForceToDial, PerProtocol) {
  // The first two cases give the exact command for each protocol. The last two hold values that
  // would change the command's meaning: ping would read -f as an option, and the newline in the
  // L2TP name would put a second line, "d lns", into the control file.
  struct Case {
    const char *name;
    KV kv;
    const char *want;  // a journal line; "" for none of the dial lines
  } const cases[] = {
      {"PPPoE: a packet to the peer", {{"wan_proto", "pppoe"}, {"wan_gateway", "10.112.112.113"}},
       "run ping -c 1 10.112.112.113"},
      {"L2TP: the daemon's connect command",
       {{"wan_proto", "l2tp"}, {"l2tp_server_name", "lns.example.net"}},
       "run sh -c 'echo \"c $1\" >  /var/run/xl2tpd/l2tp-control' sh lns.example.net"},
      {"a gateway that is an option of ping", {{"wan_proto", "pppoe"}, {"wan_gateway", "-f"}}, ""},
      {"an L2TP name with a second control command",
       {{"wan_proto", "l2tp"}, {"l2tp_server_name", "lns\nd lns"}}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    setup(sb, c.kv);
    start(sb, "force_to_dial");
    if (*c.want) {
      EXPECT_TRUE(sb.journaled(c.want));
    } else {
      // Both kinds of dial command are ruled out whatever the protocol, so a refused value cannot
      // slip through in another form of the same command.
      EXPECT_FALSE(journal_has_prefix(sb, "run ping"));
      EXPECT_FALSE(journal_has_prefix(sb, "run sh -c"));
    }
  }
}

// ---- PPPoE stop ----

TEST(PppoeStop, EndsPppdAndTheVdslVlan) {
  // Both runs use the same VLAN-style interface name, so only wan_vdsl can decide whether the VLAN
  // is removed.
  for (bool vdsl : {false, true}) {
    SCOPED_TRACE(vdsl ? "VDSL" : "plain");
    Sandbox sb;
    setup(sb, {{"wan_vdsl", vdsl ? "1" : "0"}, {"wan_iface", "eth1.0007"}});
    sb.set_procs({"pppd 321"});
    sb.write("/tmp/ppp/link", "ppp0");
    RunResult r = sb.service({"pppoe", "stop"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(sb.exists("/tmp/ppp/link"));
    // An empty table shows that pppd, the one process listed above, was ended; the link file is
    // checked apart from it, because the redial daemon goes by that file.
    EXPECT_TRUE(sb.procs().empty());
    EXPECT_EQ(sb.journaled("run vconfig rem eth1.0007"), vdsl);
  }
}

// ---- dual-access PPPoE ----

TEST(PppoeDual, OptionFileAndStart) {
  Sandbox sb;
  // ppp_demand is switched on although this protocol must ignore it; with it off, the checks for
  // missing demand lines would prove nothing. The password holds a space and a quote to exercise
  // the quoting in the option file.
  setup(sb, {{"wan_proto", "pppoe_dual"},
             {"pptp_use_dhcp", "0"},
             {"wan_ipaddr_static", "192.0.2.7"},
             {"wan_netmask_static", "255.255.255.0"},
             {"ppp_username", "alice"},
             {"ppp_passwd", "s3 'cret"},
             {"ppp_demand", "1"},
             {"ipv6_enable", "1"},
             {"wan_iface", "eth1"}});
  start(sb, "wan_boot");
  auto o = sb.read("/tmp/ppp/options.pppoe");
  ASSERT_TRUE(o);
  // Never demand dialled: no "connect true", no demand lines; kept up instead.
  EXPECT_EQ(o->find("connect true"), std::string::npos);
  // This searches the whole text, not single lines, so it also rules out demand as part of a
  // longer option.
  EXPECT_EQ(o->find("demand"), std::string::npos);
  // The newlines on both sides pin a complete line. A bare search for persist would also accept a
  // longer word that contains it.
  EXPECT_NE(o->find("\npersist\n"), std::string::npos);
  EXPECT_NE(o->find("\nipv6 ,\n"), std::string::npos);
  EXPECT_EQ(o->find("+ipv6"), std::string::npos);
  EXPECT_NE(o->find("\nnic-eth1\n"), std::string::npos);
  // The value s3 'cret must come out in single quotes with its inner quote escaped by a backslash,
  // otherwise the quote would end the value early. The C++ literal doubles that backslash.
  EXPECT_NE(o->find("password 's3 \\'cret'"), std::string::npos);
  EXPECT_EQ(file_mode(sb.path("/tmp/ppp/options.pppoe")), "600");
  EXPECT_TRUE(journal_has_prefix(sb, "ifconfig eth1 4163 192.0.2.7 255.255.255.0"));
  EXPECT_TRUE(sb.journaled("daemon pppd file /tmp/ppp/options.pppoe"));
  EXPECT_TRUE(sb.journaled("daemon /tmp/ppp/redial 30"));
  // Only the part of the password before its quote is searched for, so the check does not depend
  // on how a journal line would escape that quote.
  EXPECT_FALSE(journal_mentions(sb, "s3 "));
  if (have_pppd()) {
    EXPECT_EQ(pppd_complaints(*o), "");
  }
}

// ---- multi-PPPoE connections ----

TEST(PppoeLink, OptionFilePerConnection) {
  // has and lacks are compared with whole lines. Connection 0 uses plain setting names, connection
  // 1 those ending in _1. An idle time of 2 becomes "idle 120", minutes turned into seconds. With
  // a redial period of 30 the failure limit is 5; with 3 it must stop at 0 and not become -1. Only
  // connection 0 gets the default route.
  struct Case {
    const char *name;
    KV kv;
    const char *arg;
    std::vector<std::string> has, lacks;
  } const cases[] = {
      {"connection 0 on demand, redial period 30",
       {{"ppp_demand", "1"}, {"ppp_redialperiod", "30"}, {"ppp_idletime", "2"}, {"ppp_service", "isp"}},
       "0",
       {"nic-eth1", "unit 0", "user 'alice'", "password 'pw0'", "maxfail 5", "demand", "idle 120",
        "10.112.112.112:10.112.112.113", "defaultroute", " rp_pppoe_service 'isp'"},
       {"persist"}},
      {"connection 1 on demand, redial period 3 (never negative)",
       {{"ppp_demand_1", "1"}, {"ppp_redialperiod", "3"}, {"ppp_ac_1", "ac1"}},
       "1",
       {"unit 1", "user 'bob'", "password 'pw1'", "maxfail 0", "10.112.112.114:10.112.112.115",
        " rp_pppoe_ac 'ac1'"},
       {"defaultroute", "maxfail -1"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    setup(sb, {{"wan_proto", "pppoe"},
               {"wan_mtu", "1492"},
               {"ppp_username", "alice"},
               {"ppp_passwd", "pw0"},
               {"ppp_username_1", "bob"},
               {"ppp_passwd_1", "pw1"}});
    // Set after the common settings, so a case can add to them or replace them. Both accounts are
    // present in each case, which shows that the connection number picks the right one.
    sb.set(c.kv);
    // pppd in demand mode makes the interface at once with placeholder
    // addresses.
    std::string face = std::string("ppp") + c.arg;
    sb.add_interface(face, "00:00:00:00:00:00", 1492, 0x1091, "10.112.112.112", "255.255.255.255");
    // The peer address the service should pick up, written with the newline that such a file ends
    // in. The gateway expected below has no newline, so it must be trimmed on reading.
    sb.write("/sys/class/net/" + face + "/dstaddr", "10.112.112.113\n");
    RunResult r = sb.service({"disconnected_pppoe", "main", c.arg});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string file = std::string("/tmp/ppp/options.pppoe") + c.arg;
    auto o = sb.read(file);
    ASSERT_TRUE(o);
    auto lines = testsupport::lines_of(*o);
    // Whole-line matching makes the leading space in the rp_pppoe lines count, and keeps "demand"
    // from matching inside another option.
    for (const auto &l : c.has)
      EXPECT_NE(std::find(lines.begin(), lines.end(), l), lines.end()) << l << "\n" << *o;
    for (const auto &l : c.lacks)
      EXPECT_EQ(std::find(lines.begin(), lines.end(), l), lines.end()) << l;
    EXPECT_EQ(file_mode(sb.path(file)), "600");
    EXPECT_TRUE(sb.journaled("daemon pppd file " + file));
    // The password is in the file only.
    EXPECT_FALSE(journal_mentions(sb, "pw0"));
    EXPECT_FALSE(journal_mentions(sb, "pw1"));
    EXPECT_EQ(sb.get(std::string("pppoe_ifname") + c.arg), face);
    EXPECT_EQ(sb.get(c.arg[0] == '0' ? "wan_gateway" : "wan_gateway_1"), "10.112.112.113");
    EXPECT_FALSE(sb.get(std::string("pppoe_pid") + c.arg).empty());
    if (have_pppd()) {
      EXPECT_EQ(pppd_complaints(*o), "");
    }
  }
}

// ---- heartbeat ----

TEST(Heartbeat, LoginServerAndFile) {
  struct Case {
    const char *name;
    KV kv;
    const char *server;  // authserver
    const char *domain;  // authdomain, "" for no line
    const char *name_key;
  } const cases[] = {
      {"configured server", {{"hb_server_ip", "198.51.100.4"}}, "198.51.100.4", "",
       "198.51.100.4"},
      {"regional domain", {{"hb_server_ip", "0.0.0.0"}, {"wan_get_domain", "vic.bigpond.net.au"}},
       "sm-server", "vic.bigpond.net.au", "sm-server.vic.bigpond.net.au"},
      {"any other domain: the gateway",
       {{"hb_server_ip", "0.0.0.0"}, {"wan_get_domain", "example.net"}}, "192.0.2.1", "",
       "192.0.2.1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    setup(sb, {{"wan_proto", "heartbeat"},
               {"ppp_username", "alice"},
               {"ppp_passwd", "s3cret"},
               {"wan_gateway", "192.0.2.1"}});
    sb.set(c.kv);
    start(sb, "heartbeat_boot");
    auto conf = sb.read("/tmp/ppp/bpalogin.conf");
    ASSERT_TRUE(conf);
    // The expected file is built in full and compared exactly, so an extra line, a missing one or
    // a changed order fails. That is stricter than the option file checks, which look for single
    // lines.
    std::string want = std::string("username alice\npassword s3cret\nauthserver ") + c.server + "\n";
    if (*c.domain) want += std::string("authdomain ") + c.domain + "\n";
    want +=
        "localport 5050\nlogging syslog\ndebuglevel 2\nminheartbeatinterval 60\n"
        "maxheartbeatinterval 420\nconnectedprog hb_connect\ndisconnectedprog hb_disconnect\n";
    EXPECT_EQ(*conf, want);
    // The file holds the password in clear text, so it must be readable by its owner alone, and
    // the directory around it is closed to others as well.
    EXPECT_EQ(file_mode(sb.path("/tmp/ppp/bpalogin.conf")), "600");
    EXPECT_EQ(file_mode(sb.path("/tmp/ppp")), "700");
    // The file must exist only under /tmp/ppp; a copy straight under /tmp would lie outside the
    // closed directory.
    EXPECT_FALSE(sb.exists("/tmp/bpalogin.conf"));
    EXPECT_EQ(sb.get("hb_server_name"), c.name_key);
    EXPECT_TRUE(sb.journaled("daemon bpalogin -c /tmp/ppp/bpalogin.conf"));
    EXPECT_TRUE(sb.journaled("daemon /tmp/ppp/redial 30"));
  }
}

TEST(Heartbeat, RedialFlagsAndRefusals) {
  {
    SCOPED_TRACE("an earlier login: -t; the redial start starts no redial daemon");
    Sandbox sb;
    setup(sb, {{"wan_proto", "heartbeat"}, {"ppp_username", "a"}, {"ppp_passwd", "b"},
               {"hb_server_ip", "198.51.100.4"}});
    // The file is empty: its presence is what marks an earlier successful login and adds -t to the
    // command.
    sb.write("/tmp/hb_connect_success", "");
    start(sb, "heartbeat_redial");
    EXPECT_TRUE(sb.journaled("daemon bpalogin -c /tmp/ppp/bpalogin.conf -t"));
    // The boot start in the test above does launch the redial daemon. A start that is itself a
    // redial must not, or each round would start another one.
    EXPECT_FALSE(journal_has_prefix(sb, "daemon /tmp/ppp/redial"));
  }
  // Each case replaces one setting of a configuration that would otherwise start. The newline in
  // the password would add an authserver line of its own to the file, and the server value carries
  // a shell separator.
  struct Case {
    const char *name;
    KV kv;
  } const cases[] = {
      {"password with a newline", {{"ppp_passwd", "x\nauthserver 203.0.113.66"}}},
      {"server that is no address", {{"hb_server_ip", "srv;reboot"}}},
      {"not the heartbeat protocol", {{"wan_proto", "dhcp"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    setup(sb, {{"wan_proto", "heartbeat"}, {"ppp_username", "a"}, {"ppp_passwd", "b"},
               {"hb_server_ip", "198.51.100.4"}});
    sb.set(c.kv);
    start(sb, "heartbeat_boot");
    // A refusal must come before anything is written, so both the file and the process have to be
    // missing.
    EXPECT_FALSE(sb.exists("/tmp/ppp/bpalogin.conf"));
    EXPECT_FALSE(journal_has_prefix(sb, "daemon bpalogin"));
  }
}

// ---- mobile broadband ----

namespace {

// A modem with three USB serial ports (data ttyUSB0, control ttyUSB2).
void modem(Sandbox &sb, const KV &kv) {
  // The case's own settings are applied last, so a test can override these defaults. The three tty
  // entries have to exist before the start, since the service chooses its data and control ports
  // from them.
  setup(sb, {{"wan_proto", "3g"}, {"usb_enable", "1"}});
  for (const char *t : {"ttyUSB0", "ttyUSB1", "ttyUSB2"}) sb.write(std::string("/sys/class/tty/") + t + "/dev", "188:0\n");
  sb.set(kv);
}

// The control port expected with the three ports above. Commands such as APN and PIN go here,
// while pppd dials on ttyUSB0.
const char *const kCtl = "/dev/ttyUSB2";

}  // namespace

TEST(MobileBroadband, PppDialUp) {
  // secrets says whether credentials reach the option file and the secrets file; it needs a
  // password too, as the dial mode 9 case has a user name alone and expects none. apn_sent says
  // whether an APN command may appear at all. In the first case the unsuffixed APN "wrong" is a
  // decoy: with wan_select at 2 only the names ending in _2 may be used.
  struct Case {
    const char *name;
    KV kv;
    std::vector<std::string> runs;  // journal lines, in order
    std::string dial;               // the dial string in the connect line
    bool secrets, apn_sent;
  } const cases[] = {
      {"profile 2 carries the suffix",
       {{"wan_select", "2"}, {"wan_apn_2", "internet.example"}, {"wan_apn", "wrong"},
        {"wan_pin_2", "1234"}, {"wan_dial_2", "1"}, {"ppp_username_2", "u"},
        {"ppp_passwd_2", "p w"}},
       {std::string("run COMGTAPN=internet.example comgt -s -d ") + kCtl + " APN",
        std::string("run 'COMGTPIN=(secret)' comgt -s -d ") + kCtl + " PIN"},
       "ATD*99#", true, true},
      {"dial mode 2 sends no APN",
       {{"wan_apn", "internet.example"}, {"wan_dial", "2"}}, {}, "ATDT#777", false, false},
      {"dial mode 9: the fallback", {{"wan_dial", "9"}, {"ppp_username", "u"}}, {}, "*99***1#", false, false},
      {"a hostile APN stays one value", {{"wan_apn", "$(reboot)"}},
       {std::string("run 'COMGTAPN=$(reboot)' comgt -s -d ") + kCtl + " APN"}, "ATD*99***1#", false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    modem(sb, c.kv);
    start(sb, "wan_boot");
    EXPECT_EQ(sb.get("3gcontrol"), kCtl);
    EXPECT_EQ(sb.get("3gdata"), "/dev/ttyUSB0");
    auto j = sb.journal();
    size_t at = 0;
    for (const auto &want : c.runs) {
      // Each search begins where the previous line was found, which enforces the order: the PIN
      // command must follow the APN command. If a line is missing the position stays put, so one
      // failure does not cause false ones after it.
      auto it = std::find(j.begin() + static_cast<long>(at), j.end(), want);
      EXPECT_NE(it, j.end()) << want;
      if (it != j.end()) at = static_cast<size_t>(it - j.begin());
    }
    // Checked apart from the ordered lines because those cannot show absence: dial mode 2 has an
    // APN configured and must still not send it.
    EXPECT_EQ(journal_mentions(sb, "COMGTAPN"), c.apn_sent);
    auto o = sb.read("/tmp/ppp/options.pppoe");
    ASSERT_TRUE(o);
    EXPECT_NE(o->find("connect \"COMGTDIAL='" + c.dial +
                      "' /usr/sbin/comgt -s -d /dev/ttyUSB0 /etc/comgt/dial.comgt >/tmp/comgt.out "
                      "2>&1\"\n"),
              std::string::npos)
        << *o;
    // The device name must be the last line of the option file. It is 13 characters with its
    // newline, and the size test comes first so that the subtraction cannot wrap around on a short
    // file.
    EXPECT_TRUE(o->size() > 13 && o->compare(o->size() - 13, 13, "/dev/ttyUSB0\n") == 0);
    EXPECT_EQ(o->find("chap-secrets /tmp/ppp/chap-secrets") != std::string::npos, c.secrets);
    EXPECT_EQ(o->find("\npassword ") != std::string::npos, c.secrets);
    EXPECT_EQ(sb.exists("/tmp/ppp/chap-secrets"), c.secrets);
    EXPECT_EQ(file_mode(sb.path("/tmp/ppp/options.pppoe")), "600");
    EXPECT_TRUE(sb.journaled("daemon pppd file /tmp/ppp/options.pppoe"));
    EXPECT_TRUE(sb.journaled("daemon /tmp/ppp/redial 30"));
    // 1234 is the PIN of the first case. The journal may show it only as (secret).
    EXPECT_FALSE(journal_mentions(sb, "1234"));
    if (have_pppd()) {
      // The secrets-file switches are the router's pppd's own; the modem's
      // port is not on this machine.
      EXPECT_EQ(pppd_complaints(without(*o, {"chap-secrets ", "pap-secrets ", "/dev/ttyUSB0"})), "");
    }
  }
}

TEST(MobileBroadband, NetworkModeAlternates) {
  Sandbox sb;
  // The same sandbox serves all the rounds below, because the alternation depends on what the
  // previous start left behind.
  modem(sb, {{"3gnmvariant", "2"}, {"wan_conmode", "5"}});
  const std::string netmode = std::string("comgt -d ") + kCtl + " -s /etc/comgt/netmode.comgt";
  const std::string attach = std::string("run comgt -d ") + kCtl + " -s /etc/comgt/cgatt.comgt";
  // First start: mode 0, after mode 4 and the attach; then mode 2; then 0.
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    // Without this, the lines of the first round would still be there in the second and its checks
    // for absence would fail.
    sb.clear_journal();
    start(sb, "wan_boot");
    // Rounds 0 and 2 expect mode 0, with mode 4 and the attach as well; round 1 expects mode 2
    // alone.
    bool zero = round != 1;
    EXPECT_EQ(sb.journaled("run COMGNMVARIANT=2 COMGTNM=4 " + netmode), zero);
    EXPECT_EQ(sb.journaled(attach), zero);
    EXPECT_EQ(sb.journaled(std::string("run COMGNMVARIANT=2 COMGTNM=") + (zero ? "0 " : "2 ") +
                           netmode),
              true);
  }
}

TEST(MobileBroadband, DirectIpAndHso) {
  {
    SCOPED_TRACE("direct IP, CHAP credentials, roaming");
    Sandbox sb;
    modem(sb, {{"3gnmvariant", "1"}, {"wan_roaming", "1"}, {"wan_apn", "apn.example"},
               {"ppp_username", "chap"}, {"ppp_passwd", "pw"}});
    sb.add_interface("wwan0", "02:00:00:00:00:0b");
    // The interface's driver, as the kernel links it.
    ASSERT_EQ(mkdir(sb.path("/sys/class/net/wwan0/device").c_str(), 0755), 0);
    // The link's target need not exist in the sandbox; its last part, sierra_net, names the
    // driver. The device directory has to be made first, and its parent comes from add_interface
    // above.
    ASSERT_EQ(symlink("../../../../bus/usb/drivers/sierra_net",
                      sb.path("/sys/class/net/wwan0/device/driver").c_str()),
              0);
    start(sb, "wan_boot");
    EXPECT_EQ(sb.get("3gdata"), "sierradirectip");
    const std::string d = std::string(" comgt -s -d ") + kCtl + " ";
    // Only the presence of these lines is checked, not their order. The password is expected as
    // (secret), while the user name is shown as it is.
    for (const std::string &l : std::vector<std::string>{
             "run 'COMGTATC=AT^SYSCONFIG=16,3,1,4'" + d + "/etc/comgt/atcommand.comgt",
          "run COMGTAPN=apn.example COMGTPROF=3" + d + "/etc/comgt/dip-apn.comgt",
          std::string("run comgt -d ") + kCtl + " -s /etc/comgt/hangup-dip.comgt",
          "run 'COMGTPASSWORD=(secret)' COMGTUSERNAME=chap COMGTPROF=3" + d +
              "/etc/comgt/dip-auth-chap.comgt",
          "run COMGTPROF=3" + d + "/etc/comgt/dip-prof.comgt",
          std::string("run comgt -d ") + kCtl + " -s /etc/comgt/dial-dip.comgt", "rmmod sierra_net",
          "insmod sierra_net"})
      EXPECT_TRUE(sb.journaled(l)) << l;
    // On this path the address comes from the DHCP client on wwan0, so pppd must not be started as
    // well.
    EXPECT_TRUE(journal_has_prefix(sb, "daemon udhcpc -i wwan0"));
    EXPECT_FALSE(journal_has_prefix(sb, "daemon pppd"));
    // Searches for the password as the value of a variable, the form in which it would leak from
    // the authentication command; the bare letters pw are too short to search for.
    EXPECT_FALSE(journal_mentions(sb, "=pw"));
  }
  {
    SCOPED_TRACE("an hso modem gets no commands");
    Sandbox sb;
    modem(sb, {{"wan_apn", "apn.example"}});
    // The serial ports from modem() are still there, so the hso interface must take precedence
    // over them. An APN is set too, yet no comgt command may follow.
    sb.add_interface("hso0", "02:00:00:00:00:0c");
    start(sb, "wan_boot");
    EXPECT_EQ(sb.get("3gcontrol"), "hso");
    EXPECT_FALSE(journal_mentions(sb, "comgt"));
    EXPECT_FALSE(journal_has_prefix(sb, "daemon pppd"));
  }
  {
    SCOPED_TRACE("an option file that cannot be written dials nothing");
    Sandbox sb;
    modem(sb, {{"ppp_username", "u"}, {"ppp_passwd", "p"}});
    // A directory where the file goes: the write fails.
    ASSERT_EQ(mkdir(sb.path("/tmp/ppp").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(sb.path("/tmp/ppp/options.pppoe").c_str(), 0700), 0);
    // A file inside keeps the directory from being cleared by a plain rmdir, so the path stays
    // blocked for the option file.
    sb.write("/tmp/ppp/options.pppoe/x", "");
    start(sb, "wan_boot");
    EXPECT_FALSE(journal_has_prefix(sb, "daemon pppd"));
  }
  {
    SCOPED_TRACE("a password with a newline dials nothing");
    Sandbox sb;
    // Written out as it stands, the newline would turn the rest of the password into a connect
    // option, which pppd runs as a command.
    modem(sb, {{"ppp_username", "u"}, {"ppp_passwd", "p\nconnect /bin/sh"}});
    start(sb, "wan_boot");
    EXPECT_FALSE(sb.exists("/tmp/ppp/options.pppoe"));
    EXPECT_FALSE(journal_has_prefix(sb, "daemon pppd"));
  }
}

// ---- xl2tpd takes the generated file ----

TEST(L2tpReal, XlTwoTpdReadsTheGeneratedFile) {
  if (access("/usr/sbin/xl2tpd", X_OK) != 0) GTEST_SKIP() << "xl2tpd missing (scripts/setup installs it)";
  // The files come from the real start in a sandbox root, which (with the
  // directory xl2tpd is given in it) stays until the namespace run ends.
  std::optional<Sandbox> box;
  // The test body runs twice: first outside, where the configuration is generated, then inside the
  // namespaces, where this block is skipped and xl2tpd is run. The sandbox is held in an optional
  // declared outside the block so that it outlives it.
  if (!testsupport::in_test_namespace()) {
    Sandbox &sb = box.emplace();
    setup(sb, {{"wan_proto", "l2tp"}, {"l2tp_use_dhcp", "1"}, {"ppp_username", "alice x"},
               {"ppp_passwd", "pw"}, {"l2tp_server_name", "lns.example.net"},
               {"l2tp_server_ip", "192.0.2.9"}, {"l2tp_req_chap", "0"}});
    start(sb, "l2tp_boot");
    auto conf = sb.read("/tmp/xl2tpd/xl2tpd.conf");
    ASSERT_TRUE(conf);
    // A directory of this run's own: xl2tpd refuses to start when its pid
    // file names a live process, and a fixed path is shared with every
    // other run of this test on the machine (another build's, another
    // checkout's) and with stale files whose pid came back in use.
    std::string dir = sb.root() + "/xl2tpd_conf";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << strerror(errno);
    FILE *f = fopen((dir + "/xl2tpd.conf").c_str(), "w");
    ASSERT_TRUE(f);
    fputs(conf->c_str(), f);
    fclose(f);
    // Passes the directory on to the inner run, which has no Sandbox of its own to ask. It must be
    // set before the namespaces are entered.
    setenv("XL2TPD_TEST_DIR", dir.c_str(), 1);
  }
  // A PID namespace too: the pid file check sees only this run's processes.
  RUN_IN_NAMESPACES({"-n", "-p"});
  // getenv returns null when the variable is unset, and a string must not be built from null. The
  // empty string used instead is caught by the next check.
  std::string dir = getenv("XL2TPD_TEST_DIR") ? getenv("XL2TPD_TEST_DIR") : "";
  ASSERT_FALSE(dir.empty());
  // A new network namespace starts with its loopback interface down.
  ASSERT_EQ(testsupport::run_program({"ip", "link", "set", "lo", "up"}).status, 0);
  // In the foreground it reads the file, then listens until it is ended.
  RunResult r = testsupport::run_program(
      {"timeout", "2", "xl2tpd", "-D", "-c", dir + "/xl2tpd.conf", "-p", dir + "/pid", "-C",
       dir + "/control"},
      {}, 10);
  // The exit status is left out on purpose: timeout ends the daemon after 2 s, so it does not tell
  // success from failure. Both streams are joined because the messages may come on either.
  std::string out = r.out + r.err;
  EXPECT_EQ(out.find("parse_config"), std::string::npos) << out;
  // Shows that xl2tpd got past its configuration and opened its socket. The check above alone
  // would also pass for a program that printed nothing.
  EXPECT_NE(out.find("Listening on IP address"), std::string::npos) << out;
}

// ---- the PPTP client's tunnel through the firewall ----

TEST(PptpFirewall, ServerGreAdmittedOnTheUnderlay) {
  // Only a numeric server address gives a rule; a host name or an empty setting must give none.
  struct Case {
    const char *server;
    bool admitted;
  } const cases[] = {{"198.51.100.1", true}, {"vpn.example.net", false}, {"", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.server);
    Sandbox sb;
    setup(sb, {{"wan_proto", "pptp"}, {"pptp_ifname", "eth1"}, {"pptp_server_ip", c.server},
               {"wan_ipaddr", "198.51.100.2"}, {"wan_netmask", "255.255.255.0"}, {"filter", "on"}, {"wk_mode", "gateway"}, {"pptp_get_ip", "100.64.0.10"},
               {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}});
    // The tunnel is up on ppp0.
    sb.add_interface("ppp0", "00:00:00:00:00:00", 1400, 0x1091, "100.64.0.10", "255.255.255.255");
    start(sb, "firewall");
    auto ipt = sb.read("/tmp/.ipt");
    ASSERT_TRUE(ipt);
    // Protocol 47 is GRE, which carries the PPTP tunnel. The rule must name eth1, the interface
    // below the tunnel, and not ppp0, and must be limited to the server's address. What follows -j
    // is left open.
    EXPECT_EQ(ipt->find("-A INPUT -i eth1 -s 198.51.100.1 -p 47 -j ") != std::string::npos,
              c.admitted)
        << *ipt;
  }
}
