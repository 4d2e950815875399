// Bridges beyond br0 and bridge ports, from the word lists `bridges`
// (name>stp>priority>mtu>forward delay>max age) and `bridgesif`
// (bridge>interface>priority>hairpin>port stp>path cost); the setportprio and
// getbridge tools; the configured spanning-tree settings of a bridge.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "network/lan.h"
#include "platform/bridge.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

constexpr size_t kWordMax = 255;   // longest entry of the lists
constexpr size_t kFieldMax = 127;  // longest field used

// Field idx of an entry; absent when the entry has fewer fields.
std::optional<std::string> field(const std::string &entry, int idx) {
  auto f = entry_field(entry, idx);
  if (f && f->size() > kFieldMax) f->resize(kFieldMax);
  return f;
}

// A numeric field that is present and not empty.
std::optional<int> number(const std::string &entry, int idx) {
  auto f = field(entry, idx);
  if (!f || f->empty()) return std::nullopt;
  return atoi(f->c_str());
}

std::vector<std::string> entries(const char *key) {
  std::vector<std::string> out;
  for (std::string &w : split_words(nvram_safe_get(key))) {
    if (w.size() > kWordMax) w.resize(kWordMax);
    out.push_back(std::move(w));
  }
  return out;
}

// The `bridges` entry of a bridge, up to the first malformed entry.
std::optional<std::string> bridge_entry(const char *bridge) {
  if (!bridge) return std::nullopt;
  for (const std::string &e : entries("bridges")) {
    auto name = field(e, 0);
    if (!name || !field(e, 1)) break;
    if (*name == bridge) return e;
  }
  return std::nullopt;
}

bool is_lan_bridge(const char *bridge) {
  const char *lan = nvram_safe_get("lan_ifname");
  return strcmp(bridge, *lan ? lan : "br0") == 0;
}

}  // namespace

std::string getBridgeSTPType(const char *bridge) {
  if (!bridge) return "Off";
  if (auto e = bridge_entry(bridge)) return *field(*e, 1);
  if (is_lan_bridge(bridge)) return nvram_matchi("lan_stp", 1) ? "STP" : "Off";
  return "Off";
}

int getBridgeSTP(const char *bridge) { return getBridgeSTPType(bridge) == "Off" ? 0 : 1; }

int getBridgeMaxAge(const char *bridge) {
  auto e = bridge_entry(bridge);
  auto v = e ? number(*e, 5) : std::nullopt;
  return v ? *v : 20;
}

int getBridgeForwardDelay(const char *bridge) {
  auto e = bridge_entry(bridge);
  auto v = e ? number(*e, 4) : std::nullopt;
  return v ? *v : 15;
}

char *find_interface_bridge(const char *ifname, char *buf) {
  if (!ifname || !buf) return nullptr;
  for (const std::string &e : entries("bridgesif")) {
    auto br = field(e, 0);
    auto port = field(e, 1);
    if (!br || !port) return nullptr;
    if (*port == ifname) {
      snprintf(buf, 256, "%s", br->c_str());
      return buf;
    }
  }
  return nullptr;
}

void apply_port_settings(const char *bridge, const char *port, const char *entry) {
  std::string e = entry;
  if (auto v = number(e, 2)) br_set_port_prio(bridge, port, *v);
  if (auto v = number(e, 3)) br_set_port_hairpin(bridge, port, *v);
  if (auto v = number(e, 4)) br_set_port_stp(bridge, port, *v);
  if (auto v = number(e, 5)) br_set_path_cost(bridge, port, *v);
}

extern "C" void start_bridging(void) {
  for (const std::string &e : entries("bridges")) {
    auto name = field(e, 0);
    auto stp = field(e, 1);
    if (!name || !stp) break;
    const char *br = name->c_str();
    if (!valid_ifname(br)) {
      ost_loginfo("bridging", "skipping a bridge whose name is not an interface name");
      continue;
    }
    auto prio = field(e, 2);
    auto mtu = field(e, 3);
    if (prio && mtu && !mtu->empty()) nvram_nset(mtu->c_str(), "%s_mtu", br);
    br_add_bridge(br);
    br_set_stp_state(br, *stp == "Off" ? 0 : 1);
    auto age = number(e, 5);
    auto fd = number(e, 4);
    br_set_bridge_max_age(br, age ? *age : 20);
    br_set_bridge_forward_delay(br, fd ? *fd : 15);
    if (auto p = number(e, 2)) br_set_bridge_prio(br, *p);
    const char *mac = nvram_nget("%s_hwaddr", br);
    if (strcmp(br, "br0") == 0 || !*mac) mac = nvram_safe_get("lan_hwaddr");
    if (valid_mac(mac)) set_hwaddr(br, mac);
    ifconfig(br, IFUP, nullptr, nullptr);
  }
  start_set_routes();
}

extern "C" void stop_bridging(void) {
  for (const std::string &e : entries("bridges")) {
    auto name = field(e, 0);
    if (!name || name->empty()) break;
    if (!ifexists(name->c_str())) continue;
    ifconfig(name->c_str(), 0, nullptr, nullptr);
    br_del_bridge(name->c_str());
  }
}

extern "C" void start_bridgesif(void) {
  br_set_stp_state("br0", getBridgeSTP("br0"));
  for (const std::string &e : entries("bridgesif")) {
    auto br = field(e, 0);
    auto port = field(e, 1);
    if (!br || !port || br->compare(0, 3, "EOP") == 0) continue;
    br_add_interface(br->c_str(), port->c_str());
    apply_port_settings(br->c_str(), port->c_str(), e.c_str());
  }
}

extern "C" void stop_bridgesif(void) {
  for (const std::string &e : entries("bridgesif")) {
    auto br = field(e, 0);
    auto port = field(e, 1);
    if (!br || !port) break;
    if (ifexists(port->c_str())) br_del_interface(br->c_str(), port->c_str());
  }
}

extern "C" int setportprio_main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "syntax: setportprio [bridge] [ifname]\n");
    return -1;
  }
  for (const std::string &e : entries("bridgesif")) {
    auto port = field(e, 1);
    if (port && *port == argv[2]) apply_port_settings(argv[1], argv[2], e.c_str());
  }
  return 0;
}

namespace {

// The bridge an interface is in: the kernel's (or the sandbox mirror's)
// answer when it is a bridge port now; else the bridge the configuration
// puts it in, from its `bridgesif` entry or, for a bridged LAN port (a word
// of `lan_ifnames` other than the WAN port), `lan_ifname`; "" when none.
std::string bridge_of_interface(const char *ifname) {
  if (!ifname || !valid_ifname(ifname)) return "";
  std::string master = br_port_master(ifname);
  if (!master.empty() && valid_ifname(master) &&
      f_exists(("/sys/class/net/" + master + "/bridge").c_str()))
    return master;
  char buf[256];
  if (find_interface_bridge(ifname, buf)) return buf;
  const std::string name = ifname;
  if (name == nvram_safe_get("wan_ifname") || nvram_matchi((name + "_bridged").c_str(), 0)) return "";
  for (const std::string &w : split_words(nvram_safe_get("lan_ifnames")))
    if (w == name) return nvram_safe_get("lan_ifname");
  return "";
}

}  // namespace

extern "C" int getbridge_main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "syntax: getbridge [ifname]\n");
    return -1;
  }
  printf("%s\n", bridge_of_interface(argv[1]).c_str());
  return 0;
}
