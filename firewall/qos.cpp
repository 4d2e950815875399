// Quality of service: start_qos limits upload and download to the
// configured rates and divides them between priority classes; stop_qos
// takes it all down again. The firewall start runs start_qos last and the
// firewall stop runs stop_qos first, since the marks live in the mangle
// table that the firewall replaces.
//
// build_qos is the pure part: from the settings it makes the tc commands
// of the queueing tree and its filters (platform/qos.h) and the mangle
// rules of both families: the chains FILTER_IN (from PREROUTING),
// FILTER_OUT (from POSTROUTING), SVQOS_SVCS and one pair per classified
// device, the hooks into the built-in chains and the queue redirections.
// start_qos prepares the kernel, runs the tc commands and loads each
// family's rules with one restore run that leaves the rest of the table
// alone (--noflush; declaring a chain there empties it).
//
// A start or stop first takes out what the previous start installed: the
// hooks it put into the built-in chains are deleted one by one (a missing
// one is no error) and its chains emptied and removed in one restore run.
// The list of them is kept in kInstalled. So a start after a start leaves
// one copy of every hook, and a stop leaves no QoS rule behind; the root
// qdisc of every shaping device is deleted before its tree is built, which
// takes its filters with it.
//
// Every value from the settings is checked before it becomes a tc or rule
// word: a failing entry is left out and logged. Rules using an extension
// the running iptables lacks (IMQ, layer7, ipp2p) are left out with one
// log line per kind, as in the firewall.
#include "firewall/qos.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "firewall/firewall.h"
#include "platform/checks.h"
#include "platform/firewall_utils.h"
#include "platform/gpio.h"
#include "platform/nvram.h"
#include "platform/qos.h"
#include "platform/utils.h"
#include "service/ops.h"

void run_custom_scripts(const char *pattern) __attribute__((weak));
void write_nvram_script(const char *key) __attribute__((weak));

