// Sandbox mode: effects are journaled with sh quoting, the simulated process
// table follows its rules, interfaces live in DIR/sys/class/net, and nothing
// is written outside DIR.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/board.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "tests/support/sandbox.h"

using testsupport::Sandbox;
using Lines = std::vector<std::string>;

// The second entry is a literal word, not a pattern: it shows that letters, digits and that
// punctuation need no quotes. The empty word, blanks, shell characters and non-ASCII bytes get
// single quotes. A quote inside closes the quoting, adds an escaped quote and reopens it, so it's
// becomes 'it'\''s'.
TEST(SandboxQuoting, WordsAreQuotedOnlyWhenNeeded) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"plain", "plain"},
      {"A-Za-z0-9_@%+=:,./-", "A-Za-z0-9_@%+=:,./-"},
      {"", "''"},
      {"two words", "'two words'"},
      {"it's", "'it'\\''s'"},
      {"$HOME", "'$HOME'"},
      {"a;b", "'a;b'"},
      {"~user", "'~user'"},
      {"line\nbreak", "'line\nbreak'"},
      {"\xc3\xa9", "'\xc3\xa9'"},
      {"*", "'*'"},
  };
  for (const auto &c : cases) EXPECT_EQ(sh_quote_word(c.in), c.out) << c.in;
  // Each word is quoted by itself, then joined by one space. The empty last argument must show up
  // as '' or the line would read as a three-word command.
  EXPECT_EQ(sh_join({"iptables", "-A", "a b", ""}), "iptables -A 'a b' ''");
}

TEST(SandboxJournal, EffectsAreRecordedInOrder) {
  Sandbox sb;
  sb.enter();
  // The empty string is a real argument and only nullptr ends the list, so the journal line below
  // ends in ''.
  EXPECT_EQ(eval_va("iptables", "-A", "INPUT", "-m", "comment", "--comment", "it's a test", "",
                    nullptr),
            0);
  pid_t pid = 0;
  const char *dn[] = {"/usr/sbin/dnsmasq", "--conf-file=/tmp/dnsmasq.conf", nullptr};
  // Asking for the pid makes this a background start: the journal says "daemon" instead of "run",
  // and the pid comes from the simulated table.
  EXPECT_EQ(_evalpid(dn, nullptr, 0, &pid), 0);
  EXPECT_GT(pid, 1);
  // Quoting happens twice: shell_quote gives 'a b', then the journal quotes the whole line as one
  // word, turning each inner quote into '\''.
  EXPECT_EQ(sysprintf("echo %s > /tmp/x", shell_quote("a b").c_str()), 0);
  ost_loginfo("lan", "br0 up: %s", "10.0.0.1/24");
  // One call leaves two journal lines, the daemon start and then a log line under the program's
  // name.
  EXPECT_EQ(log_eval_va("httpd", "-p", "80", nullptr), 0);
  // The list is split at blanks, and the double space yields no empty name; each module gets its
  // own journal line.
  EXPECT_EQ(insmod("nf_nat  ip_tables"), 0);
  EXPECT_EQ(rmmod("ip_tables"), 0);
  EXPECT_EQ(writeprocsysnet("ipv4/ip_forward", "1"), 0);
  // An empty destination means the default route, recorded as "default gw". In the delete below
  // the gateway is empty and is left out of the line.
  EXPECT_EQ(route_add("eth1", 0, "", "10.0.0.254", ""), 0);
  EXPECT_EQ(route_del("eth1", 2, "192.168.5.0", "", "255.255.255.0"), 0);

  // Comparing the whole list checks the order and also that no call left an extra line.
  EXPECT_EQ(sb.journal(),
            (Lines{
                "run iptables -A INPUT -m comment --comment 'it'\\''s a test' ''",
                "daemon /usr/sbin/dnsmasq --conf-file=/tmp/dnsmasq.conf",
                "shell 'echo '\\''a b'\\'' > /tmp/x'",
                "log lan 'br0 up: 10.0.0.1/24'",
                "daemon httpd -p 80",
                "log httpd 'daemon successfully started'",
                "insmod nf_nat",
                "insmod ip_tables",
                "rmmod ip_tables",
                "write /proc/sys/net/ipv4/ip_forward 1",
                "route add default gw 10.0.0.254 metric 0 dev eth1",
                "route del 192.168.5.0 netmask 255.255.255.0 metric 2 dev eth1",
            }));
  // Daemons entered the table under their base names with their pids.
  EXPECT_EQ(sb.procs(), (Lines{"dnsmasq " + std::to_string(pid), "httpd " + std::to_string(pid + 1)}));
  EXPECT_EQ(pidof("dnsmasq"), pid);
  // A /proc write is journaled and also lands in the file below DIR, so later reads see the new
  // value.
  EXPECT_EQ(sb.read("/proc/sys/net/ipv4/ip_forward").value_or(""), "1");
  // The debug file.
  ost_debug(2, "dispatch %s", "lan start");
  EXPECT_EQ(sb.debug_lines(), (Lines{"dispatch lan start"}));
}

