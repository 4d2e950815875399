// The IPv4 firewall build: the rule file, the values every rule builder
// shares, and the builders that start_firewall calls in a fixed order.
//
// start_firewall (firewall/firewall.cpp) computes the build values once,
// writes the rule file table by table (mangle, nat, filter) through the
// rule writers below, and loads it with one iptables-restore run.
// The writers stream the text into a temporary file that is renamed to
// /tmp/.ipt when it is complete, just before the load, so no reader ever
// sees half a rule set (the builder tests collect it in memory instead).
//
// Builders in other files of this directory fill their chains with the
// writers only; they must not run iptables themselves for IPv4 rules.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#define FW_PRINTF(f, a) __attribute__((format(printf, f, a)))

// ---- Build values, set by start_firewall before the first builder runs ----
struct FirewallValues {
  // Words written after "-j" wherever a rule drops, accepts or rejects
  // (plain targets, or the log chains when logging is on).
  std::string drop_target = "DROP";
  std::string accept_target = "ACCEPT";
  std::string reject_target = "REJECT --reject-with tcp-reset";
  int log_level = 0;     // above 0: logaccept, logdrop, logreject are declared
  int web_port = 80;     // LAN-side port of the router's web server
  std::string wanface;   // WAN interface name ("" when there is none)
  std::string wanaddr;   // WAN address (validated when the WAN is active)
  std::string lanface;   // lan_ifname
  std::string lan_prefix;  // "a.b.c." from lan_ipaddr, or "xxx.xxx.xxx."
  bool lan_prefix_valid = false;  // false: leave prefix-based rules out
  std::string iflist;    // the router's interfaces, blank-separated
  int block_flags = 0;   // bit 0 java, 1 activex, 2 cookie, 3 proxy
  bool dmz = false;      // DMZ host configured (and valid)
  bool remote_web = false, remote_ssh = false, remote_telnet = false;
  bool wan_active = false;
  std::string deferred;  // deferred forward rules (whole lines)
};
extern FirewallValues fw;
// Computes the build values from the settings (start_firewall does this
// before the first builder runs).
void firewall_build_values();

// ---- Rule writers (the rule file under construction) ----
// Each writer formats one rule; the prefix is written before it with one
// blank. Lines that carry a newline, a carriage return or any other control
// byte are refused (logged, left out): a value from the settings can never
// add a second rule. rule_line alone may hold several whole lines (headers,
// the deferred rules); it refuses control bytes other than newlines.
void rule_line(const char *fmt, ...) FW_PRINTF(1, 2);
void rule_prerouting(const char *fmt, ...) FW_PRINTF(1, 2);   // "-A PREROUTING"
void rule_postrouting(const char *fmt, ...) FW_PRINTF(1, 2);  // "-A POSTROUTING"
void rule_forward(const char *fmt, ...) FW_PRINTF(1, 2);      // "-A FORWARD"
void rule_input(const char *fmt, ...) FW_PRINTF(1, 2);        // "-A INPUT"
void rule_upnp(const char *fmt, ...) FW_PRINTF(1, 2);         // "-A upnp"
void rule_append(const char *fmt, ...) FW_PRINTF(1, 2);       // "-A" (chain in fmt)
void rule_ttl_postrouting(const char *fmt, ...) FW_PRINTF(1, 2);  // "-I POSTROUTING"
// The text written so far, and starting afresh (the builder tests do both).
const std::string &rule_text();
void rule_reset();
// start_firewall streams the text instead: from rule_stream_open on, the
// writers' lines go to a temporary file next to path through a small
// buffer, each piece of whole lines passed through filter first;
// rule_stream_close puts the file at path (true) or, on a write error,
// removes it (false). Open returns false when the file cannot be made.
bool rule_stream_open(const char *path, std::function<void(std::string &)> filter);
bool rule_stream_close();

// Appends one whole line (ending in one newline, nothing else below 0x20)
// to the deferred forward rules; anything else is refused and logged.
void defer_rule(const char *line);
// Writes the deferred forward rules into the rule file (when there are any)
// and empties them: the forward-chain builder calls this at its place.
void write_deferred_rules();

