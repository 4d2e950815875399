// Linked into every program as an object of its own (a main_ file: not in
// the platform library): what std::terminate does. The C++ runtime's default
// handler prints the exception's demangled type name, which drags its
// whole demangler into static programs; the programs use no exceptions,
// so terminate just aborts, and the crash handler (airbag) reports the
// SIGABRT with the crash label where it is installed.
#include <cstdlib>
#include <exception>

namespace __cxxabiv1 {
std::terminate_handler __terminate_handler = std::abort;
}