TEST(SandboxProcs, SignalRules) {
  Sandbox sb;
  sb.enter();
  // Two entries may share a name, and the pid is optional.
  sb.set_procs({"dnsmasq 1234", "httpd", "stubbornd 77", "stubbornd 78"});
  sb.set_stubborn({"stubbornd"});

  EXPECT_EQ(pidof("dnsmasq"), 1234);
  EXPECT_GT(pidof("httpd"), 1);  // a line without a pid still has one
  EXPECT_EQ(pidof("/usr/sbin/dnsmasq"), 1234);
  EXPECT_EQ(pidof("nothing"), -1);
  EXPECT_EQ(pidsof("stubbornd"), (std::vector<int>{77, 78}));
  EXPECT_TRUE(pid_is_program(1234, "dnsmasq"));
  EXPECT_FALSE(pid_is_program(1234, "httpd"));

  EXPECT_EQ(killall("dnsmasq", SIGHUP), 0);  // other signals: still running
  EXPECT_EQ(pidof("dnsmasq"), 1234);
  // A result of 0 says the signal was delivered, not that the process ended; both entries are
  // still there afterwards.
  EXPECT_EQ(killall("stubbornd", SIGTERM), 0);  // stubborn: survives SIGTERM
  EXPECT_EQ(pidsof("stubbornd").size(), 2u);
  // SIGKILL removes even a stubborn process. Signalling by pid is journaled with the pid, "kill 77
  // 9", not with the name.
  EXPECT_EQ(kill_pid(77, SIGKILL), 0);
  EXPECT_EQ(pidsof("stubbornd"), (std::vector<int>{78}));
  EXPECT_EQ(killall("dnsmasq", SIGTERM), 0);
  EXPECT_EQ(pidof("dnsmasq"), -1);
  EXPECT_EQ(killall("dnsmasq", SIGTERM), -1);  // nothing left to signal
  EXPECT_EQ(kill_pid(4242, SIGTERM), -1);
  EXPECT_EQ(kill_pid(1, SIGTERM), -1);
  // Signal 0 only probes whether the process exists, so it succeeds for 78 and leaves no journal
  // line.
  EXPECT_EQ(kill_pid(78, 0), 0);
  EXPECT_EQ(killall("stubbornd", SIGKILL), 0);
  // Only the entry that was never signalled remains, printed as it was given, without a pid.
  EXPECT_EQ(sb.procs(), (Lines{"httpd"}));
  // Signals to nothing are not effects.
  EXPECT_EQ(sb.journal(), (Lines{"kill dnsmasq 1", "kill stubbornd 15", "kill 77 9",
                                 "kill dnsmasq 15", "kill stubbornd 9"}));

  // Pid files name table entries; a stale one is removed.
  sb.set_procs({"udhcpc 300"});
  sb.write("/var/run/udhcpc.pid", "300\n");
  EXPECT_EQ(read_pidfile("/var/run/udhcpc.pid", "udhcpc"), 300);
  // Pid 300 is alive but belongs to udhcpc, so for pppd the file counts as stale and is deleted.
  sb.write("/var/run/other.pid", "300\n");
  EXPECT_EQ(read_pidfile("/var/run/other.pid", "pppd"), -1);
  EXPECT_FALSE(sb.exists("/var/run/other.pid"));

  // Programs in the fail list exit 1, a failing daemon does not run.
  sb.set_fail({"iptables", "badd"});
  // The fail list is matched against the base name, so the full path fails too, while ip6tables is
  // a different name and succeeds.
  EXPECT_EQ(eval_va("/usr/sbin/iptables", "-F", nullptr), 1);
  EXPECT_EQ(eval_va("ip6tables", "-F", nullptr), 0);
  EXPECT_NE(log_eval_va("badd", nullptr), 0);
  EXPECT_EQ(pidof("badd"), -1);
  // Module names are looked up in the same fail list as programs.
  EXPECT_EQ(insmod("badd"), 1);
}

