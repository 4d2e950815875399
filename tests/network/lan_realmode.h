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
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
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

// Polls (50 ms) until pred holds or timeout_ms have passed by the clock (a
// probe may itself take a while).
template <class Pred>
bool wait_for(Pred pred, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    usleep(50 * 1000);
  }
  return pred();
}

// The pid of the udhcpc that went to the background with its first lease
// (a new process in a session of its own, which rewrote pidfile); 0 when
// there is none within 5 s. Signals to the process before it would be lost.
inline int backgrounded_udhcpc(const std::string &pidfile = "/var/run/udhcpc.pid") {
  int pid = 0;
  bool found = wait_for(
      [&] {
        pid = atoi(testsupport::slurp(pidfile).value_or("0").c_str());
        std::string stat = testsupport::slurp("/proc/" + std::to_string(pid) + "/stat").value_or("");
        size_t end = stat.rfind(") ");
        if (pid <= 1 || end == std::string::npos) return false;
        // After the name: state, parent, group, session.
        std::istringstream fields(stat.substr(end + 2));
        std::string state, parent, group, session;
        fields >> state >> parent >> group >> session;
        return state != "Z" && session == std::to_string(pid);
      },
      5000);
  return found ? pid : 0;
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
