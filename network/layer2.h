// The layer-2 devices under the bridges: bonds, tagged sub-interfaces,
// the built-in switch's port VLANs (network/bonding.cpp,
// network/switch_vlans.cpp) and interfaces that come and go after the LAN
// is up (network/hotplug_net.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One word of a ">"-separated entry list, split into its fields.
struct L2Entry {
  std::vector<std::string> fields;
};
// The entries of a list setting (words cut at 255 characters), up to the
// first one that lacks field 0 or field 1.
std::vector<L2Entry> l2_entries(const char *key);

// One entry of `vlan_tags`: parent>vid>priority>kind.
struct VlanTag {
  std::string parent, vid, prio, name;  // name is "<parent>.<vid>"
  bool service = false;                 // kind "1": an 802.1ad service VLAN
};
// The tag of an entry, or nullopt when it is not applied: a kind other than
// "0" or "1" (skipped quietly), or a parent that is not an interface name,
// a VLAN id outside 1-4094, a priority outside 0-7 or a name too long for
// an interface (logged).
std::optional<VlanTag> vlan_tag(const L2Entry &e);

// The Ethernet device behind the switch: the first of eth0, eth1, eth2
// with /proc/switch/<dev>/enable, else "eth0".
std::string get_switch_device();

// What `setup_vlans` writes to the switch: the port map of each VLAN
// written (in index order) and the link mode of each port, from the
// settings alone (pure; the start creates the processor's VLAN interfaces
// and writes these).
struct SwitchVlanPlan {
  struct Vlan {
    int id;
    std::string ports;  // "0 1t 5*" ...
  };
  struct Port {
    int logical, phys;
    bool enable;
    std::string media;  // "" for none written (a port above 4)
  };
  std::vector<Vlan> vlans;
  std::vector<Port> ports;
  std::vector<int> cpu_vlans;  // identifiers of the VLANs port 5 is in, in order
  std::vector<std::string> ignored;  // what was left out, log-safe
};
SwitchVlanPlan switch_vlan_plan(const int port_map[6]);

// Receive and transmit steering masks of queue q (0 to 7) on a system of
// cpus online processors: processor q alone, 0 when there is none.
unsigned long long queue_mask(int cpus, int q);
// A station interface of the access point ("wlan0.sta1"): its radio
// ("wlan0"), or "" for any other name.
std::string station_base(std::string_view ifname);
