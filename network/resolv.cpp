// The DNS list (the user's servers, then those the WAN learned) and the
// resolver files written from it, the host and domain names, and name
// resolution for tunnel servers.
#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>

#include "network/events.h"
#include "network/wan.h"
#include "platform/dns_query.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"

namespace {

constexpr const char *kUpstream = "/tmp/resolv.dnsmasq";
constexpr const char *kResolvConf = "/tmp/resolv.conf";

bool valid_ipv6(const std::string &s) { return is_ipv6(s); }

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
    // The user's own servers as given; the learned ones only when a DNS
    // server can have the address (a store written before that check).
    for (const std::string &w : split_words(nvram_safe_get("wan_dns"), " \t"))
      if (peer_ipv4(w) && w != "0.0.0.0") add_unique(out, w);
    for (const char *key : {"wan_get_dns", "wan_get_dns_1"})
      for (const std::string &w : split_words(nvram_safe_get(key), " \t"))
        if (peer_dns_server(w)) add_unique(out, w);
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
    if (found.empty()) {
      std::vector<std::string> addrs = dns_query_a(name, get_dns_list(0), 2000);
      if (!addrs.empty()) found = addrs.front();
    }
  }
  snprintf(buf, size, "%s", found.c_str());
  return buf;
}
