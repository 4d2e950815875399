// Helpers shared by the interface calls of platform/ (netif.cpp,
// lan_utils.cpp, bridge.cpp): the ioctl socket and the sandbox's interface
// files DIR/sys/class/net/<name>/.
#pragma once

#include <net/if.h>

#include <string>

// An AF_INET datagram socket for interface ioctls, closed at scope exit;
// fd is -1 when none could be had.
struct IfSock {
  int fd;
  IfSock();
  ~IfSock();
  IfSock(const IfSock &) = delete;
  IfSock &operator=(const IfSock &) = delete;
};

// Zeroes ifr and puts name in it; false for an invalid name.
bool fill_ifreq(struct ifreq &ifr, const char *name);

// The interface's directory (file nullptr) or one of its files, mapped.
std::string sandbox_if_path(const std::string &name, const char *file = nullptr);
// A file of it without trailing blanks and newlines; "" when absent.
std::string sandbox_if_read(const std::string &name, const char *file);
// Writes value and a newline to a mapped path, creating or truncating it;
// failures are ignored (the sandbox mirror is best effort).
void put_line(const std::string &path, const std::string &value);
