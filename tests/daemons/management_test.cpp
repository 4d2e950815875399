// The web, SSH and telnet server starts in a sandbox root with the real
// service binary: their command lines, the factory-credential hold, the host
// key kept in the store (made once, committed once) and the key files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/sandbox.h"

namespace {

using testsupport::Sandbox;
using KV = std::vector<std::pair<std::string, std::string>>;

// Changed credentials: the administrator set a password.
const KV kChanged = {{"http_username", ROUTER_ADMIN_USER_HASH},
                     {"http_passwd", "$1$abcdefgh$0123456789abcdefghijkl"}};

std::vector<std::string> starts(const Sandbox &sb, const std::string &prog) {
  std::vector<std::string> out;
  for (const auto &l : sb.journal())
    if (l.rfind("daemon " + prog, 0) == 0) out.push_back(l);
  return out;
}

bool journal_has(const Sandbox &sb, const std::string &text) {
  for (const auto &l : sb.journal())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

TEST(Httpd, CommandLines) {
  struct Case {
    const char *name;
    KV settings;
    std::vector<std::string> want;  // the daemon lines
  } cases[] = {
      {"both with ports",
       {{"http_enable", "1"}, {"http_lanport", "80"}, {"https_enable", "1"}, {"https_lanport", "443"}},
       {"daemon httpd -n -S -p 80 -m 443"}},
      {"https only, no port", {{"http_enable", "0"}, {"https_enable", "1"}}, {"daemon httpd -S"}},
      {"http only", {{"http_enable", "1"}, {"http_lanport", "8080"}}, {"daemon httpd -n -p 8080"}},
      {"neither", {{"http_enable", "0"}, {"https_enable", "0"}}, {}},
      {"a port that is not one is left out",
       {{"http_enable", "1"}, {"http_lanport", "80 -x"}},
       {"daemon httpd -n"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.set(c.settings);
    ASSERT_EQ(sb.service({"httpd", "start"}).status, 0);
    EXPECT_EQ(starts(sb, "httpd"), c.want);
  }
}

TEST(Httpd, StalePidFileStartsNothingAndTheStopRemovesIt) {
  Sandbox sb;
  sb.set({{"http_enable", "1"}});
  sb.write("/var/run/httpd.pid", "4242\n");
  sb.set_procs({"httpd 4242"});
  // The start's own stop ends the old server and removes its pid file, so
  // the new one starts.
  ASSERT_EQ(sb.service({"httpd", "start"}).status, 0);
  EXPECT_FALSE(sb.exists("/var/run/httpd.pid"));
  EXPECT_EQ(starts(sb, "httpd").size(), 1u);
  // A pid file the stop cannot remove (here a directory) holds it back.
  ::mkdir(sb.path("/var/run/httpd.pid").c_str(), 0755);
  sb.clear_journal();
  ASSERT_EQ(sb.service({"httpd", "start"}).status, 0);
  EXPECT_TRUE(starts(sb, "httpd").empty());
}

TEST(LoginServers, HeldBackByFactoryCredentials) {
  struct Case {
    const char *name;
    KV settings;
    bool sshd, telnetd;
  } cases[] = {
      {"factory user and password",
       {{"http_username", ROUTER_ADMIN_USER_HASH}, {"http_passwd", ROUTER_ADMIN_PASSWD_HASH}},
       false, false},
      {"user name changed, default password kept",
       {{"http_username", "$1$abcdefgh$zzzzzzzzzzzzzzzzzzzzzz"}, {"http_passwd", ROUTER_ADMIN_PASSWD_HASH}},
       true, true},
      {"password changed", kChanged, true, true},
      // No password at all: telnet would log in without one.
      {"no password", {{"http_username", "x"}, {"http_passwd", ""}}, true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.set({{"sshd_enable", "1"}, {"telnetd_enable", "1"}, {"sshd_port", "22"}});
    sb.set(c.settings);
    ASSERT_EQ(sb.service({"sshd", "start"}).status, 0);
    ASSERT_EQ(sb.service({"telnetd", "start"}).status, 0);
    EXPECT_EQ(starts(sb, "dropbear").size(), c.sshd ? 1u : 0u);
    EXPECT_EQ(starts(sb, "telnetd"), c.telnetd ? std::vector<std::string>{"daemon telnetd"}
                                               : std::vector<std::string>{});
  }
}

TEST(LoginServers, StartOnceThePasswordIsChanged) {
  Sandbox sb;
  sb.set({{"http_username", ROUTER_ADMIN_USER_HASH}, {"http_passwd", ROUTER_ADMIN_PASSWD_HASH},
          {"sshd_enable", "1"}, {"telnetd_enable", "1"}});
  ASSERT_EQ(sb.service({"sshd", "start"}).status, 0);
  ASSERT_TRUE(starts(sb, "dropbear").empty());
  testsupport::RunResult r = testsupport::run_program(
      {SERVICE_BIN, "setuserpasswd", "main", "admin", "-"}, sb.env(), 30, "a new password\n");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(sb.service({"mkfiles", "start"}).status, 0);
  EXPECT_EQ(starts(sb, "dropbear").size(), 1u);
  EXPECT_EQ(starts(sb, "telnetd"), std::vector<std::string>{"daemon telnetd"});
}

TEST(LoginServers, OffUnlessEnabled) {
  for (const char *value : {"", "0", "no"}) {
    SCOPED_TRACE(std::string("enable=") + value);
    Sandbox sb;
    sb.set(kChanged);
    sb.set({{"sshd_enable", value}, {"telnetd_enable", value}});
    sb.set_procs({"telnetd 77", "dropbear 78"});
    ASSERT_EQ(sb.service({"telnetd", "start"}).status, 0);
    ASSERT_EQ(sb.service({"sshd", "start"}).status, 0);
    EXPECT_TRUE(starts(sb, "telnetd").empty());
    EXPECT_TRUE(starts(sb, "dropbear").empty());
    EXPECT_TRUE(sb.procs().empty()) << "the running servers are stopped";
  }
}

TEST(Sshd, Options) {
  struct Case {
    const char *name;
    KV settings;
    std::string tail;  // after the fixed "-b ... -r KEYFILE"
  } cases[] = {
      {"keys only, no forwarding", {{"sshd_port", "22"}, {"sshd_rw", "65536"}}, " -p 22 -W 65536 -s"},
      {"passwords and forwarding",
       {{"sshd_port", "2222"}, {"sshd_passwd_auth", "1"}, {"sshd_forwarding", "1"}},
       " -p 2222 -a"},
      {"bad port and window left out", {{"sshd_port", "0"}, {"sshd_rw", "-1 -R"}}, " -s"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.set(kChanged);
    sb.set({{"sshd_enable", "1"}, {"sshd_ed25519_host_key", "KEY"}});
    sb.set(c.settings);
    ASSERT_EQ(sb.service({"sshd", "start"}).status, 0);
    EXPECT_EQ(starts(sb, "dropbear"),
              std::vector<std::string>{"daemon dropbear -b /tmp/loginprompt -r "
                                       "/tmp/root/.ssh/ssh_host_ed25519_key" + c.tail});
  }
}

TEST(Sshd, StoredKeyIsReusedWithoutCommit) {
  Sandbox sb;
  sb.set(kChanged);
  sb.set({{"sshd_enable", "1"},
          {"sshd_ed25519_host_key", "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----"},
          {"sshd_authorized_keys", "ssh-ed25519 AAAA one\nssh-ed25519 BBBB two\n"},
          {"sshd_rsa_host_key", "old"}, {"sshd_dss_host_key", "old"}});
  ASSERT_EQ(sb.service({"sshd", "start"}).status, 0);
  EXPECT_FALSE(journal_has(sb, "dropbearkey")) << "no new key";
  EXPECT_FALSE(sb.exists("/etc/nvram/flash.img")) << "nothing committed";
  EXPECT_TRUE(sb.journaled("run dropbearconvert openssh dropbear /tmp/root/.ssh/ssh_host_ed25519_key "
                           "/tmp/root/.ssh/ssh_host_ed25519_key"));
  // The key gets its final line feed; a value that has one stays as it is.
  EXPECT_EQ(sb.read("/tmp/root/.ssh/ssh_host_ed25519_key"),
            "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\n");
  EXPECT_EQ(sb.read("/tmp/root/.ssh/authorized_keys"), "ssh-ed25519 AAAA one\nssh-ed25519 BBBB two\n");
  EXPECT_EQ(testsupport::file_mode(sb.path("/tmp/root/.ssh/ssh_host_ed25519_key")), "600");
  EXPECT_EQ(testsupport::file_mode(sb.path("/tmp/root/.ssh/authorized_keys")), "600");
  EXPECT_EQ(testsupport::file_mode(sb.path("/tmp/root/.ssh")), "700");
  EXPECT_EQ(sb.get("sshd_rsa_host_key"), "");
  EXPECT_EQ(sb.get("sshd_dss_host_key"), "");

  // Keys taken out of the setting no longer log in: no file of them stays.
  sb.set({{"sshd_authorized_keys", ""}});
  ASSERT_EQ(sb.service({"sshd", "start", "-f"}).status, 0);
  EXPECT_FALSE(sb.exists("/tmp/root/.ssh/authorized_keys"));
  EXPECT_EQ(starts(sb, "dropbear").size(), 2u) << "the server still starts";
}

TEST(Sshd, FailedKeyMakingStillCommitsAndTriesAgain) {
  // In the sandbox the key tools do nothing: the key stays empty.
  Sandbox sb;
  sb.set(kChanged);
  sb.set({{"sshd_enable", "1"}, {"sshd_keyready", "0"}});
  sb.write("/tmp/root/.ssh/ssh_host_ed25519_key", "stale key of an earlier store\n");
  sb.write("/tmp/id_ed25519_ssh", "x");
  ASSERT_EQ(sb.service({"sshd", "start"}).status, 0);
  EXPECT_TRUE(sb.journaled("run dropbearkey -t ed25519 -f /tmp/root/.ssh/ssh_host_ed25519_key"));
  EXPECT_FALSE(sb.exists("/tmp/root/.ssh/ssh_host_ed25519_key")) << "the stale key went first";
  EXPECT_FALSE(sb.exists("/tmp/id_ed25519_ssh"));
  EXPECT_TRUE(sb.exists("/etc/nvram/flash.img")) << "committed";
  EXPECT_EQ(sb.get("sshd_ed25519_host_key"), "");
  EXPECT_EQ(starts(sb, "dropbear").size(), 1u);
  sb.clear_journal();
  ASSERT_EQ(sb.service({"sshd", "start", "-f"}).status, 0);
  EXPECT_TRUE(journal_has(sb, "run dropbearkey")) << "the next start tries again";
}

}  // namespace
