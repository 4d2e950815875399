// Connection tracking and the fast path: the conntrack start (table size
// and time-outs), the fast-path services (sfe start and stop, one engine
// per mode) and the NOTRACK exemption while the WAN is down.
//
// Control files that the running kernel lacks are skipped; each operation
// names the skipped ones in one log line, and only when that list differs
// from the one logged last (kept in /tmp/.fastpath_missing), so repeated
// firewall starts on a kernel without these files stay quiet.
#include <cstring>
#include <string>
#include <vector>

#include "firewall/firewall.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

constexpr const char *kMissingState = "/tmp/.fastpath_missing";
// Present while the NOTRACK rule installed by conntrack_notrack may be in
// the raw table.
constexpr const char *kNotrackMark = "/tmp/.notrack";

// Writes to kernel control files, collecting the ones that are absent.
struct ControlWrites {
  const char *tag;
  std::vector<std::string> missing;

  void put(const std::string &path, const char *value) {
    if (!f_exists(path.c_str())) {
      for (const auto &m : missing)
        if (m == path) return;
      missing.push_back(path);
      return;
    }
    writeproc(path.c_str(), value);
  }
  // One line naming what was skipped, unless it was the same last time.
  ~ControlWrites() {
    std::string list;
    for (const auto &m : missing) list += (list.empty() ? "" : " ") + m;
    std::string key = std::string(tag) + ": " + list + "\n";
    std::string state = read_file(kMissingState).value_or("");
    std::string rest;
    bool same = false;
    for (const auto &line : split_words(state, "\n")) {
      if (line + "\n" == key) same = true;
      if (line.rfind(std::string(tag) + ":", 0) != 0) rest += line + "\n";
    }
    if (same) return;
    if (!list.empty())
      ost_loginfo(tag, "not on this kernel, skipped: %s", list.c_str());
    if (!list.empty() || !state.empty()) write_file_atomic(kMissingState, rest + (list.empty() ? "" : key), 0644);
  }
};

void ecm_stops(ControlWrites &w) {
  w.put("/sys/kernel/debug/ecm/front_end_ipv4_stop", "1");
  w.put("/sys/kernel/debug/ecm/front_end_ipv6_stop", "1");
  w.put("/sys/kernel/debug/ecm/ecm_db/defunct_all", "1");
}

void unload_shortcut() { rmmod("fast-classifier shortcut-fe-ipv6 shortcut-fe"); }
void unload_ecm() { rmmod("ecm hyfi-bridging qca-nss-sfe"); }

// Every engine removed (the teardown of an unknown mode and the stop).
void teardown(ControlWrites &w) {
  unload_shortcut();
  ecm_stops(w);
  w.put("/proc/sys/dev/nss/general/redirect", "0");
  unload_ecm();
  w.put("/proc/ctf", "0");
}

// Modes "3" to "5": the offload connection manager with a front end.
void start_ecm(ControlWrites &w, const char *front_end, const char *redirect) {
  unload_shortcut();
  w.put("/proc/ctf", "0");
  insmod("qca-nss-sfe");
  insmod("hyfi-bridging");
  // The module tool takes the parameter as a word of its own.
  host_load_module("insmod", "ecm", {std::string("front_end_selection=") + front_end});
  w.put("/proc/sys/dev/nss/general/redirect", redirect);
}

