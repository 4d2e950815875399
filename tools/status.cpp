// routerctl status: what runs, what decides it and what was last done.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/nvram.h"
#include "platform/service_record.h"
#include "platform/utils.h"
#include "service/service.h"
#include "tools/json.h"
#include "tools/routerctl.h"

// Services with daemons or an enable key, in table order. Daemons are the
// process names their stop operations stop; keys the settings their starts
// test before doing anything.
const ServiceFacts kServiceFacts[] = {
    {"3g", "pppd", ""},
    {"chilli", "chilli", "chilli_enable hotss_enable"},
    {"cron", "cron", "cron_enable"},
    {"ddns", "inadyn", "ddns_enable"},
    {"dhcp6c", "dhcp6c", "ipv6_enable"},
    {"dhcp6s", "dhcp6s", "ipv6_enable dhcp6s_enable"},
    {"dhcpfwd", "dhcpfwd", "dhcpfwd_enable"},
    {"dnsmasq", "dnsmasq", "dnsmasq_enable"},
    {"firewall", "", "filter"},
    {"freeradius", "radiusd", ""},
    {"ftpsrv", "proftpd", "proftpd_enable"},
    {"heartbeat", "bpalogin", ""},
    {"httpd", "httpd", "http_enable https_enable"},
    {"igmprt", "igmprt", ""},
    {"iptqueue", "iptqueue", "iptqueue_enable"},
    {"ipv6", "", "ipv6_enable"},
    {"l2tp", "pppd xl2tpd listen", ""},
    {"notifier", "notifier", "warn_enabled"},
    {"nstxd", "nstxd", "nstxd_enable"},
    {"ntpc", "ntpclient", ""},
    {"olsrd", "olsrd", ""},
    {"openvpn", "openvpn", "openvpncl_enable"},
    {"openvpnserver", "openvpn", "openvpn_enable"},
    {"pppoe", "pppd", ""},
    {"pppoe_dual", "pppd", ""},
    {"pppoerelay", "pppoe-relay", "pppoerelay_enable"},
    {"pppoeserver", "pppoe-server", "pppoeserver_enabled"},
    {"pptpd", "pptpd", "pptpd_enable"},
    {"pptp", "pppd pptp listen", ""},
    {"process_monitor", "process_monitor", "pmonitor_enable"},
    {"qos", "", "wshaper_enable"},
    {"radio_timer", "radio_timer", "radio0_timer_enable radio1_timer_enable radio2_timer_enable"},
    {"radvd", "radvd", "ipv6_enable radvd_enable"},
    {"redial", "redial", ""},
    {"resetbutton", "resetbutton", ""},
    {"samba3", "smbd nmbd", "samba3_enable"},
    {"snmp", "snmpd", "snmpd_enable"},
    {"splashd", "nodogsplash", "ND_enable"},
    {"sshd", "dropbear", "sshd_enable"},
    {"stabridge", "relayd", ""},
    {"syslog", "syslogd klogd", "syslogd_enable klogd_enable"},
    {"telnetd", "telnetd", "telnetd_enable"},
    {"ttraff", "ttraff", "ttraff_enable"},
    {"upnpd", "upnpd", "upnp_enable"},
    {"vncrepeater", "repeater", "vncr_enable"},
    {"wan", "udhcpc pppd", "wan_proto"},
    {"watchdog", "watchdog", "disable_watchdog"},
    {"wifidog", "wifidog", "wd_enable"},
    {"wland", "wland", ""},
    {"wol", "wol", "wol_enable"},
    {"zebra", "watchquagga zebra ripd ospfd ospf6d bgpd", ""},
};
// The header declares the table without a size, so other files cannot work out the length
// themselves and take it from here.
const size_t kServiceFactsCount = sizeof kServiceFacts / sizeof kServiceFacts[0];

// A plain scan by exact name. nullptr means the service is not in the table; a listed service may
// still have an empty daemons or keys string. The pointer refers to the static table and must not
// be freed.
const ServiceFacts *service_facts(const std::string &name) {
  for (const ServiceFacts &f : kServiceFacts)
    if (name == f.name) return &f;
  return nullptr;
}

