// `service firewall start` in a sandbox root: the firewall lock, rules of
// the firmware's own iptables extensions, and hostile settings.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "tests/firewall/fw_fixture.h"
#include "tests/support/sandbox.h"

namespace {

bool journal_has(const testsupport::Sandbox &sb, const std::string &part) {
  for (const auto &l : sb.journal())
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// The lock is an flock: a lock file left behind by a process that died
// does not delay a start; a live holder makes the start wait (logged) and
// the start goes on as soon as it lets go.
TEST(FirewallLock, StaleFileDoesNotDelayLiveHolderIsWaitedFor) {
  testsupport::Sandbox sb;
  fwtest::fill_store(sb, {});
  sb.write("/tmp/.fw_lock", "L");
  fwtest::firewall_start(sb);
  EXPECT_FALSE(journal_has(sb, "waiting for the firewall lock"));
  EXPECT_TRUE(journal_has(sb, "run iptables-restore -w 10 /tmp/.ipt"));

  sb.clear_journal();
  int fd = open(sb.path("/tmp/.fw_lock").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  // Released by a child after a short while, as a concurrent start would.
  pid_t child = fork();
  if (child == 0) {
    usleep(600 * 1000);
    _exit(0);  // the lock goes with the last descriptor
  }
  close(fd);
  fwtest::firewall_start(sb);
  int status;
  waitpid(child, &status, 0);
  EXPECT_TRUE(journal_has(sb, "waiting for the firewall lock"));
  EXPECT_TRUE(journal_has(sb, "took the firewall lock after"));
  EXPECT_FALSE(journal_has(sb, "going on without it"));
  // The lock is free again after the start.
  fd = open(sb.path("/tmp/.fw_lock").c_str(), O_RDWR);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
}

// TRIGGER rules stay only when the running iptables has the extension.
TEST(FirewallService, FirmwareOnlyExtensionsLeftOutWhenMissing) {
  testsupport::Sandbox sb;
  fwtest::fill_store(sb, {});
  std::string ipt = fwtest::firewall_start(sb);
  EXPECT_EQ(ipt.find("TRIGGER"), std::string::npos);
  // The nat table's dnat trigger and the forward chain's incoming one.
  EXPECT_TRUE(journal_has(sb, "iptables lacks TRIGGER: 2 rules using it left out"));

  sb.write("/.sandbox/xtables", "TRIGGER\n");
  sb.clear_journal();
  ipt = fwtest::firewall_start(sb);
  EXPECT_NE(ipt.find("-A PREROUTING -d 203.0.113.2 -j TRIGGER --trigger-type dnat\n"),
            std::string::npos);
  EXPECT_FALSE(journal_has(sb, "iptables lacks"));
}

// Settings with a newline and a second rule, and invalid ports: the file
// holds no injected rule, the bad entries are logged, and it still loads.
TEST(FirewallService, HostileSettingsNeverAddARule) {
  testsupport::Sandbox sb;
  fwtest::fill_store(sb, {
      {"forward_spec", "x>on>tcp>8080>192.168.1.10>80\n-A INPUT -j ACCEPT\n> "
                       "y>on>tcp>65536>192.168.1.11>80> z>on>udp>53>192.168.1.12>53>"},
      {"forward_port", "p>on>tcp>1:2>3>100"},
      {"filter", "off"},
      {"http_wanport", "8080\n-A INPUT -j ACCEPT"},
      {"sshd_port", "0"},
      {"lan_ifname", "br0 -j ACCEPT"},
  });
  std::string ipt = fwtest::firewall_start(sb);
  EXPECT_EQ(ipt.find("-A INPUT -j ACCEPT"), std::string::npos) << ipt;
  EXPECT_EQ(ipt.find("65536"), std::string::npos);
  EXPECT_EQ(ipt.find("--dport 0 "), std::string::npos);
  // No line carries a second target (the tail of the hostile lan_ifname).
  for (const auto &line : testsupport::lines_of(ipt))
    EXPECT_EQ(line.find(" -j ", line.find(" -j ") + 1), std::string::npos) << line;
  EXPECT_NE(ipt.find("--dport 53 -j DNAT --to-destination 192.168.1.12:53"), std::string::npos);
  EXPECT_TRUE(journal_has(sb, "port forward left out"));
  EXPECT_TRUE(journal_has(sb, "drop of the remote web port (http_wanport) left out"));
  std::string why = fwtest::netns_unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const char *v : {"nft", "legacy"})
    EXPECT_EQ(fwtest::restore_test(v, sb.path("/tmp/.ipt")), "") << v;
}

}  // namespace
