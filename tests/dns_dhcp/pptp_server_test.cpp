// The PPTP server through the real service binary in a sandbox root: its
// configuration, the PPP options (checked with Debian's pppd), the RADIUS
// files, the command front end; and the session scripts run by the real
// /bin/sh in a mount namespace of their own (a private /tmp), with pppd's
// environment and hostile peer names, keeping the tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/netns.h"
#include "tests/support/pppd_check.h"
#include "tests/support/sandbox.h"

using testsupport::RunResult;
using testsupport::has_line;
using testsupport::Sandbox;
using testsupport::file_mode;

namespace {

using KV = std::vector<std::pair<std::string, std::string>>;

void server(Sandbox &sb, const KV &kv) {
  sb.set({{"pptpd_enable", "1"},
          {"pptpd_conn", "5"},
          {"pptpd_lip", "192.168.0.1"},
          {"pptpd_rip", "192.168.0.200-210"},
          {"pptpd_mtu", "1436"},
          {"pptpd_mru", "1436"},
          {"pptpd_auth", "alice * s3cret *"},
          {"lan_ipaddr", "192.168.1.1"},
          {"lan_netmask", "255.255.255.0"},
          {"lan_ifname", "br0"},
          {"wan_dns", "198.51.100.53"}});
  sb.set(kv);
}

}  // namespace

