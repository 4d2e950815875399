// Running our own programs from the tests when the test binaries are built
// for another machine (the big-endian cross build runs under an emulator
// and the kernel here cannot start target programs by itself).
// ROUTER_TEST_EXEC_WRAPPER holds the command prefix, words separated by
// blanks (e.g. "qemu-mips -L /usr/mips-linux-gnu"); natively it is unset
// and every function here leaves the command as it is.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The prefix from ROUTER_TEST_EXEC_WRAPPER; empty when unset or blank.
const std::vector<std::string> &exec_wrapper();

// True when path names an ELF program for the machine this test binary is
// built for (symbolic links followed), i.e. one the wrapper must start.
bool is_target_program(const std::string &path);

// argv (argv[0] the path) with the wrapper in front when a wrapper is set
// and argv[0] is a target program; argv unchanged otherwise.
std::vector<std::string> wrapped_argv(const std::vector<std::string> &argv);

// execve(path, argv, envp) through the wrapper when needed; a program name
// argv[0] that differs from path is kept (the emulator's "-0" option).
// Returns only on failure, like execve.
int execve_wrapped(const char *path, char *const argv[], char *const envp[]);

// err without the lines an emulator adds when its program dies by a signal
// ("qemu: uncaught target signal ..."); unchanged natively.
std::string without_emulator_notes(const std::string &err);

}  // namespace testsupport