namespace {

constexpr const char *kRules4 = "/tmp/.qos.ipt";
constexpr const char *kRules6 = "/tmp/.qos.ip6t";
constexpr const char *kErr = "/tmp/.qos.err";
constexpr const char *kDrop4 = "/tmp/.qos.ipt.drop";
constexpr const char *kDrop6 = "/tmp/.qos.ip6t.drop";
// What the last start installed: "4|6 hook -D CHAIN RULE...", "4|6 chain
// NAME" and "dev NAME" (a device it built a tree on) lines.
constexpr const char *kInstalled = "/tmp/.qos.installed";
constexpr long kMaxRate = 100000000;  // kbit/s

std::string get(const char *key) { return nvram_safe_get(key); }
bool ipv6_on() { return nvram_match("ipv6_enable", "1"); }

void skip(QosBuild &b, const char *what, const std::string &value) {
  b.skipped.push_back(std::string(what) + " \"" + log_safe(value) + "\"");
}

// ---- Rule lines ----

void chain(QosBuild &b, const std::string &name) {
  b.chains4.push_back(name);
  if (b.plan.ipv6) b.chains6.push_back(name);
}

// A rule of a QoS chain, for IPv4 and (v6) IPv6.
void rule(QosBuild &b, const std::string &line, bool v6 = true) {
  b.plan.rules4.push_back("-A " + line);
  if (v6 && b.plan.ipv6) b.plan.rules6.push_back("-A " + line);
}

// A rule in a built-in chain: inserted at its head or appended, and
// recorded so the next start or stop deletes it.
void hook(QosBuild &b, const std::string &line, bool insert = false, bool v6 = true) {
  b.plan.rules4.push_back((insert ? "-I " : "-A ") + line);
  b.hooks4.push_back(line);
  if (v6 && b.plan.ipv6) {
    b.plan.rules6.push_back((insert ? "-I " : "-A ") + line);
    b.hooks6.push_back(line);
  }
}

// ---- Lists of the settings: entries closed by "|" ----

// Calls read(entry) from each entry's start; the walk ends at the first
// entry read refuses, or when no "|" follows.
template <class F>
void walk(const std::string &list, F read) {
  const char *p = list.c_str();
  while (*p) {
    if (!read(p)) return;
    p = strchr(p, '|');
    if (!p) return;
    ++p;
  }
}

struct Svc {
  std::string name, kind, ports;
  long level;
};

bool has(const std::string &s, const char *part) { return s.find(part) != std::string::npos; }

// A service entry whose values may go into rules.
bool svc_ok(QosBuild &b, const Svc &s) {
  bool ports_used = has(s.kind, "udp") || has(s.kind, "tcp") || has(s.kind, "both");
  // The name goes into a rule only as a layer7 protocol (ipp2p takes it
  // through its own table).
  if (has(s.kind, "l7") && !proto_word(s.name)) return skip(b, "QoS service name", s.name), false;
  if (ports_used && !fw_port_range_ok(s.ports)) return skip(b, "QoS service ports", s.ports), false;
  if (qos_nfmark(s.level).empty())
    return skip(b, "QoS service level", std::to_string(s.level)), false;
  return true;
}

// The usable entries of svqos_svcs (read with "%31s %31s %31s %d ").
std::vector<Svc> services(QosBuild &b) {
  std::vector<Svc> out;
  walk(get("svqos_svcs"), [&](const char *p) {
    char name[32], kind[32], ports[32];
    int level;
    if (sscanf(p, "%31s %31s %31s %d ", name, kind, ports, &level) != 4) return false;
    Svc s{name, kind, ports, level};
    if (svc_ok(b, s)) out.push_back(s);
    return true;
  });
  return out;
}

void note_kinds(QosBuild &b, const std::string &name, const std::string &kind) {
  ServiceMatch m = qos_service_matches(name, kind, "0");
  b.l7 = b.l7 || m.l7;
  b.p2p = b.p2p || m.p2p;
}

bool rate_ok(long v) { return v >= 0 && v <= kMaxRate; }

// ---- Per-client and per-device classes ----

void add_unique(std::vector<std::string> &list, const std::string &word) {
  for (const auto &w : list)
    if (w == word) return;
  list.push_back(word);
}

void write_client_classes(QosBuild &b, const std::vector<Svc> &svcs) {
  const std::string unclassified = qos_nfmark(0);
  long n = 210;
  auto client_mark = [&](long cls) {
    return " -m mark --mark " + unclassified + " -j MARK --set-mark " + qos_nfmark(cls + 3);
  };
  walk(get("svqos_macs"), [&](const char *p) {
    char mac[32], word[32];
    int a, bb, c, d;
    if (sscanf(p, "%31s %d %d %31s %d %d |", mac, &a, &bb, word, &c, &d) != 6) return false;
    if (!is_mac(mac)) return skip(b, "QoS client MAC address", mac), true;
    if (!rate_ok(a) || !rate_ok(bb)) return skip(b, "QoS client rates of", mac), true;
    if (!add_client_classes(b.plan, n, a, bb, c, d))
      return skip(b, "QoS client (no class left)", mac), true;
    b.aqos_macs += std::string(mac) + "\n";
    for (const Svc &s : svcs)
      add_client_mac_srvfilter(b.plan, s.name, s.kind, s.ports, s.level, n, mac);
    rule(b, std::string("FILTER_IN -m mac --mac-source ") + mac + client_mark(n));
    n += 10;
    return true;
  });
  walk(get("svqos_ips"), [&](const char *p) {
    char addr[32];
    int a, bb, c, d;
    if (sscanf(p, "%31s %d %d %d %d |", addr, &a, &bb, &c, &d) != 5) return false;
    if (!is_ipv4_cidr(addr)) return skip(b, "QoS client address", addr), true;
    if (!rate_ok(a) || !rate_ok(bb)) return skip(b, "QoS client rates of", addr), true;
    if (!add_client_classes(b.plan, n, a, bb, c, d))
      return skip(b, "QoS client (no class left)", addr), true;
    b.aqos_ips += std::string(addr) + "\n";
    for (const Svc &s : svcs)
      add_client_ip_srvfilter(b.plan, s.name, s.kind, s.ports, s.level, n, addr);
    for (const char *r : {"FILTER_OUT -s ", "FILTER_OUT -d ", "FILTER_IN -s ", "FILTER_IN -d "})
      rule(b, r + std::string(addr) + client_mark(n), false);
    n += 10;
    return true;
  });

  // Devices: their chains and hooks, then their classes and service
  // filters, then their own marks and the chain ends.
  struct Dev {
    std::string name, service;
    int a, b, c, d;
    long n;
    bool valid;
  };
  std::vector<Dev> devs;
  long base = n;
  walk(get("svqos_devs"), [&](const char *p) {
    char name[32], svc[32];
    memset(svc, 0, sizeof svc);
    Dev d{};
    if (sscanf(p, "%31s %d %d %d %d %31s |", name, &d.a, &d.b, &d.c, &d.d, svc) < 5) return false;
    d.name = name;
    d.service = svc;
    // "|" (no sixth field) or "none": no service of its own; so is an
    // unclosed last entry that has none.
    if (d.service == "|" || d.service == "none") d.service.clear();
    d.n = base + 10 * (long)devs.size();
    d.valid = is_ifname(name);
    if (!d.valid)
      skip(b, "QoS device", name);
    else if (!rate_ok(d.a) || !rate_ok(d.b))
      d.valid = false, skip(b, "QoS device rates of", name);
    devs.push_back(d);
    return true;
  });
  const bool lan = get("wshaper_dev") == "LAN";
  for (const Dev &d : devs) {
    if (!d.valid) continue;
    std::string in = "FILTER_" + d.name + "_IN", out = "FILTER_" + d.name + "_OUT";
    chain(b, in);
    chain(b, out);
    bool bridged = nvram_nmatch("1", "%s_bridged", d.name.c_str());
    if (bridged) add_unique(b.client_devs, d.name);
    if (lan) {
      std::string match = bridged ? "-m physdev --physdev-in " + d.name : "-i " + d.name;
      hook(b, "INPUT " + match + " -j IMQ --todev 0");
      hook(b, "FORWARD " + match + " -j IMQ --todev 0");
    }
    if (bridged) {
      rule(b, "FILTER_IN -m physdev --physdev-in " + d.name + " -j " + in);
      rule(b, "FILTER_OUT -m physdev --physdev-is-bridged --physdev-out " + d.name + " -j " + out);
    } else {
      rule(b, "FILTER_IN -i " + d.name + " -j " + in);
      rule(b, "FILTER_OUT -o " + d.name + " -j " + out);
    }
  }
  std::vector<ServiceDef> catalogue;
  bool catalogue_read = false;
  for (Dev &d : devs) {
    if (!d.valid) continue;
    if (!add_client_classes(b.plan, d.n, d.a, d.b, d.c, d.d)) {
      skip(b, "QoS device (no class left)", d.name);
      d.valid = false;
      continue;
    }
    std::string in = "FILTER_" + d.name + "_IN", out = "FILTER_" + d.name + "_OUT";
    if (!d.service.empty()) {
      if (!catalogue_read) catalogue = service_defs(0), catalogue_read = true;
      for (const ServiceDef &s : catalogue) {
        if (s.name != d.service) continue;
        static const char *const kKinds[] = {"tcp", "udp", "both", "l7", "dpi", "p2p", "risk"};
        bool known = false;
        for (const char *k : kKinds) known = known || s.prot == k;
        std::string ports = s.port.find(':') == std::string::npos ? s.port + ":" + s.port : s.port;
        Svc svc{s.name, s.prot, ports, d.d};
        if (!known || !svc_ok(b, svc)) break;
        note_kinds(b, svc.name, svc.kind);
        for (const std::string &chain_name : {in, out})
          add_client_dev_srvfilter(b.plan, svc.name, svc.kind, svc.ports, svc.level, d.n,
                                   chain_name);
        break;
      }
    } else {
      for (const Svc &s : svcs)
        for (const std::string &chain_name : {in, out})
          add_client_dev_srvfilter(b.plan, s.name, s.kind, s.ports, s.level, d.n, chain_name);
    }
  }
  for (const Dev &d : devs) {
    if (!d.valid) continue;
    std::string in = "FILTER_" + d.name + "_IN", out = "FILTER_" + d.name + "_OUT";
    if (d.service.empty())
      for (const std::string &c : {in, out})
        rule(b,
             c + " -m mark --mark " + unclassified + " -j MARK --set-mark " + qos_nfmark(d.n + 3));
    for (const std::string &c : {in, out}) rule(b, c + " -j RETURN");
  }
}

}  // namespace