// ---- Value checks for everything taken from the settings ----
// Each returns true when the text may go into a rule as it is: the checks
// of platform/checks.h under the names the rule builders use.
bool fw_port_ok(const std::string &s);        // is_port
bool fw_port_range_ok(const std::string &s);  // is_port_range: "P" or "P:Q" with P <= Q
bool fw_addr_ok(const std::string &s);        // is_ipv4
bool fw_ifname_ok(const std::string &s);      // is_ifname
bool fw_proto_ok(const std::string &s);       // "tcp" or "udp"
// Logs one "entry left out" line under the tag "firewall".
void fw_skip(const char *what, const std::string &value);
// The lan prefix joined to host number h as "a.b.c.h", or "" (logged by
// the caller) when the prefix is invalid or h is not 1..254.
std::string lan_host(const std::string &h);

// ---- Shared helpers ----
// Non-zero when ifname is a network segment of its own (unbridged, or a
// bridge).
int is_lan_segment(const char *ifname);
// The firewall lock (/tmp/.fw_lock, flock): taken by firewall starts, stops
// and schedule changes. firewall_lock waits about 10 seconds at most (the
// wait is logged) and then goes on without the lock; firewall_unlock
// releases it (the process ending releases it too).
void firewall_lock();
void firewall_unlock();
// True while a firewall start, stop or schedule change holds the lock in
// this process (a QoS start run by the firewall start sees it).
bool firewall_lock_held();

// The match that the accepts of remote management, port forwards, UPnP
// mappings, one-to-one NAT and the DMZ carry: only connections that their
// DNAT translated reach the router's own port or the LAN host from the WAN
// (a host routing straight to the LAN address does not).
inline constexpr const char *kTranslatedOnly = "-m conntrack --ctstate DNAT";

// ---- Builders (called by start_firewall) ----
// nat table and the forward lines that go with it (firewall/nat.cpp).
void write_nat_prerouting(const char *wan, const char *wanaddr, const char *lan_prefix, int dmz,
                          int ssh_open, int telnet_open, int web_open, const char *iflist);
void write_nat_postrouting(const char *wan, const char *wanaddr, const char *iflist);
void write_dns_redirect(const char *wan, const char *iflist);
void write_forward_spec(const char *wan, const char *proto, const char *source,
                        const char *wanaddr, const char *ext_port, const char *int_addr,
                        const char *int_port, int disabled);
void write_forward_ip(int mode, const char *wan);
// The WAN address aliases (WAN:N) of the enabled forward_ip entries: the
// start's kernel preparation for the rules write_forward_ip builds.
void add_forward_ip_aliases(const char *wan);
void remove_forward_ip_aliases(const char *wan);
void write_port_triggers(const char *list);
// Splits first..last into CIDR blocks "a.b.c.d/n " (out holds 1024 bytes).
char *range_to_cidr(const char *first, const char *last, char *out);
// Dual access: the forwards also catch the second (physical) WAN link.
bool dual_access();

// Input chain and bridge rules (firewall/input.cpp).
void write_input_chain(const char *wan, const char *lan, const char *wanaddr, int ssh_open,
                       int telnet_open, int web_open, const char *iflist);
void write_bridge_rules(const char *wan, const char *chain, int with_forward);
// Forward chain (firewall/forward.cpp): FORWARD, lan2wan, the deferred
// rules (write_deferred_rules), schedules, groups, port triggers.
void write_forward_chain(const char *wan, const char *lan, const char *lan_prefix, int dmz,
                         int block_flags, const char *iflist);
// The WAN-side interfaces (WAN interface and physical WAN port) while the
// WAN is down; none when the WAN is disabled.
std::vector<std::string> wan_side_interfaces();
// NOTRACK in the raw table while the WAN is down, the WAN side exempt
// (firewall/conntrack.cpp).
void conntrack_notrack();
// Removes the NOTRACK rule again (the WAN is active); runs iptables only
// when this firewall installed the rule.
void conntrack_track_again();
// The rules of the log chains logaccept, logdrop and logreject, without
// "-A ", for either family: reject_with is the REJECT type of logreject
// ("tcp-reset", "icmp6-adm-prohibited"). firewall/firewall.cpp.
std::vector<std::string> log_chain_rules(const char *reject_with);
// IPv6 rule set (firewall/ipv6.cpp): the mangle table (the IPv6 marks,
// MSS clamping, hop limit) and the filter table, written whole to
// /tmp/.ip6t and loaded with one ip6tables-restore run, fail-closed like
// the IPv4 set; wan6 is the WAN interface name read afresh.
void write_ipv6_filter(const char *wan6);
// The IPv4 rules that go with the IPv6 tunnels (protocol 41 and the
// tunnel end's ICMP at the head of INPUT); start_firewall writes them into
// the IPv4 rule file when IPv6 is on.
void write_ipv6_tunnel_rules();