namespace {

// An empty pids means that the daemon was looked for and not found running.
struct Daemon {
  std::string name;
  std::vector<int> pids;
};

// A snapshot taken by gather and used by both the text and the JSON output. It holds key names
// only; their values are looked up in the store when the output is built.
struct Status {
  std::string name;
  std::vector<Daemon> daemons;
  std::vector<std::string> keys, deps;
  std::optional<ServiceOpRecord> last;
};

// Joins three sources: the fixed facts table, the service table entry and the dispatcher's last
// record. with_deps is set only when one service is asked for, so in a listing deps stays empty
// even for services that have change check keys.
Status gather(const ServiceEntry &e, bool with_deps) {
  Status s;
  s.name = e.name;
  const ServiceFacts *f = service_facts(e.name);
  std::vector<std::string> names = split_words(f ? f->daemons : "");
  // The change check's process counts as a daemon too.
  if (e.proc && e.proc()) {
    // Added only if the facts do not name it already, so a daemon known to both tables is shown
    // once.
    std::string p = e.proc();
    bool have = false;
    for (const auto &n : names) have = have || n == p;
    if (!have) names.push_back(p);
  }
  for (const auto &n : names) s.daemons.push_back({n, pidsof(n.c_str())});
  if (f) s.keys = split_words(f->keys);
  if (with_deps && e.deps && e.deps()) s.deps = split_words(e.deps(), " \t\n");
  s.last = service_op_read(e.name);
  return s;
}

// Keys whose values are secrets (passwords and their hashes, private keys)
// are shown by length only.
bool secret_key(const std::string &k) {
  // Compares the end of the name, so "wl0_wpa_psk" matches "_psk". The length test keeps the
  // subtraction from wrapping around on names shorter than the suffix.
  auto ends = [&](const char *s) {
    size_t n = strlen(s);
    return k.size() >= n && k.compare(k.size() - n, n, s) == 0;
  };
  return k.find("passwd") != std::string::npos || k.find("password") != std::string::npos ||
         k.find("secret") != std::string::npos || ends("_key") || ends("_psk");
}

// Three cases: a missing key reads "unset", a secret with 8 characters reads "set (8 bytes, not
// shown)", and the rest show their value, passed through log_safe with a limit of 60. An empty
// secret is shown as "KEY=", so empty and unset stay distinct.
std::string key_text(const std::string &k) {
  const char *v = nvram_get(k.c_str());
  if (!v) return k + " unset";
  if (secret_key(k) && *v) return k + " set (" + std::to_string(strlen(v)) + " bytes, not shown)";
  return k + "=" + log_safe(v, 60);
}

// UTC, marked by the Z, so the text does not depend on the router's time zone. The usual form
// takes 20 characters; a time that cannot be converted gives "?".
std::string when(long long t) {
  char buf[32];
  time_t tt = static_cast<time_t>(t);
  struct tm tm;
  if (!gmtime_r(&tt, &tm) || !strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%SZ", &tm)) return "?";
  return buf;
}

// "running" with a process that is gone: the operation never finished.
// (The record's pid is the invocation's real one, also in sandbox mode.)
bool unfinished(const ServiceOpRecord &r) {
  // A record is written as "running" before its end is known, so only a missing /proc entry shows
  // that the process died first. A pid of 0 or less cannot be checked and does not count as
  // unfinished.
  return r.end == "running" && r.pid > 0 && access(("/proc/" + std::to_string(r.pid)).c_str(), F_OK) != 0;
}

std::string last_text(const std::optional<ServiceOpRecord> &r) {
  if (!r) return "never run through the dispatcher";
  std::string t = r->op + " " + when(r->time) + " ";
  if (r->end == "skipped") return t + "skipped by the change check (no setting changed, daemon running)";
  // Turns the check's result into a remark: "none" adds nothing, "changed" adds " (settings
  // changed)", and a word not listed here is shown as it is, so a new one still appears.
  std::string why = r->check == "none"       ? ""
                    : r->check == "changed"  ? " (settings changed)"
                    : r->check == "process-gone" ? " (daemon was not running)"
                    : r->check == "forced"   ? " (forced)"
                    : r->check == "shutdown" ? " (shutdown)"
                                             : " (" + r->check + ")";
  // Must come before the final return, which takes end as the outcome of a finished operation.
  // Here the process number is shown instead, with the remark placed last.
  if (r->end == "running")
    return t + (unfinished(*r) ? "did not finish (process " + std::to_string(r->pid) + " ended first)"
                               : "running (process " + std::to_string(r->pid) + ")") + why;
  return t + "ran" + why + ", " + r->end;
}

// Gives for example "pppd[12,34] listen[not running]"; "-" stands for a service without daemons,
// which differs from one whose daemons are stopped.
std::string daemons_text(const Status &s) {
  if (s.daemons.empty()) return "-";
  std::string out;
  for (const Daemon &d : s.daemons) {
    if (!out.empty()) out += " ";
    out += d.name + "[";
    if (d.pids.empty()) out += "not running";
    for (size_t i = 0; i < d.pids.size(); i++) out += (i ? "," : "") + std::to_string(d.pids[i]);
    out += "]";
  }
  return out;
}

std::string keys_text(const std::vector<std::string> &keys) {
  std::string out;
  for (const auto &k : keys) out += (out.empty() ? "" : " ") + key_text(k);
  return out.empty() ? "-" : out;
}

// Holds the same facts as the text form, but machine readable: a stopped daemon has an empty pids
// array, and a service without a record has null for last.
std::string json_of(const Status &s) {
  std::string o = "{\"name\":" + json_string(s.name) + ",\"daemons\":[";
  for (size_t i = 0; i < s.daemons.size(); i++) {
    o += (i ? "," : "") + std::string("{\"name\":") + json_string(s.daemons[i].name) + ",\"pids\":[";
    for (size_t j = 0; j < s.daemons[i].pids.size(); j++)
      o += (j ? "," : "") + std::to_string(s.daemons[i].pids[j]);
    o += "]}";
  }
  o += "]";
  auto keys = [&](const char *field, const std::vector<std::string> &ks) {
    o += std::string(",\"") + field + "\":{";
    for (size_t i = 0; i < ks.size(); i++) {
      const char *v = nvram_get(ks[i].c_str());
      // An unset key is null, a secret is an object such as {"hidden":8} giving its length, and
      // other values go through json_bytes. The test for null must stay first, since the later
      // cases read through v.
      std::string val = !v ? "null"
                        : secret_key(ks[i]) && *v ? "{\"hidden\":" + std::to_string(strlen(v)) + "}"
                                                  : json_bytes(v);
      o += (i ? "," : "") + json_string(ks[i]) + ":" + val;
    }
    o += "}";
  };
  keys("keys", s.keys);
  keys("deps", s.deps);
  o += ",\"last\":";
  if (!s.last) {
    o += "null";
  } else {
    // "unfinished" exists only in this output; the stored record still says "running".
    std::string end = unfinished(*s.last) ? "unfinished" : s.last->end;
    o += "{\"op\":" + json_string(s.last->op) + ",\"time\":" + std::to_string(s.last->time) +
         ",\"check\":" + json_string(s.last->check) + ",\"end\":" + json_string(end) +
         ",\"pid\":" + std::to_string(s.last->pid) + "}";
  }
  return o + "}";
}

}  // namespace

// Exits with 2 for wrong usage and 1 for an unknown service, an unreadable store or a failed
// write. With an unreadable store the report is still printed, because daemons and last operations
// do not depend on the settings.
int routerctl_status(const std::vector<std::string> &args) {
  bool json = false;
  std::string name;
  for (const auto &a : args) {
    if (a == "--json") json = true;
    else if (name.empty() && a[0] != '-') name = a;
    else {
      fprintf(stderr, "usage: routerctl status [NAME] [--json]\n");
      return 2;
    }
  }
  // Without a readable store every key would read as unset: say so.
  bool store_ok = nvram_check() == 0;
  if (!store_ok)
    fprintf(stderr, "routerctl: the store cannot be read (%s): keys are shown as unset\n",
            nvram_last_error());
  std::vector<Status> list;
  if (!name.empty()) {
    const ServiceEntry *e = find_service(name.c_str());
    if (!e) {
      fprintf(stderr, "routerctl: no service %s\n", log_safe(name, 64).c_str());
      return 1;
    }
    list.push_back(gather(*e, true));
  } else {
    for (size_t i = 0; i < service_table_size; i++) {
      const ServiceEntry &e = service_table[i];
      // Services with neither facts nor a process for the change check are left out of the
      // listing, but can still be asked for by name. The order is that of service_table, not of
      // kServiceFacts.
      if (service_facts(e.name) || e.proc) list.push_back(gather(e, false));
    }
  }
  std::string out;
  if (json) {
    if (!name.empty()) {
      // With a name the output is a single object, without one an array, even if it has just one
      // element. list[0] exists here because an unknown name has already returned.
      out = json_of(list[0]) + "\n";
    } else {
      out = "[";
      for (size_t i = 0; i < list.size(); i++) out += (i ? ",\n " : "") + json_of(list[i]);
      out += "]\n";
    }
  } else if (!name.empty()) {
    const Status &s = list[0];
    out = "service " + s.name + "\n  daemons: " + daemons_text(s) + "\n  enable keys: " +
          keys_text(s.keys) + "\n";
    if (!s.deps.empty()) out += "  change check keys: " + keys_text(s.deps) + "\n";
    out += "  last: " + last_text(s.last) + "\n";
  } else {
    for (const Status &s : list)
      out += s.name + ": " + daemons_text(s) + "; " + keys_text(s.keys) + "; last: " +
             last_text(s.last) + "\n";
  }
  fputs(out.c_str(), stdout);
  // fflush reports write errors that fputs alone could leave in the buffer, such as a full disk
  // behind a redirection.
  return fflush(stdout) == 0 && store_ok ? 0 : 1;
}
