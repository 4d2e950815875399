// Processes by name, signals, pid files and kernel modules.
//
// A process matches a name the way BusyBox's pidof and killall match it:
// its comm (the kernel's 15-byte name) equals the name, or the base name of
// its argv[0] does (a name longer than 15 bytes needs the argv[0] match
// when the comm is its cut form). Zombies are not running and never match.
// In sandbox mode the simulated table DIR/.sandbox/procs stands in.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/raw_io.h"
#include "platform/utils.h"

namespace {

std::string read_small(const std::string &path, size_t max = 4096) {
  return read_whole(path, max).value_or("");
}

std::string base_of(std::string_view s) {
  size_t p = s.rfind('/');
  return std::string(p == std::string_view::npos ? s : s.substr(p + 1));
}

// comm and state from /proc/PID/stat ("PID (comm) S ..."; comm may hold
// blanks and parentheses, so the last ')' ends it). false when gone.
bool proc_stat(int pid, std::string &comm, char &state) {
  std::string st = read_small("/proc/" + std::to_string(pid) + "/stat");
  size_t open_p = st.find('(');
  size_t close_p = st.rfind(')');
  if (open_p == std::string::npos || close_p == std::string::npos || close_p < open_p) return false;
  comm = st.substr(open_p + 1, close_p - open_p - 1);
  state = close_p + 2 < st.size() ? st[close_p + 2] : '?';
  return true;
}

bool real_pid_matches(int pid, const char *name) {
  if (!name || !*name) return false;
  std::string comm;
  char state;
  if (!proc_stat(pid, comm, state)) return false;
  if (state == 'Z' || state == 'X') return false;
  std::string want = base_of(name);
  if (want.size() <= 15 && comm == want) return true;
  std::string cmd = read_small("/proc/" + std::to_string(pid) + "/cmdline");
  std::string argv0 = cmd.substr(0, cmd.find('\0'));
  if (argv0.empty()) return false;  // kernel threads have no argv
  // A long name: the comm is its first 15 bytes, argv[0] decides.
  if (base_of(argv0) == want) return true;
  return strchr(name, '/') && argv0 == name;
}

bool sandbox_pid_is(int pid, const char *name) {
  for (const auto &p : sandbox_procs())
    if (p.pid == pid && (!name || p.name == base_of(name))) return true;
  return false;
}

// The SIGTERM/SIGKILL rules of the simulated table for one name.
void sandbox_apply_signal(const std::string &name, int pid, int sig) {
  bool gone = sig == SIGKILL || (sig == SIGTERM && !sandbox_listed("stubborn", name));
  if (!gone) return;
  if (pid > 0) sandbox_remove_pid(pid);
  else sandbox_remove_proc(name);
}

}  // namespace

std::vector<int> pidsof(const char *name) {
  std::vector<int> pids;
  if (!name || !*name) return pids;
  if (sandbox_mode()) {
    std::string want = base_of(name);
    for (const auto &p : sandbox_procs())
      if (p.name == want) pids.push_back(p.pid);
    return pids;
  }
  DIR *d = opendir("/proc");
  if (!d) return pids;
  int self = getpid();
  while (struct dirent *e = readdir(d)) {
    char *end;
    long pid = strtol(e->d_name, &end, 10);
    if (*end || pid <= 0 || pid == self) continue;
    if (real_pid_matches(static_cast<int>(pid), name)) pids.push_back(static_cast<int>(pid));
  }
  closedir(d);
  return pids;
}

int pidof(const char *name) {
  auto pids = pidsof(name);
  if (pids.empty()) return -1;
  int best = pids[0];
  for (int p : pids)
    if (p < best) best = p;
  return best;
}

int killall(const char *name, int sig) {
  if (!name || !*name) return -1;
  if (sandbox_mode()) {
    std::string want = base_of(name);
    if (pidsof(name).empty()) return -1;
    journal("kill", {want, std::to_string(sig)});
    sandbox_apply_signal(want, 0, sig);
    return 0;
  }
  int done = -1;
  int self = getpid();
  for (int pid : pidsof(name)) {
    if (pid <= 1 || pid == self) continue;
    if (kill(pid, sig) == 0) done = 0;
  }
  return done;
}

int kill_pid(int pid, int sig) {
  if (pid <= 1 || pid == getpid()) {
    errno = EINVAL;
    return -1;
  }
  if (sandbox_mode()) {
    for (const auto &p : sandbox_procs()) {
      if (p.pid != pid) continue;
      if (sig == 0) return 0;  // existence check, no effect
      journal("kill", {std::to_string(pid), std::to_string(sig)});
      sandbox_apply_signal(p.name, pid, sig);
      return 0;
    }
    errno = ESRCH;
    return -1;
  }
  return kill(pid, sig) == 0 ? 0 : -1;
}

bool pid_is_program(int pid, const char *name) {
  if (pid <= 0 || !name || !*name) return false;
  if (sandbox_mode()) return sandbox_pid_is(pid, name);
  return real_pid_matches(pid, name);
}

int read_pidfile(const char *path, const char *name) {
  if (!path || !*path) return -1;
  std::string file = root_path(path);
  std::string text = read_small(file, 64);
  if (text.empty() && access(file.c_str(), F_OK) != 0) return -1;
  char *end = nullptr;
  long pid = strtol(text.c_str(), &end, 10);
  bool parsed = end != text.c_str() && pid > 1 && pid < 0x400000;
  if (parsed && pid_is_program(static_cast<int>(pid), name)) return static_cast<int>(pid);
  unlink(file.c_str());  // stale: no such process or another program now
  return -1;
}

// ---- Kernel modules. ----

namespace {

// One word at a time through the system's module tool. A kernel without
// module support (no /proc/modules) makes unloading a no-op with one log
// line.
int unload_words(const char *list) {
  if (!list) return 0;
  int failed = 0;
  bool record = record_host_effect();
  static bool told = false;
  // The names made to fail, read once for the whole list.
  std::vector<std::string> fails = record ? sandbox_list("fail") : std::vector<std::string>();
  auto fails_for = [&](const std::string &name) {
    return std::find(fails.begin(), fails.end(), name) != fails.end();
  };
  for (const auto &m : split_words(list, " \t\n")) {
    if (record) {
      if (fails_for(m) || fails_for("rmmod")) {
        journal("rmmod", {m});
        failed = 1;
      } else {
        host_unload_module("rmmod", m.c_str());  // the sandbox's driver interfaces go too
      }
      continue;
    }
    if (access("/proc/modules", F_OK) != 0) {
      if (!told) ost_loginfo("modules", "kernel without module support, unloading %s skipped", m.c_str());
      told = true;
      continue;
    }
    if (eval_va_silence("rmmod", m.c_str(), nullptr) != 0) failed = 1;
  }
  return failed;
}

}  // namespace

int insmod(const char *list) {
  int failed = 0;
  for (const auto &m : split_words(list ? list : "", " \t\n"))
    if (host_load_module("insmod", m.c_str()) != 0) failed = 1;
  return failed;
}

int rmmod(const char *list) { return unload_words(list); }
