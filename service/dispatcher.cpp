// The command-line dispatcher: finds the service, decides whether a start is
// needed (change check), runs one operation and gives the exit status.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "platform/nvram.h"
#include "platform/service_record.h"
#include "platform/utils.h"
#include "service/ops.h"
#include "service/service.h"

namespace {

constexpr int kDebugService = 2;  // debug category of the dispatcher

// Runs one operation and keeps its record for the operator's status view
// (runtime storage only; see platform/service_record.h).
void run_recorded(const char *name, const char *op, const char *check, void (*fn)(void)) {
  service_op_record(name, op, check, "running");
  fn();
  service_op_record(name, op, check, "done");
}

// Start with the change check: services with a deps list start only when
// one of its keys changed, their daemon is gone, or the start is forced.
int do_start(const ServiceEntry *e, bool force) {
  ost_debug(kDebugService, "call start for %s\n", e->name);
  if (!e->deps) {
    run_recorded(e->name, "start", "none", e->start);
    return 0;
  }
  const char *list = e->deps();
  ost_debug(kDebugService, "%s_deps exists, check nvram params %s\n", e->name,
            list ? list : "");
  int changed = list ? nvram_states(list) : 0;
  bool gone = false;
  if (!changed && e->proc) {
    ost_debug(kDebugService, "%s_proc exists, check process\n", e->name);
    const char *proc = e->proc();
    // A pid of 0 or below is no process at all.
    gone = !proc || pidof(proc) <= 0;
    if (gone) ost_debug(kDebugService, "process died or is not existing, trigger restart\n");
  }
  if (changed || gone || force) {
    run_recorded(e->name, "start", changed ? "changed" : gone ? "process-gone" : "forced", e->start);
    // Record the values as the start left them.
    if (list) nvram_states(list);
  } else {
    service_op_record(e->name, "start", "unchanged", "skipped");
  }
  return 0;
}

int do_main(const ServiceEntry *e, int argc, char **argv) {
  ost_debug(kDebugService, "call main for %s\n", e->name);
  int count = 0;
  char **vec = service_main_argv(e->name, argc, argv, &count);
  return e->main(count, vec);
}

// The stops the shutdown sweep leaves to the end, in their order: the
// system log goes last of the daemons, the LAN after it.
struct LateStop {
  const char *name;
  void (*stop)(void);
};
const LateStop kLateStops[] = {
    {"wan", stop_wan},           {"vlantagging", stop_vlantagging}, {"bridgesif", stop_bridgesif},
    {"bridging", stop_bridging}, {"syslog", stop_syslog},           {"lan", stop_lan},
};

bool is_late_stop(const char *name) {
  for (const LateStop &l : kLateStops)
    if (strcmp(l.name, name) == 0) return true;
  return false;
}

// The status of an operation refused or spoilt by a store that cannot be
// read.
constexpr int kUnreadableStore = 1;

void print_entry(const char *name, const char *text) {
  size_t len = strlen(name);
  if (len <= 7)
    printf("\t%s\t\t\t%s\n", name, text);
  else if (len <= 15)
    printf("\t%s\t\t%s\n", name, text);
  else
    printf("\t%s\t%s\n", name, text);
}

}  // namespace

char **service_main_argv(const char *name, int argc, char **argv, int *count) {
  // Room for argc entries: the name, the argc - 3 words after "main" and
  // the terminating null. Lives until the process ends.
  char **vec = static_cast<char **>(ost_malloc(sizeof(char *) * argc));
  vec[0] = const_cast<char *>(name);
  for (int i = 3; i < argc; i++) vec[i - 2] = argv[i];
  vec[argc - 2] = nullptr;
  *count = argc - 2;
  return vec;
}

void service_shutdown(void) {
  for (size_t i = 0; i < service_table_size; i++) {
    const ServiceEntry *e = &service_table[i];
    if (e->stop && !is_late_stop(e->name)) run_recorded(e->name, "stop", "shutdown", e->stop);
  }
  for (const LateStop &l : kLateStops) run_recorded(l.name, "stop", "shutdown", l.stop);
}

