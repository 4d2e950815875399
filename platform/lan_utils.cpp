// MAC address arithmetic, the board's system MAC, and the per-port link
// settings the LAN and WAN bring-up apply (MTU, queue length, promiscuous
// mode).
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/board.h"
#include "platform/nvram.h"
#include "platform/utils.h"

namespace {

bool parse(const char *text, unsigned char m[6]) {
  if (!text || !valid_mac(text)) return false;
  for (int i = 0; i < 6; ++i) m[i] = static_cast<unsigned char>(strtoul(text + 3 * i, nullptr, 16));
  return true;
}

int step(char *buf, int delta) {
  unsigned char m[6];
  if (!parse(buf, m)) return -1;
  unsigned long dev = (static_cast<unsigned long>(m[3]) << 16) | (m[4] << 8) | m[5];
  dev = (dev + static_cast<unsigned long>(delta)) & 0xffffffUL;
  m[3] = static_cast<unsigned char>(dev >> 16);
  m[4] = static_cast<unsigned char>(dev >> 8);
  m[5] = static_cast<unsigned char>(dev);
  snprintf(buf, 18, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return 0;
}

// A positive decimal setting, or def.
int positive_setting(const char *ifname, const char *suffix, int def) {
  if (!ifname || !*ifname) return def;
  const char *v = nvram_nget("%s_%s", ifname, suffix);
  char *end = nullptr;
  long n = strtol(v, &end, 10);
  if (!*v || *end || n <= 0 || n > 65535) return def;
  return static_cast<int>(n);
}

struct Sock {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ~Sock() {
    if (fd >= 0) close(fd);
  }
};

bool fill(struct ifreq &ifr, const char *name) {
  memset(&ifr, 0, sizeof ifr);
  if (!name || !valid_ifname(name)) return false;
  memcpy(ifr.ifr_name, name, strlen(name));
  return true;
}

std::string sb_file(const char *name, const char *file) {
  return root_path(std::string("/sys/class/net/") + name + "/" + file);
}

}  // namespace

bool valid_mac(std::string_view mac) {
  if (mac.size() != 17) return false;
  for (size_t i = 0; i < 17; ++i) {
    if (i % 3 == 2) {
      if (mac[i] != ':') return false;
    } else if (!isxdigit(static_cast<unsigned char>(mac[i]))) {
      return false;
    }
  }
  return true;
}

int MAC_ADD(char *buf) { return step(buf, 1); }
int MAC_SUB(char *buf) { return step(buf, -1); }

std::string getSystemMac() {
  const std::string &fixed = board().system_mac;
  if (valid_mac(fixed)) return fixed;
  const char *et0 = nvram_safe_get("et0macaddr");
  return valid_mac(et0) ? et0 : "";
}

std::string get_wdev() { return board().radios > 0 ? "wlan0" : ""; }

int getMTU(const char *ifname) { return positive_setting(ifname, "mtu", 1500); }
int getTXQ(const char *ifname) { return positive_setting(ifname, "txq", 1000); }

int set_promisc(const char *name) {
  if (!name || !valid_ifname(name)) return -1;
  if (record_only()) {
    journal("promisc", {name});
    std::string path = sb_file(name, "flags");
    auto cur = read_file(path);
    if (!cur) return -1;
    char hex[24];
    snprintf(hex, sizeof hex, "0x%lx\n", strtoul(cur->c_str(), nullptr, 0) | IFF_PROMISC);
    return write_file_atomic(path, hex);
  }
  struct ifreq ifr;
  fill(ifr, name);
  Sock s;
  if (s.fd < 0 || ioctl(s.fd, SIOCGIFFLAGS, &ifr) < 0) return -1;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_PROMISC);
  return ioctl(s.fd, SIOCSIFFLAGS, &ifr) < 0 ? -1 : 0;
}

int set_txqueuelen(const char *name, int len) {
  if (!name || !valid_ifname(name) || len < 0) return -1;
  if (record_only()) {
    journal("txqueuelen", {name, std::to_string(len)});
    if (!f_exists(sb_file(name, "flags").c_str())) return -1;
    return write_file_atomic(sb_file(name, "tx_queue_len"), std::to_string(len) + "\n");
  }
  struct ifreq ifr;
  fill(ifr, name);
  ifr.ifr_qlen = len;
  Sock s;
  if (s.fd < 0) return -1;
  return ioctl(s.fd, SIOCSIFTXQLEN, &ifr) < 0 ? -1 : 0;
}
