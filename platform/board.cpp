// The board table and the choice of the board from /etc/board.
#include "platform/board.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/sandbox.h"

namespace {

// The capabilities a driver's radios have unless a description gives its
// own: what the kernel driver reports to hostapd.
void driver_defaults(BoardRadio *r) {
  if (r->driver == "mac80211_hwsim") {
    r->ht_caps = {"GF", "SHORT-GI-20", "SHORT-GI-40", "DSSS_CCK-40"};
    r->vht_caps = {"MAX-MPDU-11454", "VHT160-80PLUS80", "RXLDPC", "SHORT-GI-80", "SHORT-GI-160",
                   "TX-STBC-2BY1", "RX-STBC-1234", "MAX-A-MPDU-LEN-EXP7"};
  } else if (r->driver == "ath9k") {
    r->ht_caps = {"LDPC", "SHORT-GI-20", "SHORT-GI-40", "TX-STBC", "RX-STBC1", "DSSS_CCK-40"};
  } else if (r->driver == "legacy") {
    r->ht_caps = {};
  } else {
    r->ht_caps = {"LDPC", "SHORT-GI-20", "SHORT-GI-40", "TX-STBC", "RX-STBC1", "MAX-AMSDU-7935",
                  "DSSS_CCK-40"};
    if (r->ac)
      r->vht_caps = {"RXLDPC", "SHORT-GI-80", "TX-STBC-2BY1", "RX-STBC-1", "SU-BEAMFORMER",
                     "SU-BEAMFORMEE", "MU-BEAMFORMER", "MAX-MPDU-11454", "MAX-A-MPDU-LEN-EXP7"};
  }
}

BoardRadio radio(const char *driver, bool g2, bool g5, int antennas, bool ac = false, bool ax = false) {
  BoardRadio r;
  r.driver = driver;
  r.band_2g = g2;
  r.band_5g = g5;
  r.ac = ac;
  r.ax = ax;
  r.tx_antennas = r.rx_antennas = antennas;
  r.airtime_fairness = r.driver != "legacy";
  r.static_smps = r.dynamic_smps = r.driver == "ath9k";
  driver_defaults(&r);
  return r;
}

// One row per board. Keep it a plain table: board-specific steps read these
// fields, so a new board is a new row and a new fact is a new field. Built
// on first use: a program that never asks pays nothing at start-up.
std::vector<Board> make_rows();

const std::vector<Board> &rows() {
  static const std::vector<Board> table = make_rows();
  return table;
}

std::vector<Board> make_rows() {
  std::vector<Board> table = {
      {
          .id = "router",
          .system_mac = "",
          .lan_port = "ixp0",
          .wan_port = "ixp1",
          .ethernet_ports = {"ixp0", "ixp1", "eth0", "eth1"},
          .radios = {radio("ath9k", true, false, 3), radio("ath9k", false, true, 3)},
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
          .radios = {},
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
  // The virtual board with three simulated radios (mac80211_hwsim), for
  // the full-kernel lab.
  Board hwsim = table.back();
  hwsim.id = "hwsim";
  hwsim.name = "Virtual Router with simulated radios";
  for (int i = 0; i < 3; ++i) hwsim.radios.push_back(radio("mac80211_hwsim", true, true, 1, true, true));
  table.push_back(hwsim);
  return table;
}

constexpr const char *kDefaultBoard = "router";

// The text of /etc/board (at most 4 KiB), "" when it is absent.
std::string board_text() {
  std::string path = root_path("/etc/board");
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buf[1024];
  while (text.size() < 4096) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

std::vector<std::string> words_of(std::string_view line, char sep) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == sep || isspace(static_cast<unsigned char>(line[i])))) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != sep && !isspace(static_cast<unsigned char>(line[j]))) ++j;
    if (j > i) out.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// One "radio DRIVER WORD..." line (see board.h); words it does not know
// are left out.
BoardRadio parse_radio(const std::vector<std::string> &w, int number) {
  BoardRadio r;
  r.driver = w.size() > 1 ? w[1] : "ath9k";
  std::vector<std::string> ht, vht;
  bool own_ht = false, own_vht = false;
  struct Flag {
    const char *name;
    bool BoardRadio::*field;
  };
  static const Flag kFlags[] = {
      {"2g", &BoardRadio::band_2g},           {"5g", &BoardRadio::band_5g},
      {"ac", &BoardRadio::ac},                {"ax", &BoardRadio::ax},
      {"static-smps", &BoardRadio::static_smps}, {"dynamic-smps", &BoardRadio::dynamic_smps},
      {"beacon-limit", &BoardRadio::beacon_limit}, {"atf", &BoardRadio::airtime_fairness},
      {"qam256", &BoardRadio::qam256},        {"uapsd", &BoardRadio::uapsd},
      {"superchannel", &BoardRadio::superchannel},
  };
  for (size_t i = 2; i < w.size(); ++i) {
    const std::string &word = w[i];
    size_t eq = word.find('=');
    if (eq == std::string::npos) {
      for (const Flag &f : kFlags)
        if (word == f.name) r.*(f.field) = true;
      continue;
    }
    std::string name = word.substr(0, eq), value = word.substr(eq + 1);
    int n = atoi(value.c_str());
    if (name == "phy") r.phy = n;
    else if (name == "tx") r.tx_antennas = n;
    else if (name == "rx") r.rx_antennas = n;
    else if (name == "auto") r.auto_freq = n;
    else if (name == "ht") own_ht = true, ht = words_of(value, ',');
    else if (name == "vht") own_vht = true, vht = words_of(value, ',');
  }
  driver_defaults(&r);
  if (own_ht) r.ht_caps = ht;
  if (own_vht) r.vht_caps = vht;
  if (r.phy < 0) r.phy = number;
  return r;
}

const Board &row_of(const std::string &word) {
  for (const Board &b : rows())
    if (b.id == word) return b;
  for (const Board &b : rows())
    if (b.id == kDefaultBoard) return b;
  return rows()[0];
}

// The description's text. In real mode it is read once per process: the
// board does not change while a program runs, and a start asks for it at
// every recorded effect. In sandbox mode it is read on every call (a few
// bytes): a test process switches roots and rewrites the file between
// tests.
const std::string &board_description() {
  static std::string *real_text = nullptr;  // live as long as the process
  static std::string *sandbox_text = new std::string;
  if (sandbox_mode()) {
    *sandbox_text = board_text();
    return *sandbox_text;
  }
  if (!real_text) real_text = new std::string(board_text());
  return *real_text;
}

}  // namespace

