// The nat table of the rule file and the filter lines that go with each
// translation: remote management, port forwards (ranges, single ports,
// UPnP mappings), one-to-one NAT, the DMZ host, DNS redirection, source
// translation, NAT loopback, and the outgoing port triggers.
//
// Every value taken from the settings is checked before it goes into a
// rule; an entry that fails is left out with one log line, the rest of the
// table is written as usual.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "firewall/firewall.h"
#include "platform/firewall_utils.h"
#include "platform/nvram.h"
#include "platform/utils.h"

namespace {

std::string get(const char *key) { return nvram_safe_get(key); }

// The pointer returned here and in drop_t points into the strings of fw, so it holds only as long
// as those targets are not assigned anew.
const char *accept_t() { return fw.accept_target.c_str(); }
const char *drop_t() { return fw.drop_target.c_str(); }

// The match that the accepts of forwards carry when on (" -m conntrack
// --ctstate DNAT"): only connections that the forward's own DNAT translated
// pass, so a host on the WAN segment that routes the LAN prefix to the
// router does not reach the internal address and port directly.
const char *translated(bool on) {
  // Built once and kept static, because callers pass the returned pointer straight into a format
  // call. The leading space lets the match follow the port with no separator in the format, so the
  // empty string leaves no gap in the rule.
  static const std::string match = std::string(" ") + kTranslatedOnly;
  return on ? match.c_str() : "";
}

// Field idx of a word, "" when absent (callers tell missing fields apart
// with entry_field directly).
std::string field(const std::string &word, int idx, std::string_view seps = ">") {
  auto f = entry_field(word, idx, seps);
  return f ? *f : "";
}

// Asking for the last wanted field is enough, since a later field cannot exist without the ones
// before it. An empty field still counts as present.
bool has_fields(const std::string &word, int count) {
  return entry_field(word, count - 1).has_value();
}

// Every '>'-separated field of a word, in order: field(word, i) is the
// i-th of them, and has_fields(word, n) holds when there are n or more.
std::vector<std::string> split_fields(std::string_view word) {
  // Empty fields are kept, so positions stay fixed: "a>>b" gives "a", "" and "b", a trailing '>'
  // adds an empty last field, and an empty word gives one empty field. The result therefore has at
  // least one element.
  std::vector<std::string> out;
  for (size_t p = 0;;) {
    size_t e = word.find('>', p);
    out.emplace_back(word.substr(p, e == std::string_view::npos ? e : e - p));
    if (e == std::string_view::npos) return out;
    p = e + 1;
  }
}

// A source for "-s": an address or address/prefix.
bool source_ok(const std::string &s) {
  return is_ipv4_cidr(s);
}

// The protocols an entry's protocol field names: tcp, udp or both.
std::vector<const char *> protocols(const std::string &p) {
  // The comparison is exact, and an unknown name gives an empty list. Callers use that emptiness
  // as their validity check, so a new protocol name must be added here before an entry may carry
  // it.
  if (p == "tcp") return {"tcp"};
  if (p == "udp") return {"udp"};
  if (p == "both") return {"tcp", "udp"};
  return {};
}

// A null text counts as a failed parse, and out is written only on success, so the caller must
// look at the result before using it.
bool parse_addr(const char *text, uint32_t &out) {
  auto a = text ? parse_ipv4(text) : std::nullopt;
  if (a) out = *a;
  return a.has_value();
}

// Appends one block "a.b.c.d/n " when it fits whole; a block is never cut
// (a shortened prefix would name a larger network).
void append_block(char *out, uint32_t a, int prefix, bool &full) {
  // The longest block, four three-digit numbers with "/32 " behind them, takes 19 characters and
  // the terminator, so 24 bytes are enough.
  char block[24];
  snprintf(block, sizeof block, "%u.%u.%u.%u/%d ", a >> 24, (a >> 16) & 255, (a >> 8) & 255,
           a & 255, prefix);
  // The output buffer must hold 1024 bytes and already be a terminated string. The >= keeps one
  // byte for the terminator, which the memcpy copies along. Once full is set it stays set, so no
  // later, shorter block can slip in behind a gap.
  size_t used = strlen(out);
  if (full || used + strlen(block) >= 1024) {
    full = true;
    return;
  }
  memcpy(out + used, block, strlen(block) + 1);
}

// Prefix 0 is a case of its own because shifting a 32-bit value by 32 is undefined in C++. Prefix
// 24 gives 0xffffff00.
uint32_t mask_of(int prefix) { return prefix == 0 ? 0 : 0xffffffffu << (32 - prefix); }

void split_range(uint32_t a, uint32_t b, char *out, bool &full) {
  // p is the number of leading bits that a and b share. Equal addresses are handled apart, because
  // __builtin_clz is undefined for 0.
  int p = a == b ? 32 : __builtin_clz(a ^ b);
  if (p == 32) return append_block(out, a, 32, full);
  if (p == 31) return append_block(out, a, 31, full);
  // The range is exactly one aligned block, as from .0 to .255, where the addresses share 24 bits
  // and the result is a single /24.
  if ((a & mask_of(p)) == a && (a | ~mask_of(p)) == b) return append_block(out, a, p, full);
  // Bit p is the first in which a and b differ, so a lies in the lower and b in the upper half of
  // their common block. Here p is at most 30, which keeps p + 1 a valid prefix, and each recursion
  // stays within one half, so it ends.
  uint32_t m = mask_of(p + 1);
  uint32_t n = a & m, c = n | ~m;  // lower half, the block of a
  if (a == c)
    append_block(out, a, 32, full);
  else if (a == n)
    append_block(out, n, p + 1, full);
  else
    split_range(a, c, out, full);
  // The lower half has to be written first: the list is then in ascending order, and a cut caused
  // by a full buffer loses the upper end of the range.
  n = b & m;  // upper half, the block of b
  c = n | ~m;
  if (b == n)
    append_block(out, b, 32, full);
  else if (b == c)
    append_block(out, n, p + 1, full);
  else
    split_range(n, b, out, full);
}

// Remote management from a source range: the CIDR blocks of remote_ip, or
// nothing (logged) when the range does not parse.
std::vector<std::string> management_sources() {
  std::vector<std::string> out;
  auto words = split_words(get("remote_ip"));
  // remote_ip must be exactly two words, the first and the last address. Any other count returns
  // an empty list, which makes management_dnat write no rule instead of one open to every source.
  if (words.size() != 2) {
    fw_skip("remote management (remote_ip)", get("remote_ip"));
    return out;
  }
  std::string last = get_complete_ip(words[0].c_str(), words[1].c_str());
  // range_to_cidr gets no size and relies on a buffer of 1024 bytes, so this size must match the
  // limit in append_block.
  char buf[1024];
  if (last.empty() || !*range_to_cidr(words[0].c_str(), last.c_str(), buf)) {
    fw_skip("remote management (remote_ip)", get("remote_ip"));
    return out;
  }
  return split_words(buf);
}

}  // namespace

