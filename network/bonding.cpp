// Bonds and tagged sub-interfaces under the bridges: `bonding` loads the
// bonding driver with the configured mode and puts the members of
// `bondings` (bond>member) into their bonds, each bond into its bridge;
// `vlantagging` creates the VLANs of `vlan_tags`
// (parent>vid>priority>kind), 802.1ad service VLANs first, then 802.1Q
// ones, each bridged or addressed. Every command is an argument vector.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "network/lan.h"
#include "network/layer2.h"
#include "platform/bridge.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

constexpr size_t kWordMax = 255;  // longest entry word taken
constexpr int kMaxBondsWalked = 10;  // bond0 .. bond9 are looked for by the stop

// A bonding option value: letters, digits, '+', '-' and '.' only (the
// driver's mode and hash-policy names, or their numbers).
bool bond_option_ok(const std::string &v) {
  if (v.empty() || v.size() > 32) return false;
  for (char c : v)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// The three driver options with their stored defaults; a value that is not
// a driver word falls back to the default (logged).
struct BondOptions {
  std::string mode, number, policy;
};

BondOptions bond_options() {
  auto take = [](const char *key, const char *def) {
    std::string v = nvram_default_get(key, def);
    if (bond_option_ok(v)) return v;
    ost_loginfo("bonding", "%s %s is not a bonding option, using %s", key, log_safe(v).c_str(), def);
    return std::string(def);
  };
  BondOptions o{take("bonding_type", "balance-rr"), take("bonding_number", "1"),
                take("bonding_policy", "layer2+3")};
  if (!is_number(o.number, 0, 100)) {
    ost_loginfo("bonding", "bonding_number %s is not a number of bonds, using 1", o.number.c_str());
    o.number = "1";
  }
  return o;
}

// A bond the driver did not make (the driver is built in or stayed loaded,
// or this router runs in a network namespace of its own, where a module
// load makes nothing) is made through rtnetlink with the same options.
void ensure_bond(const char *bond, const BondOptions &o) {
  if (ifexists(bond)) return;
  eval_link_add({"ip", "link", "add", bond, "type", "bond", "mode", o.mode, "miimon", "1000",
                 "downdelay", "200", "updelay", "200", "xmit_hash_policy", o.policy},
                bond);
}

}  // namespace

std::vector<L2Entry> l2_entries(const char *key) {
  std::vector<L2Entry> out;
  for (std::string &w : split_words(nvram_safe_get(key))) {
    if (w.size() > kWordMax) w.resize(kWordMax);
    L2Entry e;
    for (int i = 0;; i++) {
      auto f = entry_field(w, i);
      if (!f) break;
      e.fields.push_back(std::move(*f));
    }
    // The walk ends at the first entry that lacks its first two fields.
    if (e.fields.size() < 2) break;
    out.push_back(std::move(e));
  }
  return out;
}

extern "C" void start_bonding(void) {
  stop_bonding();
  const BondOptions o = bond_options();
  bool loaded = false;
  for (const L2Entry &e : l2_entries("bondings")) {
    const std::string &bond = e.fields[0], &member = e.fields[1];
    if (!valid_ifname(bond) || !valid_ifname(member)) {
      ost_loginfo("bonding", "skipping %s: not interface names", log_safe(bond + ">" + member).c_str());
      continue;
    }
    if (member.rfind("wlan", 0) == 0 && nvram_nmatch("wdsap", "%s_mode", member.c_str())) {
      ifconfig(member.c_str(), 0, nullptr, nullptr);
      eval_va("iwpriv", member.c_str(), "wdssep", "0", nullptr);
      ifconfig(member.c_str(), IFUP, nullptr, nullptr);
    }
    if (!loaded) {
      rmmod("qca-nss-vlan");
      rmmod("bonding");
      host_load_module("insmod", "bonding",
                       {"miimon=1000", "downdelay=200", "updelay=200", "mode=" + o.mode,
                        "max_bonds=" + o.number, "xmit_hash_policy=" + o.policy});
      insmod("qca-nss-vlan");
      loaded = true;
    }
    ensure_bond(bond.c_str(), o);
    ifconfig(bond.c_str(), IFUP, "0.0.0.0", nullptr);
    // A member is enslaved while it is down (the bond brings it up).
    ifconfig(member.c_str(), 0, nullptr, nullptr);
    eval_va("ip", "link", "set", "dev", member.c_str(), "master", bond.c_str(), nullptr);
  }
  const int n = atoi(o.number.c_str());
  for (int i = 0; i < n; i++) {
    std::string bond = "bond" + std::to_string(i);
    char br[256];
    if (find_interface_bridge(bond.c_str(), br) && valid_ifname(br)) br_add_interface(br, bond.c_str());
  }
}

