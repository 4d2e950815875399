// The LAN service: builds br0 from the board's ports, gives it its address
// and MAC, brings up loopback, the LAN default route, the static routes and
// the hosts file; and takes the bridge apart again.
#include "network/lan.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/board.h"
#include "platform/bridge.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

// Brings the LAN bridge up and down, derives the router's MAC addresses and keeps the hosts file.
// start_lan settles the port roles in nvram first, because the later steps read them back:
// bring_up_port skips whatever wan_ifname names, and stop_lan walks lan_ifnames. Ports join the
// bridge before setup_lan_hwaddr fixes its MAC, and the hosts file comes last. The hosts functions
// share HostsText, which filters and deduplicates entries, and put_hosts, which touches the disk
// only when the text differs.
constexpr const char *kTag = "lan";
constexpr const char *kHosts = "/tmp/hosts";
constexpr const char *kLanBridge = "br0";
// Radios and their virtual devices that may be LAN ports on any board.
constexpr const char *kWirelessPorts = "wlan0 wlan1 wlan2 wlan3 ofdm";

void add_word(std::string &list, const std::string &word) {
  if (!list.empty()) list += ' ';
  list += word;
}

bool starts_with(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

bool valid_ip(const char *a) { return a && is_ip(a); }

// A setting naming an interface, or "" (with a log line) when it is not a
// usable interface name.
std::string ifname_setting(const char *key) {
  // Unset and unusable both come back as "", so callers need a single test; only the unusable case
  // is logged.
  const char *v = nvram_safe_get(key);
  if (!*v) return "";
  if (!valid_ifname(v)) {
    ost_loginfo(kTag, "ignoring %s: not an interface name", key);
    return "";
  }
  return v;
}

// The WAN port of step 5: none when a wireless interface works as station or
// client bridge, or when the protocol uses no wired port.
std::string pick_wan_port() {
  if (getSTA() || getWET()) return "";
  for (const char *p : {"disabled", "3g", "iphone", "android"})
    if (nvram_match("wan_proto", p)) return "";
  // A usable wan_ifname2 overrides the board's port. A malformed one reads as "" and falls back to
  // the board default instead of leaving the router without a WAN port.
  std::string second = ifname_setting("wan_ifname2");
  return second.empty() ? default_wan_port() : second;
}

// Wired ports are added to ead's argument vector as "-d PORT".
void bring_up_port(const char *port, std::vector<std::string> &ead_argv) {
  bool wireless = starts_with(port, "wlan");
  // Names beginning with "ra" are kept from ead, yet they take the same down and up path as wired
  // ports below, because only "wlan" sets the wireless flag.
  if (!wireless && !starts_with(port, "ra")) {
    ead_argv.push_back("-d");
    ead_argv.push_back(port);
  }
  fprintf(stderr, "check %s\n", port);
  // The WAN port is neither configured nor bridged here. This test follows the ead arguments, so a
  // wired WAN port is still handed to ead.
  if (nvram_match("wan_ifname", port)) return;
  fprintf(stderr, "name=[%s] lan_ifname=[%s]\n", port, kLanBridge);
  // A port that cannot be brought up stays out of the bridge; the caller simply goes on with the
  // next one.
  if (ifconfig(port, IFUP, "0.0.0.0", nullptr) != 0) return;
  // Ports other than wlan go down while MTU, queue length and MAC are set, since many drivers
  // refuse a new MAC on a running interface. They come up again just before joining the bridge.
  if (!wireless) ifconfig(port, 0, nullptr, nullptr);
  set_mtu(port, getMTU(port));
  set_txqueuelen(port, getTXQ(port));
  const char *mac = nvram_nget("%s_hwaddr", port);
  if (*mac) {
    if (valid_mac(mac))
      set_hwaddr(port, mac);
    else
      ost_loginfo(kTag, "ignoring %s_hwaddr: not a MAC address", port);
  }
  if (!wireless) ifconfig(port, IFUP, nullptr, nullptr);
  attach_lan_interface(port);
}

// The all-zero address is well formed, so valid_mac alone does not rule it out as a clone address.
bool usable_clone(const char *key) {
  const char *mac = nvram_safe_get(key);
  return valid_mac(mac) && strcmp(mac, "00:00:00:00:00:00") != 0;
}

}  // namespace

