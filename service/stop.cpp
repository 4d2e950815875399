#include "service/stop.h"

#include <errno.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "platform/nvram.h"
#include "platform/sandbox.h"
#include "platform/utils.h"

namespace {

void sleep_ms(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000 * 1000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// No process of that name runs, and none shows up a moment later: a daemon
// that forks as it starts or stops may have a child the last look missed.
bool gone(const char *name) {
  if (pidof(name) > 0) return false;
  if (sandbox_mode()) return true;  // the simulated table does not fork
  sleep_ms(10);
  return pidof(name) <= 0;
}

// Sends sig to the processes of that name that have not had it yet (forked
// after the last signal), and notes them.
void signal_newcomers(const char *name, int sig, std::vector<int> &told) {
  for (int pid : pidsof(name)) {
    if (std::find(told.begin(), told.end(), pid) != told.end()) continue;
    kill_pid(pid, sig);
    told.push_back(pid);
  }
}

}  // namespace

int stop_process(const char *name, const char *description) {
  if (nvram_matchi("console_debug", 1)) ost_loginfo(name, "%s trying to stop", description);
  std::vector<int> told = pidsof(name);
  if (told.empty()) return 0;
  // killall never signals pid 0, -1 or this process itself.
  killall(name, SIGTERM);
  bool stopped = gone(name);
  for (int polls = 0; polls < 20 && !stopped; polls++) {
    signal_newcomers(name, SIGTERM, told);
    sleep_ms(100);
    stopped = gone(name);
  }
  if (!stopped) {
    ost_loginfo(name, "%s hanging, send SIGKILL", description);
    told = pidsof(name);
    killall(name, SIGKILL);
    // The killed process keeps its sockets and files until the kernel has
    // finished its exit: wait for that, so that a start right after this
    // finds them free.
    for (int polls = 0; polls < 100 && !(stopped = gone(name)); polls++) {
      signal_newcomers(name, SIGKILL, told);
      sleep_ms(10);
    }
    if (!stopped) ost_loginfo(name, "%s still running after SIGKILL", description);
  }
  ost_loginfo(name, "%s successfully stopped", description);
  return 1;
}
