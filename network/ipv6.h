// IPv6: the ipv6 service, the 6in4 tunnel, the DHCPv6 client (prefix
// delegation) and its event, router advertisements and the DHCPv6 server.
#pragma once

#include <string>
#include <vector>

#include "platform/conf_file.h"

inline constexpr const char *kDhcp6cConf = "/tmp/dhcp6c.conf";
inline constexpr const char *kDhcp6sConf = "/tmp/dhcp6s.conf";
inline constexpr const char *kRadvdConf = "/tmp/radvd.conf";
inline constexpr const char *kDhcp6cDuid = "/var/dhcp6c_duid";
inline constexpr const char *kDhcp6sDuid = "/var/dhcp6s_duid";

// The 12 bytes of a DUID file for a MAC address (length 10 in this
// machine's byte order, link-layer DUID type 3, hardware type 1, the
// address); "" when mac is not a MAC address.
std::string duid_file_bytes(const std::string &mac);

// The LAN interfaces that get parts of the delegated prefix: "br0" with
// dhcp6c_custom 0, else the words of dnsipv6_interfaces (interface names
// only).
std::vector<std::string> dhcp6c_prefix_interfaces();

// The DHCPv6 client's file for the WAN interface wan: the delegated prefix
// asked for and split over dhcp6c_prefix_interfaces(), the extra options
// of wan_proto dhcp_auth. script is the event program the client runs.
ConfFile build_dhcp6c_conf(const std::string &wan, const std::string &script);

// The router advertisement file for the LAN (wan names the 6to4 base
// interface); dns are the IPv6 servers advertised (RDNSS).
ConfFile build_radvd_conf(const std::string &wan, const std::vector<std::string> &dns);

// The DHCPv6 server's file: dns are the servers handed out (the router's
// LAN address when it answers DNS itself).
ConfFile build_dhcp6s_conf(const std::vector<std::string> &dns);

// addr with all but its first len bits cleared, in canonical form; "" when
// addr is not an IPv6 address.
std::string ipv6_prefix_of(const std::string &addr, int len);

// Stores value under key unless it is there already; a null value clears
// the key when it exists. 1 when the stored value changed.
int set_if_changed(const char *key, const char *value);
