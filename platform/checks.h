// The value checks: one answer for every kind of value the router takes from
// settings, the command line, a DHCP server or a PPP peer before it goes
// into a file, a command or the store.
//
// Shared rules, decided once for all callers:
//  - a number never has a leading zero ("0" itself excepted): many tools
//    read "010" as octal, so "192.168.001.1", "255.255.255.000" and port
//    "080" are refused everywhere;
//  - nothing but the characters of the kind: no blank, no sign, no NUL
//    (a NUL inside a string_view would end the text a C call sees), no
//    trailing dot, and a length bound for every kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// ---- Numbers. ----
// Decimal digits only, 1 to max_digits of them, no leading zero.
bool is_decimal(std::string_view s, size_t max_digits);
// A decimal number (as is_decimal, at most 18 digits) from lo to hi.
bool is_number(std::string_view s, long long lo, long long hi);
// The value of a number is_number accepts; nullopt otherwise.
std::optional<long long> parse_number(std::string_view s, long long lo, long long hi);

// ---- IPv4 and IPv6 addresses, netmasks, prefixes, ranges. ----
// Four decimal numbers 0..255 joined by dots, each as is_decimal(3).
bool is_ipv4(std::string_view s);
// The address in host byte order.
std::optional<uint32_t> parse_ipv4(std::string_view s);
// The dotted form of an address in host byte order.
std::string ipv4_text(uint32_t host_order);
// An IPv6 address in any form inet_pton takes (groups are hexadecimal, so
// leading zeros in them are fine; an embedded IPv4 tail follows is_ipv4).
bool is_ipv6(std::string_view s);
bool is_ip(std::string_view s);  // either kind
// A dotted netmask: an address whose ones are contiguous ("0.0.0.0" and
// "255.255.255.255" included).
bool is_netmask(std::string_view s);
// The prefix length of a netmask; -1 when is_netmask refuses it.
int netmask_prefix(std::string_view mask);
// The netmask of a prefix length (clamped to 0..32).
std::string prefix_netmask(int prefix);
// A prefix length 0..max ("24" for IPv4 with max 32, 0..128 for IPv6).
bool is_prefix_len(std::string_view s, int max);
// An IPv4 address, optionally followed by "/" and a prefix length 0..32.
bool is_ipv4_cidr(std::string_view s);
// Two IPv4 addresses with first <= last.
bool is_ipv4_range(std::string_view first, std::string_view last);

// ---- Ports. ----
bool is_port(std::string_view s);  // 1..65535
// A port, or two ports joined by sep with the first <= the second.
bool is_port_range(std::string_view s, char sep = ':');

// ---- Names. ----
// An interface name: 1 to 15 letters, digits, '.', '_', ':' and '-', not
// starting with '-' (it would read as an option), not "." or "..".
bool is_ifname(std::string_view s);
// A MAC address: six pairs of hex digits separated all by ':' or all by '-'.
bool is_mac(std::string_view s);
// A domain or host name: labels of 1 to 63 letters, digits and '-' (not at a
// label's start or end) joined by single dots, 253 characters at most, no
// trailing dot.
bool is_domain(std::string_view s);
// A host name: a single label of is_domain.
bool is_hostname(std::string_view s);

// ---- Text. ----
// Longest value a configuration line takes by default.
inline constexpr size_t kConfTextMax = 1024;
// Text safe for one configuration line: no control byte (below 0x20, or
// 0x7f; tab and newline included) and at most max bytes.
bool is_conf_text(std::string_view s, size_t max = kConfTextMax);

// ---- Password hashes. ----
// A crypt(3) text that can stand in an account file's password field: the
// "$ID$[PARAMS$]SALT$HASH" forms (ID "1", "5", "6", "2a"/"2b"/"2y", "y")
// with a non-empty hash, or a 13-character DES text; only the characters
// of those forms ("./0-9A-Za-z", '$' and, in parameters, '=' and ','),
// at most 128. Empty texts, ':' and newlines are refused.
bool is_crypt_hash(std::string_view s);
