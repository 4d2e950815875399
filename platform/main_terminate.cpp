// Linked into every program as an object of its own (a main_ file: not in
// the platform library): what std::terminate does. The C++ runtime's default
// handler prints the exception's demangled type name, which drags its
// whole demangler into static programs; the programs use no exceptions,
// so terminate just aborts, and the crash handler (airbag) reports the
// SIGABRT with the crash label where it is installed.
//
// In the Release build (ROUTER_LEAN_RUNTIME) the programs also bring their
// own versions of three pieces of the C++ runtime, below. The other builds
// keep the library's: the sanitizers replace operator new themselves.
//
// The C++ library reports its errors (a string grown past max_size, an
// out-of-range at(), a failed allocation, ...) through the std::__throw_*
// functions. Nothing in the programs catches, so a throw only ever ends in
// terminate: these definitions print the library's message and abort at
// once. They take the place of the library's own (one archive member),
// which would pull in the exception runtime, the unwinder and, through the
// messages' translation, gettext, iconv and the locale tables.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace __cxxabiv1 {
std::terminate_handler __terminate_handler = std::abort;
}

#ifdef ROUTER_LEAN_RUNTIME

namespace {
[[noreturn]] void fail(const char *kind, const char *what) {
  std::fprintf(stderr, "terminate: %s: %s\n", kind, what ? what : "");
  std::abort();
}
}  // namespace

namespace std {
void __throw_bad_exception() { fail("bad_exception", "std::bad_exception"); }
void __throw_bad_alloc() { fail("bad_alloc", "std::bad_alloc"); }
void __throw_bad_array_new_length() { fail("bad_array_new_length", "std::bad_array_new_length"); }
void __throw_bad_cast() { fail("bad_cast", "std::bad_cast"); }
void __throw_bad_typeid() { fail("bad_typeid", "std::bad_typeid"); }
void __throw_bad_function_call() { fail("bad_function_call", "std::bad_function_call"); }
void __throw_logic_error(const char *s) { fail("logic_error", s); }
void __throw_domain_error(const char *s) { fail("domain_error", s); }
void __throw_invalid_argument(const char *s) { fail("invalid_argument", s); }
void __throw_length_error(const char *s) { fail("length_error", s); }
void __throw_out_of_range(const char *s) { fail("out_of_range", s); }
void __throw_runtime_error(const char *s) { fail("runtime_error", s); }
void __throw_range_error(const char *s) { fail("range_error", s); }
void __throw_overflow_error(const char *s) { fail("overflow_error", s); }
void __throw_underflow_error(const char *s) { fail("underflow_error", s); }
// The library's formats use only %s, %zu and %%, which printf reads alike.
void __throw_out_of_range_fmt(const char *fmt, ...) {
  std::fputs("terminate: out_of_range: ", stderr);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  std::abort();
}
}  // namespace std

// operator new: the library's own throws std::bad_alloc, which is what
// brings the exception runtime into the programs. Here it asks the new
// handler, as the library's does, and ends the program where there is none.
void *operator new(std::size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (void *p = std::malloc(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) std::__throw_bad_alloc();
    handler();
  }
}

// Function-local statics: the programs run one thread, so their guards
// need no lock (the library's take one and report recursion with an
// exception). The guard's first byte says "initialised", as the compiler's
// inline check expects; the second marks an initialisation in progress,
// and entering that one again is a fault (it would deadlock otherwise).
extern "C" {
int __cxa_guard_acquire(std::uint64_t *guard) {
  auto *g = reinterpret_cast<unsigned char *>(guard);
  if (g[0]) return 0;
  if (g[1]) fail("recursive_init_error", "recursive initialisation of a static");
  g[1] = 1;
  return 1;
}
void __cxa_guard_release(std::uint64_t *guard) {
  auto *g = reinterpret_cast<unsigned char *>(guard);
  g[1] = 0;
  g[0] = 1;
}
void __cxa_guard_abort(std::uint64_t *guard) { reinterpret_cast<unsigned char *>(guard)[1] = 0; }
}
#endif  // ROUTER_LEAN_RUNTIME
