// Static and policy routes: the default route through the LAN or WAN
// gateway, the user's static routes (`static_route`), policy rules
// (`pbr_rule`) and the routes the DHCP clients saved. Every change is an
// argument vector (`ip route`, `ip rule`) or a kernel call, never a shell
// line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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