// The order is fixed, Ethernet ports first, because start_lan compares this string with the stored
// lan_ifnames; a changed order would cause another commit. It may name devices that do not exist,
// which start_lan skips.
std::string lan_port_list() {
  std::string list;
  for (const std::string &p : board().ethernet_ports) add_word(list, p);
  add_word(list, kWirelessPorts);
  return list;
}

std::string default_wan_port() { return board().wan_port; }

extern "C" void start_lan(void) {
  // Bridged frames bypass the packet filters.
  writeprocsysnet("bridge/bridge-nf-call-arptables", "0");
  writeprocsysnet("bridge/bridge-nf-call-ip6tables", "0");
  writeprocsysnet("bridge/bridge-nf-call-iptables", "0");
  writeprocsysnet("ipv4/neigh/default/gc_thresh1", "1");
  writeprocsysnet("ipv4/neigh/default/gc_interval",
                  nvram_default_get("net.ipv4.neigh.default.gc_interval", "120"));

  const std::string ports = lan_port_list();
  // Cleared first, so that wan_ifnames stays empty when no WAN port is picked.
  nvram_set("wan_ifnames", "");
  const std::string wan = pick_wan_port();
  if (!wan.empty()) nvram_set("wan_ifnames", wan.c_str());

  // Filled only while empty, from the first Ethernet port. It has to precede setup_lan_hwaddr,
  // which falls back to this value.
  if (nvram_empty("et0macaddr") && !board().ethernet_ports.empty()) {
    std::string mac = get_hwaddr(board().ethernet_ports.front().c_str());
    if (valid_mac(mac)) nvram_set("et0macaddr", mac.c_str());
  }

  // Storing and committing happen only when one of the three settings differs, so a restart with
  // the same ports costs no commit.
  if (!nvram_match("lan_ifname", kLanBridge) || !nvram_match("wan_ifname", wan.c_str()) ||
      !nvram_match("lan_ifnames", ports.c_str())) {
    nvram_set("lan_ifname", kLanBridge);
    nvram_set("wan_ifname", wan.c_str());
    nvram_set("lan_ifnames", ports.c_str());
    nvram_async_commit();
  }

  // Wireless reset.
  const std::string wdev = get_wdev();
  start_deconfigurewifi();
  if (!wdev.empty()) ifconfig(wdev.c_str(), 0, nullptr, nullptr);
  if (getSTA()) {
    // Room for the 17 characters of a textual MAC and the terminating zero. If nothing can be
    // derived, wan_hwaddr keeps its earlier value.
    char mac[18];
    if (derive_wan_hwaddr(mac)) nvram_set("wan_hwaddr", mac);
  }
  if (!wdev.empty()) ifconfig(wdev.c_str(), IFUP, nullptr, nullptr);

  br_add_bridge(kLanBridge);
  set_promisc(kLanBridge);
  br_set_stp_state(kLanBridge, getBridgeSTP(kLanBridge));
  br_set_bridge_max_age(kLanBridge, getBridgeMaxAge(kLanBridge));
  br_set_bridge_forward_delay(kLanBridge, getBridgeForwardDelay(kLanBridge));

  killall("ead", 9);
  // The first element is the program name, so a size above 1 below means that at least one port
  // was added; otherwise ead is not started.
  std::vector<std::string> ead = {"ead"};
  for (const std::string &port : split_words(ports)) {
    if (port.size() > 79 || !ifexists(port.c_str())) continue;
    bring_up_port(port.c_str(), ead);
  }
  if (ead.size() > 1) {
    ead.push_back("-B");
    eval_argv(ead);
  }

  ifconfig(kLanBridge, IFUP, nullptr, nullptr);
  set_promisc(kLanBridge);
  ifconfig("eth0:0", 0, nullptr, nullptr);

  // Wireless MAC clone. The wired clone address belongs to the WAN port,
  // which the WAN start gives it.
  if (nvram_matchi("mac_clone_enable", 1) && usable_clone("def_whwaddr") && ifexists("wifi0")) {
    ifconfig("wifi0", 0, nullptr, nullptr);
    set_hwaddr("wifi0", nvram_safe_get("def_whwaddr"));
  }

  const char *ip = nvram_safe_get("lan_ipaddr");
  const char *mask = nvram_safe_get("lan_netmask");
  ifconfig(kLanBridge, IFUP, ip, mask);
  start_configurewifi();
  const char *sta = getSTA();
  nvram_set("sta_ifname", sta ? sta : "");
  // Done after the ports have joined: until a Linux bridge is given an address explicitly, its MAC
  // follows those of its ports. Setting it here keeps the LAN address stable when ports come and
  // go.
  setup_lan_hwaddr(kLanBridge);
  ifconfig(kLanBridge, IFUP, ip, mask);
  log_eval_va("gratarp", kLanBridge, nullptr);

  const char *gw = nvram_safe_get("lan_gateway");
  if (*gw && strcmp(gw, "0.0.0.0") != 0) {
    if (is_ipv4(gw))
      eval_va("ip", "route", "add", "default", "via", gw, "dev", kLanBridge, nullptr);
    else
      ost_loginfo(kTag, "ignoring lan_gateway: not an IPv4 address");
  }

  ifconfig("lo", IFUP, "127.0.0.1", "255.0.0.0");
  route_add("lo", 0, "127.0.0.0", nullptr, "255.0.0.0");
  start_set_routes();
  br_set_stp_state(kLanBridge, getBridgeSTP(kLanBridge));
  write_hosts();
}

