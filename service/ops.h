// Every operation of the service table, one C symbol each, declared from
// service/services.def. service/noops.cpp gives the start, stop and main
// operations a weak no-op default and the deps and proc operations their
// constant lists; the source file that builds a service defines the same
// function (it must include this header, so the definition gets C linkage)
// and the linker uses that one.
#pragma once

#include "service/service_list.h"

#ifdef __cplusplus
extern "C" {
#endif

// Program entry points of the companion names of the executable (see
// service/companions.def), defined by the boot and event sources.
int startservices_prog(int argc, char **argv);
int stopservices_prog(int argc, char **argv);
// The event program "rc": dispatches on the base name of argv[0]
// (dhcpc, ip-up, ...).
int event_program(int argc, char **argv);
// The PPP redial daemon "redial PERIOD" (network/ppp_dial.cpp).
int redial_prog(int argc, char **argv);

// Service operations, in table order.
#define SERVICE_DECLARE_start(n, ...) void start_##n(void);
#define SERVICE_DECLARE_stop(n, ...) void stop_##n(void);
#define SERVICE_DECLARE_restart(n, ...) void restart_##n(void);
#define SERVICE_DECLARE_main(n, ...) int n##_main(int argc, char **argv);
#define SERVICE_DECLARE_fixed_main SERVICE_DECLARE_main
#define SERVICE_DECLARE_deps(n, ...) const char *n##_deps(void);
#define SERVICE_DECLARE_proc(n, ...) const char *n##_proc(void);
#define SERVICE_DECLARE(kind, n, ...) SERVICE_DECLARE_##kind(n, __VA_ARGS__)
#define SERVICE(n, shape, ...) SERVICE_OPS(SERVICE_DECLARE, n, shape, __VA_ARGS__)
#include "service/services.def"
#undef SERVICE

// The no-op defaults (service/noops.cpp): every start and stop operation
// without a definition of its own is an alias of service_noop, every such
// main one of service_noop_main.
void service_noop(void);
int service_noop_main(int argc, char **argv);

#ifdef __cplusplus
}
#endif
