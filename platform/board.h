// The board description: the one place that knows what hardware the
// program runs on. /etc/board (under the sandbox root in sandbox mode) names
// the board in one word; without it the board is the router board the
// firmware was built for ("router"). Development machines and the demo use
// "virtual". Board-specific steps read these facts, never the board's name.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct BoardLed {
  int id;            // led_control id
  std::string path;  // /sys/class/leds/<name>
  bool inverted;     // 1 in brightness puts it out
};

struct Board {
  std::string id;           // "router", "virtual"
  std::string system_mac;   // fixed MAC on boards without a MAC source, else ""
  std::string lan_port;     // Ethernet port of the LAN
  std::string wan_port;     // Ethernet port of the WAN
  std::vector<std::string> ethernet_ports;
  int radios = 0;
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
