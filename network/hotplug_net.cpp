// Interfaces that come and go after the LAN is up: `hotplug_net` (the
// hotplug handler's network events: queue steering over the processors,
// and the access point's per-station WDS interfaces into their radio's
// bridge), `vifs` (the radios' virtual interfaces up and down) and
// `duallink` (policy routing over two radio links to a peer router).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "network/lan.h"
#include "network/layer2.h"
#include "platform/bridge.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"
#include "wireless/legacy.h"

unsigned long long queue_mask(int cpus, int q) {
  if (q < 0 || q >= 64 || cpus <= 0) return 0;
  const unsigned long long all = cpus >= 64 ? ~0ULL : (1ULL << cpus) - 1;
  return all & (1ULL << q);
}

std::string station_base(std::string_view ifname) {
  if (ifname.rfind("wlan", 0) != 0) return "";
  const size_t dot = ifname.rfind('.');
  if (dot == std::string_view::npos || ifname.substr(dot + 1).rfind("sta", 0) != 0) return "";
  return std::string(ifname.substr(0, dot));
}

namespace {

// Writes text to an attribute of the interface; nothing when the
// interface has no such file (fewer queues).
void write_net_sysfs(const char *file, const std::string &text, const std::string &ifname) {
  std::string path = "/sys/class/net/" + ifname + "/" + file;
  if (path.size() > 63 || !f_exists(path.c_str())) return;
  writestr(path.c_str(), text.c_str());
}

// Processor masks are hexadecimal bitmaps to the kernel.
void write_net_sysfs_hex(const char *file, unsigned long long value, const std::string &ifname) {
  write_net_sysfs(file, format("%llx", value), ifname);
}

void steer_queues(const std::string &ifname, int cpus) {
  for (int q = 0; q < 8; q++)
    write_net_sysfs_hex(format("queues/rx-%d/rps_cpus", q).c_str(), queue_mask(cpus, q), ifname);
  for (int q = 0; q < 8; q++)
    write_net_sysfs_hex(format("queues/tx-%d/xps_cpus", q).c_str(), queue_mask(cpus, q), ifname);
  // The flow count is a number the kernel reads in decimal: 256 flows.
  for (int q = 0; q < 8; q++)
    write_net_sysfs(format("queues/rx-%d/rps_flow_cnt", q).c_str(), "256", ifname);
  writeprocsysnet("core/rps_sock_flow_entries", "1024");
}

}  // namespace

extern "C" void start_hotplug_net(void) {
  const char *iface = getenv("INTERFACE");
  const char *action = getenv("ACTION");
  if (!iface || !action) return;
  // The name becomes a path under /sys: only an interface name is taken.
  if (!valid_ifname(iface)) {
    ost_loginfo("hotplug_net", "ignoring INTERFACE %s: not an interface name", log_safe(iface).c_str());
    return;
  }
  const std::string name = iface;
  const int cpus = online_cpus();
  if (strcmp(action, "add") == 0 && cpus > 1) steer_queues(name, cpus);

  const std::string base = station_base(name);
  if (base.empty()) return;
  const bool bridged = nvram_nmatch("1", "%s_bridged", base.c_str());
  if (strcmp(action, "add") == 0) {
    ifconfig(iface, IFUP, nullptr, nullptr);
    if (!bridged) return;
    std::string br = getBridge(base.c_str());
    if (valid_ifname(br)) br_add_interface(br.c_str(), iface);
    // The radio's own port settings, in every bridge its entries name.
    for (std::string entry : split_words(nvram_safe_get("bridgesif"))) {
      if (entry.size() > 255) entry.resize(255);
      auto ebr = entry_field(entry, 0);
      auto eif = entry_field(entry, 1);
      if (!ebr || !eif || *eif != base || !valid_ifname(*ebr)) continue;
      apply_port_settings(ebr->c_str(), iface, entry.c_str());
    }
  } else if (strcmp(action, "remove") == 0) {
    ifconfig(iface, 0, nullptr, nullptr);
    if (!bridged) return;
    std::string br = getBridge(base.c_str());
    if (valid_ifname(br)) br_del_interface(br.c_str(), iface);
  }
}

// The stop has nothing to undo: each event is handled on its own.
extern "C" void stop_hotplug_net(void) {}

