// Board facts read from the kernel and the small helpers of the boot that
// sit beside them (see platform/host.h).
#include <dirent.h>
#include <sys/random.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/board.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"

namespace {

// FNV-1a, 64 bits: stable across builds and byte orders.
unsigned long long fnv1a(std::string_view text) {
  unsigned long long h = 1469598103934665603ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

int put_digest(std::string_view text, char *out, size_t size) {
  if (!out || size < 17) return -1;
  snprintf(out, size, "%016llx", fnv1a(text));
  return 0;
}

}  // namespace

// /proc/mtd lines: mtd4: 00020000 00010000 "nvram"
int getMTD(const char *name) {
  if (!name || !board().has_flash_partitions) return -1;
  auto text = read_file("/proc/mtd");
  if (!text) return -1;
  std::string want = std::string("\"") + name + "\"";
  for (const auto &line : split_words(*text, "\n")) {
    if (line.rfind("mtd", 0) != 0) continue;
    size_t q = line.find('"');
    if (q == std::string::npos || line.compare(q, std::string::npos, want) != 0) continue;
    return atoi(line.c_str() + 3);
  }
  return -1;
}

int check_hw_type(void) { return board().hw_type; }

int getifcount(const char *prefix) {
  if (!prefix) return 0;
  DIR *d = opendir(root_path("/sys/class/net").c_str());
  if (!d) return 0;
  int n = 0;
  size_t plen = strlen(prefix);
  while (struct dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (strncmp(e->d_name, prefix, plen) == 0) ++n;
  }
  closedir(d);
  return n;
}

int hash_string(const char *text, char *out, size_t size) {
  return put_digest(text ? text : "", out, size);
}

int hash_file_string(const char *path, char *out, size_t size) {
  if (!path) return -1;
  auto text = read_file(path);
  if (!text) return -1;
  return put_digest(*text, out, size);
}

int set_ip_forward(char c) {
  char v[2] = {c, '\0'};
  return writeprocsysnet("ipv4/ip_forward", v);
}

// Port priorities are kept by the boot loaders of every board we build for.
int check_now_boot(void) { return 0; }

// 16 characters from 57 that cannot be mistaken for each other: about 93 bits.
void setWifiPass(void) {
  static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  const size_t n = sizeof alphabet - 1;
  for (int r = 0; r < getdevicecount(); ++r) {
    std::string key = format("wlan%d_wpa_psk", r);
    if (!nvram_empty(key.c_str())) continue;
    unsigned char raw[16];
    if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) continue;
    char pass[17];
    for (size_t i = 0; i < 16; ++i) pass[i] = alphabet[raw[i] % n];
    pass[16] = '\0';
    nvram_set(key.c_str(), pass);
  }
}

void del_wds_wsec(int radio, int index) {
  std::string key = format("wlan%d_wds%d_wsec", radio, index);
  nvram_safe_unset(key.c_str());
}

int getRouterBrand(void) { return board().brand; }
