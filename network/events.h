// Address events: what the DHCP client, the PPP daemon and the heartbeat
// login client report about the WAN, and the checks every value from the
// peer passes before it is stored or used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---- Values from the peer (DHCP server, PPP peer): the checks of
// platform/checks.h under the names the event handlers use. ----
bool peer_ipv4(std::string_view s);                        // is_ipv4
bool peer_netmask(std::string_view s);                     // is_netmask
bool peer_domain(std::string_view s);                      // is_domain
bool peer_ifname(std::string_view s);                      // is_ifname
bool peer_number(std::string_view s, size_t max_digits);   // is_decimal
bool peer_text(std::string_view s, size_t max);            // is_conf_text
// A rejected value as a log line shows it (log_safe, shortened).
std::string peer_shown(std::string_view s);
// An IPv4 address a DNS server can have: not in 0.0.0.0/8, loopback or
// multicast, not the limited broadcast.
bool peer_dns_server(std::string_view s);
// The DNS server addresses (peer_dns_server) of a blank-separated list,
// joined by single blanks; other words are dropped with a log line under
// tag naming what.
std::string peer_dns_list(std::string_view list, const char *tag, const char *what);

// Turns the address text in buf (size bytes) into the broadcast address of
// its network with netmask; buf is left alone when either is not an address.
char *get_broadcast(char *buf, size_t size, const char *netmask);

// ---- Classless static routes (DHCP options 121 and 249). ----
struct ClasslessRoute {
  std::string network;  // dotted, host bits clear
  int prefix = 0;
  std::string gateway;  // "0.0.0.0": on the link
};
// Parses udhcpc's form "NET/LEN GW NET/LEN GW ...". Malformed pairs are
// dropped (logged under tag); default routes (/0) are dropped too: the
// default route belongs to the WAN completion.
std::vector<ClasslessRoute> parse_classless_routes(std::string_view text, const char *tag);
// The saved form: one "NET/LEN GW DEV" line per route.
std::string classless_routes_text(const std::vector<ClasslessRoute> &routes,
                                  const std::string &ifname);
// Saves the routes to path (removed when there are none); the file is data
// read back by install_saved_routes, never run.
void save_classless_routes(const char *path, const std::vector<ClasslessRoute> &routes,
                           const std::string &ifname);
// Installs every well-formed line of a saved route file that a lease may
// route (lease_route_refusal); 0 routes when the file is absent. wan: the
// WAN lease's file, whose routes are recorded as the WAN's.
int install_saved_routes(const char *path, bool wan);

// ---- Event handlers' pieces. ----
// The bound and renew work of the DHCP event.
void handle_dhcp_lease(void);
// Writes the lease's end (uptime + seconds, decimal) to /tmp/udhcpc.expires.
void write_lease_expiry(uint64_t seconds);
// The IPTV DHCP client's bound/renew/update: addresses its interface.
int configure_iptv_interface(void);
// Copies environment variable name into buffer (at least 128 bytes) without
// blanks, at most 127 characters; nullptr when the variable is absent.
char *copy_env_value(char *buffer, const char *name);
// Adds a 64-bit decimal counter text and a decimal increment; a text that
// is not a number counts 0.
uint64_t add_counter(const char *stored, const char *increment);

// ---- The DNS list and resolver files (network/resolv.cpp). ----
// flag 0: IPv4 servers; 1: IPv4 and (with IPv6 on) IPv6 servers; 2: IPv6
// servers. User servers (`wan_dns`) first, then the learned ones.
std::vector<std::string> get_dns_list(int flag);

// ---- Calls into parts built elsewhere (weak no-ops in events_hooks.cpp
// until they are). ----
void launch_pppoe_link(int n);        // one multi-PPPoE connection
// The 6in4 tunnel (network/ipv6.cpp) on the WAN interface ifname: torn
// down (also the 6to4 and 6rd tunnels), set up from the settings.
void ipv6_tunnel_down(const char *ifname);
void ipv6_tunnel_up(const char *ifname);
// Non-zero when WAN link n is up (a PPP link: its link file exists).
int check_wan_link(int n);
