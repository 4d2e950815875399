// The port VLANs of a built-in Ethernet switch, through the switch
// driver's files under /proc/switch/<dev>/: `setup_vlans` from the per-port
// lists `port0vlans`..`port5vlans` (VLAN indices and port attribute
// codes), with a `vlan<id>` interface for every VLAN the processor's own
// port (logical port 5) is in; `config_vlan`, the older form, from the
// per-VLAN maps `vlan<i>ports` and the devices `vlan<i>hwname`.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "network/layer2.h"
#include "platform/bridge.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

// These codes share the portNvlans lists with the VLAN indices and are told apart by size alone:
// from kTagged up a number is an attribute of the port, below it an index.
constexpr int kTagged = 16000, kForced = 17000, kNoGiga = 18000, kTen = 19000, kHalf = 20000,
              kDisabled = 21000;
constexpr int kMaxVlans = 4094;  // VLAN indices and identifiers stay below this

bool has_word(const char *list, const char *word) {
  for (const std::string &w : split_words(list))
    if (w == word) return true;
  return false;
}

// The processor port is marked tagged ("5*") when the LAN's switch VLAN
// says so in its port map.
bool cpu_port_marker() {
  const char *lan = nvram_safe_get("lan_ifnames");
  const char *key = "vlan0ports";
  // The lowest of vlan0, vlan1 and vlan2 present in lan_ifnames decides: "vlan1 eth1" reads
  // vlan1ports, "vlan0 vlan1" stays with vlan0ports, and so does a list with none of them.
  if (has_word(lan, "vlan1") && !has_word(lan, "vlan0"))
    key = "vlan1ports";
  else if (has_word(lan, "vlan2") && !has_word(lan, "vlan1") && !has_word(lan, "vlan0"))
    key = "vlan2ports";
  const char *v = nvram_safe_get(key);
  return strstr(v, "5*") || strstr(v, "8*") || strstr(v, "7u");
}

// The other flags count only once kForced is set, and ten only together with nogiga: codes 17000
// 18000 19000 give "10FD", while 17000 19000 gives "1000FD".
std::string media_of(bool forced, bool nogiga, bool ten, bool half) {
  if (!forced) return "AUTO";
  if (nogiga) {
    if (ten) return half ? "10HD" : "10FD";
    return half ? "100HD" : "100FD";
  }
  return half ? "1000HD" : "1000FD";
}

}  // namespace

std::string get_switch_device() {
  for (const char *dev : {"eth0", "eth1", "eth2"})
    if (f_exists(format("/proc/switch/%s/enable", dev).c_str())) return dev;
  return "eth0";
}

