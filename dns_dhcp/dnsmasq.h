// The DNS forwarder and DHCP server (dnsmasq): its configuration file,
// written whole from the settings, checked by the daemon's own parser before
// it replaces the running one, and the daemon's start.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The live configuration and its files.
inline constexpr const char *DNSMASQ_CONF = "/tmp/dnsmasq.conf";
inline constexpr const char *DNSMASQ_CONF_NEW = "/tmp/dnsmasq.conf.new";
inline constexpr const char *DNSMASQ_CHECK_OUT = "/tmp/dnsmasq.conf.check";
inline constexpr const char *DNSMASQ_RESOLV = "/tmp/resolv.dnsmasq";
inline constexpr const char *DNSMASQ_HOSTS = "/tmp/hosts";
inline constexpr const char *DNSMASQ_LEASE_SCRIPT = "/etc/lease_update.sh";
inline constexpr const char *DNSMASQ_SPECIAL_USE = "/etc/rfc6761.conf";

// True when dnsmasq serves the LAN interface: the DHCP forwarder is off, or
// DNSCrypt keeps the DNS server on the LAN.
bool dnsmasq_serves_lan();
// True when dnsmasq is the LAN's DHCP server: no client-bridge interface,
// lan_proto "dhcp" and the DHCP forwarder off.
bool lan_dhcp_served();

// Field 0..4 of the index-th entry of `mdhcpd` (interface, "On"/"Off"/"fwd",
// first host number, address count, lease minutes; field 4 defaults to
// "3660") into buffer (size bytes, 128 holds any field); "" when there is
// no such entry. Returns buffer.
inline constexpr size_t MDHCPD_FIELD_SIZE = 128;
char *get_mdhcpd_field(int field, int index, char *buffer, size_t size = MDHCPD_FIELD_SIZE);

// What one start writes: the file text, the static lease names for the
// hosts file, and the dnsmasq_lease_<address> keys to drop.
struct DnsmasqConfig {
  std::string text;
  std::vector<std::pair<std::string, std::string>> hosts;  // (name, address)
  std::vector<std::string> stale_lease_keys;
};

// Builds the configuration from the settings. leases_changed: static_leases
// differ from the previous start; flash_leases: /jffs/dnsmasq.leases is used.
// Values that are not of their kind are left out with a log line.
DnsmasqConfig build_dnsmasq_config(bool leases_changed, bool flash_leases);

// From dnsmasq's --test output for the file path holding text: "line N:
// TEXT" for the line of that file it rejected, else its first message line.
std::string dnsmasq_rejected_line(std::string_view output, std::string_view text,
                                  std::string_view path);

// The names of a compiled-in name table (data/NAME.txt): one per line,
// '#' comments and blank lines skipped, only valid domain names kept.
std::vector<std::string> dns_name_table(const char *name);

// The checks of platform/checks.h under the names the file's builder uses.
bool dns_valid_ipv4(std::string_view s);         // is_ipv4
bool dns_valid_ipv6(std::string_view s);         // is_ipv6
bool dns_valid_netmask(std::string_view s);      // is_netmask, prefix 1..32
bool dns_valid_domain(std::string_view s);       // is_domain
bool dns_valid_mac(std::string_view s);          // is_mac
bool dns_valid_number(std::string_view s);       // is_decimal, at most 9 digits
bool dns_valid_conf_ifname(std::string_view s);  // is_ifname