// Also decides whether the IPv6 filter opens its management ports, so a change here affects both
// rule sets.
bool management_from_any() {
  const char *any = nvram_get("remote_ip_any");
  const char *ip = nvram_get("remote_ip");
  if (!any || !*any || strcmp(any, "1") == 0) return true;
  return !ip || !*ip || strncmp(ip, "0.0.0.0", 7) == 0;
}

namespace {

// One management DNAT (from any source, or one rule per source block).
void management_dnat(const char *wanaddr, const std::vector<std::string> *sources,
                     const std::string &wanport, const std::string &to) {
  if (!fw_port_ok(wanport)) {
    fw_skip("remote management port", wanport);
    return;
  }
  // A null pointer and an empty list mean opposite things: null writes one rule without a source
  // match, an empty list writes nothing.
  if (!sources) {
    rule_prerouting("-p tcp -d %s --dport %s -j DNAT --to-destination %s", wanaddr,
                    wanport.c_str(), to.c_str());
    return;
  }
  for (const auto &src : *sources)
    rule_prerouting("-p tcp -s %s -d %s --dport %s -j DNAT --to-destination %s", src.c_str(),
                    wanaddr, wanport.c_str(), to.c_str());
}

// UPnP mappings stored by the UPnP service: "ext>addr:int:proto:state".
struct UpnpMapping {
  std::string ext, addr, port, proto;
  bool enabled = true;
};

// Only the first number of a port range "P-Q" is used.
std::string first_port(const std::string &s) { return s.substr(0, s.find('-')); }

// For "8080>HOST:80:tcp:on" this yields ext 8080, addr HOST, port 80 and proto tcp, enabled. The
// address must end with ':', while the later fields may end with ':' or ','. A value with no
// separator after the protocol is rejected as a whole.
std::optional<UpnpMapping> parse_upnp(const std::string &v) {
  UpnpMapping m;
  size_t gt = v.find('>');
  if (gt == std::string::npos) return std::nullopt;
  m.ext = v.substr(0, gt);
  size_t colon = v.find(':', gt + 1);
  if (colon == std::string::npos) return std::nullopt;
  m.addr = v.substr(gt + 1, colon - gt - 1);
  size_t s1 = v.find_first_of(":,", colon + 1);
  if (s1 == std::string::npos) return std::nullopt;
  m.port = v.substr(colon + 1, s1 - colon - 1);
  size_t s2 = v.find_first_of(":,", s1 + 1);
  if (s2 == std::string::npos) return std::nullopt;
  m.proto = v.substr(s1 + 1, s2 - s1 - 1);
  size_t s3 = v.find_first_of(":,", s2 + 1);
  // The state runs to a further separator or to the end of the text, and whatever follows that
  // separator is ignored. Anything but exactly "off", even an empty state, leaves the mapping
  // enabled.
  std::string state = v.substr(s2 + 1, s3 == std::string::npos ? std::string::npos : s3 - s2 - 1);
  m.enabled = state != "off";
  m.ext = first_port(m.ext);
  m.port = first_port(m.port);
  return m;
}

void write_upnp_mappings(const std::string &wan) {
  std::string ifname = wan.empty() ? "br0" : wan;
  // The mappings are read from the numbered keys forward_port0 to forward_port49. Gaps are
  // allowed, as an empty key is passed over and does not end the loop.
  for (int i = 0; i < 50; ++i) {
    std::string key = "forward_port" + std::to_string(i);
    std::string v = get(key.c_str()).substr(0, 999);
    if (v.empty()) continue;
    auto m = parse_upnp(v);
    if (!m) continue;
    // Only the last number of the stored address is used for the target, and lan_host builds the
    // full address from it. The numbers 0 and 255 are passed over without a log line.
    int h = get_single_ip(m->addr.c_str(), 3);
    if (h == 0 || h == 255) continue;
    std::string host = lan_host(std::to_string(h));
    if (!fw_addr_ok(m->addr) || host.empty() || !fw_port_ok(m->ext) || !fw_port_ok(m->port) ||
        protocols(m->proto).empty()) {
      fw_skip(("UPnP mapping " + key).c_str(), v);
      continue;
    }
    for (const char *proto : protocols(m->proto)) {
      // A disabled mapping gets no DNAT, but its filter line is still written, with the drop
      // target.
      if (m->enabled)
        rule_upnp("-i %s -p %s -d %s --dport %s -j DNAT --to-destination %s:%s", ifname.c_str(),
                  proto, fw.wanaddr.c_str(), m->ext.c_str(), host.c_str(), m->port.c_str());
      // The filter sees the packet after the DNAT in PREROUTING, so this line matches the internal
      // host and port, not the WAN address and external port.
      defer_rule(format("-A upnp -i %s -p %s -m %s -d %s --dport %s%s -j %s\n", ifname.c_str(),
                        proto, proto, host.c_str(), m->port.c_str(), translated(m->enabled),
                        m->enabled ? accept_t() : drop_t())
                     .c_str());
    }
  }
}

// The DMZ host's full address ("" when there is none).
std::string dmz_host() { return fw.dmz ? lan_host(get("dmz_ipaddr")) : ""; }

// One forward_port entry: a port range to a LAN host.
void write_port_range(const std::string &wan, const std::string &entry) {
  bool enabled = field(entry, 1) != "off";
  std::string proto = field(entry, 2), from = field(entry, 3), to = field(entry, 4);
  std::string target = field(entry, 5);
  // The target may be a full address or just the host part, which lan_host completes. An empty
  // result fails the check below.
  if (!fw_addr_ok(target)) target = lan_host(target);
  if (target.empty() || !fw_port_ok(from) || !fw_port_ok(to) ||
      atoi(from.c_str()) > atoi(to.c_str()) || protocols(proto).empty() ||
      (!wan.empty() && !fw_ifname_ok(wan))) {
    fw_skip("port range forward", entry);
    return;
  }
  for (const char *p : protocols(proto)) {
    if (enabled) {
      // No port is given in the destination, so the DNAT keeps the one the client used. That is
      // why the filter line below can match the same from:to range.
      rule_prerouting("-p %s -d %s --dport %s:%s -j DNAT --to-destination %s", p,
                      fw.wanaddr.c_str(), from.c_str(), to.c_str(), target.c_str());
      // With dual access the WAN interface gets a second DNAT that matches the incoming interface
      // instead of fw.wanaddr, so connections to another address of that interface are forwarded
      // too.
      if (dual_access() && !wan.empty()) {
        if (strcmp(p, "tcp") == 0)
          rule_prerouting("-i %s -p tcp --dport %s:%s -j DNAT --to-destination %s", wan.c_str(),
                          from.c_str(), to.c_str(), target.c_str());
        else
          rule_prerouting("-i %s -p %s -m %s --dport %s:%s -j DNAT --to-destination %s",
                          wan.c_str(), p, p, from.c_str(), to.c_str(), target.c_str());
      }
    } else if (fw.dmz && target == dmz_host()) {
      continue;  // the DMZ host gets these ports anyway
    }
    // Without a WAN interface name only the filter line is left out; the DNAT above has already
    // been written at this point.
    if (wan.empty()) {
      fw_skip("port range forward filter rule (no WAN interface)", entry);
      continue;
    }
    defer_rule(format("-A FORWARD -i %s -p %s -m %s -d %s --dport %s:%s%s -j %s\n", wan.c_str(),
                      p, p, target.c_str(), from.c_str(), to.c_str(), translated(enabled),
                      enabled ? accept_t() : drop_t())
                   .c_str());
  }
}

}  // namespace