// A number for a /proc setting: digits only, not empty.
bool number_ok(const std::string &v) {
  if (v.empty() || v.size() > 10) return false;
  for (char c : v)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

void start_conntrack(void) {
  struct Setting {
    const char *key;
    std::vector<const char *> paths;  // under /proc/sys/net, older and newer
  };
  const Setting settings[] = {
      {"ip_conntrack_max",
       {"ipv4/ip_conntrack_max", "ipv4/netfilter/ip_conntrack_max", "nf_conntrack_max"}},
      {"ip_conntrack_tcp_timeouts",
       {"ipv4/netfilter/ip_conntrack_tcp_timeout_established",
        "netfilter/nf_conntrack_tcp_timeout_established"}},
      {"ip_conntrack_udp_timeouts",
       {"ipv4/netfilter/ip_conntrack_udp_timeout", "netfilter/nf_conntrack_udp_timeout"}},
  };
  ControlWrites w{"conntrack", {}};
  for (const auto &s : settings) {
    std::string v = nvram_safe_get(s.key);
    if (!number_ok(v)) {
      if (!v.empty())
        ost_loginfo("conntrack", "%s left out: invalid value \"%s\"", s.key, v.c_str());
      continue;
    }
    for (const char *p : s.paths) w.put(std::string("/proc/sys/net/") + p, v.c_str());
  }
}

void stop_conntrack(void) {}

void start_sfe(void) {
  ControlWrites w{"sfe", {}};
  std::string mode = nvram_safe_get("sfe");
  if (mode == "1") {
    insmod("ipv6");
    insmod("shortcut-fe shortcut-fe-ipv6 fast-classifier");
    w.put("/proc/ctf", "0");
    ecm_stops(w);
    unload_ecm();
    w.put("/sys/fast_classifier/skip_to_bridge_ingress", "1");
    w.put("/proc/sys/dev/nss/general/redirect", "0");
    ost_loginfo("sfe", "shortcut (SFE) forwarding engine successfully started");
  } else if (mode == "2") {
    unload_shortcut();
    ecm_stops(w);
    unload_ecm();
    w.put("/proc/ctf", "1");
    w.put("/proc/sys/dev/nss/general/redirect", "0");
    ost_loginfo("ctf", "fast path (CTF) forwarding successfully started");
  } else if (mode == "3") {
    start_ecm(w, "1", "1");
    ost_loginfo("ecm-nss", "Enhanced Connection Manager (ECM) forwarding engine successfully started");
  } else if (mode == "4") {
    start_ecm(w, "2", "0");
    ost_loginfo("ecm-nss", "shortcut (NSS-SFE) forwarding engine successfully started");
  } else if (mode == "5") {
    start_ecm(w, "4", "1");
    ost_loginfo("ecm-nss",
                "Enhanced Connection Manager (ECM+NSS-SFE) forwarding engine successfully started");
  } else {
    teardown(w);
  }
}

void stop_sfe(void) {
  {
    ControlWrites w{"sfe", {}};
    teardown(w);
  }
  ost_loginfo("sfe", "shortcut forwarding engine successfully stopped");
}

namespace {
// Deletes the NOTRACK rule and the WAN-side exemptions that the mark file
// lists (one interface a line after the first).
void remove_notrack_rules() {
  std::vector<std::string> lines = split_words(read_file(kNotrackMark).value_or(""), "\n");
  for (size_t i = 1; i < lines.size(); ++i)
    if (valid_ifname(lines[i]))
      eval_va_silence("iptables", "-w", kXtablesWait, "-t", "raw", "-D", "PREROUTING", "-i",
                      lines[i].c_str(), "-j", "RETURN", nullptr);
  eval_va_silence("iptables", "-w", kXtablesWait, "-t", "raw", "-D", "PREROUTING", "-j",
                  "NOTRACK", nullptr);
}
}  // namespace

// Incoming packets are exempt from tracking while the WAN is down, unless
// the fast-path mode needs tracking. The WAN-side interfaces stay tracked:
// the WAN-side drop lets only replies to the router's own connections in,
// and untracked replies could never be told from new connections. The
// exemption only goes in while no stateful rule set is built: with the WAN
// active and the filter on, the forward chain accepts by connection state,
// and untracked packets would never match (a router without NAT would
// forward nothing); an earlier rule is then removed instead.
void conntrack_notrack() {
  std::string mode = nvram_safe_get("sfe");
  if (mode == "1" || mode == "4" || mode == "5") return;
  if (fw.wan_active && !nvram_match("filter", "off")) {
    ost_loginfo("firewall", "NOTRACK left out: the forward chain needs connection tracking");
    conntrack_track_again();
    return;
  }
  remove_notrack_rules();
  std::string mark = "1\n";
  for (const auto &w : wan_side_interfaces()) {
    eval_va("iptables", "-w", kXtablesWait, "-t", "raw", "-A", "PREROUTING", "-i", w.c_str(),
            "-j", "RETURN", nullptr);
    mark += w + "\n";
  }
  eval_va("iptables", "-w", kXtablesWait, "-t", "raw", "-A", "PREROUTING", "-j", "NOTRACK",
          nullptr);
  write_file_atomic(kNotrackMark, mark, 0644);
}

void conntrack_track_again() {
  // Without the mark this firewall never installed the rule since boot
  // (or removed it already): nothing to run.
  if (!f_exists(kNotrackMark)) return;
  remove_notrack_rules();
  remove_file(kNotrackMark);
}
