// The LAN: bring-up of br0 with the board's ports, the LAN MAC address, the
// MAC addresses derived from the system MAC, the hosts file, and the
// configuration-driven bridges and their ports.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// ---- LAN (network/lan.cpp). ----
// Decides `lan_hwaddr` (the interface's own address when unset, else
// `et0macaddr`) and gives it to ifname. A missing or malformed address
// sets nothing.
void setup_lan_hwaddr(const char *ifname);
// Makes port a member of its bridge (getBridge), or, with `<port>_bridged`
// other than 1, gives it `<port>_ipaddr`/`<port>_netmask` of its own.
void attach_lan_interface(const char *port);
// The WAN and LAN MAC addresses derived from the system MAC, as text, into
// buf (at least 18 bytes). They return buf, or nullptr (buf "") when no
// valid address can be derived.
char *derive_wan_hwaddr(char *buf);
char *derive_lan_hwaddr(char *buf);
// The text of /tmp/hosts: localhost, the router's name (plain and with
// `lan_domain`), then each (name, address) of names qualified with
// `lan_domain`, as append_host_entry would add them one by one.
std::string hosts_text(const std::vector<std::pair<std::string, std::string>> &names);
// Rebuilds /tmp/hosts: hosts_text without further names.
void write_hosts();
// Writes /tmp/hosts whole (not when it already holds text).
void write_hosts_file(const std::string &text);
// Appends "ADDRESS<TAB>NAME" to /tmp/hosts unless NAME is already a word of
// the file; with with_domain 1 the name is qualified with `lan_domain`.
// Names that are not host names (letters, digits, '-', '.') and addresses
// that are not IP addresses are left out with a log line.
void append_host_entry(const char *name, const char *address, int with_domain);
// A valid host name for the hosts file: 1 to 99 letters, digits, '-' and
// '.', not beginning with '-' or '.'.
bool valid_hosts_name(std::string_view name);
// The board's LAN port list and default WAN port.
std::string lan_port_list();
std::string default_wan_port();

// ---- Bridges (network/bridges.cpp). ----
// The bridge of the first `bridgesif` entry whose interface is ifname,
// copied into buf (at least 256 bytes); nullptr when there is none.
char *find_interface_bridge(const char *ifname, char *buf);
// Spanning-tree mode of a bridge as text ("Off" when off): field 1 of its
// `bridges` entry, for the LAN bridge `lan_stp` (1 "STP", else "Off").
std::string getBridgeSTPType(const char *bridge);
// The same as br_set_stp_state takes it: 1 on, 0 off.
int getBridgeSTP(const char *bridge);
// Maximum age and forward delay in seconds (fields 5 and 4 of the bridge's
// `bridges` entry; 20 and 15 by default).
int getBridgeMaxAge(const char *bridge);
int getBridgeForwardDelay(const char *bridge);
// Applies fields 2 to 5 of a `bridgesif` entry (port priority, hairpin,
// port STP, path cost; each only when present) to port in bridge.
void apply_port_settings(const char *bridge, const char *port, const char *entry);
