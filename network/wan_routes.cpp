// The routes the WAN puts into the kernel: its default route, an on-link
// host route to a gateway outside its subnet, and the lease's classless
// routes. Each one installed is recorded in /tmp/wan_routes with the device
// it went to, so it can be taken out again when the WAN's address changes
// or the WAN stops, whatever device that was. A lease's routes are checked
// against the router's own networks before any is installed.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "network/events.h"
#include "network/routes.h"
#include "platform/checks.h"
#include "platform/nvram.h"
#include "platform/utils.h"

namespace {

constexpr const char *kRecord = "/tmp/wan_routes";
constexpr const char *kTag = "wan";

const char *kind_word(unsigned kind) {
  switch (kind) {
    case kWanDefault: return "default";
    case kWanGateway: return "gateway";
    default: return "lease";
  }
}

unsigned kind_of(const std::string &w) {
  if (w == "default") return kWanDefault;
  if (w == "gateway") return kWanGateway;
  if (w == "lease") return kWanLease;
  return 0;
}

struct Recorded {
  unsigned kind;
  ClasslessRoute route;
  std::string dev;
  bool operator==(const Recorded &o) const {
    return kind == o.kind && route.network == o.route.network && route.prefix == o.route.prefix &&
           route.gateway == o.route.gateway && dev == o.dev;
  }
};

// "KIND NET/LEN GW DEV" lines; malformed ones are left out.
std::vector<Recorded> read_record() {
  std::vector<Recorded> out;
  for (const std::string &line : split_words(read_file(kRecord).value_or(""), "\n")) {
    std::vector<std::string> w = split_words(line, " ");
    if (w.size() != 4 || !kind_of(w[0]) || !peer_ifname(w[3])) continue;
    size_t slash = w[1].find('/');
    if (slash == std::string::npos || !peer_ipv4(w[1].substr(0, slash)) || !peer_ipv4(w[2]) ||
        !peer_number(w[1].substr(slash + 1), 2))
      continue;
    int prefix = atoi(w[1].c_str() + slash + 1);
    if (prefix > 32) continue;
    out.push_back({kind_of(w[0]), {w[1].substr(0, slash), prefix, w[2]}, w[3]});
  }
  return out;
}

void write_record(const std::vector<Recorded> &rs) {
  if (rs.empty()) {
    remove_file(kRecord);
    return;
  }
  std::string text;
  for (const Recorded &r : rs)
    text += std::string(kind_word(r.kind)) + " " + r.route.network + "/" +
            std::to_string(r.route.prefix) + " " + r.route.gateway + " " + r.dev + "\n";
  if (read_file(kRecord).value_or("") != text) write_file_atomic(kRecord, text, 0644);
}

void note(const Recorded &r) {
  std::vector<Recorded> rs = read_record();
  if (std::find(rs.begin(), rs.end(), r) != rs.end()) return;
  rs.push_back(r);
  write_record(rs);
}

const char *gateway_or_null(const std::string &gw) { return gw == "0.0.0.0" ? nullptr : gw.c_str(); }

void kernel_del(const Recorded &r) {
  std::string mask = prefix_netmask(r.route.prefix);
  route_del(r.dev.c_str(), 0, r.route.prefix == 0 ? nullptr : r.route.network.c_str(),
            gateway_or_null(r.route.gateway), mask.c_str());
}

uint32_t host_order(const std::string &dotted) { return parse_ipv4(dotted).value_or(0); }

uint32_t mask_of(int prefix) {
  return prefix <= 0 ? 0 : prefix >= 32 ? 0xffffffffU : ~((1U << (32 - prefix)) - 1);
}

struct Net4 {
  uint32_t net;
  int prefix;
  std::string what;
};

bool overlaps(uint32_t a, int pa, uint32_t b, int pb) {
  uint32_t m = mask_of(std::min(pa, pb));
  return (a & m) == (b & m);
}

// An address and netmask that make a network of the router's (address not
// 0.0.0.0, a real netmask of at least one bit).
void add_net(std::vector<Net4> &nets, const std::string &addr, const std::string &mask,
             const std::string &what) {
  int prefix = netmask_prefix(mask);
  if (!peer_ipv4(addr) || addr == "0.0.0.0" || prefix < 1) return;
  nets.push_back({host_order(addr) & mask_of(prefix), prefix, what});
}

// The router's own networks: the LAN, the WAN's subnet, and every
// interface's (bridges, extra segments) as the kernel holds it and as the
// settings give it.
std::vector<Net4> router_networks() {
  std::vector<Net4> nets = {{0x00000000U, 8, "0.0.0.0/8"},
                            {0x7f000000U, 8, "loopback"},
                            {0xa9fe0000U, 16, "link-local"},
                            {0xe0000000U, 4, "multicast"},
                            {0xffffffffU, 32, "the limited broadcast"}};
  add_net(nets, nvram_safe_get("lan_ipaddr"), nvram_safe_get("lan_netmask"), "the LAN");
  add_net(nets, nvram_safe_get("wan_ipaddr"), nvram_safe_get("wan_netmask"), "the WAN subnet");
  std::vector<std::string> names = interface_names();
  for (const std::string &b : split_words(nvram_safe_get("bridges"), " "))
    if (auto name = entry_field(b, 0, ">"); name && valid_ifname(*name)) names.push_back(*name);
  for (const std::string &name : names) {
    add_net(nets, getifaddr(name.c_str()), getifnetmask(name.c_str()), name);
    add_net(nets, nvram_nget("%s_ipaddr", name.c_str()), nvram_nget("%s_netmask", name.c_str()),
            name);
  }
  return nets;
}

}  // namespace

