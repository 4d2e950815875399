// Router facts and helpers of the packet-filter build (firewall_utils.h).
#include "platform/firewall_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <ctime>

#include "platform/nvram.h"
#include "platform/sandbox.h"
#include "platform/utils.h"

#define WEAK __attribute__((weak))

namespace {

bool is_dir(const std::string &mapped) {
  struct stat st;
  return stat(mapped.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string &mapped) {
  struct stat st;
  return stat(mapped.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<std::string> list_dir_entries(const std::string &path) {
  std::vector<std::string> out;
  DIR *d = opendir(root_path(path).c_str());
  if (!d) return out;
  while (struct dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    out.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// The regular files of a directory (symbolic links to them included),
// sorted. The entry type comes with the listing; only an entry whose type
// the file system does not give, or a link, costs a stat.
std::vector<std::string> list_dir_files(const std::string &path) {
  std::vector<std::string> out;
  std::string mapped = root_path(path);
  DIR *d = opendir(mapped.c_str());
  if (!d) return out;
  while (struct dirent *e = readdir(d)) {
    if (e->d_type == DT_REG) out.emplace_back(e->d_name);
    else if ((e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) && strcmp(e->d_name, ".") != 0 &&
             strcmp(e->d_name, "..") != 0 && is_file(mapped + "/" + e->d_name))
      out.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

WEAK char *getIfLists(char *buf, int size) {
  if (!buf || size <= 0) return buf;
  buf[0] = '\0';
  std::string list;
  for (const auto &name : list_dir_entries("/sys/class/net")) {
    if (name == "lo" || !valid_ifname(name)) continue;
    size_t need = list.size() + (list.empty() ? 0 : 1) + name.size();
    // The extra 1 is the NUL. With "eth0" listed and "eth1" next, need is 4 + 1 + 4 = 9, so size
    // 10 holds both and size 9 gives only "eth0". The loop stops at the first name that does not
    // fit, even if a later one is shorter; this check keeps the memcpy below inside buf.
    if (need + 1 > size_t(size)) break;
    if (!list.empty()) list += ' ';
    list += name;
  }
  memcpy(buf, list.c_str(), list.size() + 1);
  return buf;
}

WEAK int isbridge(const char *name) {
  if (!name || !valid_ifname(name)) return 0;
  return is_dir(root_path(std::string("/sys/class/net/") + name + "/bridge"));
}

WEAK int isvlan(const char *name) {
  if (!name || !valid_ifname(name)) return 0;
  return is_file(root_path(std::string("/proc/net/vlan/") + name));
}

WEAK int getmask(const char *netmask) {
  int p = netmask ? netmask_prefix(netmask) : -1;
  return p < 0 ? 0 : p;
}

WEAK int get_single_ip(const char *addr, int idx) {
  if (!addr || idx < 0 || idx > 3) return 0;
  // Zeros stand for the numbers sscanf does not reach: "10.1" with idx 2 gives 0.
  int n[4] = {0, 0, 0, 0};
  sscanf(addr, "%d.%d.%d.%d", &n[0], &n[1], &n[2], &n[3]);
  return n[idx];
}

WEAK int sv_valid_ipaddr(const char *text) { return text && is_ipv4(text); }

WEAK int sv_valid_range(const char *text, int lo, int hi) { return text && is_number(text, lo, hi); }

std::string get_complete_ip(const char *first, const char *second) {
  auto a = first ? parse_ipv4(first) : std::nullopt;
  if (!a || !second) return "";
  if (is_ipv4(second)) return second;
  auto n = parse_number(second, 0, 255);
  if (!n) return "";
  return ipv4_text((*a & 0xffffff00U) | static_cast<uint32_t>(*n));
}

WEAK int wanactive(const char *wan_address) {
  if (nvram_match("wan_proto", "disabled")) return 0;
  if (!sv_valid_ipaddr(wan_address)) return 0;
  return strcmp(wan_address, "0.0.0.0") != 0;
}

WEAK int has_gateway(void) { return nvram_match("wk_mode", "gateway"); }

namespace {
// Both sweeps walk these directories in this order. Only files directly in a directory count, so a
// subdirectory such as conf/all needs an entry of its own.
const char *const kSysctlDirs[] = {"/proc/sys/net/core", "/proc/sys/net/ipv4",
                                   "/proc/sys/net/ipv4/conf/all", "/proc/sys/net/ipv6/conf/all",
                                   "/proc/sys/net/netfilter"};

// The configuration key of a settings directory's files: its path under
// /proc/sys with '/' turned into '.', and a '.' before the file name.
std::string sysctl_key_prefix(const char *dir) {
  // "/proc/sys/net/ipv4" becomes "net.ipv4."; the slash added at the end turns into the dot before
  // the file name. A dir must begin with "/proc/sys/", as that length is cut off unchecked.
  std::string key = std::string(dir + strlen("/proc/sys/")) + "/";
  std::replace(key.begin(), key.end(), '/', '.');
  return key;
}
}  // namespace

WEAK int sysctl_apply(int mode, sysctl_callback cb) {
  int n = 0;
  for (const char *dir : kSysctlDirs) {
    std::string prefix = sysctl_key_prefix(dir);
    for (const auto &name : list_dir_files(dir)) {
      std::string key = prefix + name;
      if (cb) cb(dir, key.c_str(), name.c_str(), nullptr, mode == 1);
      // Counted even when cb is null, so a call without a callback just counts the settings.
      ++n;
    }
  }
  return n;
}

int sysctl_apply_stored(sysctl_callback cb) {
  int n = 0;
  for (const char *dir : kSysctlDirs) {
    std::string prefix = sysctl_key_prefix(dir), mapped = root_path(dir);
    for (const auto &key : nvram_keys_with_prefix(prefix.c_str())) {
      // The key "net.ipv4.ip_forward" under the prefix "net.ipv4." leaves "ip_forward", which must
      // then exist as a file for cb to be called.
      std::string name = key.substr(prefix.size());
      // A file of this directory (the listing's names hold no '/'); keys
      // of its subdirectories ("conf.all.NAME" under ipv4) name no file.
      if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
          !is_file(mapped + "/" + name))
        continue;
      if (cb) cb(dir, key.c_str(), name.c_str(), nullptr, 0);
      ++n;
    }
  }
  return n;
}

int take_file_lock(const char *path, int timeout_ms, int *waited_ms) {
  if (waited_ms) *waited_ms = 0;
  if (!path) return -1;
  std::string mapped = root_path(path);
  // O_CLOEXEC keeps the descriptor out of programs started meanwhile; one that inherited it could
  // hold the lock after this process closed its own. O_NOFOLLOW makes the open fail when path ends
  // in a symbolic link.
  int fd = open(mapped.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    // EWOULDBLOCK means another holder and EINTR a signal, both worth another try; any other error
    // is taken as final.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      close(fd);
      return -1;
    }
    clock_gettime(CLOCK_MONOTONIC, &now);
    long ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (waited_ms) *waited_ms = int(ms);
    // Checked after a failed try, so a timeout_ms of 0 still makes one attempt. With 100, tries
    // fall near 0, 50 and 100 ms, and the last one gives up.
    if (ms >= timeout_ms) {
      close(fd);
      return -1;
    }
    usleep(50 * 1000);
  }
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (waited_ms)
    *waited_ms =
        int((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
  // The content marks the file as the firewall's lock for anyone looking.
  if (ftruncate(fd, 0) == 0) {
    // A failed write does not matter here: the lock is held by flock on the descriptor, not by
    // what the file contains.
    ssize_t w = write(fd, "L", 1);
    (void)w;
  }
  return fd;
}

// Accepts the -1 of a failed take_file_lock and does nothing then. The file itself stays in place
// for the next taker.
void release_file_lock(int fd) {
  if (fd >= 0) {
    flock(fd, LOCK_UN);
    close(fd);
  }
}

// In "$PROT:003:tcp$PORT:005:80:80" the marker "$PROT:" gives "003:tcp": the length prefix stays
// in the value. A marker found with nothing behind it gives "", not def.
void find_match_pattern(char *out, size_t size, const char *text, const char *marker,
                        const char *def) {
  if (size == 0) return;
  const char *at = text && marker ? strstr(text, marker) : nullptr;
  const char *v = def ? def : "";
  size_t n = strlen(v);
  if (at) {
    v = at + strlen(marker);
    const char *end = strchr(v, '$');
    n = end ? (size_t)(end - v) : strlen(v);
  }
  if (n >= size) n = size - 1;
  memcpy(out, v, n);
  out[n] = '\0';
}

namespace {

// Entry "$NAME:LLL:name$PROT:LLL:prot$PORT:LLL:port".
std::string service_entry(const char *name, const char *prot, const char *port) {
  char buf[400];
  // SSH gives "$NAME:003:SSH$PROT:003:tcp$PORT:005:22:22<&nbsp;>". The trailing separator lets
  // entries be joined by plain appending.
  snprintf(buf, sizeof buf, "$NAME:%03zu:%s$PROT:%03zu:%s$PORT:%03zu:%s<&nbsp;>", strlen(name),
           name, strlen(prot), prot, strlen(port), port);
  return buf;
}

}  // namespace

// The rule number is ignored: each call builds the catalogue from the same table and the same two
// settings. Built-in entries come first, so a reader that takes the first match sees them before a
// stored one of the same name.
char *get_filter_services(int) {
  static const char *const kBuiltIn[][3] = {
      {"DNS", "both", "53:53"},         {"FTP", "tcp", "21:21"},
      {"HTTP", "tcp", "80:80"},         {"HTTPS", "tcp", "443:443"},
      {"IMAP", "tcp", "143:143"},       {"NNTP", "tcp", "119:119"},
      {"POP3", "tcp", "110:110"},       {"SMTP", "tcp", "25:25"},
      {"SNMP", "udp", "161:161"},       {"SSH", "tcp", "22:22"},
      {"Telnet", "tcp", "23:23"},       {"Ping", "icmp", "0"},
      {"windows-telemetry", "addr", "0"}, {"ad-telemetry", "addr", "0"},
      {"ubnt-telemetry", "addr", "0"},  {"bittorrent", "p2p", "0"},
      {"edonkey", "p2p", "0"},          {"gnutella", "p2p", "0"},
  };
  std::string text;
  for (const auto &s : kBuiltIn) text += service_entry(s[0], s[1], s[2]);
  text += nvram_safe_get("filter_services");
  text += nvram_safe_get("filter_services_1");
  return strdup(text.c_str());
}

namespace {
struct P2p {
  const char *name, *option;
};
constexpr P2p kP2p[] = {{"bittorrent", "bit"}, {"edonkey", "edk"},     {"gnutella", "gnu"},
                        {"ares", "ares"},      {"applejuice", "apple"}, {"bearshare", "gnu"},
                        {"directconnect", "dc"}, {"kazaa", "kazaa"},    {"mute", "mute"},
                        {"soulseek", "soul"},  {"waste", "waste"},     {"winmx", "winmx"},
                        {"xdcc", "xdcc"}};
}  // namespace

// The whole name must match apart from case, so "BitTorrent" gives "bit" and "torrent" gives
// nullptr. The name must not be null, as strcasecmp reads it. The result points at static text and
// is not to be freed.
const char *ipp2p_option(const char *name) {
  for (const auto &p : kP2p)
    if (strcasecmp(p.name, name) == 0) return p.option;
  return nullptr;
}
