// Dynamic DNS: the inadyn client's file and start, the cache of the last
// accepted addresses kept in the store over reboots, and the two hooks the
// client runs: ddns_success after an update, checkwanip for the address.
#include "daemons/ddns.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "init/build_info.h"
#include "network/events.h"
#include "platform/board.h"
#include "platform/checks.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"
#include "service/stop.h"

namespace {

// The providers in the order of the web interface's list (number = index
// + 1). Number 5 is the custom server.
const char *const kDomains[kDdnsProviders] = {
    "dyndns.org",        "freedns.afraid.org", "no-ip.com",      "easydns.com",      nullptr,
    "tunnelbroker.net",  "zoneedit.com",       "dnsomatic.com",  "changeip.com",     "dynv6.com",
    "freemyip.com",      "ipv4.dynv6.com",     "dynu.com",       "selfhost.de",      "sitelutions.com",
    "desec.io",          "spdyn.de",           "dhis.org",       "strato.com",       "ovh.com",
    "duiadns.net",       "dnsexit.com",        "loopia.com",     "cloudflare.com",   "cloudxns.net",
    "dnspod.cn",         "duckdns.org",        "ddnss.de",       "gira.de",          "pdd.yandex.ru",
    "domains.google.com", "ipv64.net",         "noip.com",       "nsupdate.info",    "3322.org",
    "he.net",            "dnshome.de",         "goip.de",        "infomaniak.com",   "regfish.de",
    "myonlineportal.net", "dynsip.org",        "simply.com",     "udmedia.de",       "twodns.de",
    "ydns.io",           "dy.fi",              "dnsmadeeasy.com", "tzo.com",         "oray.com",
    "entrydns.net",      "now-dns.com",        "servercow.de",   "variomedia.de",    "all-inkl.com",
    "core-networks.de",  "inwx.com",           "joker.com",      "schokokeks.org",   "mythic-beasts.com",
    "porkbun.com",       "dnsdynamic.org",     "system-ns.com",  "dyn.com",          "namecheap.com",
};

// Providers that update IPv4 records only.
constexpr int kNoIpv6[] = {1, 5, 15, 18, 22, 23, 28, 30, 31, 35, 42, 49, 51, 52, 53, 54, 56, 58, 59, 62};

bool in(const int *first, const int *last, int n) {
  for (; first != last; ++first)
    if (*first == n) return true;
  return false;
}

// The check server the IPv6 section asks for the router's address (it
// answers /cdn-cgi/trace with "ip=ADDRESS"), by address so that the
// question goes over IPv6.
constexpr const char *kCheckIpServer = "[2606:4700:4700::1111]";

std::string suffix(int n) { return n == 1 ? std::string() : format("_%d", n); }

// A text inside double quotes of the client's file: a backslash and a quote
// are escaped, so that the value ends where its quotes do.
std::string quoted(std::string_view v) {
  std::string out = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The client puts the user name into a shell line of its own between double
// quotes when it runs its hook: no character that means something there.
bool user_name_ok(std::string_view v) {
  return is_conf_text(v, 255) && v.find_first_of("\"\\$`") == std::string_view::npos;
}

int provider_number() {
  const char *v = nvram_safe_get("ddns_enable");
  auto n = parse_number(v, 1, kDdnsProviders);
  return n ? static_cast<int>(*n) : 0;
}

// At most 127 characters, as the client's own buffer.
std::string cache_path(const std::string &id, const std::string &host) {
  std::string p = format("%s/%s-%s.cache", kDdnsDir, id.c_str(), host.c_str());
  if (p.size() > 127) p.resize(127);
  return p;
}

void section(ConfFile &f, const DdnsPlan &p, bool ipv6) {
  const int n = p.provider;
  if (n == kDdnsCustom)
    conf_line(f, "custom namecheap {");
  else
    conf_linef(f, "provider %s {", ipv6 ? p.ipv6_id.c_str() : p.ipv4_id.c_str());
  const char *user = nvram_safe_get(p.user_key.c_str());
  if (n != 11 && n != 28) {
    if (user_name_ok(user))
      conf_linef(f, "username = \"%s\"", user);
    else
      conf_refuse(f, p.user_key, user);
  }
  if (n == 27 || n == 32) {
    conf_line(f, "password = \"zeroauth\"");
  } else {
    const char *pw = nvram_safe_get(p.passwd_key.c_str());
    if (conf_value_ok(f, p.passwd_key, pw, 255)) conf_line(f, "password = " + quoted(pw));
  }
  std::string hosts;
  for (const std::string &h : split_words(nvram_safe_get(p.host_key.c_str()))) {
    if (!is_domain(h)) {
      conf_refuse(f, p.host_key, h);
      continue;
    }
    if (!hosts.empty()) hosts += ", ";
    hosts += "\"" + h + "\"";
  }
  conf_line(f, "hostname = {" + hosts + "}");
  conf_linef(f, "ssl = %s", nvram_match("ddns_ssl", "1") ? "true" : "false");
  if (nvram_match(p.wildcard_key.c_str(), "1")) conf_line(f, "wildcard = true");
  if (n == kDdnsCustom) {
    for (const auto &[key, word] : {std::pair{"ddns_custom_5", "ddns-server"}, std::pair{"ddns_path_5", "ddns-path"}}) {
      const char *v = nvram_safe_get(key);
      if (conf_value_ok(f, key, v, 255)) conf_line(f, std::string(word) + " = " + quoted(v));
    }
  }
  if (nvram_match("ddns_wan_ip", "1")) {
    conf_line(f, "checkip-command = \"" ROUTER_BINDIR "/service checkwanip main\"");
  } else if (ipv6) {
    conf_linef(f, "checkip-server = %s", kCheckIpServer);
    conf_line(f, "checkip-path = /cdn-cgi/trace");
  }
  conf_line(f, "}");
}

// The client's log levels; anything else is the default.
const char *log_level() {
  const char *v = nvram_safe_get("ddns_loglevel");
  for (const char *l : {"none", "err", "info", "notice", "debug"})
    if (strcmp(v, l) == 0) return l;
  return "notice";
}

// Each recorded setting of the last successful update beside the current
// one (provider n's keys).
std::vector<std::pair<std::string, std::string>> recorded_keys(int n) {
  const std::string s = suffix(n);
  return {{"ddns_enable_buf", "ddns_enable"},       {"ddns_username_buf", "ddns_username" + s},
          {"ddns_passwd_buf", "ddns_passwd" + s},   {"ddns_hostname_buf", "ddns_hostname" + s},
          {"ddns_wildcard_buf", "ddns_wildcard" + s}, {"ddns_ipv6_buf", "ddns_ipv6"},
          {"ddns_ssl_buf", "ddns_ssl"},             {"ddns_custom_buf", "ddns_custom_5"},
          {"ddns_path_buf", "ddns_path_5"}};
}

// The first line of a file, at most 79 characters.
std::optional<std::string> first_line(const std::string &path) {
  if (path.empty()) return std::nullopt;
  auto text = read_file(path);
  if (!text) return std::nullopt;
  std::string line = text->substr(0, text->find('\n'));
  if (line.size() > 79) line.resize(79);
  return line;
}

}  // namespace

std::string ddns_ipv4_id(int n) {
  if (n < 1 || n > kDdnsProviders || !kDomains[n - 1]) return "";
  return std::string("default@") + kDomains[n - 1];
}

std::string ddns_ipv6_id(int n) {
  if (n < 1 || n > kDdnsProviders || in(std::begin(kNoIpv6), std::end(kNoIpv6), n)) return "";
  // Provider 12 updates the IPv6 records through provider 10's.
  return std::string("ipv6@") + kDomains[(n == 12 ? 10 : n) - 1];
}

std::optional<DdnsPlan> prepare_ddns() {
  DdnsPlan p;
  p.provider = provider_number();
  if (!p.provider) return std::nullopt;
  const std::string s = suffix(p.provider);
  p.user_key = "ddns_username" + s;
  p.passwd_key = "ddns_passwd" + s;
  p.host_key = "ddns_hostname" + s;
  p.wildcard_key = "ddns_wildcard" + s;
  p.ipv4_id = p.provider == kDdnsCustom ? "custom" : ddns_ipv4_id(p.provider);
  if (nvram_matchi("ipv6_enable", 1) && nvram_matchi("ddns_ipv6", 1)) {
    p.ipv6_id = ddns_ipv6_id(p.provider);
    p.ipv6_only = !p.ipv6_id.empty() && nvram_matchi("ddns_ipv6_only", 1);
  }
  for (const std::string &h : split_words(nvram_safe_get(p.host_key.c_str()))) {
    if (!is_domain(h)) continue;
    p.first_host = h;
    p.cache4 = cache_path(p.ipv4_id, h);
    if (!p.ipv6_id.empty()) p.cache6 = cache_path(p.ipv6_id, h);
    break;
  }
  return p;
}

ConfFile build_inadyn_conf(const DdnsPlan &p) {
  ConfFile f;
  f.tag = "ddns";
  conf_linef(f, "period = %s", p.provider == 7 ? "900" : "600");
  auto days = parse_number(nvram_safe_get("ddns_force"), 0, 24855);
  conf_linef(f, "forced-update = %lld", (days ? *days : 0) * 86400);
  std::string agent = format("%s %s/%s %s", kMakerName, board().name.c_str(), nvram_safe_get("os_version"),
                             kMakerContact);
  if (conf_value_ok(f, "user-agent", agent, 255)) conf_line(f, "user-agent = " + quoted(agent));
  if (!p.ipv6_id.empty()) conf_line(f, "allow-ipv6 = true");
  // Provider 16 updates both kinds of record through its IPv6 section.
  if (!p.ipv6_only && !(p.provider == 16 && !p.ipv6_id.empty())) section(f, p, false);
  if (!p.ipv6_id.empty()) section(f, p, true);
  f.text += "\n";
  return f;
}

extern "C" {

void start_ddns(void) {
  auto plan = prepare_ddns();
  if (!plan) return;
  if (plan->first_host.empty()) {
    ost_loginfo("ddns", "no valid host name in %s: client not started", plan->host_key.c_str());
    return;
  }
  make_dirs(kDdnsDir, 0744);
  // It holds the account's password: owner only.
  if (conf_write(build_inadyn_conf(*plan), kInadynConf, 0600) != 0) {
    ost_loginfo("ddns", "%s: cannot write the file", kInadynConf);
    return;
  }
  // Settings that differ from those of the last accepted update make the
  // cached addresses worthless: the client must update the provider.
  bool changed = false;
  for (const auto &[buf, key] : recorded_keys(plan->provider))
    changed |= strcmp(nvram_safe_get(buf.c_str()), nvram_safe_get(key.c_str())) != 0;
  if (changed) {
    nvram_unset("ddns_cache");
    nvram_unset("ddns_cache_ipv6");
    remove_file(kDdnsLog);
    for (const std::string *c : {&plan->cache4, &plan->cache6})
      if (!c->empty()) remove_file(*c);
  }
  // The last accepted addresses, so that the client skips an update it
  // does not need.
  if (!nvram_empty("ddns_cache")) nvram2file("ddns_cache", plan->cache4.c_str());
  if (!nvram_empty("ddns_cache_ipv6") && !plan->cache6.empty())
    nvram2file("ddns_cache_ipv6", plan->cache6.c_str());

  std::vector<const char *> argv = {"inadyn", "--cache-dir=/tmp/ddns", "-e", "ddns_success",
                                    "--exec-mode=compat", "-f", kInadynConf, "-P", kInadynPid,
                                    "-l", log_level()};
  const bool first = nvram_geti("ddns_once") == 0;
  if (first) {
    argv.push_back("-t");
    argv.push_back("30");
  }
  argv.push_back("-C");
  argv.push_back(nullptr);
  pid_t pid = 0;
  ost_logstart("ddns", _evalpid(argv.data(), nullptr, 0, &pid));
  if (first) nvram_seti("ddns_once", 1);
}

void stop_ddns(void) {
  stop_process("inadyn", "dynamic dns daemon");
  if (auto plan = prepare_ddns()) {
    for (const std::string *c : {&plan->cache4, &plan->cache6})
      if (!c->empty()) remove_file(*c);
  }
  if (nvram_geti("ddns_enable") == 0) remove_file(kInadynConf);
  remove_file(kDdnsLog);
}

int ddns_success_main(int, char **) {
  auto plan = prepare_ddns();
  if (plan) {
    if (auto l = first_line(plan->cache4)) nvram_set("ddns_cache", l->c_str());
    if (auto l = first_line(plan->cache6)) nvram_set("ddns_cache_ipv6", l->c_str());
  }
  for (const auto &[buf, key] : recorded_keys(plan ? plan->provider : nvram_geti("ddns_enable")))
    nvram_set(buf.c_str(), nvram_safe_get(key.c_str()));
  nvram_async_commit();
  return 0;
}

int checkwanip_main(int, char **) {
  if (!check_wan_link(0)) return -1;
  const std::string proto = nvram_safe_get("wan_proto");
  if (proto == "disabled") return -1;
  std::string addr = proto == "pptp"   ? nvram_safe_get("pptp_get_ip")
                     : proto == "l2tp" ? nvram_safe_get("l2tp_get_ip")
                                       : nvram_safe_get("wan_ipaddr");
  const char *client = getenv("INADYN_PROVIDER");
  if (client && strstr(client, "ipv6")) {
    const std::string typ = nvram_safe_get("ipv6_typ");
    if (typ == "ipv6native" || typ == "ipv6pd" || typ == "ipv6in4") {
      const std::string wan = safe_get_wan_face();
      std::string a6 = getifaddr6(typ == "ipv6in4" ? "ip6tun" : wan.c_str());
      if (a6.empty()) a6 = getifaddr6(wan.c_str());
      if (!a6.empty()) addr = a6;
    }
  }
  // No address yet is no address to publish.
  if (addr.empty() || addr == "0.0.0.0") return -1;
  printf("%s\n", addr.c_str());
  return 0;
}

}  // extern "C"
