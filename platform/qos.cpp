// The QoS helper layer (see qos.h): the tc commands of the queueing tree
// and the client classes, the marks of the levels, the service matches.
#include "platform/qos.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/firewall_utils.h"
#include "platform/gpio.h"
#include "platform/nvram.h"
#include "platform/utils.h"

namespace {

// The five priority classes: class number, share of the device's rate in
// per cent, priority (0 first).
struct Level {
  int number, share, prio;
};
// The order matters beyond priority: a level's index here gives its class inside a client, n + 1 +
// index, in both client_level_mark and add_client_classes. The shares add up to 100, so the
// guaranteed rates never exceed the parent's.
constexpr Level kLevels[] = {{100, 30, 0}, {10, 25, 1}, {20, 20, 2}, {30, 15, 3}, {40, 10, 4}};
// Class numbers are written as tc minors (read as hexadecimal, at most
// four digits).
constexpr long kMaxClass = 9999;

// The floor of 1 keeps a tiny share from becoming a zero rate: 10 per cent of 5 kbit/s is 0 in
// integer division and is written as 1kbit.
std::string kbit(long rate) { return std::to_string(rate > 0 ? rate : 1) + "kbit"; }
// share per cent of rate, in 64 bits (rates reach 10^8 kbit/s; long has 32
// bits on the board).
long part(long rate, int share) { return (long)((long long)rate * share / 100); }
std::string cls(long n) { return "1:" + std::to_string(n); }

void tc(QosPlan &plan, std::vector<std::string> words) {
  words.insert(words.begin(), "tc");
  plan.tc.push_back(std::move(words));
}

// One class of the tree: rate guaranteed, ceil the most it may take.
void add_class(QosPlan &plan, const std::string &dev, const std::string &parent, long n, long rate,
               long ceil, int prio) {
  std::vector<std::string> w = {"class", "add", "dev", dev, "parent", parent, "classid", cls(n)};
  // Only the htb form carries prio and quantum, so under hfsc the priority argument and plan.mtu
  // have no effect and the levels differ by their guaranteed rate alone.
  if (plan.tree == "hfsc") {
    for (const char *s : {"hfsc", "sc", "rate"}) w.push_back(s);
    w.push_back(kbit(rate));
    w.push_back("ul");
    w.push_back("rate");
    w.push_back(kbit(ceil));
  } else {
    for (auto s : {std::string("htb"), std::string("rate"), kbit(rate), std::string("ceil"),
                   kbit(ceil), std::string("prio"), std::to_string(prio), std::string("quantum"),
                   std::to_string(plan.mtu)})
      w.push_back(s);
  }
  tc(plan, w);
}

void add_leaf(QosPlan &plan, const std::string &dev, long n) {
  std::vector<std::string> w = {"qdisc",  "add",  "dev",    dev,
                                "parent", cls(n), "handle", std::to_string(n) + ":"};
  // Any other name, the empty one included, falls back to sfq, which rehashes its flows every 10
  // seconds.
  if (plan.leaf == "codel" || plan.leaf == "fq_codel" || plan.leaf == "pie") {
    w.push_back(plan.leaf);
  } else {
    w.push_back("sfq");
    w.push_back("perturb");
    w.push_back("10");
  }
  tc(plan, w);
}

// Recording the device here is what lets add_client_classes hang client classes under the same
// tree later. At 10000 kbit/s the five levels are guaranteed 3000, 2500, 2000, 1500 and 1000, each
// with a ceiling of 10000.
void build_tree(QosPlan &plan, const std::string &dev, long rate, bool upload) {
  plan.devices.push_back({dev, rate, upload});
  tc(plan, {"qdisc", "del", "dev", dev, "root"});
  tc(plan, {"qdisc", "add", "dev", dev, "root", "handle", "1:", plan.tree, "default", "30"});
  add_class(plan, dev, "1:", 1, rate, rate, 0);
  for (const Level &l : kLevels) {
    add_class(plan, dev, "1:1", l.number, part(rate, l.share), rate, l.prio);
    add_leaf(plan, dev, l.number);
  }
}

bool has(const std::string &s, const char *part) { return s.find(part) != std::string::npos; }

}  // namespace

