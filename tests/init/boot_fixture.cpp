/*
 * Starts boot steps through the service binary in a sandbox and gives tests the results in a form
 * they can compare: the store as a map, and journal or debug lines picked by prefix. Starting a
 * step also waits until this process has no children left, since as a subreaper it inherits the
 * detached commits. The order checks rest on one forward search through such lines.
 */
#include "boot_fixture.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>

namespace boottest {

namespace {

// Detached commits re-parent to us instead of init, so tests can wait for
// them before reading the flash image.
const bool subreaper = [] { return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }();

}  // namespace

void wait_orphans(int timeout_s) {
  (void)subreaper;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int st;
    pid_t p = waitpid(-1, &st, WNOHANG);
    // ECHILD means that no child is left, running or unreaped. After a reaped child the loop asks
    // again at once; it sleeps only while children still run.
    if (p < 0 && errno == ECHILD) return;
    if (p > 0) continue;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec >= timeout_s) {
      ADD_FAILURE() << "background children still running";
      return;
    }
    struct timespec ts = {0, 5 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
}

BootSandbox::BootSandbox(const std::string &board) : Sandbox(board) {}

RunResult BootSandbox::start(const std::string &name, const testsupport::Env &env) const {
  RunResult r = service({name, "start"}, env);
  EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  wait_orphans();
  return r;
}

Store BootSandbox::store() const {
  Store s;
  RunResult r = run({NVRAM_BIN, "show"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto &line : testsupport::lines_of(r.out)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) s[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return s;
}

Lines BootSandbox::journal_with(const std::string &prefix) const {
  Lines out;
  for (const auto &l : journal())
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

Lines BootSandbox::debug_with(const std::string &prefix) const {
  Lines out;
  for (const auto &l : debug_lines())
    if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
  return out;
}

int find_line(const Lines &lines, const std::string &line, int from) {
  for (size_t i = static_cast<size_t>(from); i < lines.size(); ++i)
    if (lines[i] == line) return static_cast<int>(i);
  return -1;
}

bool in_order(const Lines &lines, const Lines &wanted, std::string *missing) {
  int pos = 0;
  for (const auto &w : wanted) {
    int at = find_line(lines, w, pos);
    if (at < 0) {
      if (missing) *missing = w;
      return false;
    }
    // Searching on from the next line makes a repeated wanted line need its own match: "run
    // /etc/preinit" wanted twice must occur twice.
    pos = at + 1;
  }
  return true;
}

}  // namespace boottest
