// The common way a daemon is stopped, by its process name.
#pragma once

// SIGTERM to every process named name, up to 2 s (20 polls of 100 ms) for
// them to go, then SIGKILL. Logs under name as tag, with description in the
// text. 1 when such a process was running, 0 when none was.
int stop_process(const char *name, const char *description);