TEST(SandboxInterfaces, QueriesAndEffectsUseTheFixtureFiles) {
  Sandbox sb;
  sb.enter();
  // Flags 0x1002 are broadcast and multicast without the up bit, so the interface starts down.
  sb.add_interface("eth0", "02:00:00:aa:bb:cc", 1500, 0x1002);
  EXPECT_EQ(ifexists("eth0"), 1);
  EXPECT_EQ(ifexists("eth9"), 0);
  // The getter returns upper case although the file holds lower case.
  EXPECT_EQ(get_hwaddr("eth0"), "02:00:00:AA:BB:CC");
  EXPECT_EQ(get_mtu("eth0"), 1500);
  EXPECT_EQ(getifaddr("eth0"), "");

  // IFUP is journaled in decimal as 4163, which is 0x1043: the 0x1002 from before plus up (0x1)
  // and running (0x40).
  EXPECT_EQ(ifconfig("eth0", IFUP, "192.168.1.1", "255.255.255.0"), 0);
  EXPECT_EQ(sb.iface_file("eth0", "flags"), "0x1043");
  EXPECT_EQ(sb.iface_file("eth0", "operstate"), "up");
  EXPECT_EQ(getifaddr("eth0"), "192.168.1.1");
  EXPECT_EQ(getifnetmask("eth0"), "255.255.255.0");
  EXPECT_EQ(set_hwaddr("eth0", "02:11:22:33:44:55"), 0);
  EXPECT_EQ(sb.iface_file("eth0", "address"), "02:11:22:33:44:55");
  EXPECT_EQ(get_hwaddr("eth0"), "02:11:22:33:44:55");
  EXPECT_EQ(set_mtu("eth0", 1400), 0);
  EXPECT_EQ(get_mtu("eth0"), 1400);
  // Flags 0 clear just the up bit, taking 0x1043 to 0x1042. Empty address and mask leave the
  // stored ones alone.
  EXPECT_EQ(ifconfig("eth0", 0, "", ""), 0);
  EXPECT_EQ(sb.iface_file("eth0", "flags"), "0x1042");
  EXPECT_EQ(sb.iface_file("eth0", "operstate"), "down");
  EXPECT_EQ(getifaddr("eth0"), "192.168.1.1");  // down keeps the address

  // Refused before anything is recorded.
  for (const char *bad : {"", "a b", "../x", "x/y", "0123456789abcdef", ".."})
    EXPECT_EQ(ifconfig(bad, IFUP, "", ""), -1) << bad;
  // MACs of five and seven octets are refused, as are the names above, where the 16-character one
  // is one longer than Linux allows.
  EXPECT_EQ(set_hwaddr("eth0", "02:11:22:33:44"), -1);
  EXPECT_EQ(set_hwaddr("eth0", "02:11:22:33:44:55:66"), -1);
  EXPECT_EQ(ifconfig("eth0", IFUP, "300.1.1.1", ""), -1);
  EXPECT_EQ(route_add("eth0", 0, "10.0.0.0", "gateway", ""), -1);

  // A missing interface: the attempt is recorded, the call fails.
  EXPECT_EQ(ifconfig("wlan0", IFUP, "", ""), -1);

  // The refused calls are missing here, while the one for the absent wlan0 is present.
  EXPECT_EQ(sb.journal(), (Lines{"ifconfig eth0 4163 192.168.1.1 255.255.255.0",
                                 "hwaddr eth0 02:11:22:33:44:55", "mtu eth0 1400",
                                 "ifconfig eth0 0", "ifconfig wlan0 4163"}));

  sandbox_add_interface("br0");
  EXPECT_EQ(ifexists("br0"), 1);
  // No MAC was passed in, yet the new interface must have one.
  EXPECT_FALSE(get_hwaddr("br0").empty());
  sandbox_remove_interface("br0");
  EXPECT_EQ(ifexists("br0"), 0);
}

