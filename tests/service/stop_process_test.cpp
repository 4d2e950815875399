// stop_process against real processes. Each case runs in a private PID and
// mount namespace (its own /proc, a tmpfs on /tmp for the store, and a /dev
// whose log socket the case reads), so stopping by name reaches only the
// processes the case started.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/netns.h"
#include "tests/support/sandbox.h"

namespace {

using Lines = std::vector<std::string>;
using testsupport::lines_of;

std::string slurp(const std::string &path) { return testsupport::slurp(path).value_or(""); }

// Runs path with argv and env added to ours; the exit status, waiting at
// most timeout_s seconds.
int run_path(const std::string &path, const Lines &argv, const Lines &env, int timeout_s) {
  std::vector<char *> av, ev;
  for (const auto &a : argv) av.push_back(const_cast<char *>(a.c_str()));
  av.push_back(nullptr);
  for (char **e = environ; *e; e++)  // real mode: no sandbox root
    if (strncmp(*e, "SERVICE_ROOT=", 13) != 0 && strncmp(*e, "SERVICE_DEBUG=", 14) != 0)
      ev.push_back(*e);
  for (const auto &e : env) ev.push_back(const_cast<char *>(e.c_str()));
  ev.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    execve(path.c_str(), av.data(), ev.data());
    _exit(127);
  }
  int st = 0;
  for (int waited = 0; waitpid(pid, &st, WNOHANG) == 0; waited += 10) {
    if (waited >= timeout_s * 1000) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      break;
    }
    usleep(10000);
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

struct Daemon {
  std::string name;
  bool ignores_term;
};

struct Outcome {
  bool skipped = true;
  std::string why;
  int status = -1;
  long elapsed_ms = 0;
  Lines logs;   // "TAG: MESSAGE" of the system log, dispatcher debug left out
  Lines alive;   // daemons still running when the last command returned
  Lines reaped;  // the others, once their exit has been collected
};

long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

bool bind_file(const char *from, const std::string &to) {
  int fd = open(to.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  return mount(from, to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// glibc's "<pri>Mmm dd hh:mm:ss TAG[PID]: MESSAGE" as "TAG: MESSAGE".
std::string parse_syslog(const std::string &msg) {
  size_t colon = msg.find("]: ");
  size_t bracket = msg.rfind('[', colon);
  if (colon == std::string::npos || bracket == std::string::npos) return msg;
  size_t space = msg.rfind(' ', bracket);
  std::string tag = msg.substr(space + 1, bracket - space - 1);
  return tag + ": " + msg.substr(colon + 3);
}

bool alive(pid_t pid) {
  std::string st = slurp("/proc/" + std::to_string(pid) + "/stat");
  size_t p = st.rfind(')');
  return p != std::string::npos && p + 2 < st.size() && st[p + 2] != 'Z';
}

// Collects the exit of pid (a child), waiting at most timeout_ms: a killed
// process is gone from the process table only once its parent reaps it.
bool reaped_within(pid_t pid, int timeout_ms) {
  for (int waited = 0; waited <= timeout_ms; waited += 10) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    usleep(10000);
  }
  return false;
}

// In PID 1 of the new namespaces: set up, start the daemons, run the
// commands (the last one timed) and report in lines on fd.
int namespace_main(int fd, const std::vector<Daemon> &daemons, const std::vector<Lines> &cmds) {
  auto fail = [&](const std::string &why) {
    std::string s = "skip " + why + "\n";
    (void)!write(fd, s.data(), s.size());
    return 0;
  };
  // The build tree may itself live under /tmp, which the tmpfs hides: the
  // programs are run through descriptors opened before.
  int service_fd = open(SERVICE_BIN, O_RDONLY | O_CLOEXEC);
  int nvram_fd = open(NVRAM_BIN, O_RDONLY | O_CLOEXEC);
  if (service_fd < 0 || nvram_fd < 0) return fail("open the programs");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("private mounts");
  if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    return fail("mount /proc");
  if (mount("tmpfs", "/tmp", "tmpfs", 0, "size=16m") != 0) return fail("tmpfs /tmp");
  mkdir("/tmp/dev", 0755);
  for (const char *d : {"null", "zero", "urandom"})
    if (!bind_file((std::string("/dev/") + d).c_str(), std::string("/tmp/dev/") + d))
      return fail("bind /dev nodes");
  int log = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, "/tmp/dev/log");
  if (log < 0 || bind(log, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
    return fail("log socket");
  if (mount("/tmp/dev", "/dev", nullptr, MS_BIND, nullptr) != 0) return fail("bind /dev");

  std::vector<std::pair<std::string, pid_t>> pids;
  for (const auto &d : daemons) {
    pid_t pid = fork();
    if (pid == 0) {
      if (d.ignores_term) signal(SIGTERM, SIG_IGN);
      execl("/bin/sleep", d.name.c_str(), "30", static_cast<char *>(nullptr));
      _exit(127);
    }
    pids.emplace_back(d.name, pid);
  }
  // Wait until every daemon runs under its name.
  for (int i = 0; i < 200; i++) {
    bool ready = true;
    for (auto &p : pids)
      if (slurp("/proc/" + std::to_string(p.second) + "/cmdline").rfind(p.first, 0) != 0)
        ready = false;
    if (ready) break;
    usleep(10000);
  }
  const std::vector<std::string> env = {"NVRAM_FLASH_IMAGE=/tmp/flash.img"};
  std::string report;
  for (size_t i = 0; i < cmds.size(); i++) {
    std::string prog =
        "/proc/self/fd/" + std::to_string(cmds[i][0] == "nvram" ? nvram_fd : service_fd);
    long t0 = now_ms();
    int status = run_path(prog, cmds[i], env, 20);
    long t1 = now_ms();
    if (i + 1 == cmds.size())
      report += "status " + std::to_string(status) + "\nms " + std::to_string(t1 - t0) + "\n";
  }
  char buf[2048];
  for (;;) {
    ssize_t n = recv(log, buf, sizeof buf, 0);
    if (n <= 0) break;
    std::string line = parse_syslog(std::string(buf, static_cast<size_t>(n)));
    if (line.rfind("service: ", 0) == 0) continue;  // debug lines of the dispatcher
    report += "log " + line + "\n";
  }
  // Alive is looked at once: the stop returns only when its daemons are
  // gone. Those gone must then be reaped, within a bound.
  std::vector<std::pair<std::string, pid_t>> gone;
  for (auto &p : pids) {
    if (alive(p.second))
      report += "alive " + p.first + "\n";
    else
      gone.push_back(p);
  }
  for (auto &p : gone)
    if (reaped_within(p.second, 5000)) report += "reaped " + p.first + "\n";
  (void)!write(fd, report.data(), report.size());
  return 0;
}

Outcome in_namespace(const std::vector<Daemon> &daemons, const std::vector<Lines> &cmds) {
  Outcome out;
  out.why = testsupport::rerun_unavailable({"-p"});
  if (!out.why.empty()) return out;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return out;
  pid_t child = fork();
  if (child == 0) {
    close(p[0]);
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
      (void)!write(p[1], "skip unshare\n", 13);
      _exit(0);
    }
    pid_t init = fork();
    if (init == 0) _exit(namespace_main(p[1], daemons, cmds));
    int st;
    waitpid(init, &st, 0);
    _exit(0);
  }
  close(p[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int st;
  waitpid(child, &st, 0);
  for (const auto &l : lines_of(text)) {
    if (l.rfind("skip ", 0) == 0) {
      out.why = "namespace set-up failed: " + l.substr(5);
      return out;
    }
    if (l.rfind("status ", 0) == 0) out.status = std::stoi(l.substr(7));
    if (l.rfind("ms ", 0) == 0) out.elapsed_ms = std::stol(l.substr(3));
    if (l.rfind("log ", 0) == 0) out.logs.push_back(l.substr(4));
    if (l.rfind("alive ", 0) == 0) out.alive.push_back(l.substr(6));
    if (l.rfind("reaped ", 0) == 0) out.reaped.push_back(l.substr(7));
  }
  out.skipped = out.status < 0;
  if (out.skipped) out.why = "no result from the namespace";
  return out;
}

#define RUN_OR_SKIP(out, ...)                 \
  Outcome out = in_namespace(__VA_ARGS__);    \
  if (out.skipped) GTEST_SKIP() << out.why

TEST(StopProcessReal, ExitsOnSigterm) {
  RUN_OR_SKIP(o, {{"wol", false}, {"wol", false}, {"cron", false}}, {{"service", "wol", "stop"}});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.logs, Lines{"wol: Wake On LAN Daemon successfully stopped"});
  EXPECT_EQ(o.alive, Lines{"cron"});  // both wol processes went, cron stayed
  EXPECT_EQ(o.reaped, (Lines{"wol", "wol"}));
}

TEST(StopProcessReal, IgnoresSigtermGetsSigkill) {
  RUN_OR_SKIP(o, {{"wol", true}}, {{"service", "wol", "stop"}});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.logs, (Lines{"wol: Wake On LAN Daemon hanging, send SIGKILL",
                           "wol: Wake On LAN Daemon successfully stopped"}));
  EXPECT_EQ(o.alive, Lines{});  // the stop waited for the killed process
  EXPECT_EQ(o.reaped, Lines{"wol"});
  EXPECT_GE(o.elapsed_ms, 1900);  // the full 2 s of polls came first
}

TEST(StopProcessReal, NoneRunning) {
  {
    RUN_OR_SKIP(o, {{"cron", false}}, {{"service", "wol", "stop"}});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.logs, Lines{});
    EXPECT_EQ(o.alive, Lines{"cron"});
  }
  {
    RUN_OR_SKIP(o, {{"cron", false}},
                {{"nvram", "set", "console_debug=1"}, {"service", "wol", "stop"}});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.logs, Lines{"wol: Wake On LAN Daemon trying to stop"});
    EXPECT_EQ(o.alive, Lines{"cron"});
  }
}

}  // namespace