int service_usage(const char *progname) {
  printf("%s servicename start|stop|restart|shutdown|main args... [-f]\n",
         progname ? progname : "service");
  fputs("commands:\n"
        "start    : starts a registered service\n"
        "stop     : stops a registered service\n"
        "restart  : stops a registered service\n"
        "shutdown : shutdown all service\n\n"
        "options:\n"
        "-f : force start of service, no matter if neccessary\n"
        "List of services:\n",
        stdout);
  for (size_t i = 0; i < service_table_size; i++) {
    const ServiceEntry *e = &service_table[i];
    if (!e->start && !e->stop) continue;
    char buf[128];
    buf[0] = '\0';
    if (e->start) ost_strncat(buf, sizeof(buf), "[start] ");
    if (e->stop) ost_strncat(buf, sizeof(buf), "[stop] ");
    if (e->start && e->stop)
      ost_strncat(buf, sizeof(buf), e->restart ? "[restart] (native) " : "[restart] (emulated) ");
    else if (e->restart)
      ost_strncat(buf, sizeof(buf), "[restart] (native) ");
    print_entry(e->name, buf);
  }
  fputs("\nList of main routines:\n", stdout);
  for (size_t i = 0; i < service_table_size; i++)
    if (service_table[i].main) print_entry(service_table[i].name, "[main]");
  fflush(stdout);
  return -1;
}

int service_store_unreadable(const char *what) {
  if (nvram_check() == 0) return 0;
  ost_loginfo("service", "%s not run: the settings cannot be read (%s)", what,
              nvram_last_error());
  fprintf(stderr, "%s not run: the settings cannot be read\n", what);
  return kUnreadableStore;
}

int service_store_spoilt(const char *what, int status) {
  if (!nvram_read_failed()) return status;
  ost_loginfo("service", "%s: the settings could not be read while it ran (%s)", what,
              nvram_last_error());
  return kUnreadableStore;
}

namespace {

// Runs one operation of e, unless the store cannot be read: every key
// would read as unset, and rule sets, files and daemons built from that
// would replace the working ones.
int run_checked(const char *svc, const char *cmd, const std::function<int()> &op) {
  std::string what = *cmd ? std::string(svc) + " " + cmd : std::string(svc);
  if (int st = service_store_unreadable(what.c_str())) return st;
  return service_store_spoilt(what.c_str(), op());
}

}  // namespace

int service_dispatch(int argc, char **argv) {
  if (argc <= 1 || (argc == 2 && strcmp(argv[1], "shutdown") != 0))
    return service_usage(argc > 0 ? argv[0] : nullptr);
  const char *svc = argv[1];
  ost_debug(kDebugService, "call service for %s\n", svc);
  bool force = argc > 3 && strcmp(argv[3], "-f") == 0;
  airbag_setpostinfo(svc);
  if (strcmp(svc, "shutdown") == 0) {
    return run_checked(svc, "", [] {
      service_shutdown();
      return 0;
    });
  }
  const char *cmd = argv[2];
  const ServiceEntry *e = find_service(svc);
  if (!e) {
    ost_debug(kDebugService, "function %s_%s not found\n", cmd, svc);
    fprintf(stderr, "method %s not found\n", svc);
    return -1;
  }
  if (strcmp(cmd, "start") == 0 && e->start)
    return run_checked(svc, cmd, [&] { return do_start(e, force); });
  if (strcmp(cmd, "stop") == 0 && e->stop) {
    return run_checked(svc, cmd, [&] {
      ost_debug(kDebugService, "call stop for %s\n", e->name);
      run_recorded(e->name, "stop", "none", e->stop);
      return 0;
    });
  }
  if (strcmp(cmd, "restart") == 0 && ((e->start && e->stop) || e->restart)) {
    return run_checked(svc, cmd, [&] {
      ost_debug(kDebugService, "call restart for %s\n", e->name);
      service_op_record(e->name, "restart", "none", "running");
      if (e->restart) {
        e->restart();
      } else {
        e->stop();
        e->start();
      }
      service_op_record(e->name, "restart", "none", "done");
      return 0;
    });
  }
  if (strcmp(cmd, "main") == 0 && e->main)
    return run_checked(svc, cmd, [&] { return do_main(e, argc, argv); });
  ost_debug(kDebugService, "function %s_%s not found\n", cmd, svc);
  return -1;
}
