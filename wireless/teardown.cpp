// Wireless teardown and driver loading: the wifi_drivers start detects the
// radios on the PCI bus and loads their modules; deconfigure_wifi stops the
// wireless daemons and removes every wireless interface and file an
// earlier configuration left.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "platform/bridge.h"
#include "platform/checks.h"
#include "platform/firewall_utils.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "platform/wireless.h"
#include "service/ops.h"
#include "service/stop.h"
#include "wireless/wifi.h"

namespace {

// PCI device ids of the radios each driver family serves.
constexpr const char *kAth9kIds[] = {"0x0023", "0x0024", "0x0027", "0x0029", "0x002a", "0x002b", "0x002c",
                                     "0x002d", "0x002e", "0x0030", "0x0031", "0x0032", "0x0033", "0x0034",
                                     "0x0035", "0x0036", "0x0037", "0x0038", "0x000b", "0xabcd"};
constexpr const char *kLegacyIds[] = {"0x001b", "0x0013", "0x0207", "0x0007", "0xff16", "0x0012", "0x1014",
                                      "0x101a", "0x0015", "0x0016", "0x0017", "0x0018", "0x0019", "0x001a",
                                      "0x018a", "0x001c", "0x001d", "0x9013", "0xff1a"};

template <size_t N>
bool listed(const std::string &id, const char *const (&ids)[N]) {
  for (const char *i : ids)
    if (id == i) return true;
  return false;
}

// Phys seen by the last count and modules that added phys, for this run.
int last_phys = -1;
int phy_modules = 0;

void load(const char *module) { host_load_module("insmod", module); }

// True while a radio of the board has no phy in the kernel yet.
bool missing_phys() {
  for (int n = 0; n < getdevicecount(); ++n)
    if (!f_exists(format("/sys/class/ieee80211/phy%d", get_ath9k_phy_idx(n)).c_str())) return true;
  return false;
}

}  // namespace