// A file with radio lines gives a copy of its row with those radios, kept
// until the file's text changes.
const Board &board() {
  const std::string &text = board_description();
  size_t nl = text.find('\n');
  std::vector<std::string> first = words_of(std::string_view(text).substr(0, nl), ' ');
  const Board &row = row_of(first.empty() ? kDefaultBoard : first[0]);
  if (nl == std::string::npos ||
      (text.find("radio", nl) == std::string::npos && text.find("led", nl) == std::string::npos))
    return row;
  static std::string *cached_text = new std::string;  // live as long as the process
  static Board *cached = new Board;
  if (*cached_text == text) return *cached;
  *cached = row;
  if (text.find("\nradio", nl) != std::string::npos) cached->radios.clear();
  size_t pos = nl + 1;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> w = words_of(std::string_view(text).substr(pos, end - pos), ' ');
    if (!w.empty() && w[0] == "radio")
      cached->radios.push_back(parse_radio(w, static_cast<int>(cached->radios.size())));
    if (w.size() >= 3 && w[0] == "led")
      cached->leds.push_back({atoi(w[1].c_str()), w[2], w.size() > 3 && w[3] == "inverted"});
    pos = end + 1;
  }
  *cached_text = text;
  return *cached;
}

std::vector<std::string> board_names() {
  std::vector<std::string> names;
  for (const Board &b : rows()) names.push_back(b.id);
  return names;
}
