// Bonds, tagged interfaces, switch VLANs (a /proc/switch fixture tree),
// interface hotplug and the radios' virtual interfaces, through the real
// service program in sandbox roots; the ip commands' words checked against
// the installed ip's own help.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

using testsupport::RunResult;
using testsupport::Sandbox;

namespace {

// Journal lines starting with one of the prefixes, in the order they were written, so comparing
// the result with a list also checks the order between different kinds of command.
std::vector<std::string> only(const Sandbox &sb, const std::vector<std::string> &prefixes) {
  std::vector<std::string> out;
  for (const auto &l : sb.journal())
    for (const auto &p : prefixes)
      if (l.rfind(p, 0) == 0) {
        out.push_back(l);
        // Without the break, a line matching two of the prefixes would be listed twice.
        break;
      }
  return out;
}

std::vector<std::string> words_of(const std::string &line) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < line.size()) {
    size_t j = line.find(' ', i);
    if (j == std::string::npos) j = line.size();
    // Skips the empty word between two blanks. Quotes are not understood: a quoted argument with a
    // blank in it would be split.
    if (j > i) w.push_back(line.substr(i, j - i));
    i = j + 1;
  }
  return w;
}

void run_ok(const Sandbox &sb, const std::vector<std::string> &args,
            const testsupport::Env &env = {}) {
  RunResult r = sb.service(args, env);
  // A failed ASSERT returns from this helper only; the calling test records the failure and
  // carries on.
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace

TEST(Bonding, MembersBondAndBridgeWithDefaults) {
  Sandbox sb("virtual");
  // Loading the driver makes bond0, as max_bonds=1 does in the kernel.
  sb.write("/.sandbox/modules", "bonding bond0\n");
  for (const char *i : {"eth1", "eth2"}) sb.add_interface(i);
  // The last bond0 names no member and must add no command of its own.
  sb.set({{"bondings", "bond0>eth1 bond0>eth2 bond0"}, {"bridgesif", "br0>bond0"}});
  run_ok(sb, {"bonding", "start"});
  // The driver takes its options when it is loaded, so it is unloaded first and loaded anew. Each
  // member is taken down before it is enslaved, because the kernel refuses an interface that is
  // up, and the bond joins br0 only once both members are in.
  EXPECT_EQ(only(sb, {"insmod", "rmmod", "run ", "ifconfig", "bridge"}),
            (std::vector<std::string>{
                "rmmod bonding", "rmmod qca-nss-vlan", "rmmod bonding",
                "insmod bonding miimon=1000 downdelay=200 updelay=200 mode=balance-rr max_bonds=1 "
                "xmit_hash_policy=layer2+3",
                "insmod qca-nss-vlan", "ifconfig bond0 4163 0.0.0.0", "ifconfig eth1 0",
                "run ip link set dev eth1 master bond0", "ifconfig bond0 4163 0.0.0.0",
                "ifconfig eth2 0", "run ip link set dev eth2 master bond0",
                "bridge addif br0 bond0"}));
  // None of the three keys was set above: the start stores the defaults it used.
  EXPECT_EQ(sb.get("bonding_type"), "balance-rr");
  EXPECT_EQ(sb.get("bonding_number"), "1");
  EXPECT_EQ(sb.get("bonding_policy"), "layer2+3");

  // The stop takes the bond out of its bridge and down, then unloads the
  // driver (which removes it).
  sb.clear_journal();
  run_ok(sb, {"bonding", "stop"});
  EXPECT_EQ(only(sb, {"insmod", "rmmod", "run ", "ifconfig", "bridge"}),
            (std::vector<std::string>{"bridge delif br0 bond0", "ifconfig bond0 0", "rmmod bonding"}));
  EXPECT_FALSE(sb.exists("/sys/class/net/bond0"));
}

TEST(Bonding, WdsMemberOwnModeAndMadeBond) {
  Sandbox sb("virtual");
  // No modules file is written in this sandbox, so loading the driver makes no bond here and bond1
  // has to come from ip link add.
  sb.set({{"bondings", "bond1>wlan0"},
          {"wlan0_mode", "wdsap"},
          {"bonding_type", "active-backup"},
          {"bonding_number", "2"},
          {"bonding_policy", "layer3+4;reboot"}});
  run_ok(sb, {"bonding", "start"});
  // WDS separation goes off before the member is enslaved; a bond the
  // driver did not make is made with the same options; a policy that is
  // no driver word falls back to the default.
  EXPECT_EQ(only(sb, {"insmod bonding", "run ", "ifconfig wlan0"}),
            (std::vector<std::string>{
                "ifconfig wlan0 0", "run iwpriv wlan0 wdssep 0", "ifconfig wlan0 4163",
                "insmod bonding miimon=1000 downdelay=200 updelay=200 mode=active-backup max_bonds=2 "
                "xmit_hash_policy=layer2+3",
                "run ip link add bond1 type bond mode active-backup miimon 1000 downdelay 200 "
                "updelay 200 xmit_hash_policy layer2+3",
                "ifconfig wlan0 0", "run ip link set dev wlan0 master bond1"}));
  EXPECT_TRUE(sb.exists("/sys/class/net/bond1"));
  // A bond that outlives the unload is deleted, so the next start makes it
  // afresh with its options.
  sb.clear_journal();
  run_ok(sb, {"bonding", "stop"});
  EXPECT_TRUE(sb.journaled("run ip link delete bond1"));
  EXPECT_FALSE(sb.exists("/sys/class/net/bond1"));

  // Without members the driver is not loaded; bonds are still bridged.
  Sandbox empty("virtual");
  empty.add_interface("bond0");
  empty.set({{"bridgesif", "br1>bond0"}});
  run_ok(empty, {"bonding", "start"});
  EXPECT_TRUE(empty.journal_starting("insmod").empty());
  EXPECT_TRUE(empty.journaled("bridge addif br1 bond0"));
}

TEST(VlanTagging, ServiceVlansFirstThenTaggedAddressedOrBridged) {
  Sandbox sb("virtual");
  sb.add_interface("eth0");
  // An entry reads port>id>priority>kind, with priority and kind optional. Kind 1 is a service
  // VLAN, so eth0>10>5>1 is made first although it stands second; eth0>20 has neither field and is
  // an ordinary VLAN with priority 0.
  sb.set({{"vlan_tags", "eth0>20 eth0>10>5>1 eth0>30>2>0 eth0>40>1>7 eth0>4095 eth0>0 "
                        "eth0>x eth0>50>9 eth0>060 eth0>70 eth0 eth0>80"},
          {"eth0.30_bridged", "0"},
          {"eth0.30_ipaddr", "10.30.0.1"},
          {"eth0.30_netmask", "255.255.255.0"},
          {"eth0.70_bridged", "0"},
          {"eth0.70_ipaddr", "10.70.0.1;x"}});
  run_ok(sb, {"vlantagging", "start"});
  // The eight vconfig lines that send each kernel priority, 0 to 7, to the one VLAN priority of
  // the entry; for eth0.30 they run from "0 2" to "7 2".
  auto egress = [](const std::string &name, const std::string &prio) {
    std::vector<std::string> v;
    for (int n = 0; n < 8; n++)
      v.push_back("run vconfig set_egress_map " + name + " " + std::to_string(n) + " " + prio);
    return v;
  };
  // The service VLAN carries its whole priority map in the one ip command, so it has no
  // set_egress_map lines.
  std::vector<std::string> want = {
      "run ip link add link eth0 name eth0.10 type vlan proto 802.1ad id 10 egress-qos-map 0:5 1:5 "
      "2:5 3:5 4:5 5:5 6:5 7:5",
      "ifconfig eth0.10 4163 0.0.0.0"};
  // The ordinary VLANs that survive the checks, in list order. The name type is set again before
  // each add, since the name vconfig gives the new interface, and so the name used by the lines
  // after it, depends on it.
  for (auto [vid, prio] : {std::pair<const char *, const char *>{"20", "0"}, {"30", "2"}, {"70", "0"}}) {
    std::string name = std::string("eth0.") + vid;
    want.push_back("run vconfig set_name_type DEV_PLUS_VID_NO_PAD");
    want.push_back("run vconfig add eth0 " + std::string(vid));
    for (auto &l : egress(name, prio)) want.push_back(l);
    // With eth0.30_bridged at 0 the interface comes up with its own address and netmask; eth0.20,
    // left at the default, comes up without one.
    if (std::string(vid) == "30") want.push_back("ifconfig eth0.30 4163 10.30.0.1 255.255.255.0");
    if (std::string(vid) == "20") want.push_back("ifconfig eth0.20 4163 0.0.0.0");
  }
  // eth0.70's address is no address: it stays down. The entry without a
  // VLAN id ends the walk (eth0.80 is not made); kind 7, ids 0, 4095, x,
  // 060 and priority 9 are skipped.
  EXPECT_EQ(only(sb, {"run ", "ifconfig"}), want);
  // Fewer than the six entries left out above: not every skip is logged in these words, so a new
  // bad entry in the list need not raise the count.
  EXPECT_EQ(sb.journal_starting("log vlantagging 'skipping").size(), 5u);
  EXPECT_TRUE(sb.exists("/sys/class/net/eth0.10"));

  sb.clear_journal();
  run_ok(sb, {"vlantagging", "stop"});
  // The stop removes what was made and nothing for the skipped entries. eth0.70 goes too, although
  // it was never brought up, and the service VLAN, made with ip, is deleted with ip after the
  // others.
  EXPECT_EQ(only(sb, {"run "}),
            (std::vector<std::string>{"run vconfig set_name_type DEV_PLUS_VID_NO_PAD",
                                      "run vconfig rem eth0.20", "run vconfig rem eth0.30",
                                      "run vconfig rem eth0.70", "run ip link delete eth0.10"}));
  EXPECT_FALSE(sb.exists("/sys/class/net/eth0.10"));
}

// Every keyword of the ip commands these starts run is one the installed
// ip's help names (an abbreviation counts, as ip takes it), and every
// value of a closed set (modes, VLAN protocols) is one it lists.
TEST(Layer2, IpCommandWordsAreIpLinkSyntax) {
  // ip prints its help on standard error, hence the redirections. The exit status is ignored; the
  // text decides whether the test can run.
  RunResult help = testsupport::run_shell("ip link help 2>&1; ip link help vlan 2>&1; ip link help bond 2>&1");
  if (help.out.find("VLANPROTO") == std::string::npos) GTEST_SKIP() << "no ip with VLAN help here";
  std::set<std::string> known;
  std::string word;
  // Cuts the help into words. The extra characters keep names such as 802.1ad, egress-qos-map and
  // layer2+3 whole, and the added blank pushes out the last word. The cast is needed because
  // isalnum is undefined for negative values.
  for (char c : help.out + " ") {
    if (isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == '+') {
      word += c;
    } else {
      if (!word.empty()) known.insert(word);
      word.clear();
    }
  }
  Sandbox sb("virtual");
  sb.set({{"bondings", "bond0>eth1"},
          {"bonding_type", "802.3ad"},
          {"vlan_tags", "eth0>10>5>1 bond0>20>3>1"}});
  for (const char *i : {"eth0", "eth1", "bond0"}) sb.add_interface(i);
  run_ok(sb, {"bonding", "start"});
  run_ok(sb, {"vlantagging", "start"});
  run_ok(sb, {"vlantagging", "stop"});
  // While bond0 exists the start has no need to make it. With it gone, the second start has to use
  // ip link add, which brings the bond options into the journal.
  sb.remove("/sys/class/net/bond0");
  run_ok(sb, {"bonding", "start"});
  // True when w is the beginning of some help word, which is how ip itself accepts shortened
  // keywords.
  auto abbrev_of_known = [&](const std::string &w) {
    for (const auto &k : known)
      if (k.rfind(w, 0) == 0) return true;
    return false;
  };
  // Value positions: the word after these keywords.
  const std::set<std::string> takes_value = {"link",  "name", "id",   "dev",     "master",
                                             "miimon", "downdelay", "updelay", "egress-qos-map"};
  int checked = 0;
  for (const auto &line : sb.journal_starting("run ip link ")) {
    auto w = words_of(line);
    // "run ip link", a verb and at least one argument.
    ASSERT_GE(w.size(), 5u) << line;
    EXPECT_TRUE(w[3] == "add" || w[3] == "set" || w[3] == "delete") << line;
    // Says whether the next word is a value. In "delete bond1" word 4 is already a name; in "set
    // dev eth1" and "add link eth0" it is a keyword and has to be checked.
    bool value = w[3] != "set";  // "add NAME" / "delete NAME"; "set dev NAME"
    if (w[3] == "add" && w[4] == "link") value = false;
    for (size_t i = 4; i < w.size(); i++) {
      if (value) {
        value = false;
        // The values of proto and mode come from closed sets, so they must be in the help in full;
        // an abbreviation does not count here.
        if (w[i - 1] == "proto" || w[i - 1] == "mode") {
          EXPECT_TRUE(known.count(w[i])) << w[i] << " in " << line;
        }
        // This keyword takes several values: after 0:5, the remaining pairs up to 7:5 are passed
        // over as long as they contain a colon.
        if (w[i - 1] == "egress-qos-map")
          while (i + 1 < w.size() && w[i + 1].find(':') != std::string::npos) i++;
        continue;
      }
      EXPECT_TRUE(abbrev_of_known(w[i])) << "'" << w[i] << "' is no ip link keyword: " << line;
      value = takes_value.count(w[i]) || w[i] == "type" || w[i] == "proto" || w[i] == "mode" ||
              w[i] == "xmit_hash_policy";
      checked++;
    }
  }
  // Keeps the test from passing on an empty journal, where the loop above would check nothing.
  EXPECT_GE(checked, 20) << "too few ip link words journaled";
}

TEST(SwitchVlans, PortListsToSwitchFiles) {
  Sandbox sb("router");
  // A switch behind eth1, with media files for ports 0 to 4.
  sb.write("/proc/switch/eth1/enable", "1");
  for (int p = 0; p <= 4; p++) sb.write("/proc/switch/eth1/port/" + std::to_string(p) + "/media", "AUTO");
  // The small numbers in the portNvlans lists are positions in portvlanlist, not VLAN ids:
  // position 0 is VLAN 0, position 1 is VLAN 7, and position 2 is the bad word. The words from
  // 16000 up are options of the port.
  sb.set({{"portvlan_count", "2"},
          {"portvlanlist", "0 7 ../x"},
          {"port0vlans", "0"},
          {"port1vlans", "0 16000 17000 18000 19000"},
          {"port2vlans", "1 17000 20000 2 9"},
          {"port3vlans", "1 21000 17000 18000 20000 x"},
          {"port5vlans", "0 1 16000"},
          {"wan_ifname", "vlan7"},
          {"vlan0_hwaddr", "02:00:00:00:00:10"},
          {"lan_ifnames", "vlan0 eth2"},
          {"lan_ifname", "br0"}});
  // Called directly instead of through run_ok because the messages on stderr are checked as well.
  RunResult r = sb.service({"setup_vlans", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("set port 0 to AUTO\n"), std::string::npos) << r.err;
  // The media word follows from the port's whole set of options: 17000 18000 19000 gives 10FD,
  // 17000 20000 gives 1000HD, and 17000 18000 20000 gives 100HD.
  EXPECT_EQ(sb.read("/proc/switch/eth1/port/1/media"), "10FD");
  EXPECT_EQ(sb.read("/proc/switch/eth1/port/2/media"), "1000HD");
  EXPECT_EQ(sb.read("/proc/switch/eth1/port/3/media"), "100HD");
  // Port 3, the one port with 21000 in its list, is switched off, yet it still gets its media word
  // and its place in VLAN 7 below.
  EXPECT_EQ(sb.read("/proc/switch/eth1/port/3/enable"), "0");
  EXPECT_EQ(sb.read("/proc/switch/eth1/port/0/enable"), "1");
  EXPECT_EQ(sb.read("/proc/switch/eth1/port/5/enable"), "1");
  // Media is written only where the switch has such a file; port 5 has none and none must appear.
  EXPECT_FALSE(sb.exists("/proc/switch/eth1/port/5/media"));
  // No marker in vlan0ports: the processor port is "5t" (tagged).
  EXPECT_EQ(sb.read("/proc/switch/eth1/vlan/0/ports"), "0 1t 5t");
  // Ports 2, 3 and 5 list position 1, which portvlanlist turns into VLAN 7.
  EXPECT_EQ(sb.read("/proc/switch/eth1/vlan/7/ports"), "2 3 5t");
  EXPECT_FALSE(sb.exists("/proc/switch/eth1/vlan/2/ports"));  // index 2: kept, not written
  EXPECT_FALSE(sb.exists("/x"));
  // The file is blanked before the list is written; the read above found the list, so the blank
  // came first.
  EXPECT_TRUE(sb.journaled("write /proc/switch/eth1/vlan/0/ports ' '"));
  EXPECT_NE(r.err.find("configure vlan ports to 0 1t 5t\n"), std::string::npos);
  // The processor's VLAN interfaces: vlan0 bridged with its MAC; vlan7 is
  // the WAN, only created.
  EXPECT_EQ(only(sb, {"run vconfig", "hwaddr", "ifconfig", "bridge"}),
            (std::vector<std::string>{"run vconfig set_name_type VLAN_PLUS_VID_NO_PAD",
                                      "run vconfig add eth1 0", "hwaddr vlan0 02:00:00:00:00:10",
                                      "ifconfig vlan0 4163 0.0.0.0", "bridge addif br0 vlan0",
                                      "run vconfig set_name_type VLAN_PLUS_VID_NO_PAD",
                                      "run vconfig add eth1 7"}));
  // Index 9 (beyond N+1), the bad identifier and the word x are left out.
  for (const char *what : {"index 9", "portvlanlist word ../x", "port3vlans word x"}) {
    bool found = false;
    // The fragments are looked for anywhere in the log lines, so the wording around them may
    // change without breaking the test.
    for (const auto &l : sb.journal_starting("log setup_vlans"))
      found |= l.find(what) != std::string::npos;
    EXPECT_TRUE(found) << what;
  }

  // With the marker, every processor-port word is "5*".
  sb.set("vlan0ports", "0 1 5*");
  run_ok(sb, {"setup_vlans", "start"});
  // Only vlan0ports carries the marker, but it decides the processor port's form for VLAN 7 as
  // well.
  EXPECT_EQ(sb.read("/proc/switch/eth1/vlan/0/ports"), "0 1t 5*");
  EXPECT_EQ(sb.read("/proc/switch/eth1/vlan/7/ports"), "2 3 5*");
}

TEST(SwitchVlans, OffSwitchesAndVdsl) {
  Sandbox sb("router");
  // One sandbox serves all three runs, so these settings stay in force and each step below changes
  // just the keys it names. The journal is not cleared either, so the second empty check covers
  // both runs.
  sb.set({{"portvlan_count", "1"}, {"port5vlans", "0"}, {"vlans", "0"}});
  run_ok(sb, {"setup_vlans", "start"});
  EXPECT_TRUE(sb.journal_starting("write").empty());
  sb.set({{"vlans", "1"}, {"wan_vdsl", "1"}});
  run_ok(sb, {"setup_vlans", "start"});
  EXPECT_TRUE(sb.journal_starting("write").empty());
  EXPECT_EQ(sb.get("vdsl_state"), "0");
  // No switch files: the device falls back to eth0, the writes go nowhere.
  sb.set("fromvdsl", "1");
  run_ok(sb, {"setup_vlans", "start"});
  // Here port 5 is a plain "5"; in the test above, where its list also holds 16000, it came out as
  // "5t".
  EXPECT_TRUE(sb.journaled("write /proc/switch/eth0/vlan/0/ports 5"));
}

TEST(ConfigVlan, MapsCopiedAndVlansOnTheDeviceWithTheMac) {
  Sandbox sb("router");
  sb.write("/proc/switch/eth0/enable", "1");
  sb.add_interface("eth0", "02:00:00:00:00:aa");
  // 0x1043 is 4163, the number the journal shows for an interface brought up. eth1 has it from the
  // start, so no ifconfig eth1 is expected below, while eth0 gets one.
  sb.add_interface("eth1", "02:00:00:00:00:bb", 1500, 0x1043);
  // The device is found in two steps: vlan0hwname says et0, et0macaddr gives a MAC, and the
  // interface having that MAC carries the VLAN. AA against aa shows that case does not matter. The
  // newline in vlan3ports keeps that list from being written, and the malformed et2macaddr leaves
  // VLAN 2 without a device.
  sb.set({{"vlan0ports", "1 2 3 4 5*"},
          {"vlan1ports", "0 5"},
          {"vlan3ports", "0 5\nx"},
          {"vlan0hwname", "et0"},
          {"et0macaddr", "02:00:00:00:00:AA"},
          {"vlan1hwname", "et1"},
          {"et1macaddr", "02:00:00:00:00:bb"},
          {"vlan2hwname", "et2"},
          {"et2macaddr", "nonsense"}});
  run_ok(sb, {"config_vlan", "start"});
  // The switch is reset and VLAN mode enabled before the port lists go in. The name type is set
  // once for both adds here, unlike in setup_vlans.
  EXPECT_EQ(only(sb, {"write", "run", "ifconfig"}),
            (std::vector<std::string>{"write /proc/switch/eth0/reset 1",
                                      "write /proc/switch/eth0/enable_vlan 1",
                                      "write /proc/switch/eth0/vlan/0/ports '1 2 3 4 5*'",
                                      "write /proc/switch/eth0/vlan/1/ports '0 5'",
                                      "run vconfig set_name_type VLAN_PLUS_VID_NO_PAD",
                                      "ifconfig eth0 4163 0.0.0.0", "run vconfig add eth0 0",
                                      "run vconfig add eth1 1"}));
}

TEST(HotplugNet, QueueSteeringForOneTwoAndFourProcessors) {
  // The processors are counted from the kernel's range list: "0-1,3" is two from the range and one
  // more, three in all.
  for (auto [online, cpus] : {std::pair<const char *, int>{"0\n", 1}, {"0-1\n", 2}, {"0-1,3\n", 3}, {"0-3\n", 4}}) {
    SCOPED_TRACE(cpus);
    Sandbox sb("virtual");
    sb.add_interface("eth0");
    sb.write("/sys/devices/system/cpu/online", online);
    // Four queues each way: the files of queues 4 to 7 do not exist.
    for (int q = 0; q < 4; q++) {
      std::string d = "/sys/class/net/eth0/queues/";
      sb.write(d + "rx-" + std::to_string(q) + "/rps_cpus", "0");
      sb.write(d + "rx-" + std::to_string(q) + "/rps_flow_cnt", "0");
      sb.write(d + "tx-" + std::to_string(q) + "/xps_cpus", "0");
    }
    run_ok(sb, {"hotplug_net", "start"}, {{"INTERFACE", "eth0"}, {"ACTION", "add"}});
    std::vector<std::string> want;
    // With one processor there is nothing to spread, and the list stays empty: not even a zero may
    // be written.
    if (cpus > 1) {
      // Queue q gets the mask with bit q set, or 0 when there are more queues than processors:
      // with two processors the four queues get 1, 2, 0, 0. The kernel reads these files as
      // hexadecimal; up to 8, the largest mask here, that looks the same as decimal.
      for (auto [dir, file] : {std::pair<const char *, const char *>{"rx-", "/rps_cpus"},
                               {"tx-", "/xps_cpus"}})
        for (int q = 0; q < 4; q++)
          want.push_back("write /sys/class/net/eth0/queues/" + std::string(dir) + std::to_string(q) +
                         file + " " + std::to_string(q < cpus ? 1 << q : 0));
      for (int q = 0; q < 4; q++)
        want.push_back("write /sys/class/net/eth0/queues/rx-" + std::to_string(q) + "/rps_flow_cnt 256");
      // The total equals 256 flows for each of the four receive queues.
      want.push_back("write /proc/sys/net/core/rps_sock_flow_entries 1024");
    }
    // The full list is compared, so an attempt to write to queues 4 to 7 would fail here as well.
    EXPECT_EQ(sb.journal_starting("write"), want);
    EXPECT_FALSE(sb.exists("/sys/class/net/eth0/queues/rx-4"));
  }
}

TEST(HotplugNet, StationInterfacesJoinTheirRadiosBridge) {
  Sandbox sb("virtual");
  sb.write("/sys/devices/system/cpu/online", "0\n");
  sb.add_interface("wlan1.sta2");
  // The entries read bridge>interface>priority>hairpin>(unused here)>path cost. wlan1.sta2 follows
  // its radio wlan1: the first matching entry picks br1 with priority 20, and the br3 entry adds
  // only its port options. br2 names no interface and the eth0 entry is for another one, so
  // neither yields a command.
  sb.set({{"wlan1_bridged", "1"}, {"bridgesif", "br1>wlan1>20 br2 br3>wlan1>>1>>7 br1>eth0>5"}});
  testsupport::Env add = {{"INTERFACE", "wlan1.sta2"}, {"ACTION", "add"}};
  run_ok(sb, {"hotplug_net", "start"}, add);
  EXPECT_EQ(only(sb, {"ifconfig", "bridge"}),
            (std::vector<std::string>{"ifconfig wlan1.sta2 4163", "bridge addif br1 wlan1.sta2",
                                      "bridge setportprio br1 wlan1.sta2 20",
                                      "bridge hairpin br3 wlan1.sta2 on",
                                      "bridge setpathcost br3 wlan1.sta2 7"}));
  sb.clear_journal();
  run_ok(sb, {"hotplug_net", "start"}, {{"INTERFACE", "wlan1.sta2"}, {"ACTION", "remove"}});
  // Removal mirrors the join: the interface goes down and leaves br1, the one bridge it was added
  // to.
  EXPECT_EQ(only(sb, {"ifconfig", "bridge"}),
            (std::vector<std::string>{"ifconfig wlan1.sta2 0", "bridge delif br1 wlan1.sta2"}));

  // The radio unbridged: only brought up. Other names, a missing
  // variable and a name that is no interface name: nothing.
  sb.set("wlan1_bridged", "");
  sb.clear_journal();
  run_ok(sb, {"hotplug_net", "start"}, add);
  EXPECT_EQ(only(sb, {"ifconfig", "bridge"}), (std::vector<std::string>{"ifconfig wlan1.sta2 4163"}));
  // wlan0 is bridged from here on, so an empty result for the wlan0.sta1 case comes from the
  // missing ACTION and not from an unbridged radio.
  sb.set("wlan0_bridged", "1");
  for (const testsupport::Env &env :
       {testsupport::Env{{"INTERFACE", "wlan0.1"}, {"ACTION", "add"}},
        testsupport::Env{{"INTERFACE", "eth0.10"}, {"ACTION", "add"}},
        testsupport::Env{{"INTERFACE", "wlan0.sta1"}, {"ACTION", std::nullopt}},
        testsupport::Env{{"INTERFACE", "../wlan0.sta1"}, {"ACTION", "add"}}}) {
    sb.clear_journal();
    run_ok(sb, {"hotplug_net", "start"}, env);
    EXPECT_TRUE(only(sb, {"ifconfig", "bridge", "write"}).empty());
  }
  // The journal was cleared before each round, so this sees the last one only: the name with the
  // path in it is refused with a single message.
  EXPECT_EQ(sb.journal_starting("log hotplug_net").size(), 1u);
}

TEST(Vifs, BridgedAddressedAndStationInterfaces) {
  Sandbox sb("router");
  for (const char *i : {"wlan0.1", "wlan0.2", "wlan1.1"}) sb.add_interface(i);
  // wlan0.1 keeps the defaults, wlan0.2 is a station with a MAC list, and wlan1.1 stands outside
  // the bridges with its own address and MTU. bad/name is no interface name and must leave no
  // trace in the commands below.
  sb.set({{"wlan0_vifs", "wlan0.1 wlan0.2"},
          {"wlan0.2_mode", "sta"},
          {"wlan1_vifs", "wlan1.1 bad/name"},
          {"wlan1.1_bridged", "0"},
          {"wlan1.1_ipaddr", "10.1.1.1"},
          {"wlan1.1_netmask", "255.255.255.0"},
          {"wlan1.1_mtu", "1400"},
          {"wlan0.2_macmode", "deny"},
          {"wlan0.2_maclist", "02:00:00:00:00:aa"},
          {"bridgesif", "br1>wlan0.1"}});
  run_ok(sb, {"vifs", "start"});
  // The MAC access list of each virtual interface, the station one too.
  EXPECT_EQ(only(sb, {"run iwpriv"}),
            (std::vector<std::string>{"run iwpriv wlan0.1 maccmd 3", "run iwpriv wlan0.2 maccmd 3",
                                      "run iwpriv wlan0.2 maccmd 2",
                                      "run iwpriv wlan0.2 addmac 02:00:00:00:00:aa",
                                      "run iwpriv wlan1.1 maccmd 3"}));
  // The station wlan0.2 is missing because the start does not bring it up. For wlan1.1 the MTU and
  // queue length are set before it comes up.
  EXPECT_EQ(only(sb, {"ifconfig", "bridge", "mtu", "txqueuelen"}),
            (std::vector<std::string>{"ifconfig wlan0.1 4163 0.0.0.0", "bridge addif br1 wlan0.1",
                                      "mtu wlan1.1 1400", "txqueuelen wlan1.1 1000",
                                      "ifconfig wlan1.1 4163 10.1.1.1 255.255.255.0"}));
  // No mode was set for wlan0.1; the start stores the default.
  EXPECT_EQ(sb.get("wlan0.1_mode"), "ap");
  sb.clear_journal();
  run_ok(sb, {"vifs", "stop"});
  // The stop takes all three down, including the station that the start had left alone.
  EXPECT_EQ(only(sb, {"ifconfig"}), (std::vector<std::string>{"ifconfig wlan0.1 0", "ifconfig wlan0.2 0",
                                                               "ifconfig wlan1.1 0"}));
}

TEST(Duallink, SlaveRoutesThroughTheFirstLink) {
  Sandbox sb("virtual");
  sb.set({{"duallink", "slave"},
          {"wlan0_ipaddr", "10.0.1.2"},
          {"wlan0_netmask", "255.255.255.0"},
          {"wlan0_duallink_parent", "10.0.1.1"},
          {"wlan1_ipaddr", "10.0.2.130"},
          {"wlan1_netmask", "255.255.255.128"},
          {"wlan1_duallink_parent", "10.0.2.129;x"}});
  run_ok(sb, {"duallink", "start"});
  EXPECT_EQ(only(sb, {"run ip"}),
            (std::vector<std::string>{
                "run ip route flush table 100", "run ip route flush table 200",
                "run ip rule del fwmark 1 table 100", "run ip rule del fwmark 1 table 200",
                "run iptables -t mangle -N duallink", "run iptables -t mangle -F duallink",
                "run iptables -t mangle -D PREROUTING -j duallink",
                "run ip route add 10.0.1.0/24 dev wlan0 src 10.0.1.2 table 100",
                "run ip route add default via 10.0.1.1 table 100",
                "run ip route add 10.0.2.128/25 dev wlan1 src 10.0.2.130 table 200",
                "run iptables -t mangle -A PREROUTING -j duallink",
                "run iptables -t mangle -A duallink -i br0 -j MARK --set-mark 1",
                "run ip rule add fwmark 1 table 100"}));
  // Neither role: nothing.
  sb.set("duallink", "other");
  sb.clear_journal();
  run_ok(sb, {"duallink", "start"});
  // No cleanup commands either: with an unknown role the start must not run anything at all.
  EXPECT_TRUE(sb.journal_starting("run").empty());
}
