// The rule writers, the deferred forward rules and the value checks that
// every IPv4 rule builder uses.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "firewall/firewall.h"
#include "platform/firewall_utils.h"
#include "platform/nvram.h"
#include "platform/raw_io.h"
#include "platform/utils.h"

FirewallValues fw;

namespace {

// The text written so far (in streaming mode: not yet flushed to the file).
std::string g_rules;

// Streaming mode (rule_stream_open .. rule_stream_close): the text goes to
// the file through g_rules whenever that holds kFlushAt bytes, each piece
// passed through the filter first. Pieces are always whole lines.
constexpr size_t kFlushAt = 32 * 1024;
struct RuleStream {
  bool on = false;
  AtomicFile file;
  std::function<void(std::string &)> filter;
  // Deferred rules beyond kFlushAt bytes wait in an unlinked temporary
  // file in /tmp until write_deferred_rules takes them.
  int spill = -1;
};
RuleStream g_stream;

void drop_spill() {
  if (g_stream.spill >= 0) close(g_stream.spill);
  g_stream.spill = -1;
}

void spill_deferred() {
  if (g_stream.spill < 0) g_stream.spill = scratch_file("/tmp");
  if (g_stream.spill < 0) return;  // kept in memory then
  if (write_all(g_stream.spill, fw.deferred.data(), fw.deferred.size())) fw.deferred.clear();
}

void flush_rules() {
  if (!g_stream.on || g_rules.empty()) return;
  if (g_stream.filter) g_stream.filter(g_rules);
  atomic_file_write(&g_stream.file, g_rules);
  g_rules.clear();
}

// Appends text (whole lines, already checked) to the rule file.
void append_rules(std::string_view text) {
  g_rules += text;
  if (g_stream.on && g_rules.size() >= kFlushAt) flush_rules();
}


// A rule text fails the configuration-line check; whole lines (with
// allow_newline) are checked one by one.
bool has_control(std::string_view s, bool allow_newline) {
  if (!allow_newline) return !is_conf_text(s, s.size());
  for (const std::string &l : split_words(s, "\n"))
    if (!is_conf_text(l, l.size())) return true;
  return false;
}

__attribute__((format(printf, 3, 0))) void rule_write(const char *prefix, bool multiline, const char *fmt, va_list ap) {
  // One line at a time; the buffer keeps its room from line to line.
  static std::string buf;
  buf.clear();
  if (!append_vformat(buf, fmt, ap)) return;
  std::string_view line(buf);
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
  append_rules("\n");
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
  drop_spill();
  if (g_stream.on) atomic_file_close(&g_stream.file, false);
  g_stream.on = false;
  g_stream.filter = nullptr;
  g_rules.clear();
  g_rules.reserve(kFlushAt + 4096);
}

bool rule_stream_open(const char *path, std::function<void(std::string &)> filter) {
  rule_reset();
  if (atomic_file_open(&g_stream.file, path, 0644) != 0) return false;
  g_stream.on = true;
  g_stream.filter = std::move(filter);
  return true;
}

bool rule_stream_close() {
  drop_spill();
  if (!g_stream.on) return false;
  flush_rules();
  g_stream.on = false;
  g_stream.filter = nullptr;
  return atomic_file_close(&g_stream.file) == 0;
}

void defer_rule(const char *line) {
  if (!line) return;
  std::string_view s(line);
  bool whole = !s.empty() && s.back() == '\n' && s.find('\n') == s.size() - 1;
  if (!whole || !is_conf_text(s.substr(0, s.size() - 1), s.size() - 1)) {
    ost_loginfo("firewall", "deferred rule left out, not one whole line: %s",
                log_safe(s).c_str());
    return;
  }
  fw.deferred += s;
  if (g_stream.on && fw.deferred.size() >= kFlushAt) spill_deferred();
}

void write_deferred_rules() {
  // Whole lines, each checked by defer_rule: first those that waited in
  // the temporary file, piece by piece up to a line's end.
  if (g_stream.spill >= 0 && lseek(g_stream.spill, 0, SEEK_SET) == 0) {
    std::string piece;
    char buf[16384];
    ssize_t n;
    while ((n = read(g_stream.spill, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
      if (n < 0) continue;
      piece.append(buf, size_t(n));
      size_t nl = piece.rfind('\n');
      if (nl == std::string::npos) continue;
      append_rules(std::string_view(piece).substr(0, nl + 1));
      piece.erase(0, nl + 1);
    }
    append_rules(piece);
  }
  drop_spill();
  append_rules(fw.deferred);
  fw.deferred.clear();
  fw.deferred.shrink_to_fit();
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
