// The rule writers, the deferred forward rules and the value checks that
// every IPv4 rule builder uses.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "firewall/firewall.h"
#include "platform/firewall_utils.h"
#include "platform/nvram.h"
#include "platform/utils.h"

FirewallValues fw;

namespace {

std::string g_rules;


bool has_control(const std::string &s, bool allow_newline) {
  for (unsigned char c : s)
    if ((c < 0x20 && !(allow_newline && c == '\n')) || c == 0x7f) return true;
  return false;
}

__attribute__((format(printf, 3, 0))) void rule_write(const char *prefix, bool multiline, const char *fmt, va_list ap) {
  char stackbuf[1024];
  va_list ap2;
  va_copy(ap2, ap);
  int n = vsnprintf(stackbuf, sizeof stackbuf, fmt, ap);
  std::string line;
  if (n < 0) {
    va_end(ap2);
    return;
  }
  if (size_t(n) < sizeof stackbuf) {
    line.assign(stackbuf, size_t(n));
  } else {
    line.resize(size_t(n) + 1);
    vsnprintf(line.data(), line.size(), fmt, ap2);
    line.resize(size_t(n));
  }
  va_end(ap2);
  if (has_control(line, multiline)) {
    ost_loginfo("firewall", "rule left out, it holds a control character: %s",
                log_safe(line).c_str());
    return;
  }
  if (prefix) {
    g_rules += prefix;
    g_rules += ' ';
  }
  g_rules += line;
  g_rules += '\n';
}

}  // namespace

#define WRITER(name, prefix, multi)        \
  void name(const char *fmt, ...) {        \
    va_list ap;                            \
    va_start(ap, fmt);                     \
    rule_write(prefix, multi, fmt, ap);    \
    va_end(ap);                            \
  }

WRITER(rule_line, nullptr, true)
WRITER(rule_prerouting, "-A PREROUTING", false)
WRITER(rule_postrouting, "-A POSTROUTING", false)
WRITER(rule_forward, "-A FORWARD", false)
WRITER(rule_input, "-A INPUT", false)
WRITER(rule_upnp, "-A upnp", false)
WRITER(rule_append, "-A", false)
WRITER(rule_ttl_postrouting, "-I POSTROUTING", false)

const std::string &rule_text() { return g_rules; }
void rule_reset() {
  g_rules.clear();
  g_rules.reserve(64 * 1024);
}

void defer_rule(const char *line) {
  if (!line) return;
  std::string s(line);
  bool whole = !s.empty() && s.back() == '\n' && s.find('\n') == s.size() - 1;
  if (!whole || has_control(s.substr(0, s.size() - 1), false)) {
    ost_loginfo("firewall", "deferred rule left out, not one whole line: %s",
                log_safe(s).c_str());
    return;
  }
  fw.deferred += s;
}

void write_deferred_rules() {
  if (!fw.deferred.empty()) {
    std::string text = std::move(fw.deferred);
    // The text ends in a newline already: strip it, the writer adds one.
    text.pop_back();
    rule_line("%s", text.c_str());
  }
  fw.deferred.clear();
}

// ---- Value checks ----

bool fw_port_ok(const std::string &s) { return is_port(s); }
bool fw_port_range_ok(const std::string &s) { return is_port_range(s); }
bool fw_addr_ok(const std::string &s) { return is_ipv4(s); }
bool fw_ifname_ok(const std::string &s) { return is_ifname(s); }

bool fw_proto_ok(const std::string &s) { return s == "tcp" || s == "udp"; }

void fw_skip(const char *what, const std::string &value) {
  ost_loginfo("firewall", "%s left out: invalid value \"%s\"", what, log_safe(value).c_str());
}

std::string lan_host(const std::string &h) {
  if (!fw.lan_prefix_valid || !is_number(h, 1, 254)) return "";
  return fw.lan_prefix + std::to_string(atoi(h.c_str()));
}

int is_lan_segment(const char *ifname) {
  if (!ifname || !*ifname) return 0;
  return nvram_nmatch("0", "%s_bridged", ifname) || isbridge(ifname);
}
