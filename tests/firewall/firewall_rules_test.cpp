// The rule writers, the address-range splitter and the nat builders called
// in this process on a sandbox store: what goes into the rule file and into
// the deferred forward rules, and what is left out.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "firewall/firewall.h"
#include "tests/firewall/fw_fixture.h"
#include "tests/support/sandbox.h"

namespace {

using fwtest::Settings;

// A plain substring search over the whole text: a pattern ending in a newline pins where a rule
// ends but not where it starts, and a short pattern such as a bare port number matches anywhere,
// which makes the negative checks strict.
bool contains(const std::string &text, const std::string &line) {
  return text.find(line) != std::string::npos;
}

// Each block is the largest that both starts on its own boundary and stays within the range. From
// .10 to .20: 10 is only even, so /31 covers 10-11; 12 divides by 4, so /30 covers 12-15; 16 could
// start a bigger block, but a /29 would reach 23, so /30 covers 16-19; 20 is left as a /32. A
// blank follows every block, the last one too, and refused input gives an empty string.
TEST(RangeToCidr, Blocks) {
  struct Case {
    const char *first, *last, *want;
  } cases[] = {
      {"192.168.1.10", "192.168.1.20",
       "192.168.1.10/31 192.168.1.12/30 192.168.1.16/30 192.168.1.20/32 "},
      {"10.0.0.0", "10.0.0.255", "10.0.0.0/24 "},
      {"198.51.100.7", "198.51.100.7", "198.51.100.7/32 "},
      {"198.51.100.4", "198.51.100.5", "198.51.100.4/31 "},
      {"198.51.100.5", "198.51.100.6", "198.51.100.5/32 198.51.100.6/32 "},
      {"0.0.0.0", "255.255.255.255", "0.0.0.0/0 "},
      {"192.0.2.200", "192.0.3.10", "192.0.2.200/29 192.0.2.208/28 192.0.2.224/27 192.0.3.0/29 "
                                    "192.0.3.8/31 192.0.3.10/32 "},
      {"198.51.100.20", "198.51.100.10", ""},  // reversed
      {"198.51.100.300", "198.51.100.310", ""},
      {"", "1.2.3.4", ""},
  };
  for (const auto &c : cases) {
    char out[1024];
    // The returned string is compared here, while the next test reads the caller's buffer.
    EXPECT_STREQ(range_to_cidr(c.first, c.last, out), c.want) << c.first << " - " << c.last;
  }
}

// The widest split does not fit the buffer: what is written is whole
// blocks inside the range, never a shortened (wider) one.
TEST(RangeToCidr, LongSplitKeepsWholeBlocksInsideTheRange) {
  char out[1024];
  range_to_cidr("0.0.0.1", "255.255.255.254", out);
  ASSERT_LT(strlen(out), 1024u);
  // The range in host byte order, one address short at either end of the full space. That is the
  // worst case for splitting: an exact split needs 31 blocks in each half, 62 in all.
  uint32_t lo = 1, hi = 0xfffffffe;
  std::string text(out);
  size_t pos = 0;
  int blocks = 0;
  while (pos < text.size()) {
    size_t sp = text.find(' ', pos);
    // The trailing blank marks a block as complete, so text cut off in the middle of a block fails
    // here.
    ASSERT_NE(sp, std::string::npos) << "block without its trailing blank";
    std::string block = text.substr(pos, sp - pos);
    size_t slash = block.find('/');
    ASSERT_NE(slash, std::string::npos) << block;
    in_addr a;
    ASSERT_EQ(inet_pton(AF_INET, block.substr(0, slash).c_str(), &a), 1) << block;
    int prefix = std::stoi(block.substr(slash + 1));
    uint32_t first = ntohl(a.s_addr);
    uint32_t last = first | (prefix == 0 ? 0xffffffffu : ~(0xffffffffu << (32 - prefix)));
    EXPECT_GE(first, lo) << block;
    EXPECT_LE(last, hi) << block;
    ++blocks;
    pos = sp + 1;
  }
  // Without a lower bound, an empty or very short result would pass the loop unnoticed.
  EXPECT_GT(blocks, 40);
}

// Runs the rule writers in the test process and looks at their two outputs: the rule text, and the
// filter lines collected in fw.deferred. Both live outside the fixture and outlast a test, so the
// text is reset before each one and the store closed after it, while the sandbox is new for every
// test.
class RuleFile : public ::testing::Test {
 protected:
  testsupport::Sandbox sb;
  void SetUp() override { rule_reset(); }
  void TearDown() override { fwtest::close_store(); }