TEST(PptpServer, FilesAndDaemon) {
  struct Case {
    const char *name;
    KV kv;
    std::vector<std::string> has, lacks;
  } const cases[] = {
      {"upstream DNS, MPPE offered",
       {{"pptpd_dns1", "192.0.2.53"}},
       {"mppe stateless", "ms-dns 198.51.100.53", "ms-dns 192.0.2.53", "mtu 1436"},
       {"ms-dns 192.168.1.1"}},
      {"the router's DNS server, MPPE forced, IPv6",
       {{"dnsmasq_enable", "1"}, {"pptpd_forcemppe", "1"}, {"ipv6_enable", "1"}},
       {"mppe required,stateless,no40,no56", "ms-dns 192.168.1.1", "+ipv6"},
       {"ms-dns 198.51.100.53"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    server(sb, c.kv);
    ASSERT_EQ(sb.service({"pptpd", "start"}).status, 0);
    auto o = sb.read("/tmp/pptpd/options.pptpd").value_or("");
    for (const auto &l : c.has) EXPECT_TRUE(has_line(o, l)) << l << "\n" << o;
    for (const auto &l : c.lacks) EXPECT_FALSE(has_line(o, l)) << l;
    EXPECT_EQ(sb.read("/tmp/pptpd/pptpd.conf").value_or(""),
              "connections 5\nlocalip 192.168.0.1\nremoteip 192.168.0.200-210\n");
    EXPECT_EQ(sb.read("/tmp/pptpd/chap-secrets").value_or(""), "alice * s3cret *\n");
    EXPECT_EQ(file_mode(sb.path("/tmp/pptpd")), "700");
    EXPECT_EQ(file_mode(sb.path("/tmp/pptpd/chap-secrets")), "600");
    EXPECT_TRUE(sb.journaled("daemon pptpd -c /tmp/pptpd/pptpd.conf -o /tmp/pptpd/options.pptpd"));
    // Wake-on-LAN from the tunnel goes to the LAN's broadcast address.
    for (const char *s : {"/tmp/pptpd/ip-up", "/tmp/pptpd/ip-down"})
      EXPECT_NE(sb.read(s).value_or("").find("--sport 9 -j DNAT --to-destination 192.168.1.255\n"),
                std::string::npos)
          << s;
    if (testsupport::have_pppd()) {
      // The MPPE flags, mppc, the secrets-file switch and ms-ignore-domain
      // are the router's pppd's own.
      std::string kept;
      for (const auto &l : testsupport::lines_of(o))
        if (l.rfind("mppe ", 0) != 0 && l != "mppc" && l.rfind("chap-secrets ", 0) != 0 &&
            l != "ms-ignore-domain")
          kept += l + "\n";
      EXPECT_EQ(testsupport::pppd_complaints(kept), "");
    }
  }
}

TEST(PptpServer, RadiusFrontEndAndRefusals) {
  {
    SCOPED_TRACE("RADIUS without a port setting names the service");
    Sandbox sb;
    server(sb, {{"pptpd_radius", "1"}, {"pptpd_radserver", "192.0.2.5"}, {"pptpd_radpass", "k3y"}});
    ASSERT_EQ(sb.service({"pptpd", "start"}).status, 0);
    auto c = sb.read("/tmp/pptpd/radius/radiusclient.conf").value_or("");
    EXPECT_TRUE(has_line(c, "authserver 192.0.2.5:radius")) << c;
    EXPECT_EQ(c.find("acctserver"), std::string::npos);
    EXPECT_EQ(sb.read("/tmp/pptpd/radius/servers").value_or(""), "192.0.2.5\tk3y\n");
    EXPECT_EQ(file_mode(sb.path("/tmp/pptpd/radius/servers")), "600");
  }
  struct Case {
    const char *arg;
    int status;
    bool started;
  } const front[] = {{"restart", 0, true}, {"start", 0, true}, {"status", 22, false}, {"", 22, false}};
  for (const auto &c : front) {
    SCOPED_TRACE(c.arg);
    Sandbox sb;
    server(sb, {});
    RunResult r = sb.service({"pptpd", "main", c.arg});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(!sb.journal_starting("daemon pptpd").empty(), c.started);
    if (c.status == 22) {
      EXPECT_NE(r.err.find("usage: poptop [start|stop|restart]"), std::string::npos);
    }
  }
  {
    SCOPED_TRACE("an address list with a second line starts nothing");
    Sandbox sb;
    server(sb, {{"pptpd_rip", "192.168.0.200-210\nlogwtmp"}});
    ASSERT_EQ(sb.service({"pptpd", "start"}).status, 0);
    EXPECT_TRUE(sb.journal_starting("daemon pptpd").empty());
  }
}

TEST(PptpServer, SessionScriptsKeepTheTables) {
  std::string why = testsupport::namespaces_unavailable({"-m"});
  if (!why.empty()) GTEST_SKIP() << why;
  Sandbox sb;
  server(sb, {});
  ASSERT_EQ(sb.service({"pptpd", "start"}).status, 0);
  // In a mount namespace with /tmp of its own: stand-ins for iptables and
  // startservice, the totals file, then one session's ip-up and ip-down.
  auto session = [&](const std::string &peer,
                     const std::string &db = "alice 100 10 20\nalice2 7 1 2\n") {
    std::string line =
        "UP=$(cat \"$UP_FILE\"); DOWN=$(cat \"$DOWN_FILE\"); mount -t tmpfs t /tmp || exit 3\n"
        "mkdir /tmp/stub && printf '#!/bin/sh\\n' > /tmp/stub/iptables && "
        "cp /tmp/stub/iptables /tmp/stub/startservice && chmod 755 /tmp/stub/*\n"
        "printf '%s\\n' \"$UP\" > /tmp/up; printf '%s\\n' \"$DOWN\" > /tmp/down\n"
        "printf '%s' \"$DB\" > /tmp/pptp_peer.db\n"
        "PATH=/tmp/stub:$PATH; export PATH\n"
        "sh /tmp/up ppp1 /dev/pts/1 0 192.168.0.1 192.168.0.200 203.0.113.7 && cat /tmp/pptp_connected\n"
        "echo ---\n"
        "sh /tmp/down ppp1 /dev/pts/1 0 192.168.0.1 192.168.0.200 203.0.113.7; cat /tmp/pptp_connected\n"
        "echo ---\ncat /tmp/pptp_peer.db; ls /tmp\n";
    return testsupport::run_in_namespaces(
        {"-m"}, line,
        {{"UP_FILE", sb.path("/tmp/pptpd/ip-up")},
         {"DOWN_FILE", sb.path("/tmp/pptpd/ip-down")},
         {"DB", db},
         {"PEERNAME", peer},
         {"PPPD_PID", "4242"},
         {"CONNECT_TIME", "50"},
         {"BYTES_SENT", "2048"},
         {"BYTES_RCVD", "4096"}});
  };
  RunResult r = session("alice");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("4242 ppp1 192.168.0.200 203.0.113.7 alice\n---\n---\n"), std::string::npos)
      << r.out;
  // 100 + 50 s, 10 + 2 KB, 20 + 4 KB; alice2 (which holds the name) kept.
  EXPECT_NE(r.out.find("---\nalice2 7 1 2\nalice 150 12 24\n"), std::string::npos) << r.out;
  r = session("bob");
  EXPECT_NE(r.out.find("bob 50 2 4\n"), std::string::npos) << r.out;
  // Names are compared as text: "007" is not the user "7" (nor "7.0").
  r = session("007", "7 100 10 20\n7.0 5 5 5\n");
  EXPECT_NE(r.out.find("---\n7 100 10 20\n7.0 5 5 5\n007 50 2 4\n"), std::string::npos) << r.out;
  for (const char *peer : {"$(touch /tmp/pwned)", "a;touch /tmp/pwned", "x y", "line\nbreak",
                           "`touch /tmp/pwned`", "alice' '0"}) {
    SCOPED_TRACE(peer);
    r = session(peer);
    EXPECT_EQ(r.out.find("pwned"), std::string::npos) << r.out;
    if (std::string(peer).find_first_of(" \n") != std::string::npos) {
      // Kept out of the tables: the totals are as they were.
      EXPECT_NE(r.out.find("---\nalice 100 10 20\nalice2 7 1 2\n"), std::string::npos) << r.out;
    }
  }
}