extern "C" void stop_lan(void) {
  const std::string lan = ifname_setting("lan_ifname");
  if (lan.empty()) return;
  ifconfig(lan.c_str(), 0, nullptr, nullptr);
  // An interface whose name does not begin with "br" is only taken down; there are no members to
  // release.
  if (lan.compare(0, 2, "br") != 0) return;
  const char *wan = nvram_safe_get("wan_ifname");
  for (const std::string &port : split_words(nvram_safe_get("lan_ifnames"))) {
    // The WAN port is left running, since bring_up_port did not put it in the bridge.
    if (port.size() > 79 || port == wan || !ifexists(port.c_str())) continue;
    ifconfig(port.c_str(), 0, nullptr, nullptr);
    br_del_interface(lan.c_str(), port.c_str());
  }
  br_del_bridge(lan.c_str());
}

void attach_lan_interface(const char *port) {
  if (!port || !valid_ifname(port)) return;
  const char *bridged = nvram_nget("%s_bridged", port);
  // An unset setting counts as bridged, so a new port joins its bridge by default. With no bridge
  // found, the port is left as it is.
  if (!*bridged || strcmp(bridged, "1") == 0) {
    std::string bridge = getBridge(port);
    if (!bridge.empty()) br_add_interface(bridge.c_str(), port);
    return;
  }
  ifconfig(port, IFUP, nvram_nget("%s_ipaddr", port), nvram_nget("%s_netmask", port));
  log_eval_va("gratarp", port, nullptr);
}

void setup_lan_hwaddr(const char *ifname) {
  std::string own = get_hwaddr(ifname);
  // A stored lan_hwaddr wins over both sources. The interface's own address is tried first, and
  // et0macaddr only if that left the setting empty. A malformed stored value is not replaced; the
  // interface then keeps its address.
  if (valid_mac(own) && nvram_empty("lan_hwaddr")) nvram_set("lan_hwaddr", own.c_str());
  if (nvram_empty("lan_hwaddr")) {
    const char *et0 = nvram_safe_get("et0macaddr");
    if (valid_mac(et0)) nvram_set("lan_hwaddr", et0);
  }
  const char *mac = nvram_safe_get("lan_hwaddr");
  if (!valid_mac(mac)) {
    ost_loginfo(kTag, "no valid LAN MAC address; %s keeps its own", ifname);
    return;
  }
  set_hwaddr(ifname, mac);
}

// Unless the WAN is disabled, the result is one MAC_ADD step beyond derive_lan_hwaddr. Without
// port_swap that is the system MAC plus one step; with it, et1macaddr plus one step, or the system
// MAC plus two when et1macaddr is empty. A disabled WAN gets the system MAC itself.
char *derive_wan_hwaddr(char *buf) {
  std::string sys = getSystemMac();
  snprintf(buf, 18, "%s", sys.c_str());
  if (sys.empty()) return nullptr;
  if (nvram_match("wan_proto", "disabled")) return buf;
  MAC_ADD(buf);
  if (nvram_matchi("port_swap", 1)) {
    const char *et1 = nvram_safe_get("et1macaddr");
    if (*et1) {
      if (!valid_mac(et1)) {
        buf[0] = '\0';
        return nullptr;
      }
      snprintf(buf, 18, "%s", et1);
    }
    MAC_ADD(buf);
  }
  return buf;
}

