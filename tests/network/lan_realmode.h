// Running the service program in real mode (no SERVICE_ROOT) inside the
// test's private network, mount and PID namespaces: /tmp, /var and /run are
// fresh tmpfs mounts, /etc is an overlay (so /etc/board and the flash image
// /etc/nvram are private), and veth pairs stand in for the board's ports.
// Use inside RUN_IN_NAMESPACES({"-n", "-p"}).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/netns.h"
#include "tests/support/sandbox.h"

namespace lantest {

using testsupport::RunResult;

// Sets up the private file system of a real-mode router on board. Returns
// "" or what failed.
inline std::string private_router_fs(const std::string &board) {
  for (const char *dir : {"/tmp", "/var", "/run"})
    if (mount("tmpfs", dir, "tmpfs", 0, "mode=0755") != 0) return std::string("mount tmpfs on ") + dir;
  chmod("/tmp", 01777);
  mkdir("/tmp/.etc", 0755);
  if (mount("tmpfs", "/tmp/.etc", "tmpfs", 0, "mode=0755") != 0) return "mount tmpfs for /etc";
  mkdir("/tmp/.etc/upper", 0755);
  mkdir("/tmp/.etc/work", 0755);
  if (mount("overlay", "/etc", "overlay", 0,
            "lowerdir=/etc,upperdir=/tmp/.etc/upper,workdir=/tmp/.etc/work") != 0)
    return "overlay on /etc";
  std::ofstream("/etc/board") << board << "\n";
  unsetenv("SERVICE_ROOT");
  unsetenv("NVRAM_FLASH_IMAGE");
  return "";
}

inline RunResult sh(const std::string &line) { return testsupport::run_shell(line, {}, 30); }

// Standard output of a shell line, trailing newline removed.
inline std::string out(const std::string &line) {
  std::string s = sh(line).out;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

inline RunResult service(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {SERVICE_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::run_program(argv, {}, 60);
}

inline void set(const std::vector<std::pair<std::string, std::string>> &kv) {
  for (const auto &[k, v] : kv) {
    RunResult r = testsupport::run_program({NVRAM_BIN, "set", k + "=" + v}, {}, 30);
    ASSERT_EQ(r.status, 0) << "nvram set " << k << ": " << r.err;
  }
}

inline std::string get(const std::string &key) {
  std::string s = testsupport::run_program({NVRAM_BIN, "get", key}, {}, 30).out;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// A veth pair: name on the router side, peer beside it.
inline void veth(const std::string &name, const std::string &peer) {
  RunResult r = sh("ip link add " + name + " type veth peer name " + peer + " && ip link set " +
                   peer + " up");
  ASSERT_EQ(r.status, 0) << r.err;
}

// A kernel attribute file under /sys/class/net, trimmed; "" when absent.
inline std::string sysfs(const std::string &rel) {
  std::ifstream f("/sys/class/net/" + rel);
  std::string s;
  std::getline(f, s);
  return s;
}

// The ports of a bridge as the kernel lists them, sorted, blank-separated.
inline std::string brif(const std::string &bridge) {
  return out("ls /sys/class/net/" + bridge + "/brif 2>/dev/null | sort | tr '\\n' ' ' | sed 's/ $//'");
}

inline bool link_exists(const std::string &name) {
  struct stat st;
  return stat(("/sys/class/net/" + name).c_str(), &st) == 0;
}

}  // namespace lantest
