// Static and policy routes: the default route through the LAN or WAN
// gateway, the user's static routes (`static_route`), policy rules
// (`pbr_rule`) and the routes the DHCP clients saved. Every change is an
// argument vector (`ip route`, `ip rule`) or a kernel call, never a shell
// line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "network/events.h"

// The `ip` argument vector (from "route" on) of one `static_route` entry;
// empty when the entry is malformed. default_gw receives the gateway when
// the entry is a default entry whose gateway replaces the default route.
std::vector<std::string> static_route_argv(std::string_view entry, std::string *default_gw);
// The `ip rule` selector and action words of one `pbr_rule` entry, in the
// order ip expects them; empty when none applies.
std::vector<std::string> policy_rule_options(std::string_view entry);
// Applies every entry of a `pbr_rule`-format list with verb "add" (the
// rule is deleted first, so it is never installed twice) or "del".
void apply_policy_rules(const char *verb, const char *list);

// A route to one destination (a host route unless genmask says otherwise)
// through gateway on ifname. Skipped, returning -1, unless dst is a dotted
// IPv4 address other than 0.0.0.0: an unset or unresolved address would
// otherwise become a route to 0.0.0.0. An empty or null gateway means none,
// as "0.0.0.0" does.
int route_host_add(const char *ifname, const char *dst, const char *gateway,
                   const char *genmask = "255.255.255.255");
int route_host_del(const char *ifname, const char *dst, const char *gateway,
                   const char *genmask = "255.255.255.255");

// ---- The WAN's routes (network/wan_routes.cpp). ----
// Every route the WAN installs is recorded (/tmp/wan_routes) with its kind
// and device, and taken out by kind when the WAN's address changes or the
// WAN stops, whatever device it went to.
enum WanRouteKind : unsigned {
  kWanDefault = 1,  // the default route through the WAN gateway
  kWanGateway = 2,  // the on-link host route to a gateway outside the subnet
  kWanLease = 4,    // a classless static route of the lease
  kWanAll = 7,
};
// What a route of a lease would overlap among the router's own networks
// (the LAN, the WAN's subnet, every interface's network) and the ranges no
// lease may route (0.0.0.0/8, loopback, link-local, multicast, the limited
// broadcast); "" when it may be installed.
std::string lease_route_refusal(const ClasslessRoute &r);
// The routes that may be installed; each refused one is logged under tag.
std::vector<ClasslessRoute> acceptable_lease_routes(const std::vector<ClasslessRoute> &routes,
                                                    const char *tag);
// Installs a lease route on dev and records it (also when it was there).
int wan_lease_route_add(const ClasslessRoute &r, const std::string &dev);
// Puts the default route through gateway on dev in place of the current
// one in one kernel call; a gateway outside dev's subnet gets an on-link
// host route first. When the kernel still refuses it, the current default
// route stays and the reason is logged (-1). On success the WAN's earlier
// default and gateway routes that differ are removed.
int wan_default_route(const std::string &dev, const std::string &gateway);
// Removes the recorded routes of the kinds (a mask of WanRouteKind).
void wan_routes_remove(unsigned kinds);
// Removes the recorded lease routes that are not among routes on dev.
void wan_lease_routes_keep(const std::vector<ClasslessRoute> &routes, const std::string &dev);
