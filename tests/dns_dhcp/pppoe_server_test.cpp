// The PPPoE access concentrator through the real service binary in a
// sandbox root: the session options (checked with Debian's pppd), the
// local secrets, the RADIUS files, the daemon's command line, and the
// session scripts run by the real /bin/sh with a peer's environment
// (hostile names among them) keeping the peer table and the totals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/pppd_check.h"
#include "tests/support/sandbox.h"

using testsupport::RunResult;
using testsupport::has_line;
using testsupport::Sandbox;
using testsupport::file_mode;

namespace {

using KV = std::vector<std::pair<std::string, std::string>>;

// A server on br0 with a pool, local users, the LAN and one DNS server.
void server(Sandbox &sb, const KV &kv) {
  sb.add_interface("eth0", "02:00:00:00:00:01");
  sb.set({{"pppoeserver_enabled", "1"},
          {"pppoeserver_interface", "br0"},
          {"lan_ipaddr", "192.168.1.1"},
          {"lan_netmask", "255.255.255.0"},
          {"pppoeserver_pool", "192.168.2.100"},
          {"pppoeserver_clcount", "10"},
          {"pppoeserver_sessionlimit", "2"},
          {"pppoeserver_mtu", "1492"},
          {"pppoeserver_mru", "1492"},
          {"pppoeserver_lcpechoint", "10"},
          {"pppoeserver_lcpechofail", "5"},
          {"pppoeserver_idle", "600"},
          {"wan_dns", "198.51.100.53"},
          {"pppoeserver_chaps", "alice>s3cret>0.0.0.0>on"}});
  // Set last, so a case replaces a base value by naming the same key, as LocalUsers does with
  // pppoeserver_chaps, and keeps the others.
  sb.set(kv);
}

}  // namespace

