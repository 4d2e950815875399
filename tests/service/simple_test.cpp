// The simple daemon starts and stops and the stop helper, in a sandbox
// root (simulated process table, journal).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "helpers.h"

namespace {

using namespace svctest;

// The defaults differ by service, so an unset key gets a row of its own: with nothing set wol
// starts and notifier does not. The watchdog key works the other way round, where "1" prevents the
// start. Rows with the key "unused" have a null value, so that key is never set and only appears
// in the failure text.
TEST(SimpleStart, EnableKeys) {
  struct Case {
    std::string service, key;
    const char *value;  // nullptr: unset
    std::string daemon; // the journal line of the start, "" none
  } cases[] = {
      {"wol", "wol_enable", nullptr, "daemon wol"},
      {"wol", "wol_enable", "0", ""},
      {"wol", "wol_enable", "1", "daemon wol"},
      {"process_monitor", "pmonitor_enable", nullptr, "daemon process_monitor"},
      {"process_monitor", "pmonitor_enable", "0", ""},
      {"iptqueue", "iptqueue_enable", nullptr, "daemon iptqueue"},
      {"iptqueue", "iptqueue_enable", "0", ""},
      {"notifier", "warn_enabled", nullptr, ""},
      {"notifier", "warn_enabled", "0", ""},
      {"notifier", "warn_enabled", "1", "daemon notifier"},
      {"nstxd", "nstxd_enable", nullptr, ""},
      {"nstxd", "nstxd_enable", "1", "daemon nstxd"},
      {"watchdog", "disable_watchdog", nullptr, "daemon watchdog"},
      {"watchdog", "disable_watchdog", "1", ""},
      {"resetbutton", "unused", nullptr, "daemon resetbutton"},
      {"wland", "unused", nullptr, "daemon wland"},
  };
  for (const auto &c : cases) {
    // A new sandbox for each row keeps the keys and processes of one row from deciding the next.
    Sandbox sb;
    if (c.value) sb.set(c.key, c.value);
    EXPECT_EQ(sb.service({c.service, "start"}).status, 0);
    Lines j = effects(sb.journal());
    std::string what = c.service + " " + c.key + "=" + (c.value ? c.value : "(unset)");
    Lines want;
    if (!c.daemon.empty()) want.push_back(c.daemon);
    // The whole list is compared, so a row with an empty daemon also fails on an unexpected kill
    // or command, not just on a start.
    EXPECT_EQ(j, want) << what;
  }
}

// A start with the key at 0 still ends a running daemon. The single kill line shows that no new
// start follows it, and the empty process table shows that the old process went.
TEST(SimpleStart, WolWithKeyZeroOnlyStops) {
  Sandbox sb;
  sb.set("wol_enable", "0");
  sb.set_procs({"wol"});
  sb.service({"wol", "start"});
  EXPECT_EQ(effects(sb.journal()), Lines{"kill wol 15"});
  EXPECT_EQ(names(sb), Lines{});
}

TEST(SimpleStart, WatchdogRunningIsLeftAlone) {
  Sandbox sb;
  sb.set_procs({"watchdog"});
  sb.service({"watchdog", "start"});
  // This compares the full journal and not just its effects, so even a log line would fail the
  // test.
  EXPECT_EQ(sb.journal(), Lines{});
  EXPECT_EQ(names(sb), Lines{"watchdog"});
}

// Four states, each in its own sandbox: a running daemon gets a signal instead of a second start,
// an absent one is started, a disabled WAN leaves a running one untouched, and upnp_enable=0 stops
// it and removes its pid file.
TEST(SimpleStart, UpnpdSignalsARunningDaemon) {
  {
    Sandbox sb;
    sb.set_procs({"upnpd"});
    sb.service({"upnpd", "start"});
    // The machine's own signal number (SIGUSR1 is 10 here, 16 on MIPS).
    EXPECT_EQ(effects(sb.journal()), Lines{"kill upnpd " + std::to_string(SIGUSR1)});
    // The daemon must survive the signal; a stop followed by a new start would show up in the
    // journal check above.
    EXPECT_EQ(names(sb), Lines{"upnpd"});
  }
  {
    Sandbox sb;
    sb.set("wan_proto", "dhcp");
    sb.set("wan_ifname", "eth1");
    sb.service({"upnpd", "start"});
    Lines j = effects(sb.journal());
    // This must be fatal, because j[0] is read next and does not exist in an empty list.
    ASSERT_EQ(j.size(), 1u);
    // rfind with position 0 is a prefix test. The arguments after "-W " are left open.
    EXPECT_EQ(j[0].rfind("daemon upnpd -D -W ", 0), 0u) << j[0];
  }
  {
    // Neither a signal nor a stop is expected here, although upnpd is in the process table.
    Sandbox sb;
    sb.set("wan_proto", "disabled");
    sb.set_procs({"upnpd"});
    sb.service({"upnpd", "start"});
    EXPECT_EQ(sb.journal(), Lines{});
  }
  {
    Sandbox sb;
    sb.set("upnp_enable", "0");
    sb.set_procs({"upnpd"});
    sb.write("/var/run/upnpd.pid", "123\n");
    sb.service({"upnpd", "start"});
    EXPECT_EQ(effects(sb.journal()), Lines{"kill upnpd 15"});
    EXPECT_FALSE(sb.exists("/var/run/upnpd.pid"));
  }
}

// Either condition is enough once ttraff_enable is 1: a WAN protocol other than "disabled", or an
// interface of its own. The third row has the WAN disabled and still starts because ttraff_iface
// is eth2.
TEST(SimpleStart, TtraffNeedsAWanWithoutItsOwnInterface) {
  struct Case {
    const char *iface, *proto;
    bool starts;
  } cases[] = {
      {"", "disabled", false},
      {"", "dhcp", true},
      {"eth2", "disabled", true},
  };
  for (const auto &c : cases) {
    Sandbox sb;
    sb.set("ttraff_enable", "1");
    // An empty string in the table means the key is not set at all, which differs from setting it
    // to an empty value.
    if (*c.iface) sb.set("ttraff_iface", c.iface);
    sb.set("wan_proto", c.proto);
    sb.service({"ttraff", "start"});
    EXPECT_EQ(has(sb.journal(), "daemon ttraff"), c.starts) << c.iface << " " << c.proto;
  }
  // With no key set by the test, the start must not launch the daemon.
  Sandbox off;
  off.service({"ttraff", "start"});
  EXPECT_FALSE(has(off.journal(), "daemon ttraff"));
}

TEST(SimpleStart, PppoeRelayOnTheWanPort) {
  Sandbox sb;
  sb.set("pppoerelay_enable", "1");
  sb.set("wan_ifname", "eth1");
  sb.service({"pppoerelay", "start"});
  // The value after -S comes from wan_ifname; br0 is expected without the test setting a key for
  // it.
  EXPECT_EQ(effects(sb.journal()), Lines{"daemon pppoe-relay -S eth1 -C br0"});
}

// A start first unloads everything, then loads what pptp_pass asks for. The order matters because
// a module cannot be removed while another one uses it: nf_nat_pptp goes out first and comes in
// last, and nf_conntrack_proto_gre does the opposite. Each load tries an nf_ name and an ip_ name
// before one log line that covers both.
TEST(SimpleStart, VpnModules) {
  Sandbox sb;
  sb.set("pptp_pass", "1");
  sb.service({"vpn_modules", "start"});
  Lines want = {"rmmod nf_nat_pptp", "rmmod nf_conntrack_pptp", "rmmod nf_nat_proto_gre",
                "rmmod nf_conntrack_proto_gre", "rmmod ip_nat_pptp", "rmmod ip_nat_proto_gre",
                "rmmod ip_conntrack_pptp", "rmmod ip_conntrack_proto_gre",
                "log 'vpn modules' 'vpn modules successfully unloaded'",
                "insmod nf_conntrack_proto_gre", "insmod ip_conntrack_proto_gre",
                "log 'vpn modules' 'nf_conntrack_proto_gre successfully loaded'",
                "insmod nf_nat_proto_gre", "insmod ip_nat_proto_gre",
                "log 'vpn modules' 'nf_nat_proto_gre successfully loaded'",
                "insmod nf_conntrack_pptp", "insmod ip_conntrack_pptp",
                "log 'vpn modules' 'nf_conntrack_pptp successfully loaded'",
                "insmod nf_nat_pptp", "insmod ip_nat_pptp",
                "log 'vpn modules' 'nf_nat_pptp successfully loaded'"};
  // The log lines are part of this comparison, so their place between the module commands is fixed
  // too.
  EXPECT_EQ(sb.journal(), want);
  // Unchanged pptp_pass: the dispatcher skips the start (no proc name).
  clear(sb);
  sb.service({"vpn_modules", "start"});
  EXPECT_EQ(sb.journal(), Lines{});
  // Changing the value is what makes the start run again after the skipped one; 0 then asks for no
  // loads.
  sb.set("pptp_pass", "0");
  sb.service({"vpn_modules", "start"});
  // The 8 are the four nf_ and four ip_ rmmod lines. The unload log line is not counted among the
  // effects.
  EXPECT_EQ(effects(sb.journal()).size(), 8u);  // unloads only
}

// One sandbox serves all the steps, so the journal is cleared wherever earlier lines would mix
// with the next check. The steps cover a normal stop, a stop with nothing running, and a stop that
// needs SIGKILL.
TEST(StopProcess, LogLinesAndSigkill) {
  Sandbox sb;
  sb.set_procs({"wol"});
  sb.service({"wol", "stop"});
  EXPECT_EQ(sb.journal(), (Lines{"kill wol 15", "log wol 'Wake On LAN Daemon successfully stopped'"}));

  // Not running: nothing at all, unless console_debug is 1.
  clear(sb);
  sb.service({"wol", "stop"});
  EXPECT_EQ(sb.journal(), Lines{});
  sb.set("console_debug", "1");
  // No clear is needed before this stop, since the check before it found the journal empty.
  sb.service({"wol", "stop"});
  EXPECT_EQ(sb.journal(), Lines{"log wol 'Wake On LAN Daemon trying to stop'"});

  // A daemon that ignores SIGTERM.
  sb.set("console_debug", "0");
  sb.set_stubborn({"cron"});
  sb.set_procs({"cron"});
  clear(sb);
  sb.service({"cron", "stop"});
  EXPECT_EQ(sb.journal(), (Lines{"kill cron 15", "log cron 'daemon hanging, send SIGKILL'",
                                 "kill cron 9", "log cron 'daemon successfully stopped'"}));
  // The empty table shows that signal 9 removed the process that signal 15 had left in place.
  EXPECT_EQ(names(sb), Lines{});
}

TEST(SimpleStop, ZebraOrder) {
  Sandbox sb;
  // The table is filled in exactly the reverse of the expected kill order, so a stop that simply
  // walked the table from its start would fail.
  sb.set_procs({"bgpd", "ospf6d", "ospfd", "ripd", "zebra", "watchquagga"});
  sb.service({"zebra", "stop"});
  EXPECT_EQ(effects(sb.journal()),
            (Lines{"kill watchquagga 15", "kill zebra 15", "kill ripd 15", "kill ospfd 15",
                   "kill ospf6d 15", "kill bgpd 15"}));
}

// The same files exist in both rounds and only the process table changes, so their removal can
// depend on nothing but whether the daemon runs. For chilli and dnsmasq the files must stay when
// there was nothing to stop.
TEST(SimpleStop, FileRemovalOnlyWhenRunning) {
  const Lines chilli_files = {"/tmp/chilli/chilli.conf", "/tmp/chilli/hotss.conf",
                              "/tmp/chilli/ip-up.sh", "/tmp/chilli/ip-down.sh",
                              "/var/run/chilli1"};
  for (bool running : {false, true}) {
    Sandbox sb;
    for (const auto &f : chilli_files) sb.write(f, "x");
    sb.write("/tmp/resolv.dnsmasq", "x");
    sb.write("/var/run/httpd.pid", "1");
    sb.set_procs(running ? Lines{"chilli", "dnsmasq"} : Lines{});
    sb.service({"chilli", "stop"});
    sb.service({"dnsmasq", "stop"});
    // httpd is in neither process list, so its pid file must go even though no such process runs.
    sb.service({"httpd", "stop"});
    for (const auto &f : chilli_files) EXPECT_EQ(sb.exists(f), !running) << f;
    EXPECT_EQ(sb.exists("/tmp/resolv.dnsmasq"), !running);
    EXPECT_FALSE(sb.exists("/var/run/httpd.pid"));  // removed either way
  }
}

// Four stops share one journal, which lets the checks compare positions across it. Only the orders
// asserted below are fixed; other lines may stand between them.
TEST(SimpleStop, CommandsOfTheLongerStops) {
  Sandbox sb;
  sb.set("wan_ifname", "eth1");
  // Together with wan_ifname this address identifies the host route that the l2tp stop has to
  // delete.
  sb.set("l2tp_server_ip", "198.51.100.7");
  sb.write("/tmp/ppp/link", "ppp0");
  sb.write("/tmp/proftpd/etc/proftpd.conf", "x");
  // The second entry gives the ftpsrv stop a mount below the users directory to undo. The expected
  // umount uses a wildcard path and not this exact one.
  sb.write("/proc/mounts",
           "/dev/root / squashfs ro 0 0\n"
           "/dev/sda1 /tmp/proftpd/users/a/share ext4 rw 0 0\n");
  sb.set_procs({"pppd", "xl2tpd", "listen", "smbd", "nmbd"});
  sb.service({"l2tp", "stop"});
  sb.service({"samba3", "stop"});
  sb.service({"ftpsrv", "stop"});
  sb.service({"pppmodules", "stop"});
  Lines j = effects(sb.journal());
  // Gives the index of the first matching line. A missing line is reported here and yields
  // j.size(), so the test goes on and the line ranks after all the others.
  auto pos = [&](const std::string &line) {
    auto it = std::find(j.begin(), j.end(), line);
    EXPECT_NE(it, j.end()) << line;
    return it - j.begin();
  };
  EXPECT_LT(pos("kill pppd 15"), pos("kill xl2tpd 15"));
  EXPECT_LT(pos("kill xl2tpd 15"), pos("kill listen 15"));
  EXPECT_LT(pos("kill smbd 15"), pos("kill nmbd 15"));
  EXPECT_LT(pos("kill nmbd 15"), pos("shell 'rm -rf /var/run/*smb.conf.pid'"));
  // This call and the next only check that the line is present; their positions are not used.
  pos("shell '/bin/umount /tmp/proftpd/users/*/*'");
  pos("rmmod crc-ccitt");
  EXPECT_FALSE(sb.exists("/tmp/ppp/link"));
  EXPECT_FALSE(sb.exists("/tmp/proftpd/etc/proftpd.conf"));
  // Only the address and the interface on one line are required, so the exact form of the route
  // command stays open.
  bool route = false;
  for (const auto &l : j)
    if (l.find("198.51.100.7") != std::string::npos && l.find("eth1") != std::string::npos)
      route = true;
  EXPECT_TRUE(route) << "no host route deletion in the journal";
  // No process here was made stubborn, so a "hanging" message would mean that a stop failed to see
  // its daemon go.
  for (const auto &l : kind(sb.journal(), "log"))
    EXPECT_EQ(l.find("hanging"), std::string::npos) << l;
}

// Without a server address there is no host route to delete; an empty
// destination must never turn into deleting the default route.
TEST(ServiceSimpleStops, TunnelStopsWithoutServerKeepDefaultRoute) {
  for (const char *svc : {"l2tp", "pptp"}) {
    Sandbox sb;
    // The interface is set so that the missing server address is the only reason left for not
    // touching a route.
    sb.set("wan_ifname", "eth1");
    sb.service({svc, "stop"});
    EXPECT_TRUE(kind(sb.journal(), "route").empty()) << svc;
  }
}

}  // namespace