// The PCI device id of bus 0, function 0 of a slot (one hex digit), "" when
// there is no such device.
std::string read_pci_device_id(char slot) {
  auto text = read_file(format("/sys/bus/pci/devices/0000:00:0%c.0/device", slot));
  if (!text) return "";
  std::string id = *text;
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

// 1 when there are more phys than at the previous call of this run.
int count_new_phys() {
  int n = 0;
  while (n < 64 && f_exists(format("/sys/class/ieee80211/phy%d/index", n).c_str())) ++n;
  if (n == 0 || n <= last_phys) return 0;
  last_phys = n;
  ++phy_modules;
  return 1;
}

// Takes every network interface of a phy ("phyN"; nullptr: of every phy)
// out of its bridge, down, and out of the driver.
void delete_ath9k_devices(const char *phy) {
  ost_debug(1, "mac80211: start %s", "delete_ath9k_devices");
  std::vector<std::string> phys;
  if (phy) phys.push_back(phy);
  else
    for (const auto &p : list_dir_entries("/sys/class/ieee80211"))
      if (p.rfind("phy", 0) == 0) phys.push_back(p);
  for (const auto &p : phys) {
    if (!valid_ifname(p)) continue;
    for (const auto &ifn : list_dir_entries("/sys/class/ieee80211/" + p + "/device/net")) {
      if (!valid_ifname(ifn)) continue;
      std::string br = br_port_master(ifn.c_str());
      if (br.empty()) br = getBridge(ifn.c_str());
      if (valid_ifname(br)) br_del_interface(br.c_str(), ifn.c_str());
      ifconfig(ifn.c_str(), 0, nullptr, nullptr);
      iw_del_interface(ifn.c_str());
    }
  }
  ost_debug(1, "mac80211: leave %s", "delete_ath9k_devices");
}

void deconfigure_wifi() {
  stop_process("qix-radauth", "Radius daemon");
  stop_process("hostapd", "hostapd daemon");
  stop_process("wpa_supplicant", "wpa_supplicant daemon");
  for (const auto &f : list_dir_entries("/var/run"))
    if (f.rfind("ath", 0) == 0) remove_file("/var/run/" + f);
  for (int n = 0; n < getdevicecount(); ++n) {
    const std::string r = format("wlan%d", n);
    if (n == 0) {
      led_control(17, 1);
      led_control(11, 1);
    } else if (n == 1) {
      led_control(18, 1);
      led_control(12, 1);
    }
    if (is_mac80211(r.c_str())) {
      ost_debug(1, "mac80211: start %s", "deconfigure_single_ath9k");
      int idx = get_ath9k_phy_idx(n);
      fprintf(stderr, "ath9k deconfigure_single: phy%d wlan%d\n", idx, n);
      remove_file("/tmp/" + r + "_hostap.conf");
      remove_file("/tmp/" + r + "_wpa_supplicant.conf");
      delete_ath9k_devices(format("phy%d", idx).c_str());
      ost_debug(1, "mac80211: leave %s", "deconfigure_single_ath9k");
    } else {
      // The older driver family's interfaces (journaled only).
      for (int k = 0; k < 10; ++k) {
        std::string wds = format("wlan%d.wds%d", n, k);
        if (!ifexists(wds.c_str())) continue;
        br_del_interface("br0", wds.c_str());
        ifconfig(wds.c_str(), 0, nullptr, nullptr);
      }
      if (ifexists(r.c_str())) {
        br_del_interface("br0", r.c_str());
        ifconfig(r.c_str(), 0, nullptr, nullptr);
      }
      std::vector<std::string> vifs;
      for (int k = 1; k <= 9; ++k) vifs.push_back(format("%s.%d", r.c_str(), k));
      for (const auto &v : vifs)
        if (ifexists(v.c_str())) ifconfig(v.c_str(), 0, nullptr, nullptr);
      if (ifexists(r.c_str())) wext_tool({"wlanconfig", r, "destroy"});
      for (const auto &v : vifs)
        if (ifexists(v.c_str())) wext_tool({"wlanconfig", v, "destroy"});
    }
    remove_file(format("/tmp/wlan%d_configured", n));
  }
  invalidate_channelcache();
}

extern "C" void start_deconfigurewifi(void) { deconfigure_wifi(); }

extern "C" void start_wifi_drivers(void) {
  bool ath9k = false, legacy = false;
  for (char slot : std::string("0123456789abcdef")) {
    std::string id = read_pci_device_id(slot);
    if (listed(id, kAth9kIds)) ath9k = true;
    if (listed(id, kLegacyIds)) legacy = true;
  }
  nvram_default_get("rate_control", "minstrel");
  if (legacy) {
    ost_loginfo("sysinit", "load ATH 802.11 a/b/g Driver");
    load("ath_hal");
    const char *rc = nvram_get("rate_control");
    // One module parameter word: a rate control name.
    if (rc && is_hostname(rc)) {
      std::string opt = std::string("ratectl=") + rc;
      host_load_module("insmod", "ath_pci", {opt});
      host_load_module("insmod", "ath_ahb", {opt});
    } else {
      load("ath_pci");
      load("ath_ahb");
    }
  }
  if (ath9k) {
    ost_loginfo("sysinit", "load ATH9K 802.11n Driver");
    for (const char *m : {"xxhash", "zstd_common", "zstd_compress", "zstd_decompress", "lzo_compress",
                          "lzo_decompress", "lz4_compress", "lz4_decompress", "lzma_compress", "lzma_decompress"})
      load(m);
    if (host_load_module("insmod", "compat") != 0) return;
    for (const char *m : {"compat_firmware_class", "cfg80211", "mac80211", "ath"}) load(m);
    if (!nvram_match("no_ath9k", "1")) {
      int overdrive = atoi(nvram_default_get("power_overdrive", "0"));
      host_load_module("insmod", "ath9k", {format("overdrive=%d", overdrive)});
      if (!count_new_phys()) host_unload_module("rmmod", "ath9k");
      load("ath9k_htc");
      if (!count_new_phys()) host_unload_module("rmmod", "ath9k_htc");
    }
    if (phy_modules == 0) host_unload_module("rmmod", "ath");
    delete_ath9k_devices(nullptr);
  }
  load("thermal_sys");
  load("hwmon");
  if (!nvram_match("noath11k", "1"))
    for (const char *m : {"ath11k", "qrtr", "mhi", "qrtr-mhi", "ath11k_pci"}) load(m);
  // The board describes its radios: wait (up to six seconds) only for
  // their phys to appear, when there are any to wait for.
  for (int i = 0; i < 6 && !record_only() && missing_phys(); ++i) sleep(1);
}
