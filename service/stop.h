// The common way a daemon is stopped, by its process name.
#pragma once

// SIGTERM to every process named name, up to 2 s (20 polls of 100 ms) for
// them to go, then SIGKILL. Processes of that name that appear meanwhile (a
// daemon forking as it starts) get the same signal. Returns once no such
// process runs and none has appeared a moment later (after SIGKILL: at
// most about 1 s more, logged when one is left), so that a new start does
// not meet the old daemon. Logs under name as tag, with description in the
// text. 1 when such a process was running, 0 when none was.
int stop_process(const char *name, const char *description);
