// Boot-time kernel and machine effects (see platform/host.h): done for real
// only in real mode on a board that allows machine-wide effects, journaled
// otherwise, with the small simulation sandbox tests need for modules.
#include "platform/host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/utils.h"

namespace {

std::string norm_module(std::string_view m) {
  std::string s(m);
  for (char &c : s)
    if (c == '-') c = '_';
  return s;
}

// The interfaces the sandbox fixture says a module brings (.sandbox/modules).
std::vector<std::string> sandbox_module_ifaces(const char *module) {
  std::vector<std::string> out;
  auto text = read_file(sandbox_root() + "/.sandbox/modules");
  if (!text) return out;
  for (const auto &line : split_words(*text, "\n")) {
    auto words = split_words(line, " \t");
    if (words.empty() || norm_module(words[0]) != norm_module(module)) continue;
    for (size_t i = 1; i < words.size(); ++i)
      if (valid_ifname(words[i])) out.push_back(words[i]);
  }
  return out;
}

// The sandbox's module table (DIR/proc/modules) is read at its first use in
// a process, kept in memory while modules are loaded and unloaded, and
// written back once when the process ends (or when a test process switches
// roots): a boot's few hundred driver trials cost no file work each.
struct ModuleTable {
  std::string root;                // whose table lines holds ("": none read)
  std::vector<std::string> lines;  // as /proc/modules has them
  bool dirty = false;
  bool hooked = false;  // write-back registered with atexit
};

ModuleTable &module_table() {
  static ModuleTable *t = new ModuleTable;  // lives as long as the process
  return *t;
}

void module_table_write() {
  ModuleTable &t = module_table();
  if (!t.dirty || t.root.empty()) return;
  t.dirty = false;
  std::string text;
  for (const auto &l : t.lines) text += l + "\n";
  make_dirs(t.root + "/proc");
  int fd = open((t.root + "/proc/modules").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ssize_t w = write(fd, text.data(), text.size());
    (void)w;
    close(fd);
  }
}

// The table of the current sandbox root.
ModuleTable &sandbox_modules() {
  ModuleTable &t = module_table();
  const std::string &root = sandbox_root();
  if (t.root != root || root.empty()) {
    module_table_write();
    t.root = root;
    t.lines = split_words(read_file(root + "/proc/modules").value_or(""), "\n");
  }
  return t;
}

// Adds or removes a module in the sandbox's module table and its
// interfaces under /sys/class/net.
void sandbox_module_state(const char *module, bool loaded) {
  ModuleTable &t = sandbox_modules();
  std::string name = norm_module(module);
  std::vector<std::string> kept;
  for (const auto &line : t.lines) {
    auto words = split_words(line, " ");
    if (!words.empty() && norm_module(words[0]) == name) continue;
    kept.push_back(line);
  }
  if (loaded) kept.push_back(name + " 16384 0 - Live 0x0");
  t.lines = std::move(kept);
  t.dirty = true;
  if (!t.hooked) {
    atexit(module_table_write);
    t.hooked = true;
  }
  for (const auto &ifname : sandbox_module_ifaces(module)) {
    std::string dir = root_path("/sys/class/net/" + ifname);
    // An unloaded driver's interface goes with whatever was written into it.
    if (loaded) make_dirs(dir);
    else sandbox_remove_interface(ifname);
  }
}

std::string journal_word(const char *s) { return s ? s : ""; }

}  // namespace

namespace {

// Under the sandbox root (paths given to the file helpers are mapped).
constexpr const char *kSandboxMounts = "/.sandbox/mounts";

std::vector<MountEntry> parse_mounts(const std::string &text) {
  std::vector<MountEntry> out;
  for (const auto &line : split_words(text, "\n")) {
    auto w = split_words(line, " \t");
    if (w.size() >= 3) out.push_back({w[0], w[1], w[2]});
  }
  return out;
}

void write_sandbox_mounts(const std::vector<MountEntry> &table) {
  std::string text;
  for (const auto &m : table) text += m.source + " " + m.target + " " + m.type + "\n";
  write_file_atomic(kSandboxMounts, text, 0644);
}

// The sandbox side of a mount: the target directory under the root and a
// line of the sandbox mount table.
int sandbox_mount(const std::string &source, const char *target, const char *type) {
  auto table = mount_table();
  if (source.rfind("/dev/", 0) == 0) {
    if (sandbox_fails(source)) {
      errno = EINVAL;  // no file system the kernel can read
      return -1;
    }
    for (const auto &m : table)
      if (m.source == source && m.target == target) {
        errno = EBUSY;
        return -1;
      }
  }
  if (make_dirs(target) != 0) return -1;
  table.push_back({source, target, type});
  write_sandbox_mounts(table);
  return 0;
}

bool on_host_dev(const char *path) {
  return strcmp(path, "/dev") == 0 || strncmp(path, "/dev/", 5) == 0;
}
}  // namespace

