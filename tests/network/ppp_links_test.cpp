// The tunnelled PPP links through the real service binary in a sandbox
// root: options.pptp, the L2TP client's xl2tpd.conf and options.l2tp (the
// pppd option files checked with Debian's pppd), the reconnection that keeps
// the files, and hostile settings that must not reach them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/network/wan_fixture.h"
#include "tests/support/sandbox.h"

using testsupport::RunResult;
using testsupport::Sandbox;
using testsupport::file_mode;

namespace {

using wantest::KV;

// The journal line of a dial, up to the server name. The script is fixed text and the name arrives
// as $1, so it is never parsed as shell; the closing "sh" merely fills $0. The tests append the
// name and match the whole line, so the spacing counts, including the two blanks after ">".
const char *const kDial = "run sh -c 'echo \"c $1\" >  /var/run/xl2tpd/l2tp-control' sh ";

using wantest::have_pppd;
using wantest::journal_has_prefix;
using wantest::link_target;
using wantest::pppd_complaints;
using wantest::setup;

void start(Sandbox &sb, const char *svc) { wantest::start(sb, svc); }

// Ends in noauth on purpose: the hostile-value test takes a last line of noauth as proof that no
// extra options followed. In the demand case noipdefault is expected twice, once from the demand
// block and once from here.
const char *const kCommonTail =
    "default-asyncmap\nnopcomp\nnoaccomp\nnovj\nnobsdcomp\nnodeflate\n"
    "lcp-echo-failure 20\nlcp-echo-interval 3\nlcp-echo-adaptive\nnoipdefault\nlock\nnoauth\n";

}  // namespace

// ---- PPTP ----

TEST(PppLinksPptp, OptionFile) {
  struct Case {
    const char *name;
    KV kv;
    // The whole file, compared byte for byte, so the order of options matters as much as their
    // presence. The idle time is set in minutes and written in seconds: ppp_idletime 5 becomes
    // "idle 300".
    std::string want;
  } const cases[] = {
      {"plain",
       {{"pptp_server_name", "vpn.example.net"}, {"pptp_encrypt", "0"}},
       std::string("defaultroute\nusepeerdns\n"
                   "pty 'pptp vpn.example.net --localbind 192.0.2.7 --nolaunchpppd'\n"
                   "user 'alice'\n"
                   "nomppe\nnoccp\n") +
           kCommonTail},
      {"demand, synchronous, no reordering buffer, encryption, MTU, extra options",
       {{"pptp_server_name", "198.51.100.9"}, {"pptp_reorder", "0"}, {"pptp_synchronous", "1"},
        {"pptp_encrypt", "1"}, {"mtu_enable", "1"}, {"wan_mtu", "1400"}, {"ppp_demand", "1"},
        {"ppp_idletime", "5"}, {"pptp_extraoptions", "debug maxfail 3"}},
       std::string("defaultroute\nusepeerdns\n"
                   "pty 'pptp 198.51.100.9 --localbind 192.0.2.7 --nolaunchpppd --nobuffer "
                   "--sync'\n"
                   "sync\n"
                   "user 'alice'\n"
                   "mtu 1400\n"
                   "idle 300\ndemand\npersist\n10.64.64.64:10.112.112.112\n"
                   "ipcp-accept-remote\nipcp-accept-local\nconnect true\nnoipdefault\nktune\n"
                   "mppe required,stateless\n") +
           kCommonTail + "debug maxfail 3\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    // The settings shared by the cases. They name no server, so a case has to bring its own
    // pptp_server_name; wan_ipaddr is what turns up after --localbind.
    setup(sb, {{"wan_proto", "pptp"},
               {"pptp_use_dhcp", "0"},
               {"ppp_username", "alice"},
               {"ppp_passwd", "s3cret"},
               {"wan_ipaddr", "192.0.2.7"},
               {"wan_netmask", "255.255.255.0"},
               {"pptp_wan_gateway", "192.0.2.1"}});
    // Applied after the shared settings and before the start, so a case can add to them or replace
    // them.
    sb.set(c.kv);
    start(sb, "wan_boot");
    auto text = sb.read("/tmp/ppp/options.pptp");
    // Fatal, because the lines below dereference the optional.
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.want);
    EXPECT_EQ(file_mode(sb.path("/tmp/ppp")), "700");
    EXPECT_EQ(file_mode(sb.path("/tmp/ppp/options.pptp")), "600");
    EXPECT_EQ(link_target(sb.path("/tmp/ppp/connect-errors")), "/dev/null");
    EXPECT_EQ(link_target(sb.path("/tmp/ppp/ip-up")), std::string(STAGING_BINDIR) + "/rc");
    // The password lives in the secrets files only.
    EXPECT_EQ(text->find("s3cret"), std::string::npos);
    EXPECT_TRUE(sb.journaled("daemon pppd file /tmp/ppp/options.pptp"));
    // A second opinion from pppd itself: the text comparison proves the file is what we expect,
    // this one that pppd accepts it. Hosts without pppd skip it and still run the rest.
    if (have_pppd()) {
      EXPECT_EQ(pppd_complaints(*text), "");
    }
  }
}

