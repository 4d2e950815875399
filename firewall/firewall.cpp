// The firewall service: start_firewall rebuilds the whole IPv4 rule set
// from the settings and loads it with one iptables-restore run;
// stop_firewall puts the minimal safe set in its place. Also the firewall
// lock, the module load and the kernel-setting sweep.
//
// Loading fails closed (load_rule_set, shared with the IPv6 filter). The
// rule file is loaded with one restore run on either backend; no separate
// check pass runs first, since a load that the restore program refuses is
// undone at once: the tables of the file that it already replaced (both
// backends commit table by table) are put back by loading the previous
// file again, and when no rule set was in force the minimal safe one is
// loaded instead: nothing new from the WAN reaches the router or the LAN,
// the LAN keeps reaching the router. A refused table itself is never
// replaced, so the filter table is never open while this happens.
// /tmp/.ipt.loaded is a copy of the file in force.
//
// stop_firewall does not flush the tables (that would leave them open
// until the next start): it loads the minimal safe set in one restore run.
// A restart (stop, then start) therefore only ever passes through the safe
// set, and a restart killed between its two steps leaves the safe set.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "firewall/firewall.h"
#include "platform/firewall_utils.h"
#include "platform/nvram.h"
#include "platform/sandbox.h"
#include "platform/utils.h"
#include "service/ops.h"

// The user's script hooks (custom-script runner); absent until linked in.
void run_custom_scripts(const char *pattern) __attribute__((weak));
void write_nvram_script(const char *key) __attribute__((weak));

namespace {

constexpr const char *kLoadedFile = "/tmp/.ipt.loaded";
constexpr const char *kLockFile = "/tmp/.fw_lock";
constexpr int kLockWaitMs = 10000;
constexpr int kRestoreTimeout = 60;  // seconds, for one iptables-restore run

int g_lock_fd = -1;
int g_lock_depth = 0;

std::string get(const char *key) { return nvram_safe_get(key); }

void run_scripts(const char *suffix) {
  if (run_custom_scripts) run_custom_scripts(suffix);
}

// ---- Matches and targets of the firmware's own kernel ----
// Rules using an extension that the running iptables lacks are left out,
// so that the rest of the rule set still loads. Each kind is probed once,
// only when the rule set uses it, by checking a one-rule sample with
// iptables-restore --test. In sandbox mode the simulated iptables has the
// kinds listed in .sandbox/xtables (none by default).
struct FirmwareKind {
  const char *name;
  const char *needle;  // how a rule line uses it
  const char *sample;  // a rule file with one rule that uses it
};

bool probe_kind(const FirmwareKind &k);

const FirmwareKind kFirmwareKinds[] = {
    {"TRIGGER", "-j TRIGGER",
     "*nat\n:PREROUTING ACCEPT [0:0]\n-A PREROUTING -d 192.0.2.1 -j TRIGGER --trigger-type "
     "dnat\nCOMMIT\n"},
    {"webstr", "-m webstr",
     "*filter\n:FORWARD ACCEPT [0:0]\n-A FORWARD -p tcp -m webstr --content 1 -j DROP\nCOMMIT\n"},
    {"layer7", "-m layer7",
     "*filter\n:FORWARD ACCEPT [0:0]\n-A FORWARD -m layer7 --l7proto http -j DROP\nCOMMIT\n"},
    {"ipp2p", "-m ipp2p",
     "*filter\n:FORWARD ACCEPT [0:0]\n-A FORWARD -m ipp2p --edk -j DROP\nCOMMIT\n"},
    // The mac match of the firmware also matches destination addresses;
    // the mainline one knows only --mac-source.
    {"mac-destination", "--mac-destination",
     "*filter\n:FORWARD ACCEPT [0:0]\n-A FORWARD -m mac --mac-destination 02:00:00:00:00:01 -j "
     "DROP\nCOMMIT\n"},
    {"IMQ", "-j IMQ",
     "*mangle\n:PREROUTING ACCEPT [0:0]\n-A PREROUTING -j IMQ --todev 0\nCOMMIT\n"},
};

// Probe results are kept for the boot in kProbeCache ("NAME 0|1" lines):
// the extensions of the running iptables do not change while it runs.
constexpr const char *kProbeCache = "/tmp/.ipt.xtables";

bool kind_supported(const FirmwareKind &k) {
  if (sandbox_mode()) return sandbox_listed("xtables", k.name);
  std::string cache = read_file(kProbeCache).value_or("");
  for (const auto &line : split_words(cache, "\n")) {
    auto w = split_words(line);
    if (w.size() == 2 && w[0] == k.name) return w[1] == "1";
  }
  bool ok = probe_kind(k);
  write_file_atomic(kProbeCache, cache + k.name + (ok ? " 1\n" : " 0\n"), 0644);
  return ok;
}

bool probe_kind(const FirmwareKind &k) {
  std::string probe = std::string("/tmp/.ipt.probe.") + k.name;
  if (write_file_atomic(probe, k.sample, 0600) != 0) return false;
  const char *argv[] = {"iptables-restore", "-w", kXtablesWait, "--test", probe.c_str(), nullptr};
  int rc = _evalpid(argv, "/dev/null", 30, nullptr);
  remove_file(probe);
  return rc == 0;
}

bool line_uses(std::string_view line, const char *needle) {
  size_t pos = line.find(needle);
  if (pos == std::string::npos) return false;
  size_t end = pos + strlen(needle);
  return end == line.size() || line[end] == ' ';
}

}  // namespace