int count_wet_interfaces() {
  int n = 0;
  for (const auto &name : interface_names())
    if (nvram_nmatch("wet", "%s_mode", name.c_str())) ++n;
  return n;
}

QosBuild build_qos() {
  QosBuild b;
  b.plan.ipv6 = ipv6_on();
  const std::string mode = get("wshaper_dev");
  std::string wan = safe_get_wan_face();
  if (wan == "br0") wan.clear();
  if (!wan.empty() && !is_ifname(wan)) {
    skip(b, "WAN interface", wan);
    wan.clear();
  }
  b.wan = wan;
  const bool lan = mode == "LAN";
  long down = atol(get("wshaper_downlink").c_str()), up = atol(get("wshaper_uplink").c_str());
  // Only the WAN mode shapes upload on the WAN device; any other mode
  // (also an unset one, for which the start has brought imq1 up) shapes
  // through imq0 and imq1.
  init_qos(b.plan, nvram_matchi("qos_type", 0) ? "htb" : "hfsc", up, down,
           wan.empty() ? "xx" : wan.c_str(), get_mtu_val(), "imq0", get("svqos_aqd").c_str(),
           mode == "WAN" ? nullptr : "imq1");

  // The class filters: old ones out, then one per class and family.
  std::vector<std::string> filter_devs;
  if (!wan.empty()) b.plan.tc.push_back({"tc", "filter", "del", "dev", wan});
  b.plan.tc.push_back({"tc", "filter", "del", "dev", "imq0"});
  b.plan.tc.push_back({"tc", "filter", "del", "dev", "imq1"});
  if (!wan.empty() && mode == "WAN") filter_devs.push_back(wan);
  filter_devs.push_back("imq0");
  if (lan) filter_devs.push_back("imq1");
  static const int kClasses[][3] = {
      {100, 15, 16}, {10, 13, 14}, {20, 11, 12}, {30, 9, 10}, {40, 3, 4}};
  for (const auto &dev : filter_devs)
    for (int v6 = 0; v6 <= (b.plan.ipv6 ? 1 : 0); ++v6)
      for (const auto &c : kClasses)
        b.plan.tc.push_back({"tc", "filter", "add", "dev", dev, "protocol", v6 ? "ipv6" : "ip",
                             "parent", "1:", "prio", std::to_string(c[1 + v6]), "u32", "match",
                             "mark", get_tcfmark(c[0], 1), get_tcfmark(c[0], 2), "flowid",
                             "1:" + std::to_string(c[0])});

  // The chain framework.
  for (const char *c : {"SVQOS_SVCS", "FILTER_OUT", "FILTER_IN"}) chain(b, c);
  rule(b, "FILTER_OUT -j CONNMARK --restore-mark");
  rule(b, "FILTER_IN -j CONNMARK --restore-mark");
  hook(b, "PREROUTING -j FILTER_IN", true);
  hook(b, "POSTROUTING -j FILTER_OUT", true);

  // Queue redirection: download through imq0, the LAN side through imq1.
  // The negated interface match is "! -i WAN" (iptables would read "-i
  // !WAN" as an interface of that name).
  if (mode == "WAN" && !wan.empty()) {
    hook(b, "INPUT -i " + wan + " -j IMQ --todev 0");
    hook(b, "FORWARD -i " + wan + " -j IMQ --todev 0");
  } else if (lan && (count_wet_interfaces() != 0 || get("wan_proto") == "disabled")) {
    hook(b, "INPUT -j IMQ --todev 1");
    hook(b, "FORWARD -j IMQ --todev 1");
  } else if (lan && !wan.empty()) {
    hook(b, "INPUT -i " + wan + " -j IMQ --todev 0");
    hook(b, "FORWARD -i " + wan + " -j IMQ --todev 0");
    hook(b, "INPUT ! -i " + wan + " -j IMQ --todev 1");
    hook(b, "FORWARD ! -i " + wan + " ! -o " + wan + " -j IMQ --todev 1");
  }

  std::vector<Svc> svcs = services(b);
  for (const Svc &s : svcs) note_kinds(b, s.name, s.kind);
  write_client_classes(b, svcs);

  const std::string unclassified = qos_nfmark(0);
  // NAT loopback: LAN traffic to the WAN address takes the forward mark.
  std::string wanaddr = get_wan_ipaddr();
  if (!wan.empty() && wan != "wwan0" && wanactive(wanaddr.c_str()) &&
      (nvram_matchi("block_loopback", 0) || get("filter") == "off")) {
    char mark[32];
    get_NFServiceMark(mark, sizeof mark, "FORWARD", 1);
    hook(b, "PREROUTING ! -i " + wan + " -d " + wanaddr + " -j MARK --set-mark " + mark, false,
         false);
    hook(b, "PREROUTING -j CONNMARK --save-mark");
  }
  if (get("wk_mode") == "ospf") rule(b, "FILTER_OUT -p ospf -j MARK --set-mark " + unclassified);

  for (const Svc &s : svcs) {
    ServiceMatch m = qos_service_matches(s.name, s.kind, s.ports);
    for (const auto &r : m.rules)
      rule(b, "SVQOS_SVCS " + r + " -j MARK --set-mark " + qos_nfmark(s.level));
  }

  rule(b, "FILTER_IN -m mark --mark " + unclassified + " -j SVQOS_SVCS");
  rule(b, "FILTER_IN -j CONNMARK --save-mark");
  rule(b, "FILTER_IN -j RETURN");
  rule(b, "FILTER_OUT -m mark --mark " + unclassified + " -j SVQOS_SVCS");

  static const char *const kFlags[] = {"SYN", "ACK", "FIN", "RST", "URG", "PSH", "ALL", "NONE"};
  walk(get("svqos_pkts"), [&](const char *p) {
    char kind[5];
    if (sscanf(p, "%4s ", kind) != 1) return false;
    std::string k = kind;
    if (k == "ICMP") {
      // ICMPv6 is its own protocol: "-p icmp" would match nothing there.
      b.plan.rules4.push_back("-A FILTER_OUT -p icmp -j CLASSIFY --set-class 1:100");
      if (b.plan.ipv6)
        b.plan.rules6.push_back("-A FILTER_OUT -p icmpv6 -j CLASSIFY --set-class 1:100");
      return true;
    }
    bool flag = false;
    for (const char *f : kFlags) flag = flag || k == f;
    if (!flag) return skip(b, "QoS packet kind", k), true;
    rule(b, "FILTER_OUT -p tcp -m tcp --tcp-flags " + k + " " + k +
                " -m length --length 0:64 -j CLASSIFY --set-class 1:100");
    return true;
  });

  rule(b, "FILTER_OUT -j CONNMARK --save-mark");
  rule(b, "FILTER_OUT -j RETURN");
  rule(b, "SVQOS_SVCS -j RETURN");
  return b;
}

