// Plain file I/O on paths used as given (no root_path mapping, no journal):
// the building blocks under the store, the sandbox and the file utilities.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Writes all n bytes, going on after short writes and EINTR; false on an
// error. Async-signal-safe (the crash handler uses it).
bool write_all(int fd, const void *data, size_t n);
// Reads fd to its end (at most about max bytes) into out; false on an error.
bool read_all(int fd, std::string *out, size_t max = SIZE_MAX);
// The file's contents, at most about max bytes; nullopt when it cannot be
// opened or read.
std::optional<std::string> read_whole(const std::string &path, size_t max = SIZE_MAX);
// mkdir -p: creates what is missing of dir, the last directory with mode and
// those above it with 0755. 0 when dir is a directory in the end, else -1
// with errno set.
int mkdir_p(const std::string &dir, mode_t mode = 0755);
// Makes sure descriptors 0, 1 and 2 are open, onto /dev/null where one is
// closed (or onto "/" read-only when /dev/null cannot be opened), so that a
// file opened later never becomes standard input, output or error: a
// program started with them closed would otherwise print into its own
// files. Every program of ours calls it first; the store calls it again
// before opening its files.
void ensure_std_fds();
