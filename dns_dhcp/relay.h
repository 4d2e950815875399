// The DHCP forwarder (a relay to an upstream DHCP server) and the IGMP
// proxy that passes WAN multicast to the LAN.
#pragma once

#include <string>

#include "platform/conf_file.h"

inline constexpr const char *kDhcpFwdConf = "/tmp/dhcp-fwd/dhcp-fwd.conf";
inline constexpr const char *kIgmpProxyConf = "/tmp/igmpproxy.conf";

// The forwarder's file from the settings: the fixed head, the client-side
// interfaces (the LAN when the forwarder is on, then the additional DHCP
// interfaces marked "fwd"), the server-side interface (none when
// server_if is empty), the agent names and the upstream server. Interface
// names that fail is_ifname and a server that is not an IPv4 address are
// left out.
ConfFile build_dhcpfwd_conf(const std::string &server_if);

// The server-side interface the forwarder relays to, from the WAN settings.
std::string dhcpfwd_server_if();

// The proxy's file for the WAN interface wan; downstreams is set to the
// number of downstream lines written.
ConfFile build_igmpproxy_conf(const std::string &wan, int &downstreams);