TEST(PppLinksPptp, HostileValuesDoNotReachTheFile) {
  // The pty line is run by a shell, so the server and the address may hold
  // only name and address characters; the user name is quoted.
  struct Case {
    const char *name;
    KV kv;
    // False means the start must refuse the value: no option file is left and no pppd is started
    // on it. True means the value is written in a harmless form or dropped, and pppd starts.
    bool written;
    // Compared with entire lines, not searched for as a substring. Refused cases leave it empty,
    // since there is no file to look in.
    const char *line;  // a line the written file holds
  } const cases[] = {
      {"server with a command", {{"pptp_server_name", "vpn;touch /tmp/pwned"}}, false, ""},
      {"server breaking the quote", {{"pptp_server_name", "vpn' connect 'touch /tmp/pwned"}}, false,
       ""},
      {"address with a command", {{"wan_ipaddr", "$(reboot)"}}, false, ""},
      {"user breaking the quote", {{"ppp_username", "x' connect 'touch /tmp/pwned"}}, true,
       "user 'x\\' connect \\'touch /tmp/pwned'"},
      {"extra options with a newline", {{"pptp_extraoptions", "debug\nconnect /bin/sh"}}, true,
       "noauth"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    setup(sb, {{"wan_proto", "pptp"}, {"pptp_use_dhcp", "0"}, {"pptp_server_name", "vpn"},
               {"ppp_username", "u"}, {"ppp_passwd", "p"}, {"wan_ipaddr", "192.0.2.7"},
               {"wan_netmask", "255.255.255.0"}});
    // An option file of an earlier start must not survive a refusal.
    sb.write("/tmp/ppp/options.pptp", "noauth\n");
    sb.set(c.kv);
    start(sb, "wan_boot");
    auto text = sb.read("/tmp/ppp/options.pptp");
    // In the refused cases this also proves that the old file written above was removed: had the
    // start merely skipped writing, the file would still be there and has_value() would be true.
    EXPECT_EQ(text.has_value(), c.written);
    EXPECT_EQ(sb.journaled("daemon pppd file /tmp/ppp/options.pptp"), c.written);
    if (text) {
      auto lines = testsupport::lines_of(*text);
      // For the user name with quotes the expected line is user 'x\' connect \'touch /tmp/pwned'.
      // The inner quotes are escaped, so pppd reads one word; an unescaped quote would end the
      // name and turn connect into an option of its own.
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << *text;
      // The extra options were dropped whole: the file ends with our own.
      EXPECT_EQ(lines.back(), "noauth");
      if (have_pppd()) {
        EXPECT_EQ(pppd_complaints(*text), "");
      }
    }
    // The start went on to its common end.
    EXPECT_TRUE(sb.journaled("bridge stp br0 off"));
  }
}

// ---- L2TP ----

namespace {

// A static address on the WAN port, with the tunnel server given by name. Encryption, demand
// dialling and the MTU are left to the cases.
const KV kL2tpBase = {{"wan_proto", "l2tp"},
                      {"l2tp_use_dhcp", "0"},
                      {"l2tp_server_name", "lns.example.net"},
                      {"l2tp_wan_gateway", "192.0.2.1"},
                      {"ppp_username", "alice"},
                      {"ppp_passwd", "s3cret"},
                      {"wan_ipaddr", "192.0.2.7"},
                      {"wan_netmask", "255.255.255.0"}};

void setup_l2tp(Sandbox &sb, const KV &kv) {
  setup(sb, kL2tpBase);
  sb.write("/etc/hosts", "203.0.113.5 lns.example.net\n");
  sb.set(kv);
}

// The section is titled with the configured name while lns holds the address it resolved to. The
// two bracketed headers here are the two that the hostile-value test counts.
const char *const kXl2tpdHead =
    "[global]\nport = 1701\ndebug avp = no\ndebug network = no\ndebug packet = no\n"
    "debug state = no\ndebug tunnel = no\n"
    "[lac lns.example.net]\nlns = 203.0.113.5\n";

// With ipv6_enable set, "+ipv6" is expected after this tail, so noauth is not always the last line
// here.
const char *const kL2tpTail =
    "novj\nnobsdcomp\nnodeflate\nlcp-echo-failure 12\nlcp-echo-interval 30\n"
    "lcp-echo-adaptive\nnoauth\n";

}  // namespace

TEST(PppLinksL2tp, FilesAndDial) {
  struct Case {
    const char *name;
    KV kv;
    // conf and options are complete files, compared exactly. last differs by mode: a plain link
    // dials at once, while a demand link starts the listener on br0 instead. Idle minutes become
    // seconds again (2 gives "idle 120"), and wan_mtu 1400 yields both an mtu and an mru line.
    std::string conf, options, last;  // last: the step after the daemon start
  } const cases[] = {
      {"plain: require chap unset says yes",
       {{"l2tp_ref_pap", "0"}, {"l2tp_req_auth", "0"}, {"l2tp_encrypt", "0"}},
       std::string(kXl2tpdHead) +
           "require chap = yes\nrefuse pap = no\nredial = yes\nredial timeout = 15\n"
           "require authentication = no\nname = alice\n"
           "pppoptfile = /tmp/ppp/options.l2tp\nlength bit = yes\n",
       std::string("defaultroute\nusepeerdns\nuser 'alice'\n"
                   "default-asyncmap\nnopcomp\nrefuse-eap\nnoaccomp\nnomppe\nnoccp\n") +
           kL2tpTail,
       std::string(kDial) + "lns.example.net"},
      {"demand, MTU, encryption, IPv6",
       {{"l2tp_req_chap", "0"}, {"l2tp_ref_pap", "1"}, {"l2tp_req_auth", "1"},
        {"l2tp_encrypt", "1"}, {"mtu_enable", "1"}, {"wan_mtu", "1400"}, {"ppp_demand", "1"},
        {"ppp_idletime", "2"}, {"ipv6_enable", "1"}},
       std::string(kXl2tpdHead) +
           "require chap = no\nrefuse pap = yes\nredial = yes\nredial timeout = 15\n"
           "require authentication = yes\nname = alice\n"
           "pppoptfile = /tmp/ppp/options.l2tp\nlength bit = yes\n",
       std::string("mtu 1400\nmru 1400\ndefaultroute\nusepeerdns\nuser 'alice'\n"
                   "idle 120\nipcp-accept-remote\nipcp-accept-local\nnoipdefault\n"
                   "connect true\nktune\n"
                   "default-asyncmap\nnopcomp\nrefuse-eap\nnoaccomp\n"
                   "mppe required,stateless\nrequire-mschap-v2\n") +
           kL2tpTail + "+ipv6\n",
       "daemon listen br0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    setup_l2tp(sb, c.kv);
    start(sb, "wan_boot");
    // The server was looked up through the gateway and is reached through it.
    EXPECT_EQ(sb.get("l2tp_server_ip"), "203.0.113.5");
    // The full mask makes this a route to the one server. A prefix is enough because the rest of
    // the journal line is not the point here.
    EXPECT_TRUE(journal_has_prefix(sb, "route add 203.0.113.5 netmask 255.255.255.255 gw 192.0.2.1"));
    // The fallback text matches no expected file, so a missing file fails here with a readable
    // difference.
    EXPECT_EQ(sb.read("/tmp/xl2tpd/xl2tpd.conf").value_or("absent"), c.conf);
    auto options = sb.read("/tmp/ppp/options.l2tp");
    ASSERT_TRUE(options);
    EXPECT_EQ(*options, c.options);
    // The fields are client, server, secret and allowed addresses; the stars let the secret serve
    // any server name and any address.
    EXPECT_EQ(sb.read("/tmp/ppp/chap-secrets").value_or(""), "\"alice\" * \"s3cret\" *\n");
    for (const char *f : {"/tmp/ppp/options.l2tp", "/tmp/ppp/pap-secrets",
                          "/tmp/ppp/chap-secrets", "/tmp/xl2tpd/xl2tpd.conf"})
      EXPECT_EQ(file_mode(sb.path(f)), "600") << f;
    for (const char *d : {"/tmp/ppp", "/tmp/xl2tpd", "/var/run/xl2tpd"})
      EXPECT_EQ(file_mode(sb.path(d)), "700") << d;
    EXPECT_EQ(link_target(sb.path("/tmp/ppp/connect-errors")), "/dev/null");
    EXPECT_TRUE(sb.journaled("insmod l2tp_ppp"));
    EXPECT_TRUE(sb.journaled("insmod n_hdlc"));
    // The daemon starts after its files, and is told to dial (or the
    // demand link listens) after that.
    auto j = sb.journal();
    // Gives the position of a line in the journal, or the journal's size when the line is absent.
    auto at = [&](const std::string &line) { return std::find(j.begin(), j.end(), line) - j.begin(); };
    long daemon = at("daemon xl2tpd"), last = at(c.last);
    // Both lines must be found before their order is compared. Otherwise an absent last step would
    // get the size as its position, which is greater than the daemon's, and the order check would
    // pass.
    ASSERT_LT(daemon, static_cast<long>(j.size()));
    ASSERT_LT(last, static_cast<long>(j.size()));
    EXPECT_LT(daemon, last);
    if (have_pppd()) {
      EXPECT_EQ(pppd_complaints(*options), "");
    }
  }
}

TEST(PppLinksL2tp, ReconnectionKeepsFilesAndLoadsNoModules) {
  Sandbox sb;
  setup_l2tp(sb, {});
  // Marker text that the generator would not produce, so any rewrite during the redial shows up as
  // a difference.
  sb.write("/tmp/xl2tpd/xl2tpd.conf", "kept conf\n");
  sb.write("/tmp/ppp/options.l2tp", "kept options\n");
  start(sb, "l2tp_redial");
  EXPECT_EQ(sb.read("/tmp/xl2tpd/xl2tpd.conf").value_or(""), "kept conf\n");
  EXPECT_EQ(sb.read("/tmp/ppp/options.l2tp").value_or(""), "kept options\n");
  // Not created beforehand, unlike the two files above, so its absence shows that the redial wrote
  // no secrets either.
  EXPECT_FALSE(sb.exists("/tmp/ppp/chap-secrets"));
  // n_hdlc is tolerated but not required; any other insmod line, l2tp_ppp included, fails.
  for (const auto &l : sb.journal()) {
    if (l.rfind("insmod ", 0) == 0) {
      EXPECT_EQ(l, "insmod n_hdlc");
    }
  }
  EXPECT_TRUE(sb.journaled("daemon xl2tpd"));
  EXPECT_TRUE(sb.journaled(std::string(kDial) + "lns.example.net"));

  // The boot start through the table writes them.
  Sandbox boot;
  // The server address is already stored here, and the port is set to DHCP, so the static
  // wan_ipaddr of the base settings must not be applied to eth1.
  setup_l2tp(boot, {{"l2tp_use_dhcp", "1"}, {"l2tp_server_ip", "203.0.113.5"}});
  start(boot, "l2tp_boot");
  EXPECT_TRUE(boot.exists("/tmp/xl2tpd/xl2tpd.conf"));
  EXPECT_TRUE(boot.journaled("insmod l2tp_ppp"));
  // With DHCP the port keeps what the lease gave it.
  EXPECT_FALSE(journal_has_prefix(boot, "ifconfig eth1 4163 192.0.2.7"));
}

TEST(PppLinksL2tp, HostileValuesDoNotReachTheFiles) {
  struct Case {
    const char *name;
    KV kv;
    // A start is all or nothing: the daemon, its configuration, the pppd options and the secrets
    // must all be present or all be absent. One flag therefore decides the four checks below.
    bool started;
    const char *user_line;  // of options.l2tp, when written
  } const cases[] = {
      {"user with a newline", {{"ppp_username", "bob\npppoptfile = /tmp/evil"}}, false, ""},
      {"password with a carriage return", {{"ppp_passwd", "pw\rdebug"}}, false, ""},
      {"server name with a newline", {{"l2tp_server_name", "lns\n[lac evil]"}}, false, ""},
      // Quoted as one pppd word; the server name reaches the dial command as
      // one argument.
      {"user breaking the quote", {{"ppp_username", "x' connect 'touch /tmp/pwned"}}, true,
       "user 'x\\' connect \\'touch /tmp/pwned'"},
      {"server name with shell text", {{"l2tp_server_name", "lns$(reboot)"}}, true,
       "user 'alice'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    setup_l2tp(sb, c.kv);
    start(sb, "wan_boot");
    EXPECT_EQ(sb.journaled("daemon xl2tpd"), c.started);
    EXPECT_EQ(sb.exists("/tmp/xl2tpd/xl2tpd.conf"), c.started);
    EXPECT_EQ(sb.exists("/tmp/ppp/options.l2tp"), c.started);
    EXPECT_EQ(sb.exists("/tmp/ppp/chap-secrets"), c.started);
    // The dial is journaled as "run" with separate words; a "shell " line would mean that a
    // command string, possibly holding one of these values, had gone to a shell.
    EXPECT_FALSE(journal_has_prefix(sb, "shell "));
    if (c.started) {
      auto options = sb.read("/tmp/ppp/options.l2tp");
      ASSERT_TRUE(options);
      auto lines = testsupport::lines_of(*options);
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.user_line), lines.end()) << *options;
      if (have_pppd()) {
        EXPECT_EQ(pppd_complaints(*options), "");
      }
      auto conf = sb.read("/tmp/xl2tpd/xl2tpd.conf").value_or("");
      auto conf_lines = testsupport::lines_of(conf);
      // Counts the lines that open a section: [global] and the one [lac ...]. A value that managed
      // to start a new line with a bracket would raise the count to three.
      EXPECT_EQ(std::count_if(conf_lines.begin(), conf_lines.end(),
                              [](const std::string &l) { return l.rfind("[", 0) == 0; }),
                2);
    } else {
      // A refusal has to leave a trace in the log, not just a link that never comes up.
      EXPECT_TRUE(journal_has_prefix(sb, "log "));
    }
    EXPECT_TRUE(sb.journaled("bridge stp br0 off"));
  }
  // The name as a single word of the dial command.
  Sandbox sb;
  // This name has no entry in the hosts file that setup_l2tp writes, yet the start is expected to
  // go on and dial.
  setup_l2tp(sb, {{"l2tp_server_name", "lns$(reboot)"}});
  start(sb, "wan_boot");
  // The journal quotes a word that holds shell characters, which is why lns.example.net appears
  // bare in the other tests and this name in quotes. The quotes show that $(reboot) stayed literal
  // text within one argument.
  EXPECT_TRUE(sb.journaled(std::string(kDial) + "'lns$(reboot)'"));
}