std::string qos_rule_text(const std::vector<std::string> &chains,
                          const std::vector<std::string> &rules) {
  std::string t = "*mangle\n";
  for (const auto &c : chains) t += ":" + c + " - [0:0]\n";
  for (const auto &r : rules) t += r + "\n";
  return t + "COMMIT\n";
}

namespace {

// One restore run of file that leaves the rest of the table; logs a refusal.
bool restore_noflush(const char *prog, const char *file) {
  const char *argv[] = {prog, "-w", kXtablesWait, "--noflush", file, nullptr};
  remove_file(kErr);
  int rc = _evalpid(argv, kErr, 60, nullptr);
  if (rc == 0) return true;
  std::string err = read_file(kErr).value_or("");
  ost_loginfo("qos", "%s %s failed (status %d): %s", prog, file, rc, log_safe(err).c_str());
  return false;
}

// Takes out what the last start installed (kInstalled): its hooks one by
// one, then its chains emptied and removed in one restore run per family.
void remove_installed() {
  auto text = read_file(kInstalled);
  if (!text) return;
  std::string drop[2];
  for (const auto &line : split_words(*text, "\n")) {
    auto w = split_words(line);
    if (w.size() < 3 || (w[0] != "4" && w[0] != "6")) continue;
    int fam = w[0] == "6";
    if (w[1] == "chain") {
      drop[fam] += ":" + w[2] + " - [0:0]\n";
    } else if (w[1] == "hook") {
      std::vector<std::string> argv = {fam ? "ip6tables" : "iptables", "-w", kXtablesWait, "-t",
                                       "mangle"};
      argv.insert(argv.end(), w.begin() + 2, w.end());
      std::vector<const char *> a;
      for (const auto &s : argv) a.push_back(s.c_str());
      a.push_back(nullptr);
      _evalpid(a.data(), "/dev/null", 30, nullptr);
    }
  }
  for (int fam = 0; fam < 2; ++fam) {
    if (drop[fam].empty()) continue;
    std::string t = "*mangle\n" + drop[fam];
    for (const auto &line : split_words(drop[fam], "\n"))
      t += "-X " + line.substr(1, line.find(' ') - 1) + "\n";
    t += "COMMIT\n";
    const char *file = fam ? kDrop6 : kDrop4;
    write_file_atomic(file, t, 0600);
    restore_noflush(fam ? "ip6tables-restore" : "iptables-restore", file);
  }
  remove_file(kInstalled);
}

// The devices the last start built a tree on (kInstalled).
std::vector<std::string> recorded_devices() {
  std::vector<std::string> out;
  for (const auto &line : split_words(read_file(kInstalled).value_or(""), "\n")) {
    auto w = split_words(line);
    if (w.size() == 2 && w[0] == "dev" && is_ifname(w[1])) out.push_back(w[1]);
  }
  return out;
}

// Loads the rules of one family; the record of what went in.
std::string load_family(const char *prog, const char *file, const char *fam,
                        const std::vector<std::string> &chains,
                        const std::vector<std::string> &rules,
                        const std::vector<std::string> &hooks, KindFilter &kinds) {
  std::string text = qos_rule_text(chains, rules);
  kinds.apply(text);
  if (write_file_atomic(file, text, 0644) != 0) {
    ost_loginfo("qos", "cannot write %s", file);
    return "";
  }
  if (!restore_noflush(prog, file)) return "";
  // Only the hooks that went in (not those the extension filter left out).
  std::string record;
  for (const auto &c : chains) record += std::string(fam) + " chain " + c + "\n";
  for (const auto &h : hooks)
    if (text.find("\n-A " + h + "\n") != std::string::npos ||
        text.find("\n-I " + h + "\n") != std::string::npos)
      record += std::string(fam) + " hook -D " + h + "\n";
  return record;
}

void apply_rules(const QosBuild &b) {
  KindFilter kinds;
  kinds.tag = "qos";
  std::string record =
      load_family("iptables-restore", kRules4, "4", b.chains4, b.plan.rules4, b.hooks4, kinds);
  if (b.plan.ipv6)
    record +=
        load_family("ip6tables-restore", kRules6, "6", b.chains6, b.plan.rules6, b.hooks6, kinds);
  kinds.log();
  for (const auto &d : b.plan.devices) record += "dev " + d.name + "\n";
  if (!record.empty()) write_file_atomic(kInstalled, record, 0644);
}

// The kernel's side of the classification: the match modules, bridged
// LAN traffic through the mangle table, the layer7 and ipp2p matches.
void prepare_kernel(const QosBuild &b) {
  insmod("ipt_mark xt_mark ipt_CONNMARK xt_CONNMARK ipt_mac xt_mac");
  if (get("wshaper_dev") == "LAN") {
    for (const char *k : {"arptables", "ip6tables", "iptables"})
      writeprocsysnet((std::string("bridge/bridge-nf-call-") + k).c_str(), "1");
    insmod("ebtables");
  }
  insmod("xt_physdev");
  if (b.l7) insmod("ipt_layer7 xt_layer7");
  if (b.p2p) insmod("ipt_ipp2p xt_ipp2p");
}

void imq_up(const char *dev) {
  ifconfig(dev, 0, nullptr, nullptr);
  set_mtu(dev, 1500);
  set_txqueuelen(dev, 30);
  ifconfig(dev, IFUP, nullptr, nullptr);
}

bool rate_setting_ok(const char *key) {
  if (is_number(get(key), 1, kMaxRate)) return true;
  ost_loginfo("qos", "%s left out: invalid value \"%s\"", key, log_safe(get(key)).c_str());
  return false;
}

}  // namespace