bool dual_access() {
  // pppoe_dual is enough by itself, while pptp and l2tp also need wan_dualaccess set to 1.
  std::string_view proto = nvram_safe_get("wan_proto");
  if (proto == "pppoe_dual") return true;
  return (proto == "pptp" || proto == "l2tp") && nvram_matchi("wan_dualaccess", 1);
}

// out must hold at least 1024 bytes and is also the return value. It is an empty string when an
// address does not parse or first is above last, so callers test the first character. A list that
// is cut still names no address outside the range.
char *range_to_cidr(const char *first, const char *last, char *out) {
  out[0] = '\0';
  uint32_t a, b;
  if (!parse_addr(first, a) || !parse_addr(last, b) || a > b) return out;
  bool full = false;
  split_range(a, b, out, full);
  if (full) ost_loginfo("firewall", "address range %s to %s has too many blocks, cut", first, last);
  return out;
}

void write_dns_redirect(const char *wan, const char *iflist) {
  std::string lan = get("lan_ifname"), lanip = get("lan_ipaddr");
  bool lan_ok = fw_ifname_ok(lan) && fw_addr_ok(lanip);
  // Redirecting the LAN to the router depends on dnsmasq_enable. The loop over the other segments
  // below does not, since each of them may name a server of its own.
  if (nvram_matchi("dnsmasq_enable", 1) &&
      (nvram_matchi("dns_redirectdot", 1) || nvram_matchi("dns_redirect", 1))) {
    if (!lan_ok) {
      fw_skip("DNS redirection (lan_ifname, lan_ipaddr)", lan + " " + lanip);
    } else {
      if (nvram_matchi("dns_redirectdot", 1))
        for (const char *p : {"udp", "tcp"})
          rule_prerouting("-i %s -p %s --dport 853 -j DNAT --to %s:53", lan.c_str(), p,
                          lanip.c_str());
      if (nvram_matchi("dns_redirect", 1))
        for (const char *p : {"udp", "tcp"})
          rule_prerouting("-i %s -p %s --dport 53 -j DNAT --to %s", lan.c_str(), p, lanip.c_str());
    }
  }
  for (const auto &word : split_words(iflist ? iflist : "")) {
    if ((wan && word == wan) || word == lan) continue;
    if (!nvram_nmatch("1", "%s_dns_redirect", word.c_str())) continue;
    std::string server = nvram_nget("%s_dns_ipaddr", word.c_str());
    // A segment without a usable server falls back to the router's LAN address. That address may
    // be bad itself, which is why the check below tests server once more.
    if (server.empty() || !fw_addr_ok(server) || server == "0.0.0.0") server = lanip;
    if (!fw_ifname_ok(word) || !fw_addr_ok(server)) {
      fw_skip("DNS redirection", word + " " + server);
      continue;
    }
    for (const char *p : {"udp", "tcp"})
      rule_prerouting("-i %s -p %s --dport 53 -j DNAT --to %s", word.c_str(), p, server.c_str());
  }
}