void KindFilter::apply(std::string &text) {
  // Most rule sets use none of these kinds: one search of the piece per
  // kind finds the lines that may use one, and only those are looked at.
  std::vector<size_t> lines;  // where each such line starts
  for (const auto &k : kFirmwareKinds) {
    const size_t n = strlen(k.needle);
    const char *from = text.data(), *end = text.data() + text.size();
    while (const void *hit = memmem(from, size_t(end - from), k.needle, n)) {
      const char *at = static_cast<const char *>(hit);
      size_t pos = size_t(at - text.data());
      size_t nl = pos ? text.rfind('\n', pos - 1) : std::string::npos;
      lines.push_back(nl == std::string::npos ? 0 : nl + 1);
      from = at + n;
    }
  }
  if (lines.empty()) return;
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  std::string out;
  out.reserve(text.size());
  size_t kept_from = 0;
  for (size_t start : lines) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    if (!keep(std::string_view(text.data() + start, end - start))) {
      out.append(text, kept_from, start - kept_from);
      kept_from = end;
    }
  }
  if (kept_from == 0) return;
  out.append(text, kept_from, std::string::npos);
  text.swap(out);
}

bool KindFilter::keep(std::string_view line) {
  bool keep = true;
  if (line.size() > 1 && line[0] == '-') {
    for (const auto &k : kFirmwareKinds) {
      if (!line_uses(line, k.needle)) continue;
      auto it = supported.find(k.name);
      if (it == supported.end()) it = supported.emplace(k.name, kind_supported(k)).first;
      if (!it->second) {
        keep = false;
        dropped[k.name]++;
      }
    }
  }
  return keep;
}

void KindFilter::log() const {
  for (const auto &[name, count] : dropped)
    ost_loginfo(tag, "iptables lacks %s: %d rule%s using it left out", name.c_str(), count,
                count == 1 ? "" : "s");
}

