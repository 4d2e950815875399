// WAN bring-up: the port preparation and the hand-over by protocol, the DHCP
// client launcher and the PPP option and secrets files.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/conf_file.h"

// Brings the WAN up in the protocol `wan_proto` names. status 0 at boot,
// 1 on a reconnection (no redial daemon, PPTP one-time set-up skipped).
void start_wan(int status);
// A PPTP or L2TP WAN port without DHCP: fixed address, server resolved and
// routed through <proto>_wan_gateway, stored in <proto>_server_ip.
void address_tunnel_port(const std::string &port, const char *proto);

// Starts udhcpc on ifname. pidfile nullptr: the main WAN client
// (/var/run/udhcpc.pid); script nullptr: /tmp/dhcpc.
void launch_dhcpc(const char *ifname, const char *pidfile, const char *script);
// The argument vector launch_dhcpc starts (main: the main WAN client).
std::vector<std::string> udhcpc_argv(const std::string &ifname, const std::string &pidfile,
                                     const std::string &script, bool main_client);

// Marks and classifies the traffic of a prioritised VLAN uplink (egress
// priority map, mangle marks for both families): the DHCP clients of the
// WAN run it with wan_priority 1 on a VLAN.
void prioritise_vlan(const std::string &ifname);

// Normalises `wan_mtu` (and `mtu_enable`) for the protocol.
void normalise_wan_mtu(const std::string &proto);

// ---- PPP files ----
// The event program our daemons' hooks lead to.
std::string event_program_path();
// A value fit for a pppd option or secrets file: no newline or other control
// character.
bool ppp_value_ok(std::string_view value);
// value as one pppd word in single quotes ('\\' and '\'' escaped).
std::string ppp_quote(std::string_view value);
// value as one word of a secrets file in double quotes ('\\' and '"' escaped).
std::string ppp_secret_quote(std::string_view value);
// `ppp_mppe` holds only pppd's MPPE option words.
bool ppp_mppe_ok(std::string_view value);
// Checks the credentials (and, for pppoe, the PPPoE service and host-uniq
// words) before a PPP start; logs and returns false when one holds a control
// character (the PPP start is then skipped).
bool ppp_settings_ok(const std::string &user, const std::string &pass, bool pppoe);
// /tmp/ppp, mode 0700 even when it exists (a link in its place is replaced).
int make_ppp_dir();
// /tmp/ppp/ip-up and /tmp/ppp/ip-down to the event program.
void link_ppp_hooks();
// Writes a mode-0600 file under /tmp/ppp whole (temporary file, rename).
int write_ppp_file(const std::string &path, const ConfFile &file);
// /tmp/ppp/pap-secrets and /tmp/ppp/chap-secrets (0600); 0, or -1 after a
// perror naming the file that failed.
int write_ppp_secrets(const std::string &user, const std::string &pass);
// The PPPoE option file. dual: the dual-access form (no demand lines, no
// "connect true", "ipv6 ," for IPv6).
ConfFile pppoe_options(const std::string &nic, const std::string &user, const std::string &pass,
                       bool dual);
// The VDSL VLANs and IPTV client; returns the PPPoE interface ("nic-" line).
std::string prepare_pppoe_nic(const std::string &port, bool dual);
// Brings ifname (a demand link) up and stores its addresses in the keys
// addr_key, mask_key ("255.255.255.255") and gw_key.
void wait_demand_link(const char *ifname, const char *addr_key, const char *mask_key,
                      const char *gw_key);
// After pppd's start on ppp0: a demand link is waited for and completed (and
// dialled at once when `action_service` is action); any other gets the
// redial daemon, unless status is 1 (a reconnection).
void demand_or_redial(int status, const char *action);
// Truncates to at most 79 characters, as the credentials are held.
std::string ppp_credential(const char *key);

// ---- Calls into other parts of the WAN (wan_done.cpp, ppp_links.cpp,
// ppp_dial.cpp, wan_3g.cpp, resolv.cpp). ----
void start_wan_done(const char *ifname);
void write_pptp_options(const char *server, const char *user);
void launch_l2tp(int status);
// Tells a running xl2tpd to dial the LAC named lac (through its control
// pipe; bounded).
void l2tp_dial(const std::string &lac);
void launch_pppoe_dual(int status);
// The heartbeat login client (bpalogin); redial 1 starts no redial daemon.
void launch_heartbeat(int redial);
// The heartbeat login server for hb_server_ip and wan_get_domain: the
// server and the domain ("" without one).
std::pair<std::string, std::string> heartbeat_server();
// The redial period the redial daemon gets: ppp_redialperiod, or 30 when it
// is not a positive number.
int redial_period();
// The mobile-broadband branch of start_wan.
void start_wan_3g(int status);
// The option file of a mobile-broadband PPP dial-up: dial the dial string,
// data the data port.
ConfFile modem_ppp_options(const std::string &dial, const std::string &data,
                           const std::string &user, const std::string &pass);
// The dial string for a dial mode (the "wan_dial" setting as an integer).
const char *modem_dial_string(int mode);
void dns_to_resolv(void);
void set_host_domain_name(void);
// The configured DNS servers.
std::vector<std::string> wan_dns_servers(void);
// Resolves name to a dotted address in buf; the buffer is left "" on failure.
char *getIPFromName(const char *name, char *buf, size_t size);