// Writes the rules of one forward for a single protocol, so an entry for both is passed in twice.
// The DNAT goes into the nat table at once, while the matching filter line is handed to
// defer_rule.
void write_forward_spec(const char *wan, const char *proto, const char *source,
                        const char *wanaddr, const char *ext_port, const char *int_addr,
                        const char *int_port, int disabled) {
  std::string w = wan ? wan : "", src = source ? source : "";
  std::string ext = ext_port ? ext_port : "", addr = int_addr ? int_addr : "";
  std::string port = int_port ? int_port : "";
  // Null arguments were turned into empty strings, so a missing protocol, port or address fails
  // here. Only the source and the WAN interface may be empty.
  if (!fw_proto_ok(proto ? proto : "") || !fw_port_ok(ext) || !fw_addr_ok(addr) ||
      !fw_port_ok(port) || (!src.empty() && !source_ok(src)) || (!w.empty() && !fw_ifname_ok(w))) {
    fw_skip("port forward", std::string(proto ? proto : "") + " " + src + " " + ext + ">" + addr +
                                ":" + port);
    return;
  }
  // After the DNAT a packet for the router's own address goes through INPUT, and one for a LAN
  // host through FORWARD, so this decides the chain of the filter line.
  bool to_router = addr == nvram_safe_get("lan_ipaddr");
  const char *target = disabled ? drop_t() : accept_t();
  if (!disabled) {
    if (!src.empty())
      rule_prerouting("-p %s -m %s -s %s -d %s --dport %s -j DNAT --to-destination %s:%s", proto,
                      proto, src.c_str(), wanaddr, ext.c_str(), addr.c_str(), port.c_str());
    else
      rule_prerouting("-p %s -m %s -d %s --dport %s -j DNAT --to-destination %s:%s", proto, proto,
                      wanaddr, ext.c_str(), addr.c_str(), port.c_str());
    if (dual_access() && !w.empty())
      rule_prerouting("-i %s -p %s -m %s --dport %s -j DNAT --to-destination %s:%s", w.c_str(),
                      proto, proto, ext.c_str(), addr.c_str(), port.c_str());
  }
  // The accept (and a drop of a forward to the router itself) matches only
  // connections that the forward's DNAT translated.
  const char *only = translated(to_router || !disabled);
  // A source address is enough to narrow the filter line, so it carries no interface and is
  // written even without a WAN. With no source the line needs the WAN interface and is left out,
  // with a log line, when there is none.
  if (!src.empty()) {
    defer_rule(format("%s -p %s -m %s -s %s -d %s --dport %s%s -j %s\n",
                      to_router ? "-I INPUT" : "-A FORWARD", proto, proto, src.c_str(),
                      addr.c_str(), port.c_str(), only, target)
                   .c_str());
  } else if (w.empty()) {
    fw_skip("port forward filter rule (no WAN interface)", ext + ">" + addr + ":" + port);
  } else {
    defer_rule(format("%s -i %s -p %s -m %s -d %s --dport %s%s -j %s\n",
                      to_router ? "-I INPUT" : "-A FORWARD", w.c_str(), proto, proto,
                      addr.c_str(), port.c_str(), only, target)
                   .c_str());
  }
}