std::string qos_nfmark(long n) {
  char buf[32];
  // A negative n is turned away before the cast, which would otherwise make it a huge unsigned
  // number.
  if (n < 0 || !get_NFServiceMark(buf, sizeof buf, "QOS", (unsigned long)n)) return "";
  return buf;
}

std::string get_tcfmark(long n, int what) {
  char buf[32];
  // Only the low 16 bits are kept, so 70000 gives 0x1170; every value of what other than 1 returns
  // the mask.
  if (what == 1)
    snprintf(buf, sizeof buf, "0x%lx", n & 0xffff);
  else
    snprintf(buf, sizeof buf, "0xffff");
  return buf;
}

int get_mtu_val() {
  // Text that does not start with a number makes atoi return 0, which is out of range and so gives
  // 1500.
  int mtu = atoi(nvram_safe_get("wan_mtu"));
  return mtu >= 576 && mtu <= 9000 ? mtu : 1500;
}

void init_qos(QosPlan &plan, const char *type, long uplink, long downlink, const char *dev, int mtu,
              const char *imq0, const char *leaf, const char *imq1) {
  // Tree, leaf and MTU must be stored before build_tree runs, because add_class and add_leaf read
  // them from the plan. Any type but hfsc, nullptr included, means htb.
  plan.tree = type && strcmp(type, "hfsc") == 0 ? "hfsc" : "htb";
  plan.leaf = leaf ? leaf : "";
  plan.mtu = mtu;
  if (!imq1) {
    if (dev && strcmp(dev, "xx") != 0) build_tree(plan, dev, uplink, true);
    // imq0 becomes a string without a check in both branches, so it must never be nullptr; unlike
    // dev, it is not compared with "xx" either.
    build_tree(plan, imq0, downlink, false);
  } else {
    build_tree(plan, imq0, downlink, false);
    build_tree(plan, imq1, uplink, true);
  }
}

void deinit_qos(QosPlan &plan, const char *dev, const char *imq0, const char *imq1) {
  for (const char *d : {dev, imq0, imq1})
    if (d && *d && strcmp(d, "xx") != 0) tc(plan, {"qdisc", "del", "dev", d, "root"});
}

// With n = 101, level 100 gives 102 and level 10 gives 103. An unknown level shares 104 with level
// 20.
long client_level_mark(long n, long level) {
  for (size_t i = 0; i < sizeof kLevels / sizeof kLevels[0]; ++i)
    if (kLevels[i].number == level) return n + 1 + (long)i;
  return n + 3;
}

// Call this after init_qos: with no recorded devices it adds nothing and still returns true. Each
// client occupies six numbers, n to n + 5, so callers must space them accordingly; the highest n
// accepted is 9994.
bool add_client_classes(QosPlan &plan, long n, long a, long b, long, long) {
  if (n < 1 || n + 5 > kMaxClass) return false;
  for (const auto &d : plan.devices) {
    long own = d.upload ? a : b;
    // A client rate of zero, or one at or above the device's, becomes the device rate. On a 10000
    // kbit/s device, a client given 2000 gets 2000, and its level 100 class is guaranteed 600.
    long rate = own > 0 && own < d.rate ? own : d.rate;
    add_class(plan, d.name, "1:1", n, rate, rate, 0);
    for (size_t i = 0; i < sizeof kLevels / sizeof kLevels[0]; ++i) {
      long sub = n + 1 + (long)i;
      add_class(plan, d.name, cls(n), sub, part(rate, kLevels[i].share), rate, kLevels[i].prio);
      add_leaf(plan, d.name, sub);
      for (int v6 = 0; v6 <= (plan.ipv6 ? 1 : 0); ++v6) {
        char handle[32];
        // The handle is the number's real hexadecimal value, while cls writes its decimal digits:
        // class 102 is matched as 0x66/0xffff and sent to flowid 1:102.
        snprintf(handle, sizeof handle, "0x%lx/0xffff", sub);
        // IPv6 filters take a priority of their own because tc ties each filter priority under a
        // parent to one protocol.
        tc(plan, {"filter", "add", "dev", d.name, "parent", "1:", "protocol", v6 ? "ipv6" : "ip",
                  "prio", v6 ? "2" : "1", "handle", handle, "fw", "flowid", cls(sub)});
      }
    }
  }
  return true;
}

