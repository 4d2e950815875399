// Router facts derived from the settings and the board, the pending-action
// check and LEDs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/board.h"
#include "platform/nvram.h"
#include "platform/utils.h"

namespace {

// Protocols whose WAN is a PPP link.
bool ppp_proto(const char *proto) {
  static const char *const kPpp[] = {"pppoe", "pppoe_dual", "pptp", "l2tp", "pppoa", "3g"};
  for (const char *p : kPpp)
    if (strcmp(proto, p) == 0) return true;
  return false;
}

std::string ppp_face() {
  const char *f = nvram_safe_get("pppoe_ifname");
  return valid_ifname(f) ? f : "ppp0";
}

// The first radio or virtual interface whose <if>_mode is one of modes.
const char *find_mode(char *buf, size_t size, std::initializer_list<const char *> modes) {
  int radios = getdevicecount();
  for (int i = 0; i < radios; ++i) {
    std::vector<std::string> ifs = {"wlan" + std::to_string(i)};
    for (auto &v : split_words(nvram_safe_get(("wlan" + std::to_string(i) + "_vifs").c_str())))
      ifs.push_back(v);
    for (const auto &ifn : ifs) {
      const char *mode = nvram_safe_get((ifn + "_mode").c_str());
      for (const char *m : modes) {
        if (strcmp(mode, m) == 0 && ifn.size() < size) {
          snprintf(buf, size, "%s", ifn.c_str());
          return buf;
        }
      }
    }
  }
  return nullptr;
}

}  // namespace

// PPP protocols: the PPP interface (pppoe_ifname once the link is up, else
// ppp0). Otherwise a wireless station interface when there is one, else
// wan_ifname (on switch boards already the WAN VLAN), else the board's WAN
// port.
std::string safe_get_wan_face() {
  const char *proto = nvram_safe_get("wan_proto");
  if (ppp_proto(proto)) return ppp_face();
  if (const char *sta = getSTA()) return sta;
  const char *w = nvram_safe_get("wan_ifname");
  if (valid_ifname(w)) return w;
  return board().wan_port;
}

// The WAN's IPv4 address: the PPP interface's for PPP protocols, else the
// stored wan_ipaddr; "0.0.0.0" when there is none.
std::string get_wan_ipaddr() {
  const char *proto = nvram_safe_get("wan_proto");
  if (strcmp(proto, "disabled") == 0) return "0.0.0.0";
  std::string a;
  if (ppp_proto(proto)) a = getifaddr(ppp_face().c_str());
  if (a.empty()) a = nvram_safe_get("wan_ipaddr");
  return a.empty() ? "0.0.0.0" : a;
}

const char *getSTA() {
  static char buf[32];
  return find_mode(buf, sizeof buf, {"sta", "wdssta"});
}

const char *getWET() {
  static char buf[32];
  return find_mode(buf, sizeof buf, {"wet"});
}

// The bridge the configuration assigns to an interface: the bridge field of
// its bridgesif entry (bridge>interface>...), else the LAN bridge.
std::string getBridge(const char *ifname) {
  if (!ifname || !*ifname) return "";
  for (const auto &entry : split_words(nvram_safe_get("bridgesif"))) {
    auto br = entry_field(entry, 0);
    auto port = entry_field(entry, 1);
    if (br && port && *port == ifname && !br->empty()) return *br;
  }
  return nvram_safe_get("lan_ifname");
}

int getdevicecount() { return static_cast<int>(board().radios.size()); }

// A pending action is announced in /tmp/.action as a non-zero number (the
// web interface writes it while it applies settings); that number is
// returned, 0 when the file is absent or holds 0.
int check_action() {
  auto t = read_file("/tmp/.action");
  if (!t) return 0;
  return atoi(t->c_str());
}

// action 0 lights the LED, 1 puts it out. Ids the board has no LED for
// (every id on a board without LEDs) do nothing.
int led_control(int id, int action) {
  if (action != 0 && action != 1) return -1;
  const BoardLed *led = nullptr;
  for (const auto &l : board().leds)
    if (l.id == id) led = &l;
  if (!led) return 0;
  if (record_only()) {
    journal("led", {std::to_string(id), std::to_string(action)});
    return 0;
  }
  bool on = (action == 0) != led->inverted;
  std::string value = "0";
  if (on) {
    auto max = read_file(led->path + "/max_brightness");
    int m = max ? atoi(max->c_str()) : 0;
    value = std::to_string(m > 0 ? m : 1);
  }
  return writestr((led->path + "/brightness").c_str(), value.c_str());
}