TEST(PppoeServer, OptionsSecretsAndDaemon) {
  struct Case {
    const char *name;
    KV kv;
    // Compared as whole lines, not as substrings: "lzs" may stand in lacks while "nolzs" stands in
    // has.
    std::vector<std::string> has, lacks;
    const char *daemon;
  } const cases[] = {
      {"on the LAN bridge",
       {},
       // Compression and encryption settings unset: all off.
       {"proxyarp", "ktune", "ms-dns 198.51.100.53", "mtu 1492", "idle 600", "nobsdcomp",
        "nodeflate", "nolzs", "nomppc", "nomppe", "chap-secrets /tmp/pppoeserver/chap-secrets"},
       {"noktune", "bsdcomp 12", "deflate 12", "lzs", "mppc"},
       "daemon pppoe-server -k -I br0 -L 192.168.1.1 -i -x 2 -N 10 -R 192.168.2.100 -X "
       "/var/run/pppoeserver.pid -O /tmp/pppoeserver/pppoe-server-options"},
      {"on another port, its own address",
       {{"pppoeserver_interface", "eth2"}, {"eth2_ipaddr", "10.9.0.1"},
        {"pppoeserver_encryption", "1"}, {"pppoeserver_bsdcomp", "1"}},
       {"noktune", "require-mppe-128", "bsdcomp 12"},
       {"proxyarp", "ktune"},
       "daemon pppoe-server -k -I eth2 -L 10.9.0.1 -i -x 2 -N 10 -R 192.168.2.100 -X "
       "/var/run/pppoeserver.pid -O /tmp/pppoeserver/pppoe-server-options"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case, so files and journal lines of the previous start can't satisfy
    // this one's checks.
    Sandbox sb;
    server(sb, c.kv);
    RunResult r = sb.service({"pppoeserver", "start"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto o = sb.read("/tmp/pppoeserver/pppoe-server-options");
    // Stops the test here when no options file was written, because the checks below dereference
    // o.
    ASSERT_TRUE(o);
    for (const auto &l : c.has) EXPECT_TRUE(has_line(*o, l)) << l << "\n" << *o;
    for (const auto &l : c.lacks) EXPECT_FALSE(has_line(*o, l)) << l;
    EXPECT_TRUE(sb.journaled(c.daemon));
    EXPECT_EQ(file_mode(sb.path("/tmp/pppoeserver")), "700");
    // Both files must be readable by their owner alone; chap-secrets holds the passwords in clear
    // text.
    for (const char *f : {"/tmp/pppoeserver/pppoe-server-options", "/tmp/pppoeserver/chap-secrets"})
      EXPECT_EQ(file_mode(sb.path(f)), "600") << f;
    for (const char *f : {"/tmp/pppoeserver/ip-up.sh", "/tmp/pppoeserver/ip-down.sh"})
      EXPECT_EQ(file_mode(sb.path(f)), "700") << f;
    // No generic rule for every PPP interface (the WAN may be one).
    for (const auto &l : sb.journal()) EXPECT_EQ(l.find("ppp+"), std::string::npos) << l;
    // Only an extra check: on a machine without pppd the line checks above still decide the case.
    if (testsupport::have_pppd()) {
      // lzs/nolzs, mppc/nomppc and the secrets-file switch are the router's
      // pppd's own.
      std::string kept;
      for (const auto &l : testsupport::lines_of(*o))
        if (l != "nolzs" && l != "lzs" && l.rfind("chap-secrets ", 0) != 0) kept += l + "\n";
      // An empty string means that pppd had nothing to say against the remaining options.
      EXPECT_EQ(testsupport::pppd_complaints(kept), "");
    }
  }
}

TEST(PppoeServer, LocalUsers) {
  struct Case {
    const char *chaps, *want;
  } const cases[] = {
      {"alice>s3cret>0.0.0.0>on", "\"alice\" * \"s3cret\" *\n"},
      {"alice>s3cret>0.0.0.0>off", ""},
      {"bob>pw>192.168.2.120 alice>s3cret>0.0.0.0>on", "\"alice\" * \"s3cret\" *\n"},
      {"bob>pw>192.168.2.120>on alice>s\"q>0.0.0.0>on",
       "\"bob\" * \"pw\" 192.168.2.120\n\"alice\" * \"s\\\"q\" *\n"},
      {"eve>pw>not-an-address>on", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.chaps);
    Sandbox sb;
    server(sb, {{"pppoeserver_chaps", c.chaps}});
    ASSERT_EQ(sb.service({"pppoeserver", "start"}).status, 0);
    // "absent" tells a missing file from an empty one: the cases that want "" require the file to
    // be there with no users in it.
    EXPECT_EQ(sb.read("/tmp/pppoeserver/chap-secrets").value_or("absent"), c.want);
  }
}

TEST(PppoeServer, RadiusFiles) {
  // The part of radiusclient.conf that no setting of these cases changes; the authserver and
  // acctserver lines follow it. The file is compared whole, so an added or reordered line fails
  // the test.
  const std::string head =
      "auth_order\tradius\nlogin_tries\t4\nlogin_timeout\t60\nnologin\t/etc/nologin\n"
      "issue\t/etc/issue\nservers\t/tmp/pppoeserver/radius/servers\ndictionary\t/etc/dictionary\n"
      "login_radius\t/usr/local/sbin/login.radius\nseqfile\t/var/run/radius.seq\n"
      "mapfile\t/etc/port-id-map\ndefault_realm\nradius_timeout\t10\nradius_retries\t3\n"
      "login_local\t/bin/login\n";
  struct Case {
    const char *name;
    KV kv;
    // The complete expected files. With a backup, conf lists both servers on one line, separated
    // by a comma, while servers has one "address key" line for each.
    std::string conf, servers;
  } const cases[] = {
      {"backup 0.0.0.0: one server",
       {{"pppoeserver_authserverip_backup", "0.0.0.0"}},
       head + "authserver 192.0.2.5:1812\nacctserver 192.0.2.5:1813\n", "192.0.2.5 k3y\n"},
      {"with a backup",
       {{"pppoeserver_authserverip_backup", "192.0.2.6"},
        {"pppoeserver_authserverport_backup", "1645"},
        {"pppoeserver_acctserverport_backup", "1646"},
        {"pppoeserver_sharedkey_backup", "k4y"}},
       head + "authserver 192.0.2.5:1812, 192.0.2.6:1645\nacctserver 192.0.2.5:1813, 192.0.2.6:1646\n",
       "192.0.2.5 k3y\n192.0.2.6 k4y\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    server(sb, {{"pppoeradius_enabled", "1"},
                {"pppoeserver_authserverip", "192.0.2.5"},
                {"pppoeserver_authserverport", "1812"},
                {"pppoeserver_acctserverport", "1813"},
                {"pppoeserver_sharedkey", "k3y"}});
    sb.set(c.kv);
    ASSERT_EQ(sb.service({"pppoeserver", "start"}).status, 0);
    EXPECT_EQ(sb.read("/tmp/pppoeserver/radius/radiusclient.conf").value_or(""), c.conf);
    EXPECT_EQ(sb.read("/tmp/pppoeserver/radius/servers").value_or(""), c.servers);
    EXPECT_EQ(file_mode(sb.path("/tmp/pppoeserver/radius")), "700");
    EXPECT_EQ(file_mode(sb.path("/tmp/pppoeserver/radius/servers")), "600");
    auto o = sb.read("/tmp/pppoeserver/pppoe-server-options").value_or("");
    EXPECT_TRUE(has_line(o, "plugin radius.so"));
    // The base settings still contain alice, but with RADIUS on the local users are not written
    // out.
    EXPECT_FALSE(sb.exists("/tmp/pppoeserver/chap-secrets"));
  }
  // A shared key with a blank would become a second word of the servers file.
  Sandbox sb;
  server(sb, {{"pppoeradius_enabled", "1"}, {"pppoeserver_authserverip", "192.0.2.5"},
              {"pppoeserver_authserverport", "1812"}, {"pppoeserver_acctserverport", "1813"},
              {"pppoeserver_sharedkey", "k3y 192.0.2.66"}});
  // The start reports success even though it refuses the key, so only the absent servers file and
  // the absent daemon line show the refusal.
  ASSERT_EQ(sb.service({"pppoeserver", "start"}).status, 0);
  EXPECT_FALSE(sb.exists("/tmp/pppoeserver/radius/servers"));
  EXPECT_TRUE(sb.journal_starting("daemon pppoe-server").empty());
}

TEST(PppoeServer, SessionScriptsKeepTheTables) {
#ifdef ROUTER_CROSS_TEST
  GTEST_SKIP() << "the session scripts start the target's service program directly, which only "
                  "the emulator can run";
#endif
  Sandbox sb;
  server(sb, {{"filter", "on"}});
  ASSERT_EQ(sb.service({"pppoeserver", "start"}).status, 0);
  // A stand-in iptables records what the scripts ask of it.
  std::string stub = sb.path("/stub");
  mkdir(stub.c_str(), 0755);
  // Appends, so the one log holds the calls of ip-up.sh and ip-down.sh together. The log's path
  // comes through the environment that run_script sets.
  sb.write("/stub/iptables", "#!/bin/sh\necho \"iptables $*\" >> \"$STUB_LOG\"\n");
  chmod((stub + "/iptables").c_str(), 0755);
  // The columns are seconds, bytes sent, bytes received and name, parted by two tabs. alice2 is
  // there to catch a script that looks for "alice" as a mere part of a line.
  sb.write("/tmp/pppoe_peer.db", "100\t\t10\t\t20\t\talice\n7\t\t1\t\t2\t\talice2\n");
  sb.write("/tmp/pppoe_uptime", "alice 5\nalice2 6\n");
  auto run_script = [&](const char *script, const std::string &peer, const std::string &pid,
                        const char *contime) {
    testsupport::Env env = {{"PATH", stub + ":/usr/bin:/bin"},
                            {"STUB_LOG", sb.path("/stub/log")},
                            {"PEERNAME", peer},
                            {"PPPD_PID", pid},
                            {"CONNECT_TIME", contime},
                            {"BYTES_SENT", "5"},
                            {"BYTES_RCVD", "6"}};
    // The arguments have pppd's order: interface, tty device, speed, local address, remote
    // address.
    return sb.run({"/bin/sh", sb.path(std::string("/tmp/pppoeserver/") + script), "ppp1", "/dev/x",
                   "0", "192.168.2.1", "192.168.2.100"},
                  env);
  };
  // No connect time yet, since it is known only when the session ends.
  ASSERT_EQ(run_script("ip-up.sh", "alice", "4242", "").status, 0);
  // The columns are PPPD_PID, interface, the remote address (the script's fifth argument) and the
  // peer name.
  EXPECT_EQ(sb.read("/tmp/pppoe_connected").value_or(""), "4242\tppp1\t192.168.2.100\talice\n");
  ASSERT_EQ(run_script("ip-down.sh", "alice", "4242", "50").status, 0);
  EXPECT_EQ(sb.read("/tmp/pppoe_connected").value_or(""), "");
  // 100 + 50 seconds; the other peer, whose name holds this one, is kept.
  EXPECT_EQ(sb.read("/tmp/pppoe_peer.db").value_or(""),
            "7\t\t1\t\t2\t\talice2\n150\t\t15\t\t26\t\talice\n");
  // After the session only alice's line is gone; the match is on the whole name here as well.
  EXPECT_EQ(sb.read("/tmp/pppoe_uptime").value_or(""), "alice2 6\n");
  auto log = sb.read("/stub/log").value_or("");
  EXPECT_NE(log.find("iptables -I INPUT -i ppp1 -j ACCEPT"), std::string::npos) << log;
  EXPECT_NE(log.find("iptables -D FORWARD -o ppp1 -j ACCEPT"), std::string::npos) << log;

  // Hostile peer names run nothing and change no table.
  for (const char *peer : {"$(touch /tmp/pwned)", "a;touch /tmp/pwned", "x\ty", "line\nbreak",
                           "alice2 ", "`touch /tmp/pwned`"}) {
    // Among these names, the tab and the line break would add a column or a row to the tables, and
    // the trailing blank in "alice2 " would hit an existing peer if it were trimmed.
    SCOPED_TRACE(peer);
    auto before = sb.read("/tmp/pppoe_peer.db").value_or("");
    // The exit status is not checked: a script may fail or succeed on such a name, as long as the
    // tables stay the same.
    run_script("ip-up.sh", peer, "4243", "");
    run_script("ip-down.sh", peer, "4243", "9");
    EXPECT_EQ(sb.read("/tmp/pppoe_peer.db").value_or(""), before);
    EXPECT_EQ(sb.read("/tmp/pppoe_connected").value_or(""), "");
    // The names use an absolute path, so an executed command would leave its file in the host's
    // /tmp; the next line looks in the sandbox's own /tmp as well.
    EXPECT_NE(access("/tmp/pwned", F_OK), 0);
    EXPECT_FALSE(sb.exists("/tmp/pwned"));
  }
}

// A server stop hangs up every session at once: their scripts run side by
// side, and none may lose another's line in the tables.
TEST(PppoeServer, SessionsEndingTogetherKeepEveryLine) {
#ifdef ROUTER_CROSS_TEST
  GTEST_SKIP() << "the session scripts start the target's service program directly, which only "
                  "the emulator can run";
#endif
  Sandbox sb;
  server(sb, {});
  ASSERT_EQ(sb.service({"pppoeserver", "start"}).status, 0);
  std::string stub = sb.path("/stub");
  mkdir(stub.c_str(), 0755);
  sb.write("/stub/iptables", "#!/bin/sh\n");
  chmod((stub + "/iptables").c_str(), 0755);
  constexpr int kPeers = 24;
  // Every peer's script in the background, then wait for all of them.
  auto together = [&](const char *script, const char *contime) {
    // Each background job is a copy of the shell with the value i had at its start, so the later
    // increment doesn't change its name or pid. A bare wait returns 0 whatever the jobs returned;
    // a failed script therefore shows in the tables, not in the status.
    std::string line = "i=0; while [ $i -lt " + std::to_string(kPeers) +
                       " ]; do PEERNAME=peer$i PPPD_PID=$((1000 + i)) sh \"$SCRIPT\" ppp$i /dev/x 0 "
                       "192.168.2.1 192.168.2.$((100 + i)) & i=$((i + 1)); done; wait";
    return sb.run({"/bin/sh", "-c", line},
                  {{"PATH", stub + ":/usr/bin:/bin"},
                   {"SCRIPT", sb.path(std::string("/tmp/pppoeserver/") + script)},
                   {"CONNECT_TIME", contime},
                   {"BYTES_SENT", "5"},
                   {"BYTES_RCVD", "6"}});
  };
  ASSERT_EQ(together("ip-up.sh", "").status, 0);
  auto connected = testsupport::lines_of(sb.read("/tmp/pppoe_connected").value_or(""));
  EXPECT_EQ(connected.size(), size_t(kPeers));
  ASSERT_EQ(together("ip-down.sh", "30").status, 0);
  // The file must still exist and be empty: a line left over means that one script wrote back a
  // table it had read before another's removal.
  EXPECT_EQ(sb.read("/tmp/pppoe_connected").value_or("absent"), "");
  auto totals = testsupport::lines_of(sb.read("/tmp/pppoe_peer.db").value_or(""));
  // The exact count rules out doubled lines; the loop below then finds each peer's line.
  ASSERT_EQ(totals.size(), size_t(kPeers));
  for (int i = 0; i < kPeers; i++) {
    std::string want = "30\t\t5\t\t6\t\tpeer" + std::to_string(i);
    bool found = false;
    // Searches the whole table, because the order of the lines depends on which script finished
    // first.
    for (const auto &l : totals) found = found || l == want;
    EXPECT_TRUE(found) << want;
  }
}

TEST(PppoeServer, StopSavesTheTotals) {
  Sandbox sb;
  server(sb, {{"jffs_mounted", "1"}});
  ASSERT_EQ(sb.service({"pppoeserver", "start"}).status, 0);
  // Written after the start, as if sessions had ended while the server ran; the stop has to pick
  // up this live file.
  sb.write("/tmp/pppoe_peer.db", "1\t\t2\t\t3\t\tbob\n");
  ASSERT_EQ(sb.service({"pppoeserver", "stop"}).status, 0);
  EXPECT_EQ(sb.read("/jffs/etc/pppoeserver/pppoe_peer.db").value_or(""), "1\t\t2\t\t3\t\tbob\n");
  EXPECT_FALSE(sb.exists("/tmp/pppoeserver/ip-up.sh"));
  // The next start brings them back.
  sb.remove("/tmp/pppoe_peer.db");
  ASSERT_EQ(sb.service({"pppoeserver", "start"}).status, 0);
  EXPECT_EQ(sb.read("/tmp/pppoe_peer.db").value_or(""), "1\t\t2\t\t3\t\tbob\n");
  // A start with no server running (it died: the stop saves nothing) keeps
  // the live totals, newer than the saved ones.
  Sandbox died;
  // Never started in this sandbox, so the stop finds no server. The saved row (1, 2, 3) and the
  // live row (9, 8, 7) differ in every number, which shows which one survived.
  server(died, {{"jffs_mounted", "1"}});
  died.write("/jffs/etc/pppoeserver/pppoe_peer.db", "1\t\t2\t\t3\t\tbob\n");
  died.write("/tmp/pppoe_peer.db", "9\t\t8\t\t7\t\tbob\n");
  ASSERT_EQ(died.service({"pppoeserver", "stop"}).status, 0);
  ASSERT_EQ(died.service({"pppoeserver", "start"}).status, 0);
  EXPECT_EQ(died.read("/tmp/pppoe_peer.db").value_or(""), "9\t\t8\t\t7\t\tbob\n");
  // Off: nothing at all.
  Sandbox off;
  server(off, {{"pppoeserver_enabled", "0"}});
  ASSERT_EQ(off.service({"pppoeserver", "start"}).status, 0);
  // Not even the directory is made, though the start reports success.
  EXPECT_FALSE(off.exists("/tmp/pppoeserver"));
}
