// The board table and the choice of the board from /etc/board.
#include "platform/board.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "platform/sandbox.h"

namespace {

// One row per board. Keep it a plain table: board-specific steps read these
// fields, so a new board is a new row and a new fact is a new field. Built
// on first use: a program that never asks pays nothing at start-up.
const std::vector<Board> &rows() {
  static const std::vector<Board> table = {
      {
          .id = "router",
          .system_mac = "",
          .lan_port = "ixp0",
          .wan_port = "ixp1",
          .ethernet_ports = {"ixp0", "ixp1", "eth0", "eth1"},
          .radios = 2,
          .has_switch = true,
          .has_flash_partitions = true,
          .virtual_board = false,
          .leds =
              {
                  {0, "/sys/class/leds/router:green:power", false},
                  {1, "/sys/class/leds/router:amber:boot", false},
                  {4, "/sys/class/leds/router:green:wan", false},
                  {11, "/sys/class/leds/router:green:wlan0", false},
                  {12, "/sys/class/leds/router:green:wlan1", false},
                  {14, "/sys/class/leds/router:green:usb", false},
              },
          .brand = 11023,
          .name = "Gateworks Avila GW2348-4",
          .soc = "ixp4xx",
          .interface_defaults =
              {
                  {"lan_ifname", "br0"},
                  {"lan_ifnames", "ixp0 wlan0 wlan1 wlan2 wlan3"},
                  {"wan_ifname2", "ixp1"},
                  {"wan_ifname", "ixp1"},
                  {"wan_default", "ixp1"},
                  {"wan_ifnames", "ixp1"},
              },
          .gpio_radio_leds = true,
          .spi_switch_driver = "spi-ixp4xx",
          .setmac_twice = false,
          .cf_card = true,
          .vlan2hwname = "",
          .default_radios = -1,
      },
      {
          .id = "virtual",
          .system_mac = "02:00:00:00:00:01",
          .lan_port = "eth0",
          .wan_port = "eth1",
          .ethernet_ports = {"eth0", "eth1"},
          .radios = 0,
          .has_switch = false,
          .has_flash_partitions = false,
          .virtual_board = true,
          .leds = {},
          .brand = 0,
          .name = "Virtual Router",
          .soc = "",
          .interface_defaults =
              {
                  {"lan_ifname", "br0"},
                  {"lan_ifnames", "eth0"},
                  {"wan_ifname2", "eth1"},
                  {"wan_ifname", "eth1"},
                  {"wan_default", "eth1"},
                  {"wan_ifnames", "eth1"},
              },
          .gpio_radio_leds = false,
          .spi_switch_driver = "",
          .setmac_twice = false,
          .cf_card = false,
          .vlan2hwname = "",
          .default_radios = -1,
      },
  };
  return table;
}

constexpr const char *kDefaultBoard = "router";

// The first word of /etc/board, or "" when it is absent or empty.
std::string board_word() {
  std::string path = root_path("/etc/board");
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buf[64];
  ssize_t n;
  do {
    n = read(fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return "";
  buf[n] = '\0';
  const char *p = buf;
  while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
  const char *e = p;
  while (*e && !isspace(static_cast<unsigned char>(*e))) ++e;
  return std::string(p, e);
}

}  // namespace

// Read on every call (a few bytes): the file may change between tests of
// one process, and the rows themselves never move.
const Board &board() {
  std::string word = board_word();
  if (word.empty()) word = kDefaultBoard;
  for (const Board &b : rows())
    if (b.id == word) return b;
  for (const Board &b : rows())
    if (b.id == kDefaultBoard) return b;
  return rows()[0];
}

std::vector<std::string> board_names() {
  std::vector<std::string> names;
  for (const Board &b : rows()) names.push_back(b.id);
  return names;
}
