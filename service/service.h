// The service table and the dispatcher of the `service` executable.
#pragma once

#include <cstddef>

// One registered service. Every operation is optional (nullptr: absent).
struct ServiceEntry {
  const char *name;
  void (*start)(void);
  const char *(*deps)(void);  // word list of keys deciding whether a start is needed
  const char *(*proc)(void);  // process name of the service's daemon
  void (*stop)(void);
  int (*main)(int argc, char **argv);
  void (*restart)(void);  // native restart
};

// The 164 services in their fixed order (shutdown and usage follow it).
extern const ServiceEntry service_table[];
extern const size_t service_table_size;

// The first entry named name, or nullptr.
const ServiceEntry *find_service(const char *name);

// `service <name> start|stop|restart|main [args...] [-f]` and
// `service shutdown`; returns the exit status (-1 for usage and not found).
int service_dispatch(int argc, char **argv);
// The argument vector of `service NAME main ARGS...` (argc >= 3): NAME,
// then ARGS, then a null entry; *count is argc - 2.
char **service_main_argv(const char *name, int argc, char **argv, int *count);
// The shutdown sweep: every stop in table order, then wan, vlantagging,
// bridgesif, bridging, syslog and lan.
void service_shutdown(void);
// A store that cannot be read answers every key as unset, so nothing is run
// on one. service_store_unreadable: 0 when the store can be read, else logs
// (and prints on stderr) that `what` is not run and returns the exit status
// for it (non-zero). service_store_spoilt: status, or that non-zero status
// when a read failed while `what` ran (logged).
int service_store_unreadable(const char *what);
int service_store_spoilt(const char *what, int status);
// The usage listing on standard output; returns -1.
int service_usage(const char *progname);
// `service --noops`: one line per start, stop and main operation with a
// no-op default, "NAME noop" while the program still uses the default and
// "NAME defined" once a source file defines it; returns 0.
int service_list_noops(void);