// True when the WAN interface is a VLAN whose traffic carries priority
// marks (wan_priority): the mangle tables of both families mark it.
bool wan_vlan_priority(const std::string &wan);
// True for the mobile WANs (wan_proto 3g, iphone, android), whose outgoing
// TTL and hop limit are set to 65.
bool wan_is_mobile();

// The schedule step of the time-of-day rules: fills lan2wan, writes
// /tmp/.rule and /tmp/crontab; non-zero when both files were created.
// And the access-restriction groups grp_k / advgrp_k. Weak placeholders
// (firewall/forward.cpp) write nothing until their builders land.
int write_schedule_step();
void write_access_groups(const char *lan_prefix);
// The address rules of grp_k (ifs: the rule's interfaces, none for all)
// and the rules of advgrp_k (firewall/access.cpp).
void write_ip_group(const char *lan_prefix, int k, const std::vector<std::string> &ifs,
                    const char *target);
void write_advanced_group(int k);
// One service definition of the access catalogue (get_filter_services:
// the built-in services, then filter_services and filter_services_1), and
// the definitions that read whole (firewall/access.cpp).
struct ServiceDef {
  std::string name, prot, port;
};
std::vector<ServiceDef> service_defs(int k);
// A protocol or service name as a layer7 match takes it.
bool proto_word(const std::string &s);

// The time-of-day state of rule k now: 0 not in force (or no schedule), 1
// always in force, 2 inside its window today (firewall/schedule.cpp).
struct LocalNow;
int tod_state(int k, const LocalNow &now);
// Field k of /tmp/.rule set to on; the number of fields before k that are
// 1, or -1 when the file cannot be read or written.
int update_rule_state(int on, int k);
// The jump from lan2wan to grp_k switched on or off in the running rules.
void set_group_active(int on, int k);

// Leaves out of a piece of a rule file (whole lines) the rules whose
// firmware extension (TRIGGER, webstr, layer7, ipp2p, the mac match's
// --mac-destination, IMQ) the running iptables lacks, each kind probed
// once; log() reports under tag how many of each kind were left out.
struct KindFilter {
  std::map<std::string, bool> supported;
  std::map<std::string, int> dropped;
  const char *tag = "firewall";
  void apply(std::string &text);
  // Whether one rule line stays: it does unless it uses a kind that the
  // running iptables lacks (each such use counted).
  bool keep(std::string_view line);
  void log() const;
};

// ---- Loading a rule set (firewall/firewall.cpp) ----
// One family's files and restore program. The text is written whole to
// file and loaded with one restore run (no separate check pass, on either
// backend). A refused load brings the previous set (copy in loaded) back
// at once, or the minimal safe set when none was in force.
struct RuleSetFiles {
  const char *restore;        // "iptables-restore", "ip6tables-restore"
  const char *file;           // the rule file
  const char *loaded;         // copy of the set in force
  const char *err;            // the restore program's messages
  const char *failsafe_file;  // the minimal safe set, as loaded
  std::string (*failsafe)();  // builds the minimal safe set
  const char *what;           // "rule", "IPv6 rule" (log lines)
};
extern const RuleSetFiles kIpv4RuleSet;
extern const RuleSetFiles kIpv6RuleSet;
// True when the set is in force afterwards.
bool load_rule_set(const RuleSetFiles &rs, const std::string &text);
// The same for a rule file already at rs.file (written false: it could not
// be written).
bool load_rule_file(const RuleSetFiles &rs, bool written);
// The seconds every iptables program waits for the xtables lock. Always
// give it as its own word after -w: the argument of -w is optional, and a
// word right after a bare -w may be taken for it.
inline constexpr const char *kXtablesWait = "10";

// Management from any source (remote_ip_any, remote_ip), else only from
// the IPv4 range in remote_ip.
bool management_from_any();