int host_mount(const char *source, const char *target, const char *type, unsigned long flags,
               const char *options) {
  if (!target || !*target || !type) return -1;
  if (sandbox_mode()) {
    std::vector<std::string> words = {type, journal_word(source), target};
    if (options && *options) words.emplace_back(options);
    journal("mount", words);
    return sandbox_mount(journal_word(source), target, type);
  }
  // On a virtual board /dev stays the host's: it is never mounted over.
  if (on_host_dev(target) && record_host_effect()) {
    std::vector<std::string> words = {type, journal_word(source), target};
    if (options && *options) words.emplace_back(options);
    journal("mount", words);
    return 0;
  }
  return mount(source, target, type, flags, options) == 0 ? 0 : -1;
}

std::vector<MountEntry> mount_table() {
  if (sandbox_mode()) return parse_mounts(read_file(kSandboxMounts).value_or(""));
  return parse_mounts(read_file("/proc/self/mounts").value_or(""));
}

int host_umount(const char *target, bool lazy) {
  if (!target || !*target) return -1;
  if (sandbox_mode()) {
    if (lazy) journal("umount", {"-l", target});
    else journal("umount", {target});
    auto table = mount_table();
    std::vector<MountEntry> kept;
    for (const auto &m : table)
      if (m.target != target) kept.push_back(m);
    if (kept.size() == table.size()) {
      errno = EINVAL;
      return -1;
    }
    if (!lazy && sandbox_listed("busy", target)) {
      errno = EBUSY;
      return -1;
    }
    write_sandbox_mounts(kept);
    return 0;
  }
  return umount2(target, lazy ? MNT_DETACH : 0) == 0 ? 0 : -1;
}