namespace {

// One entry of forward_ip (NAME>on|off>EXTERNAL>INTERNAL): its alias number
// counts the entries with all four fields.
struct ForwardIp {
  std::string entry, ext, in;
  int alias;
  // ok says that the addresses and the interface passed their checks. Both users of the list must
  // test it before they put a field into a rule or an alias.
  bool enabled, ok;
};

std::vector<ForwardIp> forward_ip_entries(const std::string &w) {
  std::vector<ForwardIp> out;
  int n = 0;
  for (const auto &entry : split_words(get("forward_ip"))) {
    if (!has_fields(entry, 4)) continue;
    // The number is taken before the checks, so entries that are off or faulty use one up too. In
    // a list of on, off, on the third entry has alias 2, and switching the second one on does not
    // renumber it.
    ForwardIp f{entry, field(entry, 2), field(entry, 3), n++, field(entry, 1) != "off", false};
    // The external address is checked only for an enabled entry, because the drop rule of a
    // disabled one uses the internal address alone.
    f.ok = fw_ifname_ok(w) && fw_addr_ok(f.in) && (!f.enabled || fw_addr_ok(f.ext));
    out.push_back(f);
  }
  return out;
}

}  // namespace

void add_forward_ip_aliases(const char *wan) {
  std::string w = wan ? wan : "";
  for (const ForwardIp &f : forward_ip_entries(w)) {
    if (!f.ok || !f.enabled) continue;
    std::string aliasname = w + ":" + std::to_string(f.alias);
    // The suffix makes the name longer than the checked interface name, so the whole alias name is
    // tested again.
    if (valid_ifname(aliasname)) ifconfig(aliasname.c_str(), IFUP, f.ext.c_str(), "255.255.255.255");
  }
}

// Mode 0 writes the inbound half, the DNAT and its filter line; another mode writes the outbound
// SNAT. Each table's writer calls it once, and logging failures in mode 0 only keeps a bad entry
// from being reported twice.
void write_forward_ip(int mode, const char *wan) {
  std::string w = wan ? wan : "";
  for (const ForwardIp &f : forward_ip_entries(w)) {
    const std::string &entry = f.entry, &ext = f.ext, &in = f.in;
    if (!f.ok) {
      if (mode == 0) fw_skip("one-to-one NAT", entry);
      continue;
    }
    if (!f.enabled) {
      // This drop carries no match on translated connections, so it covers everything that arrives
      // on the WAN interface for the internal address.
      if (mode == 0) defer_rule(format("-A FORWARD -i %s -d %s -j %s\n", w.c_str(), in.c_str(),
                                       drop_t()).c_str());
      continue;
    }
    if (mode == 0) {
      rule_prerouting("-i %s -d %s -j DNAT --to-destination %s", w.c_str(), ext.c_str(),
                      in.c_str());
      defer_rule(format("-A FORWARD -i %s -d %s%s -j %s\n", w.c_str(), in.c_str(),
                        translated(true), accept_t())
                     .c_str());
    } else {
      rule_postrouting("-o %s -s %s -j SNAT --to-source %s", w.c_str(), in.c_str(), ext.c_str());
    }
  }
}

