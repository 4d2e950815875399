// Dynamic DNS with the real service binary in a sandbox root: the client's
// file for each provider (checked by Debian's inadyn), the cache of the last
// accepted address over a restart and its loss when a setting changes, the
// client's two hooks (ddns_success, checkwanip) and the stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "daemons/ddns.h"
#include "platform/nvram.h"
#include "tests/support/sandbox.h"

namespace {

using testsupport::RunResult;
using testsupport::Sandbox;
using KV = std::vector<std::pair<std::string, std::string>>;

const std::string kGolden = std::string(TEST_DATA_DIR) + "/daemons/golden/";

// The shell's "command -v" exits with 0 only when it finds the program. Tests use this to skip the
// client's own check on machines without it.
bool have_inadyn() { return testsupport::run_shell("command -v inadyn").status == 0; }

// Debian's inadyn on a file: "" when it takes it, else what it says.
std::string inadyn_check(const std::string &path) {
  RunResult r = testsupport::run_program({"inadyn", "--check-config", "-f", path}, {}, 20);
  // The status is always part of the failure text. A client that fails without printing anything
  // thus still gives a non-empty string and cannot be taken for success.
  return r.status == 0 ? "" : r.out + r.err + "(status " + std::to_string(r.status) + ")";
}

// The text between "provider ID {" (or "custom namecheap {") and its "}".
std::string section_of(const std::string &conf, const std::string &head) {
  // The failure texts stand in parentheses, so they match no expected body and show in the test
  // output what went wrong.
  size_t at = conf.find(head + " {\n");
  if (at == std::string::npos) return "(no " + head + " section)";
  // The 3 stands for the characters " {\n" after the head.
  size_t body = at + head.size() + 3;
  // The search starts at the newline that ends the head line, one character before the body. An
  // empty section, whose "}" follows at once, is found that way too.
  size_t end = conf.find("\n}\n", body - 1);
  // The length includes the newline of the last line. For "provider x {\na = 1\n}\n" body is 13
  // and end is 18, so 6 characters are returned: "a = 1\n".
  return end == std::string::npos ? "(unclosed)" : conf.substr(body, end + 1 - body);
}

TEST(Ddns, ProviderOneFileAndCommand) {
  Sandbox sb;
  // The password holds a quote and a backslash, and there are two host names, so the golden file
  // also covers escaping and lists.
  sb.set({{"ddns_enable", "1"},
          {"ddns_username", "alice"},
          {"ddns_passwd", "s3cr\"t\\x"},
          {"ddns_hostname", "home.example.org office.example.org"},
          {"ddns_wildcard", "1"},
          {"ddns_ssl", "1"},
          {"ddns_force", "10"},
          {"os_version", "4711"}});
  ASSERT_EQ(sb.service({"ddns", "start"}).status, 0);
  const std::string text = sb.read(kInadynConf).value_or("");
  const std::string golden = kGolden + "inadyn.conf";
  // With UPDATE_GOLDEN set, the golden file is overwritten first and the comparison below reads
  // back what was just written. Such a run proves nothing about the text: look at the changed file
  // before keeping it.
  if (std::getenv("UPDATE_GOLDEN")) std::ofstream(golden) << text;
  EXPECT_EQ(text, testsupport::slurp(golden).value_or("(no golden file)"));
  EXPECT_EQ(testsupport::file_mode(sb.path(kInadynConf)), "600") << "it holds the password";
  EXPECT_EQ(sb.journal_starting("daemon"),
            std::vector<std::string>{"daemon inadyn --cache-dir=/tmp/ddns -e ddns_success --exec-mode=compat -f "
                                     "/tmp/ddns/inadyn.conf -P /var/run/inadyn.pid -l notice -t 30 -C"});
  // With this key set, the second start below, in the same sandbox, is expected without "-t 30".
  EXPECT_EQ(sb.get("ddns_once"), "1");
  if (!have_inadyn()) GTEST_SKIP() << "inadyn (Debian's inadyn) is not installed";
  EXPECT_EQ(inadyn_check(sb.path(kInadynConf)), "");

  // Not the first start since boot: no start-up delay; the log level is
  // the setting's when the client knows it.
  sb.clear_journal();
  sb.set("ddns_loglevel", "debug");
  ASSERT_EQ(sb.service({"ddns", "start"}).status, 0);
  // The journal was emptied before this start, so exactly one command is expected and not the
  // earlier one as well.
  EXPECT_EQ(sb.journal_starting("daemon"),
            std::vector<std::string>{"daemon inadyn --cache-dir=/tmp/ddns -e ddns_success --exec-mode=compat -f "
                                     "/tmp/ddns/inadyn.conf -P /var/run/inadyn.pid -l debug -C"});
}

// Each row starts the service with its own settings and looks at the file that results. An IPv6
// section needs both ipv6_enable and ddns_ipv6, as the rows with one or both of them show. In the
// last row the user name and password lines disappear as a whole, while the host list loses only
// its two bad names and keeps ok.example.org.
TEST(Ddns, SectionsFromSettings) {
  struct Case {
    const char *name;
    // Provider 1 uses the plain key names, provider n the names ending in _n. The first row sets
    // ddns_username besides ddns_username_3 to prove that the plain one is not picked up.
    KV settings;
    const char *head;     // the section looked at
    // nullptr asks for less: head must merely occur somewhere in the file, so it can be any text,
    // such as "period = 900".
    const char *want;     // its body, or "" when the section must be absent
    // nullptr leaves this check out.
    const char *absent;   // a text the whole file must not hold
  } cases[] = {
      {"provider 3 uses the keys with _3",
       {{"ddns_enable", "3"}, {"ddns_username_3", "bob"}, {"ddns_passwd_3", "pw"}, {"ddns_hostname_3", "a.example.net"},
        {"ddns_username", "not-this"}},
       "provider default@no-ip.com",
       "username = \"bob\"\npassword = \"pw\"\nhostname = {\"a.example.net\"}\nssl = false\n", "not-this"},
      {"provider 7 updates every 900 s",
       {{"ddns_enable", "7"}, {"ddns_hostname_7", "a.example.net"}}, "period = 900", nullptr, "period = 600"},
      {"a token stored as the user name of provider 27 gets the fixed password",
       {{"ddns_enable", "27"}, {"ddns_username_27", "tok-123"}, {"ddns_passwd_27", "ignored"},
        {"ddns_hostname_27", "me.example.org"}},
       "provider default@duckdns.org",
       "username = \"tok-123\"\npassword = \"zeroauth\"\nhostname = {\"me.example.org\"}\nssl = false\n", "ignored"},
      {"provider 11 has no user name line",
       {{"ddns_enable", "11"}, {"ddns_username_11", "who"}, {"ddns_passwd_11", "tok"}, {"ddns_hostname_11", "x.example.org"}},
       "provider default@freemyip.com", "password = \"tok\"\nhostname = {\"x.example.org\"}\nssl = false\n", "who"},
      {"the custom server",
       {{"ddns_enable", "5"}, {"ddns_username_5", "u"}, {"ddns_passwd_5", "p"}, {"ddns_hostname_5", "h.example.com"},
        {"ddns_custom_5", "dyn.example.com"}, {"ddns_path_5", "/nic/update?hostname=%h&myip=%i"}, {"ddns_wan_ip", "1"}},
       "custom namecheap",
       "username = \"u\"\npassword = \"p\"\nhostname = {\"h.example.com\"}\nssl = false\n"
       "ddns-server = \"dyn.example.com\"\nddns-path = \"/nic/update?hostname=%h&myip=%i\"\n"
       "checkip-command = \"" ROUTER_BINDIR "/service checkwanip main\"\n",
       "allow-ipv6"},
      {"IPv6 as well: an IPv6 section with the check server",
       {{"ddns_enable", "2"}, {"ipv6_enable", "1"}, {"ddns_ipv6", "1"}, {"ddns_username_2", "u"}, {"ddns_passwd_2", "p"},
        {"ddns_hostname_2", "v6.example.org"}},
       "provider ipv6@freedns.afraid.org",
       "username = \"u\"\npassword = \"p\"\nhostname = {\"v6.example.org\"}\nssl = false\n"
       "checkip-server = [2606:4700:4700::1111]\ncheckip-path = /cdn-cgi/trace\n",
       nullptr},
      {"IPv6 only: no IPv4 section",
       {{"ddns_enable", "2"}, {"ipv6_enable", "1"}, {"ddns_ipv6", "1"}, {"ddns_ipv6_only", "1"},
        {"ddns_hostname_2", "v6.example.org"}},
       "provider default@freedns.afraid.org", "", nullptr},
      {"IPv6 asked for while IPv6 is off: none",
       {{"ddns_enable", "2"}, {"ddns_ipv6", "1"}, {"ddns_ipv6_only", "1"}, {"ddns_hostname_2", "v6.example.org"}},
       "provider default@freedns.afraid.org", "username = \"\"\npassword = \"\"\nhostname = {\"v6.example.org\"}\nssl = false\n",
       "ipv6@"},
      {"provider 16 with IPv6 has only its IPv6 section",
       {{"ddns_enable", "16"}, {"ipv6_enable", "1"}, {"ddns_ipv6", "1"}, {"ddns_hostname_16", "a.example.org"}},
       "provider default@desec.io", "", nullptr},
      {"provider 12 updates IPv6 through provider 10's identifier",
       {{"ddns_enable", "12"}, {"ipv6_enable", "1"}, {"ddns_ipv6", "1"}, {"ddns_hostname_12", "a.example.org"}},
       "provider ipv6@dynv6.com", "username = \"\"\npassword = \"\"\nhostname = {\"a.example.org\"}\nssl = false\n"
       "checkip-server = [2606:4700:4700::1111]\ncheckip-path = /cdn-cgi/trace\n", nullptr},
      {"a provider without IPv6 records stays IPv4 only",
       {{"ddns_enable", "15"}, {"ipv6_enable", "1"}, {"ddns_ipv6", "1"}, {"ddns_ipv6_only", "1"},
        {"ddns_hostname_15", "a.example.org"}},
       "provider default@sitelutions.com", "username = \"\"\npassword = \"\"\nhostname = {\"a.example.org\"}\nssl = false\n",
       "ipv6"},
      {"values that would add lines or run commands are left out",
       {{"ddns_enable", "1"}, {"ddns_username", "x$(reboot)"}, {"ddns_passwd", "p\nssl = true"},
        {"ddns_hostname", "ok.example.org bad\"name evil.example.org\n"}},
       "provider default@dyndns.org", "hostname = {\"ok.example.org\"}\nssl = false\n", "reboot"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox for each row, so that no key or file of an earlier row can influence the next.
    Sandbox sb;
    sb.set(c.settings);
    // ASSERT leaves the whole test when a start fails, whereas the EXPECT checks below let the
    // remaining rows run.
    ASSERT_EQ(sb.service({"ddns", "start"}).status, 0);
    const std::string conf = sb.read(kInadynConf).value_or("(no file)");
    if (!c.want) {
      EXPECT_NE(conf.find(c.head), std::string::npos) << conf;
    } else if (!*c.want) {
      // The " {" limits the search to the opening of a section.
      EXPECT_EQ(conf.find(std::string(c.head) + " {"), std::string::npos) << conf;
    } else {
      // The body is compared as a whole, so a line too many, a missing one or a changed order
      // fails.
      EXPECT_EQ(section_of(conf, c.head), c.want) << conf;
    }
    if (c.absent) {
      // Searches the whole file and not just the section, so a value that slipped into another
      // place is noticed too.
      EXPECT_EQ(conf.find(c.absent), std::string::npos) << conf;
    }
  }
}

// Refusing to start is not an error: the service still ends with status 0 and merely leaves no
// file and no client behind.
TEST(Ddns, OffOrOutOfRangeDoesNothing) {
  for (const char *n : {"0", "66", "-1", "x", ""}) {
    Sandbox sb;
    // The host name is a good one, so the provider number alone can be what keeps the client from
    // starting.
    sb.set({{"ddns_enable", n}, {"ddns_hostname", "a.example.org"}});
    ASSERT_EQ(sb.service({"ddns", "start"}).status, 0);
    EXPECT_FALSE(sb.exists(kInadynConf)) << n;
    EXPECT_TRUE(sb.journal_starting("daemon").empty()) << n;
  }
  // No valid host name: nothing to update, no client.
  Sandbox sb;
  // Here the number is good and the host name is not. The first host name becomes part of the
  // cache file's name, where a path like this one has no place.
  sb.set({{"ddns_enable", "1"}, {"ddns_hostname", "../x"}});
  ASSERT_EQ(sb.service({"ddns", "start"}).status, 0);
  EXPECT_TRUE(sb.journal_starting("daemon").empty());
}

// Every provider's file, with and without IPv6 and the address hook, is
// taken by Debian's client. Identifiers its build has no plug-in for are
// checked with a known one in their place, so the rest of the file is
// still parsed; they are listed.
TEST(Ddns, EveryProviderFileTakenByInadyn) {
  // GTEST_SKIP returns from the test, so without the client none of the providers is tried.
  if (!have_inadyn()) GTEST_SKIP() << "inadyn (Debian's inadyn) is not installed";
  Sandbox sb;
  // Unlike the other tests, this one calls the service's functions in its own process. The calls
  // up to leave() work on this sandbox's settings.
  sb.enter();
  nvram_set("ipv6_enable", "1");
  // Identifiers the client has no plug-in for, each listed once.
  std::vector<std::string> unknown;
  // One scratch file serves both the probes and the full check. It is truncated at each write, so
  // nothing of the previous text remains.
  const std::string path = sb.path("/check.conf");
  for (int n = 1; n <= kDdnsProviders; n++) {
    for (const char *v6 : {"0", "1"}) {
      SCOPED_TRACE("provider " + std::to_string(n) + " ipv6 " + v6);
      // The key suffix: empty for provider 1, "_2" for provider 2.
      const std::string s = n == 1 ? "" : "_" + std::to_string(n);
      nvram_set("ddns_enable", std::to_string(n).c_str());
      nvram_set(("ddns_username" + s).c_str(), "user");
      nvram_set(("ddns_passwd" + s).c_str(), "pass word");
      nvram_set(("ddns_hostname" + s).c_str(), "a.example.org b.example.org");
      // The wildcard setting follows the IPv6 switch, so two passes cover both of its values
      // without a further loop.
      nvram_set(("ddns_wildcard" + s).c_str(), v6);
      nvram_set("ddns_ipv6", v6);
      // The address hook is on only in the IPv6 pass of odd providers: provider 3 gets "1" there
      // and provider 4 gets "0". The "0" is written explicitly because the settings last from one
      // pass to the next.
      nvram_set("ddns_wan_ip", v6[0] == '1' && n % 2 ? "1" : "0");
      nvram_set("ddns_custom_5", "dyn.example.com");
      nvram_set("ddns_path_5", "/update?h=%h");
      auto plan = prepare_ddns();
      // Must be an ASSERT, since the plan is dereferenced right after it.
      ASSERT_TRUE(plan);
      EXPECT_EQ(plan->first_host, "a.example.org");
      ConfFile f = build_inadyn_conf(*plan);
      // None of these values may be refused, the password with a space included. A value silently
      // dropped would make the client's check below pass on a shorter file.
      EXPECT_TRUE(f.left_out.empty()) << testing::PrintToString(f.left_out);
      std::string text = f.text;
      for (const std::string &id : {plan->ipv4_id, plan->ipv6_id}) {
        // An empty identifier leaves nothing to probe, and "custom" opens a section of its own
        // form that names no plug-in.
        if (id.empty() || id == "custom") continue;
        // A minimal file with this one identifier, so a message about a missing plug-in can only
        // mean this one.
        std::ofstream(path, std::ios::trunc) << "provider " << id << " {\nhostname = {\"a.example.org\"}\n}\n";
        // Other complaints about the small file are ignored here; the complete file gets its own
        // check below.
        if (inadyn_check(path).find("Cannot find an DDNS plugin") == std::string::npos) continue;
        // The same identifier can come up in both IPv6 passes, hence the search before adding it.
        if (std::find(unknown.begin(), unknown.end(), id) == unknown.end()) unknown.push_back(id);
        for (size_t at; (at = text.find("provider " + id + " {")) != std::string::npos;)
          text.replace(at + 9, id.size(), "default@dyndns.org");
      }
      std::ofstream(path, std::ios::trunc) << text;
      EXPECT_EQ(inadyn_check(path), "") << text;
    }
  }
  sb.leave();
  std::string list;
  for (const auto &id : unknown) list += " " + id;
  // The list is information and fails nothing. RecordProperty puts it into the XML report, and the
  // printf below shows it on the console.
  RecordProperty("identifiers_without_plugin", list);
  printf("identifiers Debian's inadyn has no plug-in for (the rest checked):%s\n", list.c_str());
}

// One sandbox goes through the whole life of the cache: start, success hook, stop and start with
// the same settings, start with a changed password, and stop with the service off. Each step
// relies on the state the previous one left, so the order cannot be changed.
TEST(Ddns, CacheKeptOverRestartAndDroppedWhenASettingChanges) {
  Sandbox sb;
  // IPv6 is on in both keys, so that an address of each kind is cached and restored.
  const KV settings = {{"ddns_enable", "3"},          {"ddns_username_3", "bob"},
                       {"ddns_passwd_3", "pw"},       {"ddns_hostname_3", "a.example.net b.example.net"},
                       {"ipv6_enable", "1"},          {"ddns_ipv6", "1"}};
  sb.set(settings);
  ASSERT_EQ(sb.service({"ddns", "start"}).status, 0);
  // The client updated the provider and wrote its caches, one per kind,
  // named after the first host name only.
  const std::string c4 = "/tmp/ddns/default@no-ip.com-a.example.net.cache";
  const std::string c6 = "/tmp/ddns/ipv6@no-ip.com-a.example.net.cache";
  // The test plays the client's part here by writing the files the hook will read. The log only
  // serves to show later that it is removed.
  sb.write(c4, "198.51.100.7\n");
  sb.write(c6, "2001:db8::7\n");
  sb.write(kDdnsLog, "log");
  RunResult r = sb.service({"ddns_success", "main"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The stored address has no newline, although the file ends in one.
  EXPECT_EQ(sb.get("ddns_cache"), "198.51.100.7");
  EXPECT_EQ(sb.get("ddns_cache_ipv6"), "2001:db8::7");
  // The _buf keys hold the settings that belong to the cached addresses. Their names carry no
  // provider suffix: ddns_username_3 is recorded as ddns_username_buf, and the provider number
  // itself as ddns_enable_buf.
  EXPECT_EQ(sb.get("ddns_username_buf"), "bob");
  EXPECT_EQ(sb.get("ddns_passwd_buf"), "pw");
  EXPECT_EQ(sb.get("ddns_hostname_buf"), "a.example.net b.example.net");
  EXPECT_EQ(sb.get("ddns_enable_buf"), "3");
  EXPECT_EQ(sb.get("ddns_ipv6_buf"), "1");

  // A reboot: the stop removes the caches, the start rebuilds them from
  // the store because nothing changed.
  ASSERT_EQ(sb.service({"ddns", "stop"}).status, 0);
  EXPECT_FALSE(sb.exists(c4));
  EXPECT_FALSE(sb.exists(kDdnsLog));
  EXPECT_TRUE(sb.exists(kInadynConf)) << "the file stays while a provider is chosen";
  ASSERT_EQ(sb.service({"ddns", "start"}).status, 0);
  EXPECT_EQ(sb.read(c4).value_or("(none)"), "198.51.100.7");
  EXPECT_EQ(sb.read(c6).value_or("(none)"), "2001:db8::7");

  // Only the password changes: the cached addresses are worthless.
  sb.write(kDdnsLog, "log");
  // The recorded password is still "pw", so it differs from the setting now. There is no stop in
  // between: the start alone has to drop the stored addresses, the cache files and the log.
  sb.set("ddns_passwd_3", "new");
  ASSERT_EQ(sb.service({"ddns", "start"}).status, 0);
  EXPECT_EQ(sb.get("ddns_cache"), "");
  EXPECT_EQ(sb.get("ddns_cache_ipv6"), "");
  EXPECT_FALSE(sb.exists(c4));
  EXPECT_FALSE(sb.exists(c6));
  EXPECT_FALSE(sb.exists(kDdnsLog));

  // Off: the stop takes the file too.
  sb.set("ddns_enable", "0");
  ASSERT_EQ(sb.service({"ddns", "stop"}).status, 0);
  EXPECT_FALSE(sb.exists(kInadynConf));
}

// Two cases of the hook without any cache file: a normal provider, and a number outside the list.
TEST(Ddns, SuccessHookThroughItsLinkAndWithoutCaches) {
  Sandbox sb;
  sb.set({{"ddns_enable", "1"}, {"ddns_hostname", "a.example.org"}, {"ddns_cache", "203.0.113.1"}});
  // The client runs the hook by its name; no cache file leaves the key.
  RunResult r = sb.run({STAGING_BINDIR "/ddns_success"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.get("ddns_cache"), "203.0.113.1");
  // The settings are recorded even though there was no new address to store.
  EXPECT_EQ(sb.get("ddns_hostname_buf"), "a.example.org");
  // Out of range: the settings are recorded under the keys it can form.
  sb.set({{"ddns_enable", "70"}, {"ddns_username_70", "z"}});
  // The key is formed from the number alone, so 70 leads to ddns_username_70 and its "z" replaces
  // what the first run recorded.
  ASSERT_EQ(sb.service({"ddns_success", "main"}).status, 0);
  EXPECT_EQ(sb.get("ddns_enable_buf"), "70");
  EXPECT_EQ(sb.get("ddns_username_buf"), "z");
}

TEST(Ddns, CheckWanIp) {
  // Lines in the format of Linux's /proc/net/if_inet6: address, interface index, prefix length,
  // scope, flags and name, all numbers in hex. The first eth1 line is link-local (scope 20) and
  // must be passed over although it comes first. The second, 20010db8000000010000000000000002, is
  // the one expected as 2001:db8:0:1::2.
  const std::string if6 =
      "fe800000000000000000000000000001 02 40 20 80 eth1\n"
      "20010db8000000010000000000000002 02 40 00 80 eth1\n"
      "20010db8000000020000000000000003 05 40 00 80 ip6tun\n";
  // What the rows show together: an IPv6 address is printed only for a provider starting with
  // "ipv6@", from eth1 or from the tunnel depending on ipv6_typ, and without one the IPv4 address
  // is the fallback. PPPoE gives an address only while the link file exists, and PPTP reads
  // pptp_get_ip and not wan_ipaddr.
  struct Case {
    const char *name;
    KV settings;
    const char *provider;  // INADYN_PROVIDER, nullptr unset
    // Files the row wants in its sandbox: the PPP link file and the IPv6 address table.
    bool ppp_link, proc;
    // 255 is how an exit value of -1 arrives, as only its low eight bits are kept. Nothing is
    // printed in those rows.
    int status;
    const char *out;
  } cases[] = {
      {"WAN disabled", {{"wan_proto", "disabled"}, {"wan_ipaddr", "198.51.100.2"}}, nullptr, false, false, 255, ""},
      {"DHCP", {{"wan_proto", "dhcp"}, {"wan_ipaddr", "198.51.100.2"}}, nullptr, false, false, 0, "198.51.100.2\n"},
      {"DHCP without a lease yet", {{"wan_proto", "dhcp"}, {"wan_ipaddr", "0.0.0.0"}}, nullptr, false, false, 255, ""},
      {"no address at all", {{"wan_proto", "static"}}, nullptr, false, false, 255, ""},
      {"PPPoE with its link down", {{"wan_proto", "pppoe"}, {"wan_ipaddr", "198.51.100.9"}}, nullptr, false, false, 255, ""},
      {"PPPoE up", {{"wan_proto", "pppoe"}, {"wan_ipaddr", "198.51.100.9"}}, nullptr, true, false, 0, "198.51.100.9\n"},
      {"PPTP takes its own key",
       {{"wan_proto", "pptp"}, {"wan_ipaddr", "10.0.0.2"}, {"pptp_get_ip", "198.51.100.3"}}, nullptr, true, false, 0,
       "198.51.100.3\n"},
      {"IPv6 of the WAN interface",
       {{"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"wan_ipaddr", "198.51.100.2"}, {"ipv6_typ", "ipv6native"}},
       "ipv6@dynv6.com", false, true, 0, "2001:db8:0:1::2\n"},
      {"IPv6 of the tunnel",
       {{"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"wan_ipaddr", "198.51.100.2"}, {"ipv6_typ", "ipv6in4"}},
       "ipv6@he.net", false, true, 0, "2001:db8:0:2::3\n"},
      {"no IPv6 address: the IPv4 one",
       {{"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"wan_ipaddr", "198.51.100.2"}, {"ipv6_typ", "ipv6pd"}},
       "ipv6@dynv6.com", false, false, 0, "198.51.100.2\n"},
      {"an IPv4 provider gets the IPv4 address",
       {{"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"wan_ipaddr", "198.51.100.2"}, {"ipv6_typ", "ipv6native"}},
       "default@dynv6.com", false, true, 0, "198.51.100.2\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.set(c.settings);
    if (c.ppp_link) sb.write("/tmp/ppp/link", "ppp0");
    if (c.proc) sb.write("/proc/net/if_inet6", if6);
    testsupport::Env env;
    // An empty optional takes the variable away, so a value from the tester's own environment
    // cannot decide the result. The explicit type is needed because a C string and nullopt have no
    // common type for the ?: operator.
    env["INADYN_PROVIDER"] = c.provider ? std::optional<std::string>(c.provider) : std::nullopt;
    RunResult r = sb.service({"checkwanip", "main"}, env);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Compared exactly: one address and a newline, with nothing else on standard output.
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace
