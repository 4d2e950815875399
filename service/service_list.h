// How a line of service/services.def expands. SERVICE_OPS(X, name, SHAPE,
// deps, proc) becomes one X(kind, name, deps, proc) per operation of the
// shape, in the field order of ServiceEntry. The kinds are start, deps,
// proc, stop, main, restart and fixed_main (a main defined by the table
// itself, like every restart). An includer defines X to paste the kind onto
// its own macro prefix, e.g.
//
//   #define DECLARE(kind, n, ...) DECLARE_##kind(n, __VA_ARGS__)
//   #define SERVICE(n, shape, ...) SERVICE_OPS(DECLARE, n, shape, __VA_ARGS__)
//   #include "service/services.def"
//   #undef SERVICE
#pragma once

#define SERVICE_OPS(X, n, shape, ...) SERVICE_SHAPE_##shape(X, n, __VA_ARGS__)

#define SERVICE_SHAPE_START(X, n, ...) X(start, n, __VA_ARGS__)
#define SERVICE_SHAPE_STOP(X, n, ...) X(stop, n, __VA_ARGS__)
#define SERVICE_SHAPE_MAIN(X, n, ...) X(main, n, __VA_ARGS__)
#define SERVICE_SHAPE_FIXED_MAIN(X, n, ...) X(fixed_main, n, __VA_ARGS__)
#define SERVICE_SHAPE_START_STOP(X, n, ...) X(start, n, __VA_ARGS__) X(stop, n, __VA_ARGS__)
#define SERVICE_SHAPE_STOP_MAIN(X, n, ...) X(stop, n, __VA_ARGS__) X(main, n, __VA_ARGS__)
#define SERVICE_SHAPE_START_STOP_MAIN(X, n, ...) \
  SERVICE_SHAPE_START_STOP(X, n, __VA_ARGS__) X(main, n, __VA_ARGS__)
#define SERVICE_SHAPE_START_STOP_RESTART(X, n, ...) \
  SERVICE_SHAPE_START_STOP(X, n, __VA_ARGS__) X(restart, n, __VA_ARGS__)
#define SERVICE_SHAPE_START_DEPS_STOP(X, n, ...) \
  X(start, n, __VA_ARGS__) X(deps, n, __VA_ARGS__) X(stop, n, __VA_ARGS__)
#define SERVICE_SHAPE_DAEMON(X, n, ...)                                    \
  X(start, n, __VA_ARGS__) X(deps, n, __VA_ARGS__) X(proc, n, __VA_ARGS__) \
  X(stop, n, __VA_ARGS__)
#define SERVICE_SHAPE_DAEMON_RESTART(X, n, ...) \
  SERVICE_SHAPE_DAEMON(X, n, __VA_ARGS__) X(restart, n, __VA_ARGS__)