TEST(SandboxIsolation, NothingIsWrittenOutsideTheRoot) {
  Sandbox sb;
  sb.add_interface("eth0");
  // The pid in the name keeps parallel test runs from sharing a probe path.
  std::string probe = "/tmp/sandbox-probe-" + std::to_string(getpid());
  // Read before enter(), as the machine's own value to compare with at the end.
  std::string forward = testsupport::slurp("/proc/sys/net/ipv4/ip_forward").value_or("");
  std::vector<std::string> before = testsupport::tree_of(sb.root());
  sb.enter();
  // A path already below DIR must not get the prefix twice, so code may map a path its caller has
  // mapped before.
  EXPECT_EQ(root_path(root_path(probe)), root_path(probe));  // mapping is idempotent
  EXPECT_EQ(root_path("relative/path"), "relative/path");

  EXPECT_EQ(make_dirs(probe + "/d"), 0);
  EXPECT_EQ(writestr((probe + "/a").c_str(), "x"), 0);
  EXPECT_EQ(writeint((probe + "/n").c_str(), 42), 0);
  EXPECT_EQ(write_file_atomic(probe + "/atomic", "content", 0600), 0);
  EXPECT_EQ(make_symlink("/sbin/rc", probe + "/link"), 0);
  // Writes the opposite of the machine's value, "0" if it holds 1 and otherwise "1", so a write
  // that escaped DIR would show in the comparison below.
  EXPECT_EQ(writeprocsysnet("ipv4/ip_forward", forward == "1\n" ? "0" : "1"), 0);
  EXPECT_EQ(writevaproc("1", "/sys/class/net/%s/queues/rx-0/rps_cpus", "eth0"), 0);
  // A name that climbs out with ".." is refused, not mapped.
  EXPECT_EQ(writeprocsys("net/../../etc/passwd", "x"), -1);
  std::string ran = probe + "/ran";
  const char *cmd[] = {"touch", ran.c_str(), nullptr};
  // The command is only journaled, but its output file is still created; the checks on cmd.out and
  // ran below rely on this difference.
  EXPECT_EQ(_evalpid(cmd, (probe + "/cmd.out").c_str(), 0, nullptr), 0);
  EXPECT_EQ(ost_system(("touch " + probe + "/shell").c_str()), 0);
  EXPECT_EQ(ifconfig("eth0", IFUP, "10.0.0.1", "255.0.0.0"), 0);
  EXPECT_EQ(route_add("eth0", 0, "", "10.0.0.254", ""), 0);
  EXPECT_EQ(insmod("dummy"), 0);
  EXPECT_EQ(remove_file(probe + "/n"), 0);
  // Removing a file that does not exist counts as success.
  EXPECT_EQ(remove_file(probe + "/never-there"), 0);
  // Leave first: the checks that follow must look at the real machine, and getifaddr would
  // otherwise answer from the fixture files.
  sb.leave();

  // Nothing of it reached the machine.
  EXPECT_NE(access(probe.c_str(), F_OK), 0);
  EXPECT_EQ(testsupport::slurp("/proc/sys/net/ipv4/ip_forward").value_or(""), forward);
  // The machine may have an eth0 of its own, so only this address is ruled out.
  EXPECT_TRUE(getifaddr("eth0") != "10.0.0.1");
  // Everything landed under DIR; commands did not run.
  EXPECT_EQ(sb.read(probe + "/a").value_or(""), "x");
  EXPECT_EQ(sb.read(probe + "/atomic").value_or(""), "content");
  // The link itself is placed below DIR, but its target text stays as given, without the prefix.
  EXPECT_EQ(testsupport::run_program({"readlink", sb.path(probe + "/link")}).out, "/sbin/rc\n");
  EXPECT_EQ(sb.read("/sys/class/net/eth0/queues/rx-0/rps_cpus").value_or(""), "1");
  EXPECT_TRUE(sb.exists(probe + "/cmd.out"));
  EXPECT_FALSE(sb.exists(probe + "/ran"));
  EXPECT_FALSE(sb.exists(probe + "/shell"));
  EXPECT_FALSE(sb.exists(probe + "/n"));
  // Only the new files appeared besides what existed before.
  std::vector<std::string> after = testsupport::tree_of(sb.root());
  // Looks for losses: each path in the earlier snapshot must still exist.
  for (const auto &p : before) EXPECT_NE(std::find(after.begin(), after.end(), p), after.end()) << p;
}