void start_qos(void) {
  // Run by the firewall start (the only caller holding the lock), which
  // has just started the fast path: with shaping off there is nothing
  // left to do, so the firewall start pays for no second fast-path start.
  const bool in_firewall_start = firewall_lock_held();
  firewall_lock();
  if (!nvram_match("tcp_congestion_control", "bbr")) writeprocsysnet("core/default_qdisc", "sfq");
  const std::string mode = get("wshaper_dev");
  if (!nvram_matchi("wshaper_enable", 1)) {
    if (!in_firewall_start) start_sfe();
    return firewall_unlock();
  }
  stop_sfe();
  if (mode == "WAN" && (get("wan_proto") == "disabled" || count_wet_interfaces() != 0))
    return firewall_unlock();
  writeint("/sys/fast_classifier/skip_to_bridge_ingress", 1);
  if (nvram_empty("wshaper_downlink") || nvram_empty("wshaper_uplink")) return firewall_unlock();
  if (!rate_setting_ok("wshaper_downlink") || !rate_setting_ok("wshaper_uplink"))
    return firewall_unlock();

  std::string aqd = get("svqos_aqd");
  insmod("imq ipt_IMQ xt_IMQ sch_red sch_hfsc sch_htb sch_sfq sch_tbf sch_cbq");
  if (aqd == "codel") insmod("sch_codel");
  if (aqd == "fq_codel") insmod("sch_fq_codel");
  if (aqd == "pie") insmod("sch_pie");
  imq_up("imq0");
  if (mode == "WAN")
    ifconfig("imq1", 0, nullptr, nullptr);
  else
    imq_up("imq1");

  QosBuild b = build_qos();
  for (const auto &s : b.skipped) ost_loginfo("qos", "%s left out", s.c_str());
  prepare_kernel(b);
  // A device the last start shaped that this one does not (the WAN
  // device changed) loses its tree, which would go on shaping it.
  QosPlan former;
  for (const auto &name : recorded_devices()) {
    bool kept = false;
    for (const auto &d : b.plan.devices) kept = kept || d.name == name;
    if (!kept) deinit_qos(former, name.c_str(), nullptr, nullptr);
  }
  qos_run_tc(former);
  write_file_atomic("/tmp/aqos_macs", b.aqos_macs, 0644);
  write_file_atomic("/tmp/aqos_ips", b.aqos_ips, 0644);
  for (const auto &d : b.client_devs)
    if (!is_mac80211(d.c_str())) ifconfig(d.c_str(), 0, nullptr, nullptr);
  qos_run_tc(b.plan);
  remove_installed();
  apply_rules(b);

  // The bridged devices taken down for the classification come up again;
  // the routes their change removed are restored.
  if (!b.client_devs.empty()) {
    for (const auto &d : b.client_devs)
      if (!is_mac80211(d.c_str())) ifconfig(d.c_str(), IFUP, nullptr, nullptr);
    start_set_routes();
  }
  nvram_seti("qos_done", 1);
  if (run_custom_scripts) run_custom_scripts(".firewall");
  if (write_nvram_script) write_nvram_script("rc_firewall");
  if (f_exists("/tmp/.rc_firewall")) {
    setenv("PATH", "/sbin:/bin:/usr/sbin:/usr/bin", 1);
    ost_system("/tmp/.rc_firewall");
  }
  firewall_unlock();
}

