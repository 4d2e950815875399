// `service --noops`: every operation that has a no-op default, and whether
// the linked program still uses it.
#include <cstdio>

#include "service/ops.h"
#include "service/service.h"

namespace {

// Whether two function pointers hold the same address, compared at run
// time: C++ lets a compiler take two differently named functions for two
// different addresses and fold the comparison to false, but the weak
// aliases of service/noops.cpp are one function under many names.
template <typename F>
bool same_address(F *a, F *b) {
  F *volatile va = a;
  F *volatile vb = b;
  return va == vb;
}

void report(const char *op, bool noop) { printf("%s %s\n", op, noop ? "noop" : "defined"); }

}  // namespace

#define PROBE_start(n, ...) report("start_" #n, same_address(start_##n, service_noop));
#define PROBE_stop(n, ...) report("stop_" #n, same_address(stop_##n, service_noop));
#define PROBE_main(n, ...) report(#n "_main", same_address(n##_main, service_noop_main));
#define PROBE_deps(n, ...)
#define PROBE_proc(n, ...)
#define PROBE_restart(n, ...)
#define PROBE_fixed_main(n, ...)
#define PROBE(kind, n, ...) PROBE_##kind(n, __VA_ARGS__)

int service_list_noops(void) {
#define SERVICE(n, shape, ...) SERVICE_OPS(PROBE, n, shape, __VA_ARGS__)
#include "service/services.def"
#undef SERVICE
  return fflush(stdout) == 0 ? 0 : 1;
}