char *derive_lan_hwaddr(char *buf) {
  std::string sys = getSystemMac();
  snprintf(buf, 18, "%s", sys.c_str());
  if (sys.empty()) return nullptr;
  // Without port_swap the LAN uses the system MAC unchanged. With it, the LAN takes et1macaddr, or
  // one step past the system MAC when that is empty; a malformed et1macaddr fails the call and
  // empties buf.
  if (nvram_matchi("port_swap", 1)) {
    const char *et1 = nvram_safe_get("et1macaddr");
    if (!*et1) {
      MAC_ADD(buf);
    } else if (valid_mac(et1)) {
      snprintf(buf, 18, "%s", et1);
    } else {
      buf[0] = '\0';
      return nullptr;
    }
  }
  return buf;
}

bool valid_hosts_name(std::string_view name) { return name.size() <= 99 && is_domain(name); }

namespace {

// The hosts file being built: its text and every word in it.
struct HostsText {
  std::string text;
  std::unordered_set<std::string> words;

  // Addresses and names of existing text both count as words. A missing final newline is added so
  // that the next entry starts on its own line.
  explicit HostsText(std::string initial = "") : text(std::move(initial)) {
    for (std::string &w : split_words(text, " \t\r\n")) words.insert(std::move(w));
    if (!text.empty() && text.back() != '\n') text += '\n';
  }

  // "ADDRESS<TAB>NAME" unless NAME is already a word of the file.
  void add(const char *name, const char *address, int with_domain) {
    if (!name || !address) return;
    std::string entry = name;
    const char *domain = nvram_safe_get("lan_domain");
    if (with_domain == 1 && *domain && strcmp(name, "localhost") != 0) {
      entry += '.';
      entry += domain;
    }
    if (!valid_hosts_name(entry)) {
      // The refused name is not printed; the message below may print entry because it has passed
      // the check by then.
      ost_loginfo(kTag, "hosts: left out a name that is not a host name");
      return;
    }
    if (!valid_ip(address)) {
      ost_loginfo(kTag, "hosts: left out %s: no valid address", entry.c_str());
      return;
    }
    // Recorded only after both checks, so an entry refused for its address does not block a later
    // one with the same name. The first accepted address for a name wins.
    if (!words.insert(entry).second) return;
    words.insert(address);
    text += std::string(address) + "\t" + entry + "\n";
  }
};

// A missing file compares unequal even to empty text and is therefore written. The atomic write
// keeps readers from seeing a half-written file.
void put_hosts(const std::string &text) {
  if (read_file(kHosts) == text) return;
  if (write_file_atomic(kHosts, text, 0644) != 0) ost_loginfo(kTag, "could not write %s", kHosts);
}

}  // namespace

std::string hosts_text(const std::vector<std::pair<std::string, std::string>> &names) {
  HostsText h;
  h.add("localhost", "127.0.0.1", 0);
  const char *name = nvram_safe_get("wan_hostname");
  if (!*name) name = nvram_safe_get("router_name");
  if (*name) {
    const char *ip = nvram_safe_get("lan_ipaddr");
    h.add(name, ip, 0);
    // With lan_domain "lan", a router named "gw" gets the lines for gw and gw.lan. With no domain,
    // this second call produces the same name and is dropped as a duplicate.
    h.add(name, ip, 1);
  }
  for (const auto &[n, address] : names) h.add(n.c_str(), address.c_str(), 1);
  return h.text;
}

// Starts from the settings alone, so entries added by append_host_entry are lost.
void write_hosts() { put_hosts(hosts_text({})); }

void write_hosts_file(const std::string &text) { put_hosts(text); }

void append_host_entry(const char *name, const char *address, int with_domain) {
  HostsText h(read_file(kHosts).value_or(""));
  // Measured after the constructor may have added a newline, so that alone causes no write; a
  // refused or duplicate entry leaves the file untouched.
  size_t before = h.text.size();
  h.add(name, address, with_domain);
  if (h.text.size() != before) put_hosts(h.text);
}
