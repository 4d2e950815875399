// Finding a USB mobile-broadband modem's ports: its control port (AT
// commands) and data port (the PPP dial-up, or the direct-IP mode), left in
// the settings `3gcontrol` and `3gdata`.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/firewall_utils.h"
#include "platform/nvram.h"
#include "platform/utils.h"

namespace {

// The numbers n of the entries "<prefix><n>" of /sys/class/tty, in order.
std::vector<int> tty_numbers(const std::vector<std::string> &ttys, const std::string &prefix) {
  std::vector<int> out;
  for (const auto &t : ttys) {
    if (t.rfind(prefix, 0) != 0) continue;
    std::string n = t.substr(prefix.size());
    if (is_number(n, 0, 999)) out.push_back(atoi(n.c_str()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The base name of the driver bound to a network interface, "" when none.
std::string net_driver(const char *ifname) {
  std::string link = root_path(std::string("/sys/class/net/") + ifname + "/device/driver");
  char buf[PATH_MAX];
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string target(buf, static_cast<size_t>(n));
  size_t slash = target.rfind('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

}  // namespace

bool modem_port_ok(std::string_view port) {
  if (port.rfind("/dev/", 0) != 0 || port.size() > 5 + 32 || port.size() == 5) return false;
  for (char c : port.substr(5))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-'))
      return false;
  return true;
}

// An hso modem (its own network driver, "hso" for both ports) first; then
// USB serial ports: the first is the data port, the last the control port
// (modems with several ports answer AT commands on the last); an ACM modem
// has one port for both. A direct-IP modem (the sierra_net driver on
// wwan0) has the data port "sierradirectip". Nothing found: the keys are
// left as they are, and that is logged.
void get3GControlDevice(void) {
  if (ifexists("hso0")) {
    nvram_set("3gcontrol", "hso");
    nvram_set("3gdata", "hso");
    return;
  }
  auto ttys = list_dir_entries("/sys/class/tty");
  std::string control, data;
  if (auto usb = tty_numbers(ttys, "ttyUSB"); !usb.empty()) {
    data = "/dev/ttyUSB" + std::to_string(usb.front());
    control = "/dev/ttyUSB" + std::to_string(usb.back());
  } else if (auto acm = tty_numbers(ttys, "ttyACM"); !acm.empty()) {
    data = control = "/dev/ttyACM" + std::to_string(acm.front());
  } else {
    ost_loginfo("3g", "no modem port found");
    return;
  }
  if (net_driver("wwan0") == "sierra_net") data = "sierradirectip";
  nvram_set("3gcontrol", control.c_str());
  nvram_set("3gdata", data.c_str());
}