int set_mode(const char *path, int mode) {
  if (!path || !*path) return -1;
  return chmod(root_path(path).c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : -1;
}

int host_signal_init(int sig, int wait_s) {
  if (record_host_effect()) {
    journal("host", {"kill", "1", std::to_string(sig)});
    return 0;
  }
  if (kill(1, sig) != 0) return -1;
  if (wait_s > 0) sleep(static_cast<unsigned>(wait_s));
  return 0;
}

namespace {

int mknod_kind(const char *path, int major, int minor, int mode, mode_t kind) {
  if (!path || !*path) return -1;
  if (sandbox_mode()) {
    journal("mknod", {journal_word(path), std::to_string(major), std::to_string(minor)});
    std::string mapped = root_path(path);
    size_t slash = mapped.rfind('/');
    if (slash != std::string::npos) make_dirs(mapped.substr(0, slash));
    int fd = open(mapped.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    close(fd);
    return 0;
  }
  if (on_host_dev(path) && record_host_effect()) {
    journal("mknod", {journal_word(path), std::to_string(major), std::to_string(minor)});
    return 0;
  }
  return mknod(path, kind | static_cast<mode_t>(mode),
               makedev(static_cast<unsigned>(major), static_cast<unsigned>(minor))) == 0
             ? 0
             : -1;
}

}  // namespace

int host_mknod_char(const char *path, int major, int minor, int mode) {
  return mknod_kind(path, major, minor, mode, S_IFCHR);
}

int host_mknod_block(const char *path, int major, int minor, int mode) {
  return mknod_kind(path, major, minor, mode, S_IFBLK);
}

std::string host_link_target(const char *path) {
  if (!path || !*path) return "";
  char buf[512];
  ssize_t n = readlink(root_path(path).c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

bool host_device_readable(const char *path) {
  if (!path || !*path) return false;
  if (sandbox_mode()) return f_exists(path);
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

int host_set_clock(long seconds) {
  if (record_host_effect()) {
    journal("host", {"clock", std::to_string(seconds)});
    return 0;
  }
  struct timeval tv = {seconds, 0};
  return settimeofday(&tv, nullptr) == 0 ? 0 : -1;
}

int host_console_loglevel(int level) {
  if (record_host_effect()) {
    journal("host", {"loglevel", std::to_string(level)});
    return 0;
  }
  return klogctl(8, nullptr, level) < 0 ? -1 : 0;  // 8: set the console level
}

int host_set_hotplug_helper(const char *path) {
  std::string value = path ? path : "";
  if (record_host_effect()) {
    journal("host", {"hotplug", value});
    return 0;
  }
  return writestr("/proc/sys/kernel/hotplug", (value + "\n").c_str());
}

int host_set_hostname(const char *name) {
  if (!name) return -1;
  if (record_host_effect()) {
    journal("host", {"hostname", name});
    return 0;
  }
  return sethostname(name, strlen(name)) == 0 ? 0 : -1;
}

int host_set_domainname(const char *name) {
  if (!name) return -1;
  if (record_host_effect()) {
    journal("host", {"domainname", name});
    return 0;
  }
  return setdomainname(name, strlen(name)) == 0 ? 0 : -1;
}

int host_run(const std::vector<std::string> &argv) {
  if (argv.empty() || argv[0].empty()) return 255;
  if (record_host_effect()) {
    std::vector<std::string> words = {"run"};
    words.insert(words.end(), argv.begin(), argv.end());
    journal("host", words);
    return sandbox_mode() && sandbox_fails(argv[0]) ? 1 : 0;
  }
  return eval_argv(argv);
}

int host_load_module(const char *tool, const char *module, const std::vector<std::string> &params) {
  if (!module || !*module) return -1;
  const bool modprobe = tool && strcmp(tool, "modprobe") == 0;
  std::string t = modprobe ? "modprobe" : "insmod";
  if (record_host_effect()) {
    std::vector<std::string> words = {module};
    words.insert(words.end(), params.begin(), params.end());
    journal(t, words);
    if (!sandbox_mode()) return 0;
    if (sandbox_listed("fail", module)) return 1;
    sandbox_module_state(module, true);
    return 0;
  }
  if (!modprobe) {
    // A kernel without module support has everything it has built in:
    // loading is a no-op then, told once.
    static bool told = false;
    if (access("/proc/modules", F_OK) != 0) {
      if (!told) ost_loginfo("modules", "kernel without module support, loading %s skipped", module);
      told = true;
      return 0;
    }
    // A module name, found with its dependencies by the system's tool.
    std::vector<const char *> argv = {"modprobe", "-q", module};
    for (const auto &p : params) argv.push_back(p.c_str());
    argv.push_back(nullptr);
    return _evalpid(argv.data(), "/dev/null", 0, nullptr) == 0 ? 0 : 1;
  }
  std::vector<std::string> argv = {t, module};
  argv.insert(argv.end(), params.begin(), params.end());
  return eval_argv(argv) == 0 ? 0 : 1;
}

int host_unload_module(const char *tool, const char *module) {
  if (!module || !*module) return -1;
  bool modprobe = tool && strcmp(tool, "modprobe") == 0;
  if (record_host_effect()) {
    if (modprobe) journal("modprobe", {"-r", module});
    else journal("rmmod", {module});
    if (sandbox_mode()) sandbox_module_state(module, false);
    return 0;
  }
  return (modprobe ? eval_va("modprobe", "-r", module, nullptr) : eval_va("rmmod", module, nullptr)) ==
                 0
             ? 0
             : 1;
}


bool module_loaded(const char *module) {
  if (!module || !*module) return false;
  std::vector<std::string> lines;
  if (sandbox_mode()) {
    lines = sandbox_modules().lines;
  } else {
    auto text = read_file("/proc/modules");
    if (!text) return false;
    lines = split_words(*text, "\n");
  }
  std::string want = norm_module(module);
  for (const auto &line : lines) {
    size_t sp = line.find(' ');
    if (norm_module(line.substr(0, sp)) == want) return true;
  }
  return false;
}
