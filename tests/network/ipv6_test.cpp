// IPv6 through the real service program in a sandbox root: the ipv6 start
// and stop, the DHCPv6 client's file, DUID and daemon, its event, the router
// advertisement file and the DHCPv6 server's file. The generated files are
// read by Debian's radvd (--configtest) and wide-dhcpv6 client and server
// (in a network namespace) where they are installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "network/ipv6.h"
#include "tests/support/netns.h"
#include "tests/support/sandbox.h"

namespace {

using testsupport::RunResult;
using testsupport::Sandbox;
using KV = std::vector<std::pair<std::string, std::string>>;

// The trailing slash matters: callers append a bare file name. The same directory is written in
// update mode and read again by the dhcp6s test further down.
const std::string kGolden = TEST_DATA_DIR "/network/golden/";
// Shared starting point for the sandboxes. Settings applied afterwards replace these by name, as
// when wan_proto becomes "disabled" below. The names eth1 and br0 reappear literally in the
// expected files, command lines and /proc paths, so changing them here means changing those too.
const KV kBase = {{"ipv6_enable", "1"}, {"lan_ifname", "br0"}, {"wan_proto", "dhcp"},
                  {"wan_ifname", "eth1"}};

// Gives the start lines in journal order. The journal keeps growing until clear_journal(), so a
// test that starts a service twice sees the daemons of both starts unless it clears in between.
std::vector<std::string> daemons(const Sandbox &sb) { return sb.journal_starting("daemon "); }

// With UPDATE_GOLDEN set, even to an empty value, the file is rewritten first and then compared
// with the same text. The temporary stream is closed at the end of its statement, so slurp() reads
// finished content. A missing file fails with its path in the message.
void golden(const std::string &name, const std::string &text) {
  const std::string path = kGolden + name;
  if (std::getenv("UPDATE_GOLDEN")) std::ofstream(path) << text;
  EXPECT_EQ(text, testsupport::slurp(path).value_or("(no golden file " + path + ")"));
}

// The name is pasted into a shell line unquoted, so pass plain literals.
bool have(const char *prog) {
  return testsupport::run_shell(std::string("command -v ") + prog + " >/dev/null").status == 0;
}

// Debian's radvd parses the file: "" when it takes it, else its words.
std::string radvd_refusal(const std::string &path) {
  RunResult r = testsupport::run_program({"radvd", "--configtest", "-C", path});
  return r.status == 0 ? "" : r.out + r.err;
}

// Runs a wide-dhcpv6 daemon in the foreground on the file in a network
// namespace with the interfaces it names (its state under a private /run
// and /var/lib/dhcpv6): rc=124 when it ran until stopped (file taken).
RunResult wide_daemon(const std::string &prog, const std::string &conf, const std::string &ifname) {
  // timeout exits with 124 when it had to stop the daemon, and with the daemon's own status when
  // that ended earlier. The echo comes after a semicolon, so it also reports a failed mount or
  // link step, which then does not look like 124. It also hides the status from the shell, so
  // callers must search the output for "rc=124" instead of checking the result's status.
  const std::string line =
      "mount -t tmpfs tmpfs /run && mkdir -p /var/lib/dhcpv6 && mount -t tmpfs tmpfs /var/lib/dhcpv6 && "
      "ip link set lo up && for i in eth1 br0 br1; do ip link add $i type veth peer name p$i && "
      "ip link set $i up && ip link set p$i up; done && "
      "timeout 2 " + prog + " -f -d -c " + conf + " " + ifname + " 2>&1; echo rc=$?";
  return testsupport::run_in_namespaces({"-n"}, line);
}

// Returns the reason to skip, or an empty string when the real daemon can be run. The program is
// looked up first, so a missing package is named before any namespace problem.
std::string skip_wide(const char *prog) {
  if (!have(prog)) return std::string(prog) + " (Debian's wide-dhcpv6) is not installed";
  return testsupport::namespaces_unavailable({"-n"});
}

// Checks both directions in one sandbox, clearing the journal between them so that the stop's
// lines are counted alone.
TEST(Ipv6Service, StartAndStop) {
  Sandbox sb;
  sb.set(kBase);
  ASSERT_EQ(sb.service({"ipv6", "start"}).status, 0);
  auto j = sb.journal();
  std::vector<std::string> mods = sb.journal_starting("insmod ");
  ASSERT_EQ(mods.size(), 17u);
  EXPECT_EQ(mods.front(), "insmod ipv6");
  EXPECT_EQ(mods.back(), "insmod ipcomp6");
  std::vector<std::string> writes = sb.journal_starting("write ");
  // The whole list is compared, so an extra write or another order fails. The value 2 makes the
  // kernel accept router advertisements on the WAN even while forwarding is on, which radvd's
  // start switches on; with 1 they would be ignored then.
  EXPECT_EQ(writes, (std::vector<std::string>{"write /proc/sys/net/ipv6/conf/eth1/accept_ra 2",
                                              "write /proc/sys/net/ipv6/conf/all/disable_ipv6 0",
                                              "write /proc/sys/net/ipv6/conf/default/disable_ipv6 0"}));
  EXPECT_TRUE(sb.journaled("log ipv6 'successfully started'"));

  sb.clear_journal();
  ASSERT_EQ(sb.service({"ipv6", "stop"}).status, 0);
  // Unloading starts with the module loaded last and ends with ipv6, which the others build on.
  // The count is lower than at the start, 12 against 17, so the stop is not a plain mirror of the
  // load list.
  std::vector<std::string> gone = sb.journal_starting("rmmod ");
  ASSERT_EQ(gone.size(), 12u);
  EXPECT_EQ(gone.front(), "rmmod ipcomp6");
  EXPECT_EQ(gone.back(), "rmmod ipv6");
  EXPECT_EQ(sb.journal_starting("write "),
            (std::vector<std::string>{"write /proc/sys/net/ipv6/conf/eth1/accept_ra 1",
                                      "write /proc/sys/net/ipv6/conf/all/disable_ipv6 1",
                                      "write /proc/sys/net/ipv6/conf/default/disable_ipv6 1"}));
  EXPECT_TRUE(sb.journaled("log ipv6 'successfully stopped'"));

  // Without a WAN the LAN takes the advertisements; off loads nothing.
  Sandbox sb2;
  // The base settings go in first so that "disabled" replaces the "dhcp" they contain.
  sb2.set(kBase);
  sb2.set("wan_proto", "disabled");
  ASSERT_EQ(sb2.service({"ipv6", "start"}).status, 0);
  EXPECT_TRUE(sb2.journaled("write /proc/sys/net/ipv6/conf/br0/accept_ra 2"));
  sb2.clear_journal();
  // A start with IPv6 off still makes two writes; the test counts them and requires that no module
  // is loaded.
  sb2.set("ipv6_enable", "0");
  ASSERT_EQ(sb2.service({"ipv6", "start"}).status, 0);
  EXPECT_TRUE(sb2.journal_starting("insmod").empty());
  EXPECT_EQ(sb2.journal_starting("write ").size(), 2u);
}

// The client's DUID comes from the LAN's MAC address: the router board has
// no fixed one, so et0macaddr gives it.
TEST(Dhcp6c, FileDuidAndDaemon) {
  // In the expected texts sla-len is 64 minus the delegated length: 64 - 56 = 8, 64 - 48 = 16, 64
  // - 64 = 0. The sla-id counts accepted interfaces from 0. In the last case the list is split at
  // spaces: "};" is dropped without using up an id, so x gets 1, and "br1" with its newline and
  // brace is dropped as one word.
  struct Case {
    const char *name;
    KV settings;
    const char *pd;  // after "id-assoc pd 0 {\n"
  } cases[] = {
      {"a /56 split over two interfaces", {{"ipv6_pf_len", "56"}, {"dnsipv6_interfaces", "br0 br1"}},
       "prefix ::/56 infinity;\n prefix-interface br0 {\n  sla-id 0;\n  sla-len 8;\n };\n"
       " prefix-interface br1 {\n  sla-id 1;\n  sla-len 8;\n };\n"},
      {"a /64 leaves no bits to split", {{"ipv6_pf_len", "64"}, {"dnsipv6_interfaces", "br0"}},
       "prefix ::/64 infinity;\n prefix-interface br0 {\n  sla-id 0;\n  sla-len 0;\n };\n"},
      {"custom 0 always names br0", {{"ipv6_pf_len", "48"}, {"dhcp6c_custom", "0"}, {"dnsipv6_interfaces", "br1"}},
       "prefix ::/48 infinity;\n prefix-interface br0 {\n  sla-id 0;\n  sla-len 16;\n };\n"},
      {"names that are not interfaces are left out",
       {{"ipv6_pf_len", "56"}, {"dnsipv6_interfaces", "br0 }; x br1\n};"}},
       "prefix ::/56 infinity;\n prefix-interface br0 {\n  sla-id 0;\n  sla-len 8;\n };\n"
       " prefix-interface x {\n  sla-id 1;\n  sla-len 8;\n };\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb("router");
    sb.set(kBase);
    // Old values are planted for the prefix, router address and DNS servers, so the empty reads
    // after the start prove that starting the client clears what an earlier lease left.
    sb.set({{"ipv6_typ", "ipv6pd"}, {"ipv6_prefix", "2001:db8::"}, {"ipv6_rtr_addr", "2001:db8::1"},
            {"ipv6_get_dns", "2001:db8::53"}, {"et0macaddr", "02:00:00:00:00:10"}});
    sb.set(c.settings);
    ASSERT_EQ(sb.service({"dhcp6c", "start"}).status, 0);
    // The expected text is joined from literals around STAGING_BINDIR, because the script line
    // carries the build's own directory. Just the pd block differs between cases.
    EXPECT_EQ(sb.read(kDhcp6cConf).value_or("(none)"),
              "interface eth1 {\n send ia-pd 0;\n send rapid-commit;\n request domain-name-servers;\n"
              " script \"" STAGING_BINDIR "/dhcp6c-state\";\n};\nid-assoc pd 0 {\n" +
                  std::string(c.pd) + "};\nid-assoc na 0 { };\n");
    EXPECT_FALSE(sb.exists("/etc/dhcp6c.conf")) << "the client reads /tmp/dhcp6c.conf only";
    for (const char *k : {"ipv6_prefix", "ipv6_rtr_addr", "ipv6_get_dns"}) EXPECT_EQ(sb.get(k), "") << k;
    EXPECT_EQ(sb.read(kDhcp6cDuid).value_or(""), duid_file_bytes("02:00:00:00:00:10"));
    // Comparing the full list also shows that a single daemon was started, and without the -n flag
    // that the no-release setting adds in the next test.
    EXPECT_EQ(daemons(sb), std::vector<std::string>{"daemon dhcp6c -c /tmp/dhcp6c.conf -T LL eth1"});
  }
}

TEST(Dhcp6c, AuthOptionsCustomFileAndNoRelease) {
  Sandbox sb;
  sb.set(kBase);
  // The value "abc" is used twice on purpose: as a vendor class it is text and valid, as a client
  // id it is read as hex digits and refused. The user class contains a newline to show that it
  // cannot break the line it is written to.
  sb.set({{"ipv6_typ", "ipv6pd"}, {"wan_proto", "dhcp_auth"}, {"ipv6_pf_len", "64"},
          {"dnsipv6_interfaces", "br0"}, {"dhcp6c_vendorclass", "abc"}, {"dhcp6c_authentication", "0a0b"},
          {"dhcp6c_clientid", "abc"}, {"dhcp6c_userclass", "x\ny"}, {"dhcp6c_norelease", "1"}});
  ASSERT_EQ(sb.service({"dhcp6c", "start"}).status, 0);
  std::string text = sb.read(kDhcp6cConf).value_or("");
  // Authentication is hex digits, so 0a0b becomes 0a:0b. Vendor and user class are text behind a
  // two-byte length: "abc" gives 00:03:61:62:63, and "x", newline, "y" gives 00:03:78:0A:79. The
  // search string runs from the script line to the closing brace, so the options must follow each
  // other with nothing between them.
  EXPECT_NE(text.find(" script \"" STAGING_BINDIR "/dhcp6c-state\";\n"
                      "send raw-option 6 00:0b:00:11:00:17:00:18;\n"
                      "send raw-option 11 0a:0b;\n"
                      "send raw-option 16 00:00:04:0e:00:03:61:62:63;\n"
                      "send raw-option 15 00:03:78:0A:79;\n};\n"),
            std::string::npos)
      << text;
  // An odd number of digits is no byte string: the client id is left out.
  EXPECT_EQ(text.find("raw-option 1 "), std::string::npos);
  EXPECT_TRUE(sb.journaled("log dhcp6c 'left out dhcp6c_clientid \"abc\": not a valid value'"))
      << testing::PrintToString(sb.journal());
  EXPECT_EQ(daemons(sb), std::vector<std::string>{"daemon dhcp6c -n -c /tmp/dhcp6c.conf -T LL eth1"});

  // The administrator's own file goes where the client reads.
  Sandbox sb2;
  sb2.set(kBase);
  // dhcp6c_custom has three outcomes in these tests: unset builds the file from
  // dnsipv6_interfaces, "0" builds it for br0, and "1" copies dhcp6c_conf unchanged.
  sb2.set({{"ipv6_typ", "ipv6pd"}, {"dhcp6c_custom", "1"}, {"dhcp6c_conf", "interface eth1 { };\n"}});
  ASSERT_EQ(sb2.service({"dhcp6c", "start"}).status, 0);
  EXPECT_EQ(sb2.read(kDhcp6cConf).value_or(""), "interface eth1 { };\n");

  // Another IPv6 kind starts no client; a MAC address that does not parse
  // leaves no DUID file.
  Sandbox sb3("router");
  sb3.set(kBase);
  sb3.set({{"ipv6_typ", "ipv6native"}});
  ASSERT_EQ(sb3.service({"dhcp6c", "start"}).status, 0);
  EXPECT_TRUE(daemons(sb3).empty());
  sb3.set({{"ipv6_typ", "ipv6pd"}, {"et0macaddr", "bogus"}});
  // A stale file is planted so that its absence afterwards proves removal, not just that nothing
  // was written. The journal is not cleared here; the count of one holds because the ipv6native
  // start above added no daemon.
  sb3.write(kDhcp6cDuid, "old");
  ASSERT_EQ(sb3.service({"dhcp6c", "start"}).status, 0);
  EXPECT_FALSE(sb3.exists(kDhcp6cDuid));
  EXPECT_EQ(daemons(sb3).size(), 1u) << "the client starts anyway";
}

TEST(Dhcp6c, DuidBytes) {
  // Twelve bytes: a two-byte length, then the ten it counts, which are two for the DUID type, two
  // for the hardware type and six for the MAC address. Upper and lower case digits are mixed to
  // show that both parse.
  const std::string d = duid_file_bytes("02:1a:2B:3c:4d:5e");
  ASSERT_EQ(d.size(), 12u);
  uint16_t len;
  // The length is read back as a native integer because the file holds it in the machine's byte
  // order, unlike the type fields after it, which are big-endian.
  memcpy(&len, d.data(), 2);
  EXPECT_EQ(len, 10);
  // The explicit 10 is needed: the literal starts with a zero byte, and without a count the string
  // would be empty.
  EXPECT_EQ(d.substr(2), std::string("\x00\x03\x00\x01\x02\x1a\x2b\x3c\x4d\x5e", 10));
  // Five octets instead of six give an empty string, not a shorter DUID.
  EXPECT_EQ(duid_file_bytes("02:1a:2b:3c:4d"), "");
}

TEST(Dhcp6c, RealClientTakesTheFile) {
  Sandbox sb;
  sb.set(kBase);
  sb.set({{"ipv6_typ", "ipv6pd"}, {"ipv6_pf_len", "56"}, {"dnsipv6_interfaces", "br0 br1"}});
  ASSERT_EQ(sb.service({"dhcp6c", "start"}).status, 0);
  // The golden file names the event program where a firmware has it.
  std::string text = sb.read(kDhcp6cConf).value_or("");
  const std::string bindir = STAGING_BINDIR;
  // Swapping the build directory for /sbin keeps the golden file the same in any build tree. The
  // daemon below still gets the sandbox's file with the real path.
  if (size_t at = text.find(bindir); at != std::string::npos) text.replace(at, bindir.size(), "/sbin");
  golden("dhcp6c.conf", text);
  // The skip comes after the golden comparison, so the text is checked even where the client is
  // not installed.
  std::string why = skip_wide("dhcp6c");
  if (!why.empty()) GTEST_SKIP() << why;
  RunResult r = wide_daemon("dhcp6c", sb.path(kDhcp6cConf), "eth1");
  EXPECT_NE(r.out.find("rc=124"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.out.find("failed to parse"), std::string::npos) << r.out;
  // The check tells a broken file from a good one.
  sb.write("/tmp/broken.conf", "interface eth1 {\n send ia-pd 0\n};\n");
  // The broken file lacks the semicolon after "ia-pd 0". The client must give up before the two
  // seconds are over, so 124 must not appear.
  r = wide_daemon("dhcp6c", sb.path("/tmp/broken.conf"), "eth1");
  EXPECT_EQ(r.out.find("rc=124"), std::string::npos) << r.out;
}

// The client's event: the LAN's new address gives the prefix; what the
// client learned is stored (checked); a change restarts the LAN side, an
// event that changes nothing does nothing. (Reached through the event
// program directly: the staged script execs it, which the cross build's
// emulator could not follow; the real-mode test runs the script.)
TEST(Dhcp6cState, StoresWhatChangedAndRefreshesTheLan) {
  // The LAN address is 2001:db8:1:2:a:b:c:d. A length of 60 keeps 12 bits of the fourth group, so
  // 0002 becomes 0 and the prefix is 2001:db8:1::. A length of 64 keeps the whole group, and an
  // empty length gives the same result as 64.
  struct Case {
    const char *len;
    const char *prefix;
  } cases[] = {{"60", "2001:db8:1::"}, {"64", "2001:db8:1:2::"}, {"", "2001:db8:1:2::"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.len);
    Sandbox sb;
    sb.set(kBase);
    sb.set({{"ipv6_pf_len", c.len}, {"radvd_enable", "1"}, {"dhcp6s_enable", "1"}});
    sb.add_interface("br0");
    // Kernel format: the address as 32 hex digits without colons, then interface index, prefix
    // length, scope and flags in hex, and the name. Here 40 is 64 bits and scope 00 is global.
    sb.write("/proc/net/if_inet6", "20010db800010002000a000b000c000d 02 40 00 80 br0\n");
    // Mixed input on purpose: the IPv4 server must be dropped from the IPv6 list, the domain loses
    // its trailing dot, and the second name is refused for its quote.
    testsupport::Env env = {{"new_domain_name_servers", "2001:db8::53 10.0.0.1 2001:db8::54"},
                            {"new_domain_name", "example.net. bad\"name"},
                            {"REASON", "REPLY"}};
    RunResult r = sb.run({STAGING_BINDIR "/rc", "dhcp6c-state"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.get("ipv6_rtr_addr"), "2001:db8:1:2:a:b:c:d");
    EXPECT_EQ(sb.get("ipv6_prefix"), c.prefix);
    EXPECT_EQ(sb.get("ipv6_get_dns"), "2001:db8::53 2001:db8::54");
    EXPECT_EQ(sb.get("ipv6_get_domain"), "example.net");
    EXPECT_EQ(sb.read("/tmp/resolv.dnsmasq").value_or(""),
              "nameserver 2001:db8::53\nnameserver 2001:db8::54\n");
    // radvd comes before dhcp6s, and both start from this one event because both are enabled
    // above.
    EXPECT_EQ(daemons(sb), (std::vector<std::string>{"daemon radvd -C /tmp/radvd.conf",
                                                     "daemon dhcp6s -c /tmp/dhcp6s.conf br0"}));
    // The advertised length stays /64 even when the delegated one is 60.
    EXPECT_NE(sb.read(kRadvdConf).value_or("").find(std::string(" prefix ") + c.prefix + "/64"),
              std::string::npos);

    sb.clear_journal();
    r = sb.run({STAGING_BINDIR "/rc", "dhcp6c-state"}, env);
    ASSERT_EQ(r.status, 0);
    // The same environment and kernel address are replayed, so stored and new values match. Log
    // lines are allowed; a write, kill or daemon line would fail the test.
    for (const auto &l : sb.journal())
      EXPECT_EQ(l.rfind("log ", 0), 0u) << "an event that changes nothing does nothing: " << l;
  }
}

TEST(Radvd, FileFlagsPrefixAndMtu) {
  const std::string head =
      "interface br0\n{\n IgnoreIfMissing on;\n AdvSendAdvert on;\n MinRtrAdvInterval 3;\n"
      " MaxRtrAdvInterval 10;\n AdvHomeAgentFlag off;\n";
  // How the MTU is chosen: ipv6_mtu wins when set, else wan_mtu, less 20 for 6in4, so 1492 - 20 =
  // 1472. With neither set, native gives 1500 and ipv6pd gives 1480. The managed flag and the
  // autonomous flag are opposites in these cases, and the RDNSS line appears just where
  // ipv6_get_dns is set.
  struct Case {
    const char *name;
    KV settings;
    std::string body;  // after the head
  } cases[] = {
      {"server with a pool: managed, no autonomous addresses",
       {{"ipv6_typ", "ipv6pd"}, {"dhcp6s_enable", "1"}, {"dhcp6s_seq_ips", "1"}, {"ipv6_prefix", "2001:db8:1::"},
        {"ipv6_get_dns", "2001:db8::53 2001:db8::54"}},
       " AdvManagedFlag on;\n AdvOtherConfigFlag on;\n AdvLinkMTU 1480;\n prefix 2001:db8:1::/64 \n {\n"
       "  AdvOnLink on;\n  AdvAutonomous off;\n  AdvValidLifetime 30;\n  AdvPreferredLifetime 20;\n };\n"
       " RDNSS 2001:db8::53 2001:db8::54{};\n};\n"},
      {"no server: autonomous addresses; 6in4 deducts 20 bytes from wan_mtu",
       {{"ipv6_typ", "ipv6in4"}, {"wan_mtu", "1492"}, {"ipv6_prefix", "2001:db8:2::"}},
       " AdvManagedFlag off;\n AdvOtherConfigFlag on;\n AdvLinkMTU 1472;\n prefix 2001:db8:2::/64 \n {\n"
       "  AdvOnLink on;\n  AdvAutonomous on;\n  AdvValidLifetime 30;\n  AdvPreferredLifetime 20;\n };\n};\n"},
      {"native uses wan_mtu as it is",
       {{"ipv6_typ", "ipv6native"}, {"wan_mtu", "1492"}, {"ipv6_prefix", "2001:db8:2::"}},
       " AdvManagedFlag off;\n AdvOtherConfigFlag on;\n AdvLinkMTU 1492;\n prefix 2001:db8:2::/64 \n {\n"
       "  AdvOnLink on;\n  AdvAutonomous on;\n  AdvValidLifetime 30;\n  AdvPreferredLifetime 20;\n };\n};\n"},
      {"6to4 advertises 0:0:0:1::/64 on the WAN's base; ipv6_mtu wins",
       {{"ipv6_typ", "ipv6to4"}, {"ipv6_mtu", "1400"}, {"wan_mtu", "1492"}},
       " AdvManagedFlag off;\n AdvOtherConfigFlag on;\n AdvLinkMTU 1400;\n prefix 0:0:0:1::/64 \n {\n"
       "  AdvOnLink on;\n  AdvAutonomous on;\n  AdvValidLifetime 30;\n  AdvPreferredLifetime 20;\n"
       "  Base6to4Interface eth1;\n };\n};\n"},
      {"a prefix that is not an address is left out",
       {{"ipv6_typ", "ipv6native"}, {"ipv6_prefix", "2001:db8::/64 {\n};\ninterface eth1"}},
       " AdvManagedFlag off;\n AdvOtherConfigFlag on;\n AdvLinkMTU 1500;\n prefix ::/64 \n {\n"
       "  AdvOnLink on;\n  AdvAutonomous on;\n  AdvValidLifetime 30;\n  AdvPreferredLifetime 20;\n };\n};\n"},
  };
  bool first = true;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.set(kBase);
    sb.set({{"radvd_enable", "1"}});
    sb.set(c.settings);
    ASSERT_EQ(sb.service({"radvd", "start"}).status, 0);
    std::string text = sb.read(kRadvdConf).value_or("(none)");
    EXPECT_EQ(text, head + c.body);
    // The golden file is taken from the first case, so putting another case in front changes what
    // it must contain.
    if (first) golden("radvd.conf", text);
    first = false;
    EXPECT_TRUE(sb.journaled("write /proc/sys/net/ipv6/conf/all/forwarding 1"));
    EXPECT_EQ(daemons(sb), std::vector<std::string>{"daemon radvd -C /tmp/radvd.conf"});
    // The exact text is compared everywhere; the real parser is an extra check where it is
    // installed.
    if (have("radvd")) {
      EXPECT_EQ(radvd_refusal(sb.path(kRadvdConf)), "");
    }
  }
}

TEST(Radvd, ReloadStopAndCustom) {
  Sandbox sb;
  sb.set(kBase);
  sb.set({{"radvd_enable", "1"}, {"ipv6_prefix", "2001:db8:1::"}});
  // The sandbox is given a running radvd with process id 41, which turns the restart into a
  // reload: signal 1 is SIGHUP, and no second daemon is started.
  sb.set_procs({"radvd 41"});
  ASSERT_EQ(sb.service({"radvd", "restart"}).status, 0);
  EXPECT_TRUE(sb.journaled("kill radvd 1")) << testing::PrintToString(sb.journal());
  EXPECT_TRUE(sb.journaled("log radvd 'config reloaded'"));
  EXPECT_TRUE(daemons(sb).empty()) << "a running radvd is told to reload";

  sb.clear_journal();
  sb.set("radvd_enable", "0");
  // The pid file is created by hand because no real daemon wrote one; its removal is part of what
  // is checked.
  sb.write("/var/run/radvd.pid", "41\n");
  ASSERT_EQ(sb.service({"radvd", "start"}).status, 0);
  EXPECT_TRUE(sb.procs().empty()) << "off stops it";
  EXPECT_FALSE(sb.exists("/var/run/radvd.pid"));
  EXPECT_TRUE(daemons(sb).empty());

  // This start launches a daemon instead of reloading because the step before emptied the process
  // list, so the order of these blocks matters.
  sb.set({{"radvd_enable", "1"}, {"radvd_custom", "1"}, {"radvd_conf", "interface br1 { AdvSendAdvert on; };\n"}});
  ASSERT_EQ(sb.service({"radvd", "start"}).status, 0);
  EXPECT_EQ(sb.read(kRadvdConf).value_or(""), "interface br1 { AdvSendAdvert on; };\n");
  EXPECT_EQ(daemons(sb).size(), 1u);

  // The custom flag without a custom text: the generated file.
  sb.clear_journal();
  // The variable is removed with the nvram program, so it is absent and not merely empty.
  ASSERT_EQ(sb.run({STAGING_BINDIR "/nvram", "unset", "radvd_conf"}).status, 0);
  ASSERT_EQ(sb.service({"radvd", "start"}).status, 0);
  EXPECT_NE(sb.read(kRadvdConf).value_or("").find(" prefix 2001:db8:1::/64"), std::string::npos)
      << sb.read(kRadvdConf).value_or("(none)");

  // A file that cannot be written starts nothing.
  Sandbox sb2;
  sb2.set(kBase);
  sb2.set({{"radvd_enable", "1"}});
  // Writing a file below the configuration path turns that path into a directory, so opening it
  // for writing fails. The service still returns 0, and the missing daemon is the sign of failure.
  sb2.write(std::string(kRadvdConf) + "/x", "a directory where the file should be");
  ASSERT_EQ(sb2.service({"radvd", "start"}).status, 0);
  EXPECT_TRUE(daemons(sb2).empty());
}

TEST(Dhcp6s, FileDuidAndDaemon) {
  // The pool runs from 1000 to ffff behind the prefix, so 2001:db8:1:: gives 2001:db8:1::1000 to
  // 2001:db8:1::ffff; 2001:db8:1::1 already has a host part and gives none. The IPv4 wan_dns is
  // not offered. With dnsmasq on, br0's own address replaces the upstream server. Host entries are
  // copied to the end as written.
  struct Case {
    const char *name;
    KV settings;
    std::string want;
  } cases[] = {
      {"a pool from the prefix, the upstream IPv6 servers, host entries",
       {{"dhcp6s_seq_ips", "1"}, {"ipv6_prefix", "2001:db8:1::"}, {"ipv6_get_dns", "2001:db8::53"},
        {"wan_dns", "192.0.2.53"}, {"ipv6_get_domain", "example.net"},
        {"dhcp6s_hosts", "host pc {\n\tduid 00:01:00:01:aa:bb:cc:dd:ee:ff:00:11;\n\taddress 2001:db8:1::5 infinity;\n};"}},
       "option refreshtime 900;\noption domain-name-servers 2001:db8::53;\noption domain-name \"example.net\";\n"
       "\ninterface br0 {\n\tallow rapid-commit;\n\taddress-pool pool1 30 86400;\n};\npool pool1 {\n"
       " \t range 2001:db8:1::1000 to 2001:db8:1::ffff;\n};\n\nhost pc {\n"
       "\tduid 00:01:00:01:aa:bb:cc:dd:ee:ff:00:11;\n\taddress 2001:db8:1::5 infinity;\n};\n"},
      {"the router answers DNS: its LAN address",
       {{"dnsmasq_enable", "1"}, {"ipv6_get_dns", "2001:db8::53"}},
       "option refreshtime 900;\noption domain-name-servers 2001:db8:1::1;\n\ninterface br0 {\n"
       "\tallow rapid-commit;\n};\n"},
      {"no servers: no server line; a bad domain is left out",
       {{"ipv6_get_domain", "a\"; option x"}},
       "option refreshtime 900;\n\ninterface br0 {\n\tallow rapid-commit;\n};\n"},
      {"a prefix that gives no pool: no pool",
       {{"dhcp6s_seq_ips", "1"}, {"ipv6_prefix", "2001:db8:1::1"}},
       "option refreshtime 900;\n\ninterface br0 {\n\tallow rapid-commit;\n};\n"},
  };
  bool first = true;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.set(kBase);
    // The server's DUID is built from lan_hwaddr, while the client's tests feed et0macaddr; the
    // file layout is the same.
    sb.set({{"dhcp6s_enable", "1"}, {"lan_hwaddr", "02:00:00:00:00:20"}});
    sb.add_interface("br0");
    // This is 2001:db8:1::1 on br0, the address expected as DNS server in the dnsmasq case.
    sb.write("/proc/net/if_inet6", "20010db8000100000000000000000001 02 40 00 80 br0\n");
    sb.set(c.settings);
    ASSERT_EQ(sb.service({"dhcp6s", "start"}).status, 0);
    std::string text = sb.read(kDhcp6sConf).value_or("(none)");
    EXPECT_EQ(text, c.want);
    if (first) golden("dhcp6s.conf", text);
    first = false;
    EXPECT_EQ(sb.read(kDhcp6sDuid).value_or(""), duid_file_bytes("02:00:00:00:00:20"));
    EXPECT_EQ(daemons(sb), std::vector<std::string>{"daemon dhcp6s -c /tmp/dhcp6s.conf br0"});
  }
  // Off: nothing.
  Sandbox sb;
  // dhcp6s_enable is not set at all here, and that counts as off: neither a file nor a daemon.
  sb.set(kBase);
  ASSERT_EQ(sb.service({"dhcp6s", "start"}).status, 0);
  EXPECT_FALSE(sb.exists(kDhcp6sConf));
  EXPECT_TRUE(daemons(sb).empty());
}

// The golden file (the first case above) is read by Debian's dhcp6s.
TEST(Dhcp6s, RealServerTakesTheFile) {
  std::string why = skip_wide("dhcp6s");
  if (!why.empty()) GTEST_SKIP() << why;
  // This reads the stored golden file, not a fresh one; the first case of the previous test ties
  // the two together by comparing them.
  RunResult r = wide_daemon("dhcp6s", kGolden + "dhcp6s.conf", "br0");
  EXPECT_NE(r.out.find("rc=124"), std::string::npos) << r.out << r.err;
  Sandbox sb;
  // The semicolon after "rapid-commit" is missing, so the server must stop on its own before the
  // timeout.
  sb.write("/tmp/broken.conf", "interface br0 {\n\tallow rapid-commit\n};\n");
  r = wide_daemon("dhcp6s", sb.path("/tmp/broken.conf"), "br0");
  EXPECT_EQ(r.out.find("rc=124"), std::string::npos) << r.out;
}

TEST(Radvd, RealParserRefusesABrokenFile) {
  if (!have("radvd")) GTEST_SKIP() << "radvd (Debian's radvd) is not installed";
  Sandbox sb;
  // The one closing brace ends the prefix block and leaves the interface block open. A refusal
  // here shows that the empty result expected for the generated files really depends on their
  // content.
  sb.write("/tmp/bad.conf", "interface br0\n{\n AdvSendAdvert on;\n prefix 2001:db8::/64 {\n};\n");
  EXPECT_NE(radvd_refusal(sb.path("/tmp/bad.conf")), "");
}

}  // namespace
