/*
 * Prepares directories whose mode must be exact and looks up the far address of an interface. Both
 * directory functions set the mode through an open descriptor rather than by name, so the
 * directory that was opened is the one that changes. Directory paths go through root_path before
 * use.
 */
#include "platform/private_dir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sandbox.h"
#include "platform/utils.h"

int make_private_dir(const std::string &path, int mode) {
  if (path.empty()) return -1;
  std::string p = root_path(path);
  struct stat st;
  if (lstat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    if (unlink(p.c_str()) < 0) return -1;
  }
  // The umask cuts the mode given to mkdir and an existing directory keeps its old one, so EEXIST
  // counts as success here and the fchmod below settles the mode.
  if (mkdir(p.c_str(), static_cast<mode_t>(mode)) < 0 && errno != EEXIST) {
    // The parent may be missing (a fresh sandbox root).
    size_t slash = path.rfind('/');
    // With no slash, or only a leading one as in /x, there is no parent to create, so the first
    // failure stands.
    if (slash == std::string::npos || slash == 0) return -1;
    make_dirs(path.substr(0, slash));
    if (mkdir(p.c_str(), static_cast<mode_t>(mode)) < 0 && errno != EEXIST) return -1;
  }
  // Open without following a link that raced into the place, then fix the
  // mode on what was opened.
  int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  int r = fchmod(fd, static_cast<mode_t>(mode));
  close(fd);
  return r < 0 ? -1 : 0;
}

int set_dir_mode(const std::string &path, int mode) {
  if (path.empty()) return -1;
  int fd = open(root_path(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int r = fchmod(fd, static_cast<mode_t>(mode));
  close(fd);
  return r < 0 ? -1 : 0;
}

std::string getifdstaddr(const char *name) {
  if (!name || !valid_ifname(name)) return "";
  if (sandbox_mode()) {
    auto text = read_file("/sys/class/net/" + std::string(name) + "/dstaddr");
    if (!text) return "";
    std::string s = *text;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  struct ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  // The zeroed struct and the IFNAMSIZ - 1 limit together keep the copied name terminated.
  strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
  std::string out;
  if (ioctl(fd, SIOCGIFDSTADDR, &ifr) == 0) {
    auto *sin = reinterpret_cast<struct sockaddr_in *>(&ifr.ifr_dstaddr);
    char buf[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) out = buf;
  }
  close(fd);
  return out;
}