TEST(SandboxBoard, BoardFileChoosesTheBoard) {
  Sandbox sb("");
  sb.enter();
  EXPECT_EQ(board().id, "router");  // no /etc/board
  EXPECT_EQ(getdevicecount(), 2);
  EXPECT_TRUE(host_effects_allowed());
  EXPECT_EQ(led_control(4, 0), 0);
  // State 2 is refused for an existing LED, whereas an unknown LED is silently accepted; neither
  // reaches the journal.
  EXPECT_EQ(led_control(4, 2), -1);
  EXPECT_EQ(led_control(99, 1), 0);  // no such LED: nothing
  EXPECT_EQ(sb.journal(), (Lines{"led 4 0"}));

  // The board was already queried above, so this also checks that a changed board file is noticed
  // within one process.
  sb.set_board("virtual");
  EXPECT_EQ(board().id, "virtual");
  EXPECT_TRUE(board().virtual_board);
  EXPECT_FALSE(host_effects_allowed());
  EXPECT_EQ(getdevicecount(), 0);
  EXPECT_FALSE(board().system_mac.empty());
  EXPECT_EQ(led_control(4, 0), 0);
  EXPECT_EQ(sb.journal().size(), 1u);  // no LEDs on the virtual board

  sb.set_board("no-such-board");
  // An unknown name falls back to the same board as a missing file.
  EXPECT_EQ(board().id, "router");
  auto names = board_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "virtual"), names.end());
}

TEST(SandboxRouterFacts, ActionAndWirelessModes) {
  Sandbox sb("router");
  sb.enter();
  EXPECT_EQ(check_action(), 0);
  sb.write("/tmp/.action", "3\n");
  EXPECT_EQ(check_action(), 3);
  sb.write("/tmp/.action", "0\n");
  EXPECT_EQ(check_action(), 0);

  // With no interface in a matching mode the result is nullptr, which is why the string
  // comparisons below are guarded by ASSERT_NE.
  EXPECT_EQ(getSTA(), nullptr);
  EXPECT_EQ(getWET(), nullptr);
  nvram_set("wlan1_vifs", "wlan1.1 wlan1.2");
  // The station is a virtual interface, found through the wlan1_vifs list, and "wdssta" counts as
  // a station mode.
  nvram_set("wlan1.2_mode", "wdssta");
  nvram_set("wlan0_mode", "wet");
  ASSERT_NE(getSTA(), nullptr);
  EXPECT_STREQ(getSTA(), "wlan1.2");
  ASSERT_NE(getWET(), nullptr);
  EXPECT_STREQ(getWET(), "wlan0");
  EXPECT_EQ(is_mac80211("wlan1.2"), 1);
  EXPECT_EQ(is_mac80211("wlan2"), 0);
  EXPECT_EQ(is_mac80211("eth0"), 0);

  nvram_set("wan_proto", "dhcp");
  nvram_set("wan_ifname", "eth1");
  EXPECT_EQ(safe_get_wan_face(), "wlan1.2");  // a station takes the WAN's place
  // With the station gone, the answer falls back to wan_ifname.
  nvram_set("wlan1.2_mode", "ap");
  EXPECT_EQ(safe_get_wan_face(), "eth1");
  nvram_set("wan_ipaddr", "198.51.100.7");
  EXPECT_EQ(get_wan_ipaddr(), "198.51.100.7");
  nvram_set("wan_proto", "pppoe");
  // Without pppoe_ifname the name defaults to ppp0, and wan_ifname is no longer used.
  EXPECT_EQ(safe_get_wan_face(), "ppp0");
  nvram_set("pppoe_ifname", "ppp1");
  EXPECT_EQ(safe_get_wan_face(), "ppp1");
  nvram_set("wan_proto", "disabled");
  // The stored wan_ipaddr is still set, but a disabled WAN hides it.
  EXPECT_EQ(get_wan_ipaddr(), "0.0.0.0");

  nvram_set("lan_ifname", "br0");
  // Entries read bridge>interface with an optional third field. An interface not listed, like eth0
  // below, belongs to lan_ifname.
  nvram_set("bridgesif", "br1>wlan0.1>20 br2>eth2");
  EXPECT_EQ(getBridge("eth2"), "br2");
  EXPECT_EQ(getBridge("wlan0.1"), "br1");
  EXPECT_EQ(getBridge("eth0"), "br0");
}