// Works out the whole set-up from nvram and port_map without touching the switch;
// start_setup_vlans applies it and logs what was collected in plan.ignored.
SwitchVlanPlan switch_vlan_plan(const int port_map[6]) {
  SwitchVlanPlan plan;
  const char *count = nvram_safe_get("portvlan_count");
  int n = 0;
  // A count that is not a number leaves n at 0, so no VLAN port list is planned; an unset count
  // does the same without being reported.
  if (is_number(count, 0, kMaxVlans))
    n = atoi(count);
  else if (*count)
    plan.ignored.push_back("portvlan_count " + log_safe(count));
  // Identifiers: word i of portvlanlist for index i, else the index itself.
  std::vector<int> id(static_cast<size_t>(n) + 2);
  // The table has two entries more than the count. With portvlan_count 3, indices 0 to 4 pass the
  // range check below, but only 0 to 2 become VLAN port lists.
  for (size_t i = 0; i < id.size(); i++) id[i] = static_cast<int>(i);
  std::vector<std::string> words = split_words(nvram_safe_get("portvlanlist"));
  for (size_t i = 0; i < words.size() && i < id.size(); i++) {
    // "0 10 20" maps index 1 to VLAN 10 and index 2 to VLAN 20. The leading 0 is outside the
    // accepted range but equals its own index, so it is kept without a report.
    if (is_number(words[i], 1, kMaxVlans))
      id[i] = atoi(words[i].c_str());
    else if (words[i] != std::to_string(i))
      plan.ignored.push_back("portvlanlist word " + log_safe(words[i]));
  }
  std::vector<std::string> maps(id.size());
  for (int p = 0; p <= 5; p++) {
    const char *list = nvram_get(format("port%dvlans", p).c_str());
    // A port whose key is unset gets no entry, so its enable and media files stay untouched. A key
    // that is set but empty still yields an entry, enabled and with media AUTO.
    if (!list) continue;
    const int phys = port_map[p];
    std::vector<std::string> ws = split_words(list);
    bool tagged = false;
    // Tagging needs its own pass because the code may follow the indices it applies to: in "1 2
    // 16000" both VLANs must get the tagged port.
    for (const std::string &w : ws)
      if (w == std::to_string(kTagged)) tagged = true;
    bool forced = false, nogiga = false, ten = false, half = false, disabled = false;
    for (const std::string &w : ws) {
      if (!is_number(w, 0, 99999)) {
        plan.ignored.push_back(format("port%dvlans word ", p) + log_safe(w));
        continue;
      }
      const int v = atoi(w.c_str());
      if (v >= kTagged) {
        forced |= v == kForced;
        nogiga |= v == kNoGiga;
        ten |= v == kTen;
        half |= v == kHalf;
        disabled |= v == kDisabled;
        continue;
      }
      // This check keeps the index inside both maps and id, which have the same size.
      if (static_cast<size_t>(v) >= maps.size()) {
        plan.ignored.push_back(format("port%dvlans VLAN index %d", p, v));
        continue;
      }
      // Identifiers are stored here, not indices, since setup_cpu_vlan names the interface after
      // them.
      if (p == 5) plan.cpu_vlans.push_back(id[static_cast<size_t>(v)]);
      // For physical port 3, the list "1 2 16000" appends " 3t" to maps 1 and 2; the leading space
      // separates the ports and goes when the map is split again.
      maps[static_cast<size_t>(v)] += format(" %d%s", phys, tagged ? "t" : "");
    }
    // The disable code is honoured only up to physical port 4, so a processor port mapped to 5, 7
    // or 8 stays enabled. Such a port also keeps an empty media, which tells start_setup_vlans to
    // skip the media file.
    SwitchVlanPlan::Port port{p, phys, !(phys <= 4 && disabled), ""};
    if (phys >= 0 && phys <= 4) port.media = media_of(forced, nogiga, ten, half);
    plan.ports.push_back(port);
  }
  const bool marker = cpu_port_marker();
  for (int i = 0; i < n; i++) {
    char joined[64] = "";
    for (std::string w : split_words(maps[static_cast<size_t>(i)])) {
      // The whole word is replaced, so "5t" becomes "5*" and loses its tag letter.
      if (marker && (w[0] == '5' || w[0] == '7' || w[0] == '8')) w = format("%c*", w[0]);
      strspcattach(joined, sizeof joined, w.c_str());
    }
    // An index that no port lists still gets an entry, with an empty port list, so its old members
    // are cleared too.
    plan.vlans.push_back({id[static_cast<size_t>(i)], joined});
  }
  return plan;
}

namespace {

// The processor's interface of one switch VLAN; the WAN's is only created.
void setup_cpu_vlan(const std::string &dev, int id) {
  // The naming type must be set before the add: it makes vconfig call the interface vlan5 rather
  // than vlan0005 or eth0.5, and the name built below relies on that.
  eval_va("vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD", nullptr);
  const std::string name = "vlan" + std::to_string(id);
  eval_link_add({"vconfig", "add", dev, std::to_string(id)}, name);
  const char *ifn = name.c_str();
  if (nvram_match("wan_ifname", ifn)) return;
  const char *mac = nvram_nget("%s_hwaddr", ifn);
  if (*mac) {
    if (valid_mac(mac))
      set_hwaddr(ifn, mac);
    else
      ost_loginfo("setup_vlans", "%s_hwaddr is not a MAC address", ifn);
  }
  // Only an explicit "0" selects an address of its own; an unset key takes the bridge path below.
  if (nvram_nmatch("0", "%s_bridged", ifn)) {
    const char *ip = nvram_nget("%s_ipaddr", ifn);
    const char *mask = nvram_nget("%s_netmask", ifn);
    if (!*ip) {
      ifconfig(ifn, IFUP, "0.0.0.0", nullptr);
    } else if (is_ipv4(ip) && is_netmask(mask)) {
      ifconfig(ifn, IFUP, ip, mask);
    } else {
      ost_loginfo("setup_vlans", "%s: no valid address and netmask, left down", ifn);
    }
    return;
  }
  ifconfig(ifn, IFUP, "0.0.0.0", nullptr);
  std::string br = getBridge(ifn);
  if (valid_ifname(br)) br_add_interface(br.c_str(), ifn);
}

}  // namespace