namespace {

// ---- Loading ----

// One load of the file by the restore program, its messages in rs.err;
// the exit status.
int restore(const RuleSetFiles &rs, const char *file) {
  const char *argv[] = {rs.restore, "-w", kXtablesWait, file, nullptr};
  remove_file(rs.err);
  return _evalpid(argv, rs.err, kRestoreTimeout, nullptr);
}

// Logs a failed load: the restore program's message and the line
// it names ("Error occurred at line: N").
void log_restore_error(const RuleSetFiles &rs, const char *what, int rc, const std::string &file) {
  std::string err = read_file(rs.err).value_or("");
  while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
  for (char &c : err)
    if (c == '\n') c = ' ';
  ost_loginfo("firewall", "%s failed (status %d): %s", what, rc, err.c_str());
  // "Error occurred at line: N" (parse errors) or "line N failed" (the
  // kernel refused a rule).
  int n = 0;
  size_t at = err.find("line: ");
  if (at != std::string::npos) {
    n = atoi(err.c_str() + at + 6);
  } else if ((at = err.find(": line ")) != std::string::npos) {
    n = atoi(err.c_str() + at + 7);
  }
  if (n <= 0) return;
  std::string text = read_file(file).value_or("");
  int cur = 1;
  size_t s = 0;
  while (cur < n && s < text.size()) {
    size_t nl = text.find('\n', s);
    if (nl == std::string::npos) break;
    s = nl + 1;
    ++cur;
  }
  if (cur == n && s < text.size())
    ost_loginfo("firewall", "offending line %d: %s", n,
                text.substr(s, text.find('\n', s) - s).c_str());
}

// The minimal safe rule set: nothing new from outside reaches the router or
// the LAN; loopback, established traffic and the LAN reach the router, the
// LAN reaches itself. The router's other segments keep reaching it too
// (isolated ones only for addresses and names), so that a stopped WAN
// leaves them their DHCP and DNS. Nothing is forwarded or translated anew.
std::string failsafe_rules() {
  std::string lan = get("lan_ifname");
  std::string t =
      "*mangle\n:PREROUTING ACCEPT [0:0]\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n"
      ":OUTPUT ACCEPT [0:0]\n:POSTROUTING ACCEPT [0:0]\nCOMMIT\n"
      "*nat\n:PREROUTING ACCEPT [0:0]\n:INPUT ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n"
      ":POSTROUTING ACCEPT [0:0]\nCOMMIT\n"
      "*filter\n:INPUT DROP [0:0]\n:FORWARD DROP [0:0]\n:OUTPUT ACCEPT [0:0]\n"
      "-A INPUT -i lo -j ACCEPT\n"
      "-A INPUT -m state --state RELATED,ESTABLISHED -j ACCEPT\n"
      "-A FORWARD -m state --state RELATED,ESTABLISHED -j ACCEPT\n";
  if (fw_ifname_ok(lan)) {
    t += "-A INPUT -i " + lan + " -j ACCEPT\n";
    t += "-A FORWARD -i " + lan + " -o " + lan + " -j ACCEPT\n";
  }
  char iflist[256];
  getIfLists(iflist, sizeof iflist);
  const auto wan_side = wan_side_interfaces();
  for (const auto &word : split_words(iflist)) {
    if (word == lan || !fw_ifname_ok(word)) continue;
    bool wan = false;
    for (const auto &w : wan_side) wan = wan || w == word;
    if (wan) continue;
    if (nvram_nmatch("1", "%s_isolation", word.c_str())) {
      for (const char *m : {"-p udp --dport 67", "-p udp --dport 53", "-p tcp --dport 53"})
        t += "-A INPUT -i " + word + " " + m + " -j ACCEPT\n";
    } else if (is_lan_segment(word.c_str())) {
      t += "-A INPUT -i " + word + " -j ACCEPT\n";
    }
  }
  t += "COMMIT\n";
  return t;
}

// Loads the minimal safe set of the family; true when it is in force.
bool load_safe_set(const RuleSetFiles &rs, const char *why) {
  write_file_atomic(rs.failsafe_file, rs.failsafe(), 0644);
  int rc = restore(rs, rs.failsafe_file);
  if (rc != 0) {
    log_restore_error(rs, format("loading the minimal safe %s set", rs.what).c_str(), rc,
                      rs.failsafe_file);
    return false;
  }
  ost_loginfo("firewall", "%s: minimal safe %s set loaded", why, rs.what);
  remove_file(rs.loaded);
  return true;
}

// After a refused load: the previous set again, or the safe one when none
// was in force (or the previous one is refused now as well).
void load_previous_set(const RuleSetFiles &rs) {
  if (f_exists(rs.loaded) && restore(rs, rs.loaded) == 0) {
    ost_loginfo("firewall", "the previous %s set was loaded again", rs.what);
    return;
  }
  load_safe_set(rs, format("no %s set in force", rs.what).c_str());
}

}  // namespace

const RuleSetFiles kIpv4RuleSet = {"iptables-restore", "/tmp/.ipt",          kLoadedFile,
                                   "/tmp/.ipt.err",    "/tmp/.ipt.failsafe", failsafe_rules,
                                   "rule"};

bool load_rule_set(const RuleSetFiles &rs, const std::string &text) {
  return load_rule_file(rs, write_file_atomic(rs.file, text, 0644) == 0);
}

bool load_rule_file(const RuleSetFiles &rs, bool written) {
  if (!written) {
    ost_loginfo("firewall", "cannot write %s", rs.file);
    if (!f_exists(rs.loaded)) load_safe_set(rs, format("no %s set in force", rs.what).c_str());
    return false;
  }
  int rc = restore(rs, rs.file);
  if (rc != 0) {
    log_restore_error(rs, format("loading the %s file", rs.what).c_str(), rc, rs.file);
    load_previous_set(rs);
    return false;
  }
  copy_file_atomic(rs.file, rs.loaded, 0644);
  return true;
}

