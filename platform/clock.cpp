/*
 * Gives the local time as hour * 100 + minute with the weekday, from an environment variable where
 * that is allowed and valid, else from the system clock.
 */
#include "platform/clock.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/sandbox.h"

namespace {

bool injected(LocalNow &out) {
#ifndef ROUTER_TEST_CLOCK
  if (!sandbox_mode()) return false;
#endif
  const char *v = getenv("ROUTER_CLOCK");
  int w, h, m, n = 0;
  // %n records where reading stopped, so trailing text is refused: "1 08:30" gives 830 and 1, "1
  // 08:30x" nothing.
  if (!v || sscanf(v, "%d %d:%d%n", &w, &h, &m, &n) != 3 || v[n] != '\0') return false;
  if (w < 0 || w > 6 || h < 0 || h > 23 || m < 0 || m > 59) return false;
  out = {h * 100 + m, w};
  return true;
}

}  // namespace

LocalNow local_now() {
  LocalNow now{};
  if (injected(now)) return now;
  time_t t = time(nullptr);
  struct tm tm {};
  localtime_r(&t, &tm);
  return {tm.tm_hour * 100 + tm.tm_min, tm.tm_wday};
}
