// The service table, expanded from service/services.def: one entry per
// line, holding the operations of its shape and nullptr for the others.
#include "service/ops.h"
#include "service/service.h"

#include <cstring>

#define ROW_start(n, ...) .start = start_##n,
#define ROW_deps(n, ...) .deps = n##_deps,
#define ROW_proc(n, ...) .proc = n##_proc,
#define ROW_stop(n, ...) .stop = stop_##n,
#define ROW_main(n, ...) .main = n##_main,
#define ROW_fixed_main ROW_main
#define ROW_restart(n, ...) .restart = restart_##n,
#define ROW(kind, n, ...) ROW_##kind(n, __VA_ARGS__)

const ServiceEntry service_table[] = {
#define SERVICE(n, shape, ...) {.name = #n, SERVICE_OPS(ROW, n, shape, __VA_ARGS__)},
#include "service/services.def"
#undef SERVICE
};

const size_t service_table_size = sizeof(service_table) / sizeof(service_table[0]);

const ServiceEntry *find_service(const char *name) {
  for (size_t i = 0; i < service_table_size; i++)
    if (strcmp(service_table[i].name, name) == 0) return &service_table[i];
  return nullptr;
}