void remove_forward_ip_aliases(const char *wan) {
  if (!wan || !fw_ifname_ok(wan)) return;
  // Counts every word, also those with fewer than four fields, which get no number when aliases
  // are added. The range from 0 up therefore includes each number that add_forward_ip_aliases
  // gives for the same list.
  int n = 0;
  for (const auto &entry : split_words(get("forward_ip"))) {
    (void)entry;
    std::string aliasname = std::string(wan) + ":" + std::to_string(n++);
    if (valid_ifname(aliasname)) ifconfig(aliasname.c_str(), 0, "0.0.0.0", "");
  }
}

// Writes from the specific to the general: DNS redirection, management, ICMP, forwards, UPnP,
// triggers and last the DMZ host. In the nat table the first matching translation decides, so
// moving a block changes which one wins for a port.
void write_nat_prerouting(const char *wan, const char *wanaddr, const char *lan_prefix, int dmz,
                          int ssh_open, int telnet_open, int web_open, const char *iflist) {
  std::string w = wan ? wan : "";
  bool any = management_from_any();
  std::string lanip = get("lan_ipaddr");
  write_dns_redirect(wan, iflist);

  // Remote management: the WAN address's management ports lead to the
  // router's own LAN-side services.
  if ((web_open || ssh_open || telnet_open) && !fw_addr_ok(lanip)) {
    fw_skip("remote management (lan_ipaddr)", lanip);
  } else {
    struct Service {
      int open;
      const char *wanport_key;
      std::string to;
    };
    std::string sshd_port = get("sshd_port");
    // A bad sshd_port switches off ssh alone; the web and telnet services are still written below.
    if (ssh_open && !fw_port_ok(sshd_port)) {
      fw_skip("remote ssh management (sshd_port)", sshd_port);
      ssh_open = 0;
    }
    const Service services[] = {
        {web_open, "http_wanport", lanip + ":" + std::to_string(fw.web_port)},
        {ssh_open, "sshd_wanport", lanip + ":" + sshd_port},
        {telnet_open, "telnet_wanport", lanip + ":23"},
    };
    for (const auto &s : services) {
      if (!s.open) continue;
      if (any) {
        management_dnat(wanaddr, nullptr, get(s.wanport_key), s.to);
      } else {
        auto sources = management_sources();  // split anew for each service
        management_dnat(wanaddr, &sources, get(s.wanport_key), s.to);
      }
    }
  }
  // Written ahead of the DMZ rule, so ICMP to the WAN address leads to the router and not to the
  // DMZ host.
  if (fw_addr_ok(lanip))
    rule_prerouting("-p icmp -d %s -j DNAT --to-destination %s", wanaddr, lanip.c_str());

  // Has to come before the first forward, whose filter lines are collected from here on. It is
  // done without a gateway too, so lines of an earlier run do not remain.
  fw.deferred.clear();
  if (has_gateway()) {
    writeprocsysnet("netfilter/nf_conntrack_helper",
                    nvram_default_get("net.netfilter.nf_conntrack_helper", "1"));
    write_forward_ip(0, wan);
    if (nvram_matchi("upnp_enable", 1)) write_upnp_mappings(w);
    // Word by word from the stored text: the list may hold thousands of
    // forwards, so it is not copied or split up front.
    const char *list = nvram_safe_get("forward_spec");
    for (const char *cur = list; *cur;) {
      while (*cur == ' ') ++cur;
      const char *end = cur;
      while (*end && *end != ' ') ++end;
      // An empty word arises only from spaces at the end of the list, so the loop can stop here.
      if (end == cur) break;
      std::string entry(cur, size_t(end - cur));
      cur = end;
      // The entry's fields, split once (field() would scan it per field).
      auto f = split_fields(entry);
      // The fields from index 1 on are state, protocol, external port, internal address, internal
      // port and an optional source. Shorter entries are passed over without a log line.
      if (f.size() < 6) continue;
      int disabled = f[1] == "off";
      std::string proto = f[2], src = f.size() > 6 ? f[6] : "";
      if (protocols(proto).empty()) {
        fw_skip("port forward", entry);
        continue;
      }
      for (const char *p : protocols(proto))
        write_forward_spec(wan, p, src.c_str(), wanaddr, f[3].c_str(), f[4].c_str(),
                           f[5].c_str(), disabled);
    }
    for (const auto &entry : split_words(get("forward_port")))
      if (has_fields(entry, 6)) write_port_range(w, entry);
    // The jump follows the configured forwards, so for the same port those win over a UPnP
    // mapping.
    rule_prerouting("-j upnp");
    rule_prerouting("-d %s -j TRIGGER --trigger-type dnat", wanaddr);
  }
  // This rule matches whatever still arrives for the WAN address, so it must stay last: a forward
  // written after it would not be reached.
  if (dmz) {
    std::string host = lan_host(get("dmz_ipaddr"));
    (void)lan_prefix;  // the host is built on the validated prefix
    if (host.empty())
      fw_skip("DMZ (dmz_ipaddr)", get("dmz_ipaddr"));
    else
      rule_prerouting("-d %s -j DNAT --to-destination %s", wanaddr, host.c_str());
  }
}