std::string lease_route_refusal(const ClasslessRoute &r) {
  uint32_t net = host_order(r.network);
  for (const Net4 &n : router_networks())
    if (overlaps(net, r.prefix, n.net, n.prefix)) return n.what;
  return "";
}

std::vector<ClasslessRoute> acceptable_lease_routes(const std::vector<ClasslessRoute> &routes,
                                                    const char *tag) {
  std::vector<ClasslessRoute> out;
  for (const ClasslessRoute &r : routes) {
    std::string why = lease_route_refusal(r);
    if (why.empty()) {
      out.push_back(r);
      continue;
    }
    ost_loginfo(tag, "route to %s/%d via %s refused: it overlaps %s", r.network.c_str(), r.prefix,
                r.gateway.c_str(), why.c_str());
  }
  return out;
}

int wan_lease_route_add(const ClasslessRoute &r, const std::string &dev) {
  std::string mask = prefix_netmask(r.prefix);
  int rc = route_add(dev.c_str(), 0, r.network.c_str(), gateway_or_null(r.gateway), mask.c_str());
  // Already there (a renewal of the same lease): still ours.
  if (rc == 0 || errno == EEXIST) note({kWanLease, r, dev});
  return rc;
}

int wan_default_route(const std::string &dev, const std::string &gateway) {
  if (!peer_ifname(dev) || !peer_ipv4(gateway) || gateway == "0.0.0.0") return -1;
  std::vector<Recorded> before = read_record();
  Recorded onlink{kWanGateway, {gateway, 32, "0.0.0.0"}, dev};
  Recorded def{kWanDefault, {"0.0.0.0", 0, gateway}, dev};
  int rc = route_replace(dev.c_str(), 0, "0.0.0.0", gateway.c_str(), "0.0.0.0");
  bool added_onlink = false;
  int err = errno;
  if (rc != 0 && err != ENODEV) {
    // A gateway outside the interface's subnet (or a /32 address): reach it
    // on the link first, as DHCP client scripts do, then try again. Never
    // for an address of the router's own networks (a LAN host would be
    // taken away) or of a reserved range.
    std::string why = lease_route_refusal(onlink.route);
    if (!why.empty()) {
      ost_loginfo(kTag, "gateway %s not reached on %s: it lies in %s", gateway.c_str(),
                  dev.c_str(), why.c_str());
    } else if (route_add(dev.c_str(), 0, gateway.c_str(), nullptr, "255.255.255.255") == 0) {
      added_onlink = true;
      rc = route_replace(dev.c_str(), 0, "0.0.0.0", gateway.c_str(), "0.0.0.0");
      err = errno;
    }
  }
  if (rc != 0) {
    if (added_onlink) kernel_del(onlink);
    ost_loginfo(kTag, "default route via %s on %s not installed (%s): the current one is kept",
                gateway.c_str(), dev.c_str(), strerror(err));
    return -1;
  }
  // The replaced route went with the kernel call; other default routes the
  // WAN made before (another gateway or device) go now.
  std::vector<Recorded> keep;
  for (const Recorded &r : before) {
    if (r.kind == kWanDefault && !(r == def)) {
      kernel_del(r);
      continue;
    }
    if (r.kind == kWanGateway && !(r == onlink)) {
      kernel_del(r);
      continue;
    }
    if (!(r == def) && !(r == onlink)) keep.push_back(r);
  }
  keep.push_back(def);
  if (added_onlink || std::find(before.begin(), before.end(), onlink) != before.end())
    keep.push_back(onlink);
  write_record(keep);
  return 0;
}

void wan_routes_remove(unsigned kinds) {
  std::vector<Recorded> keep;
  for (const Recorded &r : read_record()) {
    if (r.kind & kinds)
      kernel_del(r);
    else
      keep.push_back(r);
  }
  write_record(keep);
}

void wan_lease_routes_keep(const std::vector<ClasslessRoute> &routes, const std::string &dev) {
  std::vector<Recorded> keep;
  for (const Recorded &r : read_record()) {
    bool held = r.kind != kWanLease ||
                (r.dev == dev && std::any_of(routes.begin(), routes.end(), [&](const ClasslessRoute &c) {
                   return c.network == r.route.network && c.prefix == r.route.prefix &&
                          c.gateway == r.route.gateway;
                 }));
    if (held)
      keep.push_back(r);
    else
      kernel_del(r);
  }
  write_record(keep);
}

int install_saved_routes(const char *path, bool wan) {
  auto text = read_file(path);
  if (!text) return 0;
  int n = 0;
  for (const std::string &line : split_words(*text, "\n")) {
    std::vector<std::string> f = split_words(line, " \t");
    if (f.size() != 3 || !peer_ifname(f[2])) continue;
    // Checked again: the router's networks may have changed since the lease.
    std::vector<ClasslessRoute> r =
        acceptable_lease_routes(parse_classless_routes(f[0] + " " + f[1], "route"), "route");
    if (r.size() != 1) continue;
    if (wan) {
      wan_lease_route_add(r[0], f[2]);
    } else {
      std::string mask = prefix_netmask(r[0].prefix);
      route_add(f[2].c_str(), 0, r[0].network.c_str(), gateway_or_null(r[0].gateway), mask.c_str());
    }
    n++;
  }
  return n;
}