namespace {

// ---- The build values ----

int positive(const char *key, int def) {
  int v = atoi(nvram_safe_get(key));
  return v > 0 && v <= 65535 ? v : def;
}

// A management flag: enabled and its WAN port a valid port.
bool remote_flag(const char *enable, const char *portkey, const char *daemon) {
  if (!nvram_matchi(enable, 1)) return false;
  if (daemon && !nvram_matchi(daemon, 1)) return false;
  std::string port = get(portkey);
  if (port.empty() || port == "0") return false;
  if (!fw_port_ok(port)) {
    fw_skip(portkey, port);
    return false;
  }
  return true;
}

void write_kernel_settings() {
  static const char *const kSettings[][2] = {
      {"core/netdev_max_backlog", "2048"},
      {"ipv4/tcp_fin_timeout", "40"},
      {"ipv4/tcp_keepalive_intvl", "30"},
      {"ipv4/tcp_keepalive_probes", "5"},
      {"ipv4/tcp_keepalive_time", "120"},
      {"ipv4/tcp_retries2", "5"},
      {"ipv4/tcp_syn_retries", "3"},
      {"ipv4/tcp_synack_retries", "3"},
      {"ipv4/tcp_tw_recycle", "0"},
      {"ipv4/tcp_tw_reuse", "1"},
      {"ipv4/icmp_ignore_bogus_error_responses", "1"},
      {"ipv4/icmp_echo_ignore_broadcasts", "1"},
      {"ipv4/tcp_rfc1337", "1"},
      {"ipv4/tcp_syncookies", "1"},
      {"netfilter/nf_conntrack_checksum", "0"},
      {"ipv4/conf/default/arp_ignore", "1"},
      {"ipv4/conf/all/arp_ignore", "1"},
  };
  for (const auto &s : kSettings) {
    std::string key = std::string("net.") + s[0];
    for (char &ch : key)
      if (ch == '/') ch = '.';
    writeprocsysnet(s[0], nvram_default_get(key.c_str(), s[1]));
  }
}

}  // namespace

bool wan_vlan_priority(const std::string &wan) {
  return nvram_matchi("wan_priority", 1) && !wan.empty() && isvlan(wan.c_str());
}

bool wan_is_mobile() {
  std::string proto = get("wan_proto");
  return proto == "iphone" || proto == "android" || proto == "3g";
}