void write_nat_postrouting(const char *wan, const char *wanaddr, const char *iflist) {
  std::string w = wan ? wan : "";
  bool wan_ok = fw_ifname_ok(w);
  bool active = wanactive(wanaddr);
  // Without a gateway role there is no translation of the local networks. Just the wl_br1_enable
  // case gets one SNAT, and everything below, including the loopback settings, is passed over.
  if (!has_gateway()) {
    conntrack_notrack();
    if (wan_ok && active && nvram_matchi("wl_br1_enable", 1))
      rule_postrouting("-o %s -j SNAT --to-source %s", w.c_str(), wanaddr);
    return;
  }
  std::string lan = get("lan_ifname"), lanip = get("lan_ipaddr");
  // The prefix length is negative for an unusable netmask, which lan_ok turns into one condition
  // for all the LAN rules below.
  int m = netmask_prefix(nvram_safe_get("lan_netmask"));
  bool lan_ok = fw_ifname_ok(lan) && fw_addr_ok(lanip) && m >= 0;
  if (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1)) {
    std::string tv = get("tvnicfrom"), tvaddr = get("tvnicaddr");
    if (fw_ifname_ok(tv) && fw_addr_ok(tvaddr))
      rule_postrouting("-o %s -j SNAT --to-source %s", tv.c_str(), tvaddr.c_str());
    else
      fw_skip("television SNAT (tvnicfrom, tvnicaddr)", tv + " " + tvaddr);
  }
  if (wan_ok && active && !nvram_matchi("br0_nat", 0)) {
    // The one-to-one rules go first, because the LAN-wide SNAT below also matches those hosts and
    // would give them the common WAN address.
    write_forward_ip(1, wan);
    if (lan_ok)
      rule_postrouting("-s %s/%d -o %s -j SNAT --to-source %s", lanip.c_str(), m, w.c_str(),
                       wanaddr);
    else
      fw_skip("LAN source translation (lan_ipaddr, lan_netmask)",
              lanip + "/" + get("lan_netmask"));
    for (const auto &entry : split_words(get("static_route"))) {
      // A static_route word may separate its fields with any of the four characters. Field 0 is
      // the network, field 1 its mask, and only a "1" in field 5 asks for translation.
      auto net = entry_field(entry, 0, "><:,"), mask = entry_field(entry, 1, "><:,");
      auto nat = entry_field(entry, 5, "><:,");
      if (!net || !mask || !nat || *nat != "1") continue;
      int pm = netmask_prefix(mask->c_str());
      if (!fw_addr_ok(*net) || pm < 0) {
        fw_skip("routed network source translation", entry);
        continue;
      }
      rule_postrouting("-s %s/%d -o %s -j SNAT --to-source %s", net->c_str(), pm, w.c_str(),
                       wanaddr);
    }
  }
  if (dual_access()) {
    const char *sta = getSTA();
    std::string link = sta ? sta : get("wan_ifname");
    // The address is read from the interface itself, so a link that has none yet simply gets no
    // rule.
    std::string addr = fw_ifname_ok(link) ? getifaddr(link.c_str()) : "";
    if (fw_addr_ok(addr) && addr != "0.0.0.0")
      rule_postrouting("-o %s -j SNAT --to-source %s", link.c_str(), addr.c_str());
  }
  // Other local segments: their own source translation.
  std::vector<std::string> segments;
  for (const auto &word : split_words(iflist ? iflist : "")) {
    if (word == w || word == lan || !is_lan_segment(word.c_str())) continue;
    // Stored before the checks on translation, so the loopback loop below sees every local segment
    // and has to repeat the test of the nat setting.
    segments.push_back(word);
    if (strcmp(nvram_default_nget("1", "%s_nat", word.c_str()), "1") != 0) continue;
    std::string ip = nvram_nget("%s_ipaddr", word.c_str());
    int pm = netmask_prefix(nvram_nget("%s_netmask", word.c_str()));
    if (ip == "0.0.0.0") continue;  // no address (a bridge brought up bare): nothing to translate
    if (!wan_ok || !fw_ifname_ok(word) || !fw_addr_ok(ip) || pm < 0) {
      fw_skip("segment source translation", word + " " + ip);
      continue;
    }
    rule_postrouting("-s %s/%d -o %s -j SNAT --to-source %s", ip.c_str(), pm, w.c_str(), wanaddr);
  }
  // NAT loopback: LAN clients reaching the WAN address of a forward.
  bool loopback = nvram_matchi("block_loopback", 0) || nvram_match("filter", "off");
  if (loopback) insmod("xt_pkttype");
  std::string block_loopback = get("block_loopback");
  for (const auto &word : segments) {
    if (strcmp(nvram_default_nget("1", "%s_nat", word.c_str()), "1") != 0) continue;
    // block_loopback serves as the default for segments without a setting of their own, and "0"
    // means loopback is allowed. If both are empty, bloop is not "0" and loopback stays off,
    // unless the filter itself is off.
    std::string bloop = block_loopback.empty()
                            ? nvram_nget("%s_bloop", word.c_str())
                            : nvram_default_nget(block_loopback.c_str(), "%s_bloop", word.c_str());
    std::string ip = nvram_nget("%s_ipaddr", word.c_str());
    int pm = netmask_prefix(nvram_nget("%s_netmask", word.c_str()));
    std::string loop = "ipv4/conf/" + word + "/loop";
    if ((bloop == "0" || nvram_match("filter", "off")) && fw_ifname_ok(word) && fw_addr_ok(ip) &&
        ip != "0.0.0.0" && pm >= 0) {
      // Comes before the MASQUERADE so that broadcasts leave the chain with their source address
      // unchanged.
      rule_postrouting("-o %s -m pkttype --pkt-type broadcast -j RETURN", word.c_str());
      // Client and server share a segment here. Without a rewritten source the server would answer
      // the client directly, from an address the client never contacted, and the connection would
      // fail.
      rule_postrouting("-o %s -s %s/%d -d %s/%d -j MASQUERADE", word.c_str(), ip.c_str(), pm,
                       ip.c_str(), pm);
      if (fw_ifname_ok(word)) writeprocsysnet(loop.c_str(), "1");
    } else if (fw_ifname_ok(word)) {
      // Written explicitly as "0", so a loopback allowed by an earlier run does not stay on in the
      // kernel.
      writeprocsysnet(loop.c_str(), "0");
    }
  }
  if (loopback && lan_ok) {
    rule_postrouting("-o %s -m pkttype --pkt-type broadcast -j RETURN", lan.c_str());
    rule_postrouting("-o %s -s %s/%d -d %s/%d -j MASQUERADE", lan.c_str(), lanip.c_str(), m,
                     lanip.c_str(), m);
  }
  writeprocsysnet("ipv4/conf/br0/loop", loopback ? "1" : "0");
  // The NOTRACK rule of a start without an active WAN goes again.
  conntrack_track_again();
}

