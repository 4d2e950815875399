// The small daemons' starts in a sandbox root with the real service binary:
// the SNMP agent's file, what it leaves out, reload or start, and Debian's
// snmpd answering on loopback in a private network namespace from that
// file; the VNC repeater's rules and file; the sensor's limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "daemons/small.h"
#include "tests/support/netns.h"
#include "tests/support/sandbox.h"

namespace {

using testsupport::RunResult;
using testsupport::Sandbox;
using KV = std::vector<std::pair<std::string, std::string>>;

// The trailing slash matters: a golden file's name is appended directly to this prefix.
const std::string kGolden = std::string(TEST_DATA_DIR) + "/daemons/golden/";

// Each case gets a fresh sandbox and compares the whole file, so the order of the lines counts as
// well as their text. A refused setting loses its entire line: the location "attic\nextend sh ..."
// does not survive as "attic", while the contact beside it is still written, its # included.
TEST(Snmpd, FileFromSettings) {
  struct Case {
    const char *name;
    KV settings;
    const char *want;
  } cases[] = {
      {"only the read-only community",
       {{"snmpd_rocommunity", "public"}},
       "rocommunity public\nsysservices 9\npass_persist .1.3.6.1.4.1.2021.255 /etc/wl_snmpd.sh\n"},
      {"a second line in a system text is left out, the others stay",
       {{"snmpd_syslocation", "attic\nextend sh /bin/sh -c id"}, {"snmpd_syscontact", "ops # desk 2"}},
       "syscontact ops # desk 2\nsysservices 9\npass_persist .1.3.6.1.4.1.2021.255 /etc/wl_snmpd.sh\n"},
      {"communities that are not one word are refused",
       {{"snmpd_rocommunity", "public\nexec x /bin/sh"},
        {"snmpd_rwcommunity", "private 0.0.0.0/0 .1"}},
       "sysservices 9\npass_persist .1.3.6.1.4.1.2021.255 /etc/wl_snmpd.sh\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.set({{"snmpd_enable", "1"}});
    sb.set(c.settings);
    ASSERT_EQ(sb.service({"snmp", "start"}).status, 0);
    EXPECT_EQ(sb.read(kSnmpdConf).value_or("(none)"), c.want);
    EXPECT_EQ(testsupport::file_mode(sb.path(kSnmpdConf)), "600") << "it holds the communities";
    EXPECT_EQ(sb.journal_starting("daemon snmpd"), std::vector<std::string>{"daemon snmpd -c /tmp/snmpd.conf"});
  }
}

// The sandbox is given a process entry for snmpd with pid 321, so the start finds an agent already
// running. The 1 in the expected "kill snmpd 1" is the signal, SIGHUP, not the pid; the file must
// still be written for the agent to reread.
TEST(Snmpd, RunningAgentIsOnlyReloadedAndOffStopsIt) {
  Sandbox sb;
  sb.set({{"snmpd_enable", "1"}, {"snmpd_rocommunity", "public"}});
  sb.set_procs({"snmpd 321"});
  ASSERT_EQ(sb.service({"snmp", "start"}).status, 0);
  EXPECT_TRUE(sb.journal_starting("daemon").empty());
  EXPECT_TRUE(sb.journaled("kill snmpd 1")) << testing::PrintToString(sb.journal());
  EXPECT_TRUE(sb.exists(kSnmpdConf));

  // The journal is emptied and the file removed so that the checks below see just what the second
  // start does. Without the removal, the file from the first start would still be there.
  sb.clear_journal();
  sb.set("snmpd_enable", "0");
  sb.remove(kSnmpdConf);
  ASSERT_EQ(sb.service({"snmp", "start"}).status, 0);
  EXPECT_TRUE(sb.journal_starting("daemon").empty());
  EXPECT_FALSE(sb.exists(kSnmpdConf)) << "off writes no file";
  EXPECT_TRUE(sb.procs().empty()) << "off stops the running agent";
}

TEST(Snmpd, FileThatCannotBeWrittenLeavesTheAgent) {
  Sandbox sb;
  sb.set({{"snmpd_enable", "1"}, {"snmpd_rocommunity", "public"}});
  // Writing a file below kSnmpdConf turns that path into a directory, so the service cannot create
  // its file there. The start still exits 0 but must not launch an agent without its
  // configuration.
  sb.write(std::string(kSnmpdConf) + "/x", "a directory where the file should be");
  ASSERT_EQ(sb.service({"snmp", "start"}).status, 0);
  EXPECT_TRUE(sb.journal_starting("daemon").empty());
}

TEST(Snmpd, RealAgentAnswersFromTheGeneratedFile) {
  Sandbox sb;
  sb.set({{"snmpd_enable", "1"},
          {"snmpd_syslocation", "rack 4, shelf 2"},
          {"snmpd_syscontact", "noc@example.net"},
          {"snmpd_sysname", "gw1"},
          {"snmpd_rocommunity", "watch"},
          {"snmpd_rwcommunity", "tend"}});
  ASSERT_EQ(sb.service({"snmp", "start"}).status, 0);
  const std::string text = sb.read(kSnmpdConf).value_or("");
  const std::string golden = kGolden + "snmpd.conf";
  // With UPDATE_GOLDEN set the file is rewritten just before the comparison, which then passes by
  // itself; check the changed golden file by eye. This comparison stands before the skips, so it
  // also runs on machines without snmpd.
  if (std::getenv("UPDATE_GOLDEN")) std::ofstream(golden) << text;
  EXPECT_EQ(text, testsupport::slurp(golden).value_or("(no golden file)"));

  if (testsupport::run_shell("command -v snmpd && command -v snmpget").status != 0)
    GTEST_SKIP() << "snmpd or snmpget (Debian's snmpd, snmp) is not installed";
  std::string why = testsupport::namespaces_unavailable({"-n"});
  if (!why.empty()) GTEST_SKIP() << why;
  // Only our file is read (-C); the agent's and the client's state go into
  // the sandbox, and /var/lib/snmp is a private tmpfs.
  // sysLocation.0 and sysName.0 by number (Debian ships no MIB files).
  const std::string get = "snmpget -v2c -t 1 -r 0 -Oqv -M /dev/null 127.0.0.1:1161 ";
  // The whole && chain up to the single & runs in the background, so the loop polls until the
  // agent answers: up to 50 tries, 0.1 s apart, each waiting at most one second (-t 1 -r 0). The
  // line's exit status is that of the final test on ok, which is set by the first successful
  // answer. The wrong community prints a line just when it gets an answer.
  std::string line =
      "ip link set lo up && mount -t tmpfs tmpfs /var/lib/snmp && export SNMP_PERSISTENT_DIR=" + sb.path("/var/snmp") + " && snmpd -f -C -c " +
      sb.path(kSnmpdConf) + " -Lf " + sb.path("/snmpd.log") +
      " udp:127.0.0.1:1161 & pid=$!; ok=; for i in $(seq 50); do "
      "v=$(" + get + "-c watch .1.3.6.1.2.1.1.6.0 2>/dev/null) && { ok=1; break; }; sleep 0.1; done; "
      "echo \"loc=$v\"; " + get + "-c watch .1.3.6.1.2.1.1.5.0; " +
      get + "-c wrong .1.3.6.1.2.1.1.6.0 >/dev/null 2>&1 && echo 'wrong community answered'; "
      "kill $pid; wait; test -n \"$ok\"";
  RunResult r = testsupport::run_in_namespaces({"-n"}, line);
  EXPECT_EQ(r.status, 0) << r.out << r.err << testsupport::slurp(sb.path("/snmpd.log")).value_or("");
  // An exact match also proves that the line "wrong community answered" is absent. The quotes come
  // from snmpget, which prints string values in them.
  EXPECT_EQ(r.out, "loc=\"rack 4, shelf 2\"\n\"gw1\"\n");
}

TEST(Snmpd, Community) {
  // A dash is accepted inside a word but not at its start. Blanks, a leading #, a trailing newline
  // and bytes outside ASCII are refused too, as is the empty string.
  const std::pair<const char *, bool> cases[] = {
      {"public", true}, {"a-b_c.9!", true}, {"", false},        {"two words", false},
      {"tab\tx", false}, {"-opt", false},  {"#x", false},      {"caf\xc3\xa9", false},
      {"x\n", false},
  };
  for (const auto &[s, ok] : cases) EXPECT_EQ(is_snmp_community(s), ok) << s;
  // The length limit is inclusive: 64 characters pass, 65 do not.
  EXPECT_TRUE(is_snmp_community(std::string(64, 'c')));
  EXPECT_FALSE(is_snmp_community(std::string(65, 'c')));
}

}  // namespace

namespace {

TEST(VncRepeater, OpensPortsWritesFileStarts) {
  Sandbox sb;
  sb.set({{"vncr_enable", "1"}, {"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}});
  ASSERT_EQ(sb.service({"vncrepeater", "start"}).status, 0);
  std::vector<std::string> fw = sb.journal_starting("run iptables");
  // Deleting before inserting keeps repeated starts from piling up duplicate rules. The ports are
  // those of the file checked below: 5900 for viewers, 5500 for servers.
  const std::vector<std::string> want = {
      "run iptables -D INPUT -p tcp -i eth1 --dport 5900 -j ACCEPT",
      "run iptables -D INPUT -p tcp -i eth1 --dport 5500 -j ACCEPT",
      "run iptables -I INPUT -p tcp -i eth1 --dport 5900 -j ACCEPT",
      "run iptables -I INPUT -p tcp -i eth1 --dport 5500 -j ACCEPT"};
  EXPECT_EQ(fw, want) << "the stop's removal first, then the two rules";
  EXPECT_EQ(sb.journal_starting("daemon repeater"), std::vector<std::string>{"daemon repeater /tmp/vncrepeater.ini"});
  std::string ini = sb.read(kVncRepeaterIni).value_or("");
  // rfind with position 0 can match at the start alone, so this checks that the file begins with
  // these lines.
  EXPECT_EQ(ini.rfind("[general]\nviewerport=5900\nserverport=5500\n", 0), 0u) << ini;
  EXPECT_NE(ini.find("\n[eventinterface]\nuseeventinterface=false\n"), std::string::npos) << ini;

  // Off: the rules of the earlier start are still removed (by its stop).
  sb.clear_journal();
  sb.set("vncr_enable", "0");
  ASSERT_EQ(sb.service({"vncrepeater", "start"}).status, 0);
  EXPECT_TRUE(sb.journal_starting("daemon").empty());
  fw = sb.journal_starting("run iptables");
  // The first two entries of want are the -D commands; an -I here would mean that a disabled
  // repeater still opened its ports.
  EXPECT_EQ(fw, std::vector<std::string>(want.begin(), want.begin() + 2));
}

TEST(Hwmon, LimitsInHundredths) {
  Sandbox sb;
  sb.set({{"hwmon_temp_max", "60"}, {"hwmon_temp_hyst", "55"}});
  ASSERT_EQ(sb.service({"hwmon", "start"}).status, 0);
  // These are name prefixes, not directories: adding "_max" gives temp_max in the first layout and
  // temp1_max in the second. One start must write both, with the setting times 100, so 60 becomes
  // 6000.
  for (const char *dir : {"/sys/devices/platform/IXP4XX-I2C.0/i2c-adapter:i2c-0/0-0028/temp",
                          "/sys/devices/platform/IXP4XX-I2C.0/i2c-0/0-0028/temp1"}) {
    EXPECT_EQ(sb.read(std::string(dir) + "_max").value_or("(none)"), "6000") << dir;
    EXPECT_EQ(sb.read(std::string(dir) + "_max_hyst").value_or("(none)"), "5500") << dir;
  }

  // A value that is not an integer is not written.
  Sandbox bad;
  // The maximum is a 6 followed by the letter O, not a zero. The two limits are handled
  // separately: the bad maximum creates no file, while the hysteresis of 50 is still written as
  // 5000.
  bad.set({{"hwmon_temp_max", "6O"}, {"hwmon_temp_hyst", "50"}});
  ASSERT_EQ(bad.service({"hwmon", "start"}).status, 0);
  EXPECT_FALSE(bad.exists("/sys/devices/platform/IXP4XX-I2C.0/i2c-0/0-0028/temp1_max"));
  EXPECT_EQ(bad.read("/sys/devices/platform/IXP4XX-I2C.0/i2c-0/0-0028/temp1_max_hyst").value_or(""), "5000");
}

}  // namespace