void stop_qos(void) {
  firewall_lock();
  std::string wan = safe_get_wan_face();
  if (wan.empty() || !is_ifname(wan)) wan = "xx";
  nvram_seti("qos_done", 0);
  QosPlan plan;
  deinit_qos(plan, wan.c_str(), "imq0", "imq1");
  static const char *const kPrefixes[] = {"ixp",  "eth",  "imq", "ppp", "tun", "tap",
                                          "vlan", "wlan", "wl",  "ra",  "rb"};
  std::vector<std::string> names = interface_names(), swept;
  for (const char *prefix : kPrefixes)
    for (const auto &name : names)
      if (name.rfind(prefix, 0) == 0 && is_ifname(name)) add_unique(swept, name);
  // Also a former WAN device that the last start shaped.
  for (const auto &name : recorded_devices())
    if (name != wan && name != "imq0" && name != "imq1") add_unique(swept, name);
  for (const auto &name : swept) plan.tc.push_back({"tc", "qdisc", "del", "dev", name, "root"});
  qos_run_tc(plan);
  remove_installed();
  for (const char *k : {"arptables", "ip6tables", "iptables"})
    writeprocsysnet((std::string("bridge/bridge-nf-call-") + k).c_str(), "0");
  rmmod(
      "xt_IMQ ipt_IMQ imq sch_codel sch_fq_codel sch_fq_codel_fast sch_cake sch_red sch_hfsc "
      "sch_htb sch_sfq sch_tbf sch_cbq");
  firewall_unlock();
}
