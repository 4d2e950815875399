// The SSH server for real: Debian's dropbear started by the real service
// binary in real mode inside private network, mount and PID namespaces. The
// host key is made once, stored and committed, then reused (same key, no
// second commit); a key login over loopback works with the client pinned to
// the stored key, and a key that is not authorized is refused.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/network/lan_realmode.h"
#include "tests/support/netns.h"
#include "tests/support/sandbox.h"

namespace {

using lantest::out;
using lantest::sh;
using testsupport::RunResult;

bool have_dropbear() {
  return sh("command -v dropbear && command -v dropbearkey && test -x /usr/lib/dropbear/dropbearconvert "
            "&& command -v ssh && command -v ssh-keygen").status == 0;
}

struct FileStamp {
  ino_t ino = 0;
  long long mtime_ns = 0;
  bool operator==(const FileStamp &) const = default;
};

FileStamp stamp(const std::string &path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

// A login with the identity; "ok" on success.
RunResult login(const std::string &identity) {
  return sh("ssh -F /dev/null -i " + identity +
            " -o IdentitiesOnly=yes -o BatchMode=yes -o StrictHostKeyChecking=yes"
            " -o UserKnownHostsFile=/tmp/client/known_hosts -o ConnectTimeout=10"
            " -p 2222 root@127.0.0.1 echo ok");
}

// Waits (bounded) until something listens on the port.
bool wait_listening() {
  for (int i = 0; i < 100; ++i) {
    if (sh("ss -Hltn 'sport = :2222' | grep -q LISTEN").status == 0) return true;
    usleep(100 * 1000);
  }
  return false;
}

TEST(SshNetns, HostKeyKeptAndKeyLoginOnLoopback) {
  if (!testsupport::in_test_namespace()) {
    if (!have_dropbear()) GTEST_SKIP() << "dropbear (dropbear-bin) or the ssh client is not installed";
  }
  RUN_IN_NAMESPACES({"-n", "-p"});
  ASSERT_EQ(lantest::private_router_fs("virtual"), "");
  ASSERT_EQ(sh("ip link set lo up").status, 0);
  // The firmware's root lives in /tmp/root; its account is not locked
  // (the server refuses locked accounts even for keys). /etc is private.
  ASSERT_EQ(sh("sed -i 's#^root:\\([^:]*\\):0:0:\\([^:]*\\):[^:]*:#root:\\1:0:0:\\2:/tmp/root:#' /etc/passwd"
               " && sed -i 's#^root:[^:]*:#root:*:#' /etc/shadow").status, 0);
  // The conversion tool lives outside PATH on Debian.
  ASSERT_EQ(sh("mkdir -p /tmp/bin /var/run /tmp/client && ln -s /usr/lib/dropbear/dropbearconvert "
               "/tmp/bin/dropbearconvert").status, 0);
  setenv("PATH", ("/tmp/bin:" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")).c_str(), 1);
  ASSERT_EQ(sh("ssh-keygen -q -t ed25519 -N '' -f /tmp/client/id && "
               "ssh-keygen -q -t ed25519 -N '' -f /tmp/client/other").status, 0);
  std::ofstream("/tmp/loginprompt") << "virtual router\n";

  lantest::set({{"http_username", ROUTER_ADMIN_USER_HASH},
                {"http_passwd", "$1$abcdefgh$0123456789abcdefghijkl"},
                {"sshd_enable", "1"},
                {"sshd_port", "2222"},
                {"sshd_authorized_keys", out("cat /tmp/client/id.pub")}});
  RunResult r = lantest::service({"sshd", "start"});
  ASSERT_EQ(r.status, 0) << r.err;

  const std::string key = lantest::get("sshd_ed25519_host_key");
  ASSERT_EQ(key.rfind("-----BEGIN OPENSSH PRIVATE KEY-----", 0), 0u) << key;
  EXPECT_FALSE(sh("test -e /tmp/tmp_host_key").status == 0) << "the temporary key is removed";
  EXPECT_EQ(testsupport::file_mode("/tmp/root/.ssh/ssh_host_ed25519_key"), "600");
  const FileStamp committed = stamp("/etc/nvram/flash.img");
  ASSERT_NE(committed.ino, 0u) << "the new key is committed";

  // The client trusts only the stored key.
  std::ofstream("/tmp/client/stored_key") << key << "\n";
  chmod("/tmp/client/stored_key", 0600);
  std::string pub = out("ssh-keygen -y -f /tmp/client/stored_key");
  ASSERT_EQ(pub.rfind("ssh-ed25519 ", 0), 0u) << pub;
  std::ofstream("/tmp/client/known_hosts") << "[127.0.0.1]:2222 " << pub << "\n";

  ASSERT_TRUE(wait_listening()) << out("ps -ef");
  r = login("/tmp/client/id");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
  r = login("/tmp/client/other");
  EXPECT_NE(r.status, 0) << "a key that is not authorized logs in";
  EXPECT_NE(r.out, "ok\n");

  // The next start (a reboot's, forced here) reuses the key: same host key
  // for the client, the same stored text, and no second commit.
  const std::string first_pid = out("pidof dropbear");
  r = lantest::service({"sshd", "start", "-f"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lantest::get("sshd_ed25519_host_key"), key);
  EXPECT_TRUE(stamp("/etc/nvram/flash.img") == committed) << "committed again";
  ASSERT_TRUE(wait_listening());
  EXPECT_NE(out("pidof dropbear"), first_pid) << "the server was not restarted";
  r = login("/tmp/client/id");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");

  lantest::service({"sshd", "stop"});
}

}  // namespace
