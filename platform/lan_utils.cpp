// MAC address arithmetic, the board's system MAC, and the per-port link
// settings the LAN and WAN bring-up read (MTU, queue length); the interface
// setters are platform/netif.cpp's.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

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

}  // namespace

bool valid_mac(std::string_view mac) { return is_mac(mac); }

int MAC_ADD(char *buf) { return step(buf, 1); }
int MAC_SUB(char *buf) { return step(buf, -1); }

std::string getSystemMac() {
  const std::string &fixed = board().system_mac;
  if (valid_mac(fixed)) return fixed;
  const char *et0 = nvram_safe_get("et0macaddr");
  return valid_mac(et0) ? et0 : "";
}

std::string get_wdev() { return board().radios.empty() ? "" : "wlan0"; }

int getMTU(const char *ifname) { return positive_setting(ifname, "mtu", 1500); }
int getTXQ(const char *ifname) { return positive_setting(ifname, "txq", 1000); }

// The boards described here wire logical switch port p to physical port p.
void getPortMapping(int map[6]) {
  for (int p = 0; p < 6; p++) map[p] = p;
}

int online_cpus() {
  // The kernel's list of online processors ("0-3", "0,2-5"); a sandbox
  // root may hold its own.
  if (auto list = read_file("/sys/devices/system/cpu/online")) {
    int n = 0;
    for (const std::string &range : split_words(*list, ",\n ")) {
      const size_t dash = range.find('-');
      const int lo = atoi(range.c_str());
      const int hi = dash == std::string::npos ? lo : atoi(range.c_str() + dash + 1);
      if (hi >= lo) n += hi - lo + 1;
    }
    if (n > 0) return n;
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}
