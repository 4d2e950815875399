// Dynamic DNS: the client's configuration from the settings (one of 65
// providers, IPv6 records, a custom server), its start with the cache of the
// last address the provider accepted, and the two hooks the client runs.
#pragma once

#include <optional>
#include <string>

#include "platform/conf_file.h"

inline constexpr const char *kDdnsDir = "/tmp/ddns";
inline constexpr const char *kInadynConf = "/tmp/ddns/inadyn.conf";
inline constexpr const char *kDdnsLog = "/tmp/ddns/ddns.log";
inline constexpr const char *kInadynPid = "/var/run/inadyn.pid";
inline constexpr int kDdnsProviders = 65;
inline constexpr int kDdnsCustom = 5;  // the provider number of a custom server

// The client's identifiers of provider n (1..65): "default@DOMAIN", and
// "ipv6@DOMAIN" for a provider that also updates IPv6 records ("" for none).
// The custom provider has neither.
std::string ddns_ipv4_id(int n);
std::string ddns_ipv6_id(int n);

// What the settings select.
struct DdnsPlan {
  int provider = 0;
  // The provider's keys: "" for provider 1, "_N" for provider N.
  std::string user_key, passwd_key, host_key, wildcard_key;
  std::string ipv4_id;  // the custom provider: "custom"
  std::string ipv6_id;  // "" unless IPv6 records are updated
  bool ipv6_only = false;
  std::string first_host;      // the first host name of the list ("" when none is valid)
  std::string cache4, cache6;  // the client's cache files ("" without a host name)
};

// The plan for `ddns_enable` (nullopt when it is not 1..65). The cache
// files are named after the first host name (a file name: the host name
// passes is_domain, so it holds no "/").
std::optional<DdnsPlan> prepare_ddns();

// The whole client file: the period and forced update, the user agent, the
// IPv4 and IPv6 sections. Values that fail their check are left out.
ConfFile build_inadyn_conf(const DdnsPlan &plan);
