// The DNS list (the user's servers, then those the WAN learned) and the
// resolver files written from it, the host and domain names, and name
// resolution for tunnel servers.
#include <arpa/inet.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "network/events.h"
#include "network/wan.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"

namespace {

constexpr const char *kUpstream = "/tmp/resolv.dnsmasq";
constexpr const char *kResolvConf = "/tmp/resolv.conf";

bool valid_ipv6(const std::string &s) {
  struct in6_addr a;
  return s.size() < INET6_ADDRSTRLEN && inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

void add_unique(std::vector<std::string> &v, const std::string &s) {
  for (const auto &x : v)
    if (x == s) return;
  v.push_back(s);
}

// The first valid domain of the keys, "" when none.
std::string first_domain(std::initializer_list<const char *> keys) {
  for (const char *k : keys) {
    const char *d = nvram_safe_get(k);
    if (peer_domain(d)) return d;
  }
  return "";
}

}  // namespace

std::vector<std::string> get_dns_list(int flag) {
  std::vector<std::string> out;
  if (flag == 0 || flag == 1) {
    for (const char *key : {"wan_dns", "wan_get_dns", "wan_get_dns_1"})
      for (const std::string &w : split_words(nvram_safe_get(key), " \t"))
        if (peer_ipv4(w) && w != "0.0.0.0") add_unique(out, w);
  }
  if (flag == 2 || (flag == 1 && nvram_matchi("ipv6_enable", 1))) {
    for (const std::string &w : split_words(nvram_safe_get("ipv6_get_dns"), " \t"))
      if (valid_ipv6(w) && w != "::") add_unique(out, w);
  }
  return out;
}

std::vector<std::string> wan_dns_servers(void) { return get_dns_list(0); }

// /tmp/resolv.dnsmasq: the upstream servers for the DNS forwarder.
// /tmp/resolv.conf: the router's own resolver; the forwarder on the
// loopback address when it runs, else the upstream servers themselves.
// Both are written whole (temporary file and rename), so a reader never
// sees half a file.
void dns_to_resolv(void) {
  std::string upstream;
  for (const std::string &s : get_dns_list(1)) upstream += "nameserver " + s + "\n";
  if (write_file_atomic(kUpstream, upstream, 0644) != 0) perror(kUpstream);

  std::string conf;
  std::string domain = first_domain({"wan_domain", "wan_get_domain"});
  if (!domain.empty()) conf += "search " + domain + "\n";
  conf += nvram_matchi("dnsmasq_enable", 1) ? std::string("nameserver 127.0.0.1\n") : upstream;
  if (write_file_atomic(kResolvConf, conf, 0644) != 0) perror(kResolvConf);
}

// The host name of the router (`wan_hostname`, else `router_name`) and the
// domain (`wan_domain`, else the one the WAN learned); values that are not
// names are left alone.
void set_host_domain_name(void) {
  std::string host = first_domain({"wan_hostname", "router_name"});
  if (!host.empty() && host.size() <= 64) host_set_hostname(host.c_str());
  std::string domain = first_domain({"wan_domain", "wan_get_domain"});
  if (!domain.empty() && domain.size() <= 64) host_set_domainname(domain.c_str());
}

namespace {

// The address of name in a hosts file ("ADDR NAME ALIAS..." lines), "".
std::string from_hosts(const std::string &name) {
  auto text = read_file("/etc/hosts");
  if (!text) return "";
  for (const std::string &line : split_words(*text, "\n")) {
    std::vector<std::string> w = split_words(line.substr(0, line.find('#')), " \t");
    if (w.size() < 2 || !peer_ipv4(w[0])) continue;
    for (size_t i = 1; i < w.size(); i++)
      if (strcasecmp(w[i].c_str(), name.c_str()) == 0) return w[0];
  }
  return "";
}

// One A query to server (UDP port 53, 2 s); the first address of the
// answer, "".
std::string query_a(const std::string &server, const std::string &name) {
  unsigned char q[300];
  size_t n = 0;
  uint16_t id = static_cast<uint16_t>(getpid() ^ time(nullptr));
  const unsigned char head[12] = {static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id), 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  memcpy(q, head, sizeof head);
  n = sizeof head;
  for (const std::string &label : split_words(name, ".")) {
    if (label.size() > 63 || n + label.size() + 6 > sizeof q) return "";
    q[n++] = static_cast<unsigned char>(label.size());
    memcpy(q + n, label.data(), label.size());
    n += label.size();
  }
  const unsigned char tail[5] = {0, 0, 1, 0, 1};  // root, type A, class IN
  memcpy(q + n, tail, sizeof tail);
  n += sizeof tail;

  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  struct timeval tv = {2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(53);
  inet_pton(AF_INET, server.c_str(), &sa.sin_addr);
  unsigned char r[1500];
  ssize_t got = -1;
  if (sendto(fd, q, n, 0, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) == static_cast<ssize_t>(n))
    got = recv(fd, r, sizeof r, 0);
  close(fd);
  if (got < static_cast<ssize_t>(n) || r[0] != q[0] || r[1] != q[1] || (r[3] & 0x0f) != 0) return "";
  size_t answers = (static_cast<size_t>(r[6]) << 8) | r[7];
  size_t p = n;  // the question is echoed first
  for (size_t a = 0; a < answers && p < static_cast<size_t>(got); a++) {
    if ((r[p] & 0xc0) == 0xc0) {
      p += 2;
    } else {
      while (p < static_cast<size_t>(got) && r[p]) p += r[p] + 1;
      p++;
    }
    if (p + 10 > static_cast<size_t>(got)) return "";
    unsigned type = (r[p] << 8) | r[p + 1];
    size_t len = (static_cast<size_t>(r[p + 8]) << 8) | r[p + 9];
    p += 10;
    if (p + len > static_cast<size_t>(got)) return "";
    if (type == 1 && len == 4) {
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, r + p, text, sizeof text);
      return text;
    }
    p += len;
  }
  return "";
}

}  // namespace

// A dotted address is taken as it is; a host name is looked up in
// /etc/hosts, then asked of the configured DNS servers (not in sandbox
// mode, where nothing leaves the process).
char *getIPFromName(const char *name, char *buf, size_t size) {
  if (!buf || !size) return buf;
  buf[0] = '\0';
  if (!name || !*name) return buf;
  std::string found;
  if (peer_ipv4(name)) {
    found = name;
  } else if (peer_domain(name)) {
    found = from_hosts(name);
    if (found.empty() && !sandbox_mode())
      for (const std::string &server : get_dns_list(0)) {
        found = query_a(server, name);
        if (!found.empty()) break;
      }
  }
  snprintf(buf, size, "%s", found.c_str());
  return buf;
}
