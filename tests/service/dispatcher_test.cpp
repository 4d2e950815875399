// The dispatcher through the real binary in a sandbox root: usage listing,
// not-found cases, the change check, restarts, shutdown and companions.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "helpers.h"
#include "tests/support/store_faults.h"
#include "service/service.h"

namespace {

using namespace svctest;




TEST(ServiceUsage, ListingMatchesGoldenFile) {
  // The golden file's head names the program "service"; a run names it as
  // it was called.
  std::string golden = read_text(std::string(TEST_DATA_DIR) + "/service/golden/usage.txt");
  ASSERT_EQ(golden.rfind("service ", 0), 0u);
  std::string want = std::string(SERVICE_BIN) + golden.substr(strlen("service"));
  Sandbox sb;
  for (const Lines &args : {Lines{}, Lines{"lan"}, Lines{"start"}}) {
    auto r = sb.service(args);
    EXPECT_EQ(r.status, 255) << args.size();
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
  }
}

TEST(ServiceUsage, TabRuleAndRestartColumn) {
  Lines out = lines_of(Sandbox().service({}).out);
  EXPECT_TRUE(has(out, "\tdnsmasq\t\t\t[start] [stop] [restart] (native) "));
  EXPECT_TRUE(has(out, "\tconntrack\t\t[start] [stop] [restart] (emulated) "));
  EXPECT_TRUE(has(out, "\tchilli\t\t\t[start] [stop] [restart] (native) "));
  EXPECT_TRUE(has(out, "\t3g\t\t\t[stop] "));
  EXPECT_TRUE(has(out, "\trestarthostapd_ifneeded\t[start] "));
  EXPECT_TRUE(has(out, "\tdhcp6c_state\t\t[main]"));
  EXPECT_TRUE(has(out, "\tdhcpc\t\t\t[stop] "));
  EXPECT_TRUE(has(out, "\tdhcpc\t\t\t[main]"));
}

TEST(ServiceDispatch, NotFoundAndExitStatuses) {
  struct Case {
    Lines args;
    int status;
    std::string err;
    std::string debug;  // a debug line that must be there ("" none)
  } cases[] = {
      {{"nosuch", "start"}, 255, "method nosuch not found\n", "function start_nosuch not found"},
      {{"Lan", "stop"}, 255, "method Lan not found\n", "function stop_Lan not found"},
      {{"ntpc", "start"}, 255, "", "function start_ntpc not found"},
      {{"ntpc", "restart"}, 255, "", "function restart_ntpc not found"},
      {{"ipfmt", "start"}, 255, "", "function start_ipfmt not found"},
      {{"devinit", "main"}, 255, "", "function main_devinit not found"},
      {{"lan", "reload"}, 255, "", "function reload_lan not found"},
      {{"ntpc", "stop"}, 0, "", "call stop for ntpc"},
      {{"conntrack", "stop", "-f"}, 0, "", "call stop for conntrack"},
      {{"restart_dns", "main"}, 0, "", "call main for restart_dns"},
      {{"shutdown"}, 0, "", "call service for shutdown"},
      {{"shutdown", "now", "-f"}, 0, "", ""},
  };
  for (const auto &c : cases) {
    Sandbox sb;
    auto r = sb.service(c.args);
    std::string what = c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(r.out, "") << what;
    Lines dbg = sb.debug_lines();
    ASSERT_FALSE(dbg.empty()) << what;
    EXPECT_EQ(dbg[0], "call service for " + c.args[0]) << what;
    if (!c.debug.empty()) {
      EXPECT_TRUE(has(dbg, c.debug)) << what;
    }
  }
}

// wol has a deps list and a proc name, and its start is built here, so the
// journal shows whether the start ran.
TEST(ServiceChangeCheck, WolStartsOnChangeDeathOrForce) {
  Sandbox sb;
  auto started = [&](const Lines &args) {
    clear(sb);
    EXPECT_EQ(sb.service(args).status, 0);
    return count(sb.journal(), "daemon wol") == 1;
  };
  EXPECT_TRUE(started({"wol", "start"}));  // no snapshot yet
  EXPECT_EQ(names(sb), Lines{"wol"});
  EXPECT_FALSE(started({"wol", "start"}));  // unchanged, running
  EXPECT_TRUE(has(sb.debug_lines(), "wol_proc exists, check process"));
  EXPECT_FALSE(started({"wol", "start", "x", "-f"}));  // -f only as the fourth word
  EXPECT_FALSE(started({"wol", "start", "-F"}));
  EXPECT_TRUE(started({"wol", "start", "-f"}));
  EXPECT_EQ(kind(sb.journal(), "kill"), Lines{"kill wol 15"});  // its start stops it first
  sb.set_procs({});  // the daemon died
  EXPECT_TRUE(started({"wol", "start"}));
  EXPECT_TRUE(has(sb.debug_lines(), "process died or is not existing, trigger restart"));
  sb.set("wol_enable", "1");  // a listed key changed
  EXPECT_TRUE(started({"wol", "start"}));
  EXPECT_FALSE(has(sb.debug_lines(), "wol_proc exists, check process"));
  EXPECT_FALSE(started({"wol", "start"}));

  // The stop forgets the snapshot: a start after it runs even while a
  // process of that name is (again) running.
  EXPECT_EQ(sb.service({"wol", "stop"}).status, 0);
  EXPECT_EQ(names(sb), Lines{});
  sb.set_procs({"wol"});
  EXPECT_TRUE(started({"wol", "start"}));
  EXPECT_FALSE(has(sb.debug_lines(), "wol_proc exists, check process"));
}

TEST(ServiceChangeCheck, SshdDebugLines) {
  Sandbox sb;
  const std::string deps =
      "sshd_deps exists, check nvram params sshd_enable http_username http_passwd "
      "sshd_ed25519_host_key sshd_authorized_keys sshd_port sshd_rw sshd_passwd_auth "
      "sshd_forwarding";
  auto run = [&](const Lines &args, const Lines &procs) {
    sb.set_procs(procs);
    clear(sb);
    EXPECT_EQ(sb.service(args).status, 0);
    return sb.debug_lines();
  };
  Lines first = run({"sshd", "start"}, {"dropbear"});
  ASSERT_GE(first.size(), 3u);
  EXPECT_EQ(Lines(first.begin(), first.begin() + 3),
            (Lines{"call service for sshd", "call start for sshd", deps}));
  EXPECT_FALSE(has(first, "sshd_proc exists, check process"));  // changed: no process check

  Lines second = run({"sshd", "start"}, {"dropbear"});
  EXPECT_TRUE(has(second, "sshd_proc exists, check process"));
  EXPECT_FALSE(has(second, "process died or is not existing, trigger restart"));

  Lines dead = run({"sshd", "start"}, {});
  EXPECT_TRUE(has(dead, "process died or is not existing, trigger restart"));

  // Stopped: the snapshot is gone, so the next start is a change again.
  run({"sshd", "stop"}, {"dropbear"});
  EXPECT_TRUE(has(sb.journal(), "kill dropbear 15"));
  Lines after_stop = run({"sshd", "start"}, {"dropbear"});
  EXPECT_TRUE(has(after_stop, deps));
  EXPECT_FALSE(has(after_stop, "sshd_proc exists, check process"));
}

TEST(ServiceRestart, EmulatedAndNative) {
  Sandbox sb;
  // Emulated (wol has no restart of its own): stop, then start, without
  // recording a snapshot.
  sb.set_procs({"wol"});
  EXPECT_EQ(sb.service({"wol", "stop"}).status, 0);
  sb.set_procs({"wol"});
  clear(sb);
  EXPECT_EQ(sb.service({"wol", "restart"}).status, 0);
  EXPECT_TRUE(has(sb.debug_lines(), "call restart for wol"));
  Lines j = sb.journal();
  auto kill_at = std::find(j.begin(), j.end(), "kill wol 15");
  auto start_at = std::find(j.begin(), j.end(), "daemon wol");
  ASSERT_NE(kill_at, j.end());
  ASSERT_NE(start_at, j.end());
  EXPECT_LT(kill_at, start_at);
  clear(sb);
  sb.service({"wol", "start"});  // no snapshot was taken by the restart
  EXPECT_EQ(count(sb.journal(), "daemon wol"), 1);

  // chilli's native restart is its start alone: the daemon is not stopped
  // (an enabled gateway's start only tells it to reread its file).
  sb.set({{"chilli_enable", "1"}, {"chilli_interface", "wlan0"}});
  sb.set_procs({"chilli"});
  sb.write("/tmp/chilli/chilli.conf", "x");
  clear(sb);
  EXPECT_EQ(sb.service({"chilli", "restart"}).status, 0);
  EXPECT_FALSE(has(sb.journal(), "kill chilli 15"));
  EXPECT_TRUE(sb.exists("/tmp/chilli/chilli.conf"));

  // dnsmasq's native restart stops it (and removes its resolver file).
  sb.set_procs({"dnsmasq"});
  sb.write("/tmp/resolv.dnsmasq", "nameserver 192.0.2.1\n");
  clear(sb);
  EXPECT_EQ(sb.service({"dnsmasq", "restart"}).status, 0);
  EXPECT_TRUE(has(sb.journal(), "kill dnsmasq 15"));
  EXPECT_FALSE(sb.exists("/tmp/resolv.dnsmasq"));

  // A no-op stop makes the emulated restart available.
  clear(sb);
  EXPECT_EQ(sb.service({"conntrack", "restart"}).status, 0);
  EXPECT_TRUE(has(sb.debug_lines(), "call restart for conntrack"));
}

TEST(ServiceMain, ArgumentVector) {
  struct Case {
    Lines argv;
    Lines want;
  } cases[] = {
      {{"service", "ipfmt", "main", "a", "b"}, {"ipfmt", "a", "b"}},
      {{"service", "ipfmt", "main"}, {"ipfmt"}},
      {{"service", "ipup", "main", "-f", "x"}, {"ipup", "-f", "x"}},
  };
  for (auto &c : cases) {
    std::vector<char *> argv;
    for (auto &a : c.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    int n = -1;
    char **vec = service_main_argv(c.want[0].c_str(), static_cast<int>(c.argv.size()),
                                   argv.data(), &n);
    ASSERT_EQ(n, static_cast<int>(c.want.size()));
    for (int i = 0; i < n; i++) EXPECT_STREQ(vec[i], c.want[i].c_str());
    EXPECT_EQ(vec[n], nullptr);
  }
}

TEST(ServiceShutdown, StopsInTableOrderSyslogLast) {
  Sandbox sb;
  // Daemons of services spread over the table, listed out of order.
  sb.set_procs({"syslogd", "klogd", "bgpd", "zebra", "watchquagga", "wol", "watchdog", "dropbear",
            "smbd", "ntpclient", "notifier", "httpd", "bpalogin", "dnsmasq", "cron", "pppd"});
  auto r = sb.service({"shutdown"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(kind(sb.journal(), "kill"),
            (Lines{"kill pppd 15", "kill cron 15", "kill dnsmasq 15", "kill bpalogin 15",
                   "kill httpd 15", "kill notifier 15", "kill ntpclient 15", "kill smbd 15",
                   "kill dropbear 15", "kill watchdog 15", "kill wol 15",
                   "kill watchquagga 15", "kill zebra 15", "kill bgpd 15", "kill klogd 15",
                   "kill syslogd 15"}));
  EXPECT_EQ(names(sb), Lines{});
}

TEST(ServiceShutdown, WanBridgesSyslogAndLanGoLastInOrder) {
  Sandbox sb;
  // A DHCP WAN with its client running, a second bridge with one port, the
  // log daemons and a bridged LAN, so that each of the final stops leaves
  // its own journal line; pppd, httpd and zebra/bgpd belong to stops from
  // the start, the middle and the end of the table.
  sb.set({{"wan_proto", "dhcp"},
          {"wan_ifname", "eth2"},
          {"lan_ifname", "br0"},
          {"lan_ifnames", "eth0 eth1"},
          {"bridges", "br1>On>32768>1500"},
          {"bridgesif", "br1>eth3>112"}});
  for (const char *ifname : {"br0", "br1", "eth0", "eth1", "eth2", "eth3"})
    sb.add_interface(ifname, "02:00:00:00:00:01", 1500, 0x1003);
  sb.set_procs({"udhcpc 4242", "syslogd", "klogd", "pppd", "httpd", "zebra", "bgpd"});
  sb.write("/var/run/udhcpc.pid", "4242\n");
  ASSERT_EQ(sb.service({"shutdown"}).status, 0);
  Lines j = sb.journal();

  auto at = [&](const std::string &line) {
    EXPECT_EQ(count(j, line), 1) << line;
    return std::find(j.begin(), j.end(), line) - j.begin();
  };
  // The final stops, in the order they must run. vlantagging's stop runs
  // between wan and bridgesif but is a registered no-op for now, so it
  // leaves nothing to check.
  const Lines last = {
      "ifconfig eth2 0",         // wan: the WAN interface goes down
      "bridge delif br1 eth3",   // bridgesif: ports leave their bridges
      "bridge delbr br1",        // bridging: the extra bridges go
      "kill klogd 15",           // syslog
      "kill syslogd 15",         //
      "ifconfig br0 0",          // lan: the LAN bridge goes down,
      "bridge delif br0 eth0",   //   loses its ports
      "bridge delif br0 eth1",   //
      "bridge delbr br0",        //   and is deleted
  };
  for (size_t i = 1; i < last.size(); ++i)
    EXPECT_LT(at(last[i - 1]), at(last[i])) << last[i - 1] << " before " << last[i];

  // Every daemon stop of the table walk (the DHCP client through dhcpc's
  // own stop) comes before the first of them.
  for (const char *first : {"kill 4242 15", "kill pppd 15", "kill httpd 15",
                            "kill zebra 15", "kill bgpd 15"})
    EXPECT_LT(at(first), at(last[0])) << first;
  EXPECT_EQ(names(sb), Lines{});
}

TEST(ServiceCompanions, RunTheDispatcher) {
  Sandbox sb;
  auto starts = [&](const std::string &prog, const Lines &args) {
    clear(sb);
    EXPECT_EQ(companion(sb, prog, args).status, 0) << prog;
    return count(sb.journal(), "daemon wol");
  };
  EXPECT_EQ(starts("startservice", {"wol"}), 1);
  EXPECT_EQ(starts("startservice", {"wol"}), 0);  // the change check applies
  EXPECT_EQ(starts("startservice", {"wol", "-f"}), 1);
  EXPECT_EQ(starts("startservice_f", {"wol"}), 1);
  EXPECT_EQ(starts("restart", {"wol"}), 1);
  EXPECT_TRUE(has(sb.journal(), "kill wol 15"));
  EXPECT_EQ(starts("stopservice", {"wol"}), 0);
  EXPECT_TRUE(has(sb.journal(), "kill wol 15"));
  EXPECT_EQ(names(sb), Lines{});

  auto r = companion(sb, "stopservice", {"nosuch"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "method nosuch not found\n");
  EXPECT_EQ(companion(sb, "restart", {"ntpc"}).status, 255);
  for (const char *prog : {"startservice", "startservice_f", "stopservice", "restart"})
    EXPECT_EQ(companion(sb, prog, {}).status, 255) << prog;
}

// A store that cannot be read answers every key as unset: no operation
// runs on it (logged, exit status 1), so no rule set, file or daemon is
// built from empty settings and nothing running is touched.
TEST(ServiceStore, UnreadableStoreRunsNothing) {
  using testsupport::StoreFault;
  const std::vector<Lines> runs = {
      {"firewall", "start"}, {"dnsmasq", "restart"}, {"lan", "start"}, {"wol", "start", "-f"},
      {"firewall", "stop"},  {"dhcpc", "main"},      {"shutdown"},
  };
  for (StoreFault f :
       {StoreFault::ReadersTaken, StoreFault::DirectoryIsFile, StoreFault::DataDamaged}) {
    SCOPED_TRACE(testsupport::store_fault_name(f));
    Sandbox sb;
    sb.set({{"lan_ifname", "br0"}, {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
            {"lan_proto", "dhcp"}, {"dnsmasq_enable", "1"}, {"wan_proto", "disabled"}});
    sb.set_procs({"dnsmasq", "wol"});
    {
      testsupport::BrokenStore broken(sb.root(), f);
      ASSERT_EQ(broken.why, "");
      const Lines files = testsupport::tree_of(sb.path("/tmp"));
      auto refused = [&](const testsupport::RunResult &r, const std::string &what) {
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.err, what + " not run: the settings cannot be read\n");
        Lines j = sb.journal();
        EXPECT_EQ(effects(j), Lines{}) << what;
        std::string told = "log service '" + what + " not run: the settings cannot be read (";
        EXPECT_TRUE(std::any_of(j.begin(), j.end(), [&](auto &l) { return l.rfind(told, 0) == 0; }))
            << what;
        EXPECT_EQ(testsupport::tree_of(sb.path("/tmp")), files) << what;
        clear(sb);
      };
      clear(sb);
      for (const auto &args : runs) {
        std::string what = args[0] + (args.size() > 1 ? " " + args[1] : "");
        refused(sb.service(args), what);
      }
      refused(companion(sb, "startservices", {}), "startservices");
      refused(companion(sb, "rc", {"dhcpc", "bound"}), "rc");
      EXPECT_EQ(names(sb), (Lines{"dnsmasq", "wol"}));
    }
    // Mended, the same start builds and runs.
    auto r = sb.service({"firewall", "start"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(effects(sb.journal()), Lines{});
  }
}

TEST(ServiceCrash, LabelNamesTheService) {
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);  // no core file from the deliberate crash
  Sandbox sb;
  auto r = sb.service({"crashtest", "start"});
  EXPECT_EQ(r.status, 128 + SIGSEGV);
  EXPECT_NE(r.err.find("SIGSEGV"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("crashtest"), std::string::npos) << r.err;
}

}  // namespace
