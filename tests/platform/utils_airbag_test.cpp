// Crash reporting: a crashing child names its signal and crash label and
// dies by that signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/utils.h"
#include "tests/support/exec_wrapper.h"
#include "tests/support/sandbox.h"

namespace {

volatile int g_depth_limit = 1 << 30;

int recurse(int n) {
  volatile char pad[512];
  pad[0] = static_cast<char>(n);
  if (n > g_depth_limit) return pad[0];
  return recurse(n + 1) + pad[0];
}

// Real faults: the undefined-behaviour sanitizer must let them happen.
__attribute__((no_sanitize("undefined"))) void null_write() {
  *static_cast<volatile int *>(nullptr) = 1;
}

#ifndef ROUTER_CROSS_TEST  // the emulator turns the target's divide trap into SIGTRAP
int g_zero = 0;

__attribute__((no_sanitize("undefined"))) void divide_by_zero() {
  volatile int a = 7, z = g_zero;  // volatile: a real division, not 1/x tricks
  volatile int r = a / z;
  (void)r;
}
#endif

struct Crash {
  const char *what;
  int sig;
  void (*doit)();
};

const Crash kCrashes[] = {
    {"raise", SIGSEGV, [] { raise(SIGSEGV); }},
    {"null write", SIGSEGV, null_write},
    {"stack overflow", SIGSEGV, [] { recurse(0); }},
    {"abort", SIGABRT, [] { abort(); }},
#ifndef ROUTER_CROSS_TEST
    {"division", SIGFPE, divide_by_zero},
#endif
    {"bus", SIGBUS, [] { raise(SIGBUS); }},
    {"ill", SIGILL, [] { raise(SIGILL); }},
};

}  // namespace

TEST(Airbag, CrashReportsLabelAndExitsBySignal) {
  testsupport::Sandbox sb;
  for (const Crash &c : kCrashes) {
    SCOPED_TRACE(c.what);
    sb.clear_journal();
    int errp[2];
    ASSERT_EQ(pipe(errp), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(errp[1], 2);
      setenv("SERVICE_ROOT", sb.root().c_str(), 1);
      char arg0[] = "/sbin/service";
      char *argv[] = {arg0, nullptr};
      airbag_init(1, argv);
      airbag_setpostinfo("first label");
      airbag_setpostinfo("lan start: step 3");
      c.doit();
      _exit(0);
    }
    close(errp[1]);
    std::string err;
    char buf[512];
    ssize_t n;
    while ((n = read(errp[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
    close(errp[0]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(st)) << "status " << st;
    EXPECT_EQ(WTERMSIG(st), c.sig);
    std::string signame = std::string("SIG") + sigabbrev_np(c.sig);
    // The last line is ours (a sanitizer build may report the fault first).
    auto lines = testsupport::lines_of(testsupport::without_emulator_notes(err));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "service: caught " + signame + " (" + std::to_string(c.sig) +
                       ") in lan start: step 3");
    // In sandbox mode the system log line goes to the journal.
    EXPECT_EQ(sb.journal(), (std::vector<std::string>{"log service 'caught " + signame + " (" +
                                                      std::to_string(c.sig) +
                                                      ") in lan start: step 3'"}));
  }
}
