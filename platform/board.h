// The board description: the one place that knows what hardware the
// program runs on. /etc/board (under the sandbox root in sandbox mode) names
// the board in one word; without it the board is the router board the
// firmware was built for ("router"). Development machines and the demo use
// "virtual". Board-specific steps read these facts, never the board's name.
//
// Radios: the lines of /etc/board after the first word that begin with
// "radio" describe the board's radios in order (radio 0 first) and take the
// place of the row's own list, so a test or the lab can describe a board
// with one, two or three radios of its choice:
//
//   virtual
//   radio ath9k 2g tx=3 rx=2
//   radio ath10k 5g ac phy=2 ht=LDPC,SGI20,SGI40 vht=SGI80,SU-BF
//
// The word after "radio" is the driver ("legacy" is the one driver that is
// not mac80211); the others are a band ("2g", "5g"), a flag of BoardRadio
// below by its name, or NAME=VALUE: phy (index, default the radio number),
// tx and rx (antenna masks, default 1), auto (the frequency the automatic
// channel choice gives, -1: it fails), ht and vht (capability words,
// comma-separated, replacing the driver's defaults). Lines "led ID PATH
// [inverted]" add LEDs (led_control ids) to the row's.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct BoardLed {
  int id;            // led_control id
  std::string path;  // /sys/class/leds/<name>
  bool inverted;     // 1 in brightness puts it out
};

// One radio of the board, as the wireless helper interface
// (platform/wireless.h) reports it.
struct BoardRadio {
  std::string driver = "ath9k";  // mac80211 driver, or "legacy"
  int phy = -1;                  // phy index; -1: the radio number
  bool band_2g = false, band_5g = false;
  bool ac = false, ax = false;
  int tx_antennas = 1, rx_antennas = 1;  // antenna bit masks present
  bool static_smps = false, dynamic_smps = false;
  bool beacon_limit = false;  // beacons of several BSSes need at least 100 TU
  bool airtime_fairness = false;
  bool qam256 = false;        // 256-QAM on 2.4 GHz
  bool uapsd = false;
  bool superchannel = false;  // channels outside the regulatory list
  int auto_freq = 0;          // automatic channel: 0 first usable, -1 fails
  // HT and VHT capabilities (hostapd's words without brackets: "LDPC",
  // "SHORT-GI-20", "SU-BEAMFORMER", ...).
  std::vector<std::string> ht_caps, vht_caps;
};

struct Board {
  std::string id;           // "router", "virtual"
  std::string system_mac;   // fixed MAC on boards without a MAC source, else ""
  std::string lan_port;     // Ethernet port of the LAN
  std::string wan_port;     // Ethernet port of the WAN
  std::vector<std::string> ethernet_ports;
  std::vector<BoardRadio> radios;  // in order: radio 0 is wlan0
  bool has_switch = false;
  bool has_flash_partitions = false;
  bool virtual_board = false;  // machine-wide effects are only journaled
  std::vector<BoardLed> leds;
  int brand = 0;              // board identifier (getRouterBrand)
  int hw_type = 0;            // hardware type (check_hw_type)
  std::string name;           // the board's display name
  // SoC family whose bring-up sysinit runs ("ixp4xx"); "" for none.
  std::string soc;
  // Interface keys that take precedence over the factory defaults.
  std::vector<std::pair<std::string, std::string>> interface_defaults;
  bool gpio_radio_leds = false;  // radio activity LEDs on leds-gpio
  // Bring-up of the IXP4xx boards (sysinit):
  // SPI bus driver of a Kendin KS8995M switch; "" when there is none.
  std::string spi_switch_driver;
  // The MAC step of the configuration partition runs once more before its
  // general run (the Pronghorn Metro).
  bool setmac_twice = false;
  bool cf_card = false;  // a CompactFlash slot (pata_ixp4xx_cf)
  // Boot-time settings (post_sysinit, restore_defaults):
  std::string vlan2hwname;  // set as vlan2hwname when not ""
  // Radios whose factory-default keys are kept; -1 for getdevicecount().
  int default_radios = -1;
};

const Board &board();
// Board names known to this build (for tests and the usage of tools).
std::vector<std::string> board_names();