extern "C" void stop_bonding(void) {
  std::vector<std::string> present;
  for (int i = 0; i < kMaxBondsWalked; i++) {
    std::string bond = "bond" + std::to_string(i);
    if (!ifexists(bond.c_str())) continue;
    char br[256];
    if (find_interface_bridge(bond.c_str(), br) && valid_ifname(br)) br_del_interface(br, bond.c_str());
    ifconfig(bond.c_str(), 0, nullptr, nullptr);
    present.push_back(bond);
  }
  rmmod("bonding");
  // Unloading the driver removes every bond; those still there (a driver
  // that stays, or bonds made through rtnetlink) are deleted, so the next
  // start makes them afresh with its options.
  for (const std::string &bond : present)
    if (ifexists(bond.c_str())) eval_link_delete({"ip", "link", "delete", bond}, bond);
}

std::optional<VlanTag> vlan_tag(const L2Entry &e) {
  VlanTag t;
  t.parent = e.fields[0];
  const std::string &vid = e.fields[1];
  t.prio = e.fields.size() > 2 && !e.fields[2].empty() ? e.fields[2] : "0";
  const std::string kind = e.fields.size() > 3 ? e.fields[3] : "0";
  if (kind != "0" && kind != "1" && !kind.empty()) return std::nullopt;
  t.service = kind == "1";
  t.name = t.parent + "." + vid;
  if (!valid_ifname(t.parent) || !is_number(vid, 1, 4094) || !valid_ifname(t.name) ||
      !is_number(t.prio, 0, 7)) {
    ost_loginfo("vlantagging", "skipping %s: want parent>vid (1-4094)>priority (0-7)>kind",
                log_safe(t.parent + ">" + vid + ">" + t.prio).c_str());
    return std::nullopt;
  }
  t.vid = vid;
  return t;
}

namespace {

void address_vlan(const VlanTag &t) {
  const char *name = t.name.c_str();
  if (nvram_default_matchi((t.name + "_bridged").c_str(), 1, 1)) {
    ifconfig(name, IFUP, "0.0.0.0", nullptr);
    return;
  }
  const char *ip = nvram_nget("%s_ipaddr", name);
  const char *mask = nvram_nget("%s_netmask", name);
  if (!is_ipv4(ip) || !is_netmask(mask)) {
    ost_loginfo("vlantagging", "%s: no valid address and netmask, left down", name);
    return;
  }
  ifconfig(name, IFUP, ip, mask);
}

}  // namespace

extern "C" void start_vlantagging(void) {
  const std::vector<L2Entry> list = l2_entries("vlan_tags");
  std::vector<VlanTag> tags;
  for (const L2Entry &e : list)
    if (auto t = vlan_tag(e)) tags.push_back(*t);
  for (const VlanTag &t : tags) {
    if (!t.service) continue;
    std::vector<std::string> argv = {"ip",   "link", "add",   "link",     t.parent, "name", t.name,
                                     "type", "vlan", "proto", "802.1ad", "id",     t.vid,
                                     "egress-qos-map"};
    for (int n = 0; n < 8; n++) argv.push_back(std::to_string(n) + ":" + t.prio);
    eval_link_add(argv, t.name);
    address_vlan(t);
  }
  for (const VlanTag &t : tags) {
    if (t.service) continue;
    eval_va("vconfig", "set_name_type", "DEV_PLUS_VID_NO_PAD", nullptr);
    eval_link_add({"vconfig", "add", t.parent, t.vid}, t.name);
    for (int n = 0; n < 8; n++)
      eval_va("vconfig", "set_egress_map", t.name.c_str(), std::to_string(n).c_str(), t.prio.c_str(),
              nullptr);
    address_vlan(t);
  }
  start_set_routes();
}

extern "C" void stop_vlantagging(void) {
  eval_va("vconfig", "set_name_type", "DEV_PLUS_VID_NO_PAD", nullptr);
  std::vector<VlanTag> tags;
  for (const L2Entry &e : l2_entries("vlan_tags"))
    if (auto t = vlan_tag(e)) tags.push_back(*t);
  for (const VlanTag &t : tags)
    if (!t.service && ifexists(t.name.c_str())) eval_link_delete({"vconfig", "rem", t.name}, t.name);
  for (const VlanTag &t : tags)
    if (t.service && ifexists(t.name.c_str()))
      eval_link_delete({"ip", "link", "delete", t.name}, t.name);
}
