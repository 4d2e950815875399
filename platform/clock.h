// The local time the time-of-day rules read, with a time source that tests
// can set.
#pragma once

struct LocalNow {
  int hm;    // hour * 100 + minute
  int wday;  // 0 Sunday .. 6 Saturday
};

// The local time now. In sandbox mode, and in builds made with the tests
// (not in a firmware image), the environment variable ROUTER_CLOCK="W HH:MM"
// (weekday 0-6, then the time) stands for the clock when it reads whole.
LocalNow local_now();
