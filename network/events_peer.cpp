// Checks for the values a DHCP server or PPP peer sends, netmask helpers,
// and the classless static routes of a lease: parsed, saved as data and
// installed as routes.
#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "network/events.h"
#include "platform/utils.h"

namespace {

// A rejected value as a log line shows it.
std::string shown(std::string_view s) { return log_safe(s, 64); }

// On failure host_order is left unset, so a caller may read it only after a true result.
bool parse4(std::string_view s, uint32_t &host_order) {
  auto a = parse_ipv4(s);
  if (a) host_order = *a;
  return a.has_value();
}

std::string dotted(uint32_t host_order) { return ipv4_text(host_order); }

// Both ends are handled apart because shifting a 32-bit value by 32 is undefined. For prefix 24, 1
// << 8 is 256, less 1 is 255, and the complement is 0xffffff00.
uint32_t mask_of(int prefix) {
  return prefix <= 0 ? 0 : prefix >= 32 ? 0xffffffffU : ~((1U << (32 - prefix)) - 1);
}

}  // namespace

bool peer_ipv4(std::string_view s) { return is_ipv4(s); }
bool peer_netmask(std::string_view s) { return is_netmask(s); }
bool peer_domain(std::string_view s) { return is_domain(s); }
bool peer_ifname(std::string_view s) { return is_ifname(s); }
bool peer_number(std::string_view s, size_t max_digits) { return is_decimal(s, max_digits); }
bool peer_text(std::string_view s, size_t max) { return is_conf_text(s, max); }

bool peer_dns_server(std::string_view s) {
  uint32_t a;
  if (!parse4(s, a)) return false;
  uint32_t top = a >> 24;
  // 0.0.0.0/8, loopback, multicast and the limited broadcast answer no
  // query from the router or its LAN.
  return top != 0 && top != 127 && (a & 0xf0000000U) != 0xe0000000U && a != 0xffffffffU;
}

std::string peer_dns_list(std::string_view list, const char *tag, const char *what) {
  std::string out;
  for (const std::string &w : split_words(list, " \t\n")) {
    // The extra 1 stands for the separating blank, so the joined list never exceeds 255
    // characters. A word that would overflow is skipped, yet a shorter one after it may still fit.
    if (!peer_ipv4(w) || out.size() + w.size() + 1 > 255) {
      ost_loginfo(tag, "%s: dropped \"%s\" (not an IPv4 address)", what, shown(w).c_str());
      continue;
    }
    if (!peer_dns_server(w)) {
      ost_loginfo(tag, "%s: dropped %s (no DNS server can have that address)", what, w.c_str());
      continue;
    }
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

char *get_broadcast(char *buf, size_t size, const char *netmask) {
  uint32_t a, m;
  if (!buf || !size || !netmask || !parse4(buf, a) || !parse4(netmask, m)) return buf;
  snprintf(buf, size, "%s", dotted((a & m) | ~m).c_str());
  return buf;
}

std::string peer_shown(std::string_view s) { return shown(s); }

std::vector<ClasslessRoute> parse_classless_routes(std::string_view text, const char *tag) {
  std::vector<ClasslessRoute> out;
  std::vector<std::string> w = split_words(text, " \t\n");
  for (size_t i = 0; i < w.size(); i += 2) {
    if (i + 1 == w.size()) {
      ost_loginfo(tag, "static route \"%s\" without gateway dropped", shown(w[i]).c_str());
      break;
    }
    const std::string &dst = w[i], &gw = w[i + 1];
    size_t slash = dst.find('/');
    uint32_t net, g;
    // The order matters: the slash must be found before the text around it is cut, and net and g
    // are set only when the whole chain holds.
    bool ok = slash != std::string::npos && parse4(std::string_view(dst).substr(0, slash), net) &&
              peer_number(std::string_view(dst).substr(slash + 1), 2) && parse4(gw, g);
    // Two digits at most keep the number within 0 to 99, so only the upper bound of 32 is left to
    // test.
    int prefix = ok ? atoi(dst.c_str() + slash + 1) : -1;
    if (!ok || prefix > 32) {
      ost_loginfo(tag, "static route \"%s %s\" dropped", shown(dst).c_str(), shown(gw).c_str());
      continue;
    }
    if (prefix == 0) {
      ost_loginfo(tag, "static default route via %s left to the WAN completion", gw.c_str());
      continue;
    }
    out.push_back({dotted(net & mask_of(prefix)), prefix, dotted(g)});
  }
  return out;
}

std::string classless_routes_text(const std::vector<ClasslessRoute> &routes,
                                  const std::string &ifname) {
  std::string text;
  for (const auto &r : routes)
    text += r.network + "/" + std::to_string(r.prefix) + " " + r.gateway + " " + ifname + "\n";
  return text;
}

void save_classless_routes(const char *path, const std::vector<ClasslessRoute> &routes,
                           const std::string &ifname) {
  // Without routes the file goes away, so those of an earlier lease do not linger.
  if (routes.empty() || !peer_ifname(ifname)) {
    remove_file(path);
    return;
  }
  std::string text = classless_routes_text(routes, ifname);
  // An unchanged file is not rewritten. A missing one reads as empty, which differs from text
  // because routes is not empty here, so it gets created.
  if (read_file(path).value_or("") != text) write_file_atomic(path, text, 0644);
}
