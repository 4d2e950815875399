// The defaults of the service table's operations, so the table links while
// a service's own source is not there yet. Every start and stop is a weak
// alias of service_noop, every main one of service_noop_main; a definition
// elsewhere replaces the alias, and an operation still bound to the shared
// no-op is one whose part is not built (service --noops lists them). The
// deps and proc defaults return the services' constant key lists and daemon
// names, which are part of the table itself.
#include "service/ops.h"

#define NOOP_ALIAS(target) __attribute__((weak, alias(#target)))
#define NOOP_start(n, ...) void start_##n(void) NOOP_ALIAS(service_noop);
#define NOOP_stop(n, ...) void stop_##n(void) NOOP_ALIAS(service_noop);
#define NOOP_main(n, ...) int n##_main(int, char **) NOOP_ALIAS(service_noop_main);
#define NOOP_deps(n, deps, ...) \
  __attribute__((weak)) const char *n##_deps(void) { return deps; }
#define NOOP_proc(n, deps, proc) \
  __attribute__((weak)) const char *n##_proc(void) { return proc; }
#define NOOP_restart(n, ...)
#define NOOP_fixed_main(n, ...)
#define NOOP(kind, n, ...) NOOP_##kind(n, __VA_ARGS__)

extern "C" {

void service_noop(void) {}
int service_noop_main(int, char **) { return 0; }

#define SERVICE(n, shape, ...) SERVICE_OPS(NOOP, n, shape, __VA_ARGS__)
#include "service/services.def"
#undef SERVICE

}  // extern "C"
