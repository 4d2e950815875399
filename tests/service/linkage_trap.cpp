// Defines every operation of the service table once more, with C++ linkage
// and the operation's own signature, in the service tests only. The table
// calls the C symbols of service/ops.h; a source file that defines an
// operation without including that header gives it C++ linkage instead, and
// the table would keep calling the no-op default. With such a file in the
// build, linking the service tests fails here with "multiple definition of
// `start_NAME()'": include service/ops.h in the other file the linker names.
// (This file must not include service/ops.h itself.)
#include "service/service_list.h"

#define TRAP_start(n, ...) void start_##n() {}
#define TRAP_stop(n, ...) void stop_##n() {}
#define TRAP_restart(n, ...) void restart_##n() {}
#define TRAP_main(n, ...) \
  int n##_main(int, char **) { return 0; }
#define TRAP_fixed_main TRAP_main
#define TRAP_deps(n, ...) \
  const char *n##_deps() { return nullptr; }
#define TRAP_proc(n, ...) \
  const char *n##_proc() { return nullptr; }
#define TRAP(kind, n, ...) TRAP_##kind(n, __VA_ARGS__)

#define SERVICE(n, shape, ...) SERVICE_OPS(TRAP, n, shape, __VA_ARGS__)
#include "service/services.def"
#undef SERVICE
