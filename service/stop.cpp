#include "service/stop.h"

#include <errno.h>
#include <signal.h>
#include <time.h>

#include "platform/nvram.h"
#include "platform/utils.h"

namespace {

void sleep_100ms() {
  struct timespec ts = {0, 100 * 1000 * 1000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

int stop_process(const char *name, const char *description) {
  if (nvram_matchi("console_debug", 1)) ost_loginfo(name, "%s trying to stop", description);
  if (pidof(name) <= 0) return 0;
  // killall never signals pid 0, -1 or this process itself.
  killall(name, SIGTERM);
  for (int polls = 0; polls < 20 && pidof(name) > 0; polls++) sleep_100ms();
  if (pidof(name) > 0) {
    ost_loginfo(name, "%s hanging, send SIGKILL", description);
    killall(name, SIGKILL);
  }
  ost_loginfo(name, "%s successfully stopped", description);
  return 1;
}
