/*
 * Runs commands in new namespaces through unshare(1) and gives a reason when that is impossible.
 * The reason functions return an empty string when the way is clear. Both ways of running share
 * one command prefix that ends in a small shell, and they append their words to it. A test can
 * also run itself again inside: an environment variable tells the second run that it is already
 * there. Separately, a sleeping process can hold a network namespace open for a test that stays
 * outside.
 */
#include "tests/support/netns.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

namespace testsupport {

namespace {

// Set to "1" for the inner run. A test that reran itself without checking it would do so without
// end.
constexpr const char *kInsideVar = "ROUTER_TEST_IN_NS";

bool has(const std::vector<std::string> &v, const char *s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// The link is resolved here because /proc/self/exe, if passed on as it is, would name whichever
// program opens it later. Returns an empty string on failure.
std::string self_exe() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = '\0';
  return buf;
}

}  // namespace

std::string need_root() {
  return geteuid() == 0 ? "" : "needs root (namespaces and kernel changes)";
}

// The caller appends the program and its arguments. For {"-p"} the result is unshare -p -f
// --mount-proc -m -- /bin/sh -c 'exec "$@"' sh.
std::vector<std::string> unshare_prefix(const std::vector<std::string> &kinds) {
  std::vector<std::string> cmd = {"unshare"};
  // Network and PID namespaces bring a mount namespace along, so that the new /sys or /proc does
  // not cover the one outside.
  bool mount = has(kinds, "-m") || has(kinds, "-n") || has(kinds, "-p");
  if (has(kinds, "-n")) cmd.push_back("-n");
  if (has(kinds, "-p")) {
    cmd.push_back("-p");
    // unshare itself stays in the old PID namespace and only its children enter the new one, so it
    // has to fork.
    cmd.push_back("-f");
    cmd.push_back("--mount-proc");
  }
  if (mount) cmd.push_back("-m");
  cmd.push_back("--");
  // A fresh sysfs shows the new network namespace's interfaces.
  cmd.push_back("/bin/sh");
  cmd.push_back("-c");
  // The sysfs mount may fail without stopping the command. The exec puts the program in the
  // shell's place, so its exit status comes through directly.
  cmd.push_back(has(kinds, "-n") ? "mount -t sysfs sysfs /sys 2>/dev/null; exec \"$@\""
                                 : "exec \"$@\"");
  // This word becomes $0. Without it the first appended word would be taken for $0 and drop out of
  // "$@".
  cmd.push_back("sh");
  return cmd;
}

// Tries the prefix once with a harmless command and keeps the answer, good or bad, for later
// calls. The key is the list as given, so the same kinds in another order are tried again.
std::string namespaces_unavailable(const std::vector<std::string> &kinds) {
  static std::map<std::vector<std::string>, std::string> cache;
  auto it = cache.find(kinds);
  if (it != cache.end()) return it->second;
  std::string why = need_root();
  if (why.empty()) {
    std::vector<std::string> argv = unshare_prefix(kinds);
    argv.push_back("true");
    RunResult r = run_program(argv, {}, 20);
    if (r.status != 0)
      why = "cannot create namespaces here (unshare: " +
            (r.err.empty() ? std::to_string(r.status) : r.err) + ")";
  }
  cache[kinds] = why;
  return why;
}

std::string rerun_unavailable(const std::vector<std::string> &kinds) {
#ifdef ROUTER_CROSS_TEST
  // Under the emulator this binary and our programs cannot be started in
  // the namespaces (the kernel here does not run target programs), and
  // processes found by name would be the emulator's.
  (void)kinds;
  return "cross build under an emulator: tests that run our programs in namespaces run in the "
         "native build";
#else
  return namespaces_unavailable(kinds);
#endif
}

bool in_test_namespace() {
  const char *v = getenv(kInsideVar);
  return v && *v == '1';
}

// Must be called from a running test, since current_test_info() is null outside one. The filter
// names just that test, so the inner run does not repeat its neighbours.
RunResult rerun_in_namespaces(const std::vector<std::string> &kinds, int timeout_s) {
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  std::vector<std::string> argv = unshare_prefix(kinds);
  argv.push_back(self_exe());
  argv.push_back("--gtest_filter=" + name);
  return run_program(argv, {{kInsideVar, "1"}}, timeout_s);
}

RunResult run_in_namespaces(const std::vector<std::string> &kinds, const std::string &line,
                            const Env &env, int timeout_s) {
  std::vector<std::string> argv = unshare_prefix(kinds);
  argv.push_back("/bin/sh");
  argv.push_back("-c");
  // The line stays one argument, so it is the inner shell that splits and expands it.
  argv.push_back(line);
  return run_program(argv, env, timeout_s);
}

// Returns the pid of the sleeper as text, or an empty string on failure. unshare turns into sleep
// without forking, so the pid from $! stays right. The redirections keep the sleeper from holding
// the shell's output open.
std::string netns_holder(int seconds) {
  RunResult r = run_shell("unshare -n sleep " + std::to_string(seconds) +
                          " </dev/null >/dev/null 2>&1 & echo $!");
  std::string pid = r.out.substr(0, r.out.find('\n'));
  if (pid.empty()) return "";
  // unshare(1) is started: wait until it has made the namespace, else a
  // link moved there would stay here.
  char ours[64] = "", theirs[64] = "";
  // The link text, of the form net:[number], identifies a namespace, so different text means the
  // sleeper has left ours.
  if (readlink("/proc/self/ns/net", ours, sizeof ours - 1) < 0) return "";
  std::string path = "/proc/" + pid + "/ns/net";
  // 100 tries of 50 ms each, about 5 seconds at most.
  for (int i = 0; i < 100; i++) {
    // readlink adds no terminator; the cleared buffer provides it on each try.
    memset(theirs, 0, sizeof theirs);
    if (readlink(path.c_str(), theirs, sizeof theirs - 1) > 0 && strcmp(ours, theirs) != 0)
      return pid;
    usleep(50 * 1000);
  }
  // Ends the process on a timeout, as the caller gets no pid to do it with.
  kill(atoi(pid.c_str()), SIGKILL);
  return "";
}

}  // namespace testsupport