namespace {

// The kernel's side of the mangle table: the egress priority map of a
// prioritised WAN VLAN and the modules of the targets the table uses.
void prepare_mangle() {
  const std::string &wan = fw.wanface;
  if (wan_vlan_priority(wan)) {
    eval_va("vconfig", "set_egress_map", wan.c_str(), "0", "6", nullptr);
    eval_va("vconfig", "set_egress_map", wan.c_str(), "1", "0", nullptr);
    insmod("nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter "
           "ip6table_mangle xt_DSCP xt_CLASSIFY");
  }
  if (nvram_matchi("filter_tos", 1)) insmod("xt_DSCP");
  if (wan_is_mobile() && !wan.empty()) insmod("xt_HL");
}

void write_mangle() {
  const std::string &wan = fw.wanface;
  rule_line("*mangle\n:PREROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]");
  bool vlan_prio = wan_vlan_priority(wan);
  if (vlan_prio) {
    rule_prerouting("-i %s -j MARK --set-mark 0x100000", wan.c_str());
    rule_postrouting("-o %s -j MARK --set-mark 0x100000", wan.c_str());
    rule_postrouting("-m mark --mark 0x100000 -j CLASSIFY --set-class 0:1");
    rule_postrouting("-o %s -p udp --dport 67 -j CLASSIFY --set-class 0:0", wan.c_str());
    // The IPv6 marks go into the IPv6 rule file (write_ipv6_filter).
  }
  if (nvram_matchi("filter_tos", 1)) {
    if (!vlan_prio && !wan.empty()) {
      rule_prerouting("-i %s -j MARK --set-mark 0x100000", wan.c_str());
      rule_postrouting("-o %s -j MARK --set-mark 0x100000", wan.c_str());
    }
    rule_postrouting("-m mark --mark 0x100000 -j TOS --set-tos 0x00");
  }
  rule_forward("-p tcp --tcp-flags SYN,RST SYN -j TCPMSS --clamp-mss-to-pmtu");
  if (wan_is_mobile() && !wan.empty()) rule_ttl_postrouting("-o %s -j TTL --ttl-set 65", wan.c_str());
  rule_line("COMMIT");
}

void write_filter_header() {
  rule_line("*filter\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n");
  if (fw.log_level > 0) rule_line(":logaccept - [0:0]\n:logdrop - [0:0]\n:logreject - [0:0]\n");
  rule_line(":trigger_out - [0:0]\n:upnp - [0:0]\n:lan2wan - [0:0]");
  for (int i = 1; i <= 20; ++i) rule_line(":grp_%d - [0:0]\n:advgrp_%d - [0:0]", i, i);
  if (nvram_matchi("limit_telnet", 1) || nvram_matchi("limit_pptp", 1) ||
      nvram_matchi("limit_ssh", 1) || nvram_matchi("limit_ftp", 1)) {
    rule_line(":logbrute - [0:0]");
    rule_append("logbrute -m recent --set --name BRUTEFORCE --rsource");
    rule_append("logbrute -m recent ! --update --seconds 60 --hitcount 4 --name BRUTEFORCE "
                "--rsource -j RETURN");
    rule_append("logbrute -m limit --limit 1/min --limit-burst 1 -j RETURN");
    if (nvram_matchi("log_enable", 1) && nvram_matchi("log_dropped", 1))
      rule_append("logbrute -j LOG --log-prefix \"[DROP BRUTEFORCE] : \" --log-tcp-options "
                  "--log-ip-options");
    rule_append("logbrute -j DROP");
  }
}

// Remote management reaches the router only through its translation: a
// connection from the WAN to a management port that the management DNAT
// did not translate (a host routing straight to the LAN address) is
// dropped before any accept of the input chain.
void write_management_guard() {
  const std::string &wan = fw.wanface;
  if (wan.empty()) return;
  std::vector<std::string> ports;
  if (fw.remote_web) ports.push_back(std::to_string(fw.web_port));
  if (fw.remote_ssh && fw_port_ok(get("sshd_port"))) ports.push_back(get("sshd_port"));
  if (fw.remote_telnet) ports.push_back("23");
  for (const auto &p : ports)
    rule_input("-i %s -p tcp --dport %s -m conntrack ! --ctstate DNAT -j %s", wan.c_str(),
               p.c_str(), fw.drop_target.c_str());
}

// Filter off, or no gateway: the management ports that are not open for
// remote access are still dropped on the WAN interface.
void write_management_drops() {
  const char *wan = fw.wanface.c_str();
  const char *drop = fw.drop_target.c_str();
  if (!fw.remote_web) {
    std::string port = get("http_wanport");
    if (fw_port_ok(port))
      rule_input("-p tcp -i %s --dport %s -j %s", wan, port.c_str(), drop);
    else if (!port.empty() && port != "0")
      fw_skip("drop of the remote web port (http_wanport)", port);
    for (const char *p : {"80", "443", "69"}) rule_input("-p tcp -i %s --dport %s -j %s", wan, p, drop);
  }
  if (!fw.remote_ssh) {
    std::string port = get("sshd_port");
    if (fw_port_ok(port))
      rule_input("-i %s -p tcp --dport %s -j %s", wan, port.c_str(), drop);
    else if (!port.empty() && port != "0")
      fw_skip("drop of the ssh port (sshd_port)", port);
  }
  if (!fw.remote_telnet) rule_input("-p tcp -i %s --dport 23 -j %s", wan, drop);
}

// The WAN-side interfaces while the WAN is down: the WAN interface and the
// physical WAN port.
}  // namespace

std::vector<std::string> wan_side_interfaces() {
  std::vector<std::string> out;
  if (nvram_match("wan_proto", "disabled")) return out;
  for (const std::string &w : {safe_get_wan_face(), get("wan_ifname")}) {
    if (w.empty() || !fw_ifname_ok(w) || w == get("lan_ifname")) continue;
    bool seen = false;
    for (const auto &o : out) seen = seen || o == w;
    if (!seen) out.push_back(w);
  }
  return out;
}

namespace {

void write_wan_down_filter() {
  std::string wan = safe_get_wan_face();
  for (const auto &word : split_words(fw.iflist)) {
    if (word == wan || word == fw.lanface || !fw_ifname_ok(word)) continue;
    if (nvram_nmatch("1", "%s_isolation", word.c_str())) {
      rule_input("-i %s -p udp --dport 67 -j %s", word.c_str(), fw.accept_target.c_str());
      rule_input("-i %s -p udp --dport 53 -j %s", word.c_str(), fw.accept_target.c_str());
      rule_input("-i %s -p tcp --dport 53 -j %s", word.c_str(), fw.accept_target.c_str());
      // While the WAN is down incoming packets are not tracked (NOTRACK):
      // they are UNTRACKED, never NEW, and must be dropped just the same.
      rule_input("-i %s -m state --state NEW,UNTRACKED -j %s", word.c_str(),
                 fw.drop_target.c_str());
    }
    if (is_lan_segment(word.c_str()))
      rule_input("-i %s -j %s", word.c_str(), fw.accept_target.c_str());
  }
  // Nothing new from the WAN side reaches the router, nothing is forwarded
  // to or from it (there is no translation while the WAN is down). While
  // the WAN is down incoming packets are not tracked, hence UNTRACKED.
  for (const auto &w : wan_side_interfaces()) {
    rule_input("-i %s -m state --state NEW,INVALID,UNTRACKED -j %s", w.c_str(),
               fw.drop_target.c_str());
    rule_forward("-i %s -j %s", w.c_str(), fw.drop_target.c_str());
    rule_forward("-o %s -j %s", w.c_str(), fw.drop_target.c_str());
  }
}

}  // namespace

