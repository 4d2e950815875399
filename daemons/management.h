// The management access daemons: the web server, the SSH server with its
// host key kept in the configuration store, and the telnet server.
#pragma once

#include <string>
#include <vector>

// Paths of the SSH server's files.
inline constexpr const char *kSshDir = "/tmp/root/.ssh";
inline constexpr const char *kSshHostKey = "/tmp/root/.ssh/ssh_host_ed25519_key";
inline constexpr const char *kSshAuthorizedKeys = "/tmp/root/.ssh/authorized_keys";
inline constexpr const char *kSshTmpHostKey = "/tmp/tmp_host_key";

// Writes the value of key to path, mode 0600 from the start, ending with a
// line feed (added when the value has none). 0, or -1 when the value is
// empty or the file cannot be written.
int write_key_file(const char *key, const char *path);

// True while the administrator account still has the factory-default user
// name and password hashes (both must match).
bool factory_credentials();

// The command lines the starts run, built from the settings; an empty
// vector when nothing is to be started. Values that fail their check are
// left out and logged under the daemon's name.
std::vector<std::string> httpd_argv();
std::vector<std::string> sshd_argv();
