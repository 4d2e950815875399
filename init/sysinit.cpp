// sysinit: the board bring-up (device nodes, console level, Ethernet and
// other board drivers, MAC addresses, clock, the configuration archive and
// the radio LED triggers). Board-specific steps follow the board description.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "init/boot.h"
#include "platform/board.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

std::string mac_text(const unsigned char *b) {
  return format("%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
}

// Reads size bytes at offset of a file under the root; false when short.
bool read_at(const std::string &path, long offset, unsigned char *buf, size_t size) {
  int fd = open(root_path(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = pread(fd, buf, size, offset);
  close(fd);
  return n == static_cast<ssize_t>(size);
}

bool can_open(const std::string &path) {
  int fd = open(root_path(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void store_first_mac(const std::string &mac) {
  nvram_set("et0macaddr_safe", mac.c_str());
  nvram_set("et0macaddr", mac.c_str());
}

void ifup_zero(const char *ifname) { ifconfig(ifname, IFUP, "0.0.0.0", nullptr); }

// MAC addresses from the board's EEPROM: bytes 0-5 for ixp0, 6-11 for ixp1.
void macs_from_eeprom(void) {
  static const char *const paths[] = {
      "/sys/devices/platform/IXP4XX-I2C.0/i2c-adapter:i2c-0/0-0051/eeprom",
      "/sys/devices/platform/IXP4XX-I2C.0/i2c-0/0-0051/eeprom",
  };
  for (const char *p : paths) {
    unsigned char buf[16];
    if (!can_open(p)) continue;
    if (!read_at(p, 0, buf, sizeof buf)) return;
    std::string first = mac_text(buf);
    store_first_mac(first);
    set_hwaddr("ixp0", first.c_str());
    set_hwaddr("ixp1", mac_text(buf + 6).c_str());
    return;
  }
}

// A Compex WP188 keeps its MAC addresses in the RedBoot partition.
void macs_from_redboot(void) {
  int redboot = getMTD("RedBoot");
  if (redboot < 0) return;
  std::string dev = format("/dev/mtdblock/%d", redboot);
  unsigned char magic[4];
  if (!read_at(dev, 0x1F800, magic, sizeof magic)) return;
  static const unsigned char wp188[4] = {0x20, 0x02, 0x11, 0x03};
  if (memcmp(magic, wp188, sizeof magic) != 0) return;
  fprintf(stderr, "Compex WP188 detected\n");
  ifconfig("ixp0", 0, "0.0.0.0", nullptr);
  ifconfig("ixp1", 0, "0.0.0.0", nullptr);
  unsigned char mac[6];
  if (read_at(dev, 0x1F810, mac, sizeof mac)) {
    std::string m = mac_text(mac);
    fprintf(stderr, "configure IXP0 to %s\n", m.c_str());
    store_first_mac(m);
    set_hwaddr("ixp0", m.c_str());
  }
  if (read_at(dev, 0x1F818, mac, sizeof mac)) {
    std::string m = mac_text(mac);
    fprintf(stderr, "configure IXP1 to %s\n", m.c_str());
    set_hwaddr("ixp1", m.c_str());
  }
  ifup_zero("ixp0");
  ifup_zero("ixp1");
}

void setmac_from_config_partition(void) {
  eval_va("setmac", "-f", "/dev/mtdblock/7", "-n", "1", "-i", "0", "-r", "npe_eth0_esa", nullptr);
  eval_va("setmac", "-f", "/dev/mtdblock/7", "-n", "1", "-i", "1", "-r", "npe_eth1_esa", nullptr);
  std::string mac = get_hwaddr("ixp0");
  if (!mac.empty()) store_first_mac(mac);
}

// The IXP4xx SoC: NPE Ethernet, crypto, sensor, switch, MACs, CF, watchdog.
void ixp4xx_bringup(const Board &b) {
  fprintf(stderr, "load IXP helper\n");
  insmod("ixp400th");
  fprintf(stderr, "load IXP Core Driver\n");
  insmod("ixp400");
  fprintf(stderr, "load IXP Ethernet Driver\n");
  insmod("ixp400_eth");
  fprintf(stderr, "initialize Ethernet\n");
  ifup_zero("ixp0");
  ifup_zero("ixp1");

  fprintf(stderr, "Load OCF Drivers\n");
  insmod("ocf");
  insmod("cryptodev");
  fprintf(stderr, "Load Sensor Driver\n");
  insmod("ad7418");

  fprintf(stderr, "Read MAC Addresses from EEPROM\n");
  macs_from_eeprom();
  ifup_zero("ixp0");
  ifup_zero("ixp1");

  if (!b.spi_switch_driver.empty()) {
    fprintf(stderr, "Load SPI Kendin Switch Driver\n");
    insmod("spi-algo-bit");
    insmod(b.spi_switch_driver.c_str());
    insmod("ks8995m");
    if (!record_only()) sleep(1);
    writestr("/proc/driver/KS8995M", "R01=01");
  }

  fprintf(stderr, "Detect additional Device capabilities\n");
  macs_from_redboot();

  if (b.setmac_twice) {
    fprintf(stderr, "Pronghorn Metro detected\n");
    setmac_from_config_partition();
  }
  setmac_from_config_partition();

  if (b.cf_card) {
    fprintf(stderr, "Load CF Card Driver\n");
    insmod("scsi_common");
    insmod("bsg");
    insmod("scsi_mod");
    insmod("scsi_wait_scan");
    insmod("crct10dif_common crct10dif_generic crct10dif-arm-ce crc-t10dif crc64 crc64-rocksoft "
           "crc64-rocksoft_generic crct-t10dif t10-pi");
    insmod("sd_mod");
    insmod("libata");
    insmod("pata_ixp4xx_cf");
  }

  fprintf(stderr, "Load Hardware Watchdog\n");
  insmod("ixp4xx_wdt");
  fprintf(stderr, "blink led\n");
  eval_va("ledtool", "4", "1", nullptr);
  fprintf(stderr, "Enable Watchdog\n");
}

// The configuration archive of the flash, and a store in the old file
// format that came out of it. The old partition is erased only once the
// conversion and the commit of the new store have both succeeded, so a
// failed conversion never loses the only copy.
void unpack_config_archive(void) {
  host_run({"/bin/tar", "-xzf", "/dev/mtdblock/4", "-C", "/"});
  if (!f_exists("/tmp/nvram/nvram.db")) return;
  if (eval_va("/usr/sbin/convertnvram", nullptr) != 0) {
    fprintf(stderr, "old configuration not converted, flash copy kept\n");
    return;
  }
  if (nvram_commit() != 0) {
    fprintf(stderr, "converted configuration not committed, flash copy kept\n");
    return;
  }
  host_run({"/sbin/mtd", "erase", "nvram"});
}

}  // namespace

void set_radio_led_trigger(int phy, int led) {
  std::string trigger = format("phy%dtpt", phy);
  std::string path = format("/sys/devices/platform/leds-gpio/leds/generic_%d/trigger", led);
  writestr(path.c_str(), trigger.c_str());
}

extern "C" void start_sysinit(void) {
  const Board &b = board();

  host_mknod_char("/dev/gpio", 127, 0, 0644);
  host_mknod_char("/dev/rtc", 254, 0, 0644);
  host_mknod_char("/dev/crypto", 10, 70, 0644);
  host_run({"mount", "-o", "remount,rw", "/"});

  fprintf(stderr, "set console loglevel\n");
  host_console_loglevel(nvram_geti("console_loglevel"));

  fprintf(stderr, "try modules for ethernet adapters\n");
  nvram_seti("intel_eth", 0);
  int pci = detect_pci_drivers();
  int usb = detect_usb_drivers();
  if (pci || usb) nvram_seti("intel_eth", 1);

  if (b.soc == "ixp4xx") ixp4xx_bringup(b);

  host_set_clock(0);
  nvram_set("wl0_ifname", "wlan0");
  host_run({"hwclock", "-s", "-u"});
  nvram_seti("use_crypto", 0);

  if (b.has_flash_partitions) unpack_config_archive();

  if (b.gpio_radio_leds) {
    set_radio_led_trigger(0, 4);
    set_radio_led_trigger(1, 5);
    set_radio_led_trigger(2, 6);
    set_radio_led_trigger(3, 7);
  }
}