std::vector<std::string> log_chain_rules(const char *reject_with) {
  const std::string opts = " --log-tcp-sequence --log-tcp-options --log-ip-options";
  std::vector<std::string> r;
  if (nvram_matchi("log_accepted", 1))
    r.push_back("logaccept -m state --state NEW -j LOG --log-prefix \"ACCEPT \"" + opts);
  r.push_back("logaccept -j ACCEPT");
  if (nvram_matchi("log_dropped", 1)) {
    r.push_back("logdrop -m state --state NEW -j LOG --log-prefix \"DROP \"" + opts);
    if (has_gateway() && nvram_matchi("filter_invalid", 1))
      r.push_back("logdrop -m state --state INVALID -j LOG --log-prefix \"DROP \"" + opts);
  }
  r.push_back("logdrop -j DROP");
  if (nvram_matchi("log_rejected", 1))
    r.push_back("logreject -j LOG --log-prefix \"WEBDROP \"" + opts);
  r.push_back(std::string("logreject -p tcp -j REJECT --reject-with ") + reject_with);
  return r;
}

namespace {

void write_log_chains() {
  for (const auto &r : log_chain_rules("tcp-reset")) rule_append("%s", r.c_str());
}

void sysctl_set(const char *dir, const char *key, const char *name, const char *, int cleanup) {
  if (!dir) return;
  if (cleanup) {
    nvram_unset(key);
    return;
  }
  const char *v = nvram_safe_get(key);
  if (!*v) return;
  std::string path = std::string(dir) + "/" + name;
  if (path.size() > 127) return;
  writeproc(path.c_str(), v);
}

}  // namespace

void firewall_build_values() {
  char iflist[256];
  getIfLists(iflist, sizeof iflist);
  fw.iflist = iflist;
  fw.log_level = nvram_matchi("log_enable", 1) ? nvram_geti("log_level") : 0;
  if (fw.log_level <= 0) {
    fw.log_level = 0;
    fw.drop_target = "DROP";
    fw.accept_target = "ACCEPT";
    fw.reject_target = "REJECT --reject-with tcp-reset";
  } else {
    fw.drop_target = "logdrop";
    fw.accept_target = fw.log_level >= 2 ? "logaccept" : "ACCEPT";
    fw.reject_target = "logreject";
  }
  fw.lanface = get("lan_ifname");
  fw.wanface = safe_get_wan_face();
  if (nvram_match("wan_proto", "pptp") && nvram_empty("pptp_get_ip")) {
    const char *sta = getSTA();
    fw.wanface = sta ? sta : get("wan_ifname");
  }
  if (!fw.wanface.empty() && !fw_ifname_ok(fw.wanface)) {
    fw_skip("WAN interface", fw.wanface);
    fw.wanface.clear();
  }
  fw.wanaddr = get_wan_ipaddr();
  fw.wan_active = wanactive(fw.wanaddr.c_str());
  std::string lanip = get("lan_ipaddr");
  int a, b, c, d;
  fw.lan_prefix_valid = fw_addr_ok(lanip) && sscanf(lanip.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d) == 4;
  fw.lan_prefix = fw.lan_prefix_valid ? format("%d.%d.%d.", a, b, c) : "xxx.xxx.xxx.";
  if (!fw.lan_prefix_valid)
    fw_skip("rules built on the LAN prefix (DMZ, host-number forwards, UPnP)", lanip);
  fw.block_flags = (nvram_matchi("block_java", 1) ? 1 : 0) |
                   (nvram_matchi("block_activex", 1) ? 2 : 0) |
                   (nvram_matchi("block_cookie", 1) ? 4 : 0) |
                   (nvram_matchi("block_proxy", 1) ? 8 : 0);
  std::string dmzip = get("dmz_ipaddr");
  fw.dmz = has_gateway() && nvram_matchi("dmz_enable", 1) && !dmzip.empty() && dmzip != "0";
  if (fw.dmz && lan_host(dmzip).empty()) {
    fw_skip("DMZ (dmz_ipaddr must be a host number 1 to 254)", dmzip);
    fw.dmz = false;
  }
  fw.remote_web = remote_flag("remote_management", "http_wanport", nullptr);
  fw.remote_ssh = remote_flag("remote_mgt_ssh", "sshd_wanport", "sshd_enable");
  fw.remote_telnet = remote_flag("remote_mgt_telnet", "telnet_wanport", "telnetd_enable");
  fw.web_port = nvram_matchi("remote_mgt_https", 1) ? positive("https_lanport", 443)
                                                    : positive("http_lanport", 80);
  fw.deferred.clear();
}

