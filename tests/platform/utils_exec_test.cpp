// Commands in real mode: argument vectors stay argument vectors, shell lines
// get quoted values, time-outs kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/utils.h"
#include "tests/support/sandbox.h"

using testsupport::slurp;

namespace {

// A scratch directory outside any sandbox (real mode), removed afterwards.
struct Scratch {
  std::string dir;
  Scratch() {
    unsetenv("SERVICE_ROOT");
    char t[] = "/tmp/utilsexec.XXXXXX";
    dir = mkdtemp(t);
  }
  ~Scratch() { testsupport::run_program({"rm", "-rf", "--", dir}); }
  std::string file(const std::string &n) const { return dir + "/" + n; }
};

// Values that a shell would split, expand or run.
const char *const kHostile[] = {
    "two words",
    "it's \"quoted\"",
    "a;touch MARK",
    "$(touch MARK)",
    "`touch MARK`",
    "line1\nline2; touch MARK",
    "-n",
    "",
    "*",
    "back\\slash $HOME ${IFS} ~ &|<>",
    "\xc3\xa9t\xc3\xa9 'mixed' \"quotes\" \t tab",
};

}  // namespace

TEST(Commands, HostileValuesStayOneArgument) {
  Scratch s;
  for (const char *v : kHostile) {
    SCOPED_TRACE(v);
    std::string out = s.file("out");
    // printf prints each argument followed by a NUL: exactly one here.
    const char *argv[] = {"printf", "%s\\0", v, nullptr};
    ASSERT_EQ(_evalpid(argv, out.c_str(), 0, nullptr), 0);
    EXPECT_EQ(slurp(out).value_or("?"), std::string(v) + '\0');

    // The same through eval_va and eval_argv, run in the scratch dir so a
    // stray "touch MARK" would land there.
    ASSERT_EQ(eval_va("sh", "-c", "cd \"$1\" && printf '%s' \"$2\" > out2", "sh", s.dir.c_str(), v,
                      nullptr),
              0);
    EXPECT_EQ(slurp(s.file("out2")).value_or("?"), v);
    ASSERT_EQ(eval_argv({"sh", "-c", "cd \"$1\" && printf '%s' \"$2\" > out3", "sh", s.dir, v}), 0);
    EXPECT_EQ(slurp(s.file("out3")).value_or("?"), v);
    EXPECT_NE(access(s.file("MARK").c_str(), F_OK), 0) << "a value ran a command";
  }
}

TEST(Commands, EnvironmentValuesReachOnlyTheChild) {
  Scratch s;
  setenv("EVAL_ENV_KEPT", "outer", 1);
  setenv("EVAL_ENV_REPLACED", "outer", 1);
  for (const char *v : kHostile) {
    SCOPED_TRACE(v);
    std::string out = s.file("env");
    ASSERT_EQ(eval_env({{"EVAL_ENV_REPLACED", v, true}, {"EVAL_ENV_NEW", "new"}},
                       {"sh", "-c",
                        "printf '%s|%s|%s' \"$EVAL_ENV_REPLACED\" \"$EVAL_ENV_NEW\" "
                        "\"$EVAL_ENV_KEPT\""},
                       out.c_str()),
              0);
    EXPECT_EQ(slurp(out).value_or("?"), std::string(v) + "|new|outer");
    EXPECT_NE(access(s.file("MARK").c_str(), F_OK), 0) << "a value ran a command";
  }
  // Our own environment is left as it was.
  EXPECT_STREQ(getenv("EVAL_ENV_REPLACED"), "outer");
  EXPECT_EQ(getenv("EVAL_ENV_NEW"), nullptr);
  unsetenv("EVAL_ENV_KEPT");
  unsetenv("EVAL_ENV_REPLACED");
}

TEST(Commands, ShellQuoteRoundTripsThroughSh) {
  Scratch s;
  std::string out = s.file("out");
  for (const char *v : kHostile) {
    SCOPED_TRACE(v);
    ASSERT_EQ(sysprintf("cd %s && printf '%%s' %s > %s", shell_quote(s.dir).c_str(),
                        shell_quote(v).c_str(), shell_quote(out).c_str()),
              0);
    EXPECT_EQ(slurp(out).value_or("?"), v);
    // The journal's minimal quoting must round-trip as well.
    ASSERT_EQ(ost_system(("cd " + shell_quote(s.dir) + " && printf '%s' " + sh_quote_word(v) +
                          " > " + shell_quote(out))
                             .c_str()),
              0);
    EXPECT_EQ(slurp(out).value_or("?"), v);
    EXPECT_NE(access(s.file("MARK").c_str(), F_OK), 0) << "a value ran a command";
  }
}

