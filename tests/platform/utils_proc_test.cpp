// Processes found by name, signals and pid files, against real processes
// in a private PID namespace (so no name can reach the machine's own).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/utils.h"
#include "tests/support/netns.h"

namespace {

// A child that renames its comm and waits for a signal.
pid_t child_with_comm(const char *comm) {
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_NAME, comm);
    for (;;) pause();
  }
  return pid;
}

// A child running sleep under another argv[0] (its comm stays "sleep").
pid_t child_with_argv0(const char *argv0) {
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sleep", argv0, "30", static_cast<char *>(nullptr));
    _exit(127);
  }
  return pid;
}

// Waits (bounded) until pidof sees the name, since exec and prctl race us.
bool seen(const char *name, pid_t pid) {
  for (int i = 0; i < 300; ++i) {
    auto p = pidsof(name);
    if (std::find(p.begin(), p.end(), pid) != p.end()) return true;
    usleep(10000);
  }
  return false;
}

int term_signal(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFSIGNALED(st) ? WTERMSIG(st) : 0;
}

}  // namespace

TEST(Processes, PidofAndKillallInPrivatePidNamespace) {
  RUN_IN_NAMESPACES({"-p"});
  unsetenv("SERVICE_ROOT");
  pid_t by_comm = child_with_comm("tdaemon_comm");
  pid_t by_argv0 = child_with_argv0("/usr/sbin/tdaemon_argv");
  pid_t long_name = child_with_argv0("averyveryverylongname");
  ASSERT_TRUE(seen("tdaemon_comm", by_comm));
  ASSERT_TRUE(seen("tdaemon_argv", by_argv0));
  EXPECT_TRUE(seen("/usr/sbin/tdaemon_argv", by_argv0));
  EXPECT_TRUE(seen("averyveryverylongname", long_name));
  // A long name cut to 15 bytes in comm needs argv[0] to match.
  pid_t cut = child_with_comm("averyveryverylongname_x");
  ASSERT_TRUE(seen("averyveryverylo", cut));
  EXPECT_EQ(pidsof("averyveryverylongname"), (std::vector<int>{long_name}));
  kill(cut, SIGKILL);
  waitpid(cut, nullptr, 0);
  EXPECT_EQ(pidof("tdaemon"), -1);
  EXPECT_TRUE(pid_is_program(by_argv0, "tdaemon_argv"));
  EXPECT_FALSE(pid_is_program(by_argv0, "tdaemon_comm"));

  // A zombie is not running.
  pid_t zombie = child_with_comm("tzombie");
  ASSERT_TRUE(seen("tzombie", zombie));
  kill(zombie, SIGKILL);
  for (int i = 0; i < 300 && pidof("tzombie") != -1; ++i) usleep(10000);
  EXPECT_EQ(pidof("tzombie"), -1);
  EXPECT_FALSE(pid_is_program(zombie, "tzombie"));
  waitpid(zombie, nullptr, 0);

  // Pid files: live and right program, another program, garbage.
  char dir[] = "/tmp/pidfile.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string pf = std::string(dir) + "/d.pid";
  ASSERT_EQ(writeint(pf.c_str(), by_argv0), 0);
  EXPECT_EQ(read_pidfile(pf.c_str(), "tdaemon_argv"), by_argv0);
  EXPECT_EQ(read_pidfile(pf.c_str(), "other"), -1);
  EXPECT_NE(access(pf.c_str(), F_OK), 0) << "a stale pid file stays";
  ASSERT_EQ(writestr(pf.c_str(), "1\n"), 0);
  EXPECT_EQ(read_pidfile(pf.c_str(), "tdaemon_argv"), -1);
  remove_file(pf);
  rmdir(dir);

  // killall signals every process of the name, never us (we are pid 1 of
  // this namespace and share the name with a child).
  prctl(PR_SET_NAME, "tshared");
  pid_t sibling = child_with_comm("tshared");
  ASSERT_TRUE(seen("tshared", sibling));
  EXPECT_EQ(killall("tshared", SIGTERM), 0);
  EXPECT_EQ(term_signal(sibling), SIGTERM);
  EXPECT_EQ(killall("tdaemon_comm", SIGUSR1), 0);
  EXPECT_EQ(term_signal(by_comm), SIGUSR1);
  EXPECT_EQ(killall("tdaemon_argv", SIGKILL), 0);
  EXPECT_EQ(term_signal(by_argv0), SIGKILL);
  EXPECT_EQ(killall("tdaemon_argv", SIGTERM), -1);

  EXPECT_EQ(kill_pid(long_name, SIGTERM), 0);
  EXPECT_EQ(term_signal(long_name), SIGTERM);
  EXPECT_EQ(kill_pid(getpid(), SIGTERM), -1);
  EXPECT_EQ(kill_pid(1, SIGTERM), -1);
  EXPECT_EQ(kill_pid(0, SIGTERM), -1);
  EXPECT_EQ(kill_pid(-1, SIGTERM), -1);
}

TEST(Processes, ModuleLoadsWithoutModuleSupportOrOnRealTools) {
  // On a virtual board module loads are recorded even in real mode, in
  // /tmp/.sandbox/journal: run inside a private mount namespace with its
  // own /tmp so the machine's /tmp is untouched.
  RUN_IN_NAMESPACES({"-m"});
  unsetenv("SERVICE_ROOT");
  ASSERT_EQ(testsupport::run_shell("mount -t tmpfs tmpfs /tmp && mkdir -p /etc").status, 0);
  // /etc/board can only be changed by overmounting /etc in this namespace.
  ASSERT_EQ(testsupport::run_shell("mount -t tmpfs tmpfs /etc && echo virtual > /etc/board").status,
            0);
  EXPECT_EQ(insmod("tun  bridge"), 0);
  EXPECT_EQ(rmmod("bridge"), 0);
  EXPECT_EQ(testsupport::slurp("/tmp/.sandbox/journal").value_or(""),
            "insmod tun\ninsmod bridge\nrmmod bridge\n");
  // A fresh /tmp mounted over the old one (as the boot does): the next
  // lines go to a new journal there, and a name in its fail list makes the
  // unload fail while every name is still recorded.
  ASSERT_EQ(testsupport::run_shell("mount -t tmpfs tmpfs /tmp && mkdir /tmp/.sandbox && "
                                   "printf 'x\\n  tun extra\\n' > /tmp/.sandbox/fail")
                .status,
            0);
  EXPECT_EQ(rmmod("bridge"), 0);
  EXPECT_EQ(rmmod("bridge tun ppp"), 1);
  EXPECT_EQ(testsupport::slurp("/tmp/.sandbox/journal").value_or(""),
            "rmmod bridge\nrmmod bridge\nrmmod tun\nrmmod ppp\n");
  // The journal file replaced at the same path is followed too.
  ASSERT_EQ(rename("/tmp/.sandbox/journal", "/tmp/.sandbox/journal.old"), 0);
  EXPECT_EQ(insmod("tun"), 0);
  EXPECT_EQ(testsupport::slurp("/tmp/.sandbox/journal").value_or(""), "insmod tun\n");
}
