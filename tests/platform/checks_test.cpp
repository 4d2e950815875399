// The value checks: one table of cases, run through every check of its kind
// (the platform checks and each caller's name for them), so that no caller
// can answer a case differently; and the builder of generated files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "dns_dhcp/dnsmasq.h"
#include "firewall/firewall.h"
#include "network/events.h"
#include "network/lan.h"
#include "network/wan.h"
#include "platform/checks.h"
#include "platform/conf_file.h"
#include "platform/firewall_utils.h"
#include "platform/utils.h"
#include "tests/support/sandbox.h"

namespace {

using namespace std::string_literals;

// A new kind needs rows in kCases and a branch in checks_of; with rows alone it gets an empty list
// there and its cases pass without a single comparison.
enum Kind { IPV4, IPV6, NETMASK, IFNAME, MAC, DOMAIN, PORT, PORT_RANGE, TEXT };

struct Case {
  Kind kind;
  std::string in;
  bool ok;
};

const std::string kLong(300, 'a');

// In "\0x" the octal escape ends before the x, giving a NUL and then the letter; a digit from 0 to
// 7 there would be read as part of the escape. Several NUL rows hold a valid value in front of the
// NUL, so a check that stops there answers true and fails. The MAC row with a NUL is 17 bytes, the
// right length, so its last byte has to be looked at.
const Case kCases[] = {
    {IPV4, "192.168.1.1", true},
    {IPV4, "0.0.0.0", true},
    {IPV4, "255.255.255.255", true},
    {IPV4, "10.0.0.10", true},
    {IPV4, "192.168.001.1", false},  // leading zero: octal to some tools
    {IPV4, "010.0.0.1", false},
    {IPV4, "192.168.1.00", false},
    {IPV4, "256.1.1.1", false},
    {IPV4, "1.2.3", false},
    {IPV4, "1.2.3.4.5", false},
    {IPV4, "1.2.3.4.", false},  // trailing dot
    {IPV4, ".1.2.3.4", false},
    {IPV4, "1..2.3", false},
    {IPV4, " 1.2.3.4", false},
    {IPV4, "1.2.3.4 ", false},
    {IPV4, "+1.2.3.4", false},
    {IPV4, "1.2.3.4\n", false},
    {IPV4, "192.168.1.1\0x"s, false},  // embedded NUL
    {IPV4, "10.0.0.1\0"s, false},
    {IPV4, "1.2.3.0x4", false},
    {IPV4, "", false},
    {IPV4, "1111.1.1.1", false},
    {IPV4, "0000000000001.1.1.1", false},  // over-long
    {IPV6, "2001:db8::1", true},
    {IPV6, "::", true},
    {IPV6, "fe80::1", true},
    {IPV6, "2001:0db8:0000::0001", true},  // hex groups: zeros are no octal
    {IPV6, "::ffff:192.168.1.1", true},
    {IPV6, "::ffff:192.168.01.1", false},
    {IPV6, "2001:db8::1\0"s, false},
    {IPV6, "2001:db8::1\n", false},
    {IPV6, "2001:db8:::1", false},
    {IPV6, "192.168.1.1", false},
    {IPV6, "1:2:3:4:5:6:7:8:9", false},
    {IPV6, "0000:0000:0000:0000:0000:0000:0000:0000:0", false},  // over-long
    {IPV6, "", false},
    {NETMASK, "255.255.255.0", true},
    {NETMASK, "255.255.255.255", true},
    {NETMASK, "128.0.0.0", true},
    {NETMASK, "0.0.0.0", true},
    {NETMASK, "255.255.255.000", false},  // leading zeros
    {NETMASK, "255.255.255.00", false},
    {NETMASK, "255.0.255.0", false},
    {NETMASK, "0.255.255.255", false},
    {NETMASK, "255.255.255.0\0"s, false},
    {NETMASK, "255.255.255.0.", false},
    {NETMASK, "24", false},
    {IFNAME, "eth0", true},
    {IFNAME, "br0", true},
    {IFNAME, "eth0.2", true},
    {IFNAME, "wlan0.1", true},
    {IFNAME, "eth0:1", true},
    {IFNAME, "ppp_0-x", true},
    {IFNAME, "abcdefghijklmno", true},  // 15 bytes: the kernel's limit
    {IFNAME, "abcdefghijklmnop", false},
    {IFNAME, "", false},
    {IFNAME, ".", false},
    {IFNAME, "..", false},
    {IFNAME, "-i", false},  // would read as an option
    {IFNAME, "br0,eth0", false},
    {IFNAME, "eth0 ", false},
    {IFNAME, "eth/0", false},
    {IFNAME, "eth0\n", false},
    {IFNAME, "eth0\0x"s, false},
    {IFNAME, "eth0\"", false},
    {IFNAME, "eth#0", false},
    {MAC, "02:00:00:aa:BB:42", true},
    {MAC, "02-00-00-aa-bb-42", true},
    {MAC, "02:00:00-aa:bb:42", false},  // mixed separators
    {MAC, "02:00:00:aa:bb", false},
    {MAC, "02:00:00:aa:bb:42:", false},
    {MAC, "02:00:00:aa:bb:4g", false},
    {MAC, "2:00:00:aa:bb:42:0", false},
    {MAC, "02:00:00:aa:bb:4\0"s, false},
    {MAC, "", false},
    {DOMAIN, "lan", true},
    {DOMAIN, "my-pc.home.example", true},
    {DOMAIN, "a1.b2", true},
    {DOMAIN, std::string(63, 'a') + ".example", true},
    {DOMAIN, std::string(64, 'a') + ".example", false},  // label over 63
    {DOMAIN, "example.", false},                         // trailing dot
    {DOMAIN, ".example", false},
    {DOMAIN, "a..b", false},
    {DOMAIN, "-a.b", false},
    {DOMAIN, "a-.b", false},
    {DOMAIN, "a_b", false},
    {DOMAIN, "a b", false},
    {DOMAIN, "a\nb", false},
    {DOMAIN, "lan\0x"s, false},
    {DOMAIN, "", false},
    {PORT, "1", true},
    {PORT, "80", true},
    {PORT, "65535", true},
    {PORT, "0", false},
    {PORT, "65536", false},
    {PORT, "080", false},  // leading zero
    {PORT, "-1", false},
    {PORT, "+80", false},
    {PORT, "80 ", false},
    {PORT, "80\0"s, false},
    {PORT, "8o", false},
    {PORT, "99999999999999999999999", false},
    {PORT, "", false},
    {PORT_RANGE, "80", true},
    {PORT_RANGE, "1000:2000", true},
    {PORT_RANGE, "2000:2000", true},
    {PORT_RANGE, "2000:1000", false},
    {PORT_RANGE, "1000:", false},
    {PORT_RANGE, ":2000", false},
    {PORT_RANGE, "01000:2000", false},
    {PORT_RANGE, "1:2:3", false},
    {PORT_RANGE, "0:10", false},
    {TEXT, "plain text with blanks, quotes \" and \xc3\xa9", true},
    {TEXT, "", true},
    {TEXT, std::string(1024, 'x'), true},
    {TEXT, std::string(1025, 'x'), false},
    {TEXT, "a\nb", false},
    {TEXT, "a\rb", false},
    {TEXT, "a\tb", false},
    {TEXT, "a\0b"s, false},
    {TEXT, "a\x7f", false},
    {TEXT, "a\x1b[2J", false},
};

using Check = std::function<bool(std::string_view)>;
// std::function lets plain functions and the adapting lambdas stand in one list; the name is there
// for the failure message.
struct Named {
  const char *name;
  Check check;
};

// The C-string names see the text up to its first NUL; a value holding one
// never reaches them from a setting or the environment, so they get only
// the text before it (and must refuse that when it is incomplete).
std::string c_str_of(std::string_view s) { return std::string(s.substr(0, s.find('\0'))); }
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Every check of a kind, under every name a caller uses; all must give each
// case's answer.
std::vector<Named> checks_of(Kind k) {
  // Adapts checks that take a std::string. The pointer f is captured by value, so the result
  // outlives this call, and the copy keeps the full length, so a NUL still reaches f.
  auto str = [](bool (*f)(const std::string &)) {
    return [f](std::string_view s) { return f(std::string(s)); };
  };
  switch (k) {
    case IPV4:
      return {{"is_ipv4", is_ipv4},
              {"parse_ipv4", [](std::string_view s) { return parse_ipv4(s).has_value(); }},
              {"peer_ipv4", peer_ipv4},
              {"dns_valid_ipv4", dns_valid_ipv4},
              {"fw_addr_ok", str(fw_addr_ok)},
              {"sv_valid_ipaddr", [](std::string_view s) {
                 // The temporary string lives until the end of the full expression, so the pointer
                 // from c_str stays valid during the call.
                 return !has_nul(s) && sv_valid_ipaddr(c_str_of(s).c_str()) != 0;
               }}};
    case IPV6:
      return {{"is_ipv6", is_ipv6}, {"dns_valid_ipv6", dns_valid_ipv6}};
    case NETMASK:
      return {{"is_netmask", is_netmask},
              {"netmask_prefix", [](std::string_view s) { return netmask_prefix(s) >= 0; }},
              {"peer_netmask", peer_netmask},
              {"getmask", [](std::string_view s) {
                 // 0 for "0.0.0.0" and for a refused text alike.
                 return !has_nul(s) && (getmask(c_str_of(s).c_str()) > 0 || s == "0.0.0.0");
               }}};
    case IFNAME:
      return {{"is_ifname", is_ifname},
              {"valid_ifname", valid_ifname},
              {"peer_ifname", peer_ifname},
              {"dns_valid_conf_ifname", dns_valid_conf_ifname},
              {"fw_ifname_ok", str(fw_ifname_ok)}};
    case MAC:
      return {{"is_mac", is_mac}, {"valid_mac", valid_mac}, {"dns_valid_mac", dns_valid_mac}};
    case DOMAIN:
      return {{"is_domain", is_domain}, {"peer_domain", peer_domain}, {"dns_valid_domain", dns_valid_domain}};
    case PORT:
      // The general number checks become port checks through the bounds 1 and 65535; the rows "0"
      // and "65536" lie just outside them.
      return {{"is_port", is_port},
              {"is_number", [](std::string_view s) { return is_number(s, 1, 65535); }},
              {"fw_port_ok", str(fw_port_ok)},
              {"sv_valid_range", [](std::string_view s) {
                 return !has_nul(s) && sv_valid_range(c_str_of(s).c_str(), 1, 65535) != 0;
               }}};
    case PORT_RANGE:
      // is_port_range also takes a separator, and default arguments are not part of a function's
      // type, so it needs a lambda to be called with the text alone.
      return {{"is_port_range", [](std::string_view s) { return is_port_range(s); }},
              {"fw_port_range_ok", str(fw_port_range_ok)}};
    case TEXT:
      // These checks have a length limit of their own or are given one; the rows of 1024 and 1025
      // bytes hold them all to the same boundary.
      return {{"is_conf_text", [](std::string_view s) { return is_conf_text(s); }},
              {"peer_text", [](std::string_view s) { return peer_text(s, kConfTextMax); }},
              {"ppp_value_ok", ppp_value_ok}};
  }
  // Reached only for a value that is none of the enumerators.
  return {};
}

// Makes a case printable for the failure message: bytes outside printable ASCII become '?', and a
// long text is cut at 40 bytes with its full size added, so 1025 x's end in "...(1025)".
std::string shown(const std::string &s) {
  std::string out;
  for (unsigned char c : s.substr(0, 40)) out += (c < 0x20 || c >= 0x7f) ? '?' : char(c);
  return out + (s.size() > 40 ? "...(" + std::to_string(s.size()) + ")" : "");
}

TEST(ValueChecks, EveryCheckOfAKindAnswersEveryCaseAlike) {
  // EXPECT rather than ASSERT, so one run lists each check that disagrees, not just the first.
  for (const Case &c : kCases)
    for (const Named &n : checks_of(c.kind))
      EXPECT_EQ(n.check(c.in), c.ok) << n.name << "(\"" << shown(c.in) << "\")";
}

TEST(ValueChecks, NumbersPrefixesAndRanges) {
  // 4294967296 is 2^32; a result cut to 32 bits would come back as 0.
  EXPECT_EQ(parse_number("4294967296", 0, 1LL << 40), 4294967296LL);
  EXPECT_FALSE(parse_number("11", 0, 10));
  // The value, about 1.2e18, is below the bound 2^62, about 4.6e18, so it is the 19 digits that
  // get it refused and not the range.
  EXPECT_FALSE(is_number("1234567890123456789", 0, 1LL << 62));  // over 18 digits
  // The second argument is the largest number of digits: "00" fits in 2 but has a leading zero,
  // "123" is too long.
  EXPECT_TRUE(is_decimal("0", 1));
  EXPECT_FALSE(is_decimal("00", 2));
  EXPECT_FALSE(is_decimal("123", 2));
  // 240 is 11110000 in binary, so the mask has 8 + 8 + 4 = 20 leading ones.
  EXPECT_EQ(netmask_prefix("255.255.240.0"), 20);
  EXPECT_EQ(netmask_prefix("255.255.255.000"), -1);
  EXPECT_EQ(prefix_netmask(20), "255.255.240.0");
  // Prefix 0 is the edge to watch: shifting a 32-bit value by 32 places is undefined in C++, so a
  // mask built by shifting must treat it apart.
  EXPECT_EQ(prefix_netmask(0), "0.0.0.0");
  EXPECT_EQ(prefix_netmask(32), "255.255.255.255");
  // The first part is the highest byte of the number: 192 is c0, 168 is a8, then 01 and 02.
  EXPECT_EQ(parse_ipv4("192.168.1.2"), 0xc0a80102u);
  EXPECT_EQ(ipv4_text(0xc0a80102u), "192.168.1.2");
  EXPECT_TRUE(is_prefix_len("128", 128));
  EXPECT_FALSE(is_prefix_len("33", 32));
  // 8 is within the limit; the leading zero is what refuses it.
  EXPECT_FALSE(is_prefix_len("08", 32));
  EXPECT_TRUE(is_ipv4_cidr("10.0.0.0/8"));
  // The prefix may be absent, but once there is a slash a number up to 32 must follow.
  EXPECT_TRUE(is_ipv4_cidr("10.0.0.1"));
  EXPECT_FALSE(is_ipv4_cidr("10.0.0.0/33"));
  EXPECT_FALSE(is_ipv4_cidr("10.0.0.0/"));
  EXPECT_FALSE(is_ipv4_cidr("10.0.0.0/8/8"));
  EXPECT_TRUE(is_ipv4_range("192.168.1.10", "192.168.1.20"));
  EXPECT_TRUE(is_ipv4_range("192.168.1.10", "192.168.1.10"));
  EXPECT_FALSE(is_ipv4_range("192.168.1.20", "192.168.1.10"));
  // 20 would be in order after 10, so this pins that both ends must also be well-formed addresses.
  EXPECT_FALSE(is_ipv4_range("192.168.1.10", "192.168.1.020"));
  EXPECT_TRUE(is_port_range("10-20", '-'));
  EXPECT_FALSE(is_port_range("10:20", '-'));
  EXPECT_TRUE(is_hostname("router"));
  EXPECT_FALSE(is_hostname("router.lan"));
  EXPECT_TRUE(is_ip("10.0.0.1"));
  EXPECT_TRUE(is_ip("::1"));
  EXPECT_FALSE(is_ip("10.0.0.01"));
}

TEST(ConfFile, RefusesControlBytesAndKeepsTheRest) {
  testsupport::Sandbox sb;
  // Entered before the builder is used: refusals are read back from the sandbox's journal, and the
  // written file is found under sb.path.
  sb.enter();
  ConfFile f{.tag = "tester"};
  EXPECT_TRUE(conf_line(f, "first"));
  EXPECT_TRUE(conf_pair(f, "name", "value with \"quotes\""));
  // The newline would make "extra=line" a line of its own. The whole pair is dropped, not cut at
  // the newline.
  EXPECT_FALSE(conf_pair(f, "bad", "x\nextra=line"));
  EXPECT_FALSE(conf_line(f, "server=1.2.3.4\r"));
  EXPECT_TRUE(conf_linef(f, "opt %s", "a\0b"s.c_str()));  // a C string ends at the NUL
  // Checks a value without adding a line, yet the refusal is recorded in left_out like the others.
  EXPECT_FALSE(conf_value_ok(f, "secret", "\x1b[2J"));
  EXPECT_TRUE(conf_linef(f, "n=%d", 5));
  EXPECT_FALSE(conf_pair(f, "long", std::string(2000, 'v')));
  // The separator comes before the limit, so "=" has to be spelled out to raise the limit to 4096.
  EXPECT_TRUE(conf_pair(f, "long", std::string(2000, 'v'), "=", 4096));
  EXPECT_EQ(f.text, "first\nname=value with \"quotes\"\nopt a\nn=5\nlong=" + std::string(2000, 'v') +
                        "\n");
  // ASSERT, because the indexing below would run past the end of a shorter list. The four are bad,
  // line, secret and the first long, in call order.
  ASSERT_EQ(f.left_out.size(), 4u);
  EXPECT_EQ(f.left_out[0], "bad: x\\nextra=line");
  EXPECT_EQ(f.left_out[1], "line: server=1.2.3.4\\x0d");
  EXPECT_EQ(f.left_out[2], "secret: \\x1b[2J");
  // The refusal is logged with the value escaped: no raw control byte
  // reaches the log.
  std::string journal;
  for (const std::string &l : sb.journal()) journal += l + "\n";
  EXPECT_NE(journal.find("left out bad"), std::string::npos) << journal;
  EXPECT_NE(journal.find("\"x\\nextra=line\""), std::string::npos) << journal;
  EXPECT_EQ(journal.find('\x1b'), std::string::npos);

  ASSERT_EQ(conf_write(f, "/tmp/x/test.conf", 0600), -1);  // no such directory
  ASSERT_EQ(conf_write(f, "/tmp/test.conf", 0600), 0);
  EXPECT_EQ(sb.read("/tmp/test.conf"), f.text);
  struct stat st;
  ASSERT_EQ(stat(sb.path("/tmp/test.conf").c_str(), &st), 0);
  // st_mode also holds the file type, so the mask keeps just the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The tab-separated form takes tabs and nothing else a plain line refuses.
TEST(ConfFile, TabLinesTakeTabsOnly) {
  testsupport::Sandbox sb;
  sb.enter();
  ConfFile f{.tag = "tester"};
  EXPECT_FALSE(conf_line(f, "if\tbr0"));
  EXPECT_TRUE(conf_tab_line(f, "if\tbr0\ttrue"));
  EXPECT_FALSE(conf_tab_line(f, "if\tbr0\nserver\tip\t6.6.6.6"));
  EXPECT_FALSE(conf_tab_line(f, "if\tbr0\r"));
  // Tabs are allowed here, so what refuses this one is its length.
  EXPECT_FALSE(conf_tab_line(f, std::string(5000, '\t')));
  EXPECT_EQ(f.text, "if\tbr0\ttrue\n");
  ASSERT_EQ(f.left_out.size(), 4u);
  // Entry 1 is the second refusal. Tabs are escaped here too, though this form accepts them; the 6
  // after \x09 belongs to the address.
  EXPECT_EQ(f.left_out[1], "line: if\\x09br0\\nserver\\x09ip\\x096.6.6.6");
}

}  // namespace