TEST(Commands, StatusOutfileAndBackground) {
  Scratch s;
  EXPECT_EQ(eval_va("sh", "-c", "exit 3", nullptr), 3);
  EXPECT_EQ(eval_va("/nonexistent/program", nullptr), 255);
  EXPECT_EQ(eval_va("sh", "-c", "kill -TERM $$", nullptr), 128 + SIGTERM);

  // ">path" appends, "path" truncates; stdout and stderr both go there.
  std::string out = s.file("log");
  const char *a[] = {"sh", "-c", "echo out; echo err >&2", nullptr};
  ASSERT_EQ(_evalpid(a, out.c_str(), 0, nullptr), 0);
  std::string app = ">" + out;
  ASSERT_EQ(_evalpid(a, app.c_str(), 0, nullptr), 0);
  EXPECT_EQ(slurp(out).value_or(""), "out\nerr\nout\nerr\n");
  ASSERT_EQ(_evalpid(a, out.c_str(), 0, nullptr), 0);
  EXPECT_EQ(slurp(out).value_or(""), "out\nerr\n");

  // With pid_out the call does not wait.
  pid_t pid = 0;
  const char *bg[] = {"sh", "-c", "sleep 0.2; exit 7", nullptr};
  ASSERT_EQ(_evalpid(bg, nullptr, 0, &pid), 0);
  ASSERT_GT(pid, 0);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 7);
  EXPECT_NE(_evalpid(a, "/nonexistent/dir/file", 0, nullptr), 0);

  int status = -1;
  EXPECT_EQ(eval_output({"printf", "a b\n"}, &status), "a b\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(eval_output({"sh", "-c", "echo partial; exit 2"}, &status), "");
  EXPECT_EQ(status, 2);
}

TEST(Commands, TimeoutKillsTheChildAndItsGroup) {
  Scratch s;
  std::string pids = s.file("pids");
  // The child records its own pid and that of a grandchild, then waits.
  std::string script = "sleep 30 & echo $$ $! > " + shell_quote(pids) + "; wait";
  const char *argv[] = {"sh", "-c", script.c_str(), nullptr};
  EXPECT_EQ(_evalpid(argv, nullptr, 1, nullptr), 124);
  auto text = slurp(pids);
  ASSERT_TRUE(text.has_value());
  int child = 0, grandchild = 0;
  ASSERT_EQ(sscanf(text->c_str(), "%d %d", &child, &grandchild), 2);
  // The child was reaped; the grandchild got SIGKILL with its group (it is
  // reparented, so allow a moment for its reaper).
  EXPECT_NE(kill(child, 0), 0);
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    std::string st = slurp("/proc/" + std::to_string(grandchild) + "/stat").value_or("");
    gone = st.empty() || st.find(") Z") != std::string::npos;
    if (!gone) usleep(10000);
  }
  EXPECT_TRUE(gone) << "grandchild " << grandchild << " still runs";
  // A command that ends in time gives its own status.
  const char *quick[] = {"sh", "-c", "exit 4", nullptr};
  EXPECT_EQ(_evalpid(quick, nullptr, 5, nullptr), 4);
}

// A daemon that forks into the background is waited for until its first
// process returns, and then must be running; a first process that fails, or
// returns without leaving a daemon, is a failed start. A program named
// after this test run stands in for the daemon, so nothing else matches.
TEST(Commands, ForkingDaemonStartIsChecked) {
  Scratch s;
  std::string name = "fkd" + std::to_string(getpid());
  std::string prog = s.file(name);
  ASSERT_EQ(testsupport::run_program({"cp", "/bin/sleep", prog}).status, 0);
  auto stop = [&] {
    for (int pid : pidsof(name.c_str())) kill(pid, SIGKILL);
    for (int i = 0; i < 200 && !pidsof(name.c_str()).empty(); i++) usleep(10000);
  };
  struct Case {
    std::vector<std::string> argv;
    int result;
    bool runs;
  } cases[] = {
      {{"sh", "-c", shell_quote(prog) + " 30 & sleep 0.2; exit 0"}, 0, true},  // forks, ready late
      {{"sh", "-c", "exit 2"}, 2, false},          // the daemon's own failure
      {{"true"}, 1, false},                        // returned, but nothing runs
      {{prog, "30"}, 0, true},                     // stays in the foreground
      {{"/nonexistent/daemon"}, 255, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.argv.back());
    EXPECT_EQ(start_forking_daemon(c.argv, name.c_str(), 500), c.result);
    EXPECT_EQ(pidof(name.c_str()) > 0, c.runs);
    stop();
  }
}
