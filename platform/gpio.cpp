/*
 * Reads and drives GPIO pins through sysfs, builds packet mark texts for named services, and works
 * out the signal-to-noise ratio of a wireless interface's first station. The pin calls check the
 * range, export the pin if needed and then work on its directory. The three jobs share no state.
 * In sandbox mode a pin read skips the export, and the station figures come from a file instead of
 * the iw tool.
 */
#include "platform/gpio.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sandbox.h"
#include "platform/utils.h"

namespace {

constexpr int kMaxPin = 1023;

std::string pin_dir(int pin) { return "/sys/class/gpio/gpio" + std::to_string(pin); }

// An exported pin has its directory already, and the kernel refuses to export it a second time.
bool export_pin(int pin) {
  if (f_exists(pin_dir(pin).c_str())) return true;
  return writestr("/sys/class/gpio/export", std::to_string(pin).c_str()) == 0;
}

struct Field {
  const char *service;
  int shift;
  unsigned long max;
};

constexpr Field kFields[] = {{"QOS", 0, 0xffff}, {"HOTSPOT", 16, 0xff}, {"FORWARD", 24, 0xff}};

// The number after word in line ("signal:  -52 [-55] dBm" gives -52).
std::optional<int> number_after(const std::string &line, const char *word) {
  size_t p = line.find(word);
  if (p == std::string::npos) return std::nullopt;
  const char *s = line.c_str() + p + strlen(word);
  char *end;
  long v = strtol(s, &end, 10);
  if (end == s) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

int get_gpio(int pin) {
  if (pin < 0 || pin > kMaxPin) return -1;
  if (!sandbox_mode() && !export_pin(pin)) return -1;
  auto text = read_file(pin_dir(pin) + "/value");
  if (!text || text->empty()) return -1;
  return (*text)[0] == '0' ? 0 : 1;
}

int set_gpio(int pin, int value) {
  if (pin < 0 || pin > kMaxPin) return -1;
  if (!export_pin(pin)) return -1;
  std::string dir = pin_dir(pin);
  // The direction comes first, as sysfs refuses a value for an input pin.
  writestr((dir + "/direction").c_str(), "out");
  return writestr((dir + "/value").c_str(), value ? "1" : "0");
}

char *get_NFServiceMark(char *buf, size_t size, const char *service, unsigned long mark) {
  if (!buf || size == 0) return nullptr;
  buf[0] = '\0';
  for (const Field &f : kFields) {
    if (!service || strcmp(service, f.service) != 0) continue;
    if (mark > f.max) return nullptr;
    // HOTSPOT with mark 5 gives "0x50000/0xff0000"; the mask confines the mark to its own bits.
    snprintf(buf, size, "0x%lx/0x%lx", mark << f.shift, f.max << f.shift);
    return buf;
  }
  return nullptr;
}

std::optional<int> first_station_snr(const char *ifname) {
  if (!ifname || !valid_ifname(ifname)) return std::nullopt;
  std::optional<int> signal, noise;
  if (sandbox_mode()) {
    auto text = read_file(std::string("/sys/class/net/") + ifname + "/stations");
    if (!text) return std::nullopt;
    char mac[32];
    int s, n;
    if (sscanf(text->c_str(), "%31s %d %d", mac, &s, &n) != 3) return std::nullopt;
    signal = s;
    noise = n;
  } else {
    for (const std::string &line : split_words(eval_output({"iw", "dev", ifname, "station", "dump"}), "\n")) {
      if (line.rfind("Station ", 0) == 0 && signal) break;  // the first station only
      if (!signal) signal = number_after(line, "signal:");
    }
    bool in_use = false;
    for (const std::string &line : split_words(eval_output({"iw", "dev", ifname, "survey", "dump"}), "\n")) {
      // Each frequency line opens a new channel's block, so noise is taken only from the channel
      // in use.
      if (line.find("frequency:") != std::string::npos) in_use = line.find("[in use]") != std::string::npos;
      if (in_use && !noise) noise = number_after(line, "noise:");
    }
  }
  if (!signal || !noise) return std::nullopt;
  // Both are in dBm: -52 - (-95) = 43.
  return *signal - *noise;
}