// ---- The lock ----

void firewall_lock() {
  if (g_lock_depth++ > 0) return;
  make_dirs("/tmp");
  int waited = 0;
  g_lock_fd = take_file_lock(kLockFile, 0, nullptr);
  if (g_lock_fd >= 0) return;
  ost_loginfo("firewall", "waiting for the firewall lock");
  g_lock_fd = take_file_lock(kLockFile, kLockWaitMs, &waited);
  if (g_lock_fd >= 0)
    ost_loginfo("firewall", "took the firewall lock after %d ms", waited);
  else
    ost_loginfo("firewall", "firewall lock still held after %d ms, going on without it", waited);
}

bool firewall_lock_held() { return g_lock_depth > 0; }

void firewall_unlock() {
  if (g_lock_depth == 0 || --g_lock_depth > 0) return;
  release_file_lock(g_lock_fd);
  g_lock_fd = -1;
}

// ---- Service operations ----

void start_loadfwmodules(void) {
  insmod("iptable_raw iptable_mangle nf_conntrack_h323 xt_NFLOG xt_length xt_REDIRECT xt_CT "
         "xt_limit xt_TCPMSS xt_connbytes xt_connlimit xt_CLASSIFY xt_recent xt_conntrack "
         "xt_state xt_string xt_LOG xt_iprange xt_tcpmss xt_NETMAP compat_xtables "
         "ipt_MASQUERADE iptable_filter nf_reject_ipv4 ipt_REJECT nf_nat_h323 ipt_TRIGGER "
         "nf_nat_masquerade_ipv4 ipt_ah");
}

// The stored kernel settings (sysctl_set passes over unset keys, so only
// the stored ones are visited).
void start_sysctl_config(void) { sysctl_apply_stored(sysctl_set); }
void start_sysctl_cleanup(void) { sysctl_apply(1, sysctl_set); }