// Fields 3 and 4 are the outgoing port range that sets off the trigger, 5 and 6 the range it
// opens. An entry with tcp, 6000, 6010, 7000 and 7005 matches --dport 6000:6010 and relates
// 7000-7005. The dnat rule in write_nat_prerouting handles the returning side.
void write_port_triggers(const char *list) {
  for (const auto &word : split_words(list ? list : "")) {
    if (word.size() > 255 || !has_fields(word, 7)) continue;
    if (field(word, 1) == "off") continue;
    std::string proto = field(word, 2), a = field(word, 3), b = field(word, 4);
    std::string c = field(word, 5), d = field(word, 6);
    if (!fw_port_ok(a) || !fw_port_ok(b) || !fw_port_ok(c) || !fw_port_ok(d) ||
        protocols(proto).empty()) {
      fw_skip("port trigger", word);
      continue;
    }
    // "both" is not a protocol name for -p, so it becomes one rule each for tcp and udp, with the
    // trigger protocol set to all. A single protocol is used for the match and the trigger alike.
    if (proto == "both") {
      for (const char *p : {"tcp", "udp"})
        rule_append("trigger_out -p %s --dport %s:%s -j TRIGGER --trigger-type out "
                    "--trigger-proto all --trigger-match %s-%s --trigger-relate %s-%s",
                    p, a.c_str(), b.c_str(), a.c_str(), b.c_str(), c.c_str(), d.c_str());
    } else {
      rule_append("trigger_out -p %s -m %s --dport %s:%s -j TRIGGER --trigger-type out "
                  "--trigger-proto %s --trigger-match %s-%s --trigger-relate %s-%s",
                  proto.c_str(), proto.c_str(), a.c_str(), b.c_str(), proto.c_str(), a.c_str(),
                  b.c_str(), c.c_str(), d.c_str());
    }
  }
}