namespace {

// The virtual interfaces of every radio, in order (words cut at 79).
std::vector<std::string> virtual_interfaces() {
  std::vector<std::string> out;
  for (int i = 0; i < getdevicecount(); i++) {
    for (std::string v : split_words(nvram_nget("wlan%d_vifs", i))) {
      if (v.size() > 79) v.resize(79);
      if (!valid_ifname(v)) {
        ost_loginfo("vifs", "ignoring %s: not an interface name", log_safe(v).c_str());
        continue;
      }
      out.push_back(std::move(v));
    }
  }
  return out;
}

}  // namespace

extern "C" void start_vifs(void) {
  for (const std::string &vif : virtual_interfaces()) {
    const char *v = vif.c_str();
    // The MAC access list applies to every virtual interface, stations too.
    set_legacy_macfilter(v);
    if (strcmp(nvram_default_get((vif + "_mode").c_str(), "ap"), "sta") == 0) continue;
    if (nvram_default_matchi((vif + "_bridged").c_str(), 1, 1)) {
      ifconfig(v, IFUP, "0.0.0.0", nullptr);
      std::string br = getBridge(v);
      if (valid_ifname(br)) br_add_interface(br.c_str(), v);
      continue;
    }
    set_mtu(v, getMTU(v));
    set_txqueuelen(v, getTXQ(v));
    const char *ip = nvram_nget("%s_ipaddr", v);
    const char *mask = nvram_nget("%s_netmask", v);
    if (is_ipv4(ip) && is_netmask(mask))
      ifconfig(v, IFUP, ip, mask);
    else
      ost_loginfo("vifs", "%s: no valid address and netmask, left down", v);
  }
}

extern "C" void stop_vifs(void) {
  for (const std::string &vif : virtual_interfaces()) ifconfig(vif.c_str(), 0, nullptr, nullptr);
}

namespace {

constexpr const char *kDuallinkChain = "duallink";

// One link's table: the link's network through its device with the
// link's own address as source, and the default route via the peer.
void link_table(int radio, const char *table) {
  const std::string dev = "wlan" + std::to_string(radio);
  const char *ip = nvram_nget("%s_ipaddr", dev.c_str());
  const char *mask = nvram_nget("%s_netmask", dev.c_str());
  const char *peer = nvram_nget("%s_duallink_parent", dev.c_str());
  auto addr = parse_ipv4(ip);
  const int prefix = netmask_prefix(mask);
  if (!addr || prefix < 0) {
    ost_loginfo("duallink", "%s: no valid address and netmask, its routes are left out", dev.c_str());
  } else {
    const uint32_t bits = prefix == 0 ? 0 : ~0U << (32 - prefix);
    std::string net = ipv4_text(*addr & bits) + "/" + std::to_string(prefix);
    eval_va("ip", "route", "add", net.c_str(), "dev", dev.c_str(), "src", ip, "table", table, nullptr);
  }
  if (is_ipv4(peer))
    eval_va("ip", "route", "add", "default", "via", peer, "table", table, nullptr);
  else
    ost_loginfo("duallink", "%s_duallink_parent is not an address, no default route", dev.c_str());
}

}  // namespace

// The master sends its LAN's traffic over the second link (table 200),
// the slave over the first (table 100).
extern "C" void start_duallink(void) {
  const bool master = nvram_match("duallink", "master");
  if (!master && !nvram_match("duallink", "slave")) return;
  eval_va("ip", "route", "flush", "table", "100", nullptr);
  eval_va("ip", "route", "flush", "table", "200", nullptr);
  // The rule an earlier start added (in either role) goes; one is added.
  eval_va("ip", "rule", "del", "fwmark", "1", "table", "100", nullptr);
  eval_va("ip", "rule", "del", "fwmark", "1", "table", "200", nullptr);
  // The mark lives in a chain of its own, reached once from PREROUTING.
  eval_va("iptables", "-t", "mangle", "-N", kDuallinkChain, nullptr);
  eval_va("iptables", "-t", "mangle", "-F", kDuallinkChain, nullptr);
  eval_va("iptables", "-t", "mangle", "-D", "PREROUTING", "-j", kDuallinkChain, nullptr);
  link_table(0, "100");
  link_table(1, "200");
  eval_va("iptables", "-t", "mangle", "-A", "PREROUTING", "-j", kDuallinkChain, nullptr);
  eval_va("iptables", "-t", "mangle", "-A", kDuallinkChain, "-i", "br0", "-j", "MARK", "--set-mark",
          "1", nullptr);
  eval_va("ip", "rule", "add", "fwmark", "1", "table", master ? "200" : "100", nullptr);
}