  // The nat builders on the store with these settings: the values of a
  // start, then write_nat_prerouting.
  void prerouting(const Settings &extra) {
    // The order matters: the values in fw are built from the store, so the store is filled first,
    // and the reset comes right before the writer so that the text holds its lines alone.
    fwtest::fill_store(sb, extra);
    firewall_build_values();
    rule_reset();
    write_nat_prerouting(fw.wanface.c_str(), fw.wanaddr.c_str(), fw.lan_prefix.c_str(), fw.dmz,
                         fw.remote_ssh, fw.remote_telnet, fw.remote_web, fw.iflist.c_str());
  }
  // Only journal entries that begin with the firewall's log tag count, so a matching word in
  // another entry does not satisfy a test.
  bool logged(const std::string &part) {
    for (const auto &l : sb.journal())
      if (l.rfind("log firewall", 0) == 0 && contains(l, part)) return true;
    return false;
  }
};

TEST_F(RuleFile, WritersAndPrefixes) {
  sb.enter();
  rule_line("COMMIT");
  // The writers take a printf format and put the chain in front themselves: callers pass only the
  // match and target. The TTL writer inserts at the head of its chain with -I, where the others
  // append.
  rule_input("-i %s -j %s", "eth1", "ACCEPT");
  rule_append("logbrute -j DROP");
  rule_ttl_postrouting("-o %s -j TTL --ttl-set 65", "ppp0");
  rule_line("%s", "-A upnp -j DROP\n");  // whole lines leave an empty line
  EXPECT_EQ(rule_text(),
            "COMMIT\n-A INPUT -i eth1 -j ACCEPT\n-A logbrute -j DROP\n"
            "-I POSTROUTING -o ppp0 -j TTL --ttl-set 65\n-A upnp -j DROP\n\n");
}

// A value carrying a newline (or any control byte) never adds a rule.
TEST_F(RuleFile, ControlCharactersNeverReachTheFile) {
  // A bad line is dropped whole, not stripped of the offending byte, since a stripped rule could
  // still load with another meaning. A newline that ends a whole line is accepted, as the test
  // above shows; here it sits inside the value.
  sb.enter();
  rule_input("-i %s -j DROP", "eth1\n-A INPUT -j ACCEPT");
  rule_prerouting("-d %s -j DNAT", "203.0.113.2\r");
  rule_line("%s", "*filter\x1b");
  defer_rule("-A FORWARD -j DROP\n-A FORWARD -j ACCEPT\n");
  defer_rule("-A FORWARD -j DROP");  // not a whole line
  EXPECT_EQ(rule_text(), "");
  EXPECT_EQ(fw.deferred, "");
  EXPECT_TRUE(logged("control character"));
  defer_rule("-A FORWARD -j DROP\n");
  // Writing the deferred rules moves them: they join the rule text and the queue is left empty.
  write_deferred_rules();
  EXPECT_EQ(rule_text(), "-A FORWARD -j DROP\n");
  EXPECT_EQ(fw.deferred, "");
}

TEST_F(RuleFile, PortForwardFilterLines) {
  prerouting({
      {"forward_port",
       "a>on>tcp>5000>5001>100 b>off>udp>6000>6001>50 d>off>tcp>7000>7001>77 "
       "z>on>tcp>7100>7101>0 f>on>tcp>7200>7201>255 r>on>tcp>9>1>100 h>on>tcp>1>70000>100"},
      {"forward_spec",
       "self>on>tcp>2222>192.168.1.1>22> lan>off>udp>53>192.168.1.9>53> "
       "src>on>tcp>25>192.168.1.8>25>198.51.100.0/24 "
       "bad>on>tcp>80>192.168.1.10>0> bad2>on>tcp>>192.168.1.10>80> bad3>on>tcp>80>100>80>"},
      {"dmz_enable", "1"},
      {"dmz_ipaddr", "77"},
  });
  // Filter lines name the address and port after translation, because nat PREROUTING runs before
  // INPUT and FORWARD: the entry "self" arrives on port 2222, but its line opens port 22. A bare
  // host number is completed with the LAN prefix, so 100 becomes 192.168.1.100.
  const std::string &d = fw.deferred;
  // The accepts match only connections that the forward translated.
  EXPECT_TRUE(contains(d, "-A FORWARD -i eth1 -p tcp -m tcp -d 192.168.1.100 --dport 5000:5001 "
                          "-m conntrack --ctstate DNAT -j ACCEPT\n"));
  // Disabled: no translation, the filter line drops...
  EXPECT_TRUE(contains(d, "-A FORWARD -i eth1 -p udp -m udp -d 192.168.1.50 --dport 6000:6001 -j DROP\n"));
  EXPECT_FALSE(contains(rule_text(), "6000:6001"));
  // ... unless the target is the DMZ host while the DMZ is on.
  EXPECT_FALSE(contains(d, "7000:7001"));
  // Host numbers 0 and 255, a reversed and an invalid range: left out.
  for (const char *p : {"7100", "7200", "9:1", "70000"}) {
    EXPECT_FALSE(contains(d + rule_text(), p)) << p;
  }
  // A forward to the router itself opens its INPUT, to translated
  // connections only.
  EXPECT_TRUE(contains(
      d, "-I INPUT -i eth1 -p tcp -m tcp -d 192.168.1.1 --dport 22 -m conntrack --ctstate DNAT -j ACCEPT\n"));
  EXPECT_TRUE(contains(d, "-A FORWARD -i eth1 -p udp -m udp -d 192.168.1.9 --dport 53 -j DROP\n"));
  // An entry with a source network is matched by that source instead of by the WAN interface.
  EXPECT_TRUE(contains(d, "-A FORWARD -p tcp -m tcp -s 198.51.100.0/24 -d 192.168.1.8 --dport 25 "
                          "-m conntrack --ctstate DNAT -j ACCEPT\n"));
  // The DMZ translation names no port, so it takes whatever reaches the WAN address and was not
  // matched by an earlier rule.
  EXPECT_TRUE(contains(rule_text(), "-A PREROUTING -d 203.0.113.2 -j DNAT --to-destination 192.168.1.77\n"));
  // Port 0, an empty port and a host number where an address belongs.
  EXPECT_FALSE(contains(d + rule_text(), "192.168.1.10:"));
  EXPECT_FALSE(contains(d + rule_text(), "-d 192.168.1.10 "));
  EXPECT_FALSE(contains(d + rule_text(), " 100:80"));
  EXPECT_TRUE(logged("port forward left out"));
}

TEST_F(RuleFile, HostileForwardEntryIsLeftOut) {
  // The newline sits in the LAN port field. The entry is refused as a whole, its address included,
  // and the valid entry after it is still processed, so one bad entry does not end the list.
  prerouting({{"forward_spec",
               "web>on>tcp>8080>192.168.1.10>80\n-A INPUT -j ACCEPT\n> "
               "ok>on>tcp>8081>192.168.1.11>81>"}});
  EXPECT_FALSE(contains(fw.deferred + rule_text(), "-A INPUT -j ACCEPT"));
  EXPECT_FALSE(contains(fw.deferred + rule_text(), "192.168.1.10"));
  EXPECT_TRUE(contains(rule_text(), "--dport 8081 -j DNAT --to-destination 192.168.1.11:81"));
  EXPECT_TRUE(logged("port forward left out"));
}

TEST_F(RuleFile, UpnpMappings) {
  // Stored mappings separate protocol and state with either commas or colons, and both forms are
  // read. A mapping that is off gets no translation, only a drop among the deferred lines; a field
  // after the state is ignored.
  prerouting({{"upnp_enable", "1"},
              {"forward_port0", "7000>192.168.1.255:7000:both:on"},
              {"forward_port1", "9000>192.168.1.61:9000:udp:off"},
              {"forward_port2", "9100>192.168.1.62:9100,tcp"},  // no state separator
              {"forward_port3", "8000-8001>10.9.9.60:80-81,tcp,on,extra"}});
  EXPECT_FALSE(contains(fw.deferred + rule_text(), "192.168.1.255"));
  EXPECT_FALSE(contains(rule_text(), "9000"));
  EXPECT_TRUE(contains(fw.deferred, "-A upnp -i eth1 -p udp -m udp -d 192.168.1.61 --dport 9000 -j DROP\n"));
  EXPECT_FALSE(contains(fw.deferred + rule_text(), "9100"));
  // Rebuilt on the lan prefix: only the host number of the stored address.
  EXPECT_TRUE(contains(rule_text(),
                       "-A upnp -i eth1 -p tcp -d 203.0.113.2 --dport 8000 -j DNAT --to-destination 192.168.1.60:80\n"));
}

TEST_F(RuleFile, WithoutGatewayOnlyManagementRedirectsAndIcmp) {
  prerouting({{"wk_mode", "router"},
              {"forward_spec", "web>on>tcp>8080>192.168.1.10>80>"},
              {"dmz_enable", "1"}, {"dmz_ipaddr", "100"},
              {"remote_management", "1"}, {"dnsmasq_enable", "1"}, {"dns_redirect", "1"}});
  EXPECT_EQ(fw.deferred, "");
  // The exact comparison also proves that the port forward and the DMZ add nothing in this mode,
  // though both are switched on.
  EXPECT_EQ(rule_text(),
            "-A PREROUTING -i br0 -p udp --dport 53 -j DNAT --to 192.168.1.1\n"
            "-A PREROUTING -i br0 -p tcp --dport 53 -j DNAT --to 192.168.1.1\n"
            "-A PREROUTING -p tcp -d 203.0.113.2 --dport 8080 -j DNAT --to-destination 192.168.1.1:80\n"
            "-A PREROUTING -p icmp -d 203.0.113.2 -j DNAT --to-destination 192.168.1.1\n");
}

TEST_F(RuleFile, InvalidLanPrefixLeavesPrefixRulesOut) {
  // With three octets there is no prefix to complete a host number, so the forward to 100 and the
  // DMZ go, while the forward that stores a full address needs no prefix and stays.
  prerouting({{"lan_ipaddr", "192.168.1"},
              {"forward_port", "a>on>tcp>5000>5001>100 b>on>tcp>6000>6001>192.168.1.20"},
              {"dmz_enable", "1"}, {"dmz_ipaddr", "100"}});
  EXPECT_FALSE(fw.lan_prefix_valid);
  EXPECT_FALSE(fw.dmz);
  EXPECT_FALSE(contains(rule_text() + fw.deferred, "xxx"));
  EXPECT_FALSE(contains(rule_text(), "5000"));
  EXPECT_TRUE(contains(rule_text(), "--dport 6000:6001 -j DNAT --to-destination 192.168.1.20\n"));
}

TEST_F(RuleFile, ManagementValuesAreChecked) {
  // A WAN port with a second rule in it closes management instead.
  prerouting({{"remote_management", "1"}, {"http_wanport", "8080 -j ACCEPT"},
              {"remote_mgt_ssh", "1"}, {"sshd_enable", "1"}, {"sshd_wanport", "2222"},
              {"sshd_port", "99999"}, {"remote_ip_any", "0"}, {"remote_ip", "198.51.100.9 nope"}});
  EXPECT_FALSE(fw.remote_web);
  // The pattern ends at the colon, so it covers a redirect to any port of the router, SSH as well
  // as web.
  EXPECT_FALSE(contains(rule_text(), "DNAT --to-destination 192.168.1.1:"));
  EXPECT_TRUE(logged("http_wanport left out"));
  EXPECT_TRUE(logged("sshd_port"));
}

TEST_F(RuleFile, SourceTranslation) {
  fwtest::fill_store(sb, {{"forward_ip", "a>on>203.0.113.10>192.168.1.50 b>on>bogus>192.168.1.51"},
                          {"static_route", "10.10.0.0:255.255.0.0:192.168.1.2:1:br0:1 "
                                           "10.11.0.0:255.0.255.0:192.168.1.2:1:br0:1"},
                          {"br1_ipaddr", "192.168.2.1"}, {"br1_netmask", "255.255.255.0"},
                          {"br2_ipaddr", ""}, {"block_loopback", "1"}});
  for (const char *br : {"br1", "br2"}) {
    // The bridge_id file is what marks an interface as a bridge in sysfs. It has to be there
    // before the values are built, as fw.iflist is handed on to the writer.
    sb.add_interface(br);
    sb.write(std::string("/sys/class/net/") + br + "/bridge/bridge_id", "8000\n");
  }
  firewall_build_values();
  rule_reset();
  write_nat_postrouting(fw.wanface.c_str(), fw.wanaddr.c_str(), fw.iflist.c_str());
  EXPECT_EQ(rule_text(),
            "-A POSTROUTING -o eth1 -s 192.168.1.50 -j SNAT --to-source 203.0.113.10\n"
            "-A POSTROUTING -s 192.168.1.1/24 -o eth1 -j SNAT --to-source 203.0.113.2\n"
            "-A POSTROUTING -s 10.10.0.0/16 -o eth1 -j SNAT --to-source 203.0.113.2\n"
            "-A POSTROUTING -s 192.168.2.1/24 -o eth1 -j SNAT --to-source 203.0.113.2\n");
  EXPECT_TRUE(logged("routed network source translation left out"));
  EXPECT_TRUE(logged("segment source translation left out"));  // br2 has no address
}

}  // namespace