ServiceMatch qos_service_matches(const std::string &name, const std::string &kind,
                                 const std::string &ports) {
  ServiceMatch m;
  // A kind containing "both" yields four rules, the destination and source port for each of udp
  // and tcp.
  for (const char *proto : {"udp", "tcp"}) {
    if (!has(kind, proto) && !has(kind, "both")) continue;
    for (const char *dir : {"--dport", "--sport"})
      m.rules.push_back(std::string("-p ") + proto + " -m " + proto + " " + dir + " " + ports);
  }
  // These names keep their port rules only, even if the kind also asks for l7 or p2p.
  if (name == "windows-telemetry" || name == "ubnt-telemetry" || name == "ad-telemetry") return m;
  if (has(kind, "l7")) {
    m.l7 = true;
    m.rules.push_back("-m layer7 --l7proto " + name);
  }
  const char *option = has(kind, "p2p") ? ipp2p_option(name.c_str()) : nullptr;
  // A name without an ipp2p option adds no p2p rule and leaves the p2p flag unset.
  if (option) {
    m.p2p = true;
    m.rules.push_back(std::string("-p tcp -m ipp2p --") + option);
    // This option also needs layer7 rules, so l7 is set even when the kind does not contain it.
    if (strcmp(option, "bit") == 0) {
      m.l7 = true;
      m.rules.push_back("-m length --length 0:550 -m layer7 --l7proto bt");
      m.rules.push_back("-m layer7 --l7proto bt2");
    }
  }
  return m;
}

namespace {

// Rules "-A chain <match> <rule> -m mark --mark <unclassified> -j MARK
// --set-mark <mark>" for each rule of the service.
void mark_rules(std::vector<std::string> &out, const std::string &chain, const std::string &match,
                const ServiceMatch &m, long mark) {
  // MARK does not end the walk through a chain, so matching on the unclassified mark is what lets
  // the first matching service win: once a packet is marked, later rules here no longer match it.
  std::string unclassified = qos_nfmark(0), to = qos_nfmark(mark);
  for (const auto &r : m.rules)
    out.push_back("-A " + chain + (match.empty() ? "" : " " + match) + " " + r +
                  " -m mark --mark " + unclassified + " -j MARK --set-mark " + to);
}

}  // namespace

void add_client_mac_srvfilter(QosPlan &plan, const std::string &name, const std::string &kind,
                              const std::string &ports, long level, long n,
                              const std::string &mac) {
  ServiceMatch m = qos_service_matches(name, kind, ports);
  long mark = client_level_mark(n, level);
  // Only the source MAC is matched, so these rules cover what the client sends, not what it
  // receives.
  mark_rules(plan.rules4, "FILTER_IN", "-m mac --mac-source " + mac, m, mark);
  if (plan.ipv6) mark_rules(plan.rules6, "FILTER_IN", "-m mac --mac-source " + mac, m, mark);
}

void add_client_ip_srvfilter(QosPlan &plan, const std::string &name, const std::string &kind,
                             const std::string &ports, long level, long n,
                             const std::string &addr) {
  ServiceMatch m = qos_service_matches(name, kind, ports);
  long mark = client_level_mark(n, level);
  // Each service rule becomes four lines, two chains times two directions, so a plain "both"
  // service adds 16.
  for (const char *chain : {"FILTER_OUT", "FILTER_IN"})
    for (const char *dir : {"-s ", "-d "}) mark_rules(plan.rules4, chain, dir + addr, m, mark);
}

void add_client_dev_srvfilter(QosPlan &plan, const std::string &name, const std::string &kind,
                              const std::string &ports, long level, long n,
                              const std::string &chain) {
  ServiceMatch m = qos_service_matches(name, kind, ports);
  long mark = client_level_mark(n, level);
  // The chain itself selects the device, so the match is left empty and mark_rules drops its
  // separating blank.
  mark_rules(plan.rules4, chain, "", m, mark);
  if (plan.ipv6) mark_rules(plan.rules6, chain, "", m, mark);
}

void qos_run_tc(const QosPlan &plan) {
  // Order is essential: old roots go before new ones are added, and parent classes come before
  // their children and filters.
  for (const auto &argv : plan.tc) eval_argv(argv);
}