void start_firewall(void) {
  firewall_lock();
  if (!nvram_match("sfe", "0")) stop_sfe();
  run_scripts(".prewall");
  start_loadfwmodules();
  // Reading these files flushes the connection table on kernels that have
  // them; where they are absent the lines would only print an error.
  if (f_exists("/proc/net/ip_conntrack_flush")) ost_system("cat /proc/net/ip_conntrack_flush 2>&1");
  if (f_exists("/proc/sys/net/netfilter/nf_conntrack_flush"))
    ost_system("cat /proc/sys/net/netfilter/nf_conntrack_flush 2>&1");
  writeproc("/proc/net/arp_spoofing_enable", nvram_matchi("arp_spoofing", 1) ? "1" : "0");
  writeint("/sys/fast_classifier/skip_to_bridge_ingress", 1);
  write_kernel_settings();
  firewall_build_values();
  // The rule file is streamed to its place, rules with an extension the
  // running iptables lacks left out on the way.
  KindFilter kinds;
  if (!rule_stream_open(kIpv4RuleSet.file, [&](std::string &text) { kinds.apply(text); }))
    rule_reset();  // collected in memory; the file cannot be made, which the load reports

  // The kernel's side first (module, VLAN and address set-up), then the
  // rule file is built and loaded whole.
  prepare_mangle();
  if (fw.wan_active && has_gateway()) add_forward_ip_aliases(fw.wanface.c_str());
  write_mangle();

  rule_line("*nat\n:PREROUTING ACCEPT [0:0]\n:POSTROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n\n"
            ":upnp - [0:0]");
  if (fw.wan_active) {
    write_nat_prerouting(fw.wanface.c_str(), fw.wanaddr.c_str(), fw.lan_prefix.c_str(), fw.dmz,
                         fw.remote_ssh, fw.remote_telnet, fw.remote_web, fw.iflist.c_str());
    write_nat_postrouting(fw.wanface.c_str(), fw.wanaddr.c_str(), fw.iflist.c_str());
  } else {
    write_dns_redirect(nullptr, fw.iflist.c_str());
    conntrack_notrack();
  }
  rule_line("COMMIT");

  write_filter_header();
  if (fw.wan_active) {
    write_management_guard();
    if (!nvram_match("filter", "off") && has_gateway()) {
      write_input_chain(fw.wanface.c_str(), fw.lanface.c_str(), fw.wanaddr.c_str(), fw.remote_ssh,
                        fw.remote_telnet, fw.remote_web, fw.iflist.c_str());
      for (int radio = 0; radio < 2; ++radio)
        if (nvram_nmatch("1", "wl%d_br1_enable", radio) &&
            !nvram_nmatch("1", "wl%d_br1_nat", radio) && !nvram_matchi("wl_br1_nat", 2))
          rule_append("OUTPUT -o br1 -j %s", fw.accept_target.c_str());
      write_bridge_rules(fw.wanface.c_str(), "OUTPUT", 0);
    } else if (!fw.wanface.empty()) {
      write_management_drops();
    }
    write_forward_chain(fw.wanface.c_str(), fw.lanface.c_str(), fw.lan_prefix.c_str(), fw.dmz,
                        fw.block_flags, fw.iflist.c_str());
  } else {
    write_wan_down_filter();
  }
  if (!nvram_matchi("ipv6_enable", 0)) write_ipv6_tunnel_rules();
  if (fw.log_level > 0) write_log_chains();
  rule_line("COMMIT");
  fw.deferred.clear();

  bool written = rule_stream_close();
  kinds.log();
  bool loaded = load_rule_file(kIpv4RuleSet, written);

  std::string wan6 = safe_get_wan_face();
  if (!nvram_matchi("ipv6_enable", 0))
    write_ipv6_filter(wan6.c_str());
  else
    start_ipv6();  // IPv6 off: no IPv6 filter is built, so IPv6 is switched off instead

  run_scripts(".firewall");
  if (write_nvram_script) write_nvram_script("rc_firewall");
  if (f_exists("/tmp/.rc_firewall")) {
    setenv("PATH", "/sbin:/bin:/usr/sbin:/usr/bin", 1);
    ost_system("/tmp/.rc_firewall");
  }
  start_wanup();
  if (writeprocsysnet("ipv4/ip_forward", "1") != 0)
    fprintf(stderr, "/proc/sys/net/ipv4/ip_forward: %s\n", strerror(errno ? errno : EIO));
  if (nvram_matchi("ipv6_enable", 1))
    writeprocsysnet("ipv6/conf/all/forwarding",
                    nvram_default_get("net.ipv6.conf.all.forwarding", "1"));
  if (nvram_matchi("wd_enable", 1)) {
    stop_wifidog();
    start_wifidog();
  }
  if (nvram_matchi("chilli_enable", 1) || nvram_matchi("hotss_enable", 1)) {
    stop_chilli();
    start_chilli();
  }
  if (nvram_matchi("openvpncl_enable", 1)) eval_va("/tmp/openvpncl_fw.sh", nullptr);
  if (nvram_matchi("openvpn_enable", 1)) eval_va("/tmp/openvpnsrv_fw.sh", nullptr);
  if (nvram_matchi("pppoeserver_enabled", 1)) {
    stop_pppoeserver();
    start_pppoeserver();
  }
  start_sfe();
  stop_splashd();
  start_splashd();
  start_sysctl_config();
  eval_va("qixbwmon", "setup", "/tmp/bw.db", nullptr);
  start_qos();
  // The rule set replaced the mangle table whole: the dual-link mark chain
  // goes in again (nothing when dual-link routing is off).
  start_duallink();
  if (!loaded) ost_loginfo("firewall", "firewall start failed: the new rule set is not in force");
  firewall_unlock();
}

void stop_firewall(void) {
  firewall_lock();
  stop_qos();
  eval_va("iptables", "-w", "-t", "raw", "-F", nullptr);
  if (!nvram_match("sfe", "0")) stop_sfe();
  // The safe set replaces the filter, nat and mangle tables in one load;
  // should it be refused, the rule set in force stays rather than an open
  // table.
  if (!load_safe_set(kIpv4RuleSet, "firewall stopped"))
    ost_loginfo("firewall", "firewall stop: the rule set in force stays");
  for (const char *m : {"ipt_webstr", "ipt_layer7", "xt_layer7", "ipt_ipp2p", "xt_ipp2p"}) rmmod(m);
  if (!nvram_matchi("apd_enable", 0)) {
    rmmod("ipt_mark");
    rmmod("xt_mark");
  }
  if (!nvram_matchi("apd_enable", 0)) {
    rmmod("ipt_mac");
    rmmod("xt_mac");
  }
  std::string wan = safe_get_wan_face();
  remove_forward_ip_aliases(wan.c_str());
  start_sfe();
  firewall_unlock();
  eval_va("qixbwmon", "setup", "/tmp/bw.db", nullptr);
}
