// Router facts and small helpers the packet-filter build relies on:
// interface lists, address and netmask parsing, whether the WAN is up,
// whether the router is a gateway, the kernel-setting sweep and an
// advisory file lock (platform/firewall_utils.cpp).
//
// The calls named after the firmware's own (getIfLists, isbridge, isvlan,
// getmask, get_single_ip, sv_valid_ipaddr, sv_valid_range, wanactive,
// has_gateway, sysctl_apply) are weak definitions, so another platform file
// giving a strong one with the same signature takes precedence.
#pragma once

#include <string>
#include <vector>

#include "platform/checks.h"

// Names of the router's network interfaces, blank-separated, sorted, without
// "lo" (from /sys/class/net; under the sandbox root in sandbox mode). The
// list is cut at a word boundary to fit size bytes. Returns buf.
char *getIfLists(char *buf, int size);
// Non-zero when name is a bridge (/sys/class/net/<name>/bridge exists).
int isbridge(const char *name);
// Non-zero when name is a VLAN interface (/proc/net/vlan/<name> exists).
int isvlan(const char *name);

// Prefix length of a dotted netmask; 0 when the text is not a contiguous
// netmask (netmask_prefix of platform/checks.h tells "0.0.0.0" from an
// invalid text).
int getmask(const char *netmask);
// Number idx (0..3) of a dotted address; 0 when it is missing.
int get_single_ip(const char *addr, int idx);
// is_ipv4 and is_number of platform/checks.h under the firmware's names.
int sv_valid_ipaddr(const char *text);
int sv_valid_range(const char *text, int lo, int hi);
// The last address of a range given as its first address and a second word:
// a full address is taken as it is, a number 0..255 replaces the first
// address's last number. "" when neither applies.
std::string get_complete_ip(const char *first, const char *second);

// Non-zero when the WAN is up with the given address: `wan_proto` is not
// "disabled" and the address is a valid address other than 0.0.0.0.
int wanactive(const char *wan_address);
// Positive when multicast from the WAN is to reach the LAN (IGMP accepted
// on the WAN, multicast forwarded): `block_multicast` matches 0
// (platform/firewall_chains_utils.cpp).
int doMultiCast(void);
// Non-zero when the router acts as a gateway (NAT between LAN and WAN):
// `wk_mode` is "gateway".
int has_gateway(void);

// The kernel-setting sweep: calls cb once per file of the network settings
// directories (core, ipv4, ipv4/conf/all, ipv6/conf/all, netfilter under
// /proc/sys/net) with the directory, its configuration key (the path under
// /proc/sys with '/' turned into '.'), the file name, nullptr and the
// cleanup flag (mode 1). Returns the number of settings walked.
using sysctl_callback = void (*)(const char *dir, const char *key, const char *name,
                                 const char *unused, int cleanup);
int sysctl_apply(int mode, sysctl_callback cb);
// The same calls as sysctl_apply(0, cb), in the same order, for the files
// whose key the store holds only: what a cb that passes over unset keys
// does, without listing the directories (the kernel's /proc/sys listings
// cost more than the rest of the sweep). Returns the number of calls.
int sysctl_apply_stored(sysctl_callback cb);

// Advisory whole-file lock (flock) on path, created when missing (mode 0600).
// Waits at most timeout_ms, polling; waited_ms (may be null) receives how
// long it waited. The open descriptor, or -1 when it timed out or the file
// could not be opened. The lock ends with release_file_lock or the process.
int take_file_lock(const char *path, int timeout_ms, int *waited_ms);
void release_file_lock(int fd);

// Entry names of a directory (no "." and ".."), sorted; empty when it cannot
// be read. The path resolves under the sandbox root.
std::vector<std::string> list_dir_entries(const std::string &path);

// The value after marker in text (up to the next '$' or the end), at most
// size - 1 characters, or def when the marker is missing; out always ends
// in NUL.
void find_match_pattern(char *out, size_t size, const char *text, const char *marker,
                        const char *def);
// The service catalogue of the access restrictions for rule k: definitions
// separated by "<&nbsp;>", each with the marked fields "$NAME:", "$PROT:" and
// "$PORT:" (a three-digit length, a colon and the value). Newly allocated
// (free it). The built-in catalogue, then the settings filter_services and
// filter_services_1.
char *get_filter_services(int k);

// The ipp2p option word of a peer-to-peer protocol name (any case), or
// nullptr for a name ipp2p does not know.
const char *ipp2p_option(const char *name);