extern "C" void start_setup_vlans(void) {
  if (!nvram_get("port5vlans") || nvram_matchi("vlans", 0)) return;
  // With wan_vdsl 1 the switch is set up only on a run where fromvdsl is 1; any other run just
  // resets vdsl_state.
  if (nvram_matchi("wan_vdsl", 1) && !nvram_matchi("fromvdsl", 1)) {
    nvram_seti("vdsl_state", 0);
    return;
  }
  const std::string dev = get_switch_device();
  int map[6];
  getPortMapping(map);
  const SwitchVlanPlan plan = switch_vlan_plan(map);
  for (const std::string &what : plan.ignored) ost_loginfo("setup_vlans", "ignoring %s", what.c_str());
  const char *d = dev.c_str();
  for (const SwitchVlanPlan::Port &port : plan.ports) {
    if (port.logical == 5)
      for (int id : plan.cpu_vlans) setup_cpu_vlan(dev, id);
    writevaproc(port.enable ? "1" : "0", "/proc/switch/%s/port/%d/enable", d, port.phys);
    if (port.media.empty()) continue;
    std::string media = format("/proc/switch/%s/port/%d/media", d, port.phys);
    if (!f_exists(media.c_str())) continue;
    if (port.media == "AUTO") fprintf(stderr, "set port %d to AUTO\n", port.phys);
    writestr(media.c_str(), port.media.c_str());
  }
  // All planned VLANs are blanked before the first new list is written, so a port moving between
  // two of them is not in its old and new VLAN at once. Merging the two loops would lose that.
  for (const auto &v : plan.vlans) writevaproc(" ", "/proc/switch/%s/vlan/%d/ports", d, v.id);
  for (const auto &v : plan.vlans) {
    fprintf(stderr, "configure vlan ports to %s\n", v.ports.c_str());
    writevaproc(v.ports.c_str(), "/proc/switch/%s/vlan/%d/ports", d, v.id);
  }
}

namespace {

// A number read from an interface's attribute file, -1 when absent.
long if_attr(const std::string &ifname, const char *file) {
  auto t = read_file("/sys/class/net/" + ifname + "/" + file);
  if (!t || t->empty()) return -1;
  // Base 0 lets one reader handle both the decimal ifindex and type and the hexadecimal flags,
  // such as "0x1003".
  return strtol(t->c_str(), nullptr, 0);
}

// The Ethernet interface with this MAC address among interface indices 1
// to 16, lowest index first (in a sandbox, which lists no indices, in name
// order); "" when there is none.
std::string ethernet_with_mac(const std::string &mac) {
  std::string best;
  long best_index = 0;
  for (const std::string &name : interface_names()) {
    long index = if_attr(name, "ifindex");
    long type = if_attr(name, "type");
    if (index > 16 || (index < 1 && !sandbox_mode())) continue;
    // Type 1 is Ethernet; an interface without a type file is let through.
    if (type != -1 && type != 1) continue;
    if (strcasecmp(get_hwaddr(name.c_str()).c_str(), mac.c_str()) != 0) continue;
    // A VLAN interface takes over its parent's MAC address, so several may match. The parent
    // normally has the lower index, which keeps start_config_vlan from stacking a VLAN on one it
    // has just added.
    if (best.empty() || index < best_index) {
      best = name;
      best_index = index;
    }
  }
  return best;
}

}  // namespace

// Unlike start_setup_vlans, this uses no plan: the number i in the key is itself the VLAN's number
// in the switch and on the interface.
extern "C" void start_config_vlan(void) {
  const std::string dev = get_switch_device();
  const char *d = dev.c_str();
  writevaproc("1", "/proc/switch/%s/reset", d);
  writevaproc("1", "/proc/switch/%s/enable_vlan", d);
  for (int i = 0; i <= 15; i++) {
    const char *ports = nvram_nget("vlan%dports", i);
    if (!*ports) continue;
    if (!is_conf_text(ports, 63)) {
      ost_loginfo("config_vlan", "ignoring vlan%dports: not a port map", i);
      continue;
    }
    writevaproc(ports, "/proc/switch/%s/vlan/%d/ports", d, i);
  }
  eval_va("vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD", nullptr);
  for (int i = 0; i <= 15; i++) {
    std::string hw = nvram_nget("vlan%dhwname", i);
    if (hw.empty()) continue;
    // The parent device is found through its MAC address: with vlan1hwname "et0", the address in
    // et0macaddr selects the interface that gets VLAN 1.
    std::string mac = nvram_nget("%smacaddr", hw.c_str());
    if (mac.empty()) continue;
    if (!valid_mac(mac)) {
      ost_loginfo("config_vlan", "%smacaddr is not a MAC address", log_safe(hw).c_str());
      continue;
    }
    std::string ifn = ethernet_with_mac(mac);
    if (ifn.empty()) continue;
    long flags = if_attr(ifn, "flags");
    if (flags < 0) continue;
    if (!(flags & 1)) ifconfig(ifn.c_str(), IFUP, "0.0.0.0", nullptr);
    eval_link_add({"vconfig", "add", ifn, std::to_string(i)}, "vlan" + std::to_string(i));
  }
}
